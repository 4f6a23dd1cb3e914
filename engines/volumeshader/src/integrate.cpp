// The host's integrators over a segment list: opacity only, emission and
// light front to back, and the estimate with N stratified events.
// Overlapping grids merge by always advancing the nearest segment.
#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/debuglog.h"
#include "volumegrid/fastexp.h"
#include "volumeshader/volumeshader.h"

using TorvinPreview::fastExp;
using Il = VolumeShader::Illuminator;

namespace {

// Upper bound on the marching loops, so that a segment that keeps producing samples without ending
// cannot hang the render.
constexpr int kPassLimit = 1000000;

inline float maxOf(const KUtils::Color& c) { return std::max(c.r, std::max(c.g, c.b)); }

bool step(VolumeSegment& s, Il& il, float time, bool first) {
  // The illuminator is pointed at the segment's shader before each march, because merged segments
  // of different shaders take turns.
  il.setShader(s.shader, s.shader->fireOpacityMode);
  return s.shader->march(s, il, time, first);
}

}  // namespace

// Takes the opacity already gathered and returns it with the segments added. Ordinary segments
// multiply their transparency into T. Multiple-scattering ones sum an optical depth in tau, which
// is turned into the factor m at the end.
bool SegmentList::Shade(KUtils::Color& opacity, Il& il, float time, bool ownLight) {
  il.rayFlags |= Il::kTransparencyOnly;
  KUtils::Color T;
  for (int c = 0; c < 3; c++) T[c] = std::max(0.0f, 1.0f - opacity[c]);
  KUtils::Color m(1, 1, 1);
  double tau[3] = {0, 0, 0}, w[3] = {0, 0, 0};
  const bool cAlbedo = !ownLight && selfQuery;
  for (VolumeSegment* s = head; s; s = s->next) {
    VolumeShader& S = *s->shader;
    const float scale = selfQuery ? 1.0f : S.shadowStrength;
    const bool multiple = S.scatteringMode == 3 || (S.scatteringMode == 2 && selfQuery);
    if (multiple) {
      const float transfer = ownLight ? S.ownLightTransfer : S.externalLightTransfer;
      const double F = double(transfer) * transfer;
      double k[3];
      const double G = S.stopTransparency;
      for (int c = 0; c < 3; c++) {
        const double a = S.meanSmokeColour[c], cc = cAlbedo ? 1.0 + a : 1.0;
        // k is the optical depth at which the final formula below falls to the stop transparency
        // G, found by solving it for depth. With albedo 0, no extra factor and G = 0.01 it is ln
        // 100, about 4.6. For a G near zero the huge value in effect disables the early stop.
        if (G < 1e-12)
          k[c] = 1e22;
        else if (a > 0.99)
          k[c] = cc / G - 1.0;
        else
          k[c] = std::log((a * G + cc * (1.0 - a)) / G) / (1.0 - a);
      }
      double D[3] = {0, 0, 0};
      int calls = 0;
      bool first = true;
      while (calls < kPassLimit && step(*s, il, time, first)) {
        first = false;
        calls++;
        for (int c = 0; c < 3; c++) D[c] += double(s->opacity[c]) * scale;
        // The depth that counts is D / F, so D is compared with k * F, which also works when F is
        // 0. The smallest difference must be positive, meaning that all three channels are past
        // their limit.
        if (std::min({D[0] - k[0] * F, D[1] - k[1] * F, D[2] - k[2] * F}) > 0.0) {
          opacity = KUtils::Color(1, 1, 1);
          return true;
        }
      }
      if (calls >= kPassLimit && !s->ended())
        logPrintf("#::Shade - alpha cycle! pt:%f %f t:%f\n", il.screen[0], il.screen[1], s->t);
      if (F > 0.0)
        for (int c = 0; c < 3; c++) {
          tau[c] += D[c] / F;
          // Weights the albedo by depth, so that w / tau is the mean over segments with different
          // smoke colours.
          w[c] += D[c] / F * S.meanSmokeColour[c];
        }
    } else {
      KUtils::Color P(1, 1, 1);
      int calls = 0;
      bool first = true;
      while (calls < kPassLimit && step(*s, il, time, first)) {
        first = false;
        calls++;
        for (int c = 0; c < 3; c++) P[c] *= 1.0f - s->opacity[c] * scale;
        // Tests this segment's transparency alone, without what earlier segments absorbed.
        if (S.stopTransparency > maxOf(P)) {
          opacity = KUtils::Color(1, 1, 1);
          return true;
        }
      }
      if (calls >= kPassLimit && !s->ended())
        logPrintf("#::Shade - alpha cycle! pt:%f %f t:%f\n", il.screen[0], il.screen[1], s->t);
      T *= P;
    }
  }
  const double maxTau = std::max({tau[0], tau[1], tau[2]});
  if (maxTau > 0.0 && maxTau >= 1e-12) {
    for (int c = 0; c < 3; c++) {
      const double albedo = tau[c] > 0.0 ? w[c] / tau[c] : 0.0;
      const double f = cAlbedo ? 1.0 + albedo : 1.0;
      // For albedo near 1 the general formula tends to 0 / 0; its limit 1 / (tau + 1) is used
      // instead.
      if (albedo > 0.99) {
        m[c] = float(f / (tau[c] + 1.0));
      } else {
        const double t2 = tau[c] * (1.0 - albedo);
        // Albedo 0.5 and depth 2 give 0.5 / (e - 0.5), about 0.23, against 0.14 for plain
        // absorption. From an exponent of 12 on the result is taken as 0.
        m[c] = t2 < 12.0 ? float(f * (1.0 - albedo) / (double(fastExp(float(t2))) - albedo)) : 0.0f;
      }
    }
  }
  // The factor f can push m above 1 at small depths; the clamp keeps the opacity from going
  // negative.
  for (int c = 0; c < 3; c++) opacity[c] = std::max(0.0f, 1.0f - T[c] * m[c]);
  return true;
}

