// The texture system the engine hands its shading system. A shader's
// lookups of host maps are answered by the renderer services; this one
// answers nothing: every lookup fails, every query is empty, and the
// texts it is asked for read "not implemented".
#pragma once

// Imath before OpenImageIO, which only declares the vector.
#include <Imath/ImathVec.h>

#include <OpenImageIO/texture.h>

namespace KaloOSL {

// The integrator's createShadingSystem makes one with new and passes it to ShadingSystem::create;
// releaseShadingSystem destroys the shading system first and deletes this object afterwards, since
// the system holds a pointer to it until then. Most members come in a form that takes a file name
// and a form that takes a handle with a thread record. Declaring one overload of a name hides the
// base's others of that name, so whole sets are overridden together, and override makes the
// compiler reject a signature that drifts from the base's.
class KaloTextureSystem : public OIIO::TextureSystem {
 public:
  using Perthread = OIIO::TextureSystem::Perthread;
  using TextureHandle = OIIO::TextureSystem::TextureHandle;
  using V3fParam = OIIO::V3fParam;
  using ustring = OIIO::ustring;
  using string_view = OIIO::string_view;
  using TypeDesc = OIIO::TypeDesc;
  using TextureOpt = OIIO::TextureOpt;
  using TextureOptBatch = OIIO::TextureOptBatch;
  using TextureOptions = OIIO::TextureOptions;
  using RunMask = OIIO::Tex::RunMask;
  using Runflag = OIIO::Runflag;
  // VaryingRef is itself a template, so its short name needs an alias template where the other
  // types need a plain alias.
  template <class T>
  using VaryingRef = OIIO::VaryingRef<T>;

  // liveCount covers the whole process, so construction here and destruction below have to stay
  // balanced for its number to mean anything.
  KaloTextureSystem();
  // The destructor is virtual, so a delete through a base pointer ends here too, and the
  // deallocation function is then looked up in this class, which finds the public operator delete
  // below.
  ~KaloTextureSystem() override;
  // The base keeps its delete private (its objects come from its own
  // factory); ours are made with new by the engine.
  static void operator delete(void* p) { ::operator delete(p); }

  // How many exist in the process.
  static int liveCount();

  // The options of lane `lane` of a batch as the options of one point.
  static TextureOpt pointOptions(const TextureOptBatch& batch, int lane);

  // The general setter: type says how the memory at val is to be read, so the two must agree. The
  // overloads below take one plain value each; a literal such as 1 picks int, 1.0 picks double and
  // 1.0f picks float. The attributes createShadingSystem sets go to the shading system, not to
  // this object.
  bool attribute(string_view name, TypeDesc type, const void* val) override;
  bool attribute(string_view name, int val) override;
  bool attribute(string_view name, float val) override;
  bool attribute(string_view name, double val) override;
  bool attribute(string_view name, string_view val) override;
  // The general getter writes raw memory through val, which must have room for a value of the
  // given type. The return value is what tells an answer from no answer, so test it before reading
  // val.
  bool getattribute(string_view name, TypeDesc type, void* val) const override;
  bool getattribute(string_view name, int& val) const override;
  bool getattribute(string_view name, float& val) const override;
  bool getattribute(string_view name, double& val) const override;
  // This form yields a character pointer and the std::string form below yields a copy the caller
  // owns; only the latter is independent of whoever holds the text.
  bool getattribute(string_view name, char** val) const override;
  bool getattribute(string_view name, std::string& val) const override;
  // Its answer is a type and not a success flag; a default-constructed TypeDesc is the library's
  // way to say there is no known type.
  TypeDesc getattributetype(string_view name) const override;

