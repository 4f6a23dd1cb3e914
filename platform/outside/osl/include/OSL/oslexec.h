// The shading system of the stand-in: loads compiled shaders, builds shader
// groups with instance values and runs them per shading point with an
// interpreter of its own, calling the renderer's services for textures,
// the environment, tracing and named transforms.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Imath before OpenImageIO, which otherwise declares a vector of its own.
#include <Imath/ImathVec.h>

#include <OpenImageIO/texture.h>

#include "OSL/oslclosure.h"
#include "OSL/oslconfig.h"

namespace OSL_Kalo {

using OIIO::TextureOpt;
using OIIO::TextureSystem;

struct ShaderGlobals {
  Vec3 P, dPdx, dPdy, dPdz;
  Vec3 I, dIdx, dIdy;
  Vec3 N, Ng;
  float u, dudx, dudy;
  float v, dvdx, dvdy;
  Vec3 dPdu, dPdv;
  float time, dtime;
  Vec3 dPdtime;
  Vec3 Ps, dPsdx, dPsdy;
  void* renderstate;
  void* tracedata;
  void* objdata;
  void* context;
  void* renderer;
  TransformationPtr object2common;
  TransformationPtr shader2common;
  ClosureColor* Ci;
  float surfacearea;
  int raytype;
  int flipHandedness;
  int backfacing;
};

class ShadingContext;
class PerThreadInfo;
class ShaderGroup;
class ShaderSymbol;
class ShadingSystem;
using ShaderGroupRef = std::shared_ptr<ShaderGroup>;

namespace detail {
struct BoundShader;
struct RunnerAccess;
}  // namespace detail

// A group's executions on one context with what execute() works out at
// every call found once (the group's lone layer, its state in the context,
// the budget, the names getattribute answers): a call copies the globals
// in and runs the layer. A group of several layers, or one whose stream
// needs more set-up, runs as execute() runs it. It holds the group it was
// made for, so that group stays alive and runs() tells a group built again
// (a new group) from it. Used by one thread at a time, like its context,
// and not past the context's release.
class ShaderRunner {
 public:
  ShaderRunner() = default;
  bool runs(const ShaderGroup* g) const { return g && g == group.get(); }
  // What execute(ctx, group, sg) does and answers (false when not made).
  bool run(ShaderGlobals& sg);
  // The three floats of sym (a triple of the group, found by find_symbol)
  // copied to out by each runInto; null: none.
  void copyOut(const ShaderSymbol* sym);
  // run(sg), then the triple copyOut named to out (out left as it is
  // without one).
  bool runInto(ShaderGlobals& sg, float* out);
  // runInto(sg, out) where this runner's last call was the last thing to
  // touch the context and the record's context, renderer and Ci (nothing
  // has run on the context or been told to it since, nothing has written
  // those fields): the machine code's way does not store them again.
  bool runIntoHeld(ShaderGlobals& sg, float* out);
  // The lone layer is of the kinds the machine code covers (no library
  // call, closure or service), so whichever way it runs, a call writes no
  // field of the record but context, renderer and Ci.
  bool writesNoGlobals() const { return native != nullptr; }

 private:
  friend struct detail::RunnerAccess;
  // The full path: execute() itself (and the copy).
  bool runFully(ShaderGlobals& sg);
  bool runIntoFully(ShaderGlobals& sg, float* out);
  ShaderGroupRef group;
  ShadingSystem* system = nullptr;
  ShadingContext* ctx = nullptr;
  // The group's lone layer (null: every call takes the full path).
  const detail::BoundShader* layer = nullptr;
  std::uint64_t stream = 0;
  const std::atomic<long long>* budget = nullptr;
  const std::string* layerName = nullptr;
  const std::string* groupName = nullptr;
  // The lean layer as machine code, answering true (null: the interpreter
  // runs it); it copies the three floats at byte outByte of the block to
  // out, which is never null.
  bool (*native)(unsigned char* data, const unsigned char* globals, float* out, std::size_t outByte) = nullptr;
  const ShaderSymbol* outSym = nullptr;
  std::size_t outByte = 0;
  bool outInBlock = false;    // the triple lies in the first layer's block
  bool outTemporary = false;  // the triple is a temporary, which the machine code may not store
  // native where the triple lies in its block, else null.
  bool (*nativeInto)(unsigned char* data, const unsigned char* globals, float* out, std::size_t outByte) = nullptr;
};

class RendererServices {
 public:
  // The options of a trace() call.
  struct TraceOpt {
    float mindist = 0.0f;
    float maxdist = 1.0e30f;
    int shade = 0;
    ustring traceset;
  };

  explicit RendererServices(TextureSystem* texsys = nullptr) : m_texturesys(texsys) {}
  virtual ~RendererServices() = default;