namespace {

// The segments being merged: the active ones, the next to join.
struct Merge {
  std::vector<VolumeSegment*> active;
  VolumeSegment* pending = nullptr;
  // How far the active segments may advance before the next one has to join. Only the first
  // pending segment is looked at, so the list must be ordered by starting distance.
  double admission(double farthest) const { return pending ? pending->t : farthest; }
  // The active segment with the smallest distance (first on ties).
  int nearest() const {
    int best = -1;
    for (int i = 0; i < int(active.size()); i++)
      if (best < 0 || active[i]->t < active[best]->t) best = i;
    return best;
  }
  void drop(int i) {
    // Fills the gap with the last entry, so removal is cheap but the order of the active segments
    // changes.
    active[i] = active.back();
    active.pop_back();
  }
};

}  // namespace

// Front-to-back compositing. Each active segment holds one finished sample; the nearest is added
// to the result and only then marched to its next one. When the nearest lies beyond the next
// pending segment, that segment joins and takes its first sample.
KUtils::Color& SegmentList::Shade(KUtils::Color& colour, KUtils::Color& opacity, Il& il, float time) {
  KUtils::Color T;
  for (int c = 0; c < 3; c++) T[c] = std::max(0.0f, 1.0f - opacity[c]);
  colour.makeZero();
  il.transparency = T;
  // Bit 14 asks for the depth divided by the final opacity, so bit 13, which has the depth filled
  // in, must be on as well.
  if (il.channelRequest & (1u << 14)) il.channelRequest |= 1u << 13;
  const std::uint32_t req = il.channelRequest & 0x7fffu;
  KUtils::Color acc[Il::kChannelCount];
  for (auto& a : acc) a.makeZero();
  Merge m;
  m.active.reserve(size_t(std::max(segmentCount, 1)));
  m.pending = head;
  bool done = false;
  while (!done) {
    const double admission = m.admission(farthestEnd);
    int passes = 0;
    while (!m.active.empty() && passes < kPassLimit) {
      passes++;
      il.sampleSeed++;
      const int i = m.nearest();
      VolumeSegment& s = *m.active[i];
      if (s.t > admission) break;
      VolumeShader& S = *s.shader;
      if (maxOf(s.opacity) > 0.0f || maxOf(s.emission) > 0.0f) {
        KUtils::Color through;
        for (int c = 0; c < 3; c++) through[c] = std::max(0.0f, 1.0f - s.opacity[c]);
        if (S.mode(2, 4)) il.filterEmission(s.emission, s);
        const float e = (il.rayFlags & Il::kSecondary) ? S.secondaryEmissionScale : 1.0f;
        KUtils::Color add = s.emission;
        // Light is scaled by the transparency in front of the sample, so T may be reduced only
        // afterwards. Two samples with emission 0.4 and opacity 0.5 add 0.4 and 0.2 and leave T at
        // 0.25.
        add *= T;
        add *= e;
        colour += add;
        if (req & (1u << 13)) il.channels[Il::kDepth][0] = S.zDepthChannel ? s.opacity.g * float(s.t) : 0.0f;
        for (int k = 0; k < Il::kChannelCount; k++)
          if (req & (1u << k)) {
            KUtils::Color v = il.channels[k];
            v *= T;
            acc[k] += v;
          }
        T *= through;
        il.transparency = T;
        if (maxOf(T) < S.stopTransparency) {
          // What is left is treated as fully blocked, so the opacity comes out as exactly 1.
          T.makeZero();
          done = true;
          break;
        }
      }
      if (s.ended()) {
        m.drop(i);
      } else if (!step(s, il, time, false)) {
        // A march without a result must not leave the previous sample behind, or the next pass
        // would add it a second time.
        s.clearSample();
      }
    }
    if (done) break;
    if (passes >= kPassLimit) logPrintf("#::Shade - color cycle! pt:%f %f \n", il.screen[0], il.screen[1]);
    if (!m.pending) break;
    VolumeSegment* s = m.pending;
    m.pending = s->next;
    m.active.push_back(s);
    if (!step(*s, il, time, true)) s->clearSample();
    if (passes >= kPassLimit) break;
  }
  for (int c = 0; c < 3; c++) opacity[c] = std::max(0.0f, 1.0f - T[c]);
  // Turns the opacity-weighted sum into a mean depth. Green stands for the opacity here as it does
  // in the weights.
  if ((il.channelRequest & (1u << 14)) && opacity.g != 0.0f) acc[Il::kDepth][0] /= opacity.g;
  if (req)
    for (int k = 0; k < Il::kChannelCount; k++) il.channels[k] = acc[k];
  il.transparency = T;
  return colour;
}

