// Scenes with time: keyed parameters and node hierarchies from a
// description, through save and load; scenes of the first file version;
// damaged node trees.
#include <cstring>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {
using hosttest::HostFixture;

// A frame at 30 frames a second is 160 ticks, so the keys at frames 10 and 20 sit at ticks 1600
// and 3200. "mtl" must stay the first object, because the damage test below relies on object 0
// being no node. floatTab mixes constant elements with one keyed element, so that animation is
// checked per element and not per parameter.
const char* kAnimated = R"({
  "time": {"frameRate": 30, "start": 0, "end": 20},
  "objects": [
    {"name": "mtl", "class": "KaloTestMtl", "params": {
      "floatParam": {"keys": [[0, 1], [10, 3], [20, 3]], "interpolation": "linear"},
      "colorParam": {"keys": [[0, [1, 0, 0]], [10, [0, 0, 1]]], "interpolation": "step"},
      "floatTab": [5, {"keys": [[0, 0], [10, 50]], "interpolation": "linear"}, 7]}},
    {"name": "tex", "class": "KaloTestTex"}
  ],
  "nodes": [
    {"name": "arm", "material": "mtl", "rotation": [0, 0, 90],
     "position": {"keys": [[0, [10, 0, 0]], [10, [20, 0, 0]]], "interpolation": "linear"}},
    {"name": "hand", "parent": "arm", "position": [0, 5, 0], "offset": {"position": [1, 0, 0]},
     "userProps": {"Kalo_Caustics_Subdivs": 8}, "wireColor": [255, 0, 16], "renderable": false},
    {"name": "eye", "position": [0, -10, 0], "target": "hand"}
  ]
})";

class SceneAnimation : public HostFixture {
 protected:
  // The Animate button, the undo history and the ticks per frame are kept by the host and not by
  // the scene, so a test that stops halfway would hand them on to the next one. They are put back
  // before the base fixture tears down; 160 is 30 frames a second.
  void TearDown() override {
    AnimateOff();
    theHold.ClearUndoHistory();
    GetCOREInterface()->SetTicksPerFrame(160);
    HostFixture::TearDown();
  }
  // GetValue narrows the interval it is given, so iv starts at FOREVER and comes back as the
  // validity of this one value. A result of -1 means that no value was written. Pass tab to read
  // one element of a tab parameter.
  float floatAt(ReferenceTarget* mtl, const char* name, TimeValue t, Interval* valid = nullptr, int tab = 0) {
    float v = -1.0f;
    Interval iv = FOREVER;
    block(mtl)->GetValue(idOf(mtl, name), t, v, iv, tab);
    if (valid) *valid = iv;
    return v;
  }
  // Sends the scene through bytes and back into the same object. Pointers to objects, blocks and
  // nodes taken before the call are stale after it. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  void reload() {
    std::vector<unsigned char> bytes;
    ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
    // Sets a wrong rate on purpose: if the load did not bring the saved 160 back, the check at the
    // head of the second pass would see 80.
    GetCOREInterface()->SetTicksPerFrame(80);  // the file brings its own
    scene.Clear();
    ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  }
};
}  // namespace

