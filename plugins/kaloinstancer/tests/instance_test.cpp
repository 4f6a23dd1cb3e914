// The instancer's render instance: the records a frame builds from the
// systems it reads, the copies it makes of its sources through their own
// render objects, their placement, properties and IDs, the log line per
// system, and what goes at frame and render end.
#include <gtest/gtest.h>

#include <string>

#include "instancerfixture.h"
#include "krender/globalcontext.h"
#include "sourcechoice.h"

namespace {
using namespace insttest;
using KaloInstancerPlugin::kInstanceMode;
using KaloInstancerPlugin::kOverrideNodeProperties;
using KaloInstancerPlugin::kParticles;
using KaloInstancerPlugin::kPfEventList;
using KaloInstancerPlugin::kRenderPercent;
using KaloInstancerPlugin::kSourceNodes;
using KaloInstancerPlugin::kUseAllPfEvents;

// Follows one frame from start() to frameEnd. row(5) leaves the born indices unset, so the IDs are
// 0 to 4, and the spacing of 10 puts particle 3's copy at x = 30.
TEST(InstancerInstance, OneSystemAtFullPercentGivesOneInstanceAtEveryParticleAndItsLogLine) {
  InstancerScene s;
  INode* box = boxNode();
  INode* spray = sprayNode(row(5));
  s.list(kSourceNodes, {box});
  s.list(kParticles, {spray});
  KaloInstancerInstance* inst = s.start();
  ASSERT_EQ(inst->instances.count(), 5);
  for (int i = 0; i < 5; i++) {
    const auto& r = inst->instances[i];
    ASSERT_NE(r.instance, nullptr) << i;
    EXPECT_EQ(r.particleID, i);
    EXPECT_EQ(r.instance->getInstanceID(), i);
    EXPECT_EQ(r.instance->node, box) << "the copy is an instance of the source";
    EXPECT_EQ(r.instance->objToWorld.GetTrans(), Point3(10.0f * float(i), 0.0f, 0.0f))
        << "placed by the particle alone";
    EXPECT_NE(r.instance->shadeable, nullptr) << "registered with the render";
  }
  const auto lines = s.reports();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "KaloInstancer \"inst\" generated 5 instances for \"spray\"");
  EXPECT_EQ(s.f.core.getParentTransform(), nullptr) << "withdrawn once the instances are made";
  // The copies go at frame end, and with them the render objects'
  // instances.
  KUtils::KRenderObject* made = inst->instances[0].instance->renderObject;
  // The render object is fetched through the first record because frameEnd empties the records; it
  // outlives them, so its own instance list can still be checked. The fixture's finish calls
  // frameEnd a second time, which must therefore cope with having no copies left.
  EXPECT_EQ(made->instances.size(), 5u);
  inst->frameEnd(&s.f.core);
  EXPECT_EQ(inst->instances.count(), 0);
  EXPECT_TRUE(made->instances.empty());
}

// Duplicates in the particle list are not merged: 3 particles read twice give 6 records, and each
// reading writes its own line.
TEST(InstancerInstance, ASystemListedTwiceIsReadAndLoggedTwiceAndNamelessNodesHaveTheirStandInNames) {
  InstancerScene s;
  INode* spray = sprayNode(row(3));
  spray->SetName(nullptr);
  s.node->SetName(nullptr);
  s.list(kSourceNodes, {boxNode()});
  s.list(kParticles, {spray, spray});
  KaloInstancerInstance* inst = s.start();
  EXPECT_EQ(inst->instances.count(), 6);
  const auto lines = s.reports();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l.text, "KaloInstancer \"\" generated 3 instances for \"\"");
}

TEST(InstancerInstance, WithoutSourcesNothingIsMadeNorLoggedAndTheParentTransformIsNeverSetUp) {
  struct Case {
    bool sources, systems;
  };
  // No case has both lists filled. With sources but no systems the parent-transform slots are set
  // up, yet nothing is made or logged, which is why slotCount is compared with the sources flag
  // alone.
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.sources) + " " + std::to_string(c.systems));
    InstancerScene s;
    if (c.sources) s.list(kSourceNodes, {boxNode()});
    if (c.systems) s.list(kParticles, {sprayNode(row(4))});
    KaloInstancerInstance* inst = s.start();
    EXPECT_EQ(inst->instances.count(), 0);
    EXPECT_TRUE(s.reports().empty());
    // Set up only on the way to being made current.
    EXPECT_EQ(inst->parentTM.slotCount() > 0, c.sources);
    EXPECT_EQ(s.f.core.getParentTransform(), nullptr);
  }
}

