#include "oslengine/oslintegrator.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "OSL/oslquery.h"
#include "glslexec/valueiterator.h"
#include "kalo/context.h"
#include "kalo/objectspace.h"
#include "kutils/numa.h"
#include "oslengine/oslclosures.h"
#include "oslengine/rendererservice.h"
#include "oslengine/texturesystem.h"
#include "oslengine/uvwgenerator.h"

namespace KaloOSL {

namespace {

constexpr float kInvPi = 0.31830987f;

// Every field of the globals set to zero, one store each: a memset of the
// whole record is a string instruction whose start-up costs more than the
// rest of a cheap shading point.
void clearGlobals(OSL::ShaderGlobals& sg) {
  const OSL::Vec3 z{0, 0, 0};
  sg.P = sg.dPdx = sg.dPdy = sg.dPdz = z;
  sg.I = sg.dIdx = sg.dIdy = z;
  sg.N = sg.Ng = z;
  sg.u = sg.dudx = sg.dudy = 0;
  sg.v = sg.dvdx = sg.dvdy = 0;
  sg.dPdu = sg.dPdv = z;
  sg.time = sg.dtime = 0;
  sg.dPdtime = z;
  sg.Ps = sg.dPsdx = sg.dPsdy = z;
  sg.renderstate = sg.tracedata = sg.objdata = sg.context = sg.renderer = nullptr;
  sg.object2common = sg.shader2common = nullptr;
  sg.Ci = nullptr;
  sg.surfacearea = 0;
  sg.raytype = sg.flipHandedness = sg.backfacing = 0;
}
}  // namespace

std::string extensionOf(const std::string& file) {
  std::string p = file;
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::size_t slash = p.find_last_of('/');
  const std::size_t dot = p.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = p.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string shaderNameOf(const std::string& file) {
  std::string p = file;
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::size_t slash = p.find_last_of('/');
  const std::size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p;
}

void ErrorForwarder::operator()(int errcode, const std::string& msg) {
  if (errcode == EH_WARNING)
    owner.warning(msg.c_str());
  else if (errcode == EH_ERROR || errcode == EH_SEVERE)
    owner.error(msg.c_str());
}

OSLIntegrator::OSLIntegrator() : forwarder(*this) {}

OSLIntegrator::~OSLIntegrator() {
  releaseContexts();
  releaseShadingSystem();
}

void OSLIntegrator::setShaderFile(const std::string& f) {
  file = f;
  oso.clear();
}

OSL::CompileRequest OSLIntegrator::compileRequest(const std::string& source) {
  OSL::CompileRequest r;
  r.writeFile = 0;
  r.keepInMemory = 1;
  r.sourceFile = source;
  r.sourceText.clear();
  r.stdoslPath = includePath + "/stdosl.h";
  r.options = {kDefines[0], kDefines[1], "-O2", "-I" + includePath};
  r.errhandler = &forwarder;
  return r;
}

KUtils::ErrorCode OSLIntegrator::compileShader() { return compileFile(file, oso); }

KUtils::ErrorCode OSLIntegrator::compileFile(std::string& source, std::string& text) {
  if (extensionOf(source) != ".osl") return {};
  if (includePath.empty()) return KUtils::ErrorCode(nullptr, kIncludePathNotSet, "OSL include path not set");
  OSL::OSLCompiler* c = OSL::OSLCompiler::create();
  const OSL::CompileRequest r = compileRequest(source);
  KUtils::ErrorCode result;
  if (!c->compile(r)) {
    result = KUtils::ErrorCode(nullptr, kCompileFailed, "Could not compile shader %s (OSL to OSO)", source.c_str());
  } else {
    const long n = c->output();
    if (n < 0) {
      result = KUtils::ErrorCode(nullptr, kCompileFailed, "Wrong compiler output mode for shader %s (OSL to OSO)",
                                 source.c_str());
    } else {
      text.assign(static_cast<std::size_t>(n), '\0');
      c->output(text.data());
      source = c->output_filename();
    }
  }
  OSL::OSLCompiler::destroy(c);
  return result;
}

KUtils::ErrorCode OSLIntegrator::checkShaderSource() const {
  if (file.empty()) return KUtils::ErrorCode(nullptr, kNotAnObjectFile, "Shader source not specified");
  if (extensionOf(file) != ".oso")
    return KUtils::ErrorCode(nullptr, kNotAnObjectFile, "Shader source must be an OSO file");
  return {};
}

KUtils::ErrorCode OSLIntegrator::setupShader() {
  if (file.empty()) return {};
  KUtils::ErrorCode e = compileShader();
  if (e.getHead()) return e;
  const std::string name = shaderNameOf(file);
  if (!oso.empty() && ss) ss->LoadMemoryCompiledShader(name, oso);
  OSL::OSLQuery q;
  if (oso.empty())
    q.open(file, "");
  else
    q.load(oso);
  const std::string qerr = q.error();
  // The reader's reason with the file's name, which a damaged object text's
  // reason alone does not give.
  if (!qerr.empty())
    return KUtils::ErrorCode(
        nullptr, kQueryError, "%s",
        (qerr.find(file) == std::string::npos ? "\"" + file + "\" is refused: " + qerr : qerr).c_str());

  const bool haveColour = !colourOutput.empty(), haveAlpha = !alphaOutput.empty(), haveClosure = !closureOutput.empty();
  auto pickOutput = [&](const OSL::OSLQuery::Parameter& p) {
    if (!p.isoutput) return;
    if (p.isclosure) {
      if (!haveClosure && closureOutput.empty()) closureOutput = p.name.string();
    } else if (p.type == OSL::TypeDesc::TypeColor) {
      if (!haveColour && colourOutput.empty()) colourOutput = p.name.string();
    } else if (p.type == OSL::TypeDesc::TypeFloat) {
      if (!haveAlpha && alphaOutput.empty()) alphaOutput = p.name.string();
    }
  };
  const std::string shaderType = q.shadertype();
  KUtils::ValueIteratorInterface* src = parameterSource;
  if (src && src->hasMore()) {
    bool special = false;
    std::string current = src->name(&special);
    for (std::size_t i = 0; i < q.nparams(); i++) {
      const OSL::OSLQuery::Parameter& p = *q.getparam(i);
      if (p.isoutput) {
        pickOutput(p);
        continue;
      }
      if (p.isstruct || p.varlenarray || p.isclosure || p.name != current) continue;
      const std::size_t count = static_cast<std::size_t>(std::max(1, p.type.arraylen)) * p.type.aggregate;
      const auto base = static_cast<OSL::TypeDesc::BASETYPE>(p.type.basetype);
      if (base == OSL::TypeDesc::INT) {
        if (intValues.size() < count) intValues.resize(count);
        for (std::size_t k = 0; k < count; k++) intValues[k] = src->nextInt();
        if (ss) ss->Parameter(p.name.string(), p.type, intValues.data());
      } else if (base == OSL::TypeDesc::FLOAT) {
        if (floatValues.size() < count) floatValues.resize(count);
        for (std::size_t k = 0; k < count; k++) floatValues[k] = src->nextFloat();
        if (ss) ss->Parameter(p.name.string(), p.type, floatValues.data());
      } else if (base == OSL::TypeDesc::STRING) {
        if (stringValues.size() < count) stringValues.resize(count);
        for (std::size_t k = 0; k < count; k++) {
          // A texture parameter hands its name, then the map that name stands for.
          bool tex = false;
          stringValues[k] = OSL::ustring(src->name(&tex));
          if (tex) {
            Texmap* map = static_cast<Texmap*>(src->nextTexture());
            if (services) services->addTexture(stringValues[k], map);
          }
        }
        if (ss) ss->Parameter(p.name.string(), p.type, stringValues.data());
      } else if (!src->isValid()) {
        return KUtils::ErrorCode(nullptr, kBadParameterValue, "Bad parameter value reached for \"%s\"",
                                 current.c_str());
      }
      if (src->hasMore()) current = src->name(&special);
    }
    valid = ss && ss->Shader(shaderType, name, kLayerName);
  } else {
    valid = ss && ss->Shader(shaderType, name, kLayerName);
    for (std::size_t i = 0; i < q.nparams(); i++) pickOutput(*q.getparam(i));
  }
  return {};
}

bool OSLIntegrator::forgetShader() { return ss && ss->forget_shader(shaderNameOf(file)); }

void OSLIntegrator::createShadingSystem(int threadCount) {
  threads = threadCount > 0 ? threadCount : KUtils::getNumProcessors();
  texsys = new KaloTextureSystem();
  ss = OSL::ShadingSystem::create(services, texsys, &forwarder);
  ss->attribute("lockgeom", 1);
  ss->attribute("opt_elide_unconnected_outputs", 0);
  ss->attribute("llvm_optimize", 3);
  registerClosures(*ss);
  intValues.reserve(64);
  floatValues.reserve(128);
  stringValues.reserve(64);
  perThread.assign(static_cast<std::size_t>(threads), PerThread());
}

bool OSLIntegrator::ensureThreads(int threadCount) {
  if (ss && threadCount <= threads) return false;
  releaseContexts();
  releaseShadingSystem();
  createShadingSystem(threadCount);
  return true;
}

void OSLIntegrator::reportError(const KUtils::ErrorCode& e) {
  char text[1024];
  e.getErrorString(text, sizeof text);
  error(text);
}

bool OSLIntegrator::setupInputLayers() {
  bool ok = true;
  for (InputLayer& layer : inputLayers) {
    KUtils::ErrorCode e = compileFile(layer.shaderFile, layer.compiled);
    if (e.getHead()) {
      reportError(e);
      ok = false;
      continue;
    }
    const std::string name = shaderNameOf(layer.shaderFile);
    OSL::OSLQuery q;
    if (layer.compiled.empty()) {
      q.open(layer.shaderFile, "");
    } else {
      if (!ss->LoadMemoryCompiledShader(name, layer.compiled)) {
        ok = false;
        continue;
      }
      q.load(layer.compiled);
    }
    const std::string qerr = q.error();
    if (!qerr.empty()) {
      error(qerr.c_str());
      ok = false;
      continue;
    }
    ok = ss->Shader(q.shadertype(), name, layer.layerName) && ok;
  }
  return ok;
}

bool OSLIntegrator::linkLayers() {
  bool ok = true;
  for (const LayerLink& l : layerLinks)
    ok = ss->ConnectShaders(l.srcLayer, l.srcParam, l.dstLayer.empty() ? kLayerName : l.dstLayer, l.dstParam) && ok;
  return ok;
}

void OSLIntegrator::buildShaderGroup() {
  if (!ss) return;
  ss->ShaderGroupBegin("default_group_name");
  // A layer that could not be made, or a link that could not be, leaves
  // the shader without what it was built to read: no valid shader.
  const bool layersMade = setupInputLayers();
  KUtils::ErrorCode e = setupShader();
  if (e.getHead()) {
    valid = false;
    reportError(e);
  }
  if (valid && !(layersMade && linkLayers())) valid = false;
  ss->ShaderGroupEnd();
  group = ss->state();
  if (!group) valid = false;
  for (auto& t : perThread) {
    if (!t.info) t.info = ss->create_thread_info();
    if (!t.ctx) t.ctx = ss->get_context(t.info);
    t.ss = ss;
    // Outputs found in a group before are of that group only (a new one may
    // take its address).
    t.colour = t.alpha = t.closure = Output();
  }
}

void OSLIntegrator::releaseContexts() {
  uvwGenerator = nullptr;
  parameterSource = nullptr;
  valid = false;
  if (!ss) return;
  for (auto& t : perThread) {
    if (t.ctx) ss->release_context(t.ctx);
    if (t.info) ss->destroy_thread_info(t.info);
    t = PerThread();
  }
  ss->clear_state();
  group.reset();
}

void OSLIntegrator::releaseShadingSystem() {
  // The contexts belong to the system: a caller that did not give them
  // back first would leave them behind it.
  releaseContexts();
  // No shader without the system: valid stands for threads and their slots.
  valid = false;
  perThread.clear();
  if (ss) OSL::ShadingSystem::destroy(ss);
  ss = nullptr;
  delete texsys;
  texsys = nullptr;
  threads = -1;
}

const void* OSLIntegrator::findOutput(Output& o, const std::string& name, const PerThread& t, OutputKind kind) {
  o.group = group.get();
  o.name = name;
  o.sym = group ? ss->find_symbol(*group, OSL::ustring(name)) : nullptr;
  const OSL::TypeDesc type = ss->symbol_typedesc(o.sym);
  // Checked once: an output of another type is never read.
  const bool fits = o.sym && (kind == OutputKind::Colour  ? type == OSL::TypeDesc::TypeColor
                              : kind == OutputKind::Alpha ? type == OSL::TypeDesc::TypeFloat
                                                          : type.basetype == OSL::TypeDesc::PTR);
  o.at = fits ? ss->symbol_address(*t.ctx, o.sym) : nullptr;
  // A context that has not run the group yet has no place for it: asked
  // again next time.
  if (fits && !o.at) o.group = nullptr;
  return o.at;
}

// The runner copies the colour output out itself when it is a colour.
[[gnu::noinline]] void OSLIntegrator::prepareRunner(PerThread& t) {
  t.runner = ss->prepare(t.ctx, group);
  t.runnerColour = colourOutput;
  const OSL::ShaderSymbol* sym = colourOutput.empty() ? nullptr : ss->find_symbol(*group, OSL::ustring(colourOutput));
  t.runner.copyOut(sym && ss->symbol_typedesc(sym) == OSL::TypeDesc::TypeColor ? sym : nullptr);
}

// Inlined into both callers: the flat point's reads no closure.
[[gnu::always_inline]] inline void OSLIntegrator::readOutputs(int thread, KUtils::Color& colour, KUtils::Color& alpha,
                                                              bool closure) {
  PerThread& t = perThread[static_cast<std::size_t>(thread)];
  if (!colourOutput.empty())
    if (const auto* c = static_cast<const float*>(output(t.colour, colourOutput, t, OutputKind::Colour)))
      colour = KUtils::Color(c[0], c[1], c[2]);
  if (!alphaOutput.empty())
    if (const auto* a = static_cast<const float*>(output(t.alpha, alphaOutput, t, OutputKind::Alpha)))
      alpha = KUtils::Color(*a, *a, *a);
  if (closure && !closureOutput.empty())
    if (const void* p = output(t.closure, closureOutput, t, OutputKind::Closure))
      t.sg.Ci = *static_cast<OSL::ClosureColor* const*>(p);
}

const OSL::ClosureColor* OSLIntegrator::execute(KUtils::KaloContext& ctx, KUtils::Color& colour, KUtils::Color& alpha) {
  colour = KUtils::Color(0, 0, 0);
  alpha = KUtils::Color(1, 1, 1);
  if (!valid || !group) return nullptr;
  const int thread = ctx.getThreadIndex();
  if (thread < 0 || thread >= threads) return nullptr;
  fillGlobals(ctx, thread);
  OSL::ShaderGlobals& sg = perThread[static_cast<std::size_t>(thread)].sg;
  run(perThread[static_cast<std::size_t>(thread)], sg);
  readOutputs(thread, colour, alpha, true);
  return sg.Ci;
}

void OSLIntegrator::fillGlobals(KUtils::KaloContext& ctx, int thread) {
  OSL::ShaderGlobals& sg = perThread[static_cast<std::size_t>(thread)].sg;
  perThread[static_cast<std::size_t>(thread)].flatHeld = false;
  clearGlobals(sg);
  auto v3 = [](const KUtils::Vector& v) { return OSL::Vec3{v.x, v.y, v.z}; };
  sg.P = {static_cast<float>(ctx.hitPoint[0] + frameOrigin[0]), static_cast<float>(ctx.hitPoint[1] + frameOrigin[1]),
          static_cast<float>(ctx.hitPoint[2] + frameOrigin[2])};
  sg.dPdx = v3(ctx.dPdx);
  sg.dPdy = v3(ctx.dPdy);
  sg.I = v3(ctx.rayDir);
  sg.dIdx = v3(ctx.rayDiffs.dDdx);
  sg.dIdy = v3(ctx.rayDiffs.dDdy);
  sg.N = v3(ctx.normal);
  sg.Ng = v3(ctx.gnormal);
  if (uvwGenerator) {
    float uvw[3];
    bool ok = false;
    uvwGenerator->getUVWcoords(ctx, uvw, ok);
    if (ok) {
      sg.u = uvw[0];
      sg.v = uvw[1];
    }
    uvwGenerator->getUVWderivs(ctx, uvw, ok);
    if (ok) {
      sg.dudx = sg.dvdx = uvw[0];
      sg.dudy = sg.dvdy = uvw[1];
    }
  }
  TransformRecord shader;
  bool basesValid = false;
  if (uvwGenerator) {
    const TransformRecord bases = uvwGenerator->getUVWbases(ctx, basesValid);
    if (basesValid) {
      const TransformRecord n = KaloRendererService::inverse(bases);
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) shader.m[i][j] = n.m[i][j];
      sg.dPdu = {n.m[0][0], n.m[0][1], n.m[0][2]};
      sg.dPdv = {n.m[1][0], n.m[1][1], n.m[1][2]};
      for (int j = 0; j < 3; j++) {
        double s = 0;
        for (int k = 0; k < 3; k++) s += (static_cast<double>(bases.t[k]) + frameOrigin[k]) * n.m[k][j];
        shader.t[j] = static_cast<float>(-s);
      }
    }
  }
  if (services) sg.shader2common = services->setShaderTransform(shader, thread);
  // The object's own axes and origin in world space, when its instance
  // answers for them.
  TransformRecord object;
  auto* space = ctx.shadeInstance ? static_cast<KUtils::ObjectSpaceInterface*>(
                                        ctx.shadeInstance->getInterface(KUtils::ids::kObjectShadeInstance))
                                  : nullptr;
  if (space) {
    const KUtils::Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++) {
      const KUtils::Vector row = space->vectorFromObject(ctx, axes[i]);
      object.m[i][0] = row.x;
      object.m[i][1] = row.y;
      object.m[i][2] = row.z;
    }
    // The world origin in object space is -t M^-1, so t = -(o M).
    const KUtils::Vector o = space->pointToObject(ctx, KUtils::Vector(0, 0, 0));
    for (int j = 0; j < 3; j++) object.t[j] = -(o.x * object.m[0][j] + o.y * object.m[1][j] + o.z * object.m[2][j]);
  }
  for (int i = 0; i < 3; i++) object.t[i] = static_cast<float>(static_cast<double>(object.t[i]) + frameOrigin[i]);
  if (services) sg.object2common = services->setObjectTransform(object, thread);
  sg.time = ctx.time;
  sg.renderstate = &ctx;
  sg.objdata = ctx.shadeInstance;
  sg.surfacearea = kInvPi;
  const std::uint32_t f = ctx.rayFlags;
  sg.raytype = ((f & 0x1) ? 1 : 0) | ((f & 0x8) ? 2 : 0) | ((f & 0x2) ? 4 : 0) | ((f & 0x4) ? 8 : 0) |
               ((f & 0x10) ? 16 : 0) | ((f & 0x1000) ? 32 : 0);
  sg.backfacing = ctx.backSide;
  sg.flipHandedness = ctx.normalFlipped;
}

