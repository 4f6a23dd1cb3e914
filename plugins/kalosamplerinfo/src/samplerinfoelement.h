// The sampler-information render element "KaloSamplerInfo": one channel of
// the per-sample value its type names, computed after each sample is
// shaded; integer ids (type 8) keep one sample's id, floats (type 9) and
// vectors average.
#pragma once

#include "kalo/intersectionshader.h"
#include "renderelement/renderelement.h"
#include "renderelement/shadinghook.h"
#include "samplerinfo.h"

namespace KaloSamplerInfo {

class KaloSamplerInfoElement : public KaloElements::KaloRenderElement,
                               public KUtils::KaloIntersectionShader,
                               public KUtils::KaloAfterShadeCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSamplerInfo";
  static constexpr Class_ID kClassID{0x05762738, 0x23b06ec0};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;

  KaloSamplerInfoElement();

  // The channel, the shading hook, motion blur for the occlusion types.
  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) override;
  void readSettings() override;
  int unregister() override;
  void setFrame(const KUtils::KaloFrameData& frame) override;

  // The channel, by the type.
  void clear(void* pixels, int count) override;
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int mode) override;
  void applyColorMapping(void*, KUtils::Fragment*, KUtils::ColorMapper*, int, double, void*) override {}
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
  int getType() const override;
  int getAlias() const override;
  int getFlags() const override { return 4; }
  // The display colour of a channel value.
  static void displayColor(int type, const void* value, float alpha, float out[4]);

  void afterShade(KUtils::KaloContext& rc) override;
  void shade(KUtils::KaloContext& rc) override;

  void updateRollout();
  RefResult NotifyRefChanged(const Interval& i, RefTargetHandle t, PartID& p, RefMessage m, BOOL b) override;

  SamplerInfoParams params;

 private:
  int blockType() const;
  KaloElements::ShadingHook hook;
  // The renderer whose log had not begun when motion blur was turned on.
  KUtils::KaloRenderChannelRegistry* warningPending = nullptr;
  struct Display : KUtils::KaloRegionChannelCallback {
    explicit Display(KaloSamplerInfoElement& e) : owner(e) {}
    ::PluginBase* getPlugin() override { return static_cast<KUtils::RegionChannelCallback*>(&owner); }
    void makeRGBA(const float color[3], float alpha, float out[4]) override {
      KaloSamplerInfoElement::displayColor(owner.params.type, color, alpha, out);
    }
    Bitmap* getRenderBitmap() override { return owner.regionChannel().getRenderBitmap(); }
    KaloSamplerInfoElement& owner;
  } display{*this};

 public:
  ::PluginInterface* getInterface(::InterfaceID id) override;
};

ClassDesc2* samplerInfoElementClassDesc();

}  // namespace KaloSamplerInfo
