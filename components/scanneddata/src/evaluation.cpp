// The measured data turned into reflected colour for one light and one view
// direction: the direction tables pick the shots and images, self-shadowing
// darkens grazing light, the images are read at (u, v) directly or through
// the enlargement map, and each measured colour is corrected by the ratio of
// two colour-image values.
#include <algorithm>
#include <cmath>

#include "scanned/dataholder.h"

namespace MatScanned {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
// About 1/65536: a packed 16-bit coordinate becomes a fraction below 1, with 65535 giving 0.99998.
constexpr float kTexelStep = 1.5258790881e-05f;

// Splits x into a wrapped index and the fraction above it; n must be positive. For x = -0.25 and n
// = 8 the floor is -1, the index 7 and the fraction 0.75. The remainder is taken in double before
// the conversion, so a huge coordinate cannot overflow the int.
inline int wrapFloor(float x, int n, float& frac) {
  if (!std::isfinite(x)) x = 0.0f;
  const float f = std::floor(x);
  frac = x - f;
  int i = int(std::fmod(double(f), double(n)));
  if (i < 0) i += n;
  return i;
}

// Bilinear, wrapped value of a byte or float map at (W s, H t).
template <class T>
float bilinear(const R2Field<T>& m, int W, int H, float s, float t) {
  if (W <= 0 || H <= 0 || !m.data) return 0.0f;
  float fx, fy;
  const int x0 = wrapFloor(float(W) * s, W, fx);
  const int y0 = wrapFloor(float(H) * t, H, fy);
  // The right and lower neighbours wrap too, so the map tiles without a seam.
  const int x1 = x0 + 1 == W ? 0 : x0 + 1;
  const int y1 = y0 + 1 == H ? 0 : y0 + 1;
  const std::size_t w = std::size_t(W);
  auto h = [&](int x, int y) { return float(m.data[std::size_t(x) + w * std::size_t(y)]); };
  return (1 - fx) * (1 - fy) * h(x0, y0) + fx * (1 - fy) * h(x1, y0) + (1 - fx) * fy * h(x0, y1) + fx * fy * h(x1, y1);
}

// Cosine and sine of a turn about z; {1, 0} leaves a vector as it is.
struct ShotAngles {
  float c, s;
};

// The view turned about z by (c, s).
inline Vector rotateView(const Vector& v, float c, float s) {
  // Takes the azimuth of (c, s) to the x axis: (0, 1) with c = 0, s = 1 becomes (1, 0). measured()
  // applies the inverse.
  return Vector(v.x * c + v.y * s, v.y * c - v.x * s, v.z);
}

// Geometry and image access for one query. It keeps a reference to the holder, so it must not
// outlive it, and it divides by the position count and the azimuth steps, which callers check for
// zero beforehand.
class Evaluator {
 public:
  Evaluator(const DataHolder& h) : h(h), S(h.shots.count), P(h.positionCount()) {
    // The layout is judged by the first two positions alone: elevation numbers of equal sign mean
    // one arc, opposite signs mean two sides.
    singleArc = P >= 2 ? h.positions[0] * h.positions[2] >= 1 : true;
  }

