// Image files from the full-image region, read through getPixels2.
#include "krender/imagewriter.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "kutils/klregiondata.h"

#if KALO_HAVE_OPENEXR
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#endif
#if KALO_HAVE_PNG
#include <png.h>
#endif

namespace KUtils {

namespace {

// Only s is lowered, and only its ASCII letters, so "SHOT.EXR" matches ".exr" while a suffix given
// in capitals would match nothing.
bool endsWith(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; i++) {
    char a = s[s.size() - n + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Float RGBA of the colour channel, with the alpha channel's mean.
bool readRGBA(KLRegionData& region, std::vector<float>& rgba, std::string* error) {
  // A missing colour channel ends the read; the alpha index is handed on to getPixels2 as found.
  int color = region.findChannelByAlias(126);
  int alpha = region.findChannelByAlias(125);
  if (color < 0) {
    fail(error, "the image has no colour channel");
    return false;
  }
  int w = region.getWidth(), h = region.getHeight();
  if (w <= 0 || h <= 0) {
    fail(error, "the image is empty");
    return false;
  }
  // Counted in size_t because getPixels2 takes the size as an int. At 16 bytes a pixel, 16384 by
  // 8192 comes to 2^31, one byte too many, and is refused.
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4 * sizeof(float);
  if (bytes > std::size_t(INT_MAX)) {
    fail(error, "the image is too large to write");
    return false;
  }
  rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0.0f);
  RegionRect r{0, 0, w, h, w, h};
  int size = int(bytes);
  if (!region.getPixels2(color, alpha, &r, 303, size, rgba.data(), 0, 0, nullptr, 1)) {
    fail(error, "the image's pixels could not be read");
    return false;
  }
  return true;
}

#if KALO_HAVE_PNG
// Linear value to sRGB byte: 0.5 becomes about 0.735 on the curve and 188 as a byte. The negated
// test sends NaN to 0 along with zero and negative values.
std::uint8_t srgbByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  // Multiplying by 256 and cutting off gives every byte an equal share of 0 to 1; the cap below
  // catches a product that rounds up to 256.
  int q = int(s * 256.0f);
  return std::uint8_t(q > 255 ? 255 : q);
}

// Alpha is coverage, not light, so it skips the curve: 0.5 gives 128.
std::uint8_t alphaByte(float a) {
  if (!(a > 0.0f)) return 0;  // NaN too
  if (a >= 1.0f) return 255;
  int q = int(a * 256.0f);
  return std::uint8_t(q > 255 ? 255 : q);
}
#endif

// The file is written under a name of its own beside the target and renamed
// over it only when complete, so a failed write leaves what was there. The
// name is hidden and short enough for any target name the folder can hold.
std::string stagingName(const std::string& target) {
  // "/out/a.png" becomes "/out/.a.png.part-" and the process id. Staying in the target's folder
  // keeps both names on one file system, which rename requires.
  std::size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base.substr(0, 160) + ".part-" + std::to_string(long(getpid()));
}

// Owns the staging name for one save: unless commit has succeeded, the destructor removes the
// file, so every early return cleans up after itself.
class StagedFile {
 public:
  explicit StagedFile(const std::string& target) : target(target), staging(stagingName(target)) {}
  ~StagedFile() {
    if (!done) std::remove(staging.c_str());
  }
  const char* path() const { return staging.c_str(); }
  bool commit(std::string* error) {
    // On POSIX, rename replaces an existing target in one step, so a reader finds either the old
    // file or the whole new one.
    if (std::rename(staging.c_str(), target.c_str()) != 0) {
      fail(error, "cannot write " + target + ": " + std::strerror(errno));
      return false;
    }
    done = true;
    return true;
  }

 private:
  std::string target, staging;
  bool done = false;
};

}  // namespace

// Returns 1 when the file is in place and 0 on failure, with the reason in error if given. The
// extension picks the format, and the pixels are read before any file is created.
int saveRegionImage(KLRegionData& region, const char* path, std::string* error) {
  if (!path || !*path) {
    fail(error, "no file name");
    return 0;
  }
  std::string p(path);
  std::vector<float> rgba;
  if (!readRGBA(region, rgba, error)) return 0;
  int w = region.getWidth(), h = region.getHeight();
  if (endsWith(p, ".exr")) {
#if KALO_HAVE_OPENEXR
    // Declared outside the try block so that the OutputFile inside is destroyed, and its file
    // closed, before commit renames it.
    StagedFile out(p);
    try {
      Imf::Header header(w, h);
      const char* names[4] = {"R", "G", "B", "A"};
      for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
      Imf::OutputFile file(out.path(), header);
      Imf::FrameBuffer fb;
      // The four slices share one interleaved buffer, each starting c floats in. In an image 100
      // wide, pixels are 16 bytes apart and rows 1600.
      for (int c = 0; c < 4; c++)
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgba.data() + c), sizeof(float) * 4,
                                       sizeof(float) * 4 * std::size_t(w)));
      file.setFrameBuffer(fb);
      file.writePixels(h);
    } catch (const std::exception& e) {
      // OpenEXR reports its failures by exception; returning here lets out remove the partial
      // file.
      fail(error, std::string("cannot write ") + path + ": " + e.what());
      return 0;
    }
    return out.commit(error) ? 1 : 0;
#else
    fail(error, "this build writes no EXR files");
    return 0;
#endif
  }
  if (endsWith(p, ".png")) {
#if KALO_HAVE_PNG
    // Display-referred 8-bit: the linear colour through the sRGB curve.
    std::vector<std::uint8_t> bytes(std::size_t(w) * std::size_t(h) * 4);
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); i++) {
      for (int c = 0; c < 3; c++) bytes[i * 4 + std::size_t(c)] = srgbByte(rgba[i * 4 + std::size_t(c)]);
      bytes[i * 4 + 3] = alphaByte(rgba[i * 4 + 3]);
    }
    png_image img;
    // libpng's simplified interface expects a cleared structure with its version set before the
    // first call.
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGBA;
    StagedFile out(p);
    // The first 0 keeps the bytes as 8-bit data, and the row stride of 0 means rows are packed
    // without gaps.
    if (!png_image_write_to_file(&img, out.path(), 0, bytes.data(), 0, nullptr)) {
      fail(error, std::string("cannot write ") + path + ": " + img.message);
      png_image_free(&img);
      return 0;
    }
    return out.commit(error) ? 1 : 0;
#else
    fail(error, "this build writes no PNG files");
    return 0;
#endif
  }
  fail(error, std::string("unknown image type of ") + path + " (use .exr or .png)");
  return 0;
}

}  // namespace KUtils
