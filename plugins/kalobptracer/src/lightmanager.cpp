// The engine in the renderer's light-manager slot and the reading of the
// renderer's scene into the path core's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bptracer.h"
#include "camerarays.h"
#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/framebufferpixels.h"
#include "kalo/ids.h"
#include "kalo/pathscene.h"
#include "kalo/scene.h"
#include "kutils/klregiondata.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"
#include "renderersurfaces.h"

namespace KaloBPTracer {

namespace {

bpt::Vec3 vec(const KUtils::Vector& v) { return bpt::Vec3(v.x, v.y, v.z); }
bpt::Vec3 vec(const KUtils::Color& c) { return bpt::Vec3(c.r, c.g, c.b); }

// The renderer's frame buffer as the engine writes it: channel ids are the
// image's channel indexes + 1 (ids above 0 are channels).
class RendererFrameTarget final : public bpt::BPTFrameTarget {
 public:
  explicit RendererFrameTarget(KUtils::KaloFrameBufferPixels* p) : access(p) {}
  int channelOfType(int type) override {
    const int index = access ? access->channelOfType(type) : -1;
    return index >= 0 ? index + 1 : -1;
  }
  bool hasChannel(int id) override {
    if (!access || id <= 0) return false;
    KUtils::PixelChannelInfo info{};
    return access->getChannelInfo(id - 1, &info) != 0;
  }
  void write(int id, int x, int y, const float rgb[3]) override {
    if (access && id > 0) access->writeColor(id - 1, x, y, rgb);
  }
  bool hasNotifier() override { return access && access->getNotifier(); }
  void regionStarted(const bpt::Region& r, const char* host) override {
    access->getNotifier()->regionStarted(rect(r), host ? host : "");
  }
  void regionDone(const bpt::Region& r) override { access->getNotifier()->regionDone(rect(r)); }
  void updateRectangle(const bpt::Region& r) override { access->getNotifier()->updateRect(rect(r)); }
  static KUtils::RegionRect rect(const bpt::Region& r) { return KUtils::RegionRect{r.x0, r.y0, r.x1, r.y1, 0, 0}; }

  KUtils::KaloFrameBufferPixels* access;
};

class Converter {
 public:
  Converter(ConvertedScene& out, KUtils::KaloCore* core, KUtils::KaloScene* scene, RendererSurfaces* surfaces)
      : out(out), core(core), scene(scene), surfaces(surfaces) {}

  int material(KUtils::Shadeable* s) {
    auto it = materials.find(s);
    if (it != materials.end()) return it->second;
    // The renderer's own BSDFs shade it where its hits hand them out.
    const int surface = surfaces ? surfaces->addSurface(s) : -1;
    KUtils::KaloPathMaterial d;
    if (!KUtils::describePathMaterial(s, d)) {
      // What the engine cannot read shades as a grey diffuse surface.
      if (!warnedUndescribed && surface < 0) {
        out.warnings.push_back("KaloBPTracer: a material that does not describe its surface renders grey");
        warnedUndescribed = true;
      }
      d = KUtils::KaloPathMaterial();
    }
    bpt::Material m;
    m.kind = d.kind == KUtils::KaloPathMaterial::kMirror  ? bpt::MaterialKind::kMirror
             : d.kind == KUtils::KaloPathMaterial::kGlass ? bpt::MaterialKind::kGlass
                                                          : bpt::MaterialKind::kDiffuse;
    // No surface sends back more than it receives.
    auto unit = [](float c) { return std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 0.0f; };
    m.color = bpt::Vec3(unit(d.color.r), unit(d.color.g), unit(d.color.b));
    m.ior = std::isfinite(d.ior) && d.ior > 0.0f ? d.ior : 1.5f;
    m.transparency = unit(d.transparency);
    // The medium glass holds; no medium gives light back.
    if (m.kind == bpt::MaterialKind::kGlass) {
      auto positive = [](float c) { return std::isfinite(c) ? std::max(c, 0.0f) : 0.0f; };
      m.extinction = bpt::Vec3(positive(d.extinction.r), positive(d.extinction.g), positive(d.extinction.b));
    }
    m.surface = surface;
    int index = out.scene.addMaterial(m);
    materials[s] = index;
    return index;
  }

