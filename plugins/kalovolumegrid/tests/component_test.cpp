// The render component as the object uses it: the default curves of every
// variant, the curve list names, the preset reset with its exclusions, the
// render notifications and the physical scale.
#include <cmath>
#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/render/exposurecontrol.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

KaloVolumeGrid* newGrid() { return new KaloVolumeGrid(true); }

// No check expects -99, so a lookup that fell back to it would make the comparison fail.
float fl(IParamBlock2* pb, const char* n, int i = 0) { return blockFloat(pb, MSTR::FromUTF8(n).data(), 0, -99.0f, i); }
int in(IParamBlock2* pb, const char* n, int i = 0) { return blockInt(pb, MSTR::FromUTF8(n).data(), 0, -99, i); }
Point3 pt(IParamBlock2* pb, const char* n, int i) {
  return pb->GetPoint3(paramIdByName(pb, MSTR::FromUTF8(n).data()), 0, i);
}

// The variants differ in the scale of their positions. Fire spans 800 to 3000 for 't'; 's' and 'f'
// divide that by 3000, so they end at 1, and 'v' takes a tenth, 80 to 300. The values over those
// positions are the same for every variant.
TEST(VolumeGridComponent, TheDefaultCurvesOfEveryVariant) {
  KaloVolumeGrid* g = newGrid();
  IParamBlock2* pb = g->GetParamBlock(0);
  const struct {
    char letter;
    float fire[5];
    float smoke[4];
    float opacity[2];
  } cases[] = {
      {'t', {800, 1350, 1900, 2450, 3000}, {0, 4000.0f / 3, 8000.0f / 3, 4000}, {300, 2000}},
      {'s', {800.0f / 3000, 1350.0f / 3000, 1900.0f / 3000, 2450.0f / 3000, 1}, {0, 1.0f / 3, 2.0f / 3, 1}, {0, 1}},
      {'v', {80, 135, 190, 245, 300}, {0, 400.0f / 3, 800.0f / 3, 400}, {90, 600}},
      {'f', {800.0f / 3000, 1350.0f / 3000, 1900.0f / 3000, 2450.0f / 3000, 1}, {0, 1.0f / 3, 2.0f / 3, 1}, {0, 1}},
  };
  for (const auto& c : cases) {
    // The letter goes into both halves of the name: 't' gives "epower_t.epower_t", and the suffix
    // "_p" then selects the positions.
    const std::string L(1, c.letter);
    const std::string ep = "epower_" + L + ".epower_" + L, ec = "ecolor_" + L + ".ecolor_" + L,
                      dc = "dcolor_" + L + ".dcolor_" + L, tp = "tpower_" + L + ".tpower_" + L;
    for (int i = 0; i < 5; i++) {
      // The tolerance scales with the last position, 0.3 for 't' and 0.0001 for 's', so that both
      // ranges are checked equally tightly.
      EXPECT_NEAR(fl(pb, (ep + "_p").c_str(), i), c.fire[i], 1e-4f * c.fire[4]) << ep << i;
      EXPECT_FLOAT_EQ(fl(pb, (ep + "_v").c_str(), i), 0.25f * float(i)) << ep << i;
      EXPECT_EQ(in(pb, (ep + "_i").c_str(), i), 3);
      // The colour curve has its points at the same positions as the power curve.
      EXPECT_EQ(fl(pb, (ec + "p").c_str(), i), fl(pb, (ep + "_p").c_str(), i));
      const Point3 colour = pt(pb, (ec + "c").c_str(), i);
      // Colours are scaled so that their largest component is 1; brightness is left to the power
      // curve.
      EXPECT_FLOAT_EQ(std::max(colour.x, std::max(colour.y, colour.z)), 1.0f) << ec << i;
      EXPECT_GE(std::min(colour.x, std::min(colour.y, colour.z)), 0.0f);
    }
    // Blackbody colours warm up with temperature: red first, blue last.
    EXPECT_FLOAT_EQ(pt(pb, (ec + "c").c_str(), 0).x, 1.0f);
    EXPECT_GT(pt(pb, (ec + "c").c_str(), 4).z, pt(pb, (ec + "c").c_str(), 0).z);
    // From the lowest position to the highest: blue, green, yellow, red.
    const Point3 colours[4] = {Point3(0, 0, 1), Point3(0, 1, 0), Point3(1, 1, 0), Point3(1, 0, 0)};
    for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(fl(pb, (dc + "p").c_str(), i), c.smoke[i], 1e-3f) << dc << i;
      EXPECT_EQ(pt(pb, (dc + "c").c_str(), i), colours[i]) << dc << i;
    }
    // Opacity is a ramp of two points, from 0 at the first position to 1 at the second.
    EXPECT_EQ(fl(pb, (tp + "_p").c_str(), 0), c.opacity[0]);
    EXPECT_EQ(fl(pb, (tp + "_p").c_str(), 1), c.opacity[1]);
    EXPECT_EQ(fl(pb, (tp + "_v").c_str(), 0), 0.0f);
    EXPECT_EQ(fl(pb, (tp + "_v").c_str(), 1), 1.0f);
  }
  g->DeleteMe();
}

