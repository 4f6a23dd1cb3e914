// The effect's block "Kalo Lens Effects parameters", its class descriptor
// and the library.
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "lenseffects.h"

namespace KaloLensEffects {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloLensEffectsMax> theDesc;

void declare(ParamBlockDesc2& d) {
  const auto flt = [&](ParamID id, const MCHAR* name, ULONG flags, float def, float lo, float hi) {
    d.param<TYPE_FLOAT>(id, name, flags, 0).def(def).range(lo, hi);
  };
  const auto boolean = [&](ParamID id, const MCHAR* name, ULONG flags, int def) {
    d.param<TYPE_BOOL>(id, name, flags, 0).def(def);
  };
  const auto integer = [&](ParamID id, const MCHAR* name, int def, int lo, int hi) {
    d.param<TYPE_INT>(id, name, 0, 0).def(def).range(lo, hi);
  };
  // In the block's declaration order.
  flt(kBloomWeight, u"bloomWeight", P_ANIMATABLE, 20.0f, 0.0f, 100.0f);
  flt(kBloomSize, u"bloomSize", P_ANIMATABLE, 20.0f, 1.0f, 100.0f);
  flt(kBloomShape, u"bloomShape", P_ANIMATABLE, 4.0f, 1.0f, 40.0f);
  boolean(kBloomFillEdges, u"bloomFillEdges", P_ANIMATABLE, 1);
  integer(kBloomBuffer, u"bloomBuffer", 0, 0, 2);
  flt(kGlareWeight, u"glareWeight", P_ANIMATABLE, 50.0f, 0.0f, 100.0f);
  flt(kGlareSize, u"glareSize", P_ANIMATABLE, 20.0f, 1.0f, 100.0f);
  boolean(kGlareOn, u"glareOn", P_ANIMATABLE, 0);
  boolean(kBloomOn, u"bloomOn", P_ANIMATABLE, 0);
  d.param<TYPE_BITMAP>(kGlareBitmap, u"glareBitmap", 0, 0);
  d.param<TYPE_BITMAP>(kGlareObstacleImage, u"glareObstacleImage", 0, 0);
  integer(kGlareType, u"glareType", 1, 0, 2);
  boolean(kGlareDiffractionOn, u"glareDiffractionOn", P_ANIMATABLE, 1);
  boolean(kGlareUseObstImage, u"glareUseObstImage", P_ANIMATABLE, 0);
  boolean(kGlareFillEdges, u"glareFillEdges", P_ANIMATABLE, 1);
  boolean(kGlareCamSidesOn, u"glareCamSidesOn", 0, 1);
  integer(kGlareCamNumSides, u"glareCamNumSides", 6, 3, 12);
  flt(kGlareCamRotation, u"glareCamRotation", 0, 0.0f, 0.0f, 360.0f);
  flt(kGlareCamFNumber, u"glareCamFNumber", 0, 8.0f, 1e-9f, 1e9f);
  integer(kGlareBuffer, u"glareBuffer", 0, 0, 2);
  boolean(kBloomMaskIntensityOn, u"bloomMaskIntensityOn", P_ANIMATABLE, 0);
  boolean(kBloomMaskObjIDOn, u"bloomMaskObjIDOn", P_ANIMATABLE, 0);
  boolean(kBloomMaskMtlIDOn, u"bloomMaskMtlIDOn", P_ANIMATABLE, 0);
  flt(kBloomMaskIntensity, u"bloomMaskIntensity", 0, 3.0f, 1e-9f, 1e9f);
  integer(kBloomMaskObjID, u"bloomMaskObjID", 0, 0, 2147483647);
  integer(kBloomMaskMtlID, u"bloomMaskMtlID", 0, 0, 2147483647);
  boolean(kGlareMaskIntensityOn, u"glareMaskIntensityOn", P_ANIMATABLE, 0);
  boolean(kGlareMaskObjIDOn, u"glareMaskObjIDOn", P_ANIMATABLE, 0);
  boolean(kGlareMaskMtlIDOn, u"glareMaskMtlIDOn", P_ANIMATABLE, 0);
  flt(kGlareMaskIntensity, u"glareMaskIntensity", 0, 3.0f, 1e-9f, 1e9f);
  integer(kGlareMaskObjID, u"glareMaskObjID", 0, 0, 2147483647);
  integer(kGlareMaskMtlID, u"glareMaskMtlID", 0, 0, 2147483647);
}

ParamBlockDesc2 theBlock(0, u"Kalo Lens Effects parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);

}  // namespace

ClassDesc2* lensEffectsClassDesc() { return &theDesc; }

}  // namespace KaloLensEffects

KALO_HOST_LIBRARY(u"Kalo Lens Rendering Effect (Autodesk)", KaloLensEffects::lensEffectsClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