  // Perthread is an opaque record here, passed around by pointer only. The integrator's own thread
  // records come from ShadingSystem::create_thread_info and are a different type, so the two must
  // not be mixed.
  Perthread* get_perthread_info(Perthread* thread_info) override;
  Perthread* create_thread_info() override;
  void destroy_thread_info(Perthread* threadinfo) override;
  // A handle stands for a file name in the overloads that take one. Callers should ask good()
  // about it before relying on it, because a handle is only a pointer and carries no status of its
  // own.
  TextureHandle* get_texture_handle(ustring filename, Perthread* thread_info) override;
  bool good(TextureHandle* texture_handle) override;
  ustring filename_from_handle(TextureHandle* handle) override;

  // The one-point lookup by name, which the batched forms come down to. The arguments match those
  // of MaxRendererService::texture apart from the shader globals, but the outcome differs: that
  // one returns true even for a name it does not know, while a lookup here fails.
  bool texture(ustring filename, TextureOpt& options, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
               int nchannels, float* result, float* dresultds, float* dresultdt) override;
  // The same lookup with the file already resolved to a handle and the caller's thread record
  // supplied, so neither has to be found again for each point.
  bool texture(TextureHandle* texture_handle, Perthread* thread_info, TextureOpt& options, float s, float t, float dsdx,
               float dtdx, float dsdy, float dtdy, int nchannels, float* result, float* dresultds,
               float* dresultdt) override;
  // A volume lookup takes a position in place of s and t, a third derivative dPdz, and a third
  // result derivative dresultdr. V3fParam lets callers pass their own three-float vector types.
  bool texture3d(ustring filename, TextureOpt& options, V3fParam P, V3fParam dPdx, V3fParam dPdy, V3fParam dPdz,
                 int nchannels, float* result, float* dresultds, float* dresultdt, float* dresultdr) override;
  bool texture3d(TextureHandle* texture_handle, Perthread* thread_info, TextureOpt& options, V3fParam P, V3fParam dPdx,
                 V3fParam dPdy, V3fParam dPdz, int nchannels, float* result, float* dresultds, float* dresultdt,
                 float* dresultdr) override;
  // There is no nchannels here: a shadow lookup yields one float, so result needs room for a
  // single value per point.
  bool shadow(ustring filename, TextureOpt& options, V3fParam P, V3fParam dPdx, V3fParam dPdy, float* result,
              float* dresultds, float* dresultdt) override;
  bool shadow(TextureHandle* texture_handle, Perthread* thread_info, TextureOpt& options, V3fParam P, V3fParam dPdx,
              V3fParam dPdy, float* result, float* dresultds, float* dresultdt) override;
  // Here R is a direction rather than a position, with its derivatives in x and y only.
  bool environment(ustring filename, TextureOpt& options, V3fParam R, V3fParam dRdx, V3fParam dRdy, int nchannels,
                   float* result, float* dresultds, float* dresultdt) override;
  bool environment(TextureHandle* texture_handle, Perthread* thread_info, TextureOpt& options, V3fParam R,
                   V3fParam dRdx, V3fParam dRdy, int nchannels, float* result, float* dresultds,
                   float* dresultdt) override;