  void light(KUtils::LightInterface* l) {
    if (!l) return;
    if (auto* a = dynamic_cast<KUtils::KaloAreaLight*>(l)) {
      const bpt::Vec3 radiance = vec(a->color) * a->intensity;
      if (a->shape == KUtils::KaloAreaLight::kDisc) {
        if (!(a->radius > 0.0f) || !std::isfinite(a->radius) || !(bpt::length(vec(a->normal)) > 0.0f)) return;
        moving(out.scene.addDiscLight(vec(a->center), vec(a->normal), a->radius, radiance), a->motion);
        return;
      }
      bpt::Vec3 e1 = vec(a->uHalf) * 2.0f, e2 = vec(a->vHalf) * 2.0f;
      // The core's rectangle emits along its normal; the path core's along
      // e1 x e2.
      if (bpt::dot(bpt::cross(e1, e2), vec(a->normal)) < 0.0f) std::swap(e1, e2);
      bpt::Vec3 corner = vec(a->center) - vec(a->uHalf) - vec(a->vHalf);
      moving(out.scene.addAreaLight(corner, e1, e2, radiance), a->motion);
      return;
    }
    if (auto* s = dynamic_cast<KUtils::KaloSpotLight*>(l)) {
      if (!(bpt::length(vec(s->direction)) > 0.0f)) return;
      moving(out.scene.addSpotLight(vec(s->position), vec(s->direction), vec(s->color) * s->intensity, s->hotAngle,
                                    s->fallAngle),
             s->motion);
      return;
    }
    if (auto* p = dynamic_cast<KUtils::KaloPointLight*>(l)) {
      moving(out.scene.addPointLight(vec(p->position), vec(p->color) * p->intensity), p->motion);
      return;
    }
    if (auto* d = dynamic_cast<KUtils::KaloDistantLight*>(l)) {
      if (!(bpt::length(vec(d->direction)) > 0.0f)) return;
      out.scene.addDistantLight(vec(d->direction), vec(d->color) * d->intensity);
      return;
    }
    if (auto* d = dynamic_cast<KUtils::KaloDomeLight*>(l)) {
      domes.push_back(d);
      if (d->texture && core && scene) {
        texturedDome(*d);
        return;
      }
      if (d->texture) warn("KaloBPTracer: a dome light's texture is not rendered (its colour is)");
      dome(vec(d->color) * d->intensity);
      return;
    }
    warn("KaloBPTracer: a light of a kind the engine cannot read is not rendered");
  }

  // The renderer's light moves over the shutter as the light the engine
  // added (index i) does: both stand at the opening where they were given
  // and go and turn about the same centre.
  void moving(int i, const KUtils::LightMotion& m) {
    if (i < 0 || !m.moves()) return;
    bpt::Light& l = out.scene.lights[std::size_t(i)];
    l.motion = vec(m.travel);
    l.turnAxis = vec(m.turnAxis);
    l.turnAngle = m.turnAngle;
  }

  // Every dome and the background make one environment, added after the
  // other lights: a colour, or a map when a dome has a texture.
  void dome(bpt::Vec3 radiance) { envColor = envColor + radiance; }

  // The dome's radiance (colour, intensity and texture) toward the centre
  // of every cell of the environment's map, as the renderer gives it to a
  // ray leaving the scene.
  void texturedDome(KUtils::KaloDomeLight& d) {
    constexpr int W = KUtils::KaloDomeLight::kMapWidth, H = KUtils::KaloDomeLight::kMapHeight;
    std::vector<KUtils::Vector> toward;
    toward.reserve(std::size_t(W) * H);
    for (int r = 0; r < H; r++)
      for (int c = 0; c < W; c++) {
        const float z = 1.0f - (float(r) + 0.5f) * 2.0f / float(H), s = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = (float(c) + 0.5f) / float(W) * 6.2831853f;
        toward.emplace_back(s * std::cos(phi), s * std::sin(phi), z);
      }
    std::vector<KUtils::Color> radiance;
    core->environmentRadiance(*scene, d, toward, radiance);
    if (envMap.empty()) envMap.assign(std::size_t(W) * H, bpt::Vec3());
    for (std::size_t i = 0; i < envMap.size() && i < radiance.size(); i++) {
      const KUtils::Color& c = radiance[i];
      // No direction sends negative light or what is not a number.
      auto unit = [](float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; };
      envMap[i] = envMap[i] + bpt::Vec3(unit(c.r), unit(c.g), unit(c.b));
    }
  }

