// kalohost<year> render: renders a scene description with the materials of
// the loaded deliverables through the renderer stand-in.
//
// The description is the host's scene description (its "objects" create the
// materials and maps) with a "render" section:
//
//   "render": {
//     "width": 320, "height": 240, "threads": 0,
//     "pixelSubdivs": 2, "lightSubdivs": 6, "gi": true, "giDepth": 2, "giRays": 16,
//     "maxRayDepth": 5, "seed": 0, "background": [0, 0, 0],
//     "camera": {"position": [..], "target": [..], "up": [0, 0, 1], "fov": 45},
//     "lights": [{"type": "point", "position": [..], "color": [..], "intensity": 30, "shadows": true},
//                {"type": "dome", "color": [..], "intensity": 0.3, "subdivs": 6}],
//     "geometry": [{"type": "sphere", "center": [..], "radius": 1, "material": "name"},
//                  {"type": "quad", "corner": [..], "edge1": [..], "edge2": [..], "color": [..]},
//                  {"type": "box", "min": [..], "max": [..], "material": "name"},
//                  {"type": "mesh", "positions": [..], "faces": [..], "normals": [..]}]
//   }
//
// Geometry names a material of "objects", or gives a wire colour and no
// material.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalohost/host.h"

#if KALO_HAVE_RENDERER
#include <nlohmann/json.hpp>

#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "krender/imagewriter.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "krender/primitives.h"
#include "krender/session.h"
#include "kutils/numa.h"
#endif

namespace {
using namespace kalohost;

#if KALO_HAVE_RENDERER
using nlohmann::json;

struct Failure {
  std::string what;
};

// Converting a double beyond float's range is undefined, so the range is
// checked on the double.
bool toFloat(const json& v, float& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return false;
  out = float(d);
  return true;
}

KUtils::Vector vec(const json& j, const char* key, const KUtils::Vector& def) {
  if (!j.contains(key)) return def;
  const json& v = j[key];
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    throw Failure{std::string("\"") + key + "\" must be an array of three numbers"};
  KUtils::Vector r;
  if (!toFloat(v[0], r.x) || !toFloat(v[1], r.y) || !toFloat(v[2], r.z))
    throw Failure{std::string("\"") + key + "\" must be finite"};
  return r;
}

// The floats of an array of numbers.
void floats(const json& j, const char* key, std::vector<float>& out) {
  if (!j[key].is_array()) throw Failure{std::string("\"") + key + "\" must be an array"};
  out.reserve(j[key].size());
  for (const json& v : j[key]) {
    float f;
    if (!toFloat(v, f)) throw Failure{std::string("\"") + key + "\" must hold finite numbers"};
    out.push_back(f);
  }
}

// A section that must be an object when it is there.
const json& section(const json& j, const char* key, const char* what) {
  static const json empty = json::object();
  if (!j.contains(key)) return empty;
  if (!j[key].is_object()) throw Failure{std::string(what) + " must be an object"};
  return j[key];
}

KUtils::Color col(const json& j, const char* key, const KUtils::Color& def) {
  KUtils::Vector v = vec(j, key, KUtils::Vector(def.r, def.g, def.b));
  return KUtils::Color(v.x, v.y, v.z);
}

double num(const json& j, const char* key, double def, double lo, double hi) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) throw Failure{std::string("\"") + key + "\" must be a number"};
  double v = j[key].get<double>();
  if (!(v >= lo && v <= hi))
    throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]"};
  return v;
}

int integer(const json& j, const char* key, int def, int lo, int hi) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number_integer()) throw Failure{std::string("\"") + key + "\" must be an integer"};
  // Beyond long long it would wrap into the range.
  bool huge = j[key].is_number_unsigned() && j[key].get<std::uint64_t>() > std::uint64_t(hi);
  long long v = huge ? (long long)hi + 1 : j[key].get<long long>();
  if (v < lo || v > hi)
    throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]"};
  return int(v);
}

bool flag(const json& j, const char* key, bool def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_boolean()) throw Failure{std::string("\"") + key + "\" must be true or false"};
  return j[key].get<bool>();
}

// Everything a render of one description holds; destroyed before the
// plug-ins are unloaded.
constexpr long long kMaxPixels = 8192LL * 8192LL;

struct RenderJobState {
  KUtils::KaloCore core;
  KUtils::KaloLog log;
  KUtils::KaloScene scene;
  KUtils::KaloRenderSession session{core};
  std::vector<std::unique_ptr<KUtils::KaloPointLight>> points;
  std::vector<std::unique_ptr<KUtils::KaloDomeLight>> domes;
  int width = 320, height = 240;
};

