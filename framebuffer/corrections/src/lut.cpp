#include "kfbcorrections/lut.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"
#include "kutils/charstring.h"
#include "kutils/textencoding.h"

namespace KFBCorrections {

namespace {

std::shared_ptr<const CubeTable> tableOrReason(KUtils::CubeRead r, std::shared_ptr<CubeTable> t, std::string& why,
                                               std::string* error) {
  if (error) *error = why;
  if (r != KUtils::CubeRead::Table) return nullptr;
  return t;
}

}  // namespace

std::shared_ptr<const CubeTable> parseCube(const std::string& text, std::string* error) {
  auto t = std::make_shared<CubeTable>();
  std::string why;
  const KUtils::CubeRead r = KUtils::readCube(text.data(), text.size(), *t, why);
  return tableOrReason(r, std::move(t), why, error);
}

std::shared_ptr<const CubeTable> readCubeFile(const char* path, std::string& error) {
  error.clear();
  // A FIFO or a device would block or never end: a regular file within the
  // largest table's size, or the reason.
  FILE* f = KUtils::openCubeFile(path, error);
  if (!f) return nullptr;
  auto t = std::make_shared<CubeTable>();
  const KUtils::CubeRead r = KUtils::readCube(f, *t, error);
  std::fclose(f);
  return tableOrReason(r, std::move(t), error, nullptr);
}

void applyCube(const CubeTable& t, float rgb[3]) {
  const int n = t.n;
  if (n < 2 || t.data.size() < t.entries() * 3) return;
  const float lo = t.domainMin, hi = t.domainMax;
  const float step = (hi - lo) / float(n - 1);
  // Each channel's cell and place in it. Written out, as is the blend
  // below, in the same operations and order as loops over the channels and
  // corners, which the compiler kept as loops at half the speed.
  const auto axis = [&](float v, int& i, float& frac) {
    // A channel that is not a number counts as the domain's minimum: it
    // must not spread into the other two through the blend's weights.
    if (!(v >= lo)) v = lo;
    if (v > hi) v = hi;
    const float p = (v - lo) / (hi - lo) * float(n - 1);
    i = p >= 0.0f && p < 2147483520.0f ? int(p) : 0;
    if (i >= n - 1) i = n - 2;
    if (i <= 0) i = 0;
    frac = (v - lo - float(i) * step) / step;
  };
  int i0, i1, i2;
  float f0, f1, f2;
  axis(rgb[0], i0, f0);
  axis(rgb[1], i1, f1);
  axis(rgb[2], i2, f2);
  const float* e = t.data.data();
  if (t.threeD) {
    // Corner k steps along red by bit 0, green by bit 1, blue by bit 2;
    // every sum runs in corner order from 0.
    const float g0 = 1.0f - f0, g1 = 1.0f - f1, g2 = 1.0f - f2;
    const float w0 = g0 * g1 * g2, w1 = f0 * g1 * g2, w2 = g0 * f1 * g2, w3 = f0 * f1 * g2;
    const float w4 = g0 * g1 * f2, w5 = f0 * g1 * f2, w6 = g0 * f1 * f2, w7 = f0 * f1 * f2;
    const float sum = 0.0f + w0 + w1 + w2 + w3 + w4 + w5 + w6 + w7;
    const size_t gs = size_t(n) * 3, bs = size_t(n) * size_t(n) * 3;
    const float* c0 = e + (size_t(i0) + size_t(n) * (size_t(i1) + size_t(n) * size_t(i2))) * 3;
    const float *c1 = c0 + 3, *c2 = c0 + gs, *c3 = c2 + 3, *c4 = c0 + bs, *c5 = c4 + 3, *c6 = c4 + gs, *c7 = c6 + 3;
    const float s = sum;
    const bool any = s != 0.0f;
    const float v0 = any ? w0 / s : 0.0f, v1 = any ? w1 / s : 0.0f, v2 = any ? w2 / s : 0.0f, v3 = any ? w3 / s : 0.0f,
                v4 = any ? w4 / s : 0.0f, v5 = any ? w5 / s : 0.0f, v6 = any ? w6 / s : 0.0f, v7 = any ? w7 / s : 0.0f;
    for (int ch = 0; ch < 3; ch++)
      rgb[ch] = 0.0f + v0 * c0[ch] + v1 * c1[ch] + v2 * c2[ch] + v3 * c3[ch] + v4 * c4[ch] + v5 * c5[ch] + v6 * c6[ch] +
                v7 * c7[ch];
  } else {
    rgb[0] = (1.0f - f0) * e[size_t(i0) * 3] + f0 * e[size_t(i0 + 1) * 3];
    rgb[1] = (1.0f - f1) * e[size_t(i1) * 3 + 1] + f1 * e[size_t(i1 + 1) * 3 + 1];
    rgb[2] = (1.0f - f2) * e[size_t(i2) * 3 + 2] + f2 * e[size_t(i2 + 1) * 3 + 2];
  }
}

namespace {

constexpr int rowBlock = 16;

// The cell and the place in it of rowBlock values of one channel (x in,
// the fraction out), as applyCube's axis computes them.
void cellsAndFractions(float* x, int* cell, float lo, float hi, float step, int n) {
#if defined(__SSE2__)
  const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi), span = _mm_set1_ps(hi - lo),
               last = _mm_set1_ps(float(n - 1)), vstep = _mm_set1_ps(step), zero = _mm_setzero_ps(),
               top = _mm_set1_ps(2147483520.0f);
  const __m128i maxCell = _mm_set1_epi32(n - 2), izero = _mm_setzero_si128();
  for (int k = 0; k < rowBlock; k += 4) {
    __m128 v = _mm_load_ps(x + k);
    // Not a number, or below the domain: its minimum.
    const __m128 inDomain = _mm_cmpge_ps(v, vlo);
    v = _mm_or_ps(_mm_and_ps(inDomain, v), _mm_andnot_ps(inDomain, vlo));
    const __m128 above = _mm_cmpgt_ps(v, vhi);
    v = _mm_or_ps(_mm_and_ps(above, vhi), _mm_andnot_ps(above, v));
    const __m128 p = _mm_mul_ps(_mm_div_ps(_mm_sub_ps(v, vlo), span), last);
    const __m128 convertible = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, top));
    __m128i i = _mm_and_si128(_mm_castps_si128(convertible), _mm_cvttps_epi32(p));
    const __m128i beyond = _mm_cmpgt_epi32(i, maxCell);
    i = _mm_or_si128(_mm_and_si128(beyond, maxCell), _mm_andnot_si128(beyond, i));
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, izero), i);
    _mm_store_si128(reinterpret_cast<__m128i*>(cell + k), i);
    const __m128 frac = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(v, vlo), _mm_mul_ps(_mm_cvtepi32_ps(i), vstep)), vstep);
    _mm_store_ps(x + k, frac);
  }
