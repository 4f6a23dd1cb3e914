// kalohost<year> render: renders a scene through the renderer's host
// plug-in (its host Renderer walks the host scene: nodes, objects, meshes,
// materials, transforms at the frame's time).
//
// The input is the host's scene description (its "objects" and "nodes",
// rendered as they are) or a saved host scene (.kscn), with a "render"
// section in the description:
//
//   "render": {
//     "width": 320, "height": 240, "threads": 0,
//     "pixelSubdivs": 2, "lightSubdivs": 6, "gi": true, "giDepth": 2, "giRays": 16,
//     "ownFrameBuffer": false,
//     "maxRayDepth": 5, "seed": 0, "background": [0, 0, 0],
//     "frames": [0, 15], "motionBlur": {"duration": 1, "center": 0.5},
//     "camera": {"type": "pinhole", "position": [..], "target": [..], "up": [0, 0, 1], "fov": 45},
//               types "pinhole", "thinlens" ("aperture", "focusDistance"), "orthographic" ("fieldWidth"),
//               "physical" (a node of the physical camera's class, while its library is loaded);
//               or the name of a camera node; without one, the scene's first camera node
//               (a thin lens of the node's "Kalo_Aperture" property, focused at the target)
//     "lights": [{"type": "point", "position": [..], "color": [..], "intensity": 30, "shadows": true},
//                {"type": "dome", "color": [..], "intensity": 0.3, "subdivs": 6}],
//     "geometry": [{"type": "sphere", "center": [..], "radius": 1, "material": "name"},
//                  {"type": "quad", "corner": [..], "edge1": [..], "edge2": [..], "color": [..]},
//                  {"type": "box", "min": [..], "max": [..], "material": "name"},
//                  {"type": "mesh", "positions": [..], "faces": [..]}]
//   }
//
// Geometry entries become host nodes (a "Sphere" primitive, host meshes)
// before the render; each names a material of "objects" or gives a wire
// colour. The settings are the renderer's parameters (its settings block).
// The camera becomes a target camera node aiming at a target node (what
// its block cannot hold, in the camera node's "Kalo_" properties; a
// physical camera's node is of the class "KaloPhysicalCamera"), each
// light a node of the renderer's own light, "KaloLight", whose block holds
// the light's parameters ("exclude" as for any light). An output named
// .kscn saves the host scene the description became.
// "environment": "name" makes a texture map of "objects" the render's
// environment map: what every ray that leaves the scene sees.
// "exposureControl": "name" makes an exposure control (tone operator) of
// "objects" the scene's for the render.
// "elements": ["zdepth", "renderID", "normals"] adds render elements ("GI",
// "rawGI", "shadow" and "rawShadow" are lighting channels the shading fills).
// The
// frames go through the renderer's frame buffer: the first EXR is its
// output file (every channel, with the frame's camera and information), the
// other images are saved from it, and each element is also saved beside
// every image. With several frames, each image name gets the frame number
// before its extension.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalohost/host.h"

#if KALO_HAVE_RENDERER
#include <nlohmann/json.hpp>

#include "kalohost/description.h"
#include "kalohost/progressbar.h"

#include "krender/log.h"
#include "krender/rendererclass.h"
#include "kutils/color.h"
#include "kutils/progress.h"
#include "kutils/vector.h"
#include "max/core/classdesc.h"
#include "max/core/ifnpub.h"
#include "max/core/interface.h"
#include "max/core/log.h"
#include "max/core/notify.h"
#include "max/io/assetmanagement.h"
#include "max/render/exposurecontrol.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/script/values.h"
#include "max/shading/imtl.h"
#endif