TEST_F(SceneAnimation, KeyedParametersAnswerBetweenKeysAndSurviveSaveAndLoad) {
  ASSERT_EQ(kalohost::BuildScene(scene, kAnimated), "");
  constexpr TimeValue F = 160;  // 30 frames a second
  // The same checks run on the built scene and then on the loaded one, as the first pass ends with
  // reload(). Everything is looked up by name inside the loop for that reason.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "loaded" : "built");
    ASSERT_EQ(GetCOREInterface()->GetTicksPerFrame(), F);
    EXPECT_EQ(GetCOREInterface()->GetAnimRange(), Interval(0, 20 * F));
    ReferenceTarget* mtl = scene.Find(u"mtl");
    ASSERT_NE(mtl, nullptr);
    IParamBlock2* pb = block(mtl);
    EXPECT_TRUE(pb->IsAnimated(idOf(mtl, "floatParam")));
    EXPECT_FALSE(pb->IsAnimated(idOf(mtl, "intParam")));
    // The last argument picks the tab element: 1 holds the keys, while 0 is the constant 5.
    EXPECT_TRUE(pb->IsAnimated(idOf(mtl, "floatTab"), 1));
    EXPECT_FALSE(pb->IsAnimated(idOf(mtl, "floatTab"), 0));
    Interval iv;
    // Linear between keys: the value moves, valid at the instant only; over
    // the span between equal keys, valid for the span.
    EXPECT_FLOAT_EQ(floatAt(mtl, "floatParam", 5 * F, &iv), 2.0f);
    // Frame 5 is halfway from 1 to 3, which gives 2. The value changes from tick to tick, so its
    // validity is the single tick 800.
    EXPECT_EQ(iv, Interval(5 * F, 5 * F));
    EXPECT_FLOAT_EQ(floatAt(mtl, "floatParam", 15 * F, &iv), 3.0f);
    // The keys at frames 10 and 20 are both 3 and no key follows, so the value holds from tick
    // 1600 on without end.
    EXPECT_EQ(iv, Interval(10 * F, TIME_PosInfinity));
    EXPECT_FLOAT_EQ(floatAt(mtl, "floatTab", 5 * F, &iv, 1), 25.0f);
    EXPECT_FLOAT_EQ(floatAt(mtl, "floatTab", 5 * F, &iv, 2), 7.0f);
    EXPECT_EQ(iv, FOREVER);  // a constant element of the same tab
    // Step: the first key's colour up to the tick before the second.
    Color c;
    // The interval is only ever narrowed, so it is opened again before a direct GetValue call.
    iv = FOREVER;
    pb->GetValue(idOf(mtl, "colorParam"), 5 * F, c, iv);
    EXPECT_EQ(c, Color(1.0f, 0.0f, 0.0f));
    // The first key also holds for the time before it, hence the open start; the last tick of red
    // is 1599.
    EXPECT_EQ(iv, Interval(TIME_NegInfinity, 10 * F - 1));
    EXPECT_TRUE(pb->KeyFrameAtTime(idOf(mtl, "colorParam"), 10 * F));
    // The validity of the block is the intersection over its parameters. At frame 5 floatParam is
    // valid for one tick only, and that narrows the whole block to it.
    EXPECT_EQ(pb->GetValidity(5 * F), Interval(5 * F, 5 * F));
    // Nodes: a keyed parent, a child with an offset, a look-at.
    INode* arm = scene.FindNode(u"arm");
    // The arm is turned 90 degrees about Z, so the hand's local (0, 5, 0) becomes (-5, 0, 0) in
    // the world. The hand's x is therefore the arm's x less 5.
    INode* hand = scene.FindNode(u"hand");
    INode* eye = scene.FindNode(u"eye");
    ASSERT_TRUE(arm && hand && eye);
    EXPECT_EQ(hand->GetParentNode(), arm);
    EXPECT_EQ(arm->GetParentNode(), scene.RootNodeIfAny());
    EXPECT_EQ(arm->GetMtl(), mtl);
    EXPECT_EQ(eye->GetTarget(), hand);
    EXPECT_FALSE(hand->Renderable());
    // The colour is packed with red in the low byte: [255, 0, 16] gives 0xFF for red, 0x00 for
    // green and 0x10 for blue, read from right to left.
    EXPECT_EQ(hand->GetWireColor(), 0x1000FFu);
    int subdivs = 0;
    // The description spells this key with capitals; the lookup must find it whatever the case.
    EXPECT_TRUE(hand->GetUserPropInt(u"kalo_caustics_subdivs", subdivs));
    EXPECT_EQ(subdivs, 8);
    // Pairs of time and expected world x of the hand. The arm moves from 10 to 20 over ten frames,
    // so at frame 5 it stands at 15 and the hand at 10.
    for (auto [t, x] : {std::pair{0, 5.0f}, {5 * F, 10.0f}, {10 * F, 15.0f}}) {
      const Point3 p = hand->GetNodeTM(t).GetTrans();
      EXPECT_NEAR(p.x, x, 1e-4f) << t;
      EXPECT_NEAR(p.y, 0.0f, 1e-4f) << t;
      // The object transform adds the node's offset to the pivot. The offset (1, 0, 0) turns into
      // (0, 1, 0) with the arm, while the pivot itself stays at y 0.
      const Point3 o = hand->GetObjectTM(t).GetTrans();
      EXPECT_NEAR(o.y, 1.0f, 1e-4f) << t;  // the offset turned with the arm
      // A look-at node points its local -Z axis at the target. At frame 0 the eye at (0, -10, 0)
      // must look along (5, 10, 0), and a dot product of 1 between unit vectors means the
      // directions agree.
      const Point3 look = eye->GetNodeTM(t).VectorTransform(Point3(0, 0, -1));
      const Point3 want = (p - Point3(0, -10, 0)).Normalize();
      EXPECT_NEAR(DotProd(look, want), 1.0f, 1e-5f) << t;
    }
    if (pass == 0) {
      // Both dumps are taken before the reload, as the reference that the loaded scene has to
      // match character for character.
      const std::string d0 = kalohost::DumpScene(scene, 0), d5 = kalohost::DumpScene(scene, 5 * F);
      EXPECT_NE(d0, d5);  // values and transforms at the time asked
      EXPECT_NE(d5.find("    floatParam = 2 (animated, valid [800, 800])\n"), std::string::npos) << d5;
      // This has to come last in the pass, since mtl, pb and the node pointers above do not
      // outlive it.
      reload();
      EXPECT_EQ(kalohost::DumpScene(scene, 0), d0);
      EXPECT_EQ(kalohost::DumpScene(scene, 5 * F), d5);
    }
  }
}

