// Lights and cameras as host nodes: every kind of the renderer's own light
// ("KaloLight") renders as the light factory's light of the same
// parameters, to the bit; its lights come first, in the nodes' order, and
// keep their include/exclude lists; a saved scene of such lights and a
// target camera renders the same after loading; and the render command
// turns a description's camera and lights into these nodes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kalo/factory.h"
#include "kalo/lights.h"
#include "kalohost/host.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "krender/kalolight.h"
#include "krender/krenderlight.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/scene/camera.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "scene_builder.h"

namespace {

using namespace KUtils;
using KUtils::testing::imageRGBA;
using nlohmann::json;

// The renderer's classes (its own light among them) for each test.
class LightCameraNodes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterKaloRenderer()); }
  void TearDown() override { UnregisterKaloRenderer(); }
};

// A floor, a ball and a box behind it, seen from the front.
json baseScene() {
  return json::parse(R"({"objects": [
      {"name": "ball", "class": "Sphere", "params": {"radius": 1}},
      {"name": "block", "class": "Box", "params": {"length": 1, "width": 1, "height": 2}},
      {"name": "floor", "mesh": {"verts": [[-20,-20,0],[20,-20,0],[20,20,0],[-20,20,0]],
        "faces": [[0,1,2],[0,2,3]], "smoothing": [1, 1]}}],
    "nodes": [{"name": "ball", "object": "ball", "position": [0.3, 0.2, 1], "wireColor": [230, 230, 230]},
              {"name": "block", "object": "block", "position": [-1.8, 1.5, 0], "wireColor": [200, 120, 90]},
              {"name": "floor", "object": "floor", "wireColor": [180, 180, 180]}]})");
}

// A description's numbers, booleans and vectors as factory parameters.
KaloParamList paramsOf(const json& j) {
  KaloParamList p;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const json& v = it.value();
    if (v.is_boolean()) p.values[it.key()] = {v.get<bool>() ? 1.0 : 0.0};
    if (v.is_number()) p.values[it.key()] = {v.get<double>()};
    if (v.is_array()) p.values[it.key()] = v.get<std::vector<double>>();
  }
  return p;
}

// One render of a scene through the renderer's host plug-in.
struct NodeRender {
  std::deque<KaloMadeLight> made;  // before the renderer, which points at them
  kalohost::Scene scene;
  KaloHostRenderer renderer;
  KaloLog log;
  std::unique_ptr<KaloCamera3> camera;
  RendParams params;

  NodeRender(const json& description, int w, int h) {
    EXPECT_EQ(kalohost::BuildScene(scene, description.dump()), "");
    setup(w, h);
  }
  NodeRender(const std::vector<unsigned char>& saved, int w, int h) {
    EXPECT_EQ(kalohost::LoadSceneFromBytes(scene, saved), "");
    setup(w, h);
  }
  void setup(int w, int h) {
    log.setEchoLevel(-1);
    renderer.setProgressCallback(&log);
    renderer.getCore().setNumThreads(1);
    KaloRenderSettings& s = renderer.getSettings();
    s.pixelSubdivs = 2;
    s.giOn = 1;
    s.giDepth = 1;
    s.giRays = 3;
    s.lightSubdivs = 2;
    params.width = w;
    params.height = h;
  }
  void look(const json& cam) {
    std::string why;
    camera = KaloCameraFactory::create(cam.value("type", "pinhole"), paramsOf(cam), why);
    ASSERT_NE(camera, nullptr) << why;
    renderer.setCamera(camera.get());
  }
  // A factory light, given to the renderer as the render command once did.
  void addFactoryLight(const std::string& type, const KaloParamList& p) {
    std::string why;
    KaloMadeLight& m = made.emplace_back(KaloLightFactory::create(type, p, why));
    ASSERT_NE(m.owner, nullptr) << why;
    renderer.addLight(m.light, m.environment);
    if (m.surface) m.surface->addToScene(renderer.getScene());
  }
  // The frames' last image (empty when the render fails).
  // The images of these frames, rendered in one render (empty when it fails).
  std::vector<std::vector<float>> renderFrames(const std::vector<int>& frames) {
    std::vector<std::vector<float>> images;
    if (!renderer.Open(scene.RootNode(), nullptr, nullptr, params, nullptr)) return images;
    for (int f : frames) {
      FrameRendParams frp;
      if (!renderer.Render(TimeValue(f * GetTicksPerFrame()), nullptr, frp, nullptr)) break;
      images.push_back(imageRGBA(renderer.getCore()));
    }
    renderer.Close(nullptr);
    return images;
  }
  std::vector<float> render(INode* cameraNode = nullptr, int frame = 0) {
    if (!renderer.Open(scene.RootNode(), cameraNode, nullptr, params, nullptr)) return {};
    FrameRendParams frp;
    const int ok = renderer.Render(TimeValue(frame * GetTicksPerFrame()), nullptr, frp, nullptr);
    std::vector<float> img = ok ? imageRGBA(renderer.getCore()) : std::vector<float>();
    renderer.Close(nullptr);
    return img;
  }
};

