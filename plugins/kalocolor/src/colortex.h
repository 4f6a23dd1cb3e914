// The colour texture: a constant colour with alpha, typed in as red, green
// and blue or taken from a black body, scaled by a multiplier and raised to
// a colour gamma. A second block chooses how the rollout's swatch is
// gamma-encoded; its two values are shared by every colour texture.
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"
#include "max/core/classdesc.h"

namespace KaloColorTex {

enum MainParam : ParamID {
  kRed = 0,
  kGreen = 1,
  kBlue = 2,
  kAlpha = 3,
  kRgbMultiplier = 4,
  kColor = 5,
  kTemperature = 8,
  kColorMode = 9,
  kColorGamma = 10,
};
enum GammaParam : ParamID { kGammaCorrection = 6, kGammaValue = 7 };

constexpr int kNotifyColourRefresh = 0x1001;
constexpr int kChunkGamma = 0x5000;

// The process-wide swatch gamma settings (mode 0 none, 1 specify, 2 host).
extern int gammaModeGlobal;
extern float gammaValueGlobal;

class KaloColor : public KaloMaps::MapOf<KaloColor> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloColor";
  static constexpr const MCHAR* kInternalName = u"KaloColor";
  static constexpr Class_ID kClassID{0x58f82b74, 0x73b75d7f};
  static constexpr bool kAnyRenderer = true;

  KaloColor();
  ~KaloColor() override;

  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override;
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Reset() override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  AColor EvalColor(ShadeContext& sc) override;

  // The normalised black-body colour of t kelvin: its largest component 1.
  static Color temperatureColor(float kelvin);
  // The gamma the swatch is shown with at t (1 without encoding).
  float swatchGamma(TimeValue t);
  // Enables the colour or the temperature controls by the colour mode.
  void updateControls();
  // The block whose id is `id` (references 0 then 1).
  IParamBlock2* blockByID(BlockID id);
  // The host's viewport parameter: the colour without the colour gamma.
  AColor viewportColor(TimeValue t);
  // The viewport shader's parameters: "color" as four floats (type 4).
  bool GetParameterValue(TimeValue t, const char* name, void* value, int type);
  // The shader manager (made on the first request) for the shader-manager
  // interface id; the host's default otherwise.
  BaseInterface* GetInterface(Interface_ID id) override;
  using MapBase::GetInterface;
  // The viewport shader file: the host's folder 20, then the suite's
  // shader, each cut to 511 characters.
  static MSTR shaderPath();

  BaseInterface* shaderManager = nullptr;

  IParamBlock2* gammaBlock = nullptr;
  AColor cached{0.5f, 0.5f, 0.5f, 1.0f};
  int colorMode = 0;
  float temperature = 6500.0f;
};

ClassDesc2* colorClassDesc();

}  // namespace KaloColorTex
