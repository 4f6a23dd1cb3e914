#include "carpaint/flakemap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kbitmaps/bitmapfactory.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/indexedplane.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/mipmapsetsummary.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"

namespace KUtils {

void FlakePoissonTable::fill(float d) {
  density = d;
  const double lambda = std::fmax(0.05, double(d));
  double term = std::exp(-lambda);
  for (int k = 0; k <= 10; k++) {
    c[k] = term;
    term = term * lambda / double(k + 1);
  }
  for (int k = 1; k <= 9; k++) c[k] += c[k - 1];
  c[10] = 1.0;
}

double FlakePoissonTable::meanCount() const {
  if (!(density > 1e-6f)) return 0.0;
  // The count is the number of C_1 .. C_9 below a uniform number.
  double mean = 0.0;
  for (int k = 1; k <= 9; k++) mean += 1.0 - c[k];
  return mean;
}

Vector flakeOrientationNormal(float s, float t) {
  // Shirley and Chiu's concentric square-to-disc map, lifted onto the
  // hemisphere with the area kept.
  const float sx = 2.0f * s - 1.0f, sy = 2.0f * t - 1.0f;
  float dx = 0.0f, dy = 0.0f;
  if (!(std::fabs(sx) < 1e-6f && std::fabs(sy) < 1e-16f)) {
    const float quarterPi = 0.7853982f;
    float r, phi;
    if (std::fabs(sx) > std::fabs(sy)) {
      r = sx;
      phi = quarterPi * (sy / sx);
    } else {
      r = sy;
      phi = 2.0f * quarterPi - quarterPi * (sx / sy);
    }
    dx = r * std::cos(phi);
    dy = r * std::sin(phi);
  }
  const float r2 = dx * dx + dy * dy;
  const float lift = std::sqrt(std::fmax(0.0f, 2.0f - r2));
  return Vector(dx * lift, dy * lift, 1.0f - r2);
}

namespace flakegen {

std::uint32_t step(std::uint32_t s) { return s * 1217u + 179424671u; }
double unit(std::uint32_t s) { return double(s) * (1.0 / 4294967296.0); }

std::uint32_t cellSeed(std::uint32_t m, std::uint32_t l, std::uint32_t c) {
  const std::uint32_t d = ((m ^ l ^ (m << 3) ^ (l >> 2)) * 131779u + 3u * c - l + 1299689u) * 19394489u;
  return d ^ ((c ^ d) * 2u);
}

int flakeCount(std::uint32_t& s, const FlakePoissonTable& table) {
  s = step(s);
  const double u = unit(s);
  if (!(table.density > 1e-6f)) return 0;
  int n = 0;
  for (int k = 1; k <= 9; k++)
    if (table.c[k] < u) n++;
  return n;
}

}  // namespace flakegen

FlakesMap::FlakesMap() = default;

FlakesMap::~FlakesMap() { free(); }

void FlakesMap::free() {
  if (maps) {
    for (int i = 0; i <= channels; i++) delete maps[i];
    delete[] maps;
    maps = nullptr;
  }
  filteredSet.clear();
  summary.reset();
  plane.reset();
  delete[] orientations;
  orientations = nullptr;
  channels = 0;
}

std::int64_t FlakesMap::mapsMemory() const {
  std::int64_t bytes = 0;
  if (maps)
    for (int i = 0; i <= channels; i++)
      if (maps[i]) bytes += maps[i]->getMemUsage();
  return bytes + planeMemory() + summaryMemory();
}

std::int64_t FlakesMap::summaryMemory() const { return summary ? summary->memory() : 0; }

std::int64_t FlakesMap::planeMemory() const { return plane ? plane->memory() : 0; }

std::int64_t FlakesMap::estimateBytes(int mapSize, int filtered, const FlakePoissonTable& table) {
  const std::int64_t n = mapSize > 0 ? mapSize / 4 : 0;
  const std::int64_t r = 4 * n;
  // The maps that hold flakes share a byte a texel for level 0 and hold
  // their coarser levels (a third of level 0 at four bytes a texel); the
  // empty ones count their whole chain.
  const std::int64_t heldCount = filtered ? kOrientations / 4 + 1 : 1;
  const std::int64_t emptyCount = filtered ? kOrientations - kOrientations / 4 : 0;
  const std::int64_t mapBytes = r * r + heldCount * (r * r * 4 / 3 + 256 * 4) + emptyCount * r * r * 4 * 4 / 3;
  // The filtered lookup's summary: two bytes per block of each level.
  const std::int64_t block = MipMapSetSummary::kBlockSize;
  const std::int64_t summaryBytes =
      filtered ? ((r + block - 1) / block) * ((r + block - 1) / block) * 2 * 4 / 3 + 64 : 0;
  // Nine copies of every flake, and about one inner node and one leaf per
  // eight of them.
  const double flakes = 9.0 * double(n) * double(n) * table.meanCount();
  const double storeBytes =
      flakes * (double(sizeof(FlakeRecord)) + (double(sizeof(FlakeNode)) + double(sizeof(FlakeLeaf))) / 4.0);
  // Two copies of the records are alive while they are re-packed; a byte per
  // texel holds the flakes found until the maps are written.
  return mapBytes + summaryBytes + std::int64_t(storeBytes + flakes * double(sizeof(FlakeRecord))) + r * r;
}

bool FlakesMap::build(float flakeSize, const FlakePoissonTable& table, ThreadManager* manager, int mapSize,
                      int filtered, std::uint32_t seed, int threadCount) {
  free();
  refusal.clear();
  buildBytes = 0;
  size = flakeSize;
  filteredKind = filtered;
  cells = mapSize > 0 ? mapSize / 4 : 0;
  res = 4 * cells;

  const std::int64_t needed = estimateBytes(mapSize, filtered, table);
  if (needed > budgetBytes) {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "a flake map of size %d needs about %u MB, more than the %u MB a flake map may take; the flakes are "
                  "left out (use a smaller flake map size or density)",
                  mapSize, unsigned(needed >> 20), unsigned(budgetBytes >> 20));
    refusal = text;
    cells = res = 0;
    return false;
  }