std::size_t differing(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i++) n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
  return n;
}

float brightest(const std::vector<float>& img) {
  float m = 0.0f;
  for (std::size_t i = 0; i < img.size(); i += 4)
    m = std::fmax(m, std::fmax(img[i], std::fmax(img[i + 1], img[i + 2])));
  return m;
}

// A scene with the renderer's own lights of these parameters (each with
// its node at "position" when given) and, when `exclude` is set, the first
// light's exclusion list.
json withLights(const std::vector<json>& lights, const json& exclude = json()) {
  json d = baseScene();
  for (std::size_t i = 0; i < lights.size(); i++) {
    json params = lights[i];
    params.erase("position");
    const std::string name = "lamp" + std::to_string(i);
    json object = {{"name", name}, {"class", "KaloLight"}, {"params", params}};
    if (i == 0 && !exclude.is_null()) object["exclude"] = exclude;
    d["objects"].push_back(object);
    json node = {{"name", name}, {"object", name}};
    if (lights[i].contains("position")) node["position"] = lights[i]["position"];
    d["nodes"].push_back(node);
  }
  return d;
}

const json kView = {{"position", {0.4, -8.5, 3.1}}, {"target", {0.1, 0.3, 0.9}}, {"fov", 50}};

}  // namespace

TEST_F(LightCameraNodes, EveryKindOfTheRenderersOwnLightRendersAsTheFactorysLightToTheBit) {
  // Every kind, each parameter away from its default somewhere, and the
  // block's "not given" values (power -1, a zero direction) on their own.
  const char* cases[] = {
      R"({"type": "point", "position": [2.1, -3.3, 5.2], "color": [1, 0.9, 0.7], "intensity": 43.5})",
      R"({"type": "point", "position": [-1.7, -2.2, 3.9], "intensity": 25, "shadows": false})",
      R"({"type": "dome", "color": [0.6, 0.7, 1.0], "intensity": 0.65, "subdivs": 2})",
      R"({"type": "dome", "intensity": 0.4, "sampled": false, "shadows": false})",
      R"({"type": "spot", "position": [1.2, -2.5, 6.1], "direction": [-0.2, 0.35, -1], "hotspot": 12, "falloff": 21.5,
          "intensity": 90})",
      R"({"type": "spot", "position": [0.2, 0.1, 7.0], "intensity": 70})",
      R"({"type": "distant", "direction": [0.3, -0.55, 1], "color": [1, 0.8, 0.6], "intensity": 1.7})",
      R"({"type": "distant", "intensity": 1.2, "shadows": false})",
      R"({"type": "rectangle", "position": [0.5, -2.5, 4.0], "normal": [0, -0.5, -0.8], "width": 2.5, "length": 1.25,
          "up": [1, 0.2, 0], "power": 350, "subdivs": 2})",
      R"({"type": "rectangle", "position": [-0.5, -1.5, 3.5], "normal": [0.1, -0.6, -0.8], "intensity": 9})",
      R"({"type": "disc", "position": [0.8, -2.0, 3.6], "normal": [0, -0.4, -0.9], "radius": 0.7, "intensity": 14,
          "subdivs": 3})",
      R"({"type": "disc", "position": [0.0, -2.0, 3.0], "normal": [0, -0.7, -0.7], "radius": 0.9, "intensity": 20,
          "sampled": false})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const json light = json::parse(text);
    NodeRender byNode(withLights({light}), 40, 30);
    byNode.look(kView);
    const std::vector<float> node = byNode.render();
    // An area light's surface, the first object of the render's scene,
    // left it with the render's end.
    if (light["type"] == "rectangle" || light["type"] == "disc") {
      EXPECT_FALSE(byNode.renderer.getScene().removeObject(0)) << "the light's surface stayed in the scene";
    }
    // A second render of the same renderer with the light's node moved:
    // the light is made where the node is now, and what the first render
    // placed in the scene (an area light's surface) left it with it.
    const Point3 moved(0.35f, 0.25f, -0.5f);
    INode* lamp = byNode.scene.FindNode(u"lamp0");
    Point3 at = lamp->GetNodeTM(0).GetTrans() + moved;
    lamp->GetTMController()->GetPositionController()->SetValue(0, &at);
    const std::vector<float> again = byNode.render();

    auto byFactory = [&](const Point3& offset) {
      NodeRender r(baseScene(), 40, 30);
      r.look(kView);
      json params = light;
      params.erase("type");
      if (light.contains("position"))
        for (int i = 0; i < 3; i++) params["position"][i] = light["position"][i].get<float>() + offset[i];
      r.addFactoryLight(light["type"], paramsOf(params));
      return r.render();
    };
    const std::vector<float> factory = byFactory(Point3(0, 0, 0));
    const std::vector<float> factoryMoved = byFactory(moved);

    ASSERT_FALSE(node.empty());
    EXPECT_EQ(differing(node, factory), 0u);
    EXPECT_EQ(differing(again, factoryMoved), 0u);
    EXPECT_GT(brightest(node), 0.02f);
    if (light.contains("position")) {
      EXPECT_NE(differing(node, again), 0u);
    }
  }
}