  void finishEnvironment() {
    constexpr int W = KUtils::KaloDomeLight::kMapWidth, H = KUtils::KaloDomeLight::kMapHeight;
    if (!envMap.empty()) {
      for (bpt::Vec3& c : envMap) c = c + envColor;
      out.scene.addEnvironment(bpt::Vec3(1, 1, 1), std::move(envMap), W, H);
    } else if (envColor.x > 0.0f || envColor.y > 0.0f || envColor.z > 0.0f) {
      out.scene.addEnvironment(envColor);
    }
  }

  void warn(const std::string& w) {
    if (std::find(out.warnings.begin(), out.warnings.end(), w) == out.warnings.end()) out.warnings.push_back(w);
  }

  ConvertedScene& out;
  KUtils::KaloCore* core;
  KUtils::KaloScene* scene;
  RendererSurfaces* surfaces;
  bpt::Vec3 envColor;
  std::vector<bpt::Vec3> envMap;
  std::map<KUtils::Shadeable*, int> materials;
  std::vector<KUtils::KaloDomeLight*> domes;
  bool warnedUndescribed = false;
};

// The size and shape of a camera's opening, read from its rays: the lens
// points of its outermost lens numbers, (1, u), (0, u), (u, 1) and (u, 0)
// for u around [0, 1), seen from the lens's centre `centre` (where the
// axis through the focus meets the lens). The aperture is the circle
// through the farthest of them, whatever way the camera maps its numbers
// (a concentric map puts the square's sides on the rim, a polar one the
// numbers (1, u)). When the points (1, u) all lie on a regular polygon of
// 3 to 20 corners, one corner at the farthest of them, the camera has that
// many blades; else (a disc, or a shape that is no regular polygon) it is
// traced as the disc. False when the camera gives no such rays.
bool readOpening(KUtils::KaloCamera& cam, int width, int height, double time, bpt::Vec3 centre, bpt::Camera& out) {
  constexpr int kProbes = 720;
  bpt::Camera frame = out;
  frame.prepare();
  std::vector<float> x(kProbes), y(kProbes), r(kProbes);
  float R = 0.0f;
  int far = -1;
  for (int side = 0; side < 4; side++)
    for (int i = 0; i < kProbes; i++) {
      const float u = float(i) / kProbes, edge = side % 2 == 0 ? 0.99999994f : 0.0f;
      KUtils::KaloScreenRay ray;
      if (!cam.getScreenRay(width * 0.5, height * 0.5, time, side < 2 ? edge : u, side < 2 ? u : edge, ray))
        return false;
      const bpt::Vec3 d = bpt::Vec3(float(ray.origin[0]), float(ray.origin[1]), float(ray.origin[2])) - centre;
      const float px = dot(d, frame.right), py = dot(d, frame.trueUp), pr = std::sqrt(px * px + py * py);
      if (!std::isfinite(pr)) return false;
      if (side == 0) {
        x[std::size_t(i)] = px;
        y[std::size_t(i)] = py;
        r[std::size_t(i)] = pr;
        if (far < 0 || pr > r[std::size_t(far)] * (1.0f + 1e-5f)) far = i;
      }
      R = std::max(R, pr);
    }
  if (!(R > 0.0f)) return false;
  out.aperture = 2.0f * R;
  out.blades = 0;
  const float Rn = r[std::size_t(far)];
  if (!(Rn > 0.999f * R)) return true;
  const double rotation = std::atan2(double(y[std::size_t(far)]), double(x[std::size_t(far)]));
  for (int n = 3; n <= 20; n++) {
    const double step = 6.283185307179586 / n, inner = std::cos(step / 2);
    bool fits = true;
    for (int i = 0; i < kProbes && fits; i++) {
      // The polygon's side at this point's angle, as far out as it reaches.
      double a = std::fmod(std::atan2(double(y[std::size_t(i)]), double(x[std::size_t(i)])) - rotation, step);
      if (a < 0) a += step;
      const double edge = Rn * inner / std::cos(a - step / 2);
      fits = std::fabs(double(r[std::size_t(i)]) - edge) <= 2e-3 * Rn;
    }
    if (fits) {
      out.blades = n;
      out.bladeRotation = float(rotation);
      return true;
    }
  }
  return true;
}

}  // namespace

ConvertedScene convertScene(KUtils::KaloScene& scene, const KUtils::KaloFrameData* frame, KUtils::KaloCamera* camera,
                            int width, int height, KUtils::KaloCore* core, RendererSurfaces* surfaces) {
  ConvertedScene out;
  Converter c(out, core, &scene, surfaces);
  auto tag = [&](int object, int face) { return surfaces ? surfaces->addPrimitive(object, face) : -1; };
  const bool openShutter = frame && frame->shutterClose > frame->shutterOpen;
  for (int i = 0; i < scene.numObjects(); i++) {
    KUtils::KaloSceneSurface s;
    if (!scene.getSurface(i, s)) continue;
    if (surfaces) surfaces->setObject(i, s);
    if (s.kind == KUtils::KaloSceneSurface::kMesh) {
      int m = c.material(s.shadeable);
      const std::size_t nv = s.positions.size() / 3;
      auto at = [&](std::uint32_t v) {
        return bpt::Vec3(s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]);
      };
      // Over an open shutter a moving instance's corners go from where they
      // stand at its opening to where they stand at its close.
      const bool moves = openShutter && s.moving && s.positionsAtClose.size() == s.positions.size();
      auto atClose = [&](std::uint32_t v) {
        return bpt::Vec3(s.positionsAtClose[3 * v], s.positionsAtClose[3 * v + 1], s.positionsAtClose[3 * v + 2]);
      };
      for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3) {
        if (s.faces[f] >= nv || s.faces[f + 1] >= nv || s.faces[f + 2] >= nv) continue;
        if (moves)
          out.scene.addMovingTriangle(at(s.faces[f]), at(s.faces[f + 1]), at(s.faces[f + 2]), atClose(s.faces[f]),
                                      atClose(s.faces[f + 1]), atClose(s.faces[f + 2]), m, tag(i, int(f / 3)));
        else
          out.scene.addTriangle(at(s.faces[f]), at(s.faces[f + 1]), at(s.faces[f + 2]), m, tag(i, int(f / 3)));
      }
    } else if (s.kind == KUtils::KaloSceneSurface::kSphere) {
      if (!(s.radius > 0.0) || !std::isfinite(s.radius)) continue;
      const bpt::Vec3 centre(float(s.center[0]), float(s.center[1]), float(s.center[2]));
      bpt::Vec3 motion;
      if (openShutter && s.moving) {
        motion = bpt::Vec3(float(s.centerAtClose[0]), float(s.centerAtClose[1]), float(s.centerAtClose[2])) - centre;
        if (!std::isfinite(motion.x + motion.y + motion.z)) motion = bpt::Vec3();
      }
      out.scene.addSphere(centre, float(s.radius), c.material(s.shadeable), tag(i, 0), motion);
    }
    // User primitives (the area lights' own surfaces among them) have no
    // geometry the engine can read.
  }
  for (int i = 0; i < scene.numLights(); i++) c.light(scene.getLight(i));
  if (frame) {
    for (KUtils::LightInterface* l : frame->lights) c.light(l);
    // The frame's atmospheres go with the renderer's contexts.
    if (!frame->atmospheres.empty()) {
      if (surfaces && surfaces->usable())
        surfaces->setAtmospheres(frame->atmospheres);
      else
        c.warn("KaloBPTracer: atmospheres are not rendered");
    }
  }
  // Surrounding emitters that are not one of the domes read above.
  for (int i = 0; i < scene.numEnvironments(); i++) {
    KUtils::EnvironmentEmitter* e = scene.getEnvironment(i);
    bool known = false;
    for (KUtils::KaloDomeLight* d : c.domes) known = known || static_cast<KUtils::EnvironmentEmitter*>(d) == e;
    if (e && !known) c.warn("KaloBPTracer: a surrounding emitter that is not a dome light is not rendered");
  }
  // The background is seen by every ray, and lights like a dome.
  KUtils::Color bg = scene.getBackground();
  if (bg.r > 0.0f || bg.g > 0.0f || bg.b > 0.0f) c.dome(vec(bg));
  if (scene.getBackgroundTexture()) c.warn("KaloBPTracer: the background texture is not rendered");
  c.finishEnvironment();

  KUtils::KaloCamera& cam = camera ? *camera : scene.camera;
  out.scene.camera.position = vec(cam.position);
  out.scene.camera.forward = vec(cam.forward);
  out.scene.camera.up = vec(cam.up);
  out.scene.camera.fovRadians = cam.fov;
  out.scene.camera.width = width;
  out.scene.camera.height = height;
  // An orthographic camera: its film, read from its rays.
  const bool orthographic = readOrthographic(cam, width, height, frame ? frame->shutterOpen : 0.0, out.scene.camera);
  // A camera with a lens of its own (depth of field), read from its rays as
  // a thin lens: the focus where the rays of its lens numbers (0, 1/2) and
  // (1, 1/2) through the image centre meet, the opening's size and shape
  // from the rim of its lens points.
  if (!orthographic && cam.canDoDOF()) {
    KUtils::KaloScreenRay a, b;
    const double t = frame ? frame->shutterOpen : 0.0;
    if (cam.getScreenRay(width * 0.5, height * 0.5, t, 0.0f, 0.5f, a) &&
        cam.getScreenRay(width * 0.5, height * 0.5, t, 0.99999994f, 0.5f, b)) {
      const bpt::Vec3 oa(float(a.origin[0]), float(a.origin[1]), float(a.origin[2]));
      const bpt::Vec3 ob(float(b.origin[0]), float(b.origin[1]), float(b.origin[2]));
      const bpt::Vec3 da = vec(a.dir), db = vec(b.dir), w = oa - ob;
      // The two rays' closest approach.
      const float p = dot(da, da), q = dot(da, db), r = dot(db, db), u = dot(da, w), v = dot(db, w);
      const float den = p * r - q * q;
      const float along = den > 1e-12f ? (q * v - r * u) / den : -1.0f;
      const float focus = dot(oa + da * along - (oa + ob) * 0.5f, normalize(vec(cam.forward)));
      const float aperture = length(ob - oa);
      if (aperture > 0.0f && focus > 0.0f && std::isfinite(aperture) && std::isfinite(focus)) {
        out.scene.camera.aperture = aperture;
        out.scene.camera.focusDistance = focus;
        const bpt::Vec3 forward = normalize(vec(cam.forward)), meet = oa + da * along;
        readOpening(cam, width, height, t, meet - forward * dot(meet - oa, forward), out.scene.camera);
      }
    }
  }
  // Over an open shutter the camera goes where its rays start at the
  // shutter's opening and close (the lens centre's ray of the image centre).
  if (frame && frame->shutterClose > frame->shutterOpen) {
    KUtils::KaloScreenRay open, close;
    if (cam.getScreenRay(width * 0.5, height * 0.5, frame->shutterOpen, 0.5f, 0.5f, open) &&
        cam.getScreenRay(width * 0.5, height * 0.5, frame->shutterClose, 0.5f, 0.5f, close)) {
      const bpt::Vec3 a(float(open.origin[0]), float(open.origin[1]), float(open.origin[2]));
      const bpt::Vec3 b(float(close.origin[0]), float(close.origin[1]), float(close.origin[2]));
      const bpt::Vec3 m = b - a;
      if (std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.z) && dot(m, m) > 0.0f) {
        out.scene.camera.shutterOpen = true;
        out.scene.camera.position = a;
        out.scene.camera.motion = m;
      }
    }
  }
  // A camera whose rays the thin lens does not make (an opening a bitmap
  // draws or squeezed, bent rays, a tint or vignetting that varies) makes
  // the eye's rays itself.
  if (!orthographic) {
    bpt::Camera model = out.scene.camera;
    model.prepare();
    const double open = frame ? frame->shutterOpen : 0.0;
    const double close = openShutter ? frame->shutterClose : open;
    if (!thinLensStandsFor(cam, model, open)) {
      auto rays = std::make_unique<RendererCameraRays>(cam, open, close);
      model.rays = rays.get();
      bpt::Vec3 o, d, carried;
      float pdf = 0.0f;
      // A camera whose image does not spread its rays over directions and
      // is no orthographic film has no density of them: the thin lens
      // stays.
      if (model.eyeRay(float(width) * 0.5f, float(height) * 0.5f, 0.5f, 0.5f, 0.0f, o, d, carried, pdf)) {
        out.cameraRays = std::move(rays);
        out.scene.camera.rays = out.cameraRays.get();
      } else {
        c.warn("KaloBPTracer: the camera's own rays cannot be traced; it is traced as a thin lens");
      }
    }
  }
  if (surfaces && !surfaces->empty()) out.scene.surfaces = surfaces;
  out.scene.prepare();
  return out;
}