#else
  for (int k = 0; k < rowBlock; k++) {
    float v = x[k];
    if (!(v >= lo)) v = lo;
    if (v > hi) v = hi;
    const float p = (v - lo) / (hi - lo) * float(n - 1);
    int i = p >= 0.0f && p < 2147483520.0f ? int(p) : 0;
    if (i >= n - 1) i = n - 2;
    if (i <= 0) i = 0;
    cell[k] = i;
    x[k] = (v - lo - float(i) * step) / step;
  }
#endif
}

// The eight corners' normalised weights of rowBlock colours from their
// fractions, as applyCube computes them.
void weights(const float (*f)[rowBlock], float (*v)[rowBlock]) {
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  for (int k = 0; k < rowBlock; k += 4) {
    const __m128 f0 = _mm_load_ps(f[0] + k), f1 = _mm_load_ps(f[1] + k), f2 = _mm_load_ps(f[2] + k);
    const __m128 g0 = _mm_sub_ps(one, f0), g1 = _mm_sub_ps(one, f1), g2 = _mm_sub_ps(one, f2);
    const __m128 w[8] = {_mm_mul_ps(_mm_mul_ps(g0, g1), g2), _mm_mul_ps(_mm_mul_ps(f0, g1), g2),
                         _mm_mul_ps(_mm_mul_ps(g0, f1), g2), _mm_mul_ps(_mm_mul_ps(f0, f1), g2),
                         _mm_mul_ps(_mm_mul_ps(g0, g1), f2), _mm_mul_ps(_mm_mul_ps(f0, g1), f2),
                         _mm_mul_ps(_mm_mul_ps(g0, f1), f2), _mm_mul_ps(_mm_mul_ps(f0, f1), f2)};
    __m128 s = zero;
    for (int c = 0; c < 8; c++) s = _mm_add_ps(s, w[c]);
    // A zero sum gives zero weights; the lanes' quotients are then unused.
    const __m128 any = _mm_cmpneq_ps(s, zero);
    for (int c = 0; c < 8; c++) _mm_store_ps(v[c] + k, _mm_and_ps(any, _mm_div_ps(w[c], s)));
  }
#else
  for (int k = 0; k < rowBlock; k++) {
    const float f0 = f[0][k], f1 = f[1][k], f2 = f[2][k];
    const float g0 = 1.0f - f0, g1 = 1.0f - f1, g2 = 1.0f - f2;
    const float w[8] = {g0 * g1 * g2, f0 * g1 * g2, g0 * f1 * g2, f0 * f1 * g2,
                        g0 * g1 * f2, f0 * g1 * f2, g0 * f1 * f2, f0 * f1 * f2};
    const float s = 0.0f + w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
    for (int c = 0; c < 8; c++) v[c][k] = s != 0.0f ? w[c] / s : 0.0f;
  }
#endif
}

}  // namespace

