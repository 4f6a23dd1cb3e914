// Cameras and lights in scenes: described with keyed parameters, saved and
// loaded, their states at two times following the keys, and the dump
// showing them.
#include <algorithm>
#include "host_test_support.h"

#include "max/scene/camera.h"

namespace {
using hosttest::HostFixture;

// The free camera has its own keys, while the target camera's distance comes from a node that
// moves. The target goes from (0, 30, 0) to (0, 30, 40) with the camera at the origin, so the
// distance grows from 30 to sqrt(30² + 40²) = 50.
const char* kCameras = R"({
  "time": {"frameRate": 30, "start": 0, "end": 10},
  "objects": [
    {"name": "wide", "class": "FreeCamera", "params": {
      "fov": {"keys": [[0, 1.0], [10, 0.5]], "interpolation": "linear"},
      "clipManually": true, "nearclip": 2, "farclip": {"keys": [[0, 100], [10, 300]], "interpolation": "linear"},
      "orthoProjection": false, "targetDistance": 25}},
    {"name": "aimed", "class": "TargetCamera", "params": {"fov": 0.6}},
    {"name": "aim", "class": "Target"}
  ],
  "nodes": [
    {"name": "wide", "object": "wide", "position": [0, -50, 0]},
    {"name": "aimed", "object": "aimed", "position": [0, 0, 0], "target": "aimed.Target"},
    {"name": "aimed.Target", "object": "aim",
     "position": {"keys": [[0, [0, 30, 0]], [10, [0, 30, 40]]], "interpolation": "linear"}}
  ]
})";

class SceneCamerasLights : public HostFixture {
 protected:
  // Puts back the host-wide state that outlives a scene, so that a test that fails midway does not
  // change the next.
  void TearDown() override {
    AnimateOff();
    theHold.ClearUndoHistory();
    GetCOREInterface()->SetTicksPerFrame(160);
    HostFixture::TearDown();
  }
  // Replaces the scene's content by its saved copy. Cameras, lights and nodes must be looked up
  // again afterwards.
  void reload() {
    std::vector<unsigned char> bytes;
    ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
    scene.Clear();
    ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  }
  // Finds the camera by node name on each call, so it works on both sides of a reload. The check
  // is an EXPECT because an ASSERT cannot be used in a function that returns a value; without a
  // camera a default state comes back and the test is marked as failed.
  CameraState camState(const char16_t* name, TimeValue t, Interval& valid) {
    CameraState cs;
    INode* n = scene.FindNode(name);
    auto* cam = n ? dynamic_cast<CameraObject*>(n->GetObjectRef()) : nullptr;
    EXPECT_NE(cam, nullptr);
    // Evaluation narrows the interval, so it is opened here and one variable can serve several
    // calls.
    valid = FOREVER;
    if (cam) cam->EvalCameraState(t, valid, &cs);
    return cs;
  }
};
}  // namespace

