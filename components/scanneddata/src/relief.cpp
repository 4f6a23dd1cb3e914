// Relief and bump of a shading point: a parallax march of the view ray into
// the height field moves (u, v) to where the ray meets the relief; the
// height gradient there tilts the frame. Both fade out as the view turns
// to the normal and vanish at the view cosine bumpStart.
#include <algorithm>
#include <cmath>

#include "scanned/rendersettings.h"

namespace MatScanned {
namespace {

// Bilinear read that repeats the field in both directions and gives 0 for an empty one. With W = 4
// and s = -0.25, x is -1, fmod leaves -1 and adding n gives column 3.
float heightAt(const FImg& f, float s, float t) {
  const int W = f.width, H = f.height;
  if (W <= 0 || H <= 0 || !f.data) return 0.0f;
  auto wrap = [](float x, int n, float& frac) {
    const float fl = std::floor(x);
    frac = x - fl;
    int i = int(std::fmod(double(fl), double(n)));
    return i < 0 ? i + n : i;
  };
  float fx, fy;
  const int x0 = wrap(float(W) * s, W, fx), y0 = wrap(float(H) * t, H, fy);
  const int x1 = x0 + 1 == W ? 0 : x0 + 1, y1 = y0 + 1 == H ? 0 : y0 + 1;
  auto h = [&](int x, int y) { return f.data[std::size_t(x) + std::size_t(W) * std::size_t(y)]; };
  return (1 - fx) * (1 - fy) * h(x0, y0) + fx * (1 - fy) * h(x1, y0) + (1 - fx) * fy * h(x0, y1) + fx * fy * h(x1, y1);
}

using KUtils::Vector;

}  // namespace

// Works in place on view, frame and uv. It returns false when the march finds no crossing, and
// then all three are as they came in.
bool applyRelief(const DataHolder& holder, const ScannedRenderSettings& st, float probeRatio, Vector& view,
                 Vector frame[3], float uv[2]) {
  const FImg& hf = holder.heightField;
  const float a = view.z, L = st.bumpStart, D = st.displacementMult, B = st.bumpMult;
  if (!hf.hasData() || a > L || (double(B) < 1e-6 && double(D) < 1e-6)) return true;
  const float S = probeRatio > 0.0f ? a / probeRatio : 0.0f;
  // Fade factor: 1 at a = 0, 0 at a = L. With L = 0.5 and a = 0.25 both multipliers are halved.
  const float r = L > 0.0f ? (L - a) / L : 0.0f;
  const float d = r * D, c = r * B;
  const int W = hf.width, H = hf.height;
  if (double(d) > 0.001) {
    float C;
    if (holder.wideMap.hasData() && st.noEnlarge == 0)
      C = float(holder.wideMap.width) / float(holder.wideMap.height);
    else
      C = holder.sampleHeight() > 0 ? float(holder.sampleWidth()) / float(holder.sampleHeight()) : 1.0f;
    const float E = float(double(hf.maxValue * d) * 0.85);
    const float K = (1.0f - a * a) * S;
    float e;
    bool reachesBase = true;
    if (double(K) > 1e-6) {
      // The ray's height after path e is E - a * e + K * e * e; q is the discriminant of its
      // zeros, and the smaller root is where the ray first reaches the base.
      const float q = a * a - 4.0f * E * K;
      if (q > 0.0f) {
        e = (a - std::sqrt(q)) * 0.5f / K;
      } else {
        // Without a root the ray bends away first. At e = a / K it is back at height E, so the
        // march covers the whole dip.
        e = a / K;
        reachesBase = false;
      }
    } else {
      // A view along the surface has no finite ray into the layer.
      e = a > 0.0f ? E / a : 0.0f;
    }
    const float du0 = -e * view.x, dv0 = -e * C * view.y;
    const double len = std::sqrt(double(W) * W * du0 * du0 + double(H) * H * dv0 * dv0);
    // About one step per texel travelled. The length is bounded before the cast because converting
    // a float outside int's range is undefined.
    int count = std::isfinite(len) ? int(std::min(len, 1e9)) : 0;
    if (count == 0) {
      if (!reachesBase) return false;
    } else {
      count = std::min(count, 10000);
      const float du = du0 / float(count), dv = dv0 / float(count);
      const float delta = a * e / float(count);
      const float k = S * (du * du + dv * dv);
      float p = d * heightAt(hf, uv[0], uv[1]);
      bool met = false;
      for (int i = 0; i < count; i++) {
        const int j = i + 1;
        const float s = (heightAt(hf, uv[0] + float(j) * du, uv[1] + float(j) * dv) - float(j) * float(j) * k) * d;
        const float y = E - float(j) * delta;
        if (s > y) {
          const float denom = s - y + delta - p + y;
          // Linear crossing between the last two steps. With y = 0.4, delta = 0.1, p = 0.3 and s =
          // 0.6 the gaps are 0.2 and 0.2, so f is 0.5.
          const float f = denom != 0.0f ? (delta - p + y) / denom : 0.0f;
          const float t = float(i) + f;
          uv[0] += t * du;
          uv[1] += t * dv;
          met = true;
          break;
        }
        p = s;
      }
      if (!met) return false;
    }
  }
  if (double(c) > 0.001) {
    const float h0 = heightAt(hf, uv[0], uv[1]);
    const float hu = heightAt(hf, uv[0] + 0.001f, uv[1]);
    const float hv = heightAt(hf, uv[0], uv[1] + 0.001f);
    // (kx, ky) is perpendicular to the height gradient: the axis to tilt about. Its length is used
    // as the sine of the tilt.
    const float kx = 200.0f * c * (h0 - hv), ky = 200.0f * c * (hu - h0);
    const float X0 = std::sqrt(kx * kx + ky * ky);
    if (double(X0) <= 0.001) return true;
    // A gradient steeper than a right angle tilts by a right angle.
    const float X = std::min(X0, 1.0f);
    const Vector k(kx / X0, ky / X0, 0.0f);
    const float w = std::sqrt(std::max(0.0f, 1.0f - X * X));
    const float kv = float(dotd(k, view));
    view = k * kv + w * (view - k * kv) + X * cross(k, view);
    // Taken before the loop, which overwrites frame[0] and frame[1].
    const Vector kw = k.x * frame[0] + k.y * frame[1];
    const float sigma = dot(frame[2], cross(frame[0], frame[1])) >= 0.0f ? 1.0f : -1.0f;
    for (int i = 0; i < 3; i++) {
      const Vector f = frame[i];
      const float kf = dot(kw, f);
      // The frame turns opposite to view, so view still names the same world direction; sigma
      // flips the cross product for a left-handed frame.
      frame[i] = kw * kf + w * (f - kw * kf) - sigma * X * cross(kw, f);
    }
    if (view.z < 1e-4f) {
      // A tilt can push the view below the surface. It is lifted to just above it, and 1e-8, the
      // square of the new z, keeps the length at 1.
      const float n = std::sqrt(view.x * view.x + 1e-8f + view.y * view.y);
      view = Vector(view.x / n, view.y / n, 1e-4f / n);
    }
  }
  return true;
}

}  // namespace MatScanned