namespace {

// What every flat point shares, then its own coordinates: one copy of a
// record is a few wide moves, cheaper than a store for each field. Made
// as the library loads (no guard to test at each point).
const OSL::ShaderGlobals kFlat = [] {
  OSL::ShaderGlobals g;
  clearGlobals(g);
  g.dPdx = {1, 0, 0};
  g.dPdy = {0, 1, 0};
  g.I = {0, 0, -1};
  g.dIdx = {1, 0, -1};
  g.dIdy = {0, 1, -1};
  g.N = g.Ng = {0, 0, 1};
  g.dPdu = {1, 0, 0};
  g.dPdv = {0, 1, 0};
  g.surfacearea = kInvPi;
  return g;
}();

}  // namespace

// A flat point's own fields, written over the flat record.
[[gnu::always_inline]] inline void OSLIntegrator::writePoint(OSL::ShaderGlobals& sg, float u, float v, float dx,
                                                             float dy, int thread, void* traceData) {
  sg.P.x = u;
  sg.P.y = v;
  sg.u = u;
  sg.v = v;
  sg.dudx = sg.dvdx = dx;
  sg.dudy = sg.dvdy = dy;
  if (services) services->setIdentities(thread, sg.shader2common, sg.object2common);
  sg.tracedata = traceData;
}