TEST_F(SceneCamerasLights, CameraStatesAtTwoTimesFollowTheirKeysThroughSaveAndLoad) {
  ASSERT_EQ(kalohost::BuildScene(scene, kCameras), "");
  constexpr TimeValue F = 160;
  // Taken once from the built scene; both passes compare with them, so the loaded scene has to
  // print the same text.
  const std::string before0 = kalohost::DumpScene(scene, 0), before5 = kalohost::DumpScene(scene, 5 * F);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "loaded" : "built");
    Interval valid;
    CameraState cs = camState(u"wide", 0, valid);
    EXPECT_FLOAT_EQ(cs.fov, 1.0f);
    EXPECT_FLOAT_EQ(cs.yon, 100.0f);
    EXPECT_FLOAT_EQ(cs.hither, 2.0f);
    EXPECT_TRUE(cs.manualClip);
    EXPECT_FLOAT_EQ(cs.tdist, 25.0f);
    // The state holds from the beginning of time up to the first key at tick 0, after which the
    // field of view and the far plane start to move.
    EXPECT_EQ(valid, Interval(TIME_NegInfinity, 0));
    cs = camState(u"wide", 5 * F, valid);
    EXPECT_FLOAT_EQ(cs.fov, 0.75f);
    EXPECT_FLOAT_EQ(cs.yon, 200.0f);
    // Halfway along, the field of view is 0.75 and the far plane 200. Both are moving, so the
    // state is good for tick 800 alone.
    EXPECT_EQ(valid, Interval(5 * F, 5 * F));
    // The target camera's distance follows its moving target: 30, then 50.
    cs = camState(u"aimed", 0, valid);
    EXPECT_NEAR(cs.tdist, 30.0f, 1e-4f);
    EXPECT_FLOAT_EQ(cs.fov, 0.6f);
    cs = camState(u"aimed", 10 * F, valid);
    EXPECT_NEAR(cs.tdist, 50.0f, 1e-4f);
    // The target rests after its last key, so the distance stays valid from tick 1600 on, although
    // the camera itself has no keys.
    EXPECT_EQ(valid, Interval(10 * F, TIME_PosInfinity));
    EXPECT_EQ(kalohost::DumpScene(scene, 0), before0);
    EXPECT_EQ(kalohost::DumpScene(scene, 5 * F), before5);
    if (pass == 0) reload();
  }
  EXPECT_NE(before5.find("  camera free perspective fov 0.75 tdist 25 horizon 0\n"), std::string::npos) << before5;
  EXPECT_NE(before5.find("  clip manual 1 near 2 far 200 env near 0 far 1000 valid [800, 800]\n"), std::string::npos)
      << before5;
  // 0.600000024 is the float nearest to 0.6, written with nine digits so that it reads back as the
  // same float.
  EXPECT_NE(before0.find("  camera targeted perspective fov 0.600000024 tdist 30"), std::string::npos) << before0;
}

TEST_F(SceneCamerasLights, DescriptionsRefuseCameraValuesOutOfReason) {
  struct Case {
    const char* params;
    const char* error;
  } cases[] = {
      {R"({"fov": "wide"})", "parameter \"fov\": a number within the range of a float is expected"},
      {R"({"fovType": 1.5})", "parameter \"fovType\": a 32-bit integer or a boolean is expected"},
      {R"({"clipManually": {"keys": [[0, true]]}})", "parameter \"clipManually\": this parameter cannot be animated"},
  };
  // The whole message is compared here, with the object's name in front, so a change of wording in
  // the host has to be made in this table too.
  for (const Case& c : cases) {
    scene.Clear();
    const std::string doc =
        std::string(R"({"objects": [{"name": "c", "class": "FreeCamera", "params": )") + c.params + "}]}";
    EXPECT_EQ(kalohost::BuildScene(scene, doc), std::string("object \"c\": ") + c.error) << c.params;
  }
  // Values outside the range are brought into it (a field of view below 0).
  scene.Clear();
  // Numbers of the right type but out of range are accepted and the build reports no error. Only
  // the limits are checked below, not the exact values they are brought to.
  ASSERT_EQ(kalohost::BuildScene(scene, R"({"objects": [{"name": "c", "class": "FreeCamera",
                                           "params": {"fov": -3, "nearclip": -1}}]})"),
            "");
  auto* cam = dynamic_cast<CameraObject*>(scene.Find(u"c"));
  ASSERT_NE(cam, nullptr);
  CameraState cs;
  Interval valid = FOREVER;
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_GT(cs.fov, 0.0f);
  EXPECT_GE(cs.hither, 0.0f);
}

