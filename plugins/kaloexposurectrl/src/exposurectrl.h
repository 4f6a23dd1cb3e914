// The exposure control: a host tone operator that turns photographic
// settings, an exposure value or a physical camera's settings into one
// exposure divisor E and a white balance, and hands the renderer the
// multiplier white balance / E as the render's colour mapper.
#pragma once

#include "kalo/colormapping.h"
#include "max/core/classdesc.h"
#include "max/core/notify.h"
#include "max/params/iparamb2.h"
#include "max/render/exposurecontrol.h"
#include "max/shading/viewportshading.h"

class INode;

namespace KaloExposure {

constexpr Class_ID kClassId(0x565a20b6, 0x10480513);
constexpr Class_ID kPhysicalCameraClassId(0x405e3fee, 0x4f6513be);
// The viewport's parameter translator.
constexpr Interface_ID kTranslatorInterface(0x31230111, 0x1c385ce3);
// The host notification after which a preset's colour is computed again.
constexpr int kPresetRefreshNotification = 0x1001;
// Message levels of the render log.
constexpr int kLogNotice = 39998;
constexpr int kLogWarning = 19998;

enum ParamId : ParamID {
  kShutter = 1,
  kFNumber = 2,
  kISO = 3,
  kMode = 50,
  kCamNode = 51,
  kEV = 52,
  kWbPreset = 53,
  kWhiteBalance = 54,
  kTemperature = 55,
  kActive = 56,
  kProcessBG = 57,
};

// Values of `mode`: the string ids of its items.
enum Mode { kFromCamera = 105, kFromEV = 106, kPhotographic = 107 };
// White-balance presets by item index.
enum Preset {
  kCustom = 0,
  kNeutral = 1,
  kDaylight = 2,
  kD75 = 3,
  kD65 = 4,
  kD55 = 5,
  kD50 = 6,
  kTemperaturePreset = 7
};

// The exposure divisor and the normalised white balance of one setting.
struct Exposure {
  float divisor = 1500.0f;
  Color whiteBalance{1.0f, 1.0f, 1.0f};
};

// E for photographic settings: f-number N, ISO and an exposure time in
// seconds. Zero, negative or not-a-number inputs (and results) are refused:
// false, `e` unchanged.
bool photographicDivisor(float n, float iso, double seconds, float& e);
// E for an exposure value: 2^EV x 10.65.
float evDivisor(float ev);
// The white balance a colour stands for: its reciprocal scaled to a mean
// of 1. False, `out` unchanged, when a component is zero or the result is
// not finite.
bool normalisedWhiteBalance(const Color& colour, Color& out);

// Which parameters the rollout enables for a mode and a preset.
bool controlEnabled(ParamID id, int mode, int preset);

// What the viewport reads by name.
class ViewportTranslator : public BaseInterface {
 public:
  Interface_ID GetID() override { return kTranslatorInterface; }
  // "active": 1 or 0; "exposure": the multiplier with a fourth component
  // 1. False for any other name.
  virtual bool GetParameterValue(TimeValue t, const MCHAR* name, Point4& value, Interval& valid) = 0;
};

class ExposureCtrl : public ToneOperator,
                     public KUtils::KRenderStartSettings,
                     public KUtils::KaloColorMapper,
                     public ViewportTranslator {
 public:
  static constexpr const MCHAR* kClassName = u"Kalo Exposure Control";
  static constexpr Class_ID kClassID = kClassId;
  static constexpr SClass_ID kSuperClassID = TONE_OPERATOR_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr const MCHAR* kInternalName = u"exposurectrl";

  ExposureCtrl();
  ~ExposureCtrl() override;

  IParamBlock2* pblock = nullptr;

  // Host object.
  Class_ID ClassID() override { return kClassId; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  MSTR GetName() override { return kClassName; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  void* GetInterface(ULONG id) override;

  // Tone operator.
  BOOL Active(TimeValue t) override { return ToneOperator::Active(t); }
  void SetActive(bool active, TimeValue t) override;
  void SetProcessBackground(bool on) override;
  void Update(TimeValue t, Interval& valid) override;
  void ScaledToRGB(float energy[3]) override;
  float ScaledToRGB(float energy) override { return energy; }
  float GetPhysicalUnit(TimeValue, Interval&) override { return DEFAULT_PHYSICAL_UNIT; }
  void ScalePhysical(float energy[3]) override;
  float ScalePhysical(float energy) override { return energy / divisor; }
  void ScaleRGB(float color[3]) override;
  float ScaleRGB(float color) override { return color * divisor; }

  // Render-start hook.
  void renderStart(KUtils::KaloRenderStartContext& context) override;
  void renderStartDone(KUtils::KaloRenderStartContext&) override {}

  // Colour mapper: the frame's colour times the multiplier, then the
  // core's default.
  void frameBegin(KUtils::KaloFrameData& frame) override;

  // Viewport translator.
  bool GetParameterValue(TimeValue t, const MCHAR* name, Point4& value, Interval& valid) override;

  // The rollout's enabling on an open map (null: nothing to do).
  void updateRollout(IParamMap2* map);

  // The last update's values.
  float exposureDivisor() const { return divisor; }
  const Color& whiteBalance() const { return balance; }
  const Color& multiplier() const { return mult; }

 private:
  static void presetRefresh(void* param, NotifyInfo* info);
  // The render's colour-space flag, as the current renderer reports it.
  static int colourSpaceFlag();
  void writeWhiteBalance(const Color& c);

  unsigned state = 0;  // bit 0: this object writes `white_balance`
  float divisor = 1500.0f;
  Color balance{1.0f, 1.0f, 1.0f};
  Color mult{1.0f / 1500.0f, 1.0f / 1500.0f, 1.0f / 1500.0f};
  MaxSDK::Graphics::IShaderManager* shader = nullptr;
};

ClassDesc2* exposureCtrlClassDesc();

// The script function: with any argument, an error (false with `error`
// set); otherwise a new exposure control through the host, or null when
// it cannot be made.
bool kaloCreateKaloExposureControl(int argumentCount, ReferenceTarget*& made, MSTR& error);

}  // namespace KaloExposure
