// Compiling shader text and running it in a shading system of its own.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OSL/oslcomp.h"
#include "OSL/oslexec.h"
#include "OSL/oslquery.h"

namespace osltest {

// A case of a table of shader bodies and what each prints.
struct PrintCase {
  const char* what;
  const char* body;
  const char* prints;
};

// A case's name as a test name: its description, other characters than
// letters and digits as '_'.
inline std::string printCaseName(const ::testing::TestParamInfo<PrintCase>& info) {
  std::string n;
  for (const char* p = info.param.what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

// Executions on many threads report to one handler at once.
struct RecordingHandler : OSL::ErrorHandler {
  void operator()(int code, const std::string& msg) override {
    std::lock_guard<std::mutex> hold(lock);
    messages.push_back({code, msg});
  }
  std::vector<std::pair<int, std::string>> messages;
  std::string all() const {
    std::lock_guard<std::mutex> hold(lock);
    std::string s;
    for (const auto& m : messages) s += m.second + "\n";
    return s;
  }

 private:
  mutable std::mutex lock;
};

// Object text of source (empty on a compile error, whose messages stay in
// handler).
inline std::string compile(const std::string& source, RecordingHandler& handler, const std::string& file = "/tmp/t.osl",
                           std::vector<std::string> options = {}) {
  OSL::CompileRequest r;
  r.sourceFile = file;
  r.sourceText = source;
  r.options = std::move(options);
  r.errhandler = &handler;
  std::unique_ptr<OSL::OSLCompiler, void (*)(OSL::OSLCompiler*)> c(OSL::OSLCompiler::create(),
                                                                   OSL::OSLCompiler::destroy);
  if (!c->compile(r)) return {};
  const long n = c->output();
  std::string out(static_cast<std::size_t>(n), '\0');
  c->output(out.data());
  return out;
}

// Answers transforms, textures, the environment and traces with values
// the tests can tell apart, and records what it was asked.
struct Services : OSL::RendererServices {
  OSL::Matrix44 camera;  // camera to common: a translation by (5, 6, 7)
  Services() {
    camera.m[3][0] = 5;
    camera.m[3][1] = 6;
    camera.m[3][2] = 7;
  }
  std::vector<std::string> textureNames;
  float textureValue[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  bool traceHits = true;
  float lastMaxdist = -1;
  TraceOpt lastTrace;  // the options of the last trace

  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44& r, OSL::TransformationPtr x, float) override {
    if (!x) return false;
    std::memcpy(r.m, x, sizeof r.m);
    return true;
  }
  bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& r, OSL::TransformationPtr x) override {
    return get_matrix(sg, r, x, 0.0f);
  }
  // "camera", and "big": the common space scaled by 2.
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44& r, OSL::ustring from, float) override {
    if (from == "big") {
      r = OSL::Matrix44();
      r.m[0][0] = r.m[1][1] = r.m[2][2] = 2;
      return true;
    }
    if (from != "camera") return false;
    r = camera;
    return true;
  }
  float textureDerivs[4] = {0, 0, 0, 0};  // ds/dx, dt/dx, ds/dy, dt/dy of the last lookup
  OSL::Vec3 envDerivs[2];                 // dR/dx, dR/dy of the last lookup
  bool texture(OSL::ustring name, OSL::TextureOpt&, OSL::ShaderGlobals*, float s, float t, float dsdx, float dtdx,
               float dsdy, float dtdy, int nch, float* result, float*, float*) override {
    textureNames.push_back(name.string());
    textureDerivs[0] = dsdx;
    textureDerivs[1] = dtdx;
    textureDerivs[2] = dsdy;
    textureDerivs[3] = dtdy;
    // A lookup that fails may have written part of the result.
    if (name == "missing.png") {
      for (int i = 0; i < nch; i++) result[i] = 99.0f;
      return false;
    }
    for (int i = 0; i < nch; i++) result[i] = textureValue[i] + (i == 0 ? s : i == 1 ? t : 0.0f);
    return true;
  }
  // Volume lookups: the position's components (then 0.5), recorded with
  // the differentials and options asked for; "missing.vdb" is not there.
  struct Volume {
    std::string name;
    OSL::Vec3 P, dPdx, dPdy, dPdz;
    OSL::TextureOpt opt;
    int nchannels = 0;
  };
  std::vector<Volume> volumes;
  bool texture3d(OSL::ustring name, OSL::TextureOpt& opt, OSL::ShaderGlobals*, const OSL::Vec3& P,
                 const OSL::Vec3& dPdx, const OSL::Vec3& dPdy, const OSL::Vec3& dPdz, int nch, float* result, float*,
                 float*, float*) override {
    volumes.push_back({name.string(), P, dPdx, dPdy, dPdz, opt, nch});
    if (name == "missing.vdb") return false;
    const float v[4] = {P.x, P.y, P.z, 0.5f};
    for (int i = 0; i < nch; i++) result[i] = v[i % 4];
    return true;
  }
  // What the last trace hit: "hitdist" 2.5 after a trace that hit.
  bool getmessage(OSL::ShaderGlobals*, OSL::ustring source, OSL::ustring name, OSL::TypeDesc t, void* val,
                  bool) override {
    if (source != "trace" || name != "hitdist" || t != OSL::TypeDesc::TypeFloat || lastMaxdist < 0) return false;
    *static_cast<float*>(val) = 2.5f;
    return true;
  }
  bool environment(OSL::ustring, OSL::TextureOpt&, OSL::ShaderGlobals*, const OSL::Vec3& R, const OSL::Vec3& dRdx,
                   const OSL::Vec3& dRdy, int nch, float* result, float*, float*) override {
    envDerivs[0] = dRdx;
    envDerivs[1] = dRdy;
    const float v[3] = {R.x, R.y, R.z};
    for (int i = 0; i < nch; i++) result[i] = v[i % 3];
    return true;
  }
  // One attribute, "k": the float 3, or 4 of the object "other"; a frame
  // rate of 24 ("camera:fps"); a resolution of 640 by 480, whole or by
  // element ("camera:resolution").
  bool get_array_attribute(OSL::ShaderGlobals*, bool, OSL::ustring object, OSL::TypeDesc t, OSL::ustring name,
                           int index, void* val) override {
    if (name != "camera:resolution" || !object.empty() || t != OSL::TypeDesc::TypeInt || index < 0 || index > 1)
      return false;
    *static_cast<int*>(val) = index == 0 ? 640 : 480;
    return true;
  }
  bool get_attribute(OSL::ShaderGlobals*, bool, OSL::ustring object, OSL::TypeDesc t, OSL::ustring name,
                     void* val) override {
    if (name == "camera:resolution" && t == OSL::TypeDesc(OSL::TypeDesc::INT, 2) && object.empty()) {
      static_cast<int*>(val)[0] = 640;
      static_cast<int*>(val)[1] = 480;
      return true;
    }
    if (name == "camera:fps" && t == OSL::TypeDesc::TypeFloat && object.empty()) {
      *static_cast<float*>(val) = 24.0f;
      return true;
    }
    if (name != "k" || t != OSL::TypeDesc::TypeFloat) return false;
    if (!object.empty() && object != "other") return false;
    *static_cast<float*>(val) = object.empty() ? 3.0f : 4.0f;
    return true;
  }
  // Texture information: "resolution" of "a.png" is 64 by 32; "exists" of
  // any name but "missing.png" is 1.
  bool get_texture_info(OSL::ShaderGlobals*, OSL::ustring file, int, OSL::ustring name, OSL::TypeDesc t,
                        void* data) override {
    if (name == "resolution" && file == "a.png" && t == OSL::TypeDesc(OSL::TypeDesc::INT, 2)) {
      static_cast<int*>(data)[0] = 64;
      static_cast<int*>(data)[1] = 32;
      return true;
    }
    if (name == "exists" && t == OSL::TypeDesc::TypeInt) {
      *static_cast<int*>(data) = file != "missing.png";
      return true;
    }
    return false;
  }
  bool trace(TraceOpt& o, OSL::ShaderGlobals*, const OSL::Vec3&, const OSL::Vec3&, const OSL::Vec3&, const OSL::Vec3&,
             const OSL::Vec3&, const OSL::Vec3&) override {
    lastMaxdist = o.maxdist;
    lastTrace = o;
    return traceHits;
  }
};

struct DiffuseArgs {
  OSL::Vec3 N;
  float roughness;
};
struct PhongArgs {
  OSL::Vec3 N;
  float exponent;
};
struct RefractionArgs {
  OSL::Vec3 N;
  float eta;
  float glossiness;
};
struct GGXArgs {
  OSL::Vec3 N;
  float roughness;
  float eta;
};

inline OSL::ShaderGlobals flatGlobals(float u = 0.25f, float v = 0.75f) {
  OSL::ShaderGlobals sg{};
  sg.P = {u, v, 0};
  sg.N = sg.Ng = {0, 0, 1};
  sg.I = {0, 0, -1};
  sg.u = u;
  sg.v = v;
  sg.surfacearea = 0.31830987f;
  sg.raytype = 1;  // a camera ray
  return sg;
}

// One shading system with a group built from source.
struct Runner {
  RecordingHandler handler;
  Services services;
  OSL::ShadingSystem* ss = nullptr;
  OSL::PerThreadInfo* info = nullptr;
  OSL::ShadingContext* ctx = nullptr;
  OSL::ShaderGroupRef group;
  OSL::ShaderGlobals sg = flatGlobals();

