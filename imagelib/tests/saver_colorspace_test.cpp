// What a saved TIFF or JPEG says its samples are, read back through the
// real libraries (libtiff's ICC profile tag, libjpeg's APP2 ICC_PROFILE
// markers) and judged by Little CMS against its own sRGB: integer samples
// are display values in sRGB, a float TIFF the scene's linear values in
// the same primaries.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagefile_support.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "pixelsource_support.h"

using namespace KImage;
using imagetest::TempFolder;
using imagetest::TestPixelSource;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes tiffProfile(const std::string& path) {
  Bytes out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  std::uint32_t n = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &data) == 1 && data)
    out.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + n);
  TIFFClose(tif);
  return out;
}

struct JPEGTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void trapExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGTrap*>(info->err)->jump, 1); }

Bytes jpegProfile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  jpeg_decompress_struct cinfo;
  JPEGTrap trap;
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = trapExit;
  JOCTET* data = nullptr;
  unsigned int n = 0;
  if (!setjmp(trap.jump)) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (jpeg_read_icc_profile(&cinfo, &data, &n) && data) out.assign(data, data + n);
  }
  std::free(data);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out;
}

double srgbEncoded(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

struct Case {
  const char* name;
  const char* ext;
  bool packed;
  int bits;         // TIFF bits setting of the pixel-buffer saver
  int interleaved;  // TIFF interleave setting
  bool alpha;
  bool linear;  // what the file must say: linear, else sRGB-encoded
};

TEST(SaverColorSpace, EveryTIFFAndJPEGSaysWhatItsSamplesHold) {
  TempFolder dir("savercolorspace");
  ImageSaveSettings& s = imageSaveSettings();
  const int keepBits = s.tiffBitsPerChannel, keepInterleaved = s.tiffInterleaved;
  const Case cases[] = {
      {"TIFF_packed", "tif", true, 8, 0, true, false},
      {"TIFF_8bits_planes", "tif", false, 8, 0, false, false},
      {"TIFF_16bits_interleaved_alpha", "tif", false, 16, 1, true, false},
      {"TIFF_float_is_linear", "tif", false, 32, 1, true, true},
      {"JPEG_packed", "jpg", true, 8, 0, false, false},
      {"JPEG_pixel_buffer", "jpg", false, 8, 0, false, false},
  };
  cmsHPROFILE reference = cmsCreate_sRGBProfile();
  ASSERT_NE(reference, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + "." + c.ext);
    const bool tiff = std::string(c.ext) == "tif";
    KUtils::ErrorCode e;
    if (c.packed) {
      std::vector<std::uint32_t> pixels(48 * 32, 0xFF336699u);
      IMGINFO info;
      info.width = 48;
      info.height = 32;
      e = tiff ? SaveTIFFile(path.c_str(), info, pixels.data()) : SaveJPGFile(path.c_str(), info, pixels.data());
    } else {
      s.tiffBitsPerChannel = c.bits;
      s.tiffInterleaved = c.interleaved;
      TestPixelSource src(48, 32);
      const int alpha = c.alpha ? TestPixelSource::kAlpha : -1;
      e = tiff ? SaveTIFFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0)
               : SaveJPGFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha, 0);
    }
    ASSERT_EQ(e.getCode(), 0);
    const Bytes icc = tiff ? tiffProfile(path) : jpegProfile(path);
    ASSERT_FALSE(icc.empty()) << "the file carries no ICC profile";

    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(p, nullptr) << "Little CMS does not take the profile";
    EXPECT_EQ(cmsGetDeviceClass(p), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(p), cmsSigXYZData);
    char name[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
    EXPECT_NE(std::string(name).find(c.linear ? "Linear sRGB" : "sRGB"), std::string::npos) << name;

    // The colours the file's samples stand for, as sRGB display values:
    // the identity for an sRGB file, the sRGB curve for a linear one, over
    // greys, primaries and mixtures.
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_DBL, reference, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(t, nullptr);
    double worst = 0.0;
    const double steps[] = {0.0, 0.002, 0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0};
    for (double r : steps)
      for (double g : steps)
        for (double b : {0.0, 0.3, 1.0}) {
          const double in[3] = {r, g, b};
          double out[3];
          cmsDoTransform(t, in, out, 1);
          for (int k = 0; k < 3; k++) {
            const double want = c.linear ? srgbEncoded(in[k]) : in[k];
            worst = std::fmax(worst, std::fabs(out[k] - want));
          }
        }
    // Under half an 8-bit step.
    EXPECT_LT(worst, 0.5 / 255.0);
    cmsDeleteTransform(t);
    cmsCloseProfile(p);
  }
  cmsCloseProfile(reference);
  s.tiffBitsPerChannel = keepBits;
  s.tiffInterleaved = keepInterleaved;
}

}  // namespace