namespace {
using namespace kalohost;

#if KALO_HAVE_RENDERER
using nlohmann::json;

using Failure = DescriptionError;
using namespace description;

// Everything a render of one description holds; destroyed before the
// plug-ins are unloaded.
constexpr long long kMaxPixels = 8192LL * 8192LL;
// The exit status of a render whose images were written while the
// renderer's log took errors (1: no render, 2: the command line).
constexpr int kRenderedWithErrors = 3;

struct RendererDeleter {
  void operator()(Renderer* r) const {
    if (r) r->DeleteThis();
  }
};

struct RenderJobState {
  // The renderer as the host makes it, from its class; read only through
  // the host's Renderer interface.
  std::unique_ptr<Renderer, RendererDeleter> renderer{
      static_cast<Renderer*>(KUtils::GetKaloRendererClassDesc()->Create(FALSE))};
  RendParams params;
  std::vector<TimeValue> frames{0};
  INode* cameraNode = nullptr;
  // Whether the renderer has render elements: channels of the image, each
  // also saved in a file of its own beside every image.
  bool elements = false;
  // The scene's exposure control while this render holds the scene.
  struct ExposureControl {
    ~ExposureControl() {
      if (set) GetToneOperatorInterface()->SetToneOperator(nullptr);
    }
    bool set = false;
  } exposure;
};

// The first camera node in tree order, or null.
INode* firstCameraNode(INode* node) {
  if (!node) return nullptr;
  for (int i = 0; i < node->NumberOfChildren(); i++) {
    INode* child = node->GetChildNode(i);
    if (!child) continue;
    ObjectState os = child->EvalWorldState(0);
    if (os.obj && os.obj->SuperClassID() == CAMERA_CLASS_ID) return child;
    if (INode* below = firstCameraNode(child)) return below;
  }
  return nullptr;
}

// The renderer's verdict on each light the description made.
void checkLights(Renderer& renderer, Scene& scene, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    INode* node = scene.FindNode(MSTR::FromUTF8(name));
    std::string why;
    if (!node || !renderer.CheckLight(node, 0, why)) throw Failure{"the renderer's light class is missing"};
    if (!why.empty()) throw Failure{"a light's \"type\" or parameters: " + why};
  }
}