void setupRender(RenderJobState& r, Scene& hostScene, const json& doc) {
  if (!doc.contains("render") || !doc["render"].is_object()) throw Failure{"the description has no \"render\" section"};
  const json& rd = doc["render"];
  r.width = integer(rd, "width", 320, 1, 16384);
  r.height = integer(rd, "height", 240, 1, 16384);
  // The image and its channels are held whole in memory.
  if ((long long)r.width * r.height > kMaxPixels)
    throw Failure{"the image of " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                  " pixels is too large (at most " + std::to_string(kMaxPixels) + " pixels)"};
  int threads = integer(rd, "threads", 0, 0, 1024);
  // 0: the worker count every plug-in uses, so that KALO_NUM_THREADS and
  // the process's processor affinity apply to the render as well.
  if (threads == 0) threads = KUtils::getNumProcessors();
  r.core.setNumThreads(threads);
  KUtils::KaloRenderSettings& s = r.core.getSettings();
  s.pixelSubdivs = integer(rd, "pixelSubdivs", s.pixelSubdivs, 1, 64);
  s.lightSubdivs = integer(rd, "lightSubdivs", s.lightSubdivs, 0, 64);
  s.giOn = flag(rd, "gi", true) ? 1 : 0;
  s.giDepth = integer(rd, "giDepth", s.giDepth, 0, 16);
  s.giRays = integer(rd, "giRays", s.giRays, 1, 4096);
  s.maxRayDepth = integer(rd, "maxRayDepth", s.maxRayDepth, 0, 32);
  s.seed = std::uint64_t(integer(rd, "seed", 0, 0, 0x7fffffff));
  r.scene.setBackground(col(rd, "background", KUtils::Color(0.0f)));

  const json& cam = section(rd, "camera", "\"camera\"");
  KUtils::Vector pos = vec(cam, "position", KUtils::Vector(0, -10, 3));
  KUtils::Vector target = vec(cam, "target", KUtils::Vector(0, 0, 0));
  KUtils::Vector up = vec(cam, "up", KUtils::Vector(0, 0, 1));
  double fov = num(cam, "fov", 45.0, 0.01, 179.0);
  float view = (target - pos).lengthSqr();
  if (view <= 0.0f) throw Failure{"the camera looks at its own position"};
  if (!std::isfinite(view)) throw Failure{"the camera's target is too far from its position"};
  r.scene.camera.setup(pos, target - pos, up, float(fov * 3.14159265358979 / 180.0), r.width, r.height);

  // Every material of the scene gets the render's begin and end calls.
  for (ReferenceTarget* obj : CollectObjects(hostScene))
    if (Mtl* m = dynamic_cast<Mtl*>(obj)) r.session.addMaterial(KUtils::getKRenderMtl(m), m);

  if (rd.contains("lights")) {
    if (!rd["lights"].is_array()) throw Failure{"\"lights\" must be an array"};
    for (const json& l : rd["lights"]) {
      if (!l.is_object()) throw Failure{"each light must be an object"};
      std::string type = l.contains("type") && l["type"].is_string() ? l["type"].get<std::string>() : "";
      if (type == "point") {
        auto p = std::make_unique<KUtils::KaloPointLight>();
        p->position = vec(l, "position", KUtils::Vector(0, 0, 10));
        p->color = col(l, "color", KUtils::Color(1.0f));
        p->intensity = float(num(l, "intensity", 1.0, 0.0, 1e12));
        p->castShadows = flag(l, "shadows", true);
        r.scene.addLight(p.get());
        r.points.push_back(std::move(p));
      } else if (type == "dome") {
        auto d = std::make_unique<KUtils::KaloDomeLight>();
        d->color = col(l, "color", KUtils::Color(1.0f));
        d->intensity = float(num(l, "intensity", 1.0, 0.0, 1e12));
        d->castShadows = flag(l, "shadows", true);
        d->subdivs = integer(l, "subdivs", -1, -1, 64);
        r.scene.addLight(d.get(), d.get());
        r.domes.push_back(std::move(d));
      } else {
        throw Failure{"a light's \"type\" must be \"point\" or \"dome\""};
      }
    }
  }

  if (!rd.contains("geometry") || !rd["geometry"].is_array()) throw Failure{"\"render\" needs a \"geometry\" array"};
  int index = 0;
  for (const json& g : rd["geometry"]) {
    std::string where = "geometry " + std::to_string(index++) + ": ";
    try {
      if (!g.is_object()) throw Failure{"must be an object"};
      KUtils::KRenderMtl* renderMtl = nullptr;
      Mtl* hostMtl = nullptr;
      if (g.contains("material") && !g["material"].is_null()) {
        if (!g["material"].is_string()) throw Failure{"\"material\" must name an object"};
        std::string name = g["material"].get<std::string>();
        hostMtl = dynamic_cast<Mtl*>(hostScene.Find(MSTR::FromUTF8(name)));
        if (!hostMtl) throw Failure{"no material is named \"" + name + "\""};
        renderMtl = KUtils::getKRenderMtl(hostMtl);
      }
      KUtils::Color wire = col(g, "color", KUtils::Color(0.5f));
      int gbuf = integer(g, "gbufferId", 0, 0, 65535);
      KUtils::Shadeable* sh = r.session.shadeableFor(renderMtl, hostMtl, gbuf, ::Color(wire.r, wire.g, wire.b));
      KUtils::KaloObjectDesc desc;
      desc.shadeable = sh;
      desc.renderId = index - 1;
      desc.gbufferId = gbuf;
      std::string type = g.contains("type") && g["type"].is_string() ? g["type"].get<std::string>() : "";
      int added;
      if (type == "sphere") {
        KUtils::Vector c = vec(g, "center", KUtils::Vector(0, 0, 0));
        double c3[3] = {c.x, c.y, c.z};
        added = r.scene.addSphere(c3, num(g, "radius", 1.0, 1e-9, 1e12), desc);
      } else {
        KUtils::KaloMeshDesc mesh;
        if (type == "quad") {
          mesh =
              KUtils::makeQuadMesh(vec(g, "corner", KUtils::Vector(-1, -1, 0)),
                                   vec(g, "edge1", KUtils::Vector(2, 0, 0)), vec(g, "edge2", KUtils::Vector(0, 2, 0)));
        } else if (type == "box") {
          mesh = KUtils::makeBoxMesh(vec(g, "min", KUtils::Vector(-1, -1, -1)), vec(g, "max", KUtils::Vector(1, 1, 1)),
                                     flag(g, "inward", false));
        } else if (type == "mesh") {
          if (!g.contains("positions") || !g["positions"].is_array() || !g.contains("faces") || !g["faces"].is_array())
            throw Failure{"a mesh needs \"positions\" and \"faces\" arrays"};
          floats(g, "positions", mesh.positions);
          for (const json& v : g["faces"]) {
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
              throw Failure{"\"faces\" must hold vertex indices"};
            mesh.faces.push_back(v.get<std::uint32_t>());
          }
          if (g.contains("normals")) floats(g, "normals", mesh.normals);
        } else {
          throw Failure{"\"type\" must be \"sphere\", \"quad\", \"box\" or \"mesh\""};
        }
        static_cast<KUtils::KaloObjectDesc&>(mesh) = desc;
        added = r.scene.addMesh(mesh);
      }
      if (added < 0) throw Failure{"the geometry is malformed (sizes, indices or values out of range)"};
    } catch (Failure& f) {
      throw Failure{where + f.what};
    }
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

int renderDescription(const std::string& folder, const std::string& scenePath, const std::vector<std::string>& images,
                      bool quiet) {
  // Refused before the plug-ins load and the render runs, not after.
  for (const std::string& img : images)
    if (!endsWith(img, ".png") && !endsWith(img, ".exr")) {
      std::fprintf(stderr, "kalohost: unknown image type of \"%s\" (use .exr or .png)\n", img.c_str());
      return 1;
    }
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
    json doc = json::parse(text, nullptr, false);
    Scene hostScene;
    std::string err = doc.is_discarded() ? "the scene description is not valid JSON" : BuildScene(hostScene, text);
    if (!err.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), err.c_str());
      return 1;
    }
    int rc = 0;
    auto state = std::make_unique<RenderJobState>();
    state->log.setEchoLevel(19998);
    state->core.setProgressCallback(&state->log);
    KUtils::setKaloProgressCallback(&state->log);
    try {
      setupRender(*state, hostScene, doc);
      int ok = state->session.render(state->scene, state->width, state->height);
      const KUtils::KaloRenderStats& st = state->core.getStats();
      if (!ok) {
        std::fprintf(stderr, "kalohost: %s: the render failed\n", scenePath.c_str());
        rc = 1;
      } else {
        std::printf("rendered %s: %d x %d on %d thread(s) in %.3f s\n", scenePath.c_str(), state->width, state->height,
                    state->core.getNumThreads(), st.seconds);
        std::printf("  %llu camera samples (%d per pixel), %llu rays (%llu shadow, %llu GI), %.2f Mrays/s\n",
                    (unsigned long long)st.cameraSamples,
                    state->core.getSettings().pixelSubdivs * state->core.getSettings().pixelSubdivs,
                    (unsigned long long)st.rays, (unsigned long long)st.shadowRays, (unsigned long long)st.giRays,
                    st.seconds > 0 ? double(st.rays) / st.seconds * 1e-6 : 0.0);
        for (const std::string& img : images) {
          std::string why;
          MadeFolders folders;
          if (!folders.makeParentsOf(img)) {
            std::fprintf(stderr, "kalohost: cannot make the folder of %s: %s\n", img.c_str(), std::strerror(errno));
            rc = 1;
          } else if (!KUtils::saveRegionImage(*state->core.getImage(), img.c_str(), &why)) {
            std::fprintf(stderr, "kalohost: %s\n", why.c_str());
            rc = 1;
          } else {
            folders.commit();
            if (!quiet) std::printf("  wrote %s\n", img.c_str());
          }
        }
      }
    } catch (Failure& f) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), f.what.c_str());
      rc = 1;
    } catch (std::exception& e) {
      // Out of memory or a value the checks above let through: a message, not an abort.
      std::fprintf(stderr, "kalohost: %s: the render failed: %s\n", scenePath.c_str(), e.what());
      rc = 1;
    }
    KUtils::setKaloProgressCallback(nullptr);
    state.reset();
    return rc;
  }();
  loader.UnloadAll();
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
    std::fprintf(stderr, "usage: kalohost%d render [FOLDER] SCENE.json -o IMAGE.png|.exr ...\n", KALO_HOST_VERSION);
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