  // Batches: each active lane's options become one point's, handed to the
  // one-point form.
  bool texture(ustring filename, TextureOptBatch& options, RunMask mask, const float* s, const float* t,
               const float* dsdx, const float* dtdx, const float* dsdy, const float* dtdy, int nchannels, float* result,
               float* dresultds, float* dresultdt) override;
  // In a batch, bit i of the mask stands for lane i, so a mask of 5 (binary 101) makes lanes 0 and
  // 2 active and leaves the others out. pointOptions is called with such a lane index. The
  // coordinate pointers address one value per lane.
  bool texture(TextureHandle* texture_handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
               const float* s, const float* t, const float* dsdx, const float* dtdx, const float* dsdy,
               const float* dtdy, int nchannels, float* result, float* dresultds, float* dresultdt) override;
  // Three-component inputs arrive as plain floats, grouped by component in the library's batch
  // layout: all the x values, then all the y, then all the z, not one vector after another.
  bool texture3d(ustring filename, TextureOptBatch& options, RunMask mask, const float* P, const float* dPdx,
                 const float* dPdy, const float* dPdz, int nchannels, float* result, float* dresultds, float* dresultdt,
                 float* dresultdr) override;
  bool texture3d(TextureHandle* texture_handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
                 const float* P, const float* dPdx, const float* dPdy, const float* dPdz, int nchannels, float* result,
                 float* dresultds, float* dresultdt, float* dresultdr) override;
  bool environment(ustring filename, TextureOptBatch& options, RunMask mask, const float* R, const float* dRdx,
                   const float* dRdy, int nchannels, float* result, float* dresultds, float* dresultdt) override;
  bool environment(TextureHandle* texture_handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
                   const float* R, const float* dRdx, const float* dRdy, int nchannels, float* result, float* dresultds,
                   float* dresultdt) override;
  // As in the one-point form there is no channel count, so result holds one float per lane.
  bool shadow(ustring filename, TextureOptBatch& options, RunMask mask, const float* P, const float* dPdx,
              const float* dPdy, float* result, float* dresultds, float* dresultdt) override;
  bool shadow(TextureHandle* texture_handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
              const float* P, const float* dPdx, const float* dPdy, float* result, float* dresultds,
              float* dresultdt) override;

  // The multi-point forms of older callers.
  bool texture(ustring filename, TextureOptions& options, Runflag* runflags, int beginactive, int endactive,
               VaryingRef<float> s, VaryingRef<float> t, VaryingRef<float> dsdx, VaryingRef<float> dtdx,
               VaryingRef<float> dsdy, VaryingRef<float> dtdy, int nchannels, float* result, float* dresultds,
               float* dresultdt) override;
  // Points run from beginactive up to but not including endactive, and runflags switches single
  // points off within that range: 2 and 5 cover points 2, 3 and 4. A VaryingRef carries a pointer
  // and a step, so one value can serve all points with a step of zero.
  bool texture(TextureHandle* texture_handle, Perthread* thread_info, TextureOptions& options, Runflag* runflags,
               int beginactive, int endactive, VaryingRef<float> s, VaryingRef<float> t, VaryingRef<float> dsdx,
               VaryingRef<float> dtdx, VaryingRef<float> dsdy, VaryingRef<float> dtdy, int nchannels, float* result,
               float* dresultds, float* dresultdt) override;
  // Vectors are whole Imath::V3f values here, unlike the component-grouped floats of the batched
  // overload, so data cannot be passed from one form to the other unchanged.
  bool texture3d(ustring filename, TextureOptions& options, Runflag* runflags, int beginactive, int endactive,
                 VaryingRef<Imath::V3f> P, VaryingRef<Imath::V3f> dPdx, VaryingRef<Imath::V3f> dPdy,
                 VaryingRef<Imath::V3f> dPdz, int nchannels, float* result, float* dresultds, float* dresultdt,
                 float* dresultdr) override;
  bool texture3d(TextureHandle* texture_handle, Perthread* thread_info, TextureOptions& options, Runflag* runflags,
                 int beginactive, int endactive, VaryingRef<Imath::V3f> P, VaryingRef<Imath::V3f> dPdx,
                 VaryingRef<Imath::V3f> dPdy, VaryingRef<Imath::V3f> dPdz, int nchannels, float* result,
                 float* dresultds, float* dresultdt, float* dresultdr) override;
  bool environment(ustring filename, TextureOptions& options, Runflag* runflags, int beginactive, int endactive,
                   VaryingRef<Imath::V3f> R, VaryingRef<Imath::V3f> dRdx, VaryingRef<Imath::V3f> dRdy, int nchannels,
                   float* result, float* dresultds, float* dresultdt) override;
  bool environment(TextureHandle* texture_handle, Perthread* thread_info, TextureOptions& options, Runflag* runflags,
                   int beginactive, int endactive, VaryingRef<Imath::V3f> R, VaryingRef<Imath::V3f> dRdx,
                   VaryingRef<Imath::V3f> dRdy, int nchannels, float* result, float* dresultds,
                   float* dresultdt) override;
  bool shadow(ustring filename, TextureOptions& options, Runflag* runflags, int beginactive, int endactive,
              VaryingRef<Imath::V3f> P, VaryingRef<Imath::V3f> dPdx, VaryingRef<Imath::V3f> dPdy, float* result,
              float* dresultds, float* dresultdt) override;
  bool shadow(TextureHandle* texture_handle, Perthread* thread_info, TextureOptions& options, Runflag* runflags,
              int beginactive, int endactive, VaryingRef<Imath::V3f> P, VaryingRef<Imath::V3f> dPdx,
              VaryingRef<Imath::V3f> dPdy, float* result, float* dresultds, float* dresultdt) override;