TEST_F(LightCameraNodes, OwnLightsComeFirstInTheNodesOrderAndKeepTheirIncludeExcludeLists) {
  // Two of the renderer's lights and a host omni between them, handed to
  // the pipeline host light first.
  json d = withLights({json::parse(R"({"type": "point", "position": [0, 0, 6], "intensity": 11})"),
                       json::parse(R"({"type": "dome", "intensity": 0.5})")});
  d["objects"].push_back({{"name", "omni"}, {"class", "OmniLight"}});
  d["nodes"].push_back({{"name", "omni"}, {"object", "omni"}, {"position", {1, 1, 5}}});
  kalohost::Scene scene;
  ASSERT_EQ(kalohost::BuildScene(scene, d.dump()), "");
  KaloCore core;
  KaloScene kscene;
  KaloLightPipeline pipe;
  pipe.setScene(&kscene);
  pipe.renderBegin({scene.FindNode(u"omni"), scene.FindNode(u"lamp0"), scene.FindNode(u"lamp1")}, core);
  KaloFrameData frame;
  pipe.frameBegin(0, frame, core);
  ASSERT_EQ(frame.lights.size(), 3u);
  auto* point = dynamic_cast<KaloPointLight*>(frame.lights[0]);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->intensity, 11.0f);
  EXPECT_EQ(point->position, Vector(0, 0, 6));
  auto* dome = dynamic_cast<KaloDomeLight*>(frame.lights[1]);
  ASSERT_NE(dome, nullptr);
  ASSERT_EQ(frame.environment.size(), 1u);
  EXPECT_EQ(frame.environment[0], static_cast<EnvironmentEmitter*>(dome));
  EXPECT_EQ(dynamic_cast<KaloPointLight*>(frame.lights[2]), nullptr);  // the omni's own
  EXPECT_EQ(pipe.numLights(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(pipe.getLight(i), frame.lights[std::size_t(i)]) << i;
  pipe.renderEnd(core);

  // A light whose node moves and whose block animates: each frame's light
  // is the factory's of the node and the block at the frame's time.
  for (const char* type : {"point", "rectangle"}) {
    SCOPED_TRACE(type);
    json moving = withLights({{{"type", type}, {"normal", {0, -0.5, -0.8}}, {"width", 2}}});
    moving["objects"].back()["params"]["intensity"] = json::parse(R"({"keys": [[0, 30], [10, 55]]})");
    moving["nodes"].back()["position"] = json::parse(R"({"keys": [[0, [0, -1, 6]], [10, [2.5, -2, 5]]]})");
    NodeRender animated(moving, 40, 30);
    animated.look(kView);
    const std::vector<std::vector<float>> frames = animated.renderFrames({0, 10});
    ASSERT_EQ(frames.size(), 2u);
    struct Then {
      Vector at;
      double intensity;
    } const then[] = {{Vector(0.0f, -1.0f, 6.0f), 30.0}, {Vector(2.5f, -2.0f, 5.0f), 55.0}};
    for (int i = 0; i < 2; i++) {
      NodeRender there(baseScene(), 40, 30);
      there.look(kView);
      KaloParamList p;
      p.set("position", then[i].at);
      p.set("intensity", then[i].intensity);
      p.set("normal", Vector(0.0f, -0.5f, -0.8f));
      p.set("width", 2.0);
      there.addFactoryLight(type, p);
      EXPECT_EQ(differing(frames[std::size_t(i)], there.render()), 0u) << "frame " << i;
    }
  }

  // A kind the factory does not know: the light is left out, the render
  // goes on.
  json bad = withLights({json::parse(R"({"type": "laser", "position": [0, 0, 6]})")});
  kalohost::Scene badScene;
  ASSERT_EQ(kalohost::BuildScene(badScene, bad.dump()), "");
  auto* laser = dynamic_cast<KaloLightObject*>(badScene.FindNode(u"lamp0")->GetObjectRef());
  ASSERT_NE(laser, nullptr);
  const std::string why = laser->problem(badScene.FindNode(u"lamp0"), 0);
  EXPECT_NE(why.find("unknown light type \"laser\""), std::string::npos) << why;
  pipe.renderBegin({badScene.FindNode(u"lamp0")}, core);
  KaloFrameData none;
  pipe.frameBegin(0, none, core);
  EXPECT_TRUE(none.lights.empty());
  EXPECT_EQ(pipe.numLights(), 0);
  pipe.renderEnd(core);

  // The list of the light's node: the floor left out of its light, or the
  // only node it lights. Seen from above, the floor's corner pixel and the
  // ball's centre pixel.
  const json lamp = json::parse(R"({"type": "point", "position": [0.5, -0.5, 6], "intensity": 60})");
  const json above = {{"position", {0.3, 0.2, 12}}, {"target", {0.3, 0.2, 0}}, {"up", {0, 1, 0}}, {"fov", 40}};
  struct Case {
    const char* name;
    json exclude;
    bool floorLit, ballLit;
  } const cases[] = {
      {"no list", json(), true, true},
      {"floor excluded", json::parse(R"({"nodes": ["floor"]})"), false, true},
      {"floor only", json::parse(R"({"nodes": ["floor"], "include": true})"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeRender r(withLights({lamp}, c.exclude), 21, 21);
    r.renderer.getSettings().giOn = 0;
    r.look(above);
    const std::vector<float> img = r.render();
    ASSERT_FALSE(img.empty());
    const float floor = KUtils::testing::pixelAt(img, 21, 1, 1).r;
    const float ball = KUtils::testing::pixelAt(img, 21, 10, 10).r;
    EXPECT_EQ(floor > 0.01f, c.floorLit) << floor;
    EXPECT_EQ(ball > 0.01f, c.ballLit) << ball;
  }
}

TEST_F(LightCameraNodes, ASavedSceneOfLightAndCameraNodesRendersTheSameAfterLoading) {
  json d = withLights({json::parse(R"({"type": "rectangle", "position": [0.5, -2.5, 4.0], "normal": [0, -0.5, -0.8],
                                       "width": 2.5, "length": 1.25, "up": [1, 0.2, 0], "power": 350})"),
                       json::parse(R"({"type": "spot", "position": [1.2, -2.5, 6.1], "direction": [-0.2, 0.35, -1],
                                       "hotspot": 12, "falloff": 21.5, "intensity": 90})"),
                       json::parse(R"({"type": "dome", "color": [0.6, 0.7, 1.0], "intensity": 0.3, "subdivs": 2})")},
                      json::parse(R"({"nodes": ["ball"]})"));
  d["objects"].push_back({{"name", "lens"}, {"class", "TargetCamera"}, {"params", {{"fov", 0.9}}}});
  d["objects"].push_back({{"name", "aim"}, {"class", "Target"}});
  d["nodes"].push_back({{"name", "aim"}, {"object", "aim"}, {"position", {0.1, 0.3, 0.9}}});
  d["nodes"].push_back({{"name", "cam"},
                        {"object", "lens"},
                        {"position", {0.4, -8.5, 3.1}},
                        {"target", "aim"},
                        {"userProps", {{"Kalo_Aperture", 0.25}, {"Kalo_FocusDistance", 6.5}, {"Kalo_Up", "0.2 0 1"}}}});
  NodeRender built(d, 40, 30);
  const std::vector<float> before = built.render(built.scene.FindNode(u"cam"));
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(built.scene, bytes), "");

  NodeRender loaded(bytes, 40, 30);
  INode* lamp = loaded.scene.FindNode(u"lamp0");
  ASSERT_NE(lamp, nullptr);
  auto* rect = dynamic_cast<KaloLightObject*>(lamp->GetObjectRef());
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->kind(), "rectangle");
  EXPECT_EQ(rect->pblock->GetFloat(kKaloLightPower, 0), 350.0f);
  ASSERT_EQ(rect->exclList.Count(), 1);
  EXPECT_EQ(rect->exclList[0], loaded.scene.FindNode(u"ball"));
  const std::vector<float> after = loaded.render(loaded.scene.FindNode(u"cam"));
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(differing(before, after), 0u);
  EXPECT_GT(brightest(after), 0.02f);
}

