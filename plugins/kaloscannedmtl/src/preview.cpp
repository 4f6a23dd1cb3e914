/*
 * Computes the colour a viewport shows for a scanned material at a UV position. buildPreview must
 * succeed first; it leaves the state pointing at an image inside the holder, so the holder has to
 * outlive the state. previewColor then shifts the UV, draws tile borders if asked, optionally
 * redirects through the wide map and samples the image. previewKey joins the settings into one
 * string.
 */
#include "preview.h"

#include <cmath>
#include <cstdio>

namespace KaloScanned {

using KUtils::Color;
using MatScanned::DataHolder;

namespace {

// The integer part (one less for negative non-integers) modulo n into 0..n-1.
int wrapCell(float x, int n) {
  if (!std::isfinite(x) || n <= 0) return 0;
  // The remainder is taken in double before the cast, so large coordinates still fit an int; -1
  // modulo 4 gives -1, then 3.
  int i = int(std::fmod(double(std::floor(x)), double(n)));
  return i < 0 ? i + n : i;
}

}  // namespace

bool buildPreview(const DataHolder& h, int plain, bool wide, int showUV, PreviewState& s) {
  const int k = h.previewShot;
  if (k < 0 || k >= h.shots.count) return false;
  const MatScanned::LightShot& shot = h.shots[k];
  if (shot.images.count < 1 || shot.meanColors.count < 1 || shot.viewColors.count < 1) return false;
  s.wide = wide && h.wideMap.hasData();
  s.showUV = showUV;
  if (plain != 0) {
    s.image = nullptr;
    s.constant = plain == 2 ? shot.viewColors[0] : shot.meanColors[0];
  } else {
    s.image = &shot.images[0];
    const Color a = s.image->averageColor();
    const float sum = a.r + a.g + a.b;
    // A black image would divide by zero, so it keeps 1.
    s.brightness = sum > 0.0f ? 1.0f / sum : 1.0f;
  }
  return true;
}

Color previewColor(const DataHolder& h, const PreviewState& s, float u, float v) {
  u += s.offset[0];
  v += s.offset[1];
  if (!s.image) return s.constant * s.filter;
  if (s.showUV) {
    const int i = wrapCell(u * 256.0f, 256), j = wrapCell(v * 256.0f, 256);
    if (i <= 2) return Color(0, 1, 0);
    if (j <= 2) return Color(1, 0, 0);
    // The border tests come first, so white covers only cells 3 to 8.
    if (i < 9 && j < 9) return Color(1, 1, 1);
  }
  if (s.wide && h.wideMap.hasData()) {
    const int W = h.wideMap.width, H = h.wideMap.height;
    const int x = wrapCell(u * float(W), W), y = wrapCell(v * float(H), H);
    const std::uint32_t e = std::uint32_t(h.wideMap.data[std::size_t(x) + std::size_t(W) * std::size_t(y)]);
    // Each entry packs u in the low 16 bits and v in the high: 0x80004000 gives (0.25, 0.5).
    u = float(e & 0xFFFFu) / 65536.0f;
    v = float(e >> 16) / 65536.0f;
  }
  const MatScanned::Img& img = *s.image;
  const Color c = MatScanned::sampleWrapped(img, u * float(img.width), v * float(img.height));
  return c * (0.75f + 0.25f * s.brightness) * s.filter;
}

std::string previewKey(const std::string& file, int wide, int showUV, unsigned transformHash, int plain) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "  %d %d %x %d", wide, showUV, transformHash, plain);
  return file + tail;
}

}  // namespace KaloScanned