namespace {
// The lights name nodes that stand further down, so references have to be resolved after the nodes
// exist. The exclusion list leaves out "illumination" to test its default. The beam sits at (0,
// -40, 30) and its target at the origin, a distance of 50.
const char* kLights = R"({
  "time": {"frameRate": 30, "start": 0, "end": 10},
  "objects": [
    {"name": "lamp", "class": "OmniLight", "params": {
      "multiplier": {"keys": [[0, 1], [10, 5]], "interpolation": "linear"},
      "color": {"keys": [[0, [1, 1, 1]], [10, [1, 0.5, 0]]], "interpolation": "linear"},
      "castShadows": true, "decayType": 2, "decayRadius": 20},
     "exclude": {"nodes": ["floor", "wall"], "include": true, "shadows": false}},
    {"name": "beam", "class": "TargetSpot", "params": {"hotspot": 30, "falloff": 50}},
    {"name": "floorGeom", "class": "Plane"}
  ],
  "nodes": [
    {"name": "lamp", "object": "lamp", "position": [0, 0, 50]},
    {"name": "beam", "object": "beam", "position": [0, -40, 30], "target": "beam.Target"},
    {"name": "beam.Target", "position": [0, 0, 0]},
    {"name": "floor", "object": "floorGeom"},
    {"name": "wall"}
  ]
})";
}  // namespace

TEST_F(SceneCamerasLights, LightStatesAndExclusionListsSurviveSaveAndLoad) {
  ASSERT_EQ(kalohost::BuildScene(scene, kLights), "");
  constexpr TimeValue F = 160;
  const std::string before = kalohost::DumpScene(scene, 5 * F);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "loaded" : "built");
    INode* lampNode = scene.FindNode(u"lamp");
    ASSERT_NE(lampNode, nullptr);
    auto* lamp = dynamic_cast<GenLight*>(lampNode->GetObjectRef());
    ASSERT_NE(lamp, nullptr);
    LightState ls;
    Interval valid = FOREVER;
    lamp->EvalLightState(0, valid, &ls);
    EXPECT_FLOAT_EQ(ls.intens, 1.0f);
    EXPECT_FLOAT_EQ(ls.color.b, 1.0f);
    EXPECT_TRUE(ls.shadow);
    // Opened again, since the evaluation at frame 0 has already narrowed it.
    valid = FOREVER;
    lamp->EvalLightState(5 * F, valid, &ls);
    // Halfway between the keys: intensity goes from 1 to 5 and green from 1 to 0.5, which gives 3
    // and 0.75.
    EXPECT_FLOAT_EQ(ls.intens, 3.0f);
    EXPECT_FLOAT_EQ(ls.color.g, 0.75f);
    EXPECT_EQ(valid, Interval(5 * F, 5 * F));
    // The exclusion list names the scene's own nodes, whichever came first
    // in the file.
    ExclList& ex = lamp->GetExclusionList();
    ASSERT_EQ(ex.Count(), 2);
    // Compared by pointer and in the stated order: after a load the entries must be the nodes of
    // the loaded scene.
    EXPECT_EQ(ex[0], scene.FindNode(u"floor"));
    EXPECT_EQ(ex[1], scene.FindNode(u"wall"));
    EXPECT_TRUE(ex.TestFlag(NT_INCLUDE));
    // The description does not state illumination, so this flag shows that it is on by default;
    // shadows were switched off explicitly.
    EXPECT_TRUE(ex.TestFlag(NT_AFFECT_ILLUM));
    EXPECT_FALSE(ex.TestFlag(NT_AFFECT_SHADOWCAST));
    // The descriptor lights the floor below with inverse-square decay.
    ObjLightDesc* d = lamp->CreateLightDesc(lampNode);
    RendContext rc;
    // The descriptor takes the light's state for a time in Update, so this has to come before the
    // illumination below.
    ASSERT_EQ(d->Update(5 * F, rc, nullptr, TRUE, FALSE), 1);
    // The descriptor hands out the light's own list and not a copy.
    EXPECT_EQ(d->GetExclList(), &ex);
    Color c;
    Point3 dir;
    float dot = 0;
    // The point is straight under the lamp, 50 units down, with its normal pointing up, so the
    // cosine is 1 and only intensity and decay remain: 3 x 0.16 = 0.48 for red.
    ASSERT_TRUE(IlluminateFromState(*d, Point3(0, 0, 0), Point3(0, 0, 1), c, dir, dot));
    EXPECT_NEAR(c.r, 3.0f * 0.16f, 1e-5f);  // (20 / 50)^2
    // The descriptor belongs to the caller and is released here, before the reload replaces its
    // light.
    d->DeleteThis();
    // The target spot's distance follows its target.
    auto* beam = dynamic_cast<GenLight*>(scene.FindNode(u"beam")->GetObjectRef());
    ASSERT_NE(beam, nullptr);
    EXPECT_NEAR(beam->GetTDist(0, valid), 50.0f, 1e-4f);
    EXPECT_EQ(kalohost::DumpScene(scene, 5 * F), before);
    if (pass == 0) reload();
  }
  EXPECT_NE(before.find("  light omni on 1 color (1, 0.75, 0.5) intensity 3 shadow 1\n"), std::string::npos) << before;
  EXPECT_NE(before.find("  include illumination 1 shadows 0: \"floor\" \"wall\"\n"), std::string::npos) << before;
  EXPECT_NE(before.find("  cone hot 30 fall 50 shape 1 aspect 1 overshoot 0\n"), std::string::npos) << before;
}