  float shotAzimuthDeg(int k) const {
    // Shots run through all positions before the next azimuth step: with 2 positions and 6 steps,
    // shot 5 is step 2, position 1, so 120 degrees plus its offset. The half turn of a negative
    // elevation is left out, and rotation() relies on that.
    const int r = k / P, p = k % P;
    return (360.0f / float(h.azimuthSteps)) * float(r) + h.azimuthOffsets[h.positions[2 * p + 1]];
  }
  // Light direction and polar angle of shot k.
  void shotLight(int k, Vector& L, float& cosTheta) const {
    const int p = k % P;
    const int e = h.positions[2 * p];
    float phi = shotAzimuthDeg(k);
    // A negative elevation number puts the light on the opposite side.
    if (e < 0) phi += 180.0f;
    const float theta = float(double(h.elevations[std::abs(e) - 1]) * kDegToRad);
    const float pr = float(double(phi) * kDegToRad);
    L = Vector(std::sin(theta) * std::cos(pr), std::sin(theta) * std::sin(pr), std::cos(theta));
    cosTheta = std::cos(theta);
  }
  // The rotation that turns the view into shot k (two-sided layout) or for
  // every shot (single arc, from the light).
  ShotAngles rotation(int k, const Vector& light) const {
    // On a single arc the turn follows the actual light, so the view is looked up relative to the
    // light's azimuth and k plays no part.
    if (singleArc) {
      const float q = light.x * light.x + light.y * light.y;
      // A light straight overhead has no azimuth to divide out.
      if (q <= 1e-8f) return {1.0f, 0.0f};
      const float l = std::sqrt(q);
      ShotAngles a{light.x / l, light.y / l};
      // An arc on the negative side has its light half a turn away, so the rotation is reversed to
      // match.
      if (h.positions[0] < 0) {
        a.c = -a.c;
        a.s = -a.s;
      }
      return a;
    }
    const float r = float(double(shotAzimuthDeg(k)) * kDegToRad);
    return {std::cos(r), std::sin(r)};
  }

  // The colour-image term G(a, b).
  Color term(const Vector& a, const Vector& b) const {
    const Img& ci = h.colorImage;
    if (!(a.z > 0.0f && b.z > 0.0f)) return Color(0.0f);
    const Vector sum = a + b;
    const float len2 = sum.lengthSqr();
    if (!(len2 >= 1e-12f)) return Color(0.0f);
    // The column comes from the height of the normalised half vector and the row from the cosine
    // between the two directions, so swapping a and b changes nothing. The roots make equal image
    // steps follow roughly equal angles near the ends.
    const float ratio = (a.z + b.z) / std::sqrt(len2);
    const float x = ratio > 0.99999f ? 1.0f : 1.0f - std::sqrt(std::max(0.0f, 1.0f - ratio));
    const float g = dot(a, b);
    // The two halves meet at y = 0.5 for g = 0; g near 1 gives 0 and g near -1 gives 1. The outer
    // cases keep rounding from putting a negative number under a root.
    float y;
    if (g > 0.99999f)
      y = 0.0f;
    else if (g < -0.99999f)
      y = 1.0f;
    else
      y = 1.0f - 0.5f * (g < 0.0f ? std::sqrt(g + 1.0f) : 2.0f - std::sqrt(1.0f - g));
    return sampleClamped(ci, x * float(ci.width), y * float(ci.height));
  }

  // The measured term of image i of shot k.
  Color measured(int k, int i, const ShotAngles& rot, bool baseShot) const {
    Vector L;
    float cosTheta;
    shotLight(k, L, cosTheta);
    // The caller must have checked i against viewDirections.
    Vector V = h.viewDirections[i];
    // In the two-sided layout the stored view belongs to the shot's frame and is turned back to
    // share one frame with L. The base shot is read without a turn.
    if (!singleArc && !baseShot) V = Vector(V.x * rot.c - V.y * rot.s, V.x * rot.s + V.y * rot.c, V.z);
    return term(L, V) * cosTheta;
  }

  static Color correct(const Color& c, const Color& actual, const Color& meas) {
    // A channel the measurement saw no light in keeps its colour: the
    // ratio has no meaning there.
    auto ratio = [](float a, float m) { return m > 1e-12f ? a / m : 1.0f; };
    // Channel by channel, a colour of 0.4 with an actual term of 0.3 and a measured term of 0.2
    // becomes 0.6.
    return Color(c.r * ratio(actual.r, meas.r), c.g * ratio(actual.g, meas.g), c.b * ratio(actual.b, meas.b));
  }

