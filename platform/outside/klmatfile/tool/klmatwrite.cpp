// kaloklmatwrite FILE.klmat [PREVIEW_FOLDER]
//
// Writes the demo's material file: a few materials of every kind, each with
// a 128 x 128 PNG preview of a lit ball in its colours. With a folder, each
// preview is also written there as <name>.png. Exit code 0 on success, 1
// when a file cannot be written, 2 for a bad command line.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "klmat/klmatfile.h"

namespace {

// The edge length ties together the pixel buffer in preview, the PNG header and the row stride in
// encodePng, so a change here reaches all three.
constexpr int kSize = 128;

// libpng calls this with whatever run of bytes it has ready, not once per image row, so it can
// only append. The io pointer is the vector that encodePng hands to png_set_write_fn.
void writeRow(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// RGBA rows from the top into a PNG file's bytes.
std::vector<std::uint8_t> encodePng(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. Any
  // failure below therefore ends in this cleanup and an empty result, which main takes as failure.
  // png must be tested first, since png_jmpbuf reads through it.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, writeRow, nullptr);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSize; y++)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * kSize * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Clamps a linear value, then applies the sRGB curve: the darker checker square, 0.2, becomes
// about 0.485 and so byte 124. The clamp also absorbs sums above 1 from a diffuse part plus a
// highlight.
std::uint8_t toByte(double v) {
  v = std::clamp(v, 0.0, 1.0);
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(s * 255.0));
}

// A ball lit from the upper left over a checker board: its diffuse part in
// the colour, a highlight in the coat, as wide as the glossiness says.
std::vector<std::uint8_t> preview(const KLmat::Material& m) {
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  const double light[3] = {-0.5 / 1.2247, 0.7 / 1.2247, 0.7 / 1.2247};
  const bool diffuse = m.kind == KLmat::Kind::diffuse || m.kind == KLmat::Kind::plastic;
  // Squaring keeps low glossiness broad: 0 gives an exponent of 4, 0.85 gives 293 and 1 gives 404.
  const double exponent = 4.0 + 400.0 * m.glossiness * m.glossiness;
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      // Samples at pixel centres, so x = 0 gives u = -0.992. v is flipped because rows count from
      // the top while the light and normals have y up.
      const double u = (x + 0.5) / kSize * 2 - 1, v = 1 - (y + 0.5) / kSize * 2;
      // The ball's radius is 0.9, so dividing by 0.81 makes r2 reach 1 at its outline. Pixels at
      // or beyond it keep the checker colour.
      const double r2 = (u * u + v * v) / 0.81;
      double c[3];
      const bool checker = ((x / 16) + (y / 16)) % 2 == 0;
      for (double& k : c) k = checker ? 0.35 : 0.2;
      if (r2 < 1) {
        // The unit normal of the sphere's near side; r2 < 1 keeps the square root real.
        const double n[3] = {u / 0.9, v / 0.9, std::sqrt(1 - r2)};
        const double nl = std::max(0.0, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
        // The half vector of the light and the view along +z.
        double h[3] = {light[0], light[1], light[2] + 1};
        const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        const double nh = std::max(0.0, (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl);
        const double highlight = std::pow(nh, exponent);
        for (int k = 0; k < 3; k++) {
          double d = diffuse ? m.color[k] * (0.1 + 0.9 * nl) : 0.0;
          double s = 0;
          switch (m.kind) {
            case KLmat::Kind::plastic: s = m.coat[k] * highlight; break;
            // An eighth of the exponent spreads the lobe, and the 0.15 floor keeps the coat colour
            // visible away from it. Gold, at glossiness 0.8, uses 260 / 8 = 32.5.
            case KLmat::Kind::metal: s = m.coat[k] * (0.15 + 0.85 * std::pow(nh, exponent / 8)); break;
            // Imitates a bright sky over darker ground by the sign of the normal's y; glossiness
            // plays no part.
            case KLmat::Kind::mirror: s = m.coat[k] * (n[1] > 0 ? 0.8 : 0.3); break;
            case KLmat::Kind::glass:
              // diffuse is false for glass, so d is set here: a quarter of the colour at the
              // centre, rising towards three quarters at the rim. The highlight is white whatever
              // the coat.
              d = m.color[k] * (0.25 + 0.5 * (1 - n[2]));
              s = highlight;
              break;
            case KLmat::Kind::diffuse: break;
          }
          c[k] = d + s;
        }
      }
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
      for (int k = 0; k < 3; k++) p[k] = toByte(c[k]);
      p[3] = 255;
    }
  }
  return encodePng(rgba);
}

KLmat::Material make(const char* name, KLmat::Kind kind, float r, float g, float b, float cr, float cg, float cb,
                     float gloss, float ior = 1.5f) {
  KLmat::Material m;
  m.name = name;
  m.kind = kind;
  m.color[0] = r, m.color[1] = g, m.color[2] = b;
  m.coat[0] = cr, m.coat[1] = cg, m.coat[2] = cb;
  m.glossiness = gloss;
  m.ior = ior;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kaloklmatwrite FILE.klmat [PREVIEW_FOLDER]\n");
    return 2;
  }
  std::vector<KLmat::Material> ms = {
      make("Red plastic", KLmat::Kind::plastic, 0.75f, 0.06f, 0.04f, 1, 1, 1, 0.85f),
      make("Gold", KLmat::Kind::metal, 0, 0, 0, 1.0f, 0.72f, 0.3f, 0.8f),
      make("Chalk", KLmat::Kind::diffuse, 0.82f, 0.82f, 0.78f, 1, 1, 1, 0.0f),
      make("Chrome", KLmat::Kind::mirror, 0, 0, 0, 0.9f, 0.9f, 0.92f, 1.0f),
      make("Green glass", KLmat::Kind::glass, 0.6f, 0.9f, 0.7f, 1, 1, 1, 1.0f, 1.5f),
  };
  // All previews are encoded before anything is written, so an encoding failure leaves no output
  // behind.
  for (KLmat::Material& m : ms) {
    m.thumbnail = preview(m);
    if (m.thumbnail.empty()) {
      std::fprintf(stderr, "kaloklmatwrite: cannot encode the preview of %s\n", m.name.c_str());
      return 1;
    }
  }
  std::string error;
  if (!KLmat::writeFile(argv[1], ms, error)) {
    std::fprintf(stderr, "kaloklmatwrite: %s\n", error.c_str());
    return 1;
  }
  // The material file is already written by now, so a failure here still returns 1 but leaves that
  // file in place. fopen does not create the folder, which must exist.
  if (argc == 3) {
    for (const KLmat::Material& m : ms) {
      std::string name = m.name;
      // "Red plastic" ends up as klmat_Red_plastic.png.
      std::replace(name.begin(), name.end(), ' ', '_');
      const std::string path = std::string(argv[2]) + "/klmat_" + name + ".png";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      const bool ok = f && std::fwrite(m.thumbnail.data(), 1, m.thumbnail.size(), f) == m.thumbnail.size();
      if (f) std::fclose(f);
      if (!ok) {
        std::fprintf(stderr, "kaloklmatwrite: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