TEST_F(SceneAnimation, UndoRestoresAKeyChangeOfAParameter) {
  ASSERT_EQ(kalohost::BuildScene(scene, kAnimated), "");
  ReferenceTarget* mtl = scene.Find(u"mtl");
  IParamBlock2* pb = block(mtl);
  const ParamID id = idOf(mtl, "floatParam");
  constexpr TimeValue F = 160;
  // Two separate undo steps are recorded, a new key first and a new controller second. Undo takes
  // them back in reverse order, so the checks below follow that order.
  theHold.Begin();
  // With Animate on, SetValue at a time other than 0 sets a key there. The keys at frames 0, 10
  // and 20 become four with the one at frame 5.
  AnimateOn();
  pb->SetValue(id, 5 * F, 9.0f);
  AnimateOff();
  theHold.Accept(u"Set key");
  EXPECT_FLOAT_EQ(floatAt(mtl, "floatParam", 5 * F), 9.0f);
  EXPECT_EQ(pb->GetController(id)->NumKeys(), 4);
  // A parameter animated for the first time gets its controller with undo.
  const ParamID amount = idOf(mtl, "floatTab");
  theHold.Begin();
  AnimateOn();
  // Element 0 was the plain constant 5, so this call has to create its controller inside the open
  // hold for the undo to be able to remove it.
  pb->SetValue(amount, 10 * F, 60.0f, 0);
  AnimateOff();
  theHold.Accept(u"Animate");
  EXPECT_TRUE(pb->IsAnimated(amount, 0));
  ASSERT_TRUE(theHold.Undo());
  EXPECT_FALSE(pb->IsAnimated(amount, 0));
  // With the controller gone the element reads its old constant again, even at the frame where 60
  // was set.
  EXPECT_FLOAT_EQ(floatAt(mtl, "floatTab", 10 * F, nullptr, 0), 5.0f);
  ASSERT_TRUE(theHold.Undo());
  // Without the key at frame 5 the value is interpolated from 1 and 3 again.
  EXPECT_FLOAT_EQ(floatAt(mtl, "floatParam", 5 * F), 2.0f);
  EXPECT_EQ(pb->GetController(id)->NumKeys(), 3);
  // Redo repeats the step undone last, which is the key change and not the new controller.
  ASSERT_TRUE(theHold.Redo());
  EXPECT_FLOAT_EQ(floatAt(mtl, "floatParam", 5 * F), 9.0f);
}

