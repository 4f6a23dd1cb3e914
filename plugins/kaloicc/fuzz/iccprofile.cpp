// ICC profiles as the ICC texture reads them, from any bytes: the profile
// opened from memory by Little CMS, the texture's transform into the
// rendering space made for every intent, with and without black-point
// compensation, and colours across the range converted. Nothing may crash,
// overrun or work without end; a refused profile says why.
#include <lcms2.h>

#include <cmath>

#include "kalofuzz.h"
#include "kaloicc.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto add = [&](const char* name, cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
      Bytes b(n);
      if (cmsSaveProfileToMem(p, b.data(), &n)) out.push_back({name, b});
    }
    if (p) cmsCloseProfile(p);
  };
  add("srgb", cmsCreate_sRGBProfile());
  add("lab", cmsCreateLab4Profile(nullptr));
  add("gray", cmsCreateGrayProfile(cmsD50_xyY(), nullptr));
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {g, g, g};
  add("adobe-like", cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves));
  cmsFreeToneCurve(g);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Little CMS's complaints about a damaged profile are the refusal here.
  static const bool quiet = (cmsSetLogErrorHandler(nullptr), true);
  (void)quiet;
  for (int intent = 0; intent < 4; intent++)
    for (bool bpc : {false, true}) {
      std::string why;
      void* t = KaloICC::transformFromProfile(data, size, intent, bpc, why);
      if (!t) {
        kalofuzz::check(!why.empty(), "a refused profile gave no reason");
        // A profile that is none is refused alike for every intent.
        if (why == "not an ICC profile") return 0;
        continue;
      }
      float rgb[3 * 5] = {0, 0, 0, 1, 1, 1, 0.5f, 0.25f, 0.125f, -1, 2, 1e30f, NAN, 0.5f, 0.5f};
      cmsDoTransform(static_cast<cmsHTRANSFORM>(t), rgb, rgb, 5);
      cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t));
    }
  return 0;
}
