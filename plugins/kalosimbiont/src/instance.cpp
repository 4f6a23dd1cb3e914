// The render side of the material: the engine library bound by name and
// started once per process, the engine instance of a render with the
// material's tweaks bound to it, the pooled BSDFs and the UVW generator.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

#include "hostentry/module.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/objectspace.h"
#include "krender/log.h"
#include "kutils/debugoutput.h"
#include "max/core/interface.h"
#include "simbiont.h"
#include "win32/module.h"

namespace KaloSimbiont {
namespace {

// Connects the material to the engine library and to the renderer's begin, shade and end calls.
// engineApi() binds the library and keeps the outcome in one process-wide Binding. beginRender()
// copies that table, starts the engine if needed, creates an instance, loads the shader, works out
// the scale and resolves the tweaks. Shading then runs through getBSDF() and releaseBSDF(), and
// endRender() destroys the instance and frees the pools. The UVW functions give evaluate() the
// mapped point and a matrix that carries directions into the same space.
constexpr const char* kLibraryName = "dte_wrapper.so";

struct Binding {
  std::mutex lock;
  // Set by the first attempt, good or bad, so a failed load is not repeated until
  // setEngineFolder() clears it.
  bool tried = false;
  DteApi api;
  HMODULE module = nullptr;
  std::string why;
  std::string folder;  // "" = this module's own
  // When set, it is used in place of the library. Only the pointer is kept, so the table must
  // outlive its use here.
  const DteApi* given = nullptr;
  bool started = false;
  // Limits the missing-engine message to one until a setter clears it.
  bool missingReported = false;
};

Binding& binding() {
  static Binding b;
  return b;
}

// The folder of this module: as the system loader knows it, else as the
// dynamic linker mapped it (made absolute); empty when neither can say.
std::string moduleFolder() {
  std::string name;
  WCHAR buffer[4096];
  const DWORD n = GetModuleFileNameW(win32::ThisModule(), buffer, DWORD(sizeof buffer / sizeof buffer[0]));
  // A length equal to the buffer size means a truncated path; name then stays empty and the
  // dynamic linker is asked.
  if (n > 0 && n < sizeof buffer / sizeof buffer[0]) name = MSTR(std::u16string(buffer, n).c_str()).ToUTF8();
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] != '/') {
    // Its address lies in this module, which is what dladdr() looks up.
    static const char marker = 0;
    Dl_info info{};
    char resolved[PATH_MAX];
    name = dladdr(&marker, &info) && info.dli_fname && ::realpath(info.dli_fname, resolved) ? resolved : "";
  }
  const std::size_t slash = name.find_last_of('/');
  if (name.empty() || name[0] != '/' || slash == std::string::npos) return std::string();
  return name.substr(0, slash);
}

std::string engineFolder() {
  // A folder given to setEngineFolder() wins over the module's own. Backslashes become slashes and
  // trailing ones are dropped, so "/opt/engine//" gives "/opt/engine".
  std::string f = binding().folder.empty() ? moduleFolder() : binding().folder;
  for (char& c : f)
    if (c == '\\') c = '/';
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

template <class F>
bool bindOne(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(m, name));
  return out != nullptr;
}

void logAt(KUtils::ProgressCallback* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logAt(KUtils::ProgressCallback* log, int level, const char* format, ...) {
  if (!log) return;
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Passed as an argument, not as the format, so a percent sign in a path is printed as it is.
  log->message(0, level, "%s", text);
}

}  // namespace

// lastError is left out because it is optional; beginRender() tests it before use.
bool DteApi::complete() const {
  return initialize && componentLibsAdd && componentLibsRebuild && create && load && type && scaleUnit && scale &&
         tweakAccessTag && tweakType && evaluate && destroy;
}

