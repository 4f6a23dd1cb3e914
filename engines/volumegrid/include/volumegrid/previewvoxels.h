// The GPU preview's voxel points: the settings the host fills from its
// "prv_*" parameters, the rules that turn one voxel of a cache frame into a
// coloured point or a velocity arrow, the statistics behind auto range,
// the section conversion, and the small sizing rules of the preview window.
#pragma once

#include <cstdint>
#include <vector>

namespace TorvinFrame {
class TorvinFrameData;
}

namespace KaloVolumeGrid {

struct PreviewVoxelSettings {
  float prv_t_color[3] = {0.55f, 0.45f, 0.45f};
  float prv_t_color2[3] = {1, 0, 0};
  float prv_smoke_color[3] = {0.5f, 0.5f, 0.5f};
  float prv_smoke_color2[3] = {0, 0, 0};
  float prv_v_color[3] = {0.45f, 0.45f, 0.45f};
  float prv_v_color2[3] = {0, 0, 0.5f};
  float prv_fuel_color[3] = {0.45f, 0.55f, 0.55f};
  float prv_fuel_color2[3] = {0, 0.5f, 0.5f};
  float prv_t_threshold = 1000, prv_t_threshold2 = 3000;
  float prv_smoke_threshold = 0.01f, prv_smoke_threshold2 = 1;
  float prv_fuel_threshold = 0.01f, prv_fuel_threshold2 = 1;
  float prv_v_threshold = 10, prv_v_threshold2 = 100;
  float prv_uvw_threshold = 0.01f, prv_uvw_threshold2 = 1;
  int prv_temperature = 1;
  int prv_smoke = 1;
  int prv_fuel = 0;
  int prv_velocity = 0;
  int prv_uvw = 1;
  int prv_plank_t = 1;
  int prv_and = 0;
  int prv_dwnsmp = 0;
  int sectionAxis = 3;  // -1 or 3: the whole grid; 0..2 one object-axis slice
  int prv_sect_lvl = 0;
  int prv_autorange = 1;
  int prv_autoreduct = 1;
  int gatherTimeLimitMs = 1000;
  int drawTimeLimitMs = 80;

  // Sum of the five channel flags.
  int enabledChannels() const { return prv_temperature + prv_smoke + prv_fuel + prv_velocity + prv_uvw; }
};

// Whether any of the five channel flags (temperature to uvw) is on: a
// preview with none draws nothing and holds no buffer.
inline bool anyChannelSet(const PreviewVoxelSettings& s) {
  return s.prv_temperature || s.prv_smoke || s.prv_fuel || s.prv_velocity || s.prv_uvw;
}

// The host's preview parameters as read at one time.
struct PreviewParameterValues {
  int prv_dwnsmp = 0;
  int prv_sect = 0;
  int prv_sect_axis = 0;
  int prv_sect_lvl = 0;
};
// "prv_dwnsmp" clamped to 0..100; the section axis -1 with "prv_sect" off.
void applyPreviewParameters(const PreviewParameterValues& values, PreviewVoxelSettings& settings);

struct PreviewVoxelSample {
  float colour[3];
  int count;
  float arrow[3];
  int index[3];
  unsigned char hasArrow;
  void clear();
};

struct PreviewPointRecord {
  float pos[3];
  std::uint32_t colour;
};
struct PreviewArrowRecord {
  float pos[3];
  std::uint32_t colour;
  float arrow[3];
};
static_assert(sizeof(PreviewPointRecord) == 16, "four floats");
static_assert(sizeof(PreviewArrowRecord) == 28, "seven floats");

// Red in bits 0-7, green 8-15, blue 16-23: each clamp(c, 0, 1) * 256 cut
// to 255, so 1.0 is 255 rather than wrapping.
std::uint32_t packColor(float r, float g, float b);

struct PreviewStatistics;

struct PreviewGridView {
  const float* temperature = nullptr;
  const float* smoke = nullptr;
  const float* fuel = nullptr;
  const float* speed = nullptr;
  const float* velocity[3] = {nullptr, nullptr, nullptr};
  const float* uvw[3] = {nullptr, nullptr, nullptr};
  std::int64_t nx = 0, ny = 0, nz = 0;
  float voxelToObject[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // three columns
  double voxelToObjectOffset[3] = {0, 0, 0};
  float velocityField[12] = {};  // three columns and an offset
  float invTemperature = 0, invSmoke = 0, invFuel = 0, invVelocity = 0;
  const float* blackbody = nullptr;  // 10000 RGB, by kelvin
  PreviewVoxelSettings settings;

  // From a frame's decoded channels and object-to-grid transform.
  void fill(TorvinFrame::TorvinFrameData& frame, const PreviewVoxelSettings& s);
  // The transforms alone, from object-to-grid (three columns, translation).
  void setObjectToGrid(const float objectToGrid[12]);
  void setSettings(const PreviewVoxelSettings& s);
  PreviewVoxelSample sample(std::int64_t x, std::int64_t y, std::int64_t z) const;
  std::size_t index(std::int64_t x, std::int64_t y, std::int64_t z) const { return std::size_t((z * ny + y) * nx + x); }
  // A shown sample as a point record, or as an arrow record (hasArrow).
  void packVoxel(const PreviewVoxelSample& s, PreviewPointRecord& point, PreviewArrowRecord& arrow) const;
  // Over the voxels the settings select (stride, section).
  void collectStatistics(PreviewStatistics& out) const;
};

// The minimum count a sample must exceed to be shown.
int requiredChannelCount(const PreviewVoxelSettings& s);

struct PreviewStatistics {
  float tMin, tMax, smokeMin, smokeMax, fuelMin, fuelMax, speedMin, speedMax, uvwMin, uvwMax;
  double speedCount = 0, speedSum = 0, speedSquares = 0;
  PreviewStatistics();
  PreviewVoxelSettings autoRange(const PreviewVoxelSettings& s) const;
};

// The blackbody colours by kelvin, 10000 RGB entries (black below 151 K).
const float* previewBlackbodyTable();

// An object-axis section to a grid axis and slice index, in place. Axes
// other than 0..2 are left as they are.
void convertSectionAxis(int stride, const float objectToGrid[12], int& axis, int& level);

// "prv_dwnsmp" clamped to 0..100, plus 1.
int previewStep(int dwnsmp);

struct PreviewRect {
  int x, y, width, height;
};
// The image inside a W x H window with the viewport's (vw x vh) aspect.
PreviewRect fitPreviewImage(int windowWidth, int windowHeight, int viewportWidth, int viewportHeight);

// With values: the table becomes them; without: n entries i * top / n.
void setTransparencyTable(std::vector<float>& table, const float* values, float top, int n);

}  // namespace KaloVolumeGrid