BPTLightManager::BPTLightManager() : renderer(std::make_unique<bpt::BPTRenderer>()) {}

BPTLightManager::~BPTLightManager() {
  renderer.reset();
  KUtils::deleteThreadManager(ownThreads);
}

void BPTLightManager::log(int level, const char* text) {
  if (sequence && sequence->log) sequence->log->message(0, level, "%s", text);
}

void BPTLightManager::renderBegin(void* context) {
  auto* rc = static_cast<KUtils::KaloRenderContext*>(context);
  if (!rc || !rc->core) return;
  sequence = rc->sequence;
  try {
    layer = std::make_unique<KUtils::LocalDRLayer>();
  } catch (...) {
    log(KUtils::levelError, "KaloBPTracer: the render could not begin");
    return;
  }
  bpt::RenderSetup setup;
  setup.layer = layer.get();
  setup.threadManager = rc->core->getThreadManager();
  if (!setup.threadManager) {
    // The core's pool could not be made: one of our own.
    if (!ownThreads) ownThreads = KUtils::newThreadManager();
    setup.threadManager = ownThreads;
  }
  threads = std::max(1, sequence ? sequence->numThreads : rc->core->getNumThreads());
  setup.threads = threads;
  KUtils::KaloGlobalLightManager* candidate = rc->core->getLightManager();
  setup.photonLightManager = candidate && candidate->getInterface(KUtils::ids::kPhotonLightManager);
  for (int i = 0; i < renderServers; i++)
    layer->addHost(KUtils::DRHostId{std::uint32_t(i + 1), 0}, "server " + std::to_string(i + 1));
  masterSetup = setup;
  try {
    renderer->renderBegin(setup);
  } catch (...) {
    log(KUtils::levelError, "KaloBPTracer: the render could not begin");
  }
}