// A given table is returned at once, leaving why untouched. Otherwise the result is null unless
// the one attempt found a library with the required calls, and why then tells the cause.
const DteApi* engineApi(std::string* why) {
  Binding& b = binding();
  std::lock_guard<std::mutex> lock(b.lock);
  if (b.given) return b.given;
  if (!b.tried) {
    b.tried = true;
    const std::string folder = engineFolder();
    const std::string path = folder.empty() ? std::string() : folder + "/" + kLibraryName;
    HMODULE m = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    DteApi a;
    bool all = m != nullptr;
    // Binds into a local table and stops at the first missing call, so b.api is not left half
    // filled.
    all = all && bindOne(m, "dteInitialize", a.initialize) && bindOne(m, "dteComponentLibsAdd", a.componentLibsAdd) &&
          bindOne(m, "dteComponentLibsRebuild", a.componentLibsRebuild) && bindOne(m, "dteCreate", a.create) &&
          bindOne(m, "dteLoad", a.load) && bindOne(m, "dteType", a.type) && bindOne(m, "dteScaleUnit", a.scaleUnit) &&
          bindOne(m, "dteScale", a.scale) && bindOne(m, "dteTweak_AccessTag", a.tweakAccessTag) &&
          bindOne(m, "dteTweak_Type", a.tweakType) && bindOne(m, "dteEvaluate", a.evaluate) &&
          bindOne(m, "dteDestroy", a.destroy);
    if (all) {
      bindOne(m, "dteLastError", a.lastError);
      b.api = a;
      b.module = m;
      b.why.clear();
    } else {
      if (m) FreeLibrary(m);
      b.why = path.empty() ? std::string("the folder of the plug-in is not known")
              : !m         ? "cannot load \"" + path + "\": " + win32::LastLoadErrorText()
                           : "\"" + path + "\" lacks calls of the DarkTree engine";
    }
  }
  if (why) *why = b.why;
  return b.module ? &b.api : nullptr;
}

void setEngineFolder(const std::string& folder) {
  Binding& b = binding();
  std::lock_guard<std::mutex> lock(b.lock);
  b.folder = folder;
  // The next engineApi() call tries the new folder, and the engine has to be started again.
  b.tried = false;
  b.missingReported = false;
  b.started = false;
  // The library stays mapped: engine instances of it may still be alive.
  b.module = nullptr;
  b.api = DteApi();
}

void setEngineApi(const DteApi* api) {
  Binding& b = binding();
  std::lock_guard<std::mutex> lock(b.lock);
  // A table that lacks a call is no engine.
  b.given = api && api->complete() ? api : nullptr;
  b.started = false;
  b.missingReported = false;
}

void resetEngineStart() { binding().started = false; }
bool engineStarted() { return binding().started; }

// Three steps that must succeed in turn: initialise, add the component folder, rebuild. An
// exception from the engine counts as failure of its step. A later attempt begins again with
// initialize().
bool initDarkTreeEngine(const DteApi& api, KUtils::ProgressCallback* log) {
  Binding& b = binding();
  if (b.started) return true;
  bool ok = false;
  try {
    ok = api.initialize() != 0;
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    KUtils::debugPrintf("Failed to initialize DarkTree engine\n");
    logAt(log, 19998, "Failed to initialize DarkTree engine\n");
    return false;
  }
  const std::string folder = engineFolder();
  if (folder.empty()) {
    KUtils::debugPrintf("GetModuleFileName() failed.\n");
    logAt(log, 19998, "Cannot determine plugin path.\n");
    return false;
  }
  const std::string components = folder + "/DTE_Components";
  try {
    ok = api.componentLibsAdd(components.c_str()) != 0;
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    KUtils::debugPrintf("Failed to add DarkTree components from \"%s\"\n", components.c_str());
    logAt(log, 19998, "Failed to add DarkTree components from \"%s\"\n", components.c_str());
    return false;
  }
  try {
    api.componentLibsRebuild();
  } catch (const std::exception& e) {
    logAt(log, 19998, "Failed to build the DarkTree components from \"%s\": %s", components.c_str(), e.what());
    return false;
  } catch (...) {
    logAt(log, 19998, "Failed to build the DarkTree components from \"%s\"", components.c_str());
    return false;
  }
  logAt(log, 39998, "DarkTree engine initialized with components from \"%s\"", components.c_str());
  // Only a start that went through is kept: a failed one is tried again at
  // the next render.
  b.started = true;
  return true;
}

