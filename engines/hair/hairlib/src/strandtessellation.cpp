#include "khair/strandtessellation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace KUtils {

namespace {

Vector unit(const Vector& v) {
  const float l = v.length();
  return l > 0.0f ? v / l : v;
}

// What one sample reads and writes.
struct Lane {
  StrandSample* sample;
  HairStrandTable* out;
  const HairStrandTable* source;
  PtrArray<Vector> positions;  // held while the sample's are replaced
  bool hasTangents = false, hasWidths = false, hasColour[3] = {false, false, false};
  std::vector<Vector> outPositions, outTangents;
  std::vector<float> outWidths;
  std::vector<Color> outColours[3];
  std::vector<Vector> spline;  // the strand's spline tangents
};

const PtrArray<Color>& colourArray(const HairStrandTable& t, int c) {
  return c == 0 ? t.colours1 : c == 1 ? t.colours2 : t.colours3;
}
PtrArray<Color>& colourArray(HairStrandTable& t, int c) {
  return c == 0 ? t.colours1 : c == 1 ? t.colours2 : t.colours3;
}

void splineTangents(const Vector* p, int n, int mode, std::vector<Vector>& t) {
  t.assign(std::size_t(n), Vector(0, 0, 0));
  if (n < 2) return;
  if (n == 2) {
    t[0] = t[1] = (p[1] - p[0]) * 0.5f;
    return;
  }
  for (int i = 1; i + 1 < n; i++) t[std::size_t(i)] = (p[i + 1] - p[i - 1]) * 0.5f;
  if (mode) {
    t[0] = (p[1] - p[0]) * 2.0f * 0.5f;
    t[std::size_t(n - 1)] = (p[n - 1] - p[n - 2]) * 2.0f * 0.5f;
    return;
  }
  const Vector d = unit(p[1] - p[0]);
  const Vector L = (p[2] - p[0]) * 0.4f;
  t[0] = d * (2.0f * dot(d, L)) - L;
  const Vector e = unit(p[n - 2] - p[n - 1]);
  const Vector R = (p[n - 3] - p[n - 1]) * 0.4f;
  t[std::size_t(n - 1)] = -(e * (2.0f * dot(e, R)) - R);
}

// Pieces of each span in the uniform mode: the setting rounded, at least 1
// and at most 1000 (a NaN gives 1).
int uniformPieceCount(float pieces) {
  if (!(pieces >= 1.0f)) return 1;
  if (pieces >= 1000.0f) return 1000;
  return int(pieces + 0.5f);
}

float spanMeasure(const Vector& a, const Vector& b, const TessellationSettings& s) {
  const float m = std::min((a - s.camera).length(), (b - s.camera).length());
  if (m < 1e-12f) return 1.0f;
  float measure = (a - b).length() / m;
  if (s.detail) {
    const float f =
        std::min(4.0f, std::max(1.0f, std::min(s.detail->detailFactor(a), s.detail->detailFactor(b)) * 7.0f + 1.0f));
    measure /= f;
  }
  return measure * s.scale1 * s.scale2;
}

Vector bezier(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, float t) {
  const float u = 1.0f - t;
  return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
}

// Appends knot i of the strand starting at `first`, or the point at t
// between knots i and l when t > 0.
void emit(Lane& ln, const Vector* p, int first, int i, int l, float t) {
  const std::vector<Vector>& T = ln.spline;
  const float span = float(l - i);
  const int a = first + i, b = first + l;
  if (t <= 0.0f)
    ln.outPositions.push_back(p[i]);
  else
    ln.outPositions.push_back(
        bezier(p[i], p[i] + T[std::size_t(i)] * (span / 3.0f), p[l] - T[std::size_t(l)] * (span / 3.0f), p[l], t));
  const float u = 1.0f - t;
  if (ln.hasTangents) {
    const PtrArray<Vector>& tg = ln.sample->tangents;
    ln.outTangents.push_back(t <= 0.0f ? tg[a] : tg[a] * u + tg[b] * t);
  }
  if (ln.hasWidths) {
    const PtrArray<float>& w = ln.source->widths;
    ln.outWidths.push_back(t <= 0.0f ? w[a] : w[a] * u + w[b] * t);
  }
  for (int c = 0; c < 3; c++)
    if (ln.hasColour[c]) {
      const PtrArray<Color>& col = colourArray(*ln.source, c);
      ln.outColours[c].push_back(t <= 0.0f ? col[a] : col[a] * u + col[b] * t);
    }
}

}  // namespace

