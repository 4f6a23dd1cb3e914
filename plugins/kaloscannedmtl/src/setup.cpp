// The per-shading-point set-up of a scanned BSDF: what kind of shading the
// point gets, its local frame and texture coordinates, the relief, the
// clear coat, the per-view shot distribution and the random generator.
#include <cmath>

#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "scannedbsdf.h"

namespace KUtils {
namespace KaloScannedMtl {
namespace {

using MatScanned::DataHolder;
using MatScanned::ScannedRenderSettings;

Vector toV(const Point3& p) { return Vector(p.x, p.y, p.z); }
Point3 toP(const Vector& v) { return Point3(v.x, v.y, v.z); }

// True for the zero vector and for one whose length comes out as 0. The negated comparison makes
// it true for NaN as well, so callers never normalize such a vector.
bool negligible(const Vector& v) {
  return !(1e18f * v.length() > std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))));
}

// Inverse of the matrix with columns a, b, c (adjugate over determinant, in
// double); false when the determinant is 0.
bool invertColumns(const Vector& a, const Vector& b, const Vector& c, float out[3][3]) {
  // Multiplying a vector by the result gives its coordinates along a, b and c. With columns
  // (2,0,0), (0,4,0) and (0,0,1) the determinant is 8 and out[0][0] is 4 / 8 = 0.5.
  const double m[3][3] = {{a.x, b.x, c.x}, {a.y, b.y, c.y}, {a.z, b.z, c.z}};
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // On failure out is left unwritten, so callers must supply their own fallback.
  if (det == 0.0) return false;
  const double inv = 1.0 / det;
  out[0][0] = float((m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv);
  out[0][1] = float((m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv);
  out[0][2] = float((m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv);
  out[1][0] = float((m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv);
  out[1][1] = float((m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv);
  out[1][2] = float((m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv);
  out[2][0] = float((m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv);
  out[2][1] = float((m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv);
  out[2][2] = float((m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv);
  return true;
}

// Rotation of w about the unit axis k by (cosine c, sine s).
Vector rotateAbout(const Vector& w, const Vector& k, float c, float s) {
  // The part along k stays and only the rest turns. With k = z, c = 0 and s = 1, the x axis
  // becomes cross(z, x) = y.
  const Vector along = k * dot(k, w);
  const Vector perp = w - along;
  return along + perp * c + cross(k, perp) * s;
}

// Spreads nearby integers over the 32 bits by shifts and exclusive ors. mix(1) is 1 + 1024 + 8192
// = 9217, while mix(0) stays 0.
std::uint32_t mix(std::uint32_t h) { return h ^ (h << 10) ^ (h << 13) ^ (h >> 7) ^ (h >> 23); }

// Builds the frame from the host's position derivatives in three steps: tilt u, v and their normal
// onto the shading normal, even out a skew between u and v, then turn both by the rotation in the
// UV matrix. L returns the scene length of one unit of transformed u.
void uvFrame(ScannedBSDF& b, KaloContext& rc, const ScannedRenderSettings& st, float& L) {
  ShadeContext& sc = rc.getInterface().getShadeContext();
  Point3 dp[3];
  sc.DPdUVW(dp, st.mapChannel);
  Vector u = toV(dp[0]), v = toV(dp[1]);
  const Point3 t = sc.UVW(st.mapChannel);
  const float(*M)[3] = st.uvwMatrix;
  // Row-vector convention: rows 0 to 2 scale and rotate, row 3 is the offset. A u tiling of 2 in
  // M[0][0] turns t.x = 0.3 into 0.6.
  for (int i = 0; i < 3; i++) b.uvw[i] = t.x * M[0][i] + t.y * M[1][i] + t.z * M[2][i] + M[3][i];
  const Vector u0 = u;
  Vector n0 = cross(u, v);
  if (!negligible(n0)) n0 = normalize(n0);
  Vector n = n0;
  const Vector s = rc.normal;
  float c = dot(s, n0);
  Vector a = n0;
  const Vector r = rc.rayDir;
  // A positive product means the normal points away from the viewer, so n is flipped. If the
  // shading normal does face the viewer, the start of the rotation flips too; otherwise n0 is
  // turned onto s and n ends as -s, again on the viewer's side.
  if (dot(r, n0) > 0.0f) {
    n = -n0;
    if (dot(r, s) < 0.0f) {
      a = -n0;
      c = -c;
    }
  }
  const Vector k = cross(a, s);
  const float kl = k.length();
  // The cross product's length is the sine of the tilt. Near 0 there is no usable axis and the
  // division would blow up, so the vectors stay as they are.
  if (kl > 0.000001f) {
    const Vector kh = k / kl;
    u = rotateAbout(u, kh, c, kl);
    v = rotateAbout(v, kh, c, kl);
    n = rotateAbout(n, kh, c, kl);
  }
  v = safeNormalize(v);
  n = safeNormalize(n);
  u = safeNormalize(u);
  const float e = dot(u, v);
  // e is the cosine between u and v; C and G are cosine and sine of half their deviation from a
  // right angle. At 60 degrees e is 0.5, sg 0.866, C 0.966 and G -0.259: u and v each turn by 15
  // degrees, in opposite senses, so neither direction is favoured.
  if (std::fabs(e) > 0.000001f) {
    const float sg = std::sqrt(std::max(0.0f, 1.0000001f - e * e));
    const float C = std::sqrt((1 + sg) / 2);
    float G = std::sqrt(std::max(0.0f, (1 - sg) / 2));
    if (e >= 0) G = -G;
    const Vector up = u - n * dot(n, u), vp = v - n * dot(n, v);
    u = n * dot(n, u) + up * C + cross(n, up) * G;
    v = n * dot(n, v) + vp * C - cross(n, vp) * G;
  }
  float X0 = M[0][0], X1 = M[0][1];
  const float X2 = M[0][2];
  const float xl = std::sqrt(X0 * X0 + X1 * X1);
  // Scaled to unit length, the pair carries only the rotation of the mapping; the tiling is
  // already in uvw. The test avoids dividing by a zero length.
  if (1e18f * xl > std::max(std::fabs(X0), std::fabs(X1))) {
    X0 /= xl;
    X1 /= xl;
  }
  b.frameU = X0 * u - X1 * v;
  b.frameV = X1 * u + X0 * v;
  b.frameN = n;
  // Example: |dP/du| = 10 with a u tiling of 2 gives L = 5, the length one repeat covers. A zero
  // row gives 1.
  const float ml = std::sqrt(M[0][0] * M[0][0] + M[0][1] * M[0][1] + X2 * X2);
  L = ml > 0.0f ? u0.length() / ml : 1.0f;
}

// Needs no texture coordinates: the frame comes from normal and ray alone and every point reads
// uvw 0. scrambleFrame also falls back on it.
void symmetricFrame(ScannedBSDF& b, const KaloContext& rc) {
  Vector f[3];
  MatScanned::frameFromNormal(rc.normal, rc.rayDir, f);
  b.frameU = f[0];
  b.frameV = f[1];
  b.frameN = f[2];
  b.uvw[0] = b.uvw[1] = b.uvw[2] = 0.0f;
}

// Cuts object space into cubic tiles and derives a rotation and an offset from each tile's integer
// index. The same tile thus gets the same values at every sample and frame, with nothing stored.
void scrambleFrame(ScannedBSDF& b, KaloContext& rc, const ScannedRenderSettings& st, const DataHolder& h) {
  ShadeContext& sc = rc.getInterface().getShadeContext();
  // Tiles fixed to the object: its space, as the host's context maps it.
  const Vector o = toV(sc.PointTo(Point3(0, 0, 0), REF_OBJECT));
  // Tile edge in scene units: 0.066 cm at 2.54 cm per unit is about 0.026, so x = 0.001 and 0.004
  // share a tile and 0.03 lies in the next.
  const float scale = st.tileSize / st.unitScale;
  Vector ax[3];
  const Point3 unit[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  (void)o;
  for (int i = 0; i < 3; i++) ax[i] = safeNormalize(toV(sc.VectorTo(unit[i], REF_OBJECT))) * scale;
  float Mi[3][3];
  const Vector hp(float(rc.hitPoint[0]), float(rc.hitPoint[1]), float(rc.hitPoint[2]));
  const Vector q = toV(sc.PointTo(toP(hp), REF_OBJECT));
  if (!invertColumns(ax[0], ax[1], ax[2], Mi)) {
    symmetricFrame(b, rc);
    return;
  }
  float p[3];
  for (int i = 0; i < 3; i++) p[i] = Mi[i][0] * q.x + Mi[i][1] * q.y + Mi[i][2] * q.z;
  // floor, not a plain cast, keeps tiles equal across the origin: -0.3 falls in tile -1 with
  // fraction 0.7, where a cast would merge it into tile 0.
  const int I = int(std::floor(p[0])), J = int(std::floor(p[1])), K = int(std::floor(p[2]));
  const Vector f(p[0] - float(I), p[1] - float(J), p[2] - float(K));
  const Vector n = rc.normal;
  // Picks the axis on which the normal is smallest, so the cross product below cannot vanish for a
  // unit normal. For n = (0, 0, 1) this is x, giving V = y and U = x.
  int k = std::fabs(n.y) < std::fabs(n.x) ? 1 : 0;
  if (std::fabs(n[k]) > std::fabs(n.z)) k = 2;
  Vector e(0, 0, 0);
  e[k] = 1.0f;
  b.frameN = n;
  b.frameV = safeNormalize(cross(n, e));
  b.frameU = safeNormalize(cross(b.frameV, n));
  const float w = h.sampleSpacing / st.unitScale;
  // Each tangent gets the length of the whole sample, so that after inversion 1 is one repeat: 100
  // texels of 0.01 cm at 2.54 cm per unit are 0.39 units.
  b.frameU = b.frameU * (float(h.sampleWidth()) * w);
  b.frameV = b.frameV * (float(h.sampleHeight()) * w);
  b.frameN = safeNormalize(b.frameN);
  // Negative indices convert modulo 2^32 and the sums wrap, both well defined for unsigned
  // numbers.
  std::uint32_t hh = std::uint32_t(I) + 23423u * std::uint32_t(J) + 345656791u * std::uint32_t(K);
  hh = mix(hh);
  const std::uint32_t h0 = 1103515245u * hh - 865315532u;
  // Maps the full 32-bit range onto one turn.
  const float theta = float(double(h0) / 4294967295.0 * 6.283185005187988);
  const Vector nn = b.frameN;
  // The cross product is in the reverse order of rotateAbout's, so this turns the other way for
  // the same angle.
  auto rot = [&](const Vector& v) {
    const Vector along = nn * dot(nn, v), perp = v - along;
    return along + perp * std::cos(theta) + cross(perp, nn) * std::sin(theta);
  };
  b.frameU = rot(b.frameU);
  b.frameV = rot(b.frameV);
  // The normal takes U's length because setupShadingPoint projects the ray on all three vectors; a
  // unit normal beside scaled tangents would distort the view's elevation.
  b.frameN = b.frameN * b.frameU.length();
  // Two further generator steps give offsets between 0 and 1, so neighbouring tiles show different
  // parts of the sample.
  const std::uint32_t h1 = 1103515245u * h0 + 12345u, h2 = 1103515245u * h1 + 12345u;
  float T[3][3];
  if (!invertColumns(b.frameU, b.frameV, b.frameN, T)) {
    b.uvw[0] = b.uvw[1] = b.uvw[2] = 0.0f;
    return;
  }
  b.uvw[0] = T[0][0] * f.x + T[0][1] * f.y + T[0][2] * f.z + float(double(h1) / 4294967295.0);
  b.uvw[1] = T[1][0] * f.x + T[1][1] * f.y + T[1][2] * f.z + float(double(h2) / 4294967295.0);
  b.uvw[2] = 0.0f;
}

// Tilts the local normal l by a bilinear lookup in the repeating noise field, whose real and
// imaginary parts are the x and y slopes. l comes back not normalized, which the caller does;
// without noise data it is merely normalized.
void perturbCoatNormal(const DataHolder& h, const ScannedRenderSettings& st, Vector& l, float u, float v,
                       float amount) {
  l = safeNormalize(l);
  const int Wt = h.wideMap.hasData() && !st.noEnlarge ? h.wideMap.width : h.sampleWidth();
  const int Wn = h.noiseField.width, Hn = h.noiseField.height;
  float B = 0.0f, C = 0.0f;
  if (Wn && Hn && h.noiseField.data) {
    // One noise texel spans one sample texel along u, and v follows the field's proportions: with
    // Wt = 64 and a 256 x 128 field, u = 1 gives x = 64 and v = 1 gives y = 32.
    const float x = u * float(Wt), y = v * float(Wt) * float(Hn) / float(Wn);
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    // fmod keeps the sign, so -1 in a field 256 wide stays -1 and is moved to 255 below. Without
    // that step the index would be negative.
    int ix = int(std::fmod(double(fx), double(Wn))), iy = int(std::fmod(double(fy), double(Hn)));
    if (ix < 0) ix += Wn;
    if (iy < 0) iy += Hn;
    // The neighbour of the last texel is the first, which keeps the repeat seamless.
    const int ix1 = ix + 1 == Wn ? 0 : ix + 1, iy1 = iy + 1 == Hn ? 0 : iy + 1;
    auto at = [&](int a, int b) { return h.noiseField.data[std::size_t(a) + std::size_t(Wn) * std::size_t(b)]; };
    const MatScanned::Complex c00 = at(ix, iy), c10 = at(ix1, iy), c01 = at(ix, iy1), c11 = at(ix1, iy1);
    B = (1 - tx) * (1 - ty) * c00.re + tx * (1 - ty) * c10.re + (1 - tx) * ty * c01.re + tx * ty * c11.re;
    C = (1 - tx) * (1 - ty) * c00.im + tx * (1 - ty) * c10.im + (1 - tx) * ty * c01.im + tx * ty * c11.im;
  }
  l.x += amount * B;
  l.y += amount * C;
}

}  // namespace

// Fills b in a fixed order: frame, local view, relief, inverse frame, coat, sampling data. Each
// stage reads what the earlier ones left, and relief may still change view, frame and uv. valid is
// set only at the end, so the early return leaves the point marked unusable.
void setupShadingPoint(ScannedBSDF& b, KaloContext& rc, const ScannedRenderSettings& st) {
  b.valid = false;
  b.settings = &st;
  b.passThrough = b.useShotCdf = b.stochastic = false;
  // Negative means no coat; the value stays unless a reflected direction passes the tests below.
  b.coatWeight = -1.0f;
  b.probeDistance = 0.0;
  // Must come before st.holder is dereferenced. Back faces of a one-sided material stop here as
  // well.
  if (!st.usable() || (rc.backSide && !st.twoSided)) return;
  const DataHolder& h = *st.holder;
  for (int i = 0; i < 3; i++) b.hitPoint[i] = rc.hitPoint[i];
  b.shadingNormal = rc.normal;
  b.geometricNormal = rc.gnormal;
  if (RenderChannelsInfo* all = getReflectRefractChannels())
    for (int i = 0; i < 3; i++) b.channels.reflectChannels[i] = all->reflectChannels[i];

  switch (st.mappingMode) {
    case 0: b.evalFlags = h.wideMap.hasData() && !st.noEnlarge ? MatScanned::BTF_WIDE_MAP : 0; break;
    case 1: b.evalFlags = MatScanned::BTF_MEAN_COLORS; break;
    case 2: b.evalFlags = MatScanned::BTF_MEAN_COLORS | MatScanned::BTF_VIEW_COLORS; break;
    default: b.evalFlags = 0; break;
  }
  const KaloRenderSettings& rs = rc.getSettings();
  int maxDepth = st.traceDepth;
  if (st.traceDepth == -1 || rs.overrideDepth) maxDepth = rs.maxRayDepth;
  // With a limit of 5, a ray of depth 5 takes no reflection samples and one of depth 4 still does.
  b.noSampling = rc.rayDepth >= maxDepth || !rs.reflectionsOn ||
                 ((rc.rayFlags & rayflags::kWeightRecord) && !rs.weightRecordReflections) || st.reflMult < 0.000001f;
  b.indirectRay = (rc.rayFlags & (rayflags::kGI | rayflags::kIndirectClass)) != 0;
  // Camera rays take the diffuse estimate only if primary GI is not switched off. Indirect rays
  // take it whenever GI is available, and then use nothing else.
  b.diffuseShortcut = st.giAvailable && (b.indirectRay || !st.noPrimaryGI);
  b.diffuseOnly = b.diffuseShortcut && b.indirectRay;

  float L = 1.0f;
  if (st.mappingMode == 0 || st.mappingMode == 1)
    uvFrame(b, rc, st, L);
  else if (st.mappingMode == 2)
    symmetricFrame(b, rc);
  else
    scrambleFrame(b, rc, st, h);

  const Vector d = rc.rayDir;
  // The view points back along the ray, hence -d. q keeps its length because the relief probe
  // needs it for scale.
  const Vector q(dot(b.frameU, -d), dot(b.frameV, -d), dot(b.frameN, -d));
  b.viewLocal = safeNormalize(q);

  if (!b.indirectRay && st.mappingMode == 0) {
    // Stays -1 when no probe ran or it found no exit.
    float ratio = -1.0f;
    if (st.displace) {
      // Converts sample lengths to distance along the ray; the floor on the length avoids a
      // division by zero.
      const float g = L / std::max(q.length(), 1e-20f);
      if (KaloContext* nc = rc.newSameContext(1)) {
        const double t0 = rc.hitDist;
        // Starts just past the hit so that the probe does not meet the same surface point again.
        nc->tmin = t0 + 0.000001;
        nc->tmax = t0 + 0.000001 + 0.1 * g;
        nc->rayFlags = (nc->rayFlags & ~1u) | 8u;
        nc->result.setTransparentBlack();
        KaloInterface& ni = nc->getInterface();
        // Only a surface left from inside counts (its normal runs with the ray), so ratio is the
        // thickness in units of g, at most about 0.1.
        if (ni.traceAndShade() && nc->hitDist < nc->tmax && dot(nc->gnormal, nc->rayDir) > 0.0f) {
          b.probeDistance = nc->hitDist;
          ratio = float((nc->hitDist - t0) / g);
        }
        nc->releaseContext();
      }
    }
    Vector frame[3] = {b.frameU, b.frameV, b.frameN};
    float uv[2] = {b.uvw[0], b.uvw[1]};
    // The relief works on copies, written back below; false marks the point as passed through. The
    // inverse is computed afterwards because the frame may have changed.
    b.passThrough = !MatScanned::applyRelief(h, st, ratio, b.viewLocal, frame, uv);
    b.frameU = frame[0];
    b.frameV = frame[1];
    b.frameN = frame[2];
    b.uvw[0] = uv[0];
    b.uvw[1] = uv[1];
  }
  // A flat frame has no inverse, so matrix and vectors both become the identity and still agree
  // with each other.
  if (!invertColumns(b.frameU, b.frameV, b.frameN, b.toLocal)) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) b.toLocal[i][j] = i == j ? 1.0f : 0.0f;
    b.frameU = Vector(1, 0, 0);
    b.frameV = Vector(0, 1, 0);
    b.frameN = Vector(0, 0, 1);
  }

  if (st.coatIOR > 1.001f) {
    const Vector r = rc.rayDir;
    b.coatDirection = r;
    Vector m = rc.normal;
    if (h.noiseField.data && st.coatBump > 0.0f) {
      Vector l = b.localOf(m);
      perturbCoatNormal(h, st, l, b.uvw[0], b.uvw[1], st.coatBump);
      m = safeNormalize(l.x * b.frameU + l.y * b.frameV + l.z * b.frameN);
    }
    const float c = dot(m, r);
    // Negative c means the ray meets the front of the possibly tilted normal. The mirrored ray
    // must also leave above the geometric surface, or the weight stays -1.
    if (c < 0.0f) {
      b.coatDirection = r - (2.0f * c) * m;
      if (dot(b.coatDirection, rc.gnormal) > 0.0f) {
        float F = 1.0f;
        // At grazing incidence the reflectance is taken as 1 without evaluating the formula.
        if (!(-c < 0.000001f)) {
          const float eta = st.coatIOR;
          // k is the cosine of the refracted ray, and F averages both polarizations. Head-on with
          // eta 1.5: c = -1, k = 1, rs and rp are both -0.2 and F is 0.04; a preset factor of 3
          // makes the weight 0.12.
          const float k = std::sqrt(std::max(0.0f, 1.0f - (1.0f - c * c) / (eta * eta)));
          const float rs = -(c + eta * k) / (eta * k - c);
          const float rp = (k + c * eta) / (k - c * eta);
          F = (rs * rs + rp * rp) / 2.0f;
        }
        b.coatWeight = F * h.preset[12].f;
      }
    }
  }
  if (!st.uniformRefl && !b.diffuseOnly) {
    b.useShotCdf = true;
    const int S = h.shots.count;
    // A cell's row has one entry for each shot but the last, S - 1 in all. The size check keeps
    // the row inside the table.
    if (S >= 2 && h.shotWeights.count >= (S - 1) * MatScanned::kCellCount) {
      const int cell = MatScanned::directionToCell(b.viewLocal);
      const unsigned short* row = h.shotWeights.data + std::size_t(S - 1) * std::size_t(cell);
      // 16-bit steps become 0 to 1, with 65535 exactly 1.
      for (int i = 0; i < S - 1; i++) b.shotCdf[i] = float(row[i]) / 65535.0f;
    }
  }
  if (h.grainCellSize() == 0) {
    b.stochastic = true;
    const float r = BRDFSampler::getDMCParam(rc, 7);
    const std::uint32_t x = std::uint32_t(1000000.0f * r);
    // Unsigned addition wraps; r = 0 gives the state 7, as mix(0) is 0.
    b.rngState = mix(x) + 7u;
  }
  b.valid = true;
}

}  // namespace KaloScannedMtl
}  // namespace KUtils