void DarkTreeShaderInstance::beginRender(int threads, KUtils::ProgressCallback* renderLog) {
  // Must come before api is changed, as the old instance is destroyed through the table it was
  // made with.
  endRender();
  shaderType = 0;
  log = renderLog;
  engineCalls.store(0, std::memory_order_relaxed);
  std::string why;
  api = nullptr;
  if (const DteApi* bound = engineApi(&why)) {
    // A copy, because setEngineFolder() clears the shared table while this instance may still need
    // it to destroy its engine.
    apiTable = *bound;
    api = &apiTable;
  }
  if (!api) {
    Binding& b = binding();
    if (!b.missingReported) {
      b.missingReported = true;
      logAt(log, 19998, "DarkTree engine not available (%s): DarkTree materials render their default surface",
            why.c_str());
    }
  } else if (initDarkTreeEngine(*api, log)) {
    try {
      engine = api->create(threads, 0);
      if (engine) {
        logAt(log, 39998, "DarkTree engine instance created");
        // No readable file (the read said which and why): nothing to load.
        if (!shaderFileName.empty()) api->load(engine, shaderFileName.c_str());
        // The result of load() is not used; a type of 0 is what marks a shader that did not load.
        shaderType = shaderFileName.empty() ? 0 : api->type(engine);
      } else {
        logAt(log, 19998, "Failed to create DarkTree engine instance");
      }
    } catch (...) {
      // The engine pointer is kept if create() had returned one, so that endRender() still
      // destroys it.
      shaderType = 0;
      logAt(log, 19998, "Error creating DarkTree engine instance");
    }
  }
  const char* name = shaderFileName.c_str();
  if (shaderType == 0 && shaderFileName.empty()) {
    logAt(log, 19998, "DarkTree material without a readable shader file: it renders its default surface\n");
  } else if (shaderType == 0) {
    logAt(log, 19998, "DarkTree material \"%s\" failed to load.\n", name);
    if (engine && api->lastError && *api->lastError(engine)) logAt(log, 19998, "DarkTree: %s", api->lastError(engine));
  } else if (shaderType == Dte::kTypeMaterial) {
    logAt(log, 20000, "DarkTree material \"%s\" loaded.\n", name);
  } else {
    logAt(log, 19998, "DarkTree material \"%s\" is of invalid type.\n", name);
  }
  // This value stays when the master scale is off (renderBegin() passes -1) or there is no engine.
  unitScale = 0.0254f;
  if (masterScale > 0.0f && engine) {
    float s = masterScale;
    // masterScale is in metres and is turned into the shader's unit: 0.01 becomes 10 in case 3, 1
    // in case 4 and about 0.394 in the default. A shader scale of 2 then halves the result.
    switch (api->scaleUnit(engine)) {
      case 1: s = s * 100.0f / 30.48f; break;
      case 2: s = s / 1609.344f; break;
      case 3: s = s * 1000.0f; break;
      case 4: s = s * 100.0f; break;
      case 5: break;
      case 6: s = s / 1000.0f; break;
      default: s = s * 100.0f / 2.54f; break;
    }
    const float shaderScale = api->scale(engine);
    // A scale of 0 would make every point infinite.
    unitScale = shaderScale > 0.0f && std::isfinite(s / shaderScale) ? s / shaderScale : 0.0254f;
  }
  const int n = threads > 0 ? threads : 1;
  bsdfPools.init(n);
  bumpCache.allocate(n);
  // Without an engine this stays 0, so no slot is left in use from an earlier render.
  usedSlots = 0;
  if (!engine) return;
  for (int i = 0; i < kSlots; i++) {
    accessTags[i] = -1;
    inputKinds[i] = 0;
    if (!slotActive[i]) continue;
    // One past the last active slot, gaps included: active slots 0 and 4 give 5. evaluate() loops
    // up to here and skips the gaps.
    usedSlots = i + 1;
    accessTags[i] = api->tweakAccessTag(engine, slotNames[i].c_str());
    // Engine types 2 and 3 are passed as integers, 1, 6 and 7 as floats, 5 as a colour. Other
    // types leave kind 0, for which evaluate() passes nothing.
    switch (api->tweakType(engine, slotNames[i].c_str())) {
      case 2:
      case 3: inputKinds[i] = 2; break;
      case 1:
      case 6:
      case 7: inputKinds[i] = 1; break;
      case 5: inputKinds[i] = 5; break;
      default: inputKinds[i] = 0; break;
    }
  }
}