void tessellateManySamples(StrandSample** samples, HairStrandTable** outs, int count, const TessellationSettings& s) {
  if (count < 1 || !samples || !outs) return;
  std::vector<Lane> lanes;
  for (int j = 0; j < count; j++) {
    if (!samples[j] || !samples[j]->table || !outs[j]) return;
    Lane ln;
    ln.sample = samples[j];
    ln.out = outs[j];
    ln.source = samples[j]->table;
    ln.positions = samples[j]->knotPositions();
    const int knots = ln.positions.count();
    ln.hasTangents = samples[j]->tangents.count() >= knots && samples[j]->tangents.count() > 0;
    ln.hasWidths = ln.source->widths.count() >= knots && ln.source->widths.count() > 0;
    for (int c = 0; c < 3; c++) ln.hasColour[c] = colourArray(*ln.source, c).count() >= knots && knots > 0;
    lanes.push_back(std::move(ln));
  }
  const HairStrandTable& first = *lanes[0].source;
  const int strands = first.numStrands();
  // The output tables start as copies of their sources, with counts of
  // their own.
  for (Lane& ln : lanes) {
    HairStrandTable& o = *ln.out;
    const HairStrandTable& src = *ln.source;
    o.time = src.time;
    o.strandChannel1 = src.strandChannel1;
    o.strandChannel2 = src.strandChannel2;
    o.reserved0 = src.reserved0;
    o.reserved1 = src.reserved1;
    int* kc = o.knotCounts.create(strands);
    for (int i = 0; i < strands; i++) kc[i] = 0;
  }
  for (int st = 0; st < strands; st++) {
    // Every sample must hold the strand whole: a strand with no knots, or
    // knots past a sample's arrays, gives nothing.
    const int n = first.knotCounts[st];
    bool usable = n > 0 && st < first.firstKnots.count();
    for (Lane& ln : lanes) {
      const HairStrandTable& t = *ln.source;
      if (!usable) break;
      if (st >= t.numStrands() || st >= t.firstKnots.count() || t.knotCounts[st] != n) {
        usable = false;
        break;
      }
      const int f = t.firstKnots[st];
      if (f < 0 || f + n > ln.positions.count()) usable = false;
    }
    if (!usable) continue;
    for (Lane& ln : lanes)
      splineTangents(ln.positions.get() + ln.source->firstKnots[st], n, s.endTangentMode, ln.spline);
    const std::size_t before = lanes[0].outPositions.size();
    int i = 0;
    while (i < n - 1) {
      int l = i;
      int pieces;
      if (s.uniform) {
        // Every knot span in the same number of pieces, wherever it is.
        l = i + 1;
        pieces = uniformPieceCount(s.uniformPieces);
      } else {
        float sum = 0.0f;
        do {
          l++;
          float m = 0.0f;
          for (Lane& ln : lanes) {
            const Vector* p = ln.positions.get() + ln.source->firstKnots[st];
            m += spanMeasure(p[l - 1], p[l], s);
          }
          sum += m / float(lanes.size());
        } while (sum <= 1.0f && l < n - 1);
        pieces = int(sum);
      }
      for (Lane& ln : lanes) {
        const int f = ln.source->firstKnots[st];
        const Vector* p = ln.positions.get() + f;
        emit(ln, p, f, i, l, 0.0f);
        if (pieces >= 2)
          for (int k = 1; k < pieces; k++) emit(ln, p, f, i, l, float(k) / float(pieces));
      }
      i = l;
    }
    for (Lane& ln : lanes) {
      const int f = ln.source->firstKnots[st];
      emit(ln, ln.positions.get() + f, f, n - 1, n - 1, 0.0f);
    }
    const int made = int(lanes[0].outPositions.size() - before);
    for (Lane& ln : lanes) ln.out->knotCounts[st] = made;
  }
  for (Lane& ln : lanes) {
    StrandSample& sm = *ln.sample;
    HairStrandTable& o = *ln.out;
    sm.positions.freeMem();
    const bool hadTangents = ln.hasTangents;
    sm.tangents.freeMem();
    Vector* p = sm.positions.create(int(ln.outPositions.size()));
    std::copy(ln.outPositions.begin(), ln.outPositions.end(), p);
    if (hadTangents) {
      Vector* t = sm.tangents.create(int(ln.outTangents.size()));
      std::copy(ln.outTangents.begin(), ln.outTangents.end(), t);
    }
    o.positions = sm.positions;
    if (ln.hasWidths) {
      float* w = o.widths.create(int(ln.outWidths.size()));
      std::copy(ln.outWidths.begin(), ln.outWidths.end(), w);
    } else {
      o.widths.freeMem();
    }
    for (int c = 0; c < 3; c++) {
      PtrArray<Color>& dst = colourArray(o, c);
      if (ln.hasColour[c]) {
        Color* cc = dst.create(int(ln.outColours[c].size()));
        std::copy(ln.outColours[c].begin(), ln.outColours[c].end(), cc);
      } else {
        dst.freeMem();
      }
    }
    o.computeOffsets();
    if (&o != ln.source) o.extraChannels = ln.source->extraChannels;
    ln.positions.freeMem();
    sm.table = &o;
  }
}