void setupRender(RenderJobState& r, Scene& scene, const json& rd) {
  r.params.width = integer(rd, "width", 320, 1, 16384);
  r.params.height = integer(rd, "height", 240, 1, 16384);
  // The image and its channels are held whole in memory.
  if ((long long)r.params.width * r.params.height > kMaxPixels)
    throw Failure{"the image of " + std::to_string(r.params.width) + " x " + std::to_string(r.params.height) +
                  " pixels is too large (at most " + std::to_string(kMaxPixels) + " pixels)"};
  // The render settings are the renderer's parameters, as the host's render
  // dialog sets them; each sets what it stands for in the renderer.
  auto set = [&](const char* name, const json& value) {
    const std::string e = SetParameter(scene, r.renderer.get(), name, value.dump());
    if (!e.empty()) throw Failure{std::string("the renderer's \"") + name + "\": " + e};
  };
  // 0: the worker count every plug-in uses (KALO_NUM_THREADS, the
  // process's processor affinity).
  set("system_numThreads", integer(rd, "threads", 0, 0, 1024));
  struct Setting {
    const char* key;
    const char* parameter;
    int lo, hi;
  } const settings[] = {{"pixelSubdivs", "fixedRate_subdivs", 1, 64},
                        {"lightSubdivs", "options_lightSubdivs", 0, 64},
                        {"giDepth", "dmcgi_depth", 0, 16},
                        {"giRays", "dmcgi_subdivs", 1, 4096},
                        {"maxRayDepth", "options_maxDepth", 0, 32},
                        {"seed", "dmc_seed", 0, 0x7fffffff}};
  for (const Setting& st : settings)
    if (rd.contains(st.key)) set(st.parameter, integer(rd, st.key, 0, st.lo, st.hi));
  if (rd.contains("gi")) set("gi_on", flag(rd, "gi", true));
  // The renderer's own frame buffer in place of the host's.
  if (rd.contains("ownFrameBuffer")) set("output_useOwnFrameBuffer", flag(rd, "ownFrameBuffer", false));
  if (rd.contains("background")) {
    const KUtils::Color bg = col(rd, "background", KUtils::Color(0.0f));
    set("environment_bgColor", json::array({bg.r, bg.g, bg.b}));
  }

  // The camera: a camera node by name, else the scene's first camera node
  // (the description's own before the one its "camera" section made).
  if (rd.contains("camera") && rd["camera"].is_string()) {
    const std::string name = rd["camera"].get<std::string>();
    r.cameraNode = scene.FindNode(MSTR::FromUTF8(name));
    ObjectState os = r.cameraNode ? r.cameraNode->EvalWorldState(0) : ObjectState();
    if (!os.obj || os.obj->SuperClassID() != CAMERA_CLASS_ID)
      throw Failure{"\"camera\": no camera node is named \"" + name + "\""};
  } else if (rd.contains("camera")) {
    r.cameraNode = scene.FindNode(MSTR::FromUTF8(kRenderCameraName));
  } else {
    r.cameraNode = firstCameraNode(scene.RootNodeIfAny());
  }

  if (rd.contains("environment")) {
    auto* map = rd["environment"].is_string()
                    ? dynamic_cast<Texmap*>(scene.Find(MSTR::FromUTF8(rd["environment"].get<std::string>())))
                    : nullptr;
    if (!map) throw Failure{"\"environment\" names a texture map of the scene"};
    r.params.envMap = map;
  }

  if (rd.contains("exposureControl")) {
    auto* op = rd["exposureControl"].is_string()
                   ? dynamic_cast<ToneOperator*>(scene.Find(MSTR::FromUTF8(rd["exposureControl"].get<std::string>())))
                   : nullptr;
    if (!op) throw Failure{"\"exposureControl\" names an exposure control of the scene"};
    GetToneOperatorInterface()->SetToneOperator(op);
    r.exposure.set = true;
  }

  if (rd.contains("elements")) {
    if (!rd["elements"].is_array() || rd["elements"].size() > 16)
      throw Failure{"\"elements\" must be an array of at most 16 render element names"};
    for (const json& e : rd["elements"]) {
      if (!e.is_string())
        throw Failure{
            "a render element is \"zdepth\", \"renderID\", \"normals\", \"GI\", \"rawGI\", \"shadow\", "
            "\"rawShadow\" or an element of the scene"};
      const std::string name = e.get<std::string>();
      // A render element of the scene by its name, else a built-in one.
      auto* own = dynamic_cast<ReferenceTarget*>(scene.Find(MSTR::FromUTF8(name)));
      if (!(own && r.renderer->AddRenderElement(own)) && !r.renderer->AddRenderElement(name))
        throw Failure{
            "a render element is \"zdepth\", \"renderID\", \"normals\", \"GI\", \"rawGI\", \"shadow\", "
            "\"rawShadow\" or an element of the scene"};
      r.elements = true;
    }
  }

  if (rd.contains("frames")) {
    if (!rd["frames"].is_array() || rd["frames"].empty() || rd["frames"].size() > 10000)
      throw Failure{"\"frames\" must be an array of 1 to 10000 frame numbers"};
    r.frames.clear();
    for (const json& f : rd["frames"]) {
      if (!f.is_number_integer() || std::llabs(f.get<long long>()) > 100000)
        throw Failure{"\"frames\" must hold frame numbers within 100000 of 0"};
      r.frames.push_back(TimeValue(f.get<long long>()) * GetTicksPerFrame());
    }
  }
  r.params.frameDur = GetTicksPerFrame();
  if (rd.contains("motionBlur")) {
    const json& mb = section(rd, "motionBlur", "\"motionBlur\"");
    set("moblur_on", flag(mb, "on", true));
    set("moblur_duration", num(mb, "duration", 0.5, 0.0, 100.0));
    set("moblur_intervalCenter", num(mb, "center", 0.5, 0.0, 1.0));
  }
}

// The folders an image write made, removed again when the write fails so
// that a failure leaves the disk as it was. Only folders this write made
// are removed, deepest first, and only while empty (another process may
// have put something in one meanwhile).
class MadeFolders {
 public:
  ~MadeFolders() {
    if (keep) return;
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  }
  // Makes the folders above `path` that are missing; false when one cannot
  // be made or a part of the path is no folder.
  bool makeParentsOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      errno = ENOTDIR;
      return false;
    }
    if (!makeParentsOf(dir)) return false;
    if (mkdir(dir.c_str(), 0777) == 0) {
      made.push_back(dir);
      return true;
    }
    // Another process may make it at the same moment.
    return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  void commit() { keep = true; }

 private:
  std::vector<std::string> made;
  bool keep = false;
};

bool endsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The host's system log during a render: its warnings and errors join the
// render's log (a plug-in that tells both says one thing, told once), the
// rest goes to the error output as the host writes it.
void hostLogToRenderLog(const LogSys::Entry& e) {
  const std::string title = e.title.ToUTF8(), text = e.text.ToUTF8();
  if (e.type & (SYSLOG_ERROR | SYSLOG_WARN)) {
    KUtils::getKaloProgressCallback()->message(0, (e.type & SYSLOG_ERROR) ? KUtils::levelError : KUtils::levelWarning,
                                               "%s", text.c_str());
    return;
  }
  std::fprintf(stderr, "log info: %s: %s\n", title.c_str(), text.c_str());
}