  channels = filtered ? kOrientations : 0;
  orientations = new float[kOrientations][2];
  for (int a = 0; a < 6; a++)
    for (int b = 0; b < 6; b++) {
      orientations[6 * a + b][0] = (float(a) + 0.5f) / 6.0f;
      orientations[6 * a + b][1] = (float(b) + 0.5f) / 6.0f;
    }
  for (int k = 0; k < kOrientations; k++) normals[k] = flakeOrientationNormal(orientations[k][0], orientations[k][1]);

  const int threads = threadCount > 0 ? threadCount : getNumProcessors();
  store.reset(threads);
  for (int l = 0; l < cells; l++)
    for (int m = 0; m < cells; m++) {
      std::uint32_t s = flakegen::cellSeed(std::uint32_t(m), std::uint32_t(l), seed);
      const int n = flakegen::flakeCount(s, table);
      for (int k = 0; k < n; k++) {
        s = flakegen::step(s);
        const float x = float(double(m) + flakegen::unit(s)) / float(cells);
        s = flakegen::step(s);
        const float y = float(double(l) + flakegen::unit(s)) / float(cells);
        FlakeRecord r;
        r.id = flakegen::step(s);
        s = r.id;
        // Nine copies, so that searches near an edge find the flakes of the
        // opposite edge and the map tiles.
        for (int dx = -1; dx <= 1; dx++)
          for (int dy = -1; dy <= 1; dy++) {
            r.x = x + float(dx);
            r.y = y + float(dy);
            store.insert(r);
          }
      }
    }
  store.build(1);
  buildBytes = store.memory();
  // The workers find every texel's flake into the plane.
  plane = std::make_shared<IndexedPlane>();
  plane->width = plane->height = res;
  plane->index.assign(std::size_t(res) * std::size_t(res), kNoFlake);
  runMultiThreadedFor(this, manager, res / 4, threads, nullptr, 0);
  store.clear();
  // The maps are made only now, once the flake store is gone: the two never
  // take memory at the same time.
  maps = new MipMapBmpFloatBuf*[std::size_t(channels) + 1]();
  for (int i = 0; i <= channels; i++)
    // The factory chooses an in-memory RGB32 buffer for a BMP name.
    maps[i] = createBitmapBuffer(nullptr, manager, "test.bmp");
  writeMaps();
  for (int i = 0; i <= channels; i++)
    if (maps[i]) maps[i]->prepareMipMaps(1);
  if (filteredKind) {
    for (int i = 0; i < channels / 4; i++) filteredSet.push_back(dynamic_cast<MipMapBmpBuf<RGB32Bmp>*>(maps[i]));
    filteredSet.push_back(dynamic_cast<MipMapBmpBuf<RGB32Bmp>*>(maps[channels]));
    if (std::find(filteredSet.begin(), filteredSet.end(), nullptr) != filteredSet.end() ||
        !MipMapBmpBuf<RGB32Bmp>::sameLookupShapes(filteredSet.data(), int(filteredSet.size())))
      filteredSet.clear();
    if (!filteredSet.empty()) {
      summary = std::make_unique<MipMapSetSummary>();
      summary->reset(filteredSet[0]->getLevelCount());
      MipMapBmpBuf<RGB32Bmp>::summariseLevel(filteredSet.data(), int(filteredSet.size()), 0, *summary);
    }
  }
  return true;
}