  // Self-shadowing factor; false when the point is in a hard shadow.
  bool selfShadow(float u, float v, const Vector& light, float& factor) const {
    // Horizon maps are used when present; otherwise a ray is marched over the height field.
    // Callers answer false with black, whereas the horizon path returns true even for a factor of
    // 0.
    factor = 1.0f;
    const FImg& hf = h.heightField;
    const float scale = h.shadowScale();
    // Only light less than about 13 degrees above the surface is tested; higher light keeps the
    // factor 1.
    if (!hf.hasData() || !(scale > 0.001f) || !(light.z > 1e-6f && light.z < 0.22f)) return true;
    if (h.horizonMaps[0].hasData()) {
      factor = horizonShadow(h.horizonMaps, u, v, light, scale, h.shadowSoftness());
      return true;
    }
    const int W = hf.width, H = hf.height;
    const float h0 = bilinear(hf, W, H, u, v);
    // O is the height still to climb to the field's highest point. Beyond the horizontal distance
    // the light needs for that climb nothing can block it, so the march ends there, with about one
    // step per texel.
    const float O = (hf.maxValue - h0) * scale;
    const float dx = light.x * O / light.z, dy = light.y * O / light.z;
    const double len = std::sqrt(double(W) * W * dx * dx + double(H) * H * dy * dy);
    // A march longer than the field's diagonal many times over would only
    // repeat it.
    const int count = len >= 0.0 ? int(std::min(len, 1e5)) : 0;
    if (count <= 0) return true;
    for (int i = 1; i <= count; i++) {
      const float t = float(i) / float(count);
      const float hi = bilinear(hf, W, H, u + dx * t, v + dy * t);
      // Compares the terrain's rise with the ray's rise at this step, multiplied out by count.
      // With O = 0.1 and 10 steps the ray has risen 0.04 at step 4, so terrain more than 0.04
      // above the start blocks it.
      if ((hi - h0) * scale * float(count) > float(i) * O) {
        // Softness doubles as the brightness left in shadow; near zero it means a hard shadow.
        if (h.shadowSoftness() < 0.001f) return false;
        factor = h.shadowSoftness();
        return true;
      }
    }
    return true;
  }

  // Four places in an image with their blend weights, which sum to 1 up to rounding.
  struct Taps {
    float u[4], v[4], w[4];
  };
  // Reads the four map texels around (u, v); the map must hold data. The colours found there are
  // blended later, not the coordinates, because neighbouring texels may point to distant parts of
  // the image.
  void wideTaps(float u, float v, Taps& t) const {
    const WMAP& m = h.wideMap;
    float fx, fy;
    const int x0 = wrapFloor(float(m.width) * u, m.width, fx);
    const int y0 = wrapFloor(float(m.height) * v, m.height, fy);
    const int x1 = (x0 + 1) % m.width, y1 = (y0 + 1) % m.height;
    for (int k = 0; k < 4; k++) {
      const int x = (k & 1) ? x1 : x0, y = (k & 2) ? y1 : y0;
      // The low half holds u and the high half v: 0x80004000 is about u = 0.25, v = 0.5.
      const std::uint32_t V = std::uint32_t(m.data[std::size_t(x) + std::size_t(m.width) * std::size_t(y)]);
      t.u[k] = float(V & 0xFFFFu) * kTexelStep;
      t.v[k] = float(V >> 16) * kTexelStep;
      t.w[k] = ((k & 1) ? fx : 1 - fx) * ((k & 2) ? fy : 1 - fy);
    }
  }

  // No filtering here, since the four tap weights already blend; the clamp makes u = 1 read the
  // last column.
  static Color nearest(const Img& img, float u, float v) {
    if (!img.hasPixels()) return Color(0.0f);
    const int x = std::min(img.width - 1, std::max(0, int(float(img.width) * u)));
    const int y = std::min(img.height - 1, std::max(0, int(float(img.height) * v)));
    return img.at(std::size_t(x) + std::size_t(img.width) * std::size_t(y));
  }

