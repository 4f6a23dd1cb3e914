#pragma once
// The ICC stage of the correction chain: linear sRGB (Rec. 709, D65) into
// an ICC profile's colour space through Little CMS, with a rendering intent
// and optional black-point compensation. The profile comes from a file,
// from the copy embedded in a loaded preset, or from KALO_KFB_ICC_FILE. The
// transform is replaced whole under the stage's lock, which a pass holds
// while it converts.
#include <mutex>
#include <string>

#include "kutils/colcor.h"

class PStream;
class IccNotify;

namespace KFBCorrections {

class IccCorrection : public ColCor {
 public:
  IccCorrection() = default;
  ~IccCorrection() override;
  IccCorrection(const IccCorrection&) = delete;
  IccCorrection& operator=(const IccCorrection&) = delete;

  void setListener(IccNotify* l) { listener = l; }
  // Mode 0 with a transform: converted in place, 0; else -1, unchanged.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // The path shown, any held profile dropped, rebuilt, told. 1 with a
  // transform afterwards.
  int loadProfile(const char* path);
  const std::string& getProfilePath() const { return path; }
  void setIntent(int intent);
  void setBlackPointCompensation(bool on);
  int getIntent() const { return intent; }
  bool getBlackPointCompensation() const { return bpc; }
  bool hasTransform();
  // The transform made again from the profile and options (0 with one).
  int rebuildTransform() { return rebuild(); }
  IccNotify* iccNotify() const { return listener; }
  // Empty path, no held profile, intent 0, no compensation, rebuilt, told;
  // 0 with a transform, else -1.
  int reset();

  // The intent and the flags the last transform was made with.
  int lastIntent() const { return madeIntent; }
  unsigned lastFlags() const { return madeFlags; }

  void save(PStream* stream);
  // A damaged preset (a path of 512 bytes or more, a profile above 65536
  // bytes, a short stream) changes nothing and answers false.
  bool load(PStream* stream, int version);

 private:
  // The held profile, or one opened from the path or the environment
  // (temporary: the caller closes it).
  void* openTarget(bool& temporary);
  int rebuild();

  IccNotify* listener = nullptr;
  bool bpc = false;
  int intent = 0;
  void* held = nullptr;       // cmsHPROFILE
  void* transform = nullptr;  // cmsHTRANSFORM
  std::string path;
  std::mutex lock;
  int madeIntent = -1;
  unsigned madeFlags = 0;
};

}  // namespace KFBCorrections
