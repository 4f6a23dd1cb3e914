// The options render element "KaloOptionRE": no image of its own; when the
// render registers its elements it hands the renderer its image-output
// options (EXR compression with the DWA level and header text, data window,
// multi-part, the unfiltered fragment mode, the deep merge and deep alpha
// settings) instead of registering a channel.
#pragma once

#include <string>

#include "renderelement/renderelement.h"

namespace KaloOptionRE {

enum OptionParam : ParamID {
  kUnfilteredFragmentMode = 100,
  kExrCompression = 101,
  kExrMetadata = 102,
  kExrAutoDataWindow = 103,
  kDeepMergeFragmentMode = 104,
  kDeepMergeZDepthThreshold = 105,
  kDeepAlphaColors = 106,
  kExrMultipart = 107,
  kUseDwaCompressionLevel = 108,
  kDwaCompressionLevel = 109,
};

// The options text: "dwaCompressionLevel=%.8e;" of the level clamped to
// [0, 1e6] when the DWA level is on under DWAA or DWAB (codes 9 and 10),
// then the metadata as typed. Formatted without the process's locale.
std::string optionsText(int compressionCode, bool useDwaLevel, float dwaLevel, const std::string& metadata);
// exr_compression + 1, 0 for a value past DWAB (or below None).
int compressionCode(int exrCompression);

class KaloOptionREElement : public KaloElements::KaloRenderElement {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOptionRE";
  static constexpr Class_ID kClassID{0x6452167f, 0x127b0bea};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;

  KaloOptionREElement();
  int getAlias() const override { return KaloElements::kColorElementAlias; }
  // Writes the options into the renderer; registers no channel (-1).
  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) override;
  void readSettings() override {}
  void setFrame(const KUtils::KaloFrameData&) override {}
  IRenderElementParamDlg* CreateParamDialog(IRendParams* ip) override;
  RefResult NotifyRefChanged(const Interval& i, RefTargetHandle t, PartID& p, RefMessage m, BOOL b) override;

  const std::string& getOptionsText() const { return text; }

 private:
  void applyDwaEnabling();
  std::string text;
};

ClassDesc2* optionClassDesc();

}  // namespace KaloOptionRE