  Runner() {
    ss = OSL::ShadingSystem::create(&services, nullptr, &handler);
    static const OSL::ClosureParam diffuse[] = {CLOSURE_VECTOR_PARAM(DiffuseArgs, N),
                                                CLOSURE_FLOAT_KEYPARAM(DiffuseArgs, roughness, "roughness"),
                                                CLOSURE_FINISH_PARAM(DiffuseArgs)};
    static const OSL::ClosureParam phong[] = {
        CLOSURE_VECTOR_PARAM(PhongArgs, N), CLOSURE_FLOAT_PARAM(PhongArgs, exponent), CLOSURE_FINISH_PARAM(PhongArgs)};
    static const OSL::ClosureParam none[] = {CLOSURE_FINISH_PARAM(DiffuseArgs)};
    // The renderer's mirror, glass and GGX lobes, which the standard
    // header's physically based closures reach.
    static const OSL::ClosureParam reflection[] = {
        CLOSURE_VECTOR_PARAM(PhongArgs, N), CLOSURE_FLOAT_PARAM(PhongArgs, exponent), CLOSURE_FINISH_PARAM(PhongArgs)};
    static const OSL::ClosureParam refraction[] = {
        CLOSURE_VECTOR_PARAM(RefractionArgs, N), CLOSURE_FLOAT_PARAM(RefractionArgs, eta),
        CLOSURE_FLOAT_KEYPARAM(RefractionArgs, glossiness, "glossiness"), CLOSURE_FINISH_PARAM(RefractionArgs)};
    static const OSL::ClosureParam ggx[] = {CLOSURE_VECTOR_PARAM(GGXArgs, N), CLOSURE_FLOAT_PARAM(GGXArgs, roughness),
                                            CLOSURE_FLOAT_PARAM(GGXArgs, eta), CLOSURE_FINISH_PARAM(GGXArgs)};
    ss->register_closure("diffuse", 0, diffuse, nullptr, nullptr);
    ss->register_closure("phong", 2, phong, nullptr, nullptr);
    ss->register_closure("emission", 10, none, nullptr, nullptr);
    ss->register_closure("transparent", 9, none, nullptr, nullptr);
    ss->register_closure("reflection", 6, reflection, nullptr, nullptr);
    ss->register_closure("refraction", 7, refraction, nullptr, nullptr);
    ss->register_closure("microfacet_ggx", 12, ggx, nullptr, nullptr);
    info = ss->create_thread_info();
    ctx = ss->get_context(info);
  }
  ~Runner() { close(); }
  // Done with the shading system (the frame is finished).
  void close() {
    if (!ss) return;
    ss->release_context(ctx);
    ss->destroy_thread_info(info);
    OSL::ShadingSystem::destroy(ss);
    ss = nullptr;
  }

