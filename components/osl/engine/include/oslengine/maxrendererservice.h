// The renderer services the OSL host classes create: a shader's texture
// lookups read the host maps its texture tweaks name.
#pragma once

#include "max/core/maths.h"
#include "oslengine/rendererservice.h"

namespace KaloOSL {

// The footprint a lookup's derivatives and options give a host map, in the
// renderer's DUVW form.
Point3 lookupFootprint(const OSL::TextureOpt& options, float dsdx, float dtdx, float dsdy, float dtdy);

class MaxRendererService final : public KaloRendererService {
 public:
  explicit MaxRendererService(int threadCount) : KaloRendererService(threadCount) {}

  // The named map at (s, t, 0) of the globals' renderer context, or of the
  // host context in their trace data, filtered over the lookup's footprint
  // (DUVW: width × (|ds/dx| + |ds/dy|) + blur, the same in t); channels by count: 1 the mean of the
  // colour, 2 the mean and alpha, 3 the colour, 4 colour and alpha; other
  // counts write nothing. An unknown name reads (0, 0, 0, 1). Always true.
  bool texture(OSL::ustring name, OSL::TextureOpt& options, OSL::ShaderGlobals* sg, float s, float t, float dsdx,
               float dtdx, float dsdy, float dtdy, int nchannels, float* result, float* dresultds,
               float* dresultdt) override;
  // "channels" is 4, "type" and "textureformat" "Plain Texture"; false for
  // an unknown map or any other question.
  bool get_texture_info(OSL::ShaderGlobals* sg, OSL::ustring name, int subimage, OSL::ustring dataname,
                        OSL::TypeDesc datatype, void* data) override;
};

}  // namespace KaloOSL