void FlakesMap::lookupFiltered(AColor* out, const TexUV& uv, const TexUV& duv) const {
  if (!filteredSet.empty()) {
    MipMapBmpBuf<RGB32Bmp>::getIsotropicColorsOfOneShape(filteredSet.data(), int(filteredSet.size()), out, uv, duv, 1,
                                                         *summary);
    return;
  }
  const int masks = channels / 4;
  for (int i = 0; i < masks; i++) maps[i]->getIsotropicColor(out[i], uv, duv, 1);
  maps[channels]->getIsotropicColor(out[masks], uv, duv, 1);
}

void FlakesMap::process(int range, int*, int, int) {
  const Vector along(0.0f, 0.0f, 1.0f);
  for (int i = 4 * range; i < 4 * range + 4; i++)
    for (int j = 0; j < res; j++) {
      float d2 = 0.0f;
      const FlakeRecord* f =
          store.nearest(Vector(float(j) / float(res), float(i) / float(res), 0.0f), along, 1e18f, d2);
      if (!f) continue;
      const std::uint32_t s1 = flakegen::step(f->id), s2 = flakegen::step(s1);
      const float h1 = float(flakegen::unit(s1)), h2 = float(flakegen::unit(s2));
      const int a = std::min(int(std::floor(6.0f * h1)), 5), b = std::min(int(std::floor(6.0f * h2)), 5);
      const bool inside = std::sqrt(d2) * float(cells) / size < 0.5f;
      plane->index[std::size_t(i) * std::size_t(res) + std::size_t(j)] =
          std::uint8_t((6 * a + b) | (inside ? kInside : 0));
    }
}

void FlakesMap::mapColours(int i, AColor* colours) const {
  for (int v = 0; v < 256; v++) colours[v] = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  for (int k = 0; k < kOrientations; k++) {
    const std::uint8_t in = std::uint8_t(k | kInside);
    if (!filteredKind) {
      // The encoded orientation of the nearest flake, inside it or not.
      const Vector& o = normals[k];
      colours[k] = AColor(o.x * 0.5f + 0.5f, o.y * 0.5f + 0.5f, o.z, 0.0f);
      colours[in] = AColor(o.x * 0.5f + 0.5f, o.y * 0.5f + 0.5f, o.z, 1.0f);
    } else if (i == channels) {
      colours[in] = AColor(1.0f, 1.0f, 1.0f, 1.0f);
    } else if (k / 4 == i) {
      (&colours[in].r)[k % 4] = 1.0f;
    }
  }
}

void FlakesMap::writeMaps() {
  // The maps that hold flakes read the plane; those that stay empty (9 to
  // 35 of the filtered kind) are sized to it.
  const int masks = filteredKind ? channels / 4 : 0;
  std::shared_ptr<const IndexedPlane> shared = plane;
  AColor colours[256];
  for (int i = 0; i <= channels; i++) {
    if (!maps[i]) continue;
    const bool holdsFlakes = i < masks || i == channels;
    if (!holdsFlakes || res == 0) {
      maps[i]->setSize(res, res);
      continue;
    }
    mapColours(i, colours);
    auto* indexed = dynamic_cast<MipMapBmpBuf<RGB32Bmp>*>(maps[i]);
    if (indexed && indexed->setIndexedLevel0(shared, colours)) continue;
    // A buffer of another kind gets the texels written.
    maps[i]->setSize(res, res);
    for (int y = 0; y < res; y++)
      for (int x = 0; x < res; x++) {
        const AColor& c = colours[plane->row(y)[x]];
        if (c.r != 0.0f || c.g != 0.0f || c.b != 0.0f || c.a != 0.0f) maps[i]->setPixel(x, y, c);
      }
  }
}

}  // namespace KUtils