// Estimates the light from N events placed where the falling transparency crosses N evenly spaced
// thresholds. Samples between the thresholds cost no shading, and the opacity becomes the share of
// events that occurred.
KUtils::Color& SegmentList::Shade(KUtils::Color& colour, KUtils::Color& opacity, Il& il, float time, int sampleCount) {
  colour.makeZero();
  const int N = std::max(1, sampleCount);
  const float xi = il.nextRandom();
  KUtils::Color T;
  for (int c = 0; c < 3; c++) T[c] = std::max(0.0f, 1.0f - opacity[c]);
  il.transparency = T;
  if (il.channelRequest & (1u << 14)) il.channelRequest |= 1u << 13;
  const std::uint32_t req = il.channelRequest & 0x7fffu;
  KUtils::Color acc[Il::kChannelCount];
  for (auto& a : acc) a.makeZero();
  int taken = 0;
  // One random offset shifts all thresholds together. With N = 4 and xi = 0.5 they are 0.875,
  // 0.625, 0.375 and 0.125.
  auto threshold = [&](int i) { return (float(N - 1) + xi - float(i)) / float(N); };
  Merge m;
  m.active.reserve(size_t(std::max(segmentCount, 1)));
  m.pending = head;
  bool done = false;
  while (!done) {
    const double admission = m.admission(farthestEnd);
    int passes = 0;
    while (!m.active.empty() && passes < kPassLimit && !done) {
      passes++;
      il.sampleSeed++;
      const int i = m.nearest();
      VolumeSegment& s = *m.active[i];
      if (s.t > admission) break;
      VolumeShader& S = *s.shader;
      if (maxOf(s.opacity) > 0.0f) {
        for (int c = 0; c < 3; c++) T[c] *= std::max(0.0f, 1.0f - s.opacity[c]);
        il.transparency = T;
        bool shadedHere = false;
        // A dense sample can cross several thresholds: a fall from 1 to 0.6 passes 0.875 and
        // 0.625. It is shaded once and its light is added twice.
        while (taken < N && maxOf(T) <= threshold(taken)) {
          if (!shadedHere) {
            shadedHere = true;
            il.sampleSeed++;
            // T has already taken in the sample's own opacity, so it can be overwritten. The event
            // is shaded as fully opaque because its weight comes from the number of thresholds
            // crossed.
            s.opacity = KUtils::Color(1, 1, 1);
            S.shadeSample(s, il, time, true);
            if (S.mode(2, 4)) il.filterEmission(s.emission, s);
            if (il.rayFlags & Il::kSecondary) s.emission *= S.secondaryEmissionScale;
          }
          colour += s.emission;
          if (req & (1u << 13)) il.channels[Il::kDepth][0] = S.zDepthChannel ? s.opacity.g * float(s.t) : 0.0f;
          for (int k = 0; k < Il::kChannelCount; k++)
            if (req & (1u << k)) acc[k] += il.channels[k];
          taken++;
        }
        if (taken >= N) {
          done = true;
          break;
        }
        if (maxOf(T) < S.stopTransparency) {
          // The events still open count as blocked without adding light, which makes the opacity
          // 1.
          taken = N;
          done = true;
          break;
        }
      }
      if (s.ended()) {
        m.drop(i);
      } else if (!step(s, il, time, false)) {
        s.clearSample();
      }
    }
    if (done || !m.pending || passes >= kPassLimit) break;
    VolumeSegment* s = m.pending;
    m.pending = s->next;
    m.active.push_back(s);
    if (!step(*s, il, time, true)) s->clearSample();
  }
  const float frac = float(taken) / float(N);
  opacity = KUtils::Color(frac, frac, frac);
  if (taken > 0) {
    // Divided by N and not by the events taken, so the colour is already weighted by opacity: with
    // 2 of 4 events it carries half the mean emission.
    colour /= float(N);
    if (req)
      for (int k = 0; k < Il::kChannelCount; k++) {
        il.channels[k] = acc[k];
        il.channels[k] /= float(N);
      }
    if ((il.channelRequest & (1u << 14)) && opacity.g != 0.0f) il.channels[Il::kDepth][0] /= opacity.g;
  }
  il.transparency = T;
  return colour;
}