// The argument counts the variants from 0, so 3 is 'f' here, whereas the curve names use 10 for
// it. Point 1 is set to 9 in two variants; its default, 0.25, shows which of them were reset.
TEST(VolumeGridComponent, AResetOfOneVariantLeavesTheOthersAndTheSettings) {
  KaloVolumeGrid* g = newGrid();
  IParamBlock2* pb = g->GetParamBlock(0);
  blockSetFloat(pb, u"epower_t.epower_t_v", 9.0f, 0, 1);
  blockSetFloat(pb, u"epower_f.epower_f_v", 9.0f, 0, 1);
  blockSetFloat(pb, u"emult", 7.0f);
  g->component->resetFireCurves(3);
  EXPECT_EQ(fl(pb, "epower_f.epower_f_v", 1), 0.25f);
  EXPECT_EQ(fl(pb, "epower_t.epower_t_v", 1), 9.0f);
  EXPECT_EQ(fl(pb, "emult"), 7.0f);
  // Values outside the range are ignored, among them 10, which is valid as a curve argument
  // elsewhere.
  for (int bad : {4, -2, 10}) g->component->resetFireCurves(bad);
  EXPECT_EQ(fl(pb, "epower_t.epower_t_v", 1), 9.0f);
  g->component->resetFireCurves(-1);
  EXPECT_EQ(fl(pb, "epower_t.epower_t_v", 1), 0.25f);
  EXPECT_EQ(fl(pb, "emult"), 1.0f) << "-1 resets the fire settings too";
  blockSetFloat(pb, u"smoketransp", 0.9f);
  blockSetInt(pb, u"darg", 2);
  g->component->resetSmokeColorCurves(-1);
  // Smoke settings are split between two resets: the colour reset brings back "darg" and leaves
  // "smoketransp" to the opacity reset.
  EXPECT_EQ(in(pb, "darg"), 5);
  EXPECT_EQ(fl(pb, "smoketransp"), 0.9f) << "a smoke-opacity setting";
  g->component->resetSmokeOpacityCurves(-1);
  EXPECT_EQ(fl(pb, "smoketransp"), 0.5f);
  g->DeleteMe();
}