// `afterRender`, when given, runs once the frames are rendered, with the
// renderer as the host's production renderer; its answer is the command's.
int renderDescription(const std::string& folder, const std::string& scenePath, const std::vector<std::string>& outputs,
                      bool quiet, const std::function<int(Renderer&)>& afterRender = {}) {
  // Refused before the plug-ins load and the render runs, not after.
  std::vector<std::string> images, saves;
  for (const std::string& out : outputs) {
    if (endsWith(out, ".kscn")) {
      saves.push_back(out);
      continue;
    }
    if (!endsWith(out, ".png") && !endsWith(out, ".exr")) {
      std::fprintf(stderr, "kalohost: unknown image type of \"%s\" (use .exr or .png, or .kscn for the scene)\n",
                   out.c_str());
      return 1;
    }
    images.push_back(out);
  }
  // The renderer is the host's current renderer before any plug-in loads,
  // as it is in the host: plug-ins find its progress callback through it.
  if (!KUtils::RegisterKaloRenderer()) std::fprintf(stderr, "kalohost: the renderer could not be registered\n");
  PluginLoader loader;
  std::vector<std::string> messages;
  loader.LoadFolder(folder, messages);
  for (const auto& m : messages)
    if (m.find("built for another host version") == std::string::npos)
      std::fprintf(stderr, "kalohost: %s\n", m.c_str());
  // The scene holds objects of the plug-ins: it is gone, on every path,
  // before they are unloaded.
  const int rc = [&]() -> int {
    std::string text;
    if (const std::string err = ReadFile(scenePath, text); !err.empty()) {
      std::fprintf(stderr, "kalohost: %s\n", err.c_str());
      return 1;
    }
    // Files the scene names (IES profiles, maps, LUTs, profiles, caches,
    // shaders) are of its folder, as the host finds a scene's assets in
    // the folder of the scene it opened; the working folder plays no part.
    const std::string sceneFolder = FolderOf(scenePath);
    IFileResolutionManager::GetInstance()->SetSceneFolder(MSTR::FromUTF8(sceneFolder));
    {
      const std::string name = scenePath.substr(scenePath.find_last_of('/') + 1);
      GetCOREInterface()->SetCurFilePath(MSTR::FromUTF8(sceneFolder + "/" + name));
    }
    const bool saved = endsWith(scenePath, ".kscn");
    // Refused before it is parsed: the description is copied and written
    // out again below, each a walk as deep as it nests.
    if (const std::string deep = saved ? std::string() : CheckDescriptionNesting(text); !deep.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), deep.c_str());
      return 1;
    }
    json doc = json::object();
    const std::string notJson = saved ? std::string() : ParseDescription(text, doc);
    Scene hostScene;
    hostScene.SetDescriptionFolder(sceneFolder);
    auto state = std::make_unique<RenderJobState>();
    // The renderer's log is the command's from here on: what the plug-ins
    // report while the scene is built (a shader compiled as its file is
    // set, a file read as the scene loads) is the render's as much as what
    // they report while it runs. Warnings and errors are echoed as they
    // come, each text once; the errors decide the exit status below.
    state->renderer->BeginMessages(KUtils::levelWarning);
    LogSys::SetEcho(hostLogToRenderLog);
    struct EndMessages {
      std::unique_ptr<RenderJobState>& state;
      ~EndMessages() {
        LogSys::SetEcho(nullptr);
        if (state) state->renderer->EndMessages();
      }
    } endMessages{state};
    try {
      std::string err;
      if (saved) {
        err = LoadScene(hostScene, scenePath);
        doc = json::object();
      } else if (!notJson.empty()) {
        err = notJson;
      } else if (!doc.is_object() || !doc.contains("render") || !doc["render"].is_object()) {
        err = "the description has no \"render\" section";
      } else {
        std::vector<std::string> lights;
        err = BuildRenderScene(hostScene, doc, lights);
        if (err.empty()) checkLights(*state->renderer, hostScene, lights);
      }
      if (!err.empty()) throw Failure{err};
      setupRender(*state, hostScene, saved ? json::object() : doc["render"]);
      // The host scene the description became, as the render sees it.
      for (const std::string& path : saves) {
        if (const std::string e = SaveScene(hostScene, path); !e.empty()) throw Failure{e};
        if (!quiet) std::printf("  saved %s\n", path.c_str());
      }
    } catch (Failure& f) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), f.what.c_str());
      return 1;
    } catch (std::exception& e) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), e.what());
      return 1;
    }
    int rc = 0;
    Renderer& renderer = *state->renderer;
    // The render is the suite's renderer's, told to the plug-ins as the
    // host tells them (helpers made before the scene is read, taken away
    // after).
    Interface* ip = GetCOREInterface();
    ClassDesc* previousRenderer = ip->GetCurrentRendererClassDesc();
    ip->SetCurrentRendererClassDesc(KUtils::GetKaloRendererClassDesc());
    BroadcastNotification(NOTIFY_PRE_RENDER, &state->params);
    try {
      if (!renderer.Open(hostScene.RootNode(), state->cameraNode, nullptr, state->params, nullptr)) {
        std::fprintf(stderr, "kalohost: %s: the render failed\n", scenePath.c_str());
        rc = 1;
      }
      for (std::size_t fi = 0; rc == 0 && fi < state->frames.size(); fi++) {
        FrameRendParams frp;
        const TimeValue t = state->frames[fi];
        // The frame's files: with several frames each name gets the frame
        // number before its extension. Their folders are made first and
        // removed again when the frame writes nothing.
        std::vector<std::string> names;
        for (const std::string& base : images) {
          std::string img = base;
          if (state->frames.size() > 1) {
            char num[32];
            std::snprintf(num, sizeof num, "_%04d", int(t / GetTicksPerFrame()));
            const std::size_t dot = base.find_last_of('.');
            img = base.substr(0, dot) + num + base.substr(dot);
          }
          names.push_back(img);
        }
        MadeFolders folders;
        for (const std::string& img : names)
          if (!folders.makeParentsOf(img)) {
            std::fprintf(stderr, "kalohost: cannot make the folder of %s: %s\n", img.c_str(), std::strerror(errno));
            rc = 1;
          }
        if (rc) break;
        renderer.SetOutputFiles(names, state->elements);
        // The scene is evaluated for the frame: the time goes with the call.
        TimeValue evalTime = t;
        BroadcastNotification(NOTIFY_RENDER_PREEVAL, &evalTime);
        bool rendered = false;
        {
          // The host's progress bar, on standard error while the frame renders.
          ConsoleProgress bar(isatty(STDERR_FILENO) != 0);
          rendered = renderer.Render(t, nullptr, frp, nullptr, &bar) != 0;
        }
        if (!rendered) {
          std::fprintf(stderr, "kalohost: %s: the render failed\n", scenePath.c_str());
          rc = 1;
          break;
        }
        const RenderStatistics st = renderer.GetStatistics();
        std::printf("rendered %s: %d x %d on %d thread(s) in %.3f s\n", scenePath.c_str(), state->params.width,
                    state->params.height, st.threads, st.seconds);
        std::printf("  %llu camera samples (%d per pixel), %llu rays (%llu shadow, %llu GI), %.2f Mrays/s\n",
                    st.cameraSamples, st.samplesPerPixel, st.rays, st.shadowRays, st.giRays,
                    st.seconds > 0 ? double(st.rays) / st.seconds * 1e-6 : 0.0);
        const RenderFilesReport output = renderer.GetFilesReport();
        for (const std::string& why : output.errors) std::fprintf(stderr, "kalohost: %s\n", why.c_str());
        if (!output.errors.empty()) rc = 1;
        if (!output.written.empty()) folders.commit();
        if (!quiet)
          for (const std::string& img : output.written) std::printf("  wrote %s\n", img.c_str());
        if (output.badValues > 0)
          std::fprintf(stderr, "kalohost: %s: %lld colour values of frame %d are below 0 or no number\n",
                       scenePath.c_str(), output.badValues, int(t / GetTicksPerFrame()));
      }
    } catch (Failure& f) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), f.what.c_str());
      rc = 1;
    } catch (std::exception& e) {
      // Out of memory or a value the checks above let through: a message, not an abort.
      std::fprintf(stderr, "kalohost: %s: the render failed: %s\n", scenePath.c_str(), e.what());
      rc = 1;
    }
    renderer.Close(nullptr);
    BroadcastNotification(NOTIFY_POST_RENDER, &state->params);
    if (rc == 0 && afterRender) {
      ip->SetProductionRenderer(&renderer);
      rc = afterRender(renderer);
      ip->SetProductionRenderer(nullptr);
    }
    ip->SetCurrentRendererClassDesc(previousRenderer);
    // The images were written, but something the scene asked for could not
    // be done (its text is above): a script or a farm must not take the
    // frames for good ones.
    const std::vector<std::string> errors = renderer.GetLoggedErrors();
    if (rc == 0 && !errors.empty()) {
      std::fprintf(stderr, "kalohost: %s: the render completed with %zu error%s (above)\n", scenePath.c_str(),
                   errors.size(), errors.size() == 1 ? "" : "s");
      rc = kRenderedWithErrors;
    }
    LogSys::SetEcho(nullptr);
    renderer.EndMessages();
    state.reset();
    return rc;
  }();
  loader.UnloadAll();
  KUtils::UnregisterKaloRenderer();
  return rc;
}
#endif

}  // namespace