  // Image i of shot k at (u, v) with weight w; false when the file holds no
  // such image.
  bool imageColor(int k, int i, float u, float v, float w, int flags, const Taps* taps, float random,
                  Color& out) const {
    if (k < 0 || k >= S) return false;
    const LightShot& shot = h.shots[k];
    // Mean colours stand in for the whole image, so u, v and the taps have no effect.
    if (flags & BTF_MEAN_COLORS) {
      const auto& colors = (flags & BTF_VIEW_COLORS) ? shot.viewColors : shot.meanColors;
      if (i < 0 || i >= colors.count) return false;
      out = colors[i] * w;
      return true;
    }
    if (i < 0 || i >= shot.images.count) return false;
    const Img& img = shot.images[i];
    if ((flags & BTF_WIDE_MAP) && taps) {
      // A negative random number asks for the blend of all four taps; otherwise one tap is drawn.
      if (random < 0.0f) {
        Color c(0.0f);
        for (int t = 0; t < 4; t++) c += nearest(img, taps->u[t], taps->v[t]) * (taps->w[t] * w);
        out = c;
      } else {
        // With weights 0.1, 0.2, 0.3, 0.4 and random 0.5 the running sum first exceeds it at tap
        // 2. If rounding keeps the sum from exceeding it, tap 0 is used.
        int pick = 0;
        float sum = 0.0f;
        for (int t = 0; t < 4; t++) {
          sum += taps->w[t];
          if (sum > random) {
            pick = t;
            break;
          }
        }
        // The tap's own weight is left out because the chance of drawing it already accounts for
        // it.
        out = w * sampleWrapped(img, float(img.width) * taps->u[pick], float(img.height) * taps->v[pick]);
      }
      return true;
    }
    out = w * sampleWrapped(img, float(img.width) * u, float(img.height) * v);
    return true;
  }

  const DataHolder& h;
  const int S, P;
  bool singleArc;
};

inline bool evaluable(const DataHolder& h, const Vector& light, const Vector& view) {
  return h.shots.count > 0 && h.viewDirections.count > 0 && !(view.z < 0.0f) && !(light.z < 0.0f) &&
         h.positionCount() > 0 && h.azimuthSteps != 0;
}

// Tilts w about the horizontal axis k by (sine sigma, cosine kappa).
Vector tilt(const Vector& w, const Vector& k, float sigma, float kappa) {
  // Turns w about the unit axis k; the part along k stays unchanged.
  const float kw = dot(k, w);
  Vector r = k * kw + kappa * (w - k * kw) - sigma * cross(k, w);
  // A direction tipped below the surface is mirrored up, so that evaluable() still accepts it.
  r.z = std::fabs(r.z);
  return r;
}

}  // namespace

float horizonShadow(const R2Field<unsigned char> maps[16], float u, float v, const Vector& light, float strength,
                    float softness) {
  // Near the vertical the azimuth is meaningless and no horizon is consulted.
  if (double(light.z) > 0.999) return 1.0f;
  float q;
  int base;
  // Each quarter turn, centred on +x, +y, -x or -y, covers four maps, and q runs from 0 to 1
  // across it. Light along +x gives q = 0.5 and map 2; along +y, map 6.
  if (std::fabs(light.x) > std::fabs(light.y)) {
    q = (light.y / light.x + 1.0f) * 0.5f;
    base = light.x > 0.0f ? 0 : 2;
  } else {
    q = (-light.x / light.y + 1.0f) * 0.5f;
    base = light.y > 0.0f ? 1 : 3;
  }
  const float l = (float(base) + q) * 4.0f;
  if (!std::isfinite(l)) return 1.0f;
  const float m = std::floor(l);
  const int mi = int(m);
  // The position reaches 16 at the end of the last quarter, and map 15 has map 0 as its neighbour.
  const int i0 = ((mi % 16) + 16) % 16, i1 = (((mi + 1) % 16) + 16) % 16;
  const float f = l - m;
  const int W = maps[0].width, H = maps[0].height;
  // Every map is read with the first map's size; a smaller one reads as 0.
  auto read = [&](int i) {
    const auto& map = maps[i];
    if (map.width != W || map.height != H) return 0.0f;
    return bilinear(map, W, H, u, v);
  };
  const float Hh = (1 - f) * read(i0) + f * read(i1);
  const float R = float(double(strength) * 0.004 * double(Hh));
  // Full light at the horizon R, none at R - softness, linear between: R = 0.5, softness 0.1 and
  // light.z = 0.45 give 0.5. With zero softness one of the two returns is taken, so the division
  // is not reached.
  if (light.z >= R) return 1.0f;
  if (light.z <= R - softness) return 0.0f;
  return 1.0f - (R - light.z) / softness;
}