void tessellateSamples(StrandSample& sample, HairStrandTable& out, StrandSample* end, HairStrandTable* endOut,
                       const TessellationSettings& settings) {
  StrandSample* samples[2] = {&sample, end};
  HairStrandTable* outs[2] = {&out, endOut};
  tessellateManySamples(samples, outs, end && endOut ? 2 : 1, settings);
}

int knotCountsDiffer(const PtrArray<int>& a, const PtrArray<int>& b) {
  if (a.count() == 0) return 0;
  if (a.count() != b.count()) return 1;
  for (int i = 0; i < a.count(); i++)
    if (a[i] != b[i]) return 1;
  return 0;
}

void resampleStrands(const Vector* srcP, const float* srcW, const int* srcCounts, const int* dstCounts, int strands,
                     Vector* dstP, float* dstW, const float affine[12]) {
  std::size_t from = 0, to = 0;
  for (int s = 0; s < strands; s++) {
    const int c = srcCounts[s], m = dstCounts[s];
    for (int j = 0; j < m; j++) {
      Vector p(0, 0, 0);
      float w = 0.0f;
      if (c > 0) {
        const float f = m > 1 ? float(j) / float(m - 1) * float(c - 1) : 0.0f;
        const int g = int(std::floor(f));
        if (g < c - 1) {
          const float x = f - float(g);
          p = srcP[from + std::size_t(g)] * (1.0f - x) + srcP[from + std::size_t(g) + 1] * x;
          w = srcW ? srcW[from + std::size_t(g)] * (1.0f - x) + srcW[from + std::size_t(g) + 1] * x : 0.0f;
        } else {
          p = srcP[from + std::size_t(c - 1)];
          w = srcW ? srcW[from + std::size_t(c - 1)] : 0.0f;
        }
      }
      if (affine)
        p = Vector(p.x * affine[0] + p.y * affine[3] + p.z * affine[6] + affine[9],
                   p.x * affine[1] + p.y * affine[4] + p.z * affine[7] + affine[10],
                   p.x * affine[2] + p.y * affine[5] + p.z * affine[8] + affine[11]);
      dstP[to] = p;
      if (dstW) dstW[to] = w;
      to++;
    }
    from += std::size_t(c > 0 ? c : 0);
  }
}

void widenToMinimum(int knots, const Vector* positions, Vector* widths, float minPixels, const Vector& camera,
                    float fov, int imageWidth) {
  if (minPixels < 1e-6f || imageWidth <= 0) return;
  const float k = std::tan(0.5f * fov / float(imageWidth));
  for (int i = 0; i < knots; i++) {
    const float need = k * minPixels * (positions[i] - camera).length();
    const float l2 = widths[i].lengthSqr();
    if (l2 > 0.0f && l2 < need * need) widths[i] = widths[i] * (need / std::sqrt(l2));
  }
}

}  // namespace KUtils