TEST(InstancerInstance, TheEventListReplacesTheParticleListOnlyWhenUseAllIsOffAndItIsNotEmpty) {
  INode* a = sprayNode(row(1), u"a");
  INode* b = sprayNode(row(1), u"b");
  INode* e = sprayNode(row(1), u"e");
  struct Case {
    int useAll;
    bool events;
    std::vector<INode*> read;
  };
  // The event list wins in just one of the four combinations, use-all off with an event listed.
  // Off with an empty list falls back to the particle list rather than reading nothing.
  const Case cases[] = {
      {1, true, {a, b}},
      {0, true, {e}},
      {0, false, {a, b}},
      {1, false, {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.useAll) + " " + std::to_string(c.events));
    InstancerScene s;
    // The null entry is to be skipped at construction: three slots give two systems, in list
    // order.
    s.list(kParticles, {a, nullptr, b});
    s.list(kPfEventList, c.events ? std::vector<INode*>{e} : std::vector<INode*>{});
    s.pb()->SetValue(kUseAllPfEvents, 0, c.useAll);
    // Made directly rather than by start(), as only the constructor's reading of the lists is
    // tested. The scene's inst stays null, so its destructor will not clean up and the instance
    // has to be deleted by hand below.
    auto* inst = static_cast<KaloInstancerInstance*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
    ASSERT_EQ(inst->systems.count(), int(c.read.size()));
    for (int i = 0; i < inst->systems.count(); i++) EXPECT_EQ(inst->systems[i], c.read[size_t(i)]);
    // Read once, at construction: a later change does not reach it.
    s.list(kParticles, {});
    EXPECT_EQ(inst->systems.count(), int(c.read.size()));
    s.object->deleteRenderInstance(inst);
  }
}

// Blur or the velocity channel is enough by itself to make the end transforms move. The speeds
// grow with the index: over 80 ticks particle 2 moves 0.03 * 80 = 2.4 along y.
TEST(InstancerInstance, EndTransformsMoveOnlyWithMotionBlurOrAVelocityChannel) {
  struct Case {
    int blur;
    bool velocity;
    int moving;
  };
  for (Case c : {Case{0, false, 0}, Case{1, false, 1}, Case{0, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.blur) + " " + std::to_string(c.velocity));
    InstancerScene s;
    if (c.velocity) s.f.addChannel(113);
    s.seq().moblur.on = c.blur;
    s.seq().moblur.duration = 0.5f;
    s.list(kSourceNodes, {boxNode()});
    s.list(kParticles, {sprayNode(row(3))});
    KaloInstancerInstance* inst = s.start();
    ASSERT_EQ(inst->instances.count(), 3);
    for (int i = 0; i < 3; i++) {
      const auto& r = inst->instances[i];
      EXPECT_EQ(r.moving, c.moving);
      // Half a frame of 160 ticks at the particle's speed.
      const Point3 expected = c.moving ? Point3(10.0f * float(i), 0.01f * float(i + 1) * 80.0f, 0.0f)
                                       : Point3(10.0f * float(i), 0.0f, 0.0f);
      EXPECT_NEAR(trans(r.tmEnd).y, expected.y, 1e-5f);
      if (!c.moving) {
        // Without motion the end transform must equal the start exactly, so no tolerance is
        // allowed here.
        EXPECT_TRUE(r.tmEnd == r.tmStart);
      }
      EXPECT_EQ(r.instance->hasParent, true);
    }
  }
}

TEST(InstancerInstance, OverridingNodePropertiesGivesTheCopiesTheInstancersAndIdsAreParticleIdsEitherWay) {
  for (int override : {0, 1}) {
    SCOPED_TRACE(override);
    InstancerScene s;
    INode* box = boxNode();
    // The two nodes get different flags, the box both and the instancer one, so the copy's flags
    // show whose were taken.
    box->SetRenderFlags(NODE_RENDER_CAST_SHADOWS | NODE_RENDER_RECEIVE_SHADOWS);
    s.node->SetRenderFlags(NODE_RENDER_RECEIVE_SHADOWS);
    std::vector<Particle> ps = row(2);
    // Born indices that differ from the positions 0 and 1 show that the ID comes from the particle
    // and not from its place in the list.
    ps[0].born = 40;
    ps[1].born = 41;
    s.list(kSourceNodes, {box});
    s.list(kParticles, {sprayNode(ps)});
    s.pb()->SetValue(kOverrideNodeProperties, 0, override);
    KaloInstancerInstance* inst = s.start();
    ASSERT_EQ(inst->instances.count(), 2);
    for (int i = 0; i < 2; i++) {
      KUtils::KRenderInstance* copy = inst->instances[i].instance;
      EXPECT_EQ(copy->getInstanceID(), 40 + i);
      EXPECT_EQ(copy->nodePropertiesOverridden, override == 1);
      EXPECT_EQ(copy->renderFlags, override ? s.node->GetRenderFlags() : box->GetRenderFlags());
    }
  }
}