// The render command: a description's camera of each kind and its lights
// become host nodes (saved with -o SCENE.kscn), which render as the
// factories' camera and lights of the description do.
TEST_F(LightCameraNodes, TheRenderCommandTurnsADescriptionsCameraAndLightsIntoHostNodes) {
  KaloTest::TempFolder tmp("kalo_nodes");
  ASSERT_TRUE(tmp.made());
  const std::string plugins = tmp.dir("plugins");
  const json lights = json::parse(R"([
      {"type": "point", "position": [2.1, -3.3, 5.2], "color": [1, 0.9, 0.7], "intensity": 43.5},
      {"type": "rectangle", "position": [0.5, -2.5, 4.0], "normal": [0, -0.5, -0.8], "width": 2.5, "length": 1.25,
       "power": 350},
      {"type": "dome", "color": [0.6, 0.7, 1.0], "intensity": 0.3, "subdivs": 2}])");
  struct Case {
    const char* name;
    json camera;  // null: no camera section (the factory's default pinhole)
  } const cases[] = {
      {"default", json()},
      {"pinhole", json::parse(R"({"position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9], "fov": 50})")},
      {"thin lens focused off the target",
       json::parse(R"({"type": "thinlens", "position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9], "fov": 43,
                       "aperture": 0.3, "focusDistance": 5.5})")},
      {"thin lens focused at the target",
       json::parse(
           R"({"type": "thinlens", "position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9], "aperture": 0.2})")},
      {"orthographic", json::parse(R"({"type": "orthographic", "position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9],
                                       "fieldWidth": 6.5})")},
      {"tilted up", json::parse(R"({"position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9], "up": [0.3, 0, 1]})")},
      {"clipped",
       json::parse(R"({"position": [0.4, -8.5, 3.1], "target": [0.1, 0.3, 0.9], "near": 8.25, "far": 11.5})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json d = baseScene();
    d["render"] = {{"width", 8}, {"height", 6}, {"lights", lights}};
    if (!c.camera.is_null()) d["render"]["camera"] = c.camera;
    const std::string desc = tmp.write("scene.json", d.dump());
    const std::string saved = tmp.file("scene.kscn");
    std::remove(saved.c_str());
    const std::string cmd = std::string(KALOHOST_EXE) + " render " + plugins + " " + desc + " -o " + saved + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;

    std::vector<unsigned char> bytes;
    ASSERT_EQ(kalohost::ReadFile(saved, bytes), "");
    NodeRender loaded(bytes, 40, 30);
    // The camera: a target camera aiming at its target node.
    INode* cam = loaded.scene.FindNode(u"<render camera>");
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->GetTarget(), nullptr);
    EXPECT_EQ(cam->GetTarget(), loaded.scene.FindNode(u"<render camera target>"));
    auto* lens = dynamic_cast<GenCamera*>(cam->GetObjectRef());
    ASSERT_NE(lens, nullptr);
    Interval valid = FOREVER;
    const json given = c.camera.is_null() ? json::object() : c.camera;
    EXPECT_EQ(lens->GetFOV(0, valid), float(given.value("fov", 45.0) * 3.14159265358979 / 180.0));
    EXPECT_EQ(lens->IsOrtho() != 0, given.value("type", "") == "orthographic");
    // The lights: the renderer's own, in the description's order, with its
    // parameters.
    for (std::size_t i = 0; i < lights.size(); i++) {
      INode* node = loaded.scene.FindNode(MSTR::FromUTF8("<render light " + std::to_string(i) + ">"));
      ASSERT_NE(node, nullptr) << i;
      auto* light = dynamic_cast<KaloLightObject*>(node->GetObjectRef());
      ASSERT_NE(light, nullptr) << i;
      EXPECT_EQ(light->kind(), lights[i]["type"].get<std::string>());
      EXPECT_EQ(light->pblock->GetFloat(kKaloLightIntensity, 0), float(lights[i].value("intensity", 1.0)));
      EXPECT_EQ(light->pblock->GetFloat(kKaloLightPower, 0), float(lights[i].value("power", -1.0)));
    }
    const std::vector<float> node = loaded.render(cam);

    NodeRender byFactory(baseScene(), 40, 30);
    byFactory.look(given);
    for (const json& l : lights) {
      json params = l;
      params.erase("type");
      byFactory.addFactoryLight(l["type"], paramsOf(params));
    }
    const std::vector<float> factory = byFactory.render();
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(differing(node, factory), 0u);
    EXPECT_GT(brightest(node), 0.02f);
  }

  // A light's "exclude" goes to its node's list.
  json d = baseScene();
  d["render"] = json::parse(R"({"width": 4, "height": 4, "lights": [
      {"type": "point", "exclude": {"nodes": ["ball"], "include": true, "shadows": false}}]})");
  const std::string desc = tmp.write("exclude.json", d.dump());
  const std::string saved = tmp.file("exclude.kscn");
  const std::string cmd = std::string(KALOHOST_EXE) + " render " + plugins + " " + desc + " -o " + saved + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (std::fread(buf, 1, sizeof buf, p) > 0) {
  }
  ASSERT_EQ(pclose(p), 0);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::ReadFile(saved, bytes), "");
  kalohost::Scene scene;
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  INode* lamp = scene.FindNode(u"<render light 0>");
  ASSERT_NE(lamp, nullptr);
  auto* light = dynamic_cast<KaloLightObject*>(lamp->GetObjectRef());
  ASSERT_NE(light, nullptr);
  ASSERT_EQ(light->exclList.Count(), 1);
  EXPECT_EQ(light->exclList[0], scene.FindNode(u"ball"));
  EXPECT_TRUE(light->exclList.TestFlag(NT_INCLUDE));
  EXPECT_FALSE(light->exclList.TestFlag(NT_AFFECT_SHADOWCAST));
}