TEST_F(SceneCamerasLights, ExclusionListsInDescriptionsAreChecked) {
  struct Case {
    const char* object;
    const char* error;
  } cases[] = {
      {R"({"name": "l", "class": "OmniLight", "exclude": {"nodes": ["nobody"]}})",
       "object \"l\": \"exclude\" nodes must name nodes of the scene"},
      {R"({"name": "l", "class": "OmniLight", "exclude": {"include": 1}})",
       "object \"l\": \"exclude\" include must be true or false"},
      {R"({"name": "l", "class": "OmniLight", "exclude": []})", "object \"l\": \"exclude\" must be an object"},
      {R"({"name": "l", "class": "Plane", "exclude": {}})", "object \"l\": only lights take an exclusion list"},
  };
  // The messages are compared whole. The last case has an empty list on a plane: the presence of
  // "exclude" is enough to refuse it on anything but a light.
  for (const Case& c : cases) {
    scene.Clear();
    EXPECT_EQ(kalohost::BuildScene(scene, std::string(R"({"objects": [)") + c.object + "]}"), c.error) << c.object;
  }
}

TEST_F(SceneCamerasLights, AnExclusionListNamingAnotherObjectLoadsWithoutIt) {
  // A light whose list names a node, saved; the file is then edited so
  // that the list names the light itself (object 0 is no node).
  ASSERT_EQ(kalohost::BuildScene(scene, R"({"objects": [{"name": "l", "class": "OmniLight",
                                           "exclude": {"nodes": ["n"]}}], "nodes": [{"name": "n"}]})"),
            "");
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // The node chunk: id 0x4e02, length 8, count 1, then the node's place.
  const unsigned char tag[] = {0x02, 0x4e, 8, 0, 0, 0, 1, 0, 0, 0};
  // The id and the numbers are stored low byte first, so 0x4e02 appears as 02 4e. Searching for
  // the length and the count as well makes a chance match unlikely.
  auto it = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
  ASSERT_NE(it, bytes.end());
  // The tag is ten bytes long, so the node's place is in bytes 10 to 13 after the match. Zeroing
  // it points the entry at object 0, and the chunk keeps its length and count.
  std::fill(it + 10, it + 14, 0);
  scene.Clear();
  // A bad entry here does not fail the load, unlike a damaged node tree: the light is kept and the
  // entry is dropped.
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  auto* l = dynamic_cast<GenLight*>(scene.Find(u"l"));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetExclusionList().Count(), 0);
}