void applyCubeRow(const CubeTable& t, float* rgb, int count, bool logEncode) {
  const int n = t.n;
  if (!t.threeD || n < 2 || t.data.size() < t.entries() * 3) {
    for (int i = 0; i < count; i++) {
      float* px = rgb + 3 * i;
      if (logEncode)
        for (int c = 0; c < 3; c++) px[c] = cubeLogEncode(px[c]);
      applyCube(t, px);
    }
    return;
  }
  // Blocks of pixels channel by channel, so that the cells, the weights and
  // their normalisation (divisions, most of the work) run several pixels to
  // an instruction. Every pixel goes through the operations of applyCube in
  // the same order: the same bits.
  constexpr int block = rowBlock;
  const float lo = t.domainMin, hi = t.domainMax;
  const float step = (hi - lo) / float(n - 1);
  const float* e = t.data.data();
  const size_t gs = size_t(n) * 3, bs = size_t(n) * size_t(n) * 3;
  alignas(64) float f[3][block];
  alignas(64) int idx[3][block];
  alignas(64) float v[8][block];
  for (int start = 0; start < count; start += block) {
    const int m = count - start < block ? count - start : block;
    float* px = rgb + 3 * size_t(start);
    for (int c = 0; c < 3; c++) {
      float* fc = f[c];
      for (int k = 0; k < block; k++) {
        float x = k < m ? px[3 * k + c] : lo;
        if (logEncode) x = cubeLogEncode(x);
        fc[k] = x;
      }
      cellsAndFractions(fc, idx[c], lo, hi, step, n);
    }
    weights(f, v);
    for (int k = 0; k < m; k++) {
      const float* c0 = e + (size_t(idx[0][k]) + size_t(n) * (size_t(idx[1][k]) + size_t(n) * size_t(idx[2][k]))) * 3;
      const float *c1 = c0 + 3, *c2 = c0 + gs, *c3 = c2 + 3, *c4 = c0 + bs, *c5 = c4 + 3, *c6 = c4 + gs, *c7 = c6 + 3;
      const float v0 = v[0][k], v1 = v[1][k], v2 = v[2][k], v3 = v[3][k], v4 = v[4][k], v5 = v[5][k], v6 = v[6][k],
                  v7 = v[7][k];
      float* out = px + 3 * k;
      for (int ch = 0; ch < 3; ch++)
        out[ch] = 0.0f + v0 * c0[ch] + v1 * c1[ch] + v2 * c2[ch] + v3 * c3[ch] + v4 * c4[ch] + v5 * c5[ch] +
                  v6 * c6[ch] + v7 * c7[ch];
    }
  }
}

int LutCorrection::apply(float* rgb, const float*, int count, int, int, int mode) {
  if (mode != 0) return -1;
  std::shared_ptr<const CubeTable> t = table();
  if (!t) {
    const char* env = std::getenv("KALO_KFB_LUT_FILE");
    if (!env) return -1;
    // Only the GUI thread changes the path; a pass that finds no table
    // loads the environment's without touching it.
    std::string why;
    t = readCubeFile(env, why);
    if (!t) return -1;
    std::shared_ptr<const CubeTable> expected;
    if (std::atomic_compare_exchange_strong(&current, &expected, t))
      fromEnvironment.store(true);
    else
      t = expected;
  }
  if (count <= 0 || !rgb) return 0;
  applyCubeRow(*t, rgb, count, logSpace.load());
  return 0;
}

