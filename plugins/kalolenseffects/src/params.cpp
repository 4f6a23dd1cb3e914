// The effect's block "Kalo Lens Effects parameters", its class descriptor
// and the library.
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "lensdialog.h"
#include "lenseffects.h"

namespace KaloLensEffects {

namespace {

// Defined ahead of the block below, which takes its address; statics in one source file are
// constructed in order of definition, so keep this order.
KaloHostEntry::SkeletonClassDesc<KaloLensEffectsMax> theDesc;

// Handed to theBlock as its callback. The small helpers keep parameters of one kind alike; they
// capture d by reference and so must not outlive this call.
void declare(ParamBlockDesc2& d) {
  // The rollout: dialog 400, its controls by the ids below.
  d.rollout(kRolloutDialog, 401, 0, 0, &lensDialogProc());
  // Sliders (a spinner in this host) with their edits.
  const auto slider = [&](ParamID id, const MCHAR* name, float def, float lo, float hi, int sliderId, int editId) {
    // The slider's id comes before the edit's in the arguments but after it in the control list:
    // bloomWeight passes 600, 500 and ends up as {500, 600}.
    d.param<TYPE_FLOAT>(id, name, P_ANIMATABLE, 0)
        .def(def)
        .range(lo, hi)
        .ui(TYPE_SPINNER, {editId, sliderId})
        .spinner(EDITTYPE_FLOAT, 0.1f);
  };
  const auto spinner = [&](ParamID id, const MCHAR* name, float def, float lo, float hi, int editId, int spinId) {
    // Flags of 0 instead of P_ANIMATABLE: these values take no animation keys.
    d.param<TYPE_FLOAT>(id, name, 0, 0)
        .def(def)
        .range(lo, hi)
        .ui(TYPE_SPINNER, {editId, spinId})
        .spinner(EDITTYPE_FLOAT, 0.1f);
  };
  const auto intSpinner = [&](ParamID id, const MCHAR* name, int def, int lo, int hi, int editId, int spinId) {
    d.param<TYPE_INT>(id, name, 0, 0)
        .def(def)
        .range(lo, hi)
        .ui(TYPE_SPINNER, {editId, spinId})
        .spinner(EDITTYPE_INT, 1.0f);
  };
  // The flags are an argument because the boxes differ: glareCamSidesOn passes 0 where the others
  // pass P_ANIMATABLE.
  const auto check = [&](ParamID id, const MCHAR* name, ULONG flags, int def, int ctrl) {
    d.param<TYPE_BOOL>(id, name, flags, 0).def(def).ui(TYPE_SINGLECHEKBOX, {ctrl});
  };
  // Lists: filled and read by the dialog procedure.
  const auto list = [&](ParamID id, const MCHAR* name, int def) {
    // The range 0 to 2 covers the three entries of a list, so a fourth entry needs a wider range
    // here too.
    d.param<TYPE_INT>(id, name, 0, 0).def(def).range(0, 2);
  };
  // In the block's declaration order.
  slider(kBloomWeight, u"bloomWeight", 20.0f, 0.0f, 100.0f, 600, 500);
  slider(kBloomSize, u"bloomSize", 20.0f, 1.0f, 100.0f, 601, 501);
  slider(kBloomShape, u"bloomShape", 4.0f, 1.0f, 40.0f, 1736, 502);
  check(kBloomFillEdges, u"bloomFillEdges", P_ANIMATABLE, 1, 1756);
  list(kBloomBuffer, u"bloomBuffer", 0);
  slider(kGlareWeight, u"glareWeight", 50.0f, 0.0f, 100.0f, 1737, 1739);
  slider(kGlareSize, u"glareSize", 20.0f, 1.0f, 100.0f, 1738, 1740);
  check(kGlareOn, u"glareOn", P_ANIMATABLE, 0, 800);
  check(kBloomOn, u"bloomOn", P_ANIMATABLE, 0, 801);
  d.param<TYPE_BITMAP>(kGlareBitmap, u"glareBitmap", 0, 0).ui(TYPE_BITMAPBUTTON, {1743});
  d.param<TYPE_BITMAP>(kGlareObstacleImage, u"glareObstacleImage", 0, 0).ui(TYPE_BITMAPBUTTON, {1754});
  // 0 takes the glare from an image, 1 from the camera and 2 from the effect's own glareCam
  // values, so a new effect starts on the camera.
  list(kGlareType, u"glareType", 1);
  check(kGlareDiffractionOn, u"glareDiffractionOn", P_ANIMATABLE, 1, 1758);
  check(kGlareUseObstImage, u"glareUseObstImage", P_ANIMATABLE, 0, 1752);
  check(kGlareFillEdges, u"glareFillEdges", P_ANIMATABLE, 1, 1757);
  check(kGlareCamSidesOn, u"glareCamSidesOn", 0, 1, 1766);
  intSpinner(kGlareCamNumSides, u"glareCamNumSides", 6, 3, 12, 1021, 1022);
  spinner(kGlareCamRotation, u"glareCamRotation", 0.0f, 0.0f, 360.0f, 1024, 1025);
  // The lower limit of 1e-9 keeps the f-number above zero.
  spinner(kGlareCamFNumber, u"glareCamFNumber", 8.0f, 1e-9f, 1e9f, 1018, 1019);
  list(kGlareBuffer, u"glareBuffer", 0);
  check(kBloomMaskIntensityOn, u"bloomMaskIntensityOn", P_ANIMATABLE, 0, 1784);
  check(kBloomMaskObjIDOn, u"bloomMaskObjIDOn", P_ANIMATABLE, 0, 1785);
  check(kBloomMaskMtlIDOn, u"bloomMaskMtlIDOn", P_ANIMATABLE, 0, 1786);
  spinner(kBloomMaskIntensity, u"bloomMaskIntensity", 3.0f, 1e-9f, 1e9f, 1787, 1791);
  // Up to the largest int but never negative, so the object id -1 of a sample without a render
  // instance lies outside the range.
  intSpinner(kBloomMaskObjID, u"bloomMaskObjID", 0, 0, 2147483647, 1789, 1790);
  intSpinner(kBloomMaskMtlID, u"bloomMaskMtlID", 0, 0, 2147483647, 1788, 1792);
  check(kGlareMaskIntensityOn, u"glareMaskIntensityOn", P_ANIMATABLE, 0, 1775);
  check(kGlareMaskObjIDOn, u"glareMaskObjIDOn", P_ANIMATABLE, 0, 1776);
  check(kGlareMaskMtlIDOn, u"glareMaskMtlIDOn", P_ANIMATABLE, 0, 1777);
  spinner(kGlareMaskIntensity, u"glareMaskIntensity", 3.0f, 1e-9f, 1e9f, 1778, 1779);
  intSpinner(kGlareMaskObjID, u"glareMaskObjID", 0, 0, 2147483647, 1780, 1782);
  intSpinner(kGlareMaskMtlID, u"glareMaskMtlID", 0, 0, 2147483647, 1781, 1783);
}

// P_AUTO_CONSTRUCT makes the host build the block along with a new effect and store it as
// reference 0, the number just before declare; the effect's GetReference and SetReference must
// keep answering to that index.
ParamBlockDesc2 theBlock(0, u"Kalo Lens Effects parameters", 0, &theDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* lensEffectsClassDesc() { return &theDesc; }

}  // namespace KaloLensEffects

KALO_HOST_LIBRARY(u"Kalo Lens Rendering Effect (Autodesk)", KaloLensEffects::lensEffectsClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