// Blends all shots and images listed for the two directions. With grain set, it instead finds the
// grain under the point, tilts both directions by that grain's own amount and hands over to
// sampleBTF for a single draw.
Color DataHolder::evalBTF(Color& out, float u, float v, const Vector& light, const Vector& view, int flags) const {
  out = Color(0.0f);
  if (!evaluable(*this, light, view)) return out;
  const Evaluator ev(*this);
  const int S = shots.count;
  const bool base = (flags & BTF_BASE_SHOT) != 0;
  const int grain = grainCellSize();
  if (grain != 0 && !base) {
    const int N = (flags & BTF_WIDE_MAP) ? wideMap.width : sampleWidth();
    // Coordinates far outside the sample are kept where a cell index can count.
    float pu = std::clamp(u * float(N) / float(grain), -1e9f, 1e9f);
    float pv = std::clamp(v * float(N) / float(grain), -1e9f, 1e9f);
    if (!std::isfinite(pu)) pu = 0.0f;
    if (!std::isfinite(pv)) pv = 0.0f;
    // Each cell owns one point moved up to half a cell from its centre, so the nearest point is
    // sought among the 3 by 3 cells around.
    const int cu = int(std::floor(pu + 0.5f)), cv = int(std::floor(pv + 0.5f));
    float best = 1000.0f;
    std::uint32_t bestR2 = 0;
    for (int i = -1; i <= 1; i++)
      for (int j = -1; j <= 1; j++) {
        // The cell number alone seeds the random chain, so every point of a grain gets the same
        // tilt and the result is repeatable. Unsigned overflow is part of the hash.
        const std::uint32_t id = std::uint32_t(cu + i) + 844083657u * std::uint32_t(cv + j);
        const std::uint32_t hash = (id << 10) ^ id ^ (id << 13) ^ (id >> 7) ^ (id >> 23);
        const std::uint32_t r1 = hash * 1103515245u - 865315532u;
        const std::uint32_t r2 = r1 * 1103515245u + 12345u;
        const float fx = float(cu + i) + float(r1 / 4294967295.0) - 0.5f;
        const float fy = float(cv + j) + float(r2 / 4294967295.0) - 0.5f;
        const float d2 = (fx - pu) * (fx - pu) + (fy - pv) * (fy - pv);
        if (d2 < best) {
          best = d2;
          bestR2 = r2;
        }
      }
    const std::uint32_t s1 = bestR2 * 1103515245u + 12345u;
    const float phi = float(s1 / 4294967295.0 * 2.0 * 3.141590118408203);
    const std::uint32_t s2 = s1 * 1103515245u + 12345u;
    // The tilt is at most about 4.8 degrees each way under overhead light and fades to none at the
    // horizon.
    const float sigma = std::sin(10.0f * light.z / 60.0f * float(s2 / 4294967295.0 - 0.5));
    const float kappa = std::sqrt(std::max(0.0f, 1.00001f - sigma * sigma));
    const std::uint32_t s3 = s2 * 1103515245u + 12345u;
    const float random = float(s3 / 4294967295.0);
    const Vector k(std::cos(phi), std::sin(phi), 0.0f);
    // Light and view get the same turn, which keeps the angle between them unless one is mirrored
    // up. The cap holds a value rounded up to 1 below 1.
    return sampleBTF(out, u, v, tilt(light, k, sigma, kappa), tilt(view, k, sigma, kappa), flags,
                     std::min(random, 0.99999994f));
  }
  // With both flags the colour image alone gives the answer; no shot is read.
  if ((flags & BTF_MEAN_COLORS) && (flags & BTF_VIEW_COLORS) && colorImage.hasPixels()) {
    out = ev.term(light, view) * light.z;
    return out;
  }
  Evaluator::Taps taps;
  const bool wide = (flags & BTF_WIDE_MAP) && wideMap.hasData();
  if (wide) ev.wideTaps(u, v, taps);

  int shotIndex[kMaxCellEntries];
  float shotWeight[kMaxCellEntries];
  int nShots;
  if (base) {
    // The last shot is the base shot; it is taken whole, without the light table or shadowing.
    nShots = 1;
    shotIndex[0] = S - 1;
    shotWeight[0] = 1.0f;
  } else {
    float factor;
    if (!ev.selfShadow(u, v, light, factor)) return out;
    nShots = lightTable.lookup(light, shotIndex, shotWeight, grazingFlag, 0.01f);
    if (factor < 0.999f)
      for (int i = 0; i < nShots; i++) shotWeight[i] *= factor;
  }
  // The base shot stays uncorrected here, whereas sampleBTF corrects it too.
  const bool correcting = colorImage.hasPixels() && !base;
  const Color actual = correcting ? ev.term(light, view) * light.z : Color(0.0f);
  Color sum(0.0f);
  int imageIndex[kMaxCellEntries];
  float imageWeight[kMaxCellEntries];
  for (int s = 0; s < nShots; s++) {
    const int k = shotIndex[s];
    if (k < 0 || k >= S) continue;
    const ShotAngles rot = base ? ShotAngles{1.0f, 0.0f} : ev.rotation(k, light);
    const Vector vr = base ? view : rotateView(view, rot.c, rot.s);
    // The view table serves all shots, so the view is first turned into this shot's frame.
    const int nImages = viewTable.lookup(vr, imageIndex, imageWeight, 0, 0.01f);
    for (int m = 0; m < nImages; m++) {
      Color c;
      // A missing image is skipped without sharing out its weight, so the sum gets darker. The -1
      // selects the four-tap blend.
      if (!ev.imageColor(k, imageIndex[m], u, v, shotWeight[s] * imageWeight[m], flags, wide ? &taps : nullptr, -1.0f,
                         c))
        continue;
      // The colour lists may be longer than viewDirections; an entry beyond it has no measured
      // direction and stays as it is.
      if (correcting && imageIndex[m] < viewDirections.count)
        c = Evaluator::correct(c, actual, ev.measured(k, imageIndex[m], rot, false));
      sum += c;
    }
  }
  out = sum;
  return out;
}