  virtual bool get_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform, float time) = 0;
  virtual bool get_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform) = 0;
  virtual bool get_matrix(ShaderGlobals* sg, Matrix44& result, ustring from, float time) = 0;
  virtual bool get_matrix(ShaderGlobals* sg, Matrix44& result, ustring from) {
    return get_matrix(sg, result, from, 0.0f);
  }
  virtual bool get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform, float time);
  virtual bool get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, TransformationPtr xform);
  virtual bool get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, ustring to, float time);
  virtual bool get_inverse_matrix(ShaderGlobals* sg, Matrix44& result, ustring to);
  virtual bool transform_points(ShaderGlobals*, ustring, ustring, float, const Vec3*, Vec3*, int, int) { return false; }
  virtual bool get_attribute(ShaderGlobals*, bool, ustring, TypeDesc, ustring, void*) { return false; }
  virtual bool get_array_attribute(ShaderGlobals*, bool, ustring, TypeDesc, ustring, int, void*) { return false; }
  virtual bool get_userdata(bool, ustring, TypeDesc, ShaderGlobals*, void*) { return false; }
  virtual bool has_userdata(ustring, TypeDesc, ShaderGlobals*) { return false; }
  // Texture lookups; the defaults ask the texture system.
  virtual bool texture(ustring filename, TextureOpt& options, ShaderGlobals* sg, float s, float t, float dsdx,
                       float dtdx, float dsdy, float dtdy, int nchannels, float* result, float* dresultds,
                       float* dresultdt);
  virtual bool texture3d(ustring filename, TextureOpt& options, ShaderGlobals* sg, const Vec3& P, const Vec3& dPdx,
                         const Vec3& dPdy, const Vec3& dPdz, int nchannels, float* result, float* dresultds,
                         float* dresultdt, float* dresultdr);
  virtual bool environment(ustring filename, TextureOpt& options, ShaderGlobals* sg, const Vec3& R, const Vec3& dRdx,
                           const Vec3& dRdy, int nchannels, float* result, float* dresultds, float* dresultdt);
  virtual bool get_texture_info(ShaderGlobals* sg, ustring filename, int subimage, ustring dataname, TypeDesc datatype,
                                void* data);
  virtual bool trace(TraceOpt&, ShaderGlobals*, const Vec3&, const Vec3&, const Vec3&, const Vec3&, const Vec3&,
                     const Vec3&) {
    return false;
  }
  virtual bool getmessage(ShaderGlobals*, ustring, ustring, TypeDesc, void*, bool) { return false; }

  TextureSystem* texturesys() const { return m_texturesys; }

 protected:
  // The texture system the default lookups ask: the services' own, else
  // that of the shading system running the shader.
  TextureSystem* lookupSystem(ShaderGlobals* sg) const;
  TextureSystem* m_texturesys;
};

// A closure the shaders may call: its id, name and parameter table.
using PrepareClosureFunc = void (*)(RendererServices*, int id, void* data);
using SetupClosureFunc = void (*)(RendererServices*, int id, void* data);

class ShadingSystem {
 public:
  static ShadingSystem* create(RendererServices* renderer, TextureSystem* texsys, ErrorHandler* err);
  static void destroy(ShadingSystem* ss);
  virtual ~ShadingSystem() = default;

  // The texture system it was created with (not owned).
  virtual TextureSystem* texturesys() const = 0;

  virtual bool attribute(const std::string& name, TypeDesc type, const void* val) = 0;
  bool attribute(const std::string& name, int val) { return attribute(name, TypeDesc::TypeInt, &val); }
  virtual bool getattribute(const std::string& name, TypeDesc type, void* val) = 0;

  virtual void register_closure(const char* name, int id, const ClosureParam* params, PrepareClosureFunc prepare,
                                SetupClosureFunc setup) = 0;

  // Loads a shader master from object text held in memory.
  virtual bool LoadMemoryCompiledShader(const std::string& shadername, const std::string& buffer) = 0;
  // Drops a loaded master so that the next use reads it again.
  virtual bool forget_shader(const std::string& shadername) = 0;

  virtual bool ShaderGroupBegin(const std::string& groupname) = 0;
  virtual bool ShaderGroupEnd() = 0;
  virtual bool Parameter(const std::string& name, TypeDesc t, const void* val) = 0;
  virtual bool Shader(const std::string& shaderusage, const std::string& shadername, const std::string& layername) = 0;
  // Feeds an output of an earlier layer of the group being built to a
  // parameter of a later one; false with a message for anything else.
  virtual bool ConnectShaders(const std::string& srclayer, const std::string& srcparam, const std::string& dstlayer,
                              const std::string& dstparam) = 0;
  // The group last ended (null when it has no valid layer).
  virtual ShaderGroupRef state() = 0;
  virtual void clear_state() = 0;

  virtual PerThreadInfo* create_thread_info() = 0;
  virtual void destroy_thread_info(PerThreadInfo* info) = 0;
  virtual ShadingContext* get_context(PerThreadInfo* info) = 0;
  virtual void release_context(ShadingContext* ctx) = 0;

  virtual bool execute(ShadingContext* ctx, ShaderGroup& group, ShaderGlobals& globals, bool run = true) = 0;
  // The runner of group on ctx (one that runs nothing without either).
  virtual ShaderRunner prepare(ShadingContext* ctx, const ShaderGroupRef& group) = 0;
  // The value of a symbol of the last execution in ctx (its type in type),
  // null when the group has no such symbol.
  virtual const void* get_symbol(ShadingContext& ctx, ustring name, TypeDesc& type) = 0;
  // The same found once per group ("layer.name" or the latest layer's; null
  // when none), then read per execution without a lookup by name: its type,
  // and its value in the last execution of its group in ctx (null when ctx
  // last ran another group). That address stays the same for every later
  // execution of the group in ctx while ctx runs no other group, so a caller
  // may keep it.
  virtual const ShaderSymbol* find_symbol(const ShaderGroup& group, ustring name) const = 0;
  virtual TypeDesc symbol_typedesc(const ShaderSymbol* sym) const = 0;
  virtual const void* symbol_address(const ShadingContext& ctx, const ShaderSymbol* sym) const = 0;
};

}  // namespace OSL_Kalo