  // Compiles, loads and builds; false (with the messages kept) on failure.
  bool build(const std::string& source, const std::vector<std::pair<std::string, std::vector<float>>>& floats = {}) {
    const std::string oso = compile(source, handler);
    if (oso.empty()) return false;
    if (!ss->LoadMemoryCompiledShader("/tmp/t", oso)) return false;
    ss->ShaderGroupBegin("g");
    for (const auto& [name, values] : floats) {
      OSL::TypeDesc t = OSL::TypeDesc::TypeFloat;
      if (values.size() > 1) t = OSL::TypeDesc(OSL::TypeDesc::FLOAT, static_cast<int>(values.size()));
      ss->Parameter(name, t, values.data());
    }
    const bool ok = ss->Shader("surface", "/tmp/t", "layer");
    ss->ShaderGroupEnd();
    group = ss->state();
    return ok && group;
  }

  void run() { ASSERT_TRUE(ss->execute(ctx, *group, sg)); }

  std::vector<float> floats(const std::string& name) {
    OSL::TypeDesc t;
    const void* p = ss->get_symbol(*ctx, OSL::ustring(name), t);
    if (!p) return {};
    const std::size_t n = static_cast<std::size_t>(t.numelements()) * t.aggregate;
    std::vector<float> out(n);
    if (t.basetype == OSL::TypeDesc::INT)
      for (std::size_t i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<const int*>(p)[i]);
    else
      std::memcpy(out.data(), p, n * sizeof(float));
    return out;
  }
};

// A shading system with a group of several layers.
struct Group : Runner {
  // Loads each (name, source), adds them as layers of their own name in
  // that order and connects (src layer, src param, dst layer, dst param).
  bool make(const std::vector<std::pair<std::string, std::string>>& layers,
            const std::vector<std::array<std::string, 4>>& links,
            const std::vector<std::pair<std::string, float>>& values = {}) {
    for (const auto& [name, src] : layers) {
      const std::string oso = compile(src, handler);
      if (oso.empty() || !ss->LoadMemoryCompiledShader(name, oso)) return false;
    }
    ss->ShaderGroupBegin("g");
    bool ok = true;
    for (const auto& [name, src] : layers) {
      for (const auto& [p, v] : values)
        if (p.rfind(name + ".", 0) == 0) ss->Parameter(p.substr(name.size() + 1), OSL::TypeDesc::TypeFloat, &v);
      ok = ss->Shader("surface", name, name) && ok;
    }
    for (const auto& l : links) ok = ss->ConnectShaders(l[0], l[1], l[2], l[3]) && ok;
    ss->ShaderGroupEnd();
    group = ss->state();
    return ok && group;
  }
};

// What a built runner's shader prints (printf, one text a call, the place
// taken off) when run once at its shading point; errors in brackets.
inline std::string printedBy(Runner& r) {
  r.handler.messages.clear();
  if (!r.ss->execute(r.ctx, *r.group, r.sg)) return "error: not executed";
  std::string out;
  for (const auto& [code, msg] : r.handler.messages) {
    if (code != OSL::ErrorHandler::EH_INFO) {
      out += "[" + msg + "]";
      continue;
    }
    const std::size_t colon = msg.find(": ");
    out += colon == std::string::npos ? msg : msg.substr(colon + 2);
  }
  return out;
}

// What a shader prints when built from source and run once at the flat
// shading point; "error: " and the messages when it does not compile.
inline std::string printed(const std::string& source) {
  Runner r;
  if (!r.build(source)) return "error: " + r.handler.all();
  return printedBy(r);
}

}  // namespace osltest