// The offset is applied in the particle's space, before the particle's own transform. Particle 0
// stands unturned at the origin, so its copy sits at the offset itself.
TEST(InstancerInstance, EveryCopyKeepsItsSourcesObjectOffsetRelativeToItsParticle) {
  InstancerScene s;
  INode* box = boxNode();
  box->SetObjOffsetPos(Point3(1, 2, 3));
  // The source's own place in the world does not count.
  Matrix3 far;
  far.SetTrans(Point3(500, 500, 500));
  box->SetNodeTM(0, far);
  std::vector<Particle> ps = row(2);
  Matrix3 turned = RotAngleAxisMatrix(Point3(0, 0, 1), 3.14159265f / 2.0f);
  turned.SetTrans(Point3(7, 0, 0));
  // The full transform takes over from the position that row gives, (10, 0, 0): the copy's x is 7
  // - 2 = 5 and not 8.
  ps[1].tm = turned;
  s.list(kSourceNodes, {box});
  s.list(kParticles, {sprayNode(ps)});
  KaloInstancerInstance* inst = s.start();
  ASSERT_EQ(inst->instances.count(), 2);
  const Point3 a = trans(inst->instances[0].tmStart), b = trans(inst->instances[1].tmStart);
  EXPECT_EQ(a, Point3(1, 2, 3));
  // Turned a quarter about z with its particle: (1, 2) becomes (-2, 1).
  EXPECT_NEAR(b.x, 7.0f - 2.0f, 1e-5f);
  EXPECT_NEAR(b.y, 1.0f, 1e-5f);
  EXPECT_NEAR(b.z, 3.0f, 1e-5f);
  EXPECT_EQ(inst->instances[0].instance->objToWorld.GetTrans(), Point3(1, 2, 3));
}

// The expectations come from chooseSourceIndex itself, so this checks that the instance hands it
// the right ID, source count, mode, seed and percentage, not the generator's values. The seed is
// left at its default of 0.
TEST(InstancerInstance, PercentAndModeChooseAndDropAsTheSourceChoiceSays) {
  InstancerScene s;
  INode* b0 = boxNode(u"b0");
  INode* b1 = boxNode(u"b1");
  INode* b2 = boxNode(u"b2");
  s.list(kSourceNodes, {b0, b1, b2});
  s.list(kParticles, {sprayNode(row(40))});
  s.pb()->SetValue(kInstanceMode, 0, 1);
  s.pb()->SetValue(kRenderPercent, 0, 50.0f);
  KaloInstancerInstance* inst = s.start();
  int expected = 0;
  for (int id = 0; id < 40; id++)
    if (KaloInstancerPlugin::chooseSourceIndex(id, 3, 1, 0, 50.0f) >= 0) expected++;
  ASSERT_EQ(inst->instances.count(), expected);
  // Guards against passing without a drop: if all 40 were kept, the count would match even with
  // the percentage ignored.
  ASSERT_LT(expected, 40);
  INode* nodes[3] = {b0, b1, b2};
  for (int i = 0; i < inst->instances.count(); i++) {
    const auto& r = inst->instances[i];
    // Dropped particles leave no record behind, so a record's index falls behind its particle's
    // ID, and the choice has to be looked up by particleID.
    EXPECT_EQ(r.sourceIndex, KaloInstancerPlugin::chooseSourceIndex(r.particleID, 3, 1, 0, 50.0f));
    EXPECT_EQ(r.instance->node, nodes[r.sourceIndex]);
  }
  EXPECT_EQ(s.reports().at(0).text,
            "KaloInstancer \"inst\" generated " + std::to_string(expected) + " instances for \"spray\"");
}

// renderEnd forgets the sources, and the next begin calls must collect them again without a new
// init or a new instance. The scene's destructor closes the second render.
TEST(InstancerInstance, ASecondRenderOfTheSameInstanceFindsItsSourcesAgain) {
  InstancerScene s;
  s.list(kSourceNodes, {boxNode()});
  s.list(kParticles, {sprayNode(row(4))});
  KaloInstancerInstance* inst = s.start();
  EXPECT_EQ(inst->instances.count(), 4);
  inst->frameEnd(&s.f.core);
  inst->renderEnd(&s.f.core);
  EXPECT_EQ(inst->sources.count(), 0);
  inst->renderBegin(0, &s.f.core);
  inst->frameBegin(0, &s.f.core);
  EXPECT_EQ(inst->instances.count(), 4);
}

TEST(InstancerInstance, ItsCopiesJoinTheSceneAtTheGeometryStepAndLeaveItAtFrameEnd) {
  InstancerScene s;
  s.list(kSourceNodes, {boxNode()});
  s.list(kParticles, {sprayNode(row(3))});
  const int before = s.f.scene.numTriangles();
  KaloInstancerInstance* inst = s.start();
  // start() stops short of the geometry step, so it is run here. A box has 12 triangles, two for
  // each of its 6 sides, and 3 copies add 36.
  inst->compileGeometry(&s.f.core, s.f.scene);
  EXPECT_EQ(s.f.scene.numTriangles(), before + 3 * 12);
  inst->frameEnd(&s.f.core);
  EXPECT_EQ(s.f.scene.numTriangles(), before);
}

}  // namespace
