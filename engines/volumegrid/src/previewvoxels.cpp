/*
 * Decides how a voxel of a simulation frame appears in a preview and proposes threshold ranges.
 * PreviewGridView::fill gathers channel pointers, the transform and the settings; sample then
 * accumulates colour, match count and arrow for one voxel, and packVoxel turns that into a point
 * or an arrow record in object space. collectStatistics scans the channels into a
 * PreviewStatistics, whose autoRange derives new thresholds. setSettings, which fill calls, has to
 * run before sample, because it prepares the reciprocals and the blackbody table used there.
 */
#include "volumegrid/previewvoxels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "volumegrid/framedata.h"
#include "volumegrid/torvinparams.h"

namespace KaloVolumeGrid {

namespace {

// Channel numbers of the frame data. Velocity takes 4 to 6 and UVW 7 to 9, since fill adds 0 to 2
// to the first of each.
constexpr int kTemperature = 1, kSmoke = 2, kSpeed = 3, kVelocityX = 4, kUvwU = 7, kFuel = 10;

// Inverse of a column-major 3x3 in double precision; all zero when singular.
void invert3(const double a[9], double out[9]) {
  // a[c*3 + r] is row r of column c.
  auto m = [&](int r, int c) { return a[c * 3 + r]; };
  const double c00 = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  const double c01 = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  const double c02 = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  const double det = m(0, 0) * c00 + m(0, 1) * c01 + m(0, 2) * c02;
  if (det == 0) {
    std::fill(out, out + 9, 0.0);
    return;
  }
  const double inv = 1.0 / det;
  // Collected locally first, so a and out may be the same array.
  double r[3][3];
  r[0][0] = c00 * inv;
  r[0][1] = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) * inv;
  r[0][2] = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * inv;
  r[1][0] = c01 * inv;
  r[1][1] = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * inv;
  r[1][2] = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) * inv;
  r[2][0] = c02 * inv;
  r[2][1] = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) * inv;
  r[2][2] = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * inv;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) out[c * 3 + row] = r[row][c];
}

float invRange(float lower, float upper) { return 1.0f / (upper - lower); }

// Blends linearly from lo to hi: with bounds 100 and 300, v = 150 adds 0.75 of lo and 0.25 of hi.
// inv has to be invRange of the same bounds. Contributions add up across channels, and packVoxel
// divides by count.
void addRamp(PreviewVoxelSample& s, const float lo[3], const float hi[3], float v, float lower, float upper,
             float inv) {
  for (int i = 0; i < 3; ++i) s.colour[i] += hi[i] * (v - lower) * inv + lo[i] * (upper - v) * inv;
  ++s.count;
}

// Both ends are inclusive; NaN is never in range.
bool inRange(float v, float lower, float upper) { return v >= lower && v <= upper; }

}  // namespace

void applyPreviewParameters(const PreviewParameterValues& values, PreviewVoxelSettings& settings) {
  settings.prv_dwnsmp = std::clamp(values.prv_dwnsmp, 0, 100);
  // -1 stands for no section, and collectStatistics then scans the whole grid.
  settings.sectionAxis = values.prv_sect ? values.prv_sect_axis : -1;
  settings.prv_sect_lvl = values.prv_sect ? values.prv_sect_lvl : 0;
}

void PreviewVoxelSample::clear() {
  colour[0] = colour[1] = colour[2] = 0;
  count = 0;
  arrow[0] = arrow[1] = arrow[2] = 0;
  index[0] = index[1] = index[2] = 0;
  hasArrow = 0;
}

std::uint32_t packColor(float r, float g, float b) {
  auto byte = [](float c) {
    if (!(c > 0)) c = 0;  // NaN too
    if (c > 1) c = 1;
    // 0.5 becomes 128; the cap keeps 1.0 at 255 instead of spilling into the next channel's byte.
    const float v = std::min(c * 256.0f, 255.0f);
    return std::uint32_t(v);
  };
  return byte(r) | byte(g) << 8 | byte(b) << 16;
}