// The argument picks the letter (1 t, 2 s, 3 v, 10 f) and the list picks the ending: p, v, i for
// power curves and p, c, i for colour curves. Power curves exist in rollouts 0 and 2, colour
// curves in 0 and 1. Other combinations give an empty name.
TEST(VolumeGridComponent, CurveListNames) {
  const struct {
    bool colour;
    int rollout, arg, list;
    const char* name;
  } cases[] = {
      {false, 0, 1, 0, "epower_t.epower_t_p"},
      {false, 0, 2, 1, "epower_s.epower_s_v"},
      {false, 0, 3, 2, "epower_v.epower_v_i"},
      {false, 0, 10, 2, "epower_f.epower_f_i"},
      {false, 2, 1, 0, "tpower_t.tpower_t_p"},
      {false, 2, 10, 1, "tpower_f.tpower_f_v"},
      {false, 1, 1, 0, ""},
      {false, 0, 4, 0, ""},
      {false, 0, 1, 3, ""},
      {true, 0, 1, 0, "ecolor_t.ecolor_tp"},
      {true, 0, 1, 1, "ecolor_t.ecolor_tc"},
      {true, 0, 1, 2, "ecolor_t.ecolor_ti"},
      {true, 1, 10, 2, "dcolor_f.dcolor_fi"},
      {true, 1, 3, 1, "dcolor_v.dcolor_vc"},
      {true, 2, 1, 0, ""},
      {true, 1, 5, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string got =
        c.colour ? colourCurveListName(c.rollout, c.arg, c.list) : powerCurveListName(c.rollout, c.arg, c.list);
    EXPECT_EQ(got, c.name) << c.colour << " " << c.rollout << " " << c.arg << " " << c.list;
    // The names are put together from parts, so each valid one is also looked up in the block's
    // descriptor; a negative index would mean that no such parameter exists.
    if (*c.name) {
      EXPECT_GE(renderBlockDesc()->NameToIndex(MSTR::FromUTF8(got).data()), 0) << got;
    }
  }
}

// The input, its offset and the play speed are moved off their defaults and must survive, while
// "rendstep", "softb" and the shortened curve must return to 80, 0 and five points.
TEST(VolumeGridComponent, ThePresetResetKeepsInputAndPlayback) {
  KaloVolumeGrid* g = newGrid();
  IParamBlock2* pb = g->GetParamBlock(0);
  pb->SetValue(kRendInput, 0, u"/caches/fire.####.zfc");
  blockSetInt(pb, u"inpoffset", 12);
  blockSetFloat(pb, u"play_speed", 2.0f);
  blockSetInt(pb, u"rendstep", 7);
  blockSetFloat(pb, u"softb", 3.0f);
  blockSetCount(pb, u"epower_t.epower_t_p", 1);
  g->component->resetRenderParameters(0, true);
  EXPECT_EQ(MSTR(pb->GetStr(kRendInput)).ToUTF8(), "/caches/fire.####.zfc");
  EXPECT_EQ(in(pb, "inpoffset"), 12);
  EXPECT_EQ(fl(pb, "play_speed"), 2.0f);
  EXPECT_EQ(in(pb, "rendstep"), 80);
  EXPECT_EQ(fl(pb, "softb"), 0.0f);
  EXPECT_EQ(blockCount(pb, u"epower_t.epower_t_p"), 5) << "the default curves come back";
  // Without the flag the whole block goes.
  g->component->resetRenderParameters(0, false);
  EXPECT_EQ(MSTR(pb->GetStr(kRendInput)).ToUTF8(), "");
  EXPECT_EQ(blockCount(pb, u"epower_t.epower_t_p"), 5);
  // Option 2 is the preview block; any other option does nothing.
  IParamBlock2* prv = g->GetParamBlock(2);
  blockSetInt(prv, u"prv_dwnsmp", 4);
  blockSetInt(pb, u"rendstep", 9);
  g->component->resetRenderParameters(1, true);
  // Option 1 must touch neither block, so both values written just before are still there.
  EXPECT_EQ(in(prv, "prv_dwnsmp"), 4);
  EXPECT_EQ(in(pb, "rendstep"), 9);
  // A version other than the default shows that the preview reset keeps it while "prv_dwnsmp" goes
  // back to 0.
  prv->SetValue(kVersion, 0, 29);
  g->component->resetRenderParameters(2, true);
  EXPECT_EQ(in(prv, "prv_dwnsmp"), 0);
  EXPECT_EQ(in(pb, "rendstep"), 9);
  EXPECT_EQ(in(prv, "version"), 29);
  for (const char* n : {"rendinput", "animmode", "t2f", "usrchmap", "gpu_lightnodes", "version"})
    EXPECT_TRUE(isPresetExcluded(MSTR::FromUTF8(n).data())) << n;
  for (const char* n : {"rendstep", "rendMode", "sampler", ""})
    EXPECT_FALSE(isPresetExcluded(MSTR::FromUTF8(n).data()));
  g->DeleteMe();
}

// A renderer descriptor of a given class.
class RendererDesc : public ClassDesc2 {
 public:
  explicit RendererDesc(Class_ID id) : id(id) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
};

// The current renderer and the atmospherics belong to the host and outlive a test, so they are
// cleared here. The descriptors are locals of the test, and the host must not keep a pointer to
// one.
class RenderNotifications : public ::testing::Test {
 protected:
  void TearDown() override {
    GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
    Interface* ip = GetCOREInterface();
    // Runs backwards, because deleting an entry moves the later ones down and a forward loop would
    // skip some.
    for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
      if (Atmospheric* a = ip->GetAtmospheric(i); a->ClassID() == kAtmosClassId) {
        // Taken out of the host's list first, so that the list does not hold a deleted object.
        ip->DeleteAtmosphere(i);
        a->DeleteMe();
      }
  }
};

TEST_F(RenderNotifications, OnlyKaloRegistersTheGridsWithTheAtmospheric) {
  RendererDesc other(Class_ID(1, 2)), kalo(kKaloRendererIds[0]), kalo2(kKaloRendererIds[1]);
  KaloVolumeGrid* g = newGrid();
  auto* node = new INode();
  node->SetObjectRef(g);
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  onPreRender(nullptr, nullptr);
  EXPECT_EQ(findGridAtmosphere(false), nullptr);
  for (ClassDesc2* r : {static_cast<ClassDesc2*>(&kalo), static_cast<ClassDesc2*>(&kalo2)}) {
    GetCOREInterface()->SetCurrentRendererClassDesc(r);
    onPreRender(nullptr, nullptr);
    // Called twice on purpose: the second call prepares the grid again but must not add it to the
    // list a second time.
    onPreRender(nullptr, nullptr);
    GridAtmos* atmos = findGridAtmosphere(false);
    ASSERT_NE(atmos, nullptr);
    ASSERT_EQ(atmos->components.size(), 1u) << "once each";
    EXPECT_EQ(atmos->components[0], g->component);
    onRenderPreEval(nullptr, nullptr);
    onPostRenderFrame(nullptr, nullptr);
    onPostRender(nullptr, nullptr);
  }
  // Two renderers with two pre-render calls each make 4; the frame and render ends come once per
  // renderer, which makes 2.
  EXPECT_EQ(g->component->renderPrepared, 4);
  EXPECT_EQ(g->component->frameArraysFreed, 2);
  EXPECT_EQ(g->component->renderReleased, 2);
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  // With a foreign renderer the closing notifications are ignored too, so the counts stay at 2.
  onPostRender(nullptr, nullptr);
  onPostRenderFrame(nullptr, nullptr);
  EXPECT_EQ(g->component->renderReleased, 2);
  EXPECT_EQ(g->component->frameArraysFreed, 2);
  // A deleted grid leaves the atmospheric's list.
  node->Delete(0, 0);
  // The atmospheric itself stays in the scene; just its entry for the grid is gone.
  GridAtmos* atmos = findGridAtmosphere(false);
  ASSERT_NE(atmos, nullptr);
  EXPECT_TRUE(atmos->components.empty());
}

TEST(VolumeGridComponent, PhysicalScaleAndCellFactor) {
  KaloVolumeGrid* g = newGrid();
  ToneOperatorInterface* tone = GetToneOperatorInterface();
  ASSERT_NE(tone, nullptr);
  ToneOperator* before = tone->GetToneOperator();
  // Without an exposure control the scale falls back to the fixed 1500 checked below. The operator
  // belongs to the host, so the previous one is put back afterwards.
  tone->SetToneOperator(nullptr);
  EXPECT_EQ(g->component->physicalScale(0), 1500.0f);
  EXPECT_EQ(g->component->cellFactor(), 1.0f) << "no frame loaded";
  tone->SetToneOperator(before);
  g->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