bool BPTLightManager::renderWithServers(const bpt::Scene& scene, const bpt::Region& region, int imageNumber,
                                        const std::vector<bpt::Region>& regions) {
  const int n = int(layer ? layer->serverCount() : 0);
  if (n == 0 || !renderer->frameBuffer) return renderer->renderImage(scene, region, imageNumber);
  // Each server renders the master's regions for its task and sends them
  // back through the layer; what it keeps of its own is never read.
  struct Server {
    bpt::BPTRenderer engine;
    bpt::BPTFrameBuffer unused{1, 1};
    KUtils::ThreadManager* pool = nullptr;
    ~Server() { KUtils::deleteThreadManager(pool); }
  };
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < n; i++) {
    auto s = std::make_unique<Server>();
    s->pool = KUtils::newThreadManager();
    s->engine.settings = renderer->settings;
    s->engine.frameBuffer = &s->unused;
    s->engine.setRegions(regions);
    bpt::RenderSetup ss = masterSetup;
    ss.layer = layer.get();
    ss.remoteMaster = true;
    ss.masterTaskId = renderer->taskId();
    ss.host = KUtils::DRHostId{std::uint32_t(i + 1), 0};
    ss.threads = std::max(1, serverThreads);
    ss.threadManager = s->pool;
    ss.retrySleepMs = 20;
    s->engine.renderBegin(ss);
    servers.push_back(std::move(s));
  }
  std::vector<std::thread> running;
  for (auto& s : servers)
    running.emplace_back(
        [&scene, &region, imageNumber, p = &s->engine] { p->renderImage(scene, region, imageNumber); });
  bool ok = false;
  try {
    ok = renderer->renderImage(scene, region, imageNumber);
  } catch (...) {
    for (auto& s : servers) s->engine.stop();
    for (std::thread& t : running) t.join();
    throw;
  }
  // The master's image has ended (or never began): nothing a server still
  // renders is taken, and a server waiting for data stops waiting.
  for (auto& s : servers) s->engine.stop();
  for (std::thread& t : running) t.join();
  for (auto& s : servers) {
    serverCounts.cameraSamples += s->engine.traceCounts().cameraSamples;
    serverCounts.rays += s->engine.traceCounts().rays;
    serverCounts.shadowRays += s->engine.traceCounts().shadowRays;
    s->engine.renderEnd();
  }
  return ok;
}

