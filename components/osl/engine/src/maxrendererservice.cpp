/*
 * Answers a shader's texture lookups and texture queries from host maps rather than from image
 * files. A lookup finds the map by name, turns the lookup options and derivatives into a
 * footprint, wraps the shading context carried in the shader globals so that it reports the
 * requested coordinates, and evaluates the map through that wrapper. The colour is then fitted to
 * the channel count asked for.
 */
#include "oslengine/maxrendererservice.h"

#include <cmath>

#include "kalo/interface.h"
#include "max/shading/imtl.h"
#include "oslengine/shadecontextuvw.h"

namespace KaloOSL {

Point3 lookupFootprint(const OSL::TextureOpt& o, float dsdx, float dtdx, float dsdy, float dtdy) {
  // Absolute values keep opposite derivatives from cancelling: dsdx 0.01 and dsdy -0.02 with width
  // 1 and blur 0 give 0.03.
  return Point3(o.swidth * (std::fabs(dsdx) + std::fabs(dsdy)) + o.sblur,
                o.twidth * (std::fabs(dtdx) + std::fabs(dtdy)) + o.tblur, 0.0f);
}

bool MaxRendererService::texture(OSL::ustring name, OSL::TextureOpt& options, OSL::ShaderGlobals* sg, float s, float t,
                                 float dsdx, float dtdx, float dsdy, float dtdy, int nchannels, float* result, float*,
                                 float*) {
  // An unknown name leaves this opaque black in place, and the call still succeeds.
  float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (Texmap* map = findTexture(name)) {
    ::AColor c(0.0f, 0.0f, 0.0f, 1.0f);
    bool evaluated = true;
    const Point3 footprint = lookupFootprint(options, dsdx, dtdx, dsdy, dtdy);
    // A full render context wins; flat points run by executeAtUV have a null renderstate and take
    // the tracedata branch.
    if (sg && sg->renderstate) {
      auto* ctx = static_cast<KUtils::KaloContext*>(sg->renderstate);
      KUtils::UVWAdjustable<KUtils::KaloInterface> adjusted(ctx->getInterface(), s, t, 0.0f, footprint);
      c = map->EvalColor(adjusted);
    } else if (sg && sg->tracedata) {
      KUtils::UVWAdjustable<ShadeContext> adjusted(*static_cast<ShadeContext*>(sg->tracedata), s, t, 0.0f, footprint);
      c = map->EvalColor(adjusted);
    } else {
      evaluated = false;
    }
    if (evaluated) {
      value[0] = c.r;
      value[1] = c.g;
      value[2] = c.b;
      value[3] = c.a;
    }
  }
  if (!result) return true;
  // One and two channels get the plain average, so (0.3, 0.6, 0.9) gives 0.6.
  const float mean = (value[0] + value[1] + value[2]) / 3.0f;
  switch (nchannels) {
    case 1: result[0] = mean; break;
    case 2:
      result[0] = mean;
      result[1] = value[3];
      break;
    case 3:
    case 4:
      for (int i = 0; i < nchannels; i++) result[i] = value[i];
      break;
    default: break;
  }
  return true;
}

bool MaxRendererService::get_texture_info(OSL::ShaderGlobals*, OSL::ustring name, int, OSL::ustring dataname,
                                          OSL::TypeDesc, void* data) {
  if (!findTexture(name) || !data) return false;
  if (dataname == "channels") {
    *static_cast<int*>(data) = 4;
    return true;
  }
  if (dataname == "type" || dataname == "textureformat") {
    *static_cast<OSL::ustring*>(data) = OSL::ustring("Plain Texture");
    return true;
  }
  return false;
}

}  // namespace KaloOSL