// Draws one shot and one image instead of blending. A single random number serves every choice:
// each lookup that draws leaves in values[0] the position within the chosen entry, which drives
// the next draw.
Color DataHolder::sampleBTF(Color& out, float u, float v, const Vector& light, const Vector& view, int flags,
                            float random) const {
  out = Color(0.0f);
  if (!evaluable(*this, light, view)) return out;
  const Evaluator ev(*this);
  const int S = shots.count;
  const bool base = (flags & BTF_BASE_SHOT) != 0;
  if ((flags & BTF_MEAN_COLORS) && (flags & BTF_VIEW_COLORS) && colorImage.hasPixels()) {
    out = ev.term(light, view) * light.z;
    return out;
  }
  const float jitter = grainCellSize() == 0 ? 0.01f : 0.0f;
  int k;
  float f = 1.0f;
  if (base) {
    k = S - 1;
  } else {
    if (!ev.selfShadow(u, v, light, f)) return out;
    float values[2] = {random, 1.0f};
    // Flag 2 returns the cell's total weight in values[1]; it scales the colour, as only one entry
    // is read.
    k = lightTable.lookup(light, nullptr, values, grazingFlag | 2, jitter);
    random = values[0];
    f *= values[1];
  }
  if (k < 0 || k >= S) return out;
  const ShotAngles rot = base ? ShotAngles{1.0f, 0.0f} : ev.rotation(k, light);
  const Vector vr = base ? view : rotateView(view, rot.c, rot.s);
  float values[2] = {random, 1.0f};
  const int i = viewTable.lookup(vr, nullptr, values, 4, jitter);
  random = values[0];
  Evaluator::Taps taps;
  const bool wide = (flags & BTF_WIDE_MAP) && wideMap.hasData();
  if (wide) ev.wideTaps(u, v, taps);
  Color c;
  // The random number must not be negative here, or imageColor would blend all taps.
  if (!ev.imageColor(k, i, u, v, f, flags, wide ? &taps : nullptr, std::max(0.0f, random), c)) return out;
  if (colorImage.hasPixels() && light.z > 0.0f && i < viewDirections.count)
    c = Evaluator::correct(c, ev.term(light, view) * light.z, ev.measured(k, i, rot, base));
  out = c;
  return out;
}