void BPTLightManager::renderEnd() {
  renderer->renderEnd();
  frameBufferOn = false;
  layer.reset();
  sequence = nullptr;
}

namespace {
// Tells a progress callback, every quarter second until it goes, the text
// and the progress (of 1000) that `read` gives, from a thread of its own.
class ProgressReport {
 public:
  using Read = std::function<std::pair<std::string, int>()>;
  ProgressReport(KUtils::ProgressCallback* log, Read read) : to(log), reader(std::move(read)) {
    if (!to) return;
    to->setTotal(1000);
    thread = std::thread([this] {
      std::unique_lock<std::mutex> g(lock);
      std::string shown;
      do {
        const std::pair<std::string, int> now = reader();
        if (now.first != shown) to->setText((shown = now.first).c_str());
        to->setProgress(now.second);
      } while (!wake.wait_for(g, std::chrono::milliseconds(250), [this] { return done; }));
    });
  }
  ~ProgressReport() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> g(lock);
      done = true;
    }
    wake.notify_all();
    thread.join();
    to->setProgress(reader().second);
  }

 private:
  KUtils::ProgressCallback* to;
  Read reader;
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
};
}  // namespace

void BPTLightManager::renderImage(void* context) {
  // Nothing thrown while the image is read or rendered leaves the engine.
  try {
    renderImageUnguarded(context);
  } catch (const std::exception& e) {
    log(KUtils::levelError, (std::string("KaloBPTracer: the image failed: ") + e.what()).c_str());
  } catch (...) {
    log(KUtils::levelError, "KaloBPTracer: the image failed");
  }
}