// Built once, on the first call, and shared afterwards. Entry k holds the colour for k kelvin;
// entries below 151 stay black, and the last entry is 9999.
const float* previewBlackbodyTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(10000 * 3, 0.0f);
    for (int k = 151; k <= 9999; ++k) TorvinParams::blackbodyColour(float(k), &t[std::size_t(k) * 3]);
    return t;
  }();
  return table.data();
}

void PreviewGridView::setObjectToGrid(const float objectToGrid[12]) {
  double a[9], b[9];
  for (int i = 0; i < 9; ++i) a[i] = objectToGrid[i];
  invert3(a, b);
  for (int i = 0; i < 9; ++i) voxelToObject[i] = float(b[i]);
  // The inverse offset is -(M^-1 t). For a singular matrix invert3 returns zeros, so every voxel
  // lands on the object origin.
  for (int r = 0; r < 3; ++r) {
    double acc = 0;
    for (int c = 0; c < 3; ++c) acc += b[c * 3 + r] * double(objectToGrid[9 + c]);
    voxelToObjectOffset[r] = -acc;
  }
}

void PreviewGridView::setSettings(const PreviewVoxelSettings& s) {
  invTemperature = invRange(s.prv_t_threshold, s.prv_t_threshold2);
  invSmoke = invRange(s.prv_smoke_threshold, s.prv_smoke_threshold2);
  invFuel = invRange(s.prv_fuel_threshold, s.prv_fuel_threshold2);
  invVelocity = invRange(s.prv_v_threshold, s.prv_v_threshold2);
  if (!blackbody) blackbody = previewBlackbodyTable();
  settings = s;
}

void PreviewGridView::fill(TorvinFrame::TorvinFrameData& frame, const PreviewVoxelSettings& s) {
  // Null marks an absent channel, which sample and collectStatistics test for. The view stores the
  // pointers without copying the samples, so they must stay valid while it is in use.
  auto channel = [&](int c) -> const float* { return frame.hasChannel(c) ? frame.getChannel(c) : nullptr; };
  temperature = channel(kTemperature);
  smoke = channel(kSmoke);
  fuel = channel(kFuel);
  speed = channel(kSpeed);
  for (int i = 0; i < 3; ++i) {
    velocity[i] = channel(kVelocityX + i);
    uvw[i] = channel(kUvwU + i);
  }
  int res[3];
  frame.getResolution(res);
  nx = res[0];
  ny = res[1];
  nz = res[2];
  float t[12];
  frame.getTransform(t);
  setObjectToGrid(t);
  std::memcpy(velocityField, &frame.extraTransforms[0], sizeof velocityField);
  setSettings(s);
}

