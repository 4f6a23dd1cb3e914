/*
 * Builds the bytes of a measured-material file in memory, record by record, in the layout that
 * load reads. ScanFileWriter appends the primitive values and images; writeSyntheticScan uses it
 * to produce a complete scan with computed directions, tables and pictures. The loader stops at
 * the end tag and applies a key only to later images, so records have to be appended in that
 * order.
 */
#include "scanned/scanwriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/hashing.h"
#include "kutils/replacingfile.h"
#include "scanned/dataholder.h"
#include "scanned/scanfile.h"

namespace MatScanned {

// Each writer starts with the file's magic and version 1, so records can be appended straight
// away.
ScanFileWriter::ScanFileWriter() {
  raw("MTSC", 4);
  i32(1);
}
void ScanFileWriter::i32(std::int32_t v) { raw(&v, 4); }
void ScanFileWriter::f32(float v) { raw(&v, 4); }
void ScanFileWriter::raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  data.insert(data.end(), b, b + n);
}

// pixels must hold w * h colours; the count is not checked, and a mismatch would shift the records
// that follow.
void ScanFileWriter::image(int w, int h, const std::vector<KUtils::Color>& pixels) {
  i32(2);
  i32(w);
  i32(h);
  const std::uint8_t flag = 0;
  raw(&flag, 1);
  raw(pixels.data(), pixels.size() * sizeof(KUtils::Color));
}

void ScanFileWriter::paletteImage(int w, int h, const std::vector<KUtils::Color>& palette,
                                  const std::vector<std::uint8_t>& idx, std::uint32_t* key) {
  i32(2);
  i32(w);
  i32(h);
  const std::uint8_t flag = 1;
  raw(&flag, 1);
  std::vector<KUtils::Color> p(palette);
  // Works on a copy padded with black or cut to 256 colours, the fixed number the reader expects.
  p.resize(256, KUtils::Color(0.0f));
  if (key) {
    auto* words = reinterpret_cast<std::uint16_t*>(p.data());
    // The same XOR as in readImage undoes this one, provided both sides start from the same key
    // and take the images in the same order.
    for (int i = 0; i < 1536; i++) words[i] ^= std::uint16_t(keyStep(*key));
  }
  raw(p.data(), 256 * sizeof(KUtils::Color));
  raw(idx.data(), idx.size());
}

// An empty text from replaceFileContents means success.
bool ScanFileWriter::save(const std::string& path) const {
  // Written beside the target and renamed, so a reader never sees half a file.
  return KUtils::replaceFileContents(path, data.data(), data.size()).empty();
}

namespace {

using KUtils::Color;
using KUtils::Vector;

float bitsOf(float f) { return f; }

// The table of one kind: for every cell, the nearest one or two of the
// given directions.
void buildTable(const std::vector<Vector>& dirs, float twoAbove, int cells, std::vector<std::uint32_t>& entries,
                std::vector<std::int32_t>& starts) {
  starts.resize(std::size_t(cells));
  entries.clear();
  for (int c = 0; c < cells; c++) {
    starts[c] = std::int32_t(entries.size());
    Vector d;
    cellDirection(c, &d, nullptr);
    int best = 0, second = -1;
    // Below any cosine, so the first direction is taken at once. With a single direction second
    // equals best, which the test below sorts out.
    float bc = -2.0f, sc = -2.0f;
    for (int i = 0; i < int(dirs.size()); i++) {
      const float k = dot(d, dirs[i]);
      if (k > bc) {
        second = best;
        sc = bc;
        best = i;
        bc = k;
      } else if (k > sc) {
        second = i;
        sc = k;
      }
    }
    if (d.z > twoAbove && second >= 0 && second != best) {
      const float a = std::max(0.0f, 1.0f - bc), b = std::max(0.0f, 1.0f - sc);
      // The nearer direction gets the larger share: cosines 0.99 and 0.97 give a = 0.01, b = 0.03
      // and about 48750 to 16250.
      const float wb = a + b > 0 ? b / (a + b) : 0.5f;
      const unsigned w0 = unsigned(65000.0f * wb + 0.5f);
      entries.push_back(WTBL::make(w0, unsigned(best)).bits);
      // The remainder rather than a second rounding, so the two weights sum to exactly 65000.
      entries.push_back(WTBL::make(65000u - w0, unsigned(second)).bits);
    } else {
      entries.push_back(WTBL::make(65000u, unsigned(best)).bits);
    }
  }
}

Color patternColor(const SyntheticScan& s, int x, int y, const Vector& L, const Vector& V) {
  const float n = float(s.imageSize);
  const float u = (float(x) + 0.5f) / n, v = (float(y) + 0.5f) / n;
  // A weave: threads along u in even cells, along v in odd ones; each
  // thread is a cylinder whose normal leans across it.
  const int cu = int(u * 4.0f), cv = int(v * 4.0f);
  const bool alongU = ((cu + cv) & 1) == 0;
  // Position across the thread, from -1 at one edge to 1 at the other.
  const float t = (alongU ? v * 4.0f - float(cv) : u * 4.0f - float(cu)) * 2.0f - 1.0f;
  const float lean = t * 0.8f;
  const Vector nn = alongU ? normalize(Vector(0.0f, lean, 1.0f)) : normalize(Vector(lean, 0.0f, 1.0f));
  const float diffuse = std::max(0.0f, dot(nn, L));
  const Vector hv = safeNormalize(L + V);
  const float specular = std::pow(std::max(0.0f, dot(nn, hv)), 24.0f) * 0.6f;
  // The crossing threads swap red and blue, so the two directions can be told apart unless those
  // channels are equal.
  const Color base = alongU ? s.color : Color(s.color.b, s.color.g, s.color.r);
  // Darkens the thread from 1 in its middle to 0.35 at its edges.
  const float groove = 0.35f + 0.65f * (1.0f - t * t);
  return base * (diffuse * groove) + Color(specular);
}

}  // namespace

