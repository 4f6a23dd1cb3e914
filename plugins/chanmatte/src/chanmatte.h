// The two matte render elements of chanmatte: the multi-matte element
// "MultiMatteElement" (ChanMatte, class 0), whose red, green and blue are 1
// for the samples each selects by object or material id or by a node list,
// scaled by the surface's opacity, and the object-select element
// "KaloObjectSelect" (class 1), which writes the shaded colour of the
// samples of one object or material id, in Raw mode with its coverage in
// two companion channels.
//
// Threads: the after-shade hooks run on every render thread at once; they
// read only what registerChannel, readSettings and setFrame set, outside the
// parallel part, and write only the sample's own channel values.
#pragma once

#include <string>

#include "channelcallbacks/channelcallbacks.h"
#include "excllisthandles/excllisthandles.h"
#include "kalo/intersectionshader.h"
#include "max/core/ifnpub.h"
#include "max/io/isave.h"
#include "renderelement/renderelement.h"
#include "renderelement/shadinghook.h"

namespace KUtils {
class KaloContext;
struct KaloSequenceData;
}  // namespace KUtils

namespace KaloChanMatte {

// Parameters of the object-select element.
enum ObjectSelectParam : ParamID {
  kInvertSelection = 13,
  kConsiderForAntialiasing = 25,
  kAffectMatteObjects = 30,
  kObjectId = 100,
  kUseMaterialId = 101,
  kMode = 102,
};

// Parameters of the multi-matte element.
enum MultiMatteParam : ParamID {
  kRedIdOn = 24,
  kRedId = 25,
  kGreenIdOn = 26,
  kGreenId = 27,
  kBlueIdOn = 28,
  kBlueId = 29,
  kMatId = 30,
  kMatteAffectMatteObjects = 32,
};

// Chunks of the saved elements.
constexpr USHORT kChunkSpecialFX = 0x6431, kChunkColorMappingValid = 0x2328;
constexpr USHORT kChunkRedList = 0x234, kChunkGreenList = 0x235, kChunkBlueList = 0x236;
constexpr USHORT kChunkNameTab = 0x100, kChunkExclList = 0x200;

constexpr Interface_ID kMultiMatteInterfaceID(0x21482d22, 0x2f863572);

// Whether a sample is on a matte surface: the hit's surface properties say
// so, or (when `resultFlag`) the shading result carries the matte flag.
bool isMatteSample(const KUtils::KaloContext& rc, bool resultFlag);
// The sample's id for the selection: its material id, or the G-buffer id
// of its render instance (0 without one).
int selectionId(const KUtils::KaloContext& rc, bool materialId);

// ---- object select

// The selected colour; divided on reading by the coverage of the alpha
// channel of the same record when there is one.
class ObjSelectChannelCallback : public KaloChannels::ColorElementChannelCallback {
 public:
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int mode) override;
  void applyColorMapping(void* data, KUtils::Fragment* fragment, KUtils::ColorMapper* mapper, int mode, double x,
                         void* context) override;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
  const char* getName() const override { return name.c_str(); }
  int getFlags() const override { return colorMapping ? 8 : 4; }
  void getAlphaColor(float out[3], const void* data) const override;

  std::string name = "Color element";
  int alphaIndex = -1;
  int considerForAntialiasing = 0;
};

// The coverage as white.
class ObjSelectFilterChannelCallback : public KaloChannels::ColorElementChannelCallback {
 public:
  void applyColorMapping(void*, KUtils::Fragment*, KUtils::ColorMapper*, int, double, void*) override {}
  const char* getName() const override { return name.c_str(); }
  int getFlags() const override { return colorMapping ? 8 : 4; }
  std::string name = "Color element";
};

// The coverage as one float.
class ObjSelectAlphaChannelCallback : public KUtils::ChannelCallbackBase {
 public:
  ObjSelectAlphaChannelCallback();
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int mode) override;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
  const char* getName() const override { return name.c_str(); }
  void getAlphaColor(float out[3], const void* data) const override;
  std::string name = "Alpha element";
  int considerForAntialiasing = 0;
};

class KaloObjectSelectElement : public KaloElements::KaloRenderElement,
                                public KUtils::KaloIntersectionShader,
                                public PostLoadCallback,
                                public KUtils::KaloAfterShadeCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloObjectSelect";
  static constexpr Class_ID kClassID{0x674e38df, 0x797b7c2d};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;

  KaloObjectSelectElement();
  int getAlias() const override { return KaloElements::kColorElementAlias; }
  // The main channel, in Raw mode the filter and alpha channels after it,
  // and the shading hook; the element's own colour channel is not used.
  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) override;
  void readSettings() override;
  int unregister() override;
  void setFrame(const KUtils::KaloFrameData& frame) override;

  void afterShade(KUtils::KaloContext& rc) override;
  void shade(KUtils::KaloContext& rc) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;

  int colorMappingValid = 1;
  int objectId = 1, useMaterialId = 0, affectMatteObjects = 1, invertSelection = 0;
  int mode = 0, considerForAntialiasing = 0;
  ObjSelectChannelCallback mainChannel;
  ObjSelectFilterChannelCallback filterChannel;
  ObjSelectAlphaChannelCallback alphaChannel;
  int mainIndex = -1, filterIndex = -1, alphaIndex = -1;

 private:
  KaloElements::ShadingHook hook;
};

// ---- multi-matte

// The element's three lists and the script interface "KaloMultiMatte".
class MultiMatteInterface : public KaloElements::KaloRenderElement, public FPMixinInterface {
 public:
  using KaloRenderElement::KaloRenderElement;
  FPInterfaceDesc* GetDesc() override;
  BaseInterface* GetInterface(Interface_ID id) override;
  using KaloRenderElement::GetInterface;

  // Red, green, blue; new lists are empty include lists.
  ExclListHandles lists[3];

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class ChanMatte : public MultiMatteInterface,
                  public KUtils::KaloIntersectionShader,
                  public KUtils::KaloAfterShadeCallback {
 public:
  static constexpr const MCHAR* kClassName = u"MultiMatteElement";
  static constexpr const MCHAR* kInternalName = u"ChanMatte";
  static constexpr Class_ID kClassID{0x963a9436, 0x30d57a4a};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;

  ChanMatte();
  int getAlias() const override { return KaloElements::kColorElementAlias; }
  int getFlags() const override { return 4; }
  void applyColorMapping(void*, KUtils::Fragment*, KUtils::ColorMapper*, int, double, void*) override {}
  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) override;
  void readSettings() override;
  int unregister() override;

  void afterShade(KUtils::KaloContext& rc) override;
  void shade(KUtils::KaloContext& rc) override;
  // The matte of a sample with this id and node handle, before opacity.
  void matteOf(int id, std::int32_t handle, float out[3]) const;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // The block and the three lists with their types (a clone that lost its
  // lists would render another matte).
  RefTargetHandle Clone(RemapDir& remap) override;
  // The rollout generated from the block with the three include/exclude
  // buttons behind its controls.
  IRenderElementParamDlg* CreateParamDialog(IRendParams* ip) override;

  int affectMatteObjects = 1;
  int ids[3] = {1, 2, 3};
  int idOn[3] = {1, 1, 1};
  int useMaterialId = 0;

 private:
  KaloElements::ShadingHook hook;
};

// The control ids of the red, green and blue include/exclude buttons.
const int* listButtonIds();

ClassDesc2* multiMatteClassDesc();
ClassDesc2* objectSelectClassDesc();

}  // namespace KaloChanMatte