PreviewVoxelSample PreviewGridView::sample(std::int64_t x, std::int64_t y, std::int64_t z) const {
  PreviewVoxelSample s;
  s.clear();
  s.index[0] = int(x);
  s.index[1] = int(y);
  s.index[2] = int(z);
  const std::size_t i = index(x, y, z);
  const PreviewVoxelSettings& c = settings;
  if (c.prv_temperature && temperature) {
    const float t = temperature[i];
    if (inRange(t, c.prv_t_threshold, c.prv_t_threshold2)) {
      if (c.prv_plank_t) {
        long k = std::lround(std::floor(double(t) + 0.5));
        k = std::clamp(k, 0L, 10000L);
        // The clamp above admits 10000, which the table does not hold. A temperature outside these
        // limits adds black but still counts as a match, darkening the average.
        if (k >= 151 && k <= 9999)
          for (int j = 0; j < 3; ++j) s.colour[j] += blackbody[std::size_t(k) * 3 + std::size_t(j)];
        ++s.count;
      } else {
        addRamp(s, c.prv_t_color, c.prv_t_color2, t, c.prv_t_threshold, c.prv_t_threshold2, invTemperature);
      }
    }
  }
  if (c.prv_smoke && smoke && inRange(smoke[i], c.prv_smoke_threshold, c.prv_smoke_threshold2))
    addRamp(s, c.prv_smoke_color, c.prv_smoke_color2, smoke[i], c.prv_smoke_threshold, c.prv_smoke_threshold2,
            invSmoke);
  if (c.prv_fuel && fuel && inRange(fuel[i], c.prv_fuel_threshold, c.prv_fuel_threshold2))
    addRamp(s, c.prv_fuel_color, c.prv_fuel_color2, fuel[i], c.prv_fuel_threshold, c.prv_fuel_threshold2, invFuel);
  if (c.prv_uvw && uvw[0] && uvw[1] && uvw[2]) {
    const float u = uvw[0][i], v = uvw[1][i], w = uvw[2][i];
    const float mean = (u + v + w) * (1.0f / 3.0f);
    // The mean decides whether the voxel shows; the colour uses the three coordinates, each
    // clamped on its own.
    if (inRange(mean, c.prv_uvw_threshold, c.prv_uvw_threshold2)) {
      s.colour[0] += std::clamp(u, 0.0f, 1.0f);
      s.colour[1] += std::clamp(v, 0.0f, 1.0f);
      s.colour[2] += std::clamp(w, 0.0f, 1.0f);
      ++s.count;
    }
  }
  if (c.prv_velocity) {
    const bool full = velocity[0] && velocity[1] && velocity[2];
    float d[3] = {0, 0, 0};
    float len = 0;
    if (full) {
      const float p[3] = {float(x), float(y), float(z)};
      // velocityField is an affine map of the voxel position; subtracting it leaves the motion
      // relative to that field.
      for (int r = 0; r < 3; ++r) {
        float f = velocityField[9 + r];
        for (int col = 0; col < 3; ++col) f += velocityField[col * 3 + r] * p[col];
        d[r] = velocity[r][i] - f;
      }
      len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    } else if (speed) {
      // A speed has no direction, so no arrow follows. With neither source len stays 0 and is
      // still tested.
      len = speed[i];
    }
    if (inRange(len, c.prv_v_threshold, c.prv_v_threshold2)) {
      if (full) {
        const float largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
        float n[3] = {d[0], d[1], d[2]};
        // Skips the division when len is zero, including when the squares underflowed.
        if (1e18f * len > largest)
          for (float& e : n) e /= len;
        // The arrow is two cells long at the upper threshold: a length of 3 against a threshold of
        // 6 gives one cell.
        const float scale = 2.0f * len / c.prv_v_threshold2;
        for (int j = 0; j < 3; ++j) s.arrow[j] = n[j] * scale;
        s.hasArrow = 1;
      }
      addRamp(s, c.prv_v_color, c.prv_v_color2, len, c.prv_v_threshold, c.prv_v_threshold2, invVelocity);
    }
  }
  return s;
}

// A count above this means every enabled channel matched if prv_and is set, or at least one if it
// is not. Three enabled channels with prv_and give 2.
int requiredChannelCount(const PreviewVoxelSettings& s) { return s.prv_and ? s.enabledChannels() - 1 : 0; }

// Fills just one of the two records, chosen by hasArrow, and leaves the other untouched.
void PreviewGridView::packVoxel(const PreviewVoxelSample& s, PreviewPointRecord& point,
                                PreviewArrowRecord& arrow) const {
  const float p[3] = {float(s.index[0]), float(s.index[1]), float(s.index[2])};
  float pos[3];
  for (int r = 0; r < 3; ++r) {
    float acc = 0;
    for (int c = 0; c < 3; ++c) acc += voxelToObject[c * 3 + r] * p[c];
    pos[r] = acc + float(voxelToObjectOffset[r]);
  }
  const float n = s.count > 0 ? float(s.count) : 1.0f;
  const std::uint32_t colour = packColor(s.colour[0] / n, s.colour[1] / n, s.colour[2] / n);
  if (s.hasArrow) {
    std::memcpy(arrow.pos, pos, sizeof pos);
    arrow.colour = colour;
    for (int r = 0; r < 3; ++r) {
      float acc = 0;
      // A direction takes the matrix without the offset.
      for (int c = 0; c < 3; ++c) acc += voxelToObject[c * 3 + r] * s.arrow[c];
      arrow.arrow[r] = acc;
    }
  } else {
    std::memcpy(point.pos, pos, sizeof pos);
    point.colour = colour;
  }
}

// The extremes start inverted, so the first value replaces both, and a maximum still below its
// minimum tells autoRange that nothing was seen.
PreviewStatistics::PreviewStatistics() {
  tMin = smokeMin = fuelMin = speedMin = uvwMin = FLT_MAX;
  tMax = smokeMax = fuelMax = speedMax = uvwMax = -FLT_MAX;
}

