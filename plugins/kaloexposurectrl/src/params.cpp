// The class descriptor and the parameter block of the exposure control.
#include "exposurectrl.h"
#include "hostentry/classdesc.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloExposure {
namespace {

// Defined ahead of theParamBlockDesc, which takes its address: objects of one source file are
// built in order of definition, so the descriptor exists when the block registers with it.
KaloHostEntry::SkeletonClassDesc<ExposureCtrl> theClassDesc;

// The camera node: only a node of the physical camera.
class PhysicalCameraOnly : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override {
    auto* node = dynamic_cast<INode*>(v.r);
    // A null node passes, so the picked camera can be cleared again.
    if (!v.r) return TRUE;
    // A reference that is no INode leaves `node` null and is refused below. FindBaseObject looks
    // beneath any modifiers on the camera.
    Object* base = node && node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
    return base && base->ClassID() == kPhysicalCameraClassId ? TRUE : FALSE;
  }
} theCameraValidator;

// `active` and `processBG` are the tone operator's own flags.
class FlagAccessor : public PBAccessor {
 public:
  // The answer comes from the operator's own state, not from the block's storage. An owner of
  // another class leaves `v` as it came.
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t, Interval&) override {
    auto* op = dynamic_cast<ExposureCtrl*>(owner);
    if (!op) return;
    if (id == kActive) v.i = op->Active(t) ? 1 : 0;
    if (id == kProcessBG) v.i = op->GetProcessBackground() ? 1 : 0;
  }
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override {
    auto* op = dynamic_cast<ExposureCtrl*>(owner);
    if (!op) return;
    if (id == kActive) op->SetActive(v.i != 0, t);
    if (id == kProcessBG) op->SetProcessBackground(v.i != 0);
  }
} theFlagAccessor;

void declare(ParamBlockDesc2& b) {
  b.rollout(101, 116);
  // The stored value is the string id itself, 105 to 107, not a list index, so the ids must stay
  // in step with enum Mode.
  b.param<TYPE_INT>(kMode, u"mode", 0, 0)
      .def(int(kPhotographic))
      .range(int(kFromCamera), int(kPhotographic))
      .ui(TYPE_INTLISTBOX, {1011})
      .items({105, 106, 107}, {105, 106, 107});
  b.param<TYPE_INODE>(kCamNode, u"camnode", 0, 0).validator(&theCameraValidator).ui(TYPE_PICKNODEBUTTON, {1008});
  b.param<TYPE_FLOAT>(kEV, u"EV", P_ANIMATABLE, 108)
      .def(0.0)
      .range(-6.0, 16.0)
      .ui(TYPE_SPINNER, {1009, 1010})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  // The shutter is the reciprocal of a time: 200 means 1/200 s. The range lets 0 through, here and
  // for f_number and ISO, and photographicDivisor refuses it later.
  b.param<TYPE_FLOAT>(kShutter, u"shutter", P_ANIMATABLE, 102)
      .def(200.0)
      .range(0.0, 10000.0)
      .ui(TYPE_SPINNER, {1001, 1002})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  b.param<TYPE_FLOAT>(kFNumber, u"f_number", P_ANIMATABLE, 103)
      .def(8.0)
      .range(0.0, 2000.0)
      .ui(TYPE_SPINNER, {1003, 1004})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  b.param<TYPE_FLOAT>(kISO, u"ISO", P_ANIMATABLE, 104)
      .def(100.0)
      .range(0.0, 10000.0)
      .ui(TYPE_SPINNER, {1005, 1006})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  // Unlike `mode`, this list stores the item index, so the order of the string ids must follow
  // enum Preset.
  b.param<TYPE_INT>(kWbPreset, u"wb_preset", 0, 0)
      .def(int(kD65))
      .range(0, 7)
      .ui(TYPE_INTLISTBOX, {1012})
      .items({109, 110, 111, 112, 113, 114, 115, 117});
  // The default colour goes with the default preset above, kD65. Its largest component is 1, as in
  // the colours the presets write.
  b.param<TYPE_RGBA>(kWhiteBalance, u"white_balance", P_ANIMATABLE, 0)
      .def(Color(0.7755675f, 0.9220324f, 1.0f))
      .ui(TYPE_COLORSWATCH, {1014});
  b.param<TYPE_FLOAT>(kTemperature, u"temperature", P_ANIMATABLE, 0)
      .def(6500.0)
      .range(0.0, 30000.0)
      .ui(TYPE_SPINNER, {1007, 1013})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  // Transient: the block doesn't save these two, and both reads and writes go through
  // theFlagAccessor.
  b.param<TYPE_BOOL>(kActive, u"active", P_TRANSIENT, 0).accessor(&theFlagAccessor);
  b.param<TYPE_BOOL>(kProcessBG, u"processBG", P_TRANSIENT, 0).accessor(&theFlagAccessor);
}

// The 0 after the flags is the reference slot the host puts the new block in, the one
// GetReference(0) returns.
ParamBlockDesc2 theParamBlockDesc(1, u"ExposureCtrlPB", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* exposureCtrlClassDesc() { return &theClassDesc; }

}  // namespace KaloExposure