  std::string resolve_filename(const std::string& filename) const override;
  // The memory at data must fit datatype. Shaders' questions about host maps are answered by
  // MaxRendererService::get_texture_info, which reports four channels for a map it finds; nothing
  // of that is known here.
  bool get_texture_info(ustring filename, int subimage, ustring dataname, TypeDesc datatype, void* data) override;
  bool get_texture_info(TextureHandle* texture_handle, Perthread* thread_info, int subimage, ustring dataname,
                        TypeDesc datatype, void* data) override;
  // Fills a description the caller owns, and the return value says whether it was filled.
  bool get_imagespec(ustring filename, int subimage, OIIO::ImageSpec& imageSpec) override;
  bool get_imagespec(TextureHandle* texture_handle, Perthread* thread_info, int subimage,
                     OIIO::ImageSpec& imageSpec) override;
  // Returns a pointer in place of filling a copy, so failure can only show as null: test it before
  // use, and do not delete what it points to.
  const OIIO::ImageSpec* imagespec(ustring filename, int subimage) override;
  const OIIO::ImageSpec* imagespec(TextureHandle* texture_handle, Perthread* thread_info, int subimage) override;
  // Each begin and end pair is half open, and result needs room for the product of the extents: x
  // 0 to 4, y 0 to 2, z 0 to 1 and channels 0 to 3 make 4 * 2 * 1 * 3 = 24 values of format.
  bool get_texels(ustring filename, TextureOpt& options, int miplevel, int xbegin, int xend, int ybegin, int yend,
                  int zbegin, int zend, int chbegin, int chend, TypeDesc format, void* result) override;
  bool get_texels(TextureHandle* texture_handle, Perthread* thread_info, TextureOpt& options, int miplevel, int xbegin,
                  int xend, int ybegin, int yend, int zbegin, int zend, int chbegin, int chend, TypeDesc format,
                  void* result) override;

  bool is_udim(ustring filename) override;
  bool is_udim(TextureHandle* udimfile) override;
  // The answer is again a handle, so a tile that cannot be resolved shows as a null pointer and
  // not as a flag.
  TextureHandle* resolve_udim(ustring udimpattern, float s, float t) override;
  TextureHandle* resolve_udim(TextureHandle* udimfile, Perthread* thread_info, float s, float t) override;
  // There is no return value: the file list and both tile counts come back through the reference
  // arguments.
  void inventory_udim(ustring udimpattern, std::vector<ustring>& filenames, int& nutiles, int& nvtiles) override;
  void inventory_udim(TextureHandle* udimfile, Perthread* thread_info, std::vector<ustring>& filenames, int& nutiles,
                      int& nvtiles) override;

  // The host maps a shader reads are registered with the renderer services through addTexture, so
  // invalidating or closing files here does not touch them.
  void invalidate(ustring filename, bool force) override;
  void invalidate_all(bool force) override;
  void close(ustring filename) override;
  void close_all() override;
  bool has_error() const override;
  // Although const, it takes a clear flag, so asking for the text may be asked to reset it as
  // well.
  std::string geterror(bool clear) const override;
  std::string getstats(int level, bool icstats) const override;
  void reset_stats() override;
  OIIO::ImageCache* imagecache() const override;
};

}  // namespace KaloOSL