void BPTLightManager::renderImageUnguarded(void* context) {
  auto* rc = static_cast<KUtils::KaloRenderContext*>(context);
  if (!rc || !rc->scene || !rc->frame || !rc->frameBuffer) return;
  if (!layer) renderBegin(context);
  sequence = rc->sequence;
  const KUtils::KaloFrameData& frame = *rc->frame;
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0) return;
  KUtils::KaloCamera* camera = frame.camera ? frame.camera : (sequence ? sequence->camera : nullptr);
  // The renderer's materials shade the hits through the frame's contexts.
  RendererSurfaces surfaces(rc->core);
  ConvertedScene converted = convertScene(*rc->scene, &frame, camera, w, h, rc->core, &surfaces);
  for (const std::string& warning : converted.warnings) log(KUtils::levelWarning, warning.c_str());

  // The renderer's frame buffer through its channel access: null while the
  // host's frame buffer is in use, which makes the engine refuse the image
  // with its message.
  auto* pixels = static_cast<KUtils::PixelBufferInterface*>(
      rc->frameBuffer->getInterface(KUtils::KaloFrameBufferPixels::kFrameBufferInterfaceID));
  RendererFrameTarget target(static_cast<KUtils::KaloFrameBufferPixels*>(pixels));
  // The regions of a pass in the image sampler's order.
  std::vector<KUtils::RegionRect> buckets;
  KUtils::KaloImageSampler defaultSampler;
  KUtils::KaloImageSampler* sampler = sequence && sequence->imageSampler ? sequence->imageSampler : &defaultSampler;
  sampler->getBuckets(w, h, rc->core ? rc->core->bucketSize : 32, buckets);
  std::vector<bpt::Region> regions;
  for (const KUtils::RegionRect& b : buckets)
    if (b.x0 >= 0 && b.y0 >= 0 && b.x1 <= w && b.y1 <= h && b.x0 < b.x1 && b.y0 < b.y1)
      regions.push_back(bpt::Region{b.x0, b.y0, b.x1, b.y1});
  // A sampler that gives nothing inside the image leaves the engine its
  // own buckets.
  renderer->setRegions(regions);
  renderer->frameBuffer = frameBufferOn && pixels ? &target : nullptr;
  const std::size_t logged = renderer->log().size();
  serverCounts = bpt::TraceCounts{};
  bool ok = false;
  {
    // The host's progress bar while the passes run: the task's text (its
    // pass) and the share of the passes' eye sub-paths walked so far.
    ProgressReport report(sequence ? sequence->log : nullptr, [this, w, h] {
      const std::uint64_t all =
          std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(std::max(1, renderer->settings.iterationCount));
      const std::uint64_t walked = renderer->traceCounts().cameraSamples;
      return std::make_pair(renderer->task().progressText(), int(std::min<std::uint64_t>(1000, walked * 1000 / all)));
    });
    ok = renderWithServers(converted.scene, bpt::Region{0, 0, w, h}, frame.frameNumber, regions);
  }
  // The frame's statistics are what the walks did, the servers' with them.
  if (rc->statistics) {
    const bpt::TraceCounts c = renderer->traceCounts();
    rc->statistics->cameraSamples += c.cameraSamples + serverCounts.cameraSamples;
    rc->statistics->rays += c.rays + c.shadowRays + serverCounts.rays + serverCounts.shadowRays;
    rc->statistics->shadowRays += c.shadowRays + serverCounts.shadowRays;
    // A pass walks one eye sub-path a pixel.
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
    rc->statistics->passes += int((c.cameraSamples + serverCounts.cameraSamples) / pixels);
  }
  const std::vector<bpt::LogLine> lines = renderer->log();
  bool refused = false;
  for (std::size_t i = logged; i < lines.size(); i++) {
    refused = refused || lines[i].level >= 4;
    log(lines[i].level >= 4 ? KUtils::levelError : KUtils::levelWarning, lines[i].text.c_str());
  }
  renderer->frameBuffer = nullptr;
  // An image the engine refused leaves the core's image as it was.
  if (refused) return;
  (void)ok;

  // Every pixel the engine covered is opaque.
  KUtils::KLRegionData* image = pixels ? target.access->acquireImage() : nullptr;
  if (!image) return;
  struct Release {
    KUtils::KaloFrameBufferPixels* p;
    ~Release() { p->releaseImage(); }
  } release{target.access};
  const int iw = image->getWidth(), ih = image->getHeight();
  const int cw = std::min(w, iw), ch = std::min(h, ih);
  const int alpha = image->findChannelByAlias(125);
  if (alpha < 0) return;
  image->allocateChannelBuffer(alpha);
  KUtils::ChunkedBuffer* ab = image->getChannelBuffer(alpha);
  if (!ab) return;
  // Alpha: one float, or a colour of three.
  const int n = ab->getElementSize() / 4;
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      const int i = y * iw + x;
      if (i >= ab->getCount()) return;
      auto* px = reinterpret_cast<float*>(ab->element(i));
      for (int k = 0; k < n; k++) px[k] = 1.0f;
    }
}

}  // namespace KaloBPTracer
