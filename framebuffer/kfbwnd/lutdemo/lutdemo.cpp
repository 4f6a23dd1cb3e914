// kalo_kfb_lut_demo OUTDIR: a scene's frame-buffer corrections (exposure +1
// after an S curve) baked into OUTDIR/kfb_lut.cube by the corrections
// root, and the scene through the window's chain in OUTDIR/kfb_corrected.png.
// The same scene through that table, applied by OpenColorIO, must match the
// picture within 1/255; the demo fails otherwise.
#include <OpenColorIO/OpenColorIO.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/exposure.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/kfbwnd.h"
#include "kutils/replacingfile.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

// Sends one synthetic scene through two paths and compares the results at 8 bits. The first path
// is the window's applyCorrections, run in place row by row; the second is the table that
// exportCube writes to disk, read back by path and applied to an untouched copy of the scene. The
// curve source, the exposure stage and the display flags therefore have to be set before either
// path runs. The exit code is 0 for a match, 1 for a failed step or too large a difference, and 2
// for wrong usage.
constexpr int kWidth = 256, kHeight = 128;

// A sky gradient over a floor of coloured tiles, linear values in [0, 1].
std::vector<float> scene() {
  // Three floats a pixel, rows packed without padding; main relies on this layout when it hands
  // rows to applyCorrections and the whole array to PackedImageDesc.
  std::vector<float> px(std::size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* p = &px[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
      const float u = float(x) / float(kWidth - 1), v = float(y) / float(kHeight - 1);
      if (v < 0.5f) {
        p[0] = 0.15f + 0.3f * v, p[1] = 0.3f + 0.4f * v, p[2] = 0.55f + 0.4f * v * (1.0f - u);
      } else {
        // Tiles are 32 x 16 pixels, and the tint moves on by one for each step right or down,
        // which gives diagonals. At x = 40, y = 70 the sum is 1 + 4 = 5, so tile 1, the green
        // tint.
        const int tile = (x / 32 + y / 16) % 4;
        const float shade = 0.2f + 0.6f * u;
        const float tint[4][3] = {{1.0f, 0.4f, 0.2f}, {0.3f, 0.8f, 0.3f}, {0.9f, 0.9f, 0.85f}, {0.25f, 0.3f, 0.9f}};
        for (int c = 0; c < 3; ++c) p[c] = shade * tint[tile][c];
      }
    }
  return px;
}

// Clamps before scaling, because converting an out-of-range float to unsigned char is undefined.
// Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128. Both sides of the final comparison
// go through this same rounding.
unsigned char to8(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

bool writePng(const std::string& path, const std::vector<unsigned char>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // With no error callbacks given, libpng reports a failure by jumping back here, so this must
  // stand before the first write call. The second return clears ok and falls through to the
  // cleanup.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[std::size_t(y) * kWidth * 3]));
    png_write_end(png, nullptr);
  }
  // Reached after success and after a failure alike, so the structs and the file are released in
  // one place.
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_kfb_lut_demo OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  KFBWnd window;
  KFBCorrections::CCWnd root;
  ToolBar buttons;
  window.attachCorrectionsToolbar(&buttons);
  window.attachCorrectionsWindow(&root);
  // A gentle S curve: shadows down, highlights up (a 32^3 table follows it
  // within 1/255 between its lattice points).
  BezierBaseControl curves;
  // The calls below dereference curve 0, so one is added when the control starts without it.
  if (!curves.curve(0)) curves.addCurve();
  curves.curve(0)->insertPoint(0.25f, 0.19f, 2, true, true);
  curves.curve(0)->insertPoint(0.75f, 0.81f, 2, true, true);
  // The editor's "Reset Tangents" on every key: smooth tangents settle.
  for (int round = 0; round < 20; ++round)
    for (int i = 0; i < curves.curve(0)->count(); ++i) {
      // The key's type is noted first and put back last, so the detour through types 1 and 2 is
      // not meant to change it.
      const int type = curves.curve(0)->point(i).type;
      curves.curve(0)->setType(i, 1, true, true);
      curves.curve(0)->setType(i, 2, true, true);
      curves.curve(0)->setType(i, type, true, true);
    }
  window.curveCorrection.setSource(&curves);
  KFBCorrections::ExposureCorrection exposure;
  exposure.setExposure(1.0f);
  window.setCorrectionStage(kfbStepExposure, &exposure);
  window.setDisplayFlags(kfbCurves | kfbExposure);

  const std::string cubePath = out + "/kfb_lut.cube";
  const std::string cube = root.exportCube(32);
  // replaceFileContents answers an error text; an empty one means success. The file must be
  // complete here, since OpenColorIO opens it by name further down.
  if (!KUtils::replaceFileContents(cubePath, cube.data(), cube.size()).empty()) {
    std::fprintf(stderr, "kalo_kfb_lut_demo: %s could not be written\n", cubePath.c_str());
    return 1;
  }
  const std::vector<float> linear = scene();
  std::vector<float> corrected = linear;
  for (int y = 0; y < kHeight; ++y)
    window.applyCorrections(&corrected[std::size_t(y) * kWidth * 3], kWidth, 0, y, false);
  std::vector<unsigned char> picture(corrected.size());
  std::transform(corrected.begin(), corrected.end(), picture.begin(), to8);
  if (!writePng(out + "/kfb_corrected.png", picture)) {
    std::fprintf(stderr, "kalo_kfb_lut_demo: kfb_corrected.png could not be written\n");
    return 1;
  }

  // The check: the same scene through the table, by OpenColorIO.
  std::vector<float> looked = linear;
  try {
    // A raw configuration is enough: the file transform names its table directly and needs no
    // colour spaces.
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
    file->setSrc(cubePath.c_str());
    file->setInterpolation(OCIO::INTERP_LINEAR);
    OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(file)->getDefaultCPUProcessor();
    // The descriptor only wraps looked's memory, so apply overwrites that vector in place.
    OCIO::PackedImageDesc image(looked.data(), kWidth, kHeight, 3);
    cpu->apply(image);
  } catch (const OCIO::Exception& e) {
    std::fprintf(stderr, "kalo_kfb_lut_demo: OpenColorIO: %s\n", e.what());
    return 1;
  }
  int worst = 0;
  for (std::size_t i = 0; i < looked.size(); ++i) worst = std::max(worst, std::abs(int(to8(looked[i])) - picture[i]));
  std::printf("kfb_lut.cube and kfb_corrected.png: OpenColorIO through the table differs by at most %d/255\n", worst);
  // One step of rounding difference is accepted: 127 against 128 passes, 126 against 128 fails.
  // Both output files are already written by now and stay for inspection after a mismatch.
  return worst <= 1 ? 0 : 1;
}