void DarkTreeShaderInstance::endRender() {
  bsdfPools.freeMem();
  if (engine && api) {
    // An exception here must not keep the pointer from being cleared or the cache from being
    // released.
    try {
      api->destroy(engine);
    } catch (...) {
    }
  }
  engine = nullptr;
  bumpCache.release();
}

void DarkTreeShaderInstance::release(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // What getBSDF hands out is the outer bump wrapper of a pooled MyBSDF.
  auto* bump = static_cast<KUtils::BumpBRDFSampler*>(bsdf);
  if (!bump->wrappedBSDF) return;
  // Undoes the conversions by which fill() and evaluate() handed the element out, one base at a
  // time so that each static_cast can adjust the address. bsdf must therefore come from getBSDF().
  auto* b = static_cast<Pools::Element*>(
      static_cast<MyBSDF*>(static_cast<KUtils::LayeredBSDF*>(static_cast<KUtils::BSDFSampler*>(bump->wrappedBSDF))));
  bsdfPools.giveBack(ctx, b);
}

// ---- the material's render part

void SkeletonMaterial::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  // The renderer begins materials before their first Update: the shader
  // and the tweaks the engine is to bind are read here.
  Interval valid = FOREVER;
  Update(t, valid);
  const bool textureScale = !pblock || pblock->GetInt(kUseTextureScale, 0) != 0;
  // The -1 makes beginRender() keep its default unitScale. Without a parameter block the master
  // scale is used.
  instance.masterScale = textureScale ? GetCOREInterface()->GetMasterScaleMetres() : -1.0f;
  KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
  if (!log) log = KUtils::getKaloProgressCallback();
  instance.beginRender(core ? core->getNumThreads() : 1, log);
  renderBegunFlag = 1;
}

void SkeletonMaterial::renderEnd(KUtils::KaloCore* core) {
  instance.endRender();
  KaloMaterials::SkeletonMaterial::renderEnd(core);
}

KUtils::BSDFSampler* SkeletonMaterial::getBSDF(KUtils::KaloContext& ctx, int flags) {
  return instance.evaluate(ctx, (flags & 1) != 0 || !doubleSided);
}

void SkeletonMaterial::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) { instance.release(ctx, bsdf); }

// ---- UVW generator

