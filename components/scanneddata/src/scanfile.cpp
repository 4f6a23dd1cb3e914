/*
 * Reads a measured-material file into a DataHolder, one tagged record after another. Reads go
 * through Source, which knows how many bytes are left, and a failed check throws a Failure that
 * load turns into false and a text for lastLoadError. Record order matters: the key must precede
 * the images it applies to, and the calibration must precede the shots, whose colours are averaged
 * as soon as they are read. Once the records are in, checkLoadable tests what evaluation relies
 * on, and only then are the noise and the inverse tables built.
 */
#include "scanned/scanfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "controls/debuglog.h"
#include "controls/hashing.h"
#include "kutils/outsidefile.h"
#include "scanned/spectrum.h"

namespace MatScanned {
namespace {

// One text per thread, so loads on different threads do not overwrite each other's reason.
thread_local std::string loadError;

// The bytes of the file still to read, so that no count taken from the
// file asks for more than the file holds.
class Source {
 public:
  // Borrows the file; load opens and closes it.
  explicit Source(std::FILE* f, std::uint64_t size) : file(f), remaining(size) {}
  bool has(std::uint64_t n) const { return n <= remaining; }
  bool read(void* out, std::uint64_t n) {
    if (!has(n)) return false;
    if (n && std::fread(out, 1, std::size_t(n), file) != std::size_t(n)) {
      // After a short read the position is unknown, so nothing more is handed out.
      remaining = 0;
      return false;
    }
    remaining -= n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (!has(n)) return false;
    if (std::fseek(file, long(n), SEEK_CUR) != 0) return false;
    remaining -= n;
    return true;
  }
  bool i32(std::int32_t& v) { return read(&v, 4); }
  bool f32(float& v) { return read(&v, 4); }
  // n elements of `size` bytes each, n taken from the file.
  bool fits(std::int64_t n, std::uint64_t size) const { return n >= 0 && has(std::uint64_t(n) * size); }