// Builds a running sum over the shots, proportional to their mean brightness seen from d, and
// returns how many entries count. On failure it returns 0 with cdf[0] = 1.
int DataHolder::shotWeightsFor(const Vector& d, float cdf[kMaxRegularShots]) const {
  const int S = shots.count;
  auto none = [&] {
    for (int i = 0; i < kMaxRegularShots; i++) cdf[i] = 0.0f;
    cdf[0] = 1.0f;
    return 0;
  };
  if (S == 0 || viewDirections.count == 0 || positionCount() == 0 || azimuthSteps == 0) return none();
  // The last shot, used as the base shot, is left out.
  const int n = std::min(S - 1, kMaxRegularShots);
  const Evaluator ev(*this);
  float value[kMaxRegularShots];
  int idx[kMaxCellEntries];
  float w[kMaxCellEntries];
  int listed = 0;
  Vector previous(0.0f, 0.0f, 0.0f);
  float total = 0.0f;
  for (int k = 0; k < n; k++) {
    const float r = float(double(ev.shotAzimuthDeg(k)) * kDegToRad);
    const Vector dr = rotateView(d, std::cos(r), std::sin(r));
    const double dx = double(dr.x) - previous.x, dy = double(dr.y) - previous.y, dz = double(dr.z) - previous.z;
    // Shots with the same azimuth turn d alike, so the previous list in idx and w is reused.
    if (k == 0 || dx * dx + dy * dy + dz * dz > 1e-12) {
      listed = viewTable.lookup(dr, idx, w, 0, 0.0f);
      previous = dr;
    }
    const LightShot& shot = shots[k];
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    for (int m = 0; m < listed; m++) {
      if (idx[m] >= shot.meanColors.count) continue;
      const Color& c = shot.meanColors[idx[m]];
      sr += w[m] * c.r;
      sg += w[m] * c.g;
      sb += w[m] * c.b;
    }
    value[k] = sb + sg + sr;
    total += value[k];
  }
  // Colours of a damaged file may be no numbers: no distribution then.
  if (!(double(total) >= 1e-12) || !std::isfinite(total)) return none();
  const float inv = 1.0f / total;
  float run = 0.0f;
  for (int k = 0; k < n; k++) {
    // Brightnesses 1, 3 and 4 become 0.125, 0.5 and 1.
    run += value[k] * inv;
    cdf[k] = run;
  }
  for (int k = n; k < kMaxRegularShots; k++) cdf[k] = 0.0f;
  return n;
}

}  // namespace MatScanned