// Adds to out without resetting it, so pass a fresh PreviewStatistics for a new scan.
void PreviewGridView::collectStatistics(PreviewStatistics& out) const {
  const PreviewVoxelSettings& c = settings;
  const std::int64_t s = std::int64_t(c.prv_dwnsmp) + 1;
  std::int64_t lo[3] = {0, 0, 0}, hi[3] = {nx, ny, nz};
  if (c.sectionAxis >= 0 && c.sectionAxis <= 2) {
    // Back to object-to-grid for the conversion.
    double b[9], a[9];
    for (int i = 0; i < 9; ++i) b[i] = voxelToObject[i];
    invert3(b, a);
    float t[12];
    for (int i = 0; i < 9; ++i) t[i] = float(a[i]);
    for (int r = 0; r < 3; ++r) {
      double acc = 0;
      for (int col = 0; col < 3; ++col) acc += a[col * 3 + r] * voxelToObjectOffset[col];
      t[9 + r] = float(-acc);
    }
    int axis = c.sectionAxis, level = c.prv_sect_lvl;
    convertSectionAxis(int(s), t, axis, level);
    // A section outside the grid contributes nothing.
    if (level < 0 || level >= hi[axis]) return;
    lo[axis] = level;
    hi[axis] = level + 1;
  }
  for (std::int64_t z = lo[2]; z < hi[2]; z += s)
    for (std::int64_t y = lo[1]; y < hi[1]; y += s)
      for (std::int64_t x = lo[0]; x < hi[0]; x += s) {
        const std::size_t i = index(x, y, z);
        auto upd = [](float v, float& mn, float& mx) {
          // With this argument order a NaN value compares false and leaves the extreme as it was.
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        };
        if (c.prv_temperature && temperature) upd(temperature[i], out.tMin, out.tMax);
        if (c.prv_smoke && smoke) upd(smoke[i], out.smokeMin, out.smokeMax);
        if (c.prv_fuel && fuel) upd(fuel[i], out.fuelMin, out.fuelMax);
        if (c.prv_velocity) {
          float sp = 0;
          if (velocity[0] && velocity[1] && velocity[2]) {
            const float a = velocity[0][i], b = velocity[1][i], d = velocity[2][i];
            sp = std::sqrt(a * a + b * b + d * d);
          } else if (speed) {
            sp = speed[i];
          }
          upd(sp, out.speedMin, out.speedMax);
          out.speedCount += 1;
          out.speedSum += sp;
          out.speedSquares += double(sp) * sp;
        }
        // The same value the showing test uses: the mean of the three.
        if (c.prv_uvw && uvw[0] && uvw[1] && uvw[2])
          upd((uvw[0][i] + uvw[1][i] + uvw[2][i]) * (1.0f / 3.0f), out.uvwMin, out.uvwMax);
      }
}