// `render [FOLDER] SCENE -o IMAGE [-o IMAGE ...]`
int renderCommand(int argc, char** argv, const char* defaultFolder) {
#if KALO_HAVE_RENDERER
  std::vector<std::string> positional, images;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kalohost: -o needs an image file name\n");
        return 2;
      }
      images.push_back(argv[++i]);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2 || images.empty()) {
    std::fprintf(stderr, "usage: kalohost%d render [FOLDER] SCENE.json -o IMAGE.png|.exr|SCENE.kscn ...\n",
                 KALO_HOST_VERSION);
    return 2;
  }
  std::string folder = positional.size() == 2 ? positional[0] : defaultFolder;
  return renderDescription(folder, positional.back(), images, false);
#else
  (void)argc;
  (void)argv;
  (void)defaultFolder;
  std::fprintf(stderr, "kalohost: this build has no renderer\n");
  return 1;
#endif
}

#if KALO_HAVE_RENDERER
namespace {
// A call file is outside bytes: a regular file of at most this size, each
// line at most kMaxCallLine bytes.
constexpr long long kMaxCallFile = 1 << 20;
constexpr std::size_t kMaxCallLine = 64 * 1024;

// Runs each line of the file as a call of a registered script function and
// prints what it answers as the listener shows it. A line that is no call,
// names no function or raises a script error is reported with its number
// and the file goes on; the answer is 1 when any line failed.
// `nodeInterfaceCall "node" "interface" "function" args...`: what
// `$node.function args` does in the host's script language, for a function
// of a mixin interface (by its internal name) of the node's object; the
// arguments go as strings, integers or floats. Ok, or the function's
// failure as a script error.
Value* nodeInterfaceCall(Value** args, int count) {
  if (count < 3) throw ArgCountError(u"nodeInterfaceCall", 3, count);
  for (int i = 0; i < 3; i++)
    if (!args[i]->isKindOf(&String::kClass))
      throw ScriptError("nodeInterfaceCall takes the node, interface and function by name");
  INode* node = GetCOREInterface()->GetINodeByName(args[0]->toString());
  Object* obj = node ? node->GetObjectRef() : nullptr;
  if (!obj) throw ScriptError("nodeInterfaceCall: no node is called " + MSTR(args[0]->toString()).ToUTF8());
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(obj->SuperClassID(), obj->ClassID());
  FPInterface* desc = cd ? cd->GetInterface(args[1]->toString()) : nullptr;
  auto* fp = desc ? dynamic_cast<FPInterface*>(obj->GetInterface(desc->GetID())) : nullptr;
  if (!fp)
    throw ScriptError("nodeInterfaceCall: the node's object has no interface " + MSTR(args[1]->toString()).ToUTF8());
  const FunctionID fid = fp->FindFn(args[2]->toString());
  if (fid == FP_NO_FUNCTION)
    throw ScriptError("nodeInterfaceCall: the interface has no function " + MSTR(args[2]->toString()).ToUTF8());
  FPParams params;
  for (int i = 3; i < count; i++) {
    if (args[i]->isKindOf(&Integer::kClass))
      params.params.push_back(FPValue::Int(args[i]->toInt()));
    else if (args[i]->isKindOf(&Float::kClass))
      params.params.push_back(FPValue::Float(args[i]->toFloat()));
    else
      params.params.push_back(FPValue::String(MSTR(args[i]->toString())));
  }
  FPValue result;
  if (fp->Invoke(fid, GetCOREInterface()->GetTime(), result, &params) != FPS_OK)
    throw ScriptError("nodeInterfaceCall: " + MSTR(args[2]->toString()).ToUTF8() + " failed" +
                      (result.type == TYPE_TSTR ? ": " + result.s.ToUTF8() : std::string()));
  return ScriptOk();
}
const Primitive theNodeInterfaceCall(u"nodeInterfaceCall", nodeInterfaceCall, 0);

int runCalls(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "kalohost: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  if (S_ISREG(st.st_mode) && st.st_size > kMaxCallFile) {
    std::fprintf(stderr, "kalohost: %s: the call file is larger than %lld bytes\n", path.c_str(), kMaxCallFile);
    return 1;
  }
  std::string text;
  if (const std::string err = ReadFile(path, text); !err.empty()) {
    std::fprintf(stderr, "kalohost: %s\n", err.c_str());
    return 1;
  }
  int rc = 0;
  std::size_t start = 0;
  for (int lineNo = 1; start < text.size(); lineNo++) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.size() > kMaxCallLine) {
      std::fprintf(stderr, "kalohost: %s:%d: the line is longer than %zu bytes\n", path.c_str(), lineNo, kMaxCallLine);
      rc = 1;
      continue;
    }
    ScriptCall call = ParseScriptCall(line);
    if (!call.error.empty()) {
      std::fprintf(stderr, "kalohost: %s:%d: %s\n", path.c_str(), lineNo, call.error.c_str());
      rc = 1;
      continue;
    }
    if (call.function.isNull()) continue;
    Primitive* fn = FindPrimitive(call.function.data());
    if (!fn) {
      std::fprintf(stderr, "kalohost: %s:%d: no script function is called %s\n", path.c_str(), lineNo,
                   call.function.ToUTF8().c_str());
      rc = 1;
      continue;
    }
    ValueLocalScope locals(int(call.args.size()) + 1);
    for (std::size_t i = 0; i < call.args.size(); i++) locals[int(i)] = call.args[i];
    // A refused call shows the engine's error and the file goes on; any
    // other exception is a fault of the primitive, reported the same way.
    Value* result = nullptr;
    try {
      result = fn->apply(call.args.data(), int(call.args.size()));
    } catch (const ScriptError& e) {
      // The listener shows it as the host's does; the command's caller
      // learns of it from standard error and the exit status.
      CurrentListener()->printf(u"-- %s\n", MSTR::FromUTF8(e.what()).data());
      std::fprintf(stderr, "kalohost: %s:%d: %s\n", path.c_str(), lineNo, e.what());
      rc = 1;
      ScriptCollector::Collect();
      continue;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kalohost: %s:%d: %s failed: %s\n", path.c_str(), lineNo, call.function.ToUTF8().c_str(),
                   e.what());
      rc = 1;
      ScriptCollector::Collect();
      continue;
    }
    locals[int(call.args.size())] = result ? result : ScriptUndefined();
    CurrentListener()->printf(u"%s\n", locals[int(call.args.size())]->show().data());
    ScriptCollector::Collect();
  }
  return rc;
}
}  // namespace
#endif