TEST_F(SceneAnimation, DescriptionsRefuseWhatCannotBeAnimatedOrLinked) {
  struct Bad {
    const char* json;
    // Matched as a part of the error, so the text around it may change. Among the cases, a and b
    // name each other as parent, which would close a loop, and 7 frames a second do not divide the
    // 4800 ticks of a second into whole ticks.
    const char* message;
  } cases[] = {
      {R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"stringParam": {"keys": [[0, "a"]]}}}]})",
       "cannot be animated"},
      {R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam": {"keys": [[0, 1]], "interpolation": "cubic"}}}]})",
       "\"interpolation\" is"},
      {R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam": {"keys": [["x", 1]]}}}]})",
       "a key is [frame, value]"},
      {R"({"objects": [], "nodes": [{"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})",
       "its parent would be one of its own children"},
      {R"({"objects": [], "nodes": [{"name": "a"}, {"name": "a"}]})", "the name is used twice"},
      {R"({"objects": [], "nodes": [{"name": "a", "target": "a"}]})", "\"target\" must name another node"},
      {R"({"objects": [{"name": "m", "class": "KaloTestMtl"}], "nodes": [{"name": "a", "object": "m"}]})",
       "\"object\" must name a scene object that is an object"},
      {R"({"time": {"frameRate": 7}, "objects": []})", "\"frameRate\" must divide"},
      {R"({"objects": [], "nodes": [{"name": "a", "wireColor": [0, 300, 0]}]})", "\"wireColor\" is three integers"},
  };
  for (const Bad& b : cases) {
    const std::string err = kalohost::BuildScene(scene, b.json);
    EXPECT_NE(err.find(b.message), std::string::npos) << b.json << "\n" << err;
    // Clearing after each case keeps what one description left behind from meeting the names of
    // the next, as several use "a" or "m".
    scene.Clear();
  }
}

TEST_F(SceneAnimation, ADamagedNodeTreeFailsTheLoadAndRandomDamageNeverCrashes) {
  ASSERT_EQ(kalohost::BuildScene(scene, kAnimated), "");
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // The node tree chunk: a root word, then (child, parent) links.
  size_t at = 0;
  // Walks byte by byte, as chunks need not be aligned, and copies with memcpy for the same reason.
  // The bound leaves room for the two-byte id and the four-byte length.
  for (size_t i = 8; i + 6 <= bytes.size(); ++i) {
    std::uint16_t id;
    std::memcpy(&id, &bytes[i], 2);
    if (id == 0x0501) {
      std::uint32_t len;
      std::memcpy(&len, &bytes[i + 2], 4);
      // A length of 8 is one child and one parent of four bytes each. Asking for it as well as the
      // id passes over bytes that merely look like the id.
      if (len == 8) {
        // The payload starts after the six bytes of id and length: the child at this place, the
        // parent four bytes on.
        at = i + 6;
        break;
      }
    }
  }
  ASSERT_NE(at, 0u);
  struct Edit {
    std::int32_t child, parent;
    const char* message;
  } edits[] = {
      {0, 0, "which are not both nodes"},  // object #0 is the material
      {-1, 0, "which are not both nodes"},
      {1 << 20, 0, "which are not both nodes"},
  };
  for (const Edit& e : edits) {
    // Each edit works on a copy, so bytes stays the good file for the next edit and for the random
    // damage at the end.
    std::vector<unsigned char> b = bytes;
    std::memcpy(&b[at], &e.child, 4);
    // A parent of 0 means that the saved parent is kept, so these rows damage the child alone.
    if (e.parent) std::memcpy(&b[at + 4], &e.parent, 4);
    const std::string err = kalohost::LoadSceneFromBytes(scene, b);
    EXPECT_NE(err.find(e.message), std::string::npos) << err;
    // A failed load leaves nothing behind, neither objects nor a root node. The first edit is
    // loaded over the scene built above, so the old content has to go too.
    EXPECT_EQ(scene.Count(), 0);
    EXPECT_EQ(scene.RootNodeIfAny(), nullptr);
  }
  int loaded = 0;
  hosttest::loadRandomDamage(scene, bytes, 15, 300, loaded);
}