PreviewVoxelSettings PreviewStatistics::autoRange(const PreviewVoxelSettings& in) const {
  PreviewVoxelSettings s = in;
  if (s.prv_temperature) {
    if (tMax > tMin) {
      float mx = tMax;
      float lower = std::max(0.01f, tMin);
      int blackbodyOn = 1;
      // The first matching case wins. A range of 0 to 1000 becomes 400 to 1000 with blackbody
      // colours; 0 to 2 reaches the last branch and becomes about 0.012 to 2 with ramp colours.
      if (std::fabs(lower - 300.0f) < 0.1f) {
        lower = 400;
      } else if (std::fabs(mx - 300.0f) < 0.1f) {
        mx = 299;
      } else if (mx > 400.1f) {
        lower = 400;
      } else {
        blackbodyOn = 0;
        lower += (mx - lower) * 0.001f;
      }
      s.prv_t_threshold = lower;
      s.prv_t_threshold2 = std::fabs(mx - 1.0f) < 0.001f ? 0.99f : mx;
      s.prv_plank_t = blackbodyOn;
    } else {
      s.prv_temperature = 0;
      s.prv_t_threshold = s.prv_t_threshold2 = 0;
    }
  }
  if (s.prv_smoke) {
    if (smokeMax > smokeMin) {
      s.prv_smoke_threshold = 0.01f;
      s.prv_smoke_threshold2 = smokeMax + 0.001f;
    } else {
      // A constant or unseen channel offers no range, so it is switched off.
      s.prv_smoke = 0;
      s.prv_smoke_threshold = s.prv_smoke_threshold2 = 0;
    }
  }
  if (s.prv_fuel) {
    if (fuelMax > fuelMin) {
      s.prv_fuel_threshold = 0.01f;
      s.prv_fuel_threshold2 = fuelMax;
    } else {
      s.prv_fuel = 0;
      s.prv_fuel_threshold = s.prv_fuel_threshold2 = 0;
    }
  }
  if (s.prv_velocity) {
    float v = 0;
    const double n = speedCount;
    if (n > 1) {
      const double mean = speedSum / n;
      // Sample standard deviation from the running sums; the max absorbs a slightly negative
      // variance caused by rounding. Speeds 0, 0, 0 and 4 give mean 1 and deviation 2, hence 5,
      // which the cap lowers to 3.999.
      const float dev = float(std::sqrt(std::max(0.0, (speedSquares - speedSum * speedSum / n) / (n - 1))));
      v = std::min(float(mean + 2.0 * double(dev)), speedMax - 0.001f);
    }
    s.prv_v_threshold = v <= 0.001f ? 0.01f : v;
    s.prv_v_threshold2 = speedMax;
  }
  if (s.prv_uvw) {
    if (uvwMax > uvwMin) {
      s.prv_uvw_threshold = uvwMin < 0.001f ? 0.01f : uvwMin;
      s.prv_uvw_threshold2 = std::min(1.0f, uvwMax);
    } else {
      // Unlike temperature, smoke and fuel, UVW stays enabled without a usable range.
      s.prv_uvw_threshold = 0.01f;
      s.prv_uvw_threshold2 = 1;
    }
  }
  return s;
}

void convertSectionAxis(int stride, const float objectToGrid[12], int& axis, int& level) {
  if (axis < 0 || axis > 2) return;
  if (stride < 1) stride = 1;
  double a[9], b[9];
  for (int i = 0; i < 9; ++i) a[i] = objectToGrid[i];
  invert3(a, b);
  const double* w = &b[axis * 3];
  // Picks the largest component in magnitude; on a tie the lower axis wins.
  int n = std::fabs(w[0]) < std::fabs(w[1]) ? 1 : 0;
  if (std::fabs(w[2]) > std::fabs(w[n])) n = 2;
  axis = n;
  const int origin = int(std::floor(double(objectToGrid[9 + n]) + 0.5));
  // level counts from the cell of the object origin and snaps to the stride: level 5, origin 50
  // and stride 3 give 54.
  level = stride * ((level + origin) / stride);
}

int previewStep(int dwnsmp) { return std::clamp(dwnsmp, 0, 100) + 1; }

PreviewRect fitPreviewImage(int W, int H, int vw, int vh) {
  PreviewRect r{0, 0, W, H};
  if (vw <= 0 || vh <= 0) return r;  // no viewport size: fill the window
  // Compares aspect ratios by cross-multiplying in 64 bits. A 1600x900 view in an 800x600 window
  // gets width 800, height 450 and y = 75.
  if (std::int64_t(vh) * W < std::int64_t(vw) * H) {
    r.width = W;
    r.height = int(std::int64_t(vh) * W / vw);
    r.x = 0;
    r.y = (H - r.height) / 2;
  } else {
    r.height = H;
    r.width = int(std::int64_t(vw) * H / vh);
    r.y = 0;
    r.x = (W - r.width) / 2;
  }
  return r;
}

// Without values the table is a ramp that stops one step short of top: n = 4 and top = -2 give 0,
// -0.5, -1, -1.5. values must not point into table, which is cleared first.
void setTransparencyTable(std::vector<float>& table, const float* values, float top, int n) {
  if (n < 0) n = 0;
  table.clear();
  if (values) {
    table.assign(values, values + n);
    return;
  }
  table.resize(std::size_t(n));
  for (int i = 0; i < n; ++i) table[std::size_t(i)] = float(i) * top / float(n);
}

}  // namespace KaloVolumeGrid