namespace {

KUtils::Vector timesRows(const KUtils::Vector& p, const float t[4][3]) {
  return KUtils::Vector(p.x * t[0][0] + p.y * t[1][0] + p.z * t[2][0] + t[3][0],
                        p.x * t[0][1] + p.y * t[1][1] + p.z * t[2][1] + t[3][1],
                        p.x * t[0][2] + p.y * t[1][2] + p.z * t[2][2] + t[3][2]);
}

// Rows a, b, c inverted in double precision; a singular matrix gives the
// identity (the mapping then keeps the point's own axes).
KUtils::Matrix inverseRows(const KUtils::Vector& a, const KUtils::Vector& b, const KUtils::Vector& c, bool* ok) {
  const double m[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
  const double d = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  KUtils::Matrix r = KUtils::Matrix::identity();
  if (!std::isfinite(d) || std::fabs(d) < 1e-30) {
    if (ok) *ok = false;
    return r;
  }
  double inv[3][3];
  inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
  inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
  inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
  for (int i = 0; i < 3; i++) r.setRow(i, KUtils::Vector(float(inv[i][0]), float(inv[i][1]), float(inv[i][2])));
  if (ok) *ok = true;
  return r;
}

// Row-matrix product a x b (rows of a times b).
KUtils::Matrix rowProduct(const KUtils::Matrix& a, const KUtils::Matrix& b) {
  // Meant for row vectors: a is applied first, then b.
  KUtils::Matrix r;
  for (int i = 0; i < 3; i++) {
    const KUtils::Vector row = a.getRow(i);
    r.setRow(i, b.getRow(0) * row.x + b.getRow(1) * row.y + b.getRow(2) * row.z);
  }
  return r;
}

KUtils::Vector scaledCross(const KUtils::Vector& a, const KUtils::Vector& b) {
  const KUtils::Vector c = cross(a, b);
  // The result's length is the square root of the cross product's, which for perpendicular edges
  // is their geometric mean: lengths 2 and 8 give 4. This keeps the third axis in scale with the
  // other two. A zero product is returned as it is.
  const float l = std::sqrt(c.length());
  return l > 0.0f ? c / l : c;
}

KUtils::Vector point3(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }

}  // namespace

// Object coordinates and the hit point are divided by 40 here, which uvwTransformAt() does not do;
// channel coordinates are used as they are. All pass through uvwTransform.
KUtils::Vector SkeletonMaterial::uvwAt(const KUtils::KaloContext& rc) {
  ShadeContext& sc = const_cast<KUtils::KaloContext&>(rc).getInterface();
  KUtils::Vector p;
  if (mappingType == 0)
    p = point3(sc.PointTo(sc.P(), REF_OBJECT)) / 40.0f;
  else if (mappingType == 1)
    p = rc.getHitPoint() / 40.0f;
  else
    p = point3(sc.UVW(mappingChannel));
  return timesRows(p, uvwTransform);
}

KUtils::Vector SkeletonMaterial::uvwFilterSize(const KUtils::KaloContext&) {
  return KUtils::Vector(0.01f, 0.01f, 0.01f);
}

// q receives the mapped point. The rows of m are the images of the x, y and z axes, so a direction
// is mapped as a row vector times m. The result is true for each mapping type; a singular inverse
// is replaced by the identity.
bool SkeletonMaterial::uvwTransformAt(const KUtils::KaloContext& rc, KUtils::Matrix& m, KUtils::Vector& q) {
  m = KUtils::Matrix::identity();
  if (mappingType == 0) {
    if (KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(rc)) {
      q = os->pointToObject(rc, rc.getHitPoint());
      m.setRow(0, os->vectorToObject(rc, KUtils::Vector(1, 0, 0)));
      m.setRow(1, os->vectorToObject(rc, KUtils::Vector(0, 1, 0)));
      m.setRow(2, os->vectorToObject(rc, KUtils::Vector(0, 0, 1)));
    } else {
      // Without an object space the point is the origin and m stays the identity until
      // uvwTransform is applied.
      q = KUtils::Vector(0, 0, 0);
    }
  } else if (mappingType == 1) {
    q = rc.getHitPoint();
  } else {
    ShadeContext& sc = const_cast<KUtils::KaloContext&>(rc).getInterface();
    Point3 dp[3];
    sc.DPdUVW(dp, mappingChannel);
    const KUtils::Vector a = point3(dp[0]), b = point3(dp[1]);
    q = point3(sc.UVW(mappingChannel));
    if (smoothDerivatives) {
      // Rows a and b are the point's change per unit of U and V, so the inverse takes a change of
      // position to a change of UVW.
      m = inverseRows(a, b, scaledCross(a, b), nullptr);
    } else {
      const KUtils::Vector px = rc.dPdx, py = rc.dPdy;
      // The footprint has only two edges. The third is the reversed normal, scaled by the root of
      // the area they span: perpendicular edges of 0.01 and 0.04 give 0.02.
      const KUtils::Vector pz = -rc.normal * std::sqrt(cross(px, py).length());
      KUtils::Matrix w;
      w.setRow(0, a);
      w.setRow(1, b);
      w.setRow(2, scaledCross(a, b));
      m = rowProduct(inverseRows(px, py, pz, nullptr), w);
    }
  }
  KUtils::Matrix t;
  // The offset row is left out of m, since a direction does not move with the origin; timesRows()
  // applies it to q.
  for (int i = 0; i < 3; i++) t.setRow(i, KUtils::Vector(uvwTransform[i][0], uvwTransform[i][1], uvwTransform[i][2]));
  m = rowProduct(m, t);
  q = timesRows(q, uvwTransform);
  return true;
}

}  // namespace KaloSimbiont