TEST(SceneFileVersions, ScenesOfTheFirstVersionStillLoadAndCompareEqual) {
  // Saved by the host before scenes had nodes and time, each from the
  // description beside it: loading the old file gives the scene that the
  // description builds now.
  for (const char* name : {"allparams_v1", "materials_v1"}) {
    const std::string base = std::string(KALO_FIXTURE_DIR) + "/v1/" + name;
    const std::string fresh = hosttest::tempPath(std::string(name) + ".kscn");
    int status = 0;
    // The build and load commands are compared by what they print. The file written here serves
    // only as the build's output and is removed again.
    const std::string built = hosttest::runCommand(
        std::string(KALOHOST_EXE) + " build " + kalotest::pluginDir() + " " + base + ".json " + fresh, status);
    ASSERT_EQ(status, 0) << built;
    const std::string loaded = hosttest::runCommand(
        std::string(KALOHOST_EXE) + " load " + kalotest::pluginDir() + " " + base + ".kscn", status);
    ASSERT_EQ(status, 0) << loaded;
    EXPECT_EQ(loaded, built) << name;
    std::remove(fresh.c_str());
  }
}

TEST(SceneCommands, TheAnimatedDemoSceneShowsItsNodesAtTwoFrames) {
  const std::string out = hosttest::tempPath("animated.kscn");
  int status = 0;
  const std::string built = hosttest::runCommand(std::string(KALOHOST_EXE) + " build " + kalotest::pluginDir() + " " +
                                                     KALO_SOURCE_DIR + "/scenes/animated.json " + out + " > /dev/null",
                                                 status);
  ASSERT_EQ(status, 0) << built;
  const std::string table = hosttest::runCommand(
      std::string(KALOHOST_EXE) + " transforms " + kalotest::pluginDir() + " " + out + " 0 15", status);
  ASSERT_EQ(status, 0) << table;
  // The turntable turns a quarter of its half turn by frame 15; the ball,
  // two levels down, rides it and rises.
  EXPECT_NE(table.find("frame 15 (tick 2400)"), std::string::npos) << table;
  // At frame 15 the ball is 45 degrees round a circle of radius 15: 15 x cos 45 = 10.607 in both x
  // and y. The next check is its place at frame 0, before the turn and 7.5 lower.
  EXPECT_NE(table.find("ball         pivot (  10.607,   10.607,   33.500)"), std::string::npos) << table;
  EXPECT_NE(table.find("ball         pivot (  15.000,    0.000,   26.000)"), std::string::npos) << table;
  // A word where a frame number belongs must end the command with a failing status and a message,
  // not be read as frame 0.
  const std::string bad =
      hosttest::runCommand(std::string(KALOHOST_EXE) + " dump " + kalotest::pluginDir() + " " + out + " soon", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(bad.find("is no frame number"), std::string::npos) << bad;
  std::remove(out.c_str());
}

// A description's keys are the keys the scene gets: a first key after frame
// 0 holds from the start, with no key of the default at frame 0 before it.
TEST_F(SceneAnimation, KeysStartingAfterFrameZeroAreTheOnlyKeys) {
  // The object and its node share the name "lamp", as objects and nodes are looked up separately.
  // The colour has a key at frame 0 on purpose, to show that a stated one is not dropped.
  const char* doc = R"({
    "time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [
      {"name": "lamp", "class": "OmniLight",
       "params": {"multiplier": {"keys": [[10, 2], [20, 4]], "interpolation": "linear"},
                  "color": {"keys": [[0, [1, 0, 0]], [20, [0, 0, 1]]], "interpolation": "linear"}}}
    ],
    "nodes": [
      {"name": "lamp", "object": "lamp",
       "position": {"keys": [[10, [4, 0, 0]], [20, [8, 0, 0]]], "interpolation": "linear"},
       "rotation": {"keys": [[15, [0, 0, 90]]]},
       "visibility": {"keys": [[5, 0.5], [25, 1]], "interpolation": "linear"}}
    ]
  })";
  ASSERT_EQ(kalohost::BuildScene(scene, doc), "");
  constexpr TimeValue F = 160;
  ReferenceTarget* lamp = scene.Find(u"lamp");
  ASSERT_NE(lamp, nullptr);
  IParamBlock2* pb = block(lamp);
  Control* mult = pb->GetController(idOf(lamp, "multiplier"));
  ASSERT_NE(mult, nullptr);
  // An added default key at frame 0 would make this 3.
  ASSERT_EQ(mult->NumKeys(), 2);
  EXPECT_EQ(mult->GetKeyTime(0), 10 * F);
  // Frames 0 and 5 lie before the first key and read its value, 15 is halfway between the two
  // keys, and 30 lies after the last, whose value holds.
  struct Case {
    TimeValue t;
    float multiplier, x;
  } cases[] = {{0, 2.0f, 4.0f}, {5 * F, 2.0f, 4.0f}, {15 * F, 3.0f, 6.0f}, {30 * F, 4.0f, 8.0f}};
  INode* node = scene.FindNode(u"lamp");
  ASSERT_NE(node, nullptr);
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(floatAt(lamp, "multiplier", c.t), c.multiplier) << c.t;
    EXPECT_NEAR(node->GetNodeTM(c.t).GetTrans().x, c.x, 1e-4f) << c.t;
    // One stated rotation key: the turn holds over the whole time line.
    EXPECT_NEAR(node->GetNodeTM(c.t).GetRow(0).y, 1.0f, 1e-5f) << c.t;
    // This is only a lower bound, as visibility climbs from 0.5 to 1; the check at the end of the
    // test pins the value held before the first key.
    EXPECT_GE(node->GetVisibility(c.t), 0.5f) << c.t;
  }
  // A stated key at frame 0 stays.
  EXPECT_EQ(pb->GetController(idOf(lamp, "color"))->NumKeys(), 2);
  EXPECT_TRUE(pb->GetController(idOf(lamp, "color"))->IsKeyAtTime(0));
  Control* tm = node->GetTMController();
  EXPECT_EQ(tm->GetPositionController()->NumKeys(), 2);
  EXPECT_FALSE(tm->GetPositionController()->IsKeyAtTime(0));
  // One key on each axis track.
  EXPECT_EQ(tm->GetRotationController()->NumKeys(), 3);
  EXPECT_FALSE(tm->GetRotationController()->IsKeyAtTime(0));
  EXPECT_EQ(node->GetVisController()->NumKeys(), 2);
  EXPECT_FLOAT_EQ(node->GetVisibility(0), 0.5f);
}

