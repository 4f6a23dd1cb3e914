/*
 * Answers OIIO's texture interface without reading an image: single-point lookups, run-flag
 * lookups, queries and attribute calls report failure, null or empty results. The batched lookups
 * do a little more: each walks its active lanes through everyLane, builds one point's options with
 * pointOptions, picks the lane's coordinates with at or v3At, and calls the single-point overload
 * of the same name. A batch therefore reports what its lanes report. The only state kept here is a
 * process-wide count of living instances, so the calls depend on no particular order.
 */
#include "oslengine/texturesystem.h"

#include <atomic>

namespace KaloOSL {

namespace {

// Shared by all instances and atomic, so that systems may be created and destroyed on different
// threads without losing a count.
std::atomic<int> live{0};

// The text handed back by the calls that must return a string and have nothing to put in it:
// resolve_filename, geterror and getstats.
const char* const kNotImplemented = "not implemented";

// Each active lane of a batch, lowest first, as one lookup; true only when
// there was one and every one answered.
template <class F>
bool everyLane(OIIO::Tex::RunMask mask, F lookup) {
  // The two flags are kept apart because all starts true: without any, an empty mask would count
  // as a success.
  bool any = false, all = true;
  for (int lane = 0; lane < OIIO::Tex::BatchWidth; lane++)
    if (mask & (OIIO::Tex::RunMask(1) << lane)) {
      // RunMask(1) makes the shift happen in the mask's own type. A mask of binary 101 runs the
      // lookup for lanes 0 and 2 and passes over lane 1.
      any = true;
      // The lookup stands left of && so that it still runs after an earlier lane has failed.
      // Written the other way round, the first failure would skip the lanes that follow.
      all = lookup(lane) && all;
    }
  // An empty mask gives false, as does a single failed lane among several good ones.
  return any && all;
}

// Gathers one lane's vector from three strides. With a batch width of 8, lane 3 reads p[3], p[11]
// and p[19]. A null array reads as the zero vector, so a batch may leave out its derivatives.
Imath::V3f v3At(const float* p, int lane) {
  // Batched triples are stored by component: all x, then all y, then all z.
  return p ? Imath::V3f(p[lane], p[OIIO::Tex::BatchWidth + lane], p[2 * OIIO::Tex::BatchWidth + lane])
           : Imath::V3f(0.0f, 0.0f, 0.0f);
}

// The scalar counterpart of v3At: a null array stands for 0 in every lane. The lane is not
// range-checked; everyLane passes only 0 to BatchWidth - 1.
float at(const float* p, int lane) { return p ? p[lane] : 0.0f; }

}  // namespace

// Paired with the decrement in the destructor; liveCount is right only while both stay in step.
KaloTextureSystem::KaloTextureSystem() { live.fetch_add(1); }
KaloTextureSystem::~KaloTextureSystem() { live.fetch_sub(1); }

// A snapshot: other threads may change the count before the caller looks at the result.
int KaloTextureSystem::liveCount() { return live.load(); }

// Narrows a batch's options to one lane. The first group of fields is shared by the whole batch,
// the second is indexed by lane, which must be below the batch width. Options not assigned here
// keep the defaults of TextureOpt.
OIIO::TextureOpt KaloTextureSystem::pointOptions(const TextureOptBatch& b, int lane) {
  TextureOpt o;
  o.firstchannel = b.firstchannel;
  o.subimage = b.subimage;
  o.subimagename = b.subimagename;
  // The batch holds its modes in plain integer form, so each needs a cast to the enum of the
  // single-point options. The cast checks nothing: an out-of-range number passes through as it is.
  o.swrap = static_cast<TextureOpt::Wrap>(b.swrap);
  o.twrap = static_cast<TextureOpt::Wrap>(b.twrap);
  o.rwrap = static_cast<TextureOpt::Wrap>(b.rwrap);
  o.mipmode = static_cast<TextureOpt::MipMode>(b.mipmode);
  o.interpmode = static_cast<TextureOpt::InterpMode>(b.interpmode);
  o.anisotropic = b.anisotropic;
  o.conservative_filter = b.conservative_filter != 0;
  o.fill = b.fill;
  // This copies a pointer and not the colour values, so the caller's array has to outlive the
  // returned options.
  o.missingcolor = b.missingcolor;
  // From here on each value belongs to the lane: two lanes of one batch may differ in blur, width
  // and random number while sharing wrap and filter modes.
  o.sblur = b.sblur[lane];
  o.tblur = b.tblur[lane];
  o.rblur = b.rblur[lane];
  o.swidth = b.swidth[lane];
  o.twidth = b.twidth[lane];
  o.rwidth = b.rwidth[lane];
  o.rnd = b.rnd[lane];
  return o;
}

// Setting an attribute stores nothing, whatever the type of the value, and false tells the caller
// so.
bool KaloTextureSystem::attribute(string_view, TypeDesc, const void*) { return false; }
bool KaloTextureSystem::attribute(string_view, int) { return false; }
bool KaloTextureSystem::attribute(string_view, float) { return false; }
bool KaloTextureSystem::attribute(string_view, double) { return false; }
bool KaloTextureSystem::attribute(string_view, string_view) { return false; }
// The getters fail without writing to their output, so a caller must test the result before
// reading the variable it passed.
bool KaloTextureSystem::getattribute(string_view, TypeDesc, void*) const { return false; }
bool KaloTextureSystem::getattribute(string_view, int&) const { return false; }
bool KaloTextureSystem::getattribute(string_view, float&) const { return false; }
bool KaloTextureSystem::getattribute(string_view, double&) const { return false; }
bool KaloTextureSystem::getattribute(string_view, char**) const { return false; }
bool KaloTextureSystem::getattribute(string_view, std::string&) const { return false; }
// A default TypeDesc is OIIO's unknown type, which agrees with the getters finding no attribute.
OIIO::TypeDesc KaloTextureSystem::getattributetype(string_view) const { return TypeDesc(); }

// No per-thread state exists, so there is none to hand out and destroy_thread_info has nothing to
// free. The pointer passed in is ignored, not returned.
KaloTextureSystem::Perthread* KaloTextureSystem::get_perthread_info(Perthread*) { return nullptr; }
KaloTextureSystem::Perthread* KaloTextureSystem::create_thread_info() { return nullptr; }
void KaloTextureSystem::destroy_thread_info(Perthread*) {}
// Null for any name, which good answers with false; the lookups by handle ignore the handle and
// fail like those by name.
KaloTextureSystem::TextureHandle* KaloTextureSystem::get_texture_handle(ustring, Perthread*) { return nullptr; }
bool KaloTextureSystem::good(TextureHandle*) { return false; }
OIIO::ustring KaloTextureSystem::filename_from_handle(TextureHandle*) { return ustring(); }

// The point form the batched lookup by name ends in. It fails before touching the options or the
// result arrays, so whatever the caller had in them stays.
bool KaloTextureSystem::texture(ustring, TextureOpt&, float, float, float, float, float, float, int, float*, float*,
                                float*) {
  return false;
}
bool KaloTextureSystem::texture(TextureHandle*, Perthread*, TextureOpt&, float, float, float, float, float, float, int,
                                float*, float*, float*) {
  return false;
}
// Called once per active lane by the batched form, with the position and its three derivatives
// already gathered into vectors.
bool KaloTextureSystem::texture3d(ustring, TextureOpt&, V3fParam, V3fParam, V3fParam, V3fParam, int, float*, float*,
                                  float*, float*) {
  return false;
}
bool KaloTextureSystem::texture3d(TextureHandle*, Perthread*, TextureOpt&, V3fParam, V3fParam, V3fParam, V3fParam, int,
                                  float*, float*, float*, float*) {
  return false;
}
// Unlike the other lookups, shadow takes no channel count, and its batched form passes none on.
bool KaloTextureSystem::shadow(ustring, TextureOpt&, V3fParam, V3fParam, V3fParam, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::shadow(TextureHandle*, Perthread*, TextureOpt&, V3fParam, V3fParam, V3fParam, float*, float*,
                               float*) {
  return false;
}
bool KaloTextureSystem::environment(ustring, TextureOpt&, V3fParam, V3fParam, V3fParam, int, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::environment(TextureHandle*, Perthread*, TextureOpt&, V3fParam, V3fParam, V3fParam, int, float*,
                                    float*, float*) {
  return false;
}

// The result arrays are unnamed because nothing is written to them: each lane's lookup gets null
// in their place, and only success or failure comes back.
bool KaloTextureSystem::texture(ustring filename, TextureOptBatch& options, RunMask mask, const float* s,
                                const float* t, const float* dsdx, const float* dtdx, const float* dsdy,
                                const float* dtdy, int nchannels, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    // A fresh copy for each lane, because the point overload takes its options by non-const
    // reference and must not change the batch's.
    TextureOpt o = pointOptions(options, lane);
    // The TextureOpt argument and the plain floats select the point overload. Passing the batch
    // options here would select a batched one.
    return texture(filename, o, at(s, lane), at(t, lane), at(dsdx, lane), at(dtdx, lane), at(dsdy, lane),
                   at(dtdy, lane), nchannels, nullptr, nullptr, nullptr);
  });
}
// The same walk for a handle. The handle and thread info are shared by all lanes and go through
// unchecked, null included.
bool KaloTextureSystem::texture(TextureHandle* handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
                                const float* s, const float* t, const float* dsdx, const float* dtdx, const float* dsdy,
                                const float* dtdy, int nchannels, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return texture(handle, thread_info, o, at(s, lane), at(t, lane), at(dsdx, lane), at(dtdx, lane), at(dsdy, lane),
                   at(dtdy, lane), nchannels, nullptr, nullptr, nullptr);
  });
}
// P and its derivatives are component-wise arrays, read through v3At; a null derivative array
// becomes zero vectors.
bool KaloTextureSystem::texture3d(ustring filename, TextureOptBatch& options, RunMask mask, const float* P,
                                  const float* dPdx, const float* dPdy, const float* dPdz, int nchannels, float*,
                                  float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return texture3d(filename, o, v3At(P, lane), v3At(dPdx, lane), v3At(dPdy, lane), v3At(dPdz, lane), nchannels,
                     nullptr, nullptr, nullptr, nullptr);
  });
}
bool KaloTextureSystem::texture3d(TextureHandle* handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
                                  const float* P, const float* dPdx, const float* dPdy, const float* dPdz,
                                  int nchannels, float*, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return texture3d(handle, thread_info, o, v3At(P, lane), v3At(dPdx, lane), v3At(dPdy, lane), v3At(dPdz, lane),
                     nchannels, nullptr, nullptr, nullptr, nullptr);
  });
}
// R and its two derivatives follow the same layout as the positions of texture3d, with one vector
// gathered per lane.
bool KaloTextureSystem::environment(ustring filename, TextureOptBatch& options, RunMask mask, const float* R,
                                    const float* dRdx, const float* dRdy, int nchannels, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return environment(filename, o, v3At(R, lane), v3At(dRdx, lane), v3At(dRdy, lane), nchannels, nullptr, nullptr,
                       nullptr);
  });
}
bool KaloTextureSystem::environment(TextureHandle* handle, Perthread* thread_info, TextureOptBatch& options,
                                    RunMask mask, const float* R, const float* dRdx, const float* dRdy, int nchannels,
                                    float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return environment(handle, thread_info, o, v3At(R, lane), v3At(dRdx, lane), v3At(dRdy, lane), nchannels, nullptr,
                       nullptr, nullptr);
  });
}
// Only two derivatives are gathered, as the point form of shadow takes no third one.
bool KaloTextureSystem::shadow(ustring filename, TextureOptBatch& options, RunMask mask, const float* P,
                               const float* dPdx, const float* dPdy, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return shadow(filename, o, v3At(P, lane), v3At(dPdx, lane), v3At(dPdy, lane), nullptr, nullptr, nullptr);
  });
}
bool KaloTextureSystem::shadow(TextureHandle* handle, Perthread* thread_info, TextureOptBatch& options, RunMask mask,
                               const float* P, const float* dPdx, const float* dPdy, float*, float*, float*) {
  return everyLane(mask, [&](int lane) {
    TextureOpt o = pointOptions(options, lane);
    return shadow(handle, thread_info, o, v3At(P, lane), v3At(dPdx, lane), v3At(dPdy, lane), nullptr, nullptr, nullptr);
  });
}

