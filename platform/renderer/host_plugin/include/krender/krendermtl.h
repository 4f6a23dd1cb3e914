// The render-side part of a material, as the renderer's host plug-in asks
// for it (host GetInterface(0x13072005)). The nine virtual operations are in
// their binary slot order; there is no virtual destructor (a material is
// destroyed through its host class).
#pragma once

#include "kalo/ids.h"
#include "krender/api.h"
#include "max/core/maxtypes.h"

class Mtl;

namespace KUtils {

class BSDFSampler;
class KaloContext;
class KaloCore;
class KaloInterface;
class KaloVolume;

class KRENDER_API KRenderMtl {
 public:
  virtual void renderBegin(TimeValue t, KaloCore* core);              // slot 0
  virtual void renderEnd(KaloCore* core);                             // slot 1
  virtual void frameBegin(TimeValue t, KaloCore* core);               // slot 2
  virtual void frameEnd(KaloCore* core);                              // slot 3
  virtual BSDFSampler* getBSDF(KaloContext& ctx, int flags) = 0;      // slot 4
  virtual void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) = 0;  // slot 5
  virtual void addRenderChannel(int index);                           // slot 6
  virtual KaloVolume* getVolume(KaloContext& ctx);                    // slot 7
  // The shading of a hit: the G-buffer id on the host part, getVolume as
  // the context's hitVolume, then getBSDF(ctx, 0), the core's evalBSDF with the BSDF and releaseBSDF, on
  // the calling thread with the same context. A null BSDF leaves a black,
  // opaque result.
  virtual void shade(KaloInterface& ctx, int gbufferId);  // slot 8

 protected:
  KRenderMtl() = default;
  ~KRenderMtl() = default;
};

namespace krendermtlslot {
enum { renderBegin, renderEnd, frameBegin, frameEnd, getBSDF, releaseBSDF, addRenderChannel, getVolume, shade, count };
}

// The render part of a host material, or null (no material, or one that
// has none).
KRENDER_API KRenderMtl* getKRenderMtl(Mtl* mtl);

// Shades a host material that has no render part at the context's point
// through the material's host Shade on the context's host part. Leaves the
// host output colour and transparency (ctx.out); the G-buffer id set before
// the call stays unless the material sets its own.
KRENDER_API void evalStdMaterial(KaloInterface* ctx, Mtl* mtl);

// The context's shading result from what a host material left in its host
// output: colour and transparency as they are, alpha 1 - transparency.
KRENDER_API void resultFromHostOutput(KaloInterface& ctx);

// Whether diffuse (GI) shading is asked for at a context: GI on and the
// diffuse depth below the settings' GI depth.
KRENDER_API int shouldDoDiffuse(const KaloContext& ctx);

}  // namespace KUtils