// Returns the whole file as bytes. The regular shots come first and one base shot last: 4
// positions and 6 azimuth steps make 25 shots.
std::vector<std::uint8_t> writeSyntheticScan(const SyntheticScan& s) {
  ScanFileWriter w;
  const int P = s.positions, A = s.azimuthSteps, S = P * A + 1;
  // Calibration, version 11.
  std::vector<float> cams;
  std::vector<Vector> views;
  for (int i = 0; i < s.views; i++) {
    // Views tilt from the normal to 45 degrees in one plane; the max avoids dividing by zero for a
    // single view.
    const float th = float(i) * 0.7853982f / float(std::max(1, s.views - 1));
    views.push_back(Vector(std::sin(th), 0.0f, std::cos(th)));
  }
  for (const Vector& v : views) cams.insert(cams.end(), {v.x, v.y, v.z});
  std::vector<std::int32_t> positions;
  std::vector<float> elevations;
  for (int p = 0; p < P; p++) {
    // Elevation numbers start at 1, since the loader refuses 0.
    positions.push_back(p + 1);
    positions.push_back(0);
    // Middles of P equal bands over 80 degrees: four positions give 10, 30, 50 and 70.
    elevations.push_back((float(p) + 0.5f) * 80.0f / float(P));
  }
  const std::vector<float> offsets{0.0f};
  // The regular shots' light directions, as the reader computes them.
  std::vector<Vector> lights;
  for (int k = 0; k < S; k++) {
    // The position runs fastest, the azimuth step after it.
    const int q = k / P, p = k % P;
    const float phi = float(q) * (360.0f / float(A));
    const float r = float(double(phi) * 0.017453292519943295);
    const float c = std::cos(float(double(elevations[p]) * 0.017453292519943295));
    const float sn = std::sqrt(std::max(0.0f, 1.0f - c * c));
    lights.push_back(Vector(std::cos(r) * sn, std::sin(r) * sn, c));
  }
  std::vector<std::uint32_t> ve, le;
  std::vector<std::int32_t> vs, ls;
  buildTable(views, s.twoEntryAbove, s.tableCells, ve, vs);
  // Leaves out the last direction, the base shot's, so the light table names regular shots only.
  buildTable(std::vector<Vector>(lights.begin(), lights.end() - 1), s.twoEntryAbove, s.tableCells, le, ls);
  const float scale = 1.0f / 65000.0f;
  w.tag(1);
  w.raw("MCLD", 4);
  w.i32(11);
  w.i32(1);
  w.i32(std::int32_t(views.size()));
  w.raw(cams.data(), cams.size() * 4);
  // The scales are the first two of the three words that version 11 keeps ahead of the tables. 1 /
  // 65000 turns a cell's weights into a sum of 1.
  w.f32(bitsOf(scale));
  w.f32(bitsOf(scale));
  w.i32(0);
  w.counted(ve);
  w.counted(vs);
  w.i32(2);
  w.counted(le);
  w.counted(ls);
  w.i32(0);
  // A negative setting writes the true number; 0 makes the loader derive it from the shot count.
  w.i32(s.writtenAzimuthSteps < 0 ? A : s.writtenAzimuthSteps);
  w.i32(1);
  // Counts pairs, while 2 * P integers follow, as readCounted expects with two elements per item.
  w.i32(P);
  w.raw(positions.data(), positions.size() * 4);
  w.counted(elevations);
  w.counted(offsets);

  w.tag(15);
  w.f32(s.sampleSpacing);
  PresetValue preset[16];
  DataHolder::defaultPreset(preset);
  preset[0].f = s.preset0;
  preset[1].i = s.plainPreset;
  w.tag(12);
  w.i32(64);
  w.raw(preset, 64);
  std::uint32_t key = 0;
  // Written before the shots, because the loader applies the key only to images after it. Without
  // a key palettes stay plain.
  if (!s.key.empty()) {
    w.tag(2);
    w.i32(std::int32_t(s.key.size()));
    w.raw(s.key.data(), s.key.size());
    hashWords(key, s.key.data(), int(s.key.size()), 1);
  }
  w.tag(6);
  w.i32(S);
  const int n = s.imageSize;
  for (int k = 0; k < S; k++) {
    w.i32(2);
    w.i32(0);
    w.i32(0);
    w.i32(s.views);
    for (int v = 0; v < s.views; v++) {
      std::vector<Color> px(std::size_t(n) * n, s.shotGain ? s.color * (0.5f + 0.05f * float(k)) : s.color);
      if (s.pattern)
        for (int y = 0; y < n; y++)
          for (int x = 0; x < n; x++) px[std::size_t(y) * n + x] = patternColor(s, x, y, lights[k], views[v]);
      if (s.palettised) {
        // Quantised to 256 greys of the mean hue.
        std::vector<Color> pal(256);
        // The palette spans 0 to twice the scan's colour, so a pixel of exactly that colour gets
        // index 128; brighter ones stop at 255.
        for (int i = 0; i < 256; i++) pal[i] = s.color * (float(i) / 255.0f * 2.0f);
        std::vector<std::uint8_t> idx(px.size());
        for (std::size_t i = 0; i < px.size(); i++) {
          const float g = (px[i].r + px[i].g + px[i].b) / std::max(1e-6f, s.color.r + s.color.g + s.color.b);
          idx[i] = std::uint8_t(std::min(255.0f, std::max(0.0f, g * 0.5f * 255.0f + 0.5f)));
        }
        // key goes on from one image to the next, in step with the loader.
        w.paletteImage(n, n, pal, idx, s.key.empty() ? nullptr : &key);
      } else {
        w.image(n, n, px);
      }
    }
  }
  if (s.heightField) {
    w.tag(7);
    w.i32(n);
    w.i32(n);
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) w.f32(1.0f + 0.5f * std::sin(float(x) * 1.3f) * std::cos(float(y) * 0.7f));
  }
  if (s.wideMap) {
    w.tag(9);
    w.i32(2 * n);
    w.i32(2 * n);
    for (int y = 0; y < 2 * n; y++)
      for (int x = 0; x < 2 * n; x++) {
        // u fills the low 16 bits and v the high ones, as fractions of 65536. With n = 64, x = 70
        // wraps to 6 and gives 6144.
        const std::uint32_t u = std::uint32_t((x % n) * 65536 / n), v = std::uint32_t((y % n) * 65536 / n);
        w.i32(std::int32_t(u | (v << 16)));
      }
  }
  if (s.colorImage) {
    w.tag(22);
    w.i32(1);
    w.i32(8);
    w.i32(8);
    for (int i = 0; i < 64; i++) w.color(Color(0.5f + 0.01f * float(i)));
    // Any marker but 1 ends the loader's list of colour images.
    w.i32(0);
  }
  if (!s.spectrum.empty()) {
    w.tag(13);
    w.i32(1);
    w.i32(std::int32_t(s.spectrum.size()));
    for (const auto& p : s.spectrum) {
      w.f32(p.first);
      w.f32(p.second);
    }
  }
  // Before the end tag, since the loader reads nothing after it.
  if (s.extraRecords) s.extraRecords(w);
  // A negative endTag writes none; unless extraRecords ended the file itself, load then fails
  // where it expects a record.
  if (s.endTag >= 0) w.tag(s.endTag);
  return w.bytes();
}

}  // namespace MatScanned