void OSLIntegrator::executeAtUV(float u, float v, float dx, float dy, int thread, KUtils::Color& colour,
                                KUtils::Color& alpha, void* traceData) {
  colour = KUtils::Color(0, 0, 0);
  alpha = KUtils::Color(1, 1, 1);
  // valid only with a shading system, so threads is its count (one
  // unsigned compare takes the negative ones too).
  if (!valid || !group || static_cast<unsigned>(thread) >= static_cast<unsigned>(threads)) return;
  PerThread& t = perThread[static_cast<std::size_t>(thread)];
  // The shortest way: the record holds the flat point's, the colour alone
  // is asked for and the last flat point ran this runner (flatHeld is set
  // only there, after writesNoGlobals, and cleared wherever the runner is
  // made again), so only the point's fields and the colour are written;
  // it calls nothing before the runner, so it saves no registers.
  if (t.flatHeld && alphaOutput.empty() && runnerReady(t)) {
    writePoint(t.sg, u, v, dx, dy, thread, traceData);
    t.runner.runIntoHeld(t.sg, &colour.r);
    return;
  }
  flatPoint(t, u, v, dx, dy, thread, colour, alpha, traceData);
}

[[gnu::noinline]] void OSLIntegrator::flatPoint(PerThread& t, float u, float v, float dx, float dy, int thread,
                                                KUtils::Color& colour, KUtils::Color& alpha, void* traceData) {
  OSL::ShaderGlobals& sg = t.sg;
  if (!t.flatHeld) writeFlat(sg);
  writePoint(sg, u, v, dx, dy, thread, traceData);
  // The colour alone: the runner writes it and this frame is gone first.
  if (alphaOutput.empty() && runnerReady(t)) {
    t.flatHeld = t.runner.writesNoGlobals();
    t.runner.runInto(sg, &colour.r);
    return;
  }
  // The services a full run calls may write to the record.
  t.flatHeld = false;
  runAtUV(t, sg, thread, colour, alpha);
}