TEST(SceneCommands, TheDumpOfALightKeyedFromFrameTenReadsTheFirstKeyBefore) {
  const std::string json = hosttest::tempPath("keyedomni.json"), out = hosttest::tempPath("keyedomni.kscn");
  {
    FILE* f = std::fopen(json.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"time": {"frameRate": 30, "start": 0, "end": 30},
      "objects": [{"name": "omni", "class": "OmniLight",
                   "params": {"multiplier": {"keys": [[10, 2], [20, 4]], "interpolation": "linear"}}}],
      "nodes": [{"name": "omni", "object": "omni"}]})",
               f);
    // The file has to be closed before the build command reads it, or its text might still sit in
    // the buffer.
    std::fclose(f);
  }
  int status = 0;
  const std::string built = hosttest::runCommand(
      std::string(KALOHOST_EXE) + " build " + kalotest::pluginDir() + " " + json + " " + out + " > /dev/null", status);
  ASSERT_EQ(status, 0) << built;
  const std::string dump =
      hosttest::runCommand(std::string(KALOHOST_EXE) + " dump " + kalotest::pluginDir() + " " + out + " 5", status);
  ASSERT_EQ(status, 0) << dump;
  // The dump is asked for frame 5, ahead of the key at frame 10, so the first key's 2 is expected.
  // The text is cut before the validity, which is left open.
  EXPECT_NE(dump.find("multiplier = 2 (animated"), std::string::npos) << dump;
  std::remove(json.c_str());
  std::remove(out.c_str());
}
