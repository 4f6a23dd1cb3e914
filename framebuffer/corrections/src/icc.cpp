/*
 * Converts linear RGB floats to a target ICC profile in place with Little CMS. Changes of profile,
 * intent or black point compensation end in rebuild, which gets the target from openTarget and
 * replaces the transform under the mutex that apply also takes. held is a profile embedded in a
 * loaded stream and wins over path. save writes the path and, if small enough, the profile bytes,
 * so a stream can restore the conversion without the file.
 */
#include "kfbcorrections/icc.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"

namespace KFBCorrections {

namespace {

// save leaves out larger profiles, and load rejects a larger size before allocating for it.
constexpr std::uint32_t kMaxEmbedded = 65536;

cmsHPROFILE linearSrgb() {
  const cmsCIExyY white = {0.31271, 0.32902, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // The profile keeps its own copy of the curve, and all three entries share one pointer, so it is
  // freed once here.
  cmsFreeToneCurve(linear);
  return p;
}

// Regular files only: a FIFO or a device is no profile.
cmsHPROFILE openFile(const char* file) {
  struct stat st {};
  if (!file || !*file || ::stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return cmsOpenProfileFromFile(file, "r");
}

}  // namespace

IccCorrection::~IccCorrection() {
  if (transform) cmsDeleteTransform(transform);
  if (held) cmsCloseProfile(held);
}

// Tries the held profile, then path, then the file named by the environment variable. temporary is
// set when the handle was opened here and the caller must close it; held stays with the object.
void* IccCorrection::openTarget(bool& temporary) {
  temporary = false;
  if (held) return held;
  cmsHPROFILE p = path.empty() ? nullptr : openFile(path.c_str());
  if (!p) {
    const char* env = std::getenv("KALO_KFB_ICC_FILE");
    if (env && *env) {
      p = openFile(env);
      // path now carries the variable's name rather than its file, and save stores that label.
      path = "KALO_KFB_ICC_FILE";
    }
  }
  temporary = p != nullptr;
  return p;
}

int IccCorrection::rebuild() {
  bool temporary = false;
  cmsHPROFILE target = openTarget(temporary);
  // The lock keeps apply from using a transform while it is deleted. A failed rebuild leaves it
  // null, and apply then returns -1.
  std::lock_guard<std::mutex> g(lock);
  if (transform) cmsDeleteTransform(transform);
  transform = nullptr;
  if (!target) return -1;
  cmsHPROFILE source = linearSrgb();
  madeIntent = intent;
  madeFlags = bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  transform = cmsCreateTransform(source, TYPE_RGB_FLT, target, TYPE_RGB_FLT, cmsUInt32Number(madeIntent), madeFlags);
  cmsCloseProfile(source);
  if (temporary) cmsCloseProfile(target);
  return transform ? 0 : -1;
}

int IccCorrection::apply(float* rgb, const float*, int count, int, int, int mode) {
  if (mode != 0) return -1;
  std::lock_guard<std::mutex> g(lock);
  if (!transform) return -1;
  if (rgb && count > 0) cmsDoTransform(transform, rgb, rgb, cmsUInt32Number(count));
  return 0;
}

bool IccCorrection::hasTransform() {
  std::lock_guard<std::mutex> g(lock);
  return transform != nullptr;
}

int IccCorrection::loadProfile(const char* file) {
  path = file ? file : "";
  // held has to go before rebuild, or openTarget would return it and ignore the new path.
  if (held) cmsCloseProfile(held);
  held = nullptr;
  const int r = rebuild();
  if (listener) listener->changed();
  return r == 0 ? 1 : 0;
}

void IccCorrection::setIntent(int value) {
  intent = value >= 0 && value <= 3 ? value : 0;
  rebuild();
}

void IccCorrection::setBlackPointCompensation(bool on) {
  bpc = on;
  rebuild();
}

int IccCorrection::reset() {
  path.clear();
  if (held) cmsCloseProfile(held);
  held = nullptr;
  bpc = false;
  intent = 0;
  // With path empty, the environment variable's profile becomes the target if it opens; otherwise
  // the result is -1.
  const int r = rebuild();
  if (listener) listener->changed();
  return r;
}

void IccCorrection::save(PStream* s) {
  if (!s) return;
  bool temporary = false;
  cmsHPROFILE target = openTarget(temporary);
  // Taken after openTarget, which may rewrite path, and cut to 511 bytes because load rejects a
  // length of 512 or more.
  const std::string shown = path.substr(0, 511);
  writeWord(s, 1);
  writeWord(s, std::uint32_t(shown.size()));
  int n = 0;
  if (!shown.empty()) s->write(shown.data(), int(shown.size()), n);
  const unsigned char flag = bpc ? 1 : 0;
  s->write(&flag, 1, n);
  writeWord(s, std::uint32_t(intent));
  std::vector<unsigned char> bytes;
  cmsUInt32Number size = 0;
  // The first call only reports the size. A profile that is too large or fails to save is stored
  // as size 0.
  if (target && cmsSaveProfileToMem(target, nullptr, &size) && size > 0 && size <= kMaxEmbedded) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(target, bytes.data(), &size) || size != bytes.size()) bytes.clear();
  }
  writeWord(s, std::uint32_t(bytes.size()));
  if (!bytes.empty()) s->write(bytes.data(), int(bytes.size()), n);
  if (temporary) cmsCloseProfile(target);
}

bool IccCorrection::load(PStream* s, int version) {
  if (!s) return false;
  std::uint32_t stored = 0;
  if (!readWord(s, stored) || stored < 1 || version <= 0) return false;
  // All of it is read and checked before anything changes.
  std::uint32_t length = 0;
  if (!readWord(s, length) || length >= 512) return false;
  char text[512] = {};
  int got = 0;
  if (length > 0 && (s->read(text, int(length), got) != 0 || got != int(length))) return false;
  unsigned char flag = 0;
  std::uint32_t newIntent = 0, size = 0;
  if (s->read(&flag, 1, got) != 0 || got != 1 || !readWord(s, newIntent) || !readWord(s, size)) return false;
  if (size > kMaxEmbedded) return false;
  std::vector<unsigned char> bytes(size);
  if (size > 0 && (s->read(bytes.data(), int(size), got) != 0 || got != int(size))) return false;
  path.assign(text, length);
  bpc = flag != 0;
  intent = newIntent <= 3 ? int(newIntent) : 0;
  if (size > 0) {
    if (held) cmsCloseProfile(held);
    // If the bytes do not open as a profile, held becomes null and rebuild falls back to path.
    held = cmsOpenProfileFromMem(bytes.data(), size);
  }
  rebuild();
  return true;
}

}  // namespace KFBCorrections
