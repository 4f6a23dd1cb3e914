// The ICC texture: the colour of its base map converted from the colour
// space an ICC profile describes into the rendering space (linear RGB with
// sRGB primaries and a D65 white) by Little CMS. The transform is built at
// the first evaluation after the profile, the intent or the black-point
// compensation changed, once for every render thread, which then share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "filetex/basemaptex.h"

namespace KaloICC {

enum Param : ParamID {
  kBaseMap = KaloFileTex::kBaseMap,
  kIccFile = KaloFileTex::kFile,
  kRenderingIntent = 2,
  kBlackPointCompensation = 3
};

class KaloICC : public KaloFileTex::BaseMapTex<KaloICC> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloICC";
  static constexpr const MCHAR* kInternalName = u"KaloICC";
  static constexpr Class_ID kClassID{0x6bdf13e0, 0x71317271};
  static constexpr bool kAnyRenderer = false;

  KaloICC();
  ~KaloICC() override;
  void Reset() override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  AColor EvalColor(ShadeContext& sc) override;

  // The transform in use (a Little CMS handle; null: none), built first
  // when it is due. How many times one was built: the tests' witness that
  // only the profile's parameters rebuild it.
  void* transform();
  int builds() const { return buildCount.load(); }

 protected:
  void transformParamChanged(ParamID id) override;

 private:
  void build();
  void drop();
  std::mutex buildLock;
  std::atomic<bool> ready{false};
  std::atomic<void*> xform{nullptr};
  std::atomic<int> buildCount{0};
};

ClassDesc2* iccClassDesc();

// The texture's transform from a profile's bytes (a Little CMS handle,
// freed with cmsDeleteTransform; null with the reason when the bytes are no
// profile or have no RGB transform).
void* transformFromProfile(const unsigned char* bytes, std::size_t size, int intent, bool blackPointCompensation,
                           std::string& why);

}  // namespace KaloICC