// `script [FOLDER] SCENE CALLS [-o IMAGE ...]`
int scriptCommand(int argc, char** argv, const char* defaultFolder) {
#if KALO_HAVE_RENDERER
  std::vector<std::string> positional, images;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      images.push_back(argv[++i]);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) {
    std::fprintf(stderr, "usage: kalohost%d script [FOLDER] SCENE.json CALLS.txt [-o IMAGE ...]\n", KALO_HOST_VERSION);
    return 2;
  }
  const std::string folder = positional.size() == 3 ? positional[0] : defaultFolder;
  const std::string calls = positional.back();
  const std::string scene = positional[positional.size() - 2];
  return renderDescription(folder, scene, images, true, [&](Renderer&) { return runCalls(calls); });
#else
  (void)argc;
  (void)argv;
  (void)defaultFolder;
  std::fprintf(stderr, "kalohost: this build has no renderer\n");
  return 1;
#endif
}

// The demo's picture: the renderer's demo scene to out/.
int renderDemo(const char* folder) {
#if KALO_HAVE_RENDERER && defined(KALO_RENDER_DEMO_SCENE)
  std::printf("Renderer stand-in demo\n");
  return renderDescription(folder, KALO_RENDER_DEMO_SCENE, {"out/renderer_demo.png", "out/renderer_demo.exr"}, false);
#else
  (void)folder;
  return 0;
#endif
}