  std::FILE* file;
  std::uint64_t remaining;
};

// Keeps the pointer, not a copy, so the text must outlive the throw; string literals do.
class Failure {
 public:
  explicit Failure(const char* why) : why(why) {}
  const char* why;
};

// Does not return when ok is false, so the lines after a call may rely on the condition.
void need(bool ok, const char* why) {
  if (!ok) throw Failure(why);
}

constexpr const char* kCut = "the file ends inside a record";

// A marker of 1 is followed by a count and the elements; with another marker the list is empty and
// no count follows. The count is in items: 3 positions of 2 elements read 6 integers.
template <class T>
void readCounted(Source& s, iArray<T, int, 0>& out, int elementsPerItem = 1) {
  std::int32_t marker = 0;
  need(s.i32(marker), kCut);
  if (marker != 1) {
    out.setCount(0, nullptr, true);
    return;
  }
  std::int32_t n = 0;
  need(s.i32(n), kCut);
  need(n >= 0, "a negative count");
  const std::int64_t items = std::int64_t(n) * elementsPerItem;
  // Compared with the bytes left before anything is allocated, so a wrong count cannot ask for a
  // huge list.
  need(s.fits(items, sizeof(T)), kCut);
  need(items <= 0x7FFFFFFF, "a count beyond the limits");
  need(out.setCount(int(items), nullptr, true), "a list too large for memory");
  need(s.read(out.data, std::uint64_t(items) * sizeof(T)), kCut);
}

// A marker other than 2 leaves the image empty. A flag of 0 is followed by w * h colours, another
// value by 256 palette colours and one index byte per pixel.
void readImage(Img& img, Source& s, std::uint32_t* key) {
  img.clear();
  std::int32_t marker = 0;
  need(s.i32(marker), kCut);
  if (marker != 2) return;
  std::int32_t w = 0, h = 0;
  std::uint8_t pal = 0;
  need(s.i32(w) && s.i32(h) && s.read(&pal, 1), kCut);
  need(w >= 0 && h >= 0, "a negative image size");
  const std::uint64_t n = std::uint64_t(w) * std::uint64_t(h);
  if (pal == 0) {
    need(s.has(n * sizeof(Color)), kCut);
    need(img.setSize(w, h), "an image too large for memory");
    need(s.read(img.data, n * sizeof(Color)), kCut);
    return;
  }
  need(s.has(256 * sizeof(Color) + n), kCut);
  // data gets room for the palette only. width and height are then set to the picture's size, so
  // with indices present data must not be indexed by pixel.
  need(img.setSize(256, 1), "an image too large for memory");
  // malloc(0) may return null, which would look like a lack of memory.
  img.indices = static_cast<std::uint8_t*>(std::malloc(n ? n : 1));
  need(img.indices != nullptr, "an image too large for memory");
  img.width = w;
  img.height = h;
  need(s.read(img.data, 256 * sizeof(Color)), kCut);
  need(s.read(img.indices, n), kCut);
  if (key) {
    std::uint16_t* words = reinterpret_cast<std::uint16_t*>(img.data);
    // 1536 words are the 256 colours of three floats. The key runs on from image to image, so
    // skipping or reordering a palettised image would garble the ones after it.
    for (int i = 0; i < 1536; i++) words[i] ^= std::uint16_t(keyStep(*key));
  }
}

// Returns the block's version, or 0 when it is not one. Each version step adds fields at the end,
// so an older block returns early and leaves the later fields of h untouched.
int readCalibration(DataHolder& h, Source& s) {
  logPrintf("load calibration \n");
  // 0 means not known; load then derives the number from the shot count.
  h.azimuthSteps = 0;
  char magic[4];
  need(s.read(magic, 4), kCut);
  if (std::memcmp(magic, "MCLD", 4) != 0) return 0;
  std::int32_t v = 0;
  need(s.i32(v), kCut);
  if (v <= 0) return 0;
  if (v > 5) {
    readCounted(s, h.viewDirections);
  } else {
    std::int32_t n = 0, size = 56;
    need(s.i32(n), kCut);
    if (v >= 2) need(s.i32(size), kCut);
    // x and y sit at bytes 32 to 39, so a record needs 40 bytes, and the buffer below holds 128.
    need(size >= 40 && size <= 128, "a camera record size outside 40..128");
    need(s.fits(n, std::uint64_t(size)), kCut);
    need(h.viewDirections.setCount(n, nullptr, true), "a list too large for memory");
    unsigned char record[128];
    for (int i = 0; i < n; i++) {
      need(s.read(record, std::uint64_t(size)), kCut);
      float x, y;
      std::memcpy(&x, record + 32, 4);
      std::memcpy(&y, record + 36, 4);
      // Only x and y are used; z completes a unit vector above the surface. x = 0.6 and y = 0 give
      // z = 0.8, and rounding below zero is cut off.
      h.viewDirections[i] = Vector(x, y, std::sqrt(std::max(0.0f, 1.0f - x * x - y * y)));
    }
  }
  if (v <= 1) return v;
  // Held until the end of the block: from version 11 on the first two words are the table scales.
  std::uint32_t t[3];
  need(s.read(t, 12), kCut);
  if (v <= 2) return v;
  h.viewTable.reset();
  readCounted(s, h.viewTable.entries);
  readCounted(s, h.viewTable.cellStart);
  if (v <= 3) return v;
  std::int32_t marker = 0;
  need(s.i32(marker), kCut);
  // The light table is optional; another marker leaves the present one as it is.
  if (marker == 2) {
    h.lightTable.reset();
    readCounted(s, h.lightTable.entries);
    readCounted(s, h.lightTable.cellStart);
    std::int32_t reserved;
    need(s.i32(reserved), kCut);
  }
  if (v <= 4) return v;
  need(s.i32(h.azimuthSteps), kCut);
  readCounted(s, h.positions, 2);
  readCounted(s, h.elevations);
  readCounted(s, h.azimuthOffsets);
  // Version 10 keeps the scales here, version 11 and later in t. For earlier ones load takes them
  // from the closing tag 21.
  if (v == 10) {
    need(s.f32(h.lightTable.scale) && s.f32(h.viewTable.scale), kCut);
  } else if (v >= 11) {
    std::memcpy(&h.lightTable.scale, &t[0], 4);
    std::memcpy(&h.viewTable.scale, &t[1], 4);
  }
  return v;
}

void readCurve(Source& s, CCS& c) { readCounted(s, c); }

// NaN fails too.
bool finiteScale(float x) { return std::isfinite(x) && x > 0.0f; }

// What the evaluation relies on of a loaded file.
void checkLoadable(const DataHolder& h, int calibration) {
  // The version is still 0 here when the file had no calibration record.
  need(calibration >= 5, "no calibration block of version 5 or later");
  need(h.positions.count >= 2, "no light positions");
  need(h.shots.count >= 1, "no light shots");
  // The one extra is the base shot, which has no place in a distribution.
  need(h.shots.count <= kMaxRegularShots + 1, "more light shots than a distribution holds");
  need(h.azimuthSteps > 0, "no azimuth steps");
  for (int p = 0; p < h.positionCount(); p++) {
    const int e = h.positions[2 * p], o = h.positions[2 * p + 1];
    // Elevations are numbered from 1 and the sign is a flag: -3 names the third. INT32_MIN is
    // ruled out before std::abs, which cannot represent its magnitude.
    need(e != 0 && e != INT32_MIN && std::abs(e) <= h.elevations.count, "a light position names no elevation");
    need(o >= 0 && o < h.azimuthOffsets.count, "a light position names no azimuth offset");
  }
  need(finiteScale(h.lightTable.scale) && finiteScale(h.viewTable.scale), "a table scale that is not positive");
  need(h.lightTable.isSound() && h.viewTable.isSound(),
       "a table cell outside its entries or with more entries than an evaluation collects");
  need(h.lightTable.cellStart.count <= kCellCount && h.viewTable.cellStart.count <= kCellCount,
       "more table cells than directions");
  need(std::isfinite(h.sampleSpacing), "a sample spacing that is no number");
}

}  // namespace

// The pointer holds until the next load on the same thread. The text is empty after a successful
// load.
const char* lastLoadError() { return loadError.c_str(); }

// Means and diffuse are computed only while diffuse is black; a later call keeps them and redoes
// viewColors alone. viewColors is the mean colour averaged over the shots of the same elevation.
void computeShotColors(DataHolder& h) {
  const int S = h.shots.count;
  if (h.diffuse.r * h.diffuse.r + h.diffuse.g * h.diffuse.g + h.diffuse.b * h.diffuse.b < 1e-12f) {
    for (int i = 0; i < S; i++) {
      LightShot& shot = h.shots[i];
      const Vector L = h.imageDirection(i, true);
      const int n = shot.images.count;
      shot.meanColors.setCount(n, nullptr, true);
      shot.viewColors.setCount(n, nullptr, true);
      for (int j = 0; j < n; j++) {
        shot.meanColors[j] = shot.images[j].averageColor();
        // A light along the surface would add an unbounded share.
        if (L.z > 1e-6f) h.diffuse += shot.meanColors[j] / L.z;
      }
    }
    const int perShot = S > 0 ? h.shots[0].images.count : 0;
    // Divides by the image count of shot 0, taken as the same for the other shots.
    if (S > 0 && perShot > 0) h.diffuse *= 1.0f / float(S * perShot);
    logPrintf("#material %s diffuse:%f %f %f\n", h.fileName, h.diffuse.r, h.diffuse.g, h.diffuse.b);
    const float m = std::max(h.diffuse.r, std::max(h.diffuse.g, h.diffuse.b));
    // Scales all channels alike to keep the hue: (1.98, 0.99, 0) becomes (0.99, 0.495, 0). The
    // multiplier comes after, so it can lift the result above 0.99.
    if (m > 0.99f) h.diffuse *= 0.99f / m;
    h.diffuse *= h.diffuseMult;
  }
  const int E = h.elevations.count, V = h.viewDirections.count, P = h.positionCount();
  // Without these tables shots cannot be grouped, so each view keeps its own mean.
  if (E == 0 || V == 0 || P == 0) {
    for (int s = 0; s < S; s++) {
      LightShot& shot = h.shots[s];
      shot.viewColors.setCount(shot.meanColors.count, nullptr, true);
      for (int v = 0; v < shot.meanColors.count; v++) shot.viewColors[v] = shot.meanColors[v];
    }
    return;
  }
  // Counts from a file not yet checked: the product is kept in range.
  const int H = int(std::clamp<std::int64_t>(std::int64_t(P) * h.azimuthSteps / 2, 0, S)), half = V / 2;
  std::vector<Color> acc(std::size_t(V) * E, Color(0.0f));
  std::vector<int> cnt(std::size_t(V) * E, 0);
  // Finds the cell of acc for a view and elevation; the index may be used only when ok is true. A
  // negative elevation mirrors the view by half the ring: of 9 views, 1 and 5 change places and 0
  // stays.
  auto slot = [&](int s, int v, bool& ok) {
    const int e = h.positions[2 * (s % P)];
    int col = v;
    if (e < 0 && v != 0) col = v > half ? v - half : v + half;
    const int row = std::abs(e) - 1;
    ok = col >= 0 && col < V && row >= 0 && row < E;
    return std::size_t(col) * E + std::size_t(row);
  };
  for (int s = 0; s < H && s < S; s++) {
    const LightShot& shot = h.shots[s];
    for (int v = 0; v < V && v < shot.meanColors.count; v++) {
      bool ok;
      const std::size_t i = slot(s, v, ok);
      if (!ok) continue;
      acc[i] += shot.meanColors[v];
      cnt[i]++;
    }
  }
  // An empty cell is not read below, since the same conditions on s, v and ok choose the cells in
  // both loops.
  for (std::size_t i = 0; i < acc.size(); i++)
    if (cnt[i]) acc[i] /= float(cnt[i]);
  for (int s = 0; s < S; s++) {
    LightShot& shot = h.shots[s];
    shot.viewColors.setCount(shot.meanColors.count, nullptr, true);
    for (int v = 0; v < shot.meanColors.count; v++) {
      bool ok = false;
      // Shots from H on and views without a cell keep their own mean.
      const std::size_t i = s < H && v < V ? slot(s, v, ok) : 0;
      shot.viewColors[v] = ok ? acc[i] : shot.meanColors[v];
    }
  }
}

// Failures up to opening the file leave h as it was. After that h has been reset and may be half
// filled, so it must not be used when this returns false.
bool load(DataHolder& h, const char* path) {
  logPrintf("#load material %s old:%s\n", path ? path : "(null)", h.fileName);
  loadError.clear();
  auto fail = [&](const char* why) {
    loadError = why;
    logPrintf("#load failed %s: %s\n", path ? path : "(null)", why);
    return false;
  };
  if (!path) return fail("no file name");
  // A FIFO is refused instead of blocking the host until someone writes to
  // it; a device or a folder is no file either.
  std::string refused;
  std::uint64_t fileBytes = 0;
  std::FILE* f = KUtils::openOutsideFile(path, KUtils::kAnyFileSize, refused, &fileBytes);
  if (!f) {
    const std::string reason = "the file cannot be opened: " + refused;
    return fail(reason.c_str());
  }
  // path may point into h.fileName, so the name is copied before the reset, and snprintf below
  // does not copy a buffer onto itself.
  const std::string kept(path);
  h.reset();
  Source s(f, fileBytes);
  int calibration = 0;
  try {
    char magic[4];
    std::uint32_t version = 0;
    need(s.read(magic, 4) && s.read(&version, 4), "not a measured-material file");
    need(std::memcmp(magic, "MTSC", 4) == 0 && version <= 1, "not a measured-material file");
    h.fileVersion = std::int32_t(version);
    bool hasKey = false;
    std::uint32_t key = 0;
    // Ends at tag 0, tag 21 or a tag that readExtraTag declines.
    for (bool end = false; !end;) {
      std::int32_t tag = 0;
      const bool got = s.i32(tag);
      logPrintf("read tag %d %d\n", got ? tag : 0, got ? 1 : 0);
      need(got, "the file ends where a record is expected");
      switch (tag) {
        case 0: end = true; break;
        case 1:
          calibration = readCalibration(h, s);
          if (calibration == 0) {
            h.shots.freeMem();
            h.viewDirections.freeMem();
            throw Failure("a damaged calibration block");
          }
          break;
        case 2: {
          std::int32_t L = 0;
          need(s.i32(L), kCut);
          need(L >= 0 && L <= int(sizeof h.keyBlock), "a key record longer than 512 bytes");
          // A shorter key leaves zeros behind it.
          std::memset(h.keyBlock, 0, sizeof h.keyBlock);
          need(s.read(h.keyBlock, std::uint64_t(L)), kCut);
          h.keyLength = L;
          // Each key record restarts the sequence for the images that follow.
          key = 0;
          hashWords(key, h.keyBlock, L, 1);
          hasKey = true;
          break;
        }
        case 4: {
          std::int32_t ignored;
          need(s.i32(ignored), kCut);
          break;
        }
        case 5: need(s.skip(280000), kCut); break;
        case 6: {
          std::int32_t n = 0;
          need(s.i32(n), kCut);
          // A shot takes at least its 4-byte marker, so n cannot exceed a quarter of the bytes
          // left.
          need(s.fits(n, 4), kCut);
          need(n <= kMaxRegularShots + 1, "more light shots than a distribution holds");
          need(h.shots.setCount(n, nullptr, true), "a list too large for memory");
          for (int i = 0; i < n; i++) {
            std::int32_t marker = 0;
            need(s.i32(marker), kCut);
            if (marker != 2) continue;
            std::int32_t skip[2], m = 0;
            need(s.read(skip, 8) && s.i32(m), kCut);
            need(s.fits(m, 4), kCut);
            need(m <= 256, "more images in a shot than an index names");
            LightShot& shot = h.shots[i];
            need(shot.images.setCount(m, nullptr, true) && shot.meanColors.setCount(m, nullptr, true),
                 "a list too large for memory");
            for (int j = 0; j < m; j++) readImage(shot.images[j], s, hasKey ? &key : nullptr);
          }
          // Runs at once, so calibration records that come later do not affect the grouping into
          // viewColors.
          computeShotColors(h);
          break;
        }
        case 7: {
          std::int32_t w = 0, hh = 0;
          need(s.i32(w) && s.i32(hh), kCut);
          need(w >= 0 && hh >= 0 && s.has(std::uint64_t(w) * std::uint64_t(hh) * 4), kCut);
          need(h.heightField.setSize(w, hh), "a height field too large for memory");
          const std::uint64_t n = std::uint64_t(w) * std::uint64_t(hh);
          need(s.read(h.heightField.data, n * 4), kCut);
          float lo = 1e24f, hi = -1e24f;
          for (std::uint64_t i = 0; i < n; i++) {
            lo = std::min(lo, h.heightField.data[i]);
            hi = std::max(hi, h.heightField.data[i]);
          }
          // Shifts the field so its lowest point is 0: heights 0.2 to 0.7 become 0 to 0.5.
          if (std::fabs(lo) > 1e-14f) {
            for (std::uint64_t i = 0; i < n; i++) h.heightField.data[i] -= lo;
            h.heightField.maxValue = hi - lo;
            h.heightField.minValue = 0.0f;
          } else {
            h.heightField.minValue = lo;
            h.heightField.maxValue = hi;
          }
          break;
        }
        case 9: {
          std::int32_t w = 0, hh = 0;
          need(s.i32(w) && s.i32(hh), kCut);
          need(w >= 0 && hh >= 0 && s.has(std::uint64_t(w) * std::uint64_t(hh) * 4), kCut);
          need(h.wideMap.setSize(w, hh), "an enlargement map too large for memory");
          need(s.read(h.wideMap.data, std::uint64_t(w) * std::uint64_t(hh) * 4), kCut);
          break;
        }
        case 12: {
          std::int32_t L = 0;
          need(s.i32(L), kCut);
          need(L >= 0 && s.has(std::uint64_t(L)), kCut);
          // Defaults first, so a record shorter than 64 bytes keeps them for the rest; bytes
          // beyond 64 are skipped.
          DataHolder::defaultPreset(h.preset);
          const int copied = std::min(L, 64);
          need(s.read(h.preset, std::uint64_t(copied)), kCut);
          need(s.skip(std::uint64_t(L - copied)), kCut);
          logPrintf("preset bump mul:%f\n", h.preset[2].f);
          break;
        }
        case 13: readCurve(s, h.spectrumCurve); break;
        case 14: readCurve(s, h.secondCurve); break;
        case 15: need(s.f32(h.sampleSpacing), kCut); break;
        case 19: need(s.i32(h.previewShot), kCut); break;
        case 21:
          if (calibration < 10) need(s.f32(h.lightTable.scale) && s.f32(h.viewTable.scale), kCut);
          end = true;
          break;
        case 22:
          // A marker of 1 precedes each image and the last image read is the one kept. The end of
          // the file also ends the list.
          for (;;) {
            std::int32_t marker = 0;
            if (!s.i32(marker) || marker != 1) break;
            std::int32_t w = 0, hh = 0;
            need(s.i32(w) && s.i32(hh), kCut);
            need(w >= 0 && hh >= 0 && s.has(std::uint64_t(w) * std::uint64_t(hh) * sizeof(Color)), kCut);
            h.colorImage.clear();
            need(h.colorImage.setSize(w, hh), "a colour image too large for memory");
            need(s.read(h.colorImage.data, std::uint64_t(w) * std::uint64_t(hh) * sizeof(Color)), kCut);
          }
          break;
        case 23:
          for (auto& m : h.horizonMaps) {
            std::int32_t w = 0, hh = 0;
            need(s.i32(w) && s.i32(hh), kCut);
            need(w >= 0 && hh >= 0 && s.has(std::uint64_t(w) * std::uint64_t(hh)), kCut);
            need(m.setSize(w, hh), "a horizon map too large for memory");
            need(s.read(m.data, std::uint64_t(w) * std::uint64_t(hh)), kCut);
          }
          break;
        case 24: {
          float m;
          need(s.f32(m), kCut);
          h.diffuseMult = m;
          // Rescales a diffuse already computed. While it is still black this changes nothing, and
          // computeShotColors applies the multiplier later.
          h.diffuse *= m;
          break;
        }
        case 25: {
          unsigned char b[12];
          need(s.read(b, 12), kCut);
          // Only the first four bytes are used, and diffuse is not rescaled; a shot record that
          // follows picks the value up.
          std::memcpy(&h.diffuseMult, b, 4);
          break;
        }
        default:
          // Bytes read directly from f are not taken off s.remaining, which is then only an upper
          // bound; fread's own count still detects the end.
          if (!h.readExtraTag(tag, f)) end = true;
          break;
      }
    }
    std::fclose(f);
    // Keeps the handler below from closing the file a second time when checkLoadable throws.
    f = nullptr;
    if (h.azimuthSteps == 0 && h.positionCount() > 0) {
      const int q = h.shots.count / h.positionCount();
      // 73 shots over 8 positions give 9 steps; 17 shots give q = 2, which is below 5 and doubled
      // to 4.
      h.azimuthSteps = q >= 5 ? q : 2 * q;
    }
    checkLoadable(h, calibration);
    // A colour image smaller than 2 x 2 cannot be read bilinearly.
    if (h.colorImage.data && (h.colorImage.width < 2 || h.colorImage.height < 2)) h.colorImage.clear();
  } catch (const Failure& e) {
    if (f) std::fclose(f);
    return fail(e.why);
  }
  std::snprintf(h.fileName, sizeof h.fileName, "%s", kept.c_str());
  if (h.spectrumCurve.count > 0) synthesizeNoise(h);
  // Walks the cells of the light table, so it must follow checkLoadable.
  h.BuildInverse();
  if (!h.colorImage.data) {
    int idx[kMaxCellEntries];
    float val[kMaxCellEntries];
    // Weighs the table for light almost along the surface; the flag is set when the entries there
    // sum to more than 0.5. checkLoadable has already bounded the entries per cell for these
    // arrays.
    const int n = h.lightTable.lookup(Vector(0.999f, 0.0f, 0.001f), idx, val, 0, 0.01f);
    float sum = 0.0f;
    for (int i = 0; i < n; i++) sum += val[i];
    h.grazingFlag = sum > 0.5f ? 1 : 0;
  } else {
    h.grazingFlag = 0;
  }
  return true;
}

}  // namespace MatScanned