// Out of line: the flat point's shortest way keeps few registers.
[[gnu::noinline]] void OSLIntegrator::writeFlat(OSL::ShaderGlobals& sg) {
  // Copied but for the fields a point sets: the record is the flat point's
  // whatever it held before (a hit's fields, a host's writes).
  auto copy = [&sg](std::size_t from, std::size_t to) {
    std::memcpy(reinterpret_cast<char*>(&sg) + from, reinterpret_cast<const char*>(&kFlat) + from, to - from);
  };
  // The record's runs of zeros (time to renderstate, objdata to Ci) are
  // stored, not copied: half the instructions.
  auto clear = [&sg](std::size_t from, std::size_t to) {
    std::memset(reinterpret_cast<char*>(&sg) + from, 0, to - from);
  };
  copy(0, offsetof(OSL::ShaderGlobals, u));
  copy(offsetof(OSL::ShaderGlobals, dPdu), offsetof(OSL::ShaderGlobals, time));
  clear(offsetof(OSL::ShaderGlobals, time), offsetof(OSL::ShaderGlobals, tracedata));
  clear(offsetof(OSL::ShaderGlobals, objdata), offsetof(OSL::ShaderGlobals, surfacearea));
  copy(offsetof(OSL::ShaderGlobals, surfacearea), sizeof(OSL::ShaderGlobals));
}

[[gnu::noinline]] void OSLIntegrator::runAtUV(PerThread& t, OSL::ShaderGlobals& sg, int thread, KUtils::Color& colour,
                                              KUtils::Color& alpha) {
  if (!runnerReady(t)) prepareRunner(t);
  if (alphaOutput.empty()) {
    t.runner.runInto(sg, &colour.r);
    return;
  }
  t.runner.run(sg);
  readOutputs(thread, colour, alpha, false);
}

}  // namespace KaloOSL