int LutCorrection::loadCubeFile(const char* file) {
  std::string why;
  std::shared_ptr<const CubeTable> t = readCubeFile(file, why);
  if (!t) {
    // A damaged file is no new correction: the one in use stays.
    lastError = why;
    return 0;
  }
  lastError.clear();
  fromEnvironment.store(false);
  publish(std::move(t));
  return 1;
}

int LutCorrection::loadFile(const char* file) {
  const int r = loadCubeFile(file);
  if (r) path = file;
  if (notify) notify->changed();
  return r;
}

void LutCorrection::reset() {
  path.clear();
  fromEnvironment.store(false);
  publish(nullptr);
  logSpace.store(true);
  if (notify) notify->changed();
}

void LutCorrection::save(PStream* s) const {
  if (!s) return;
  const std::shared_ptr<const CubeTable> t = table();
  int n = 0;
  const bool threeD = t && t->threeD;
  writeWord(s, threeD ? std::uint32_t(t->n) : 0u);
  if (threeD)
    for (float v : t->data) writeFloat(s, v);
  const std::string shown = path.substr(0, 511);
  writeWord(s, std::uint32_t(shown.size()));
  s->write(shown.c_str(), int(shown.size()) + 1, n);
  writeWord(s, 2);
  writeWord(s, logSpace.load() ? 1u : 0u);
  writeWord(s, threeD ? 1u : 0u);
  if (!threeD) {
    writeWord(s, t ? std::uint32_t(t->n) : 0u);
    if (t)
      for (float v : t->data) writeFloat(s, v);
  }
}

namespace {

bool readEntries(PStream* s, std::vector<float>& out, size_t count) {
  // The stream must hold them before they are allocated.
  const std::int64_t size = s->getSize(), at = s->tell();
  if (size >= 0 && at >= 0 && std::int64_t(count) * 4 > size - at) return false;
  out.resize(count);
  for (float& v : out)
    if (!readFloat(s, v)) return false;
  return true;
}

}  // namespace

bool LutCorrection::load(PStream* s, int version) {
  if (!s) return false;
  // Everything is read first; the panel changes only when the whole preset
  // is sound.
  std::uint32_t n3 = 0;
  if (!readWord(s, n3)) return false;
  const int size3 = int(n3);
  if (size3 > CubeTable::kMax3D || (size3 > 0 && size3 < 2)) return false;
  std::shared_ptr<CubeTable> table3;
  if (size3 > 0) {
    table3 = std::make_shared<CubeTable>();
    table3->n = size3;
    table3->threeD = true;
    if (!readEntries(s, table3->data, size_t(size3) * size_t(size3) * size_t(size3) * 3)) return false;
  }
  std::uint32_t length = 0;
  if (!readWord(s, length) || length >= 512) return false;
  char text[512] = {};
  int got = 0;
  if (s->read(text, int(length) + 1, got) != 0 || got != int(length) + 1) return false;
  text[length] = 0;
  bool option = false;
  bool haveOption = false;
  std::shared_ptr<CubeTable> table1;
  bool drop = false;
  if (version >= 2) {
    std::uint32_t stored = 0, opt = 0;
    if (!readWord(s, stored) || !readWord(s, opt)) return false;
    option = opt != 0;
    haveOption = true;
    if (stored >= 2) {
      std::uint32_t flag = 0;
      if (!readWord(s, flag)) return false;
      if (flag == 0) {
        std::uint32_t n1 = 0;
        if (!readWord(s, n1) || n1 > std::uint32_t(CubeTable::kMax1D) || n1 == 1) return false;
        drop = true;
        if (n1 > 0) {
          table1 = std::make_shared<CubeTable>();
          table1->n = int(n1);
          if (!readEntries(s, table1->data, size_t(n1) * 3)) return false;
        }
      }
    }
  }
  path = text;
  logSpace.store(haveOption ? option : false);
  if (table3) publish(table3);
  if (drop) publish(table1);
  return true;
}

}  // namespace KFBCorrections