// The run-flag forms answer for the whole range at once. They neither look at the flags nor walk
// the points, unlike the RunMask forms, which go lane by lane.
bool KaloTextureSystem::texture(ustring, TextureOptions&, Runflag*, int, int, VaryingRef<float>, VaryingRef<float>,
                                VaryingRef<float>, VaryingRef<float>, VaryingRef<float>, VaryingRef<float>, int, float*,
                                float*, float*) {
  return false;
}
bool KaloTextureSystem::texture(TextureHandle*, Perthread*, TextureOptions&, Runflag*, int, int, VaryingRef<float>,
                                VaryingRef<float>, VaryingRef<float>, VaryingRef<float>, VaryingRef<float>,
                                VaryingRef<float>, int, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::texture3d(ustring, TextureOptions&, Runflag*, int, int, VaryingRef<Imath::V3f>,
                                  VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, int, float*,
                                  float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::texture3d(TextureHandle*, Perthread*, TextureOptions&, Runflag*, int, int,
                                  VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>,
                                  VaryingRef<Imath::V3f>, int, float*, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::environment(ustring, TextureOptions&, Runflag*, int, int, VaryingRef<Imath::V3f>,
                                    VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, int, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::environment(TextureHandle*, Perthread*, TextureOptions&, Runflag*, int, int,
                                    VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, int, float*,
                                    float*, float*) {
  return false;
}
bool KaloTextureSystem::shadow(ustring, TextureOptions&, Runflag*, int, int, VaryingRef<Imath::V3f>,
                               VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, float*, float*, float*) {
  return false;
}
bool KaloTextureSystem::shadow(TextureHandle*, Perthread*, TextureOptions&, Runflag*, int, int, VaryingRef<Imath::V3f>,
                               VaryingRef<Imath::V3f>, VaryingRef<Imath::V3f>, float*, float*, float*) {
  return false;
}

std::string KaloTextureSystem::resolve_filename(const std::string&) const { return kNotImplemented; }
// The information queries fail whether asked by name or by handle, and leave the caller's memory
// as it was.
bool KaloTextureSystem::get_texture_info(ustring, int, ustring, TypeDesc, void*) { return false; }
bool KaloTextureSystem::get_texture_info(TextureHandle*, Perthread*, int, ustring, TypeDesc, void*) { return false; }
bool KaloTextureSystem::get_imagespec(ustring, int, OIIO::ImageSpec&) { return false; }
bool KaloTextureSystem::get_imagespec(TextureHandle*, Perthread*, int, OIIO::ImageSpec&) { return false; }
// The pointer form signals failure by null, so its result has to be tested before it is followed.
const OIIO::ImageSpec* KaloTextureSystem::imagespec(ustring, int) { return nullptr; }
const OIIO::ImageSpec* KaloTextureSystem::imagespec(TextureHandle*, Perthread*, int) { return nullptr; }
bool KaloTextureSystem::get_texels(ustring, TextureOpt&, int, int, int, int, int, int, int, int, int, TypeDesc, void*) {
  return false;
}
bool KaloTextureSystem::get_texels(TextureHandle*, Perthread*, TextureOpt&, int, int, int, int, int, int, int, int, int,
                                   TypeDesc, void*) {
  return false;
}

// No name counts as a tiled set, and resolve_udim accordingly finds no tile for any coordinates.
bool KaloTextureSystem::is_udim(ustring) { return false; }
bool KaloTextureSystem::is_udim(TextureHandle*) { return false; }
KaloTextureSystem::TextureHandle* KaloTextureSystem::resolve_udim(ustring, float, float) { return nullptr; }
KaloTextureSystem::TextureHandle* KaloTextureSystem::resolve_udim(TextureHandle*, Perthread*, float, float) {
  return nullptr;
}
// There is no return value to signal failure, so the outputs are reset: an empty list and 0 by 0
// tiles, even if the caller passed a vector already filled.
void KaloTextureSystem::inventory_udim(ustring, std::vector<ustring>& filenames, int& nutiles, int& nvtiles) {
  filenames.clear();
  nutiles = nvtiles = 0;
}
void KaloTextureSystem::inventory_udim(TextureHandle*, Perthread*, std::vector<ustring>& filenames, int& nutiles,
                                       int& nvtiles) {
  filenames.clear();
  nutiles = nvtiles = 0;
}

// Nothing is cached or held open, so invalidating and closing have no work to do.
void KaloTextureSystem::invalidate(ustring, bool) {}
void KaloTextureSystem::invalidate_all(bool) {}
void KaloTextureSystem::close(ustring) {}
void KaloTextureSystem::close_all() {}
// Failed lookups record no error, so this stays false even after one; failure shows only in each
// call's own return value.
bool KaloTextureSystem::has_error() const { return false; }
std::string KaloTextureSystem::geterror(bool) const { return kNotImplemented; }
std::string KaloTextureSystem::getstats(int, bool) const { return kNotImplemented; }
void KaloTextureSystem::reset_stats() {}
// Null tells the caller that no image cache stands behind this system.
OIIO::ImageCache* KaloTextureSystem::imagecache() const { return nullptr; }

}  // namespace KaloOSL
