// The frame's placement, its text for the object display and its particle
// accessors.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "volumegrid/framedata.h"

namespace TorvinFrame {

// For q = m * p + offs the inverse is p = inv * q - inv * offs. A determinant that is zero,
// infinite or not a number gives an all-zero transform and false.
bool invertTransform(const KUtils::Transform& t, KUtils::Transform& out) {
  const KUtils::Matrix& m = t.m;
  const float det = m.determinant();
  if (det == 0.0f || !std::isfinite(det)) {
    out.m = KUtils::Matrix::zero();
    out.offs = KUtils::Vector(0, 0, 0);
    return false;
  }
  // The inverse's rows are the cross products of the columns over the
  // determinant.
  const KUtils::Vector r0 = cross(m.f[1], m.f[2]) / det, r1 = cross(m.f[2], m.f[0]) / det,
                       r2 = cross(m.f[0], m.f[1]) / det;
  // Building the inverse in a local lets t and out be the same object: m is no longer read once
  // out.m is written, and t.offs is read before it is replaced.
  KUtils::Matrix inv;
  inv.setRow(0, r0);
  inv.setRow(1, r1);
  inv.setRow(2, r2);
  out.m = inv;
  out.offs = -(inv * t.offs);
  return true;
}

std::string TorvinFrameData::describe(const char* separator, const char* prefix) {
  const char* sep = separator ? separator : "";
  const char* pre = prefix ? prefix : "";
  // Digits in groups of three from the right, a blank between groups.
  const std::string digits = std::to_string(cellCount());
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); i++) {
    // The count of digits still to come decides where a blank goes: 1234567 gets one before the 2
    // (six left) and before the 5 (three left), giving "1 234 567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  char line[96];
  std::snprintf(line, sizeof line, "[GRID: %s cells, %dx%dx%d]", grouped.c_str(), res[0], res[1], res[2]);
  std::string text = std::string(line) + sep;
  struct Item {
    bool present;
    const char* name;
  };
  // Speed is listed only when a cache stores it: derived from velocity it
  // would repeat the velocity line.
  const Item items[] = {{hasChannel(1), "Liquid/Temperature"},
                        {hasChannel(2), "Smoke"},
                        {hasChannel(kRedChannel) || hasChannel(kGreenChannel) || hasChannel(kBlueChannel), "RGB"},
                        {hasChannel(14), "Wavelet"},
                        {((channelMask >> kSpeedChannel) & 1u) != 0, "Speed"},
                        {hasChannel(kVelocityX), "Velocity"},
                        {hasChannel(10), "Fuel"}};
  for (const Item& item : items)
    if (item.present) text += std::string(pre) + item.name + sep;
  // Each line was added with the separator behind it, so the last one is removed here. An empty
  // separator needs no trimming.
  const std::size_t n = std::strlen(sep);
  if (n && text.size() >= n && text.compare(text.size() - n, n, sep) == 0) text.resize(text.size() - n);
  return text;
}

// gridTransform leads from object space to grid space, so the voxel box is taken back through its
// inverse. Particles can extend the box beyond the grid; an empty voxel box gives an empty result.
KUtils::Box TorvinFrameData::getObjectBox(bool withParticles) {
  KUtils::Box voxels(KUtils::Vector(0, 0, 0), KUtils::Vector(float(res[0]), float(res[1]), float(res[2])));
  if (withParticles && !particleBox.isEmpty()) voxels += particleBox;
  KUtils::Box box = KUtils::Box::empty();
  if (voxels.isEmpty()) return box;
  KUtils::Transform inverse;
  // The result is not tested: a transform without an inverse leaves a zero matrix, which puts all
  // corners at the origin.
  invertTransform(gridTransform, inverse);
  // The three bits of c choose max or min for x, y and z; c = 5 is max x, min y, max z. All eight
  // corners are needed because a rotated box can have its extremes at any of them.
  for (int c = 0; c < 8; c++) {
    const KUtils::Vector corner((c & 1) ? voxels.pmax.x : voxels.pmin.x, (c & 2) ? voxels.pmax.y : voxels.pmin.y,
                                (c & 4) ? voxels.pmax.z : voxels.pmin.z);
    box.addPoint(inverse.m * (corner - gridTransform.offs));
  }
  return box;
}

// Scales by 1 / cellSize, so cellSize must not be zero. The offset, in cells, centres the grid in
// x and y and leaves its base at z = 0; with 5 cells the floor gives 2.
void TorvinFrameData::makeGridTransform(KUtils::Transform& out, float cellSize, int xCount, int yCount, int upAxis) {
  const float s = 1.0f / cellSize;
  out.m = KUtils::Matrix(KUtils::Vector(s, 0, 0), KUtils::Vector(0, s, 0), KUtils::Vector(0, 0, s));
  out.offs = KUtils::Vector(std::floor(float(xCount) * 0.5f), std::floor(float(yCount) * 0.5f), 0);
  // Swapping the y and z columns sends the object's y axis to the grid's z: (0, 1, 0) then maps to
  // (0, 0, s).
  if (upAxis == 1) {
    const KUtils::Vector y = out.m.f[1];
    out.m.f[1] = out.m.f[2];
    out.m.f[2] = y;
  }
}

int TorvinFrameData::makeEmptyGrid(const KUtils::Vector& size, float cellSize, bool sizeIsScale) {
  auto dropAll = [this] {
    freeChannels();
    clearData();
    freeBlendSources();
  };
  dropAll();
  resetHeader(false);
  for (int a = 0; a < 3; a++) {
    // Rounds to the nearest whole cell: 2.5 gives 3, and 0.4 gives 0 and therefore no grid.
    const float r = std::floor(size[a] + 0.5f);
    // Sizes no grid can have (negative, not a number, past the int range)
    // make no cells.
    res[a] = r >= 1.0f && r < 2147483647.0f ? int(r) : 0;
  }
  const std::int64_t cells = cellCount();
  // The negated comparison also rejects a cellSize that is not a number, and it guards the
  // division below. cellSize is ignored when sizeIsScale is set.
  if (cells <= 0 || cells > kMaxCells || (!sizeIsScale && !(cellSize >= 0.001f))) {
    dropAll();
    res[0] = res[1] = res[2] = 0;
    return 0;
  }
  gridTransform = KUtils::Transform::identity();
  // With sizeIsScale the unit cube around the origin fills the grid: x = -0.5 maps to -0.5 *
  // size.x + 0.5 * size.x = 0. Otherwise the grid is centred in x and y and starts at z = 0.
  gridTransform.offs = KUtils::Vector(size.x * 0.5f, size.y * 0.5f, sizeIsScale ? size.z * 0.5f : 0.0f);
  const KUtils::Vector d = sizeIsScale ? size : KUtils::Vector(1.0f / cellSize, 1.0f / cellSize, 1.0f / cellSize);
  gridTransform.m = KUtils::Matrix(KUtils::Vector(d.x, 0, 0), KUtils::Vector(0, d.y, 0), KUtils::Vector(0, 0, d.z));
  return 1;
}

// A group of -1 means that index counts through all groups; both are then rewritten to the real
// group and its local index. With groups of 3 and 5 particles, index 4 becomes group 1, index 1.
// Any other group is accepted without a range check, which the callers must make.
bool TorvinFrameData::locateParticle(int& group, int& index) {
  if (group != -1) return true;
  if (index < 0) return false;
  std::int64_t sum = 0;
  for (std::size_t g = 0; g < groups.size(); g++) {
    const int n = groups[g].getCount();
    if (sum + n > index) {
      group = int(g);
      index = int(index - sum);
      return true;
    }
    sum += n;
  }
  return false;
}

// Returns a pointer into the group's decoded bytes, so it must not be kept after that buffer
// changes. Null means a bad channel, group or index, or data that is not decoded.
const void* TorvinFrameData::getParticleData(int group, int channel, int index) {
  if (channel < 0 || channel >= kChannelCount || !locateParticle(group, index)) return nullptr;
  if (group < 0 || group >= int(groups.size()) || index < 0) return nullptr;
  const PGroup& g = groups[std::size_t(group)];
  const std::size_t size = std::size_t(particleComponents(channel)) * 4;
  const std::vector<char>& d = g.channels[channel].decoded;
  // The end of the element is compared with the buffer size as well as the count, so a buffer
  // shorter than the count suggests is not read past its end.
  if (d.empty() || index >= g.count || (std::size_t(index) + 1) * size > d.size()) return nullptr;
  return d.data() + std::size_t(index) * size;
}

int TorvinFrameData::getGroupParticleCount(int group) const {
  return group >= 0 && group < int(groups.size()) ? groups[std::size_t(group)].count : 0;
}

// Without data the result is the origin, and the matrix is not applied to it.
void TorvinFrameData::getParticlePosition(int group, int index, KUtils::Vector& out, const KUtils::Transform* matrix) {
  const auto* p = static_cast<const float*>(getParticleData(group, kPrtPosition, index));
  if (!p) {
    out = KUtils::Vector(0, 0, 0);
    return;
  }
  out = KUtils::Vector(p[0], p[1], p[2]);
  if (matrix) out = matrix->transformPoint(out);
}

void TorvinFrameData::getParticleVelocity(int group, int index, KUtils::Vector& out, const KUtils::Transform* matrix) {
  float v[3] = {0, 0, 0};
  // locateParticle must run first, because it replaces a group of -1 and the range tests need the
  // real group.
  if (!locateParticle(group, index) || group < 0 || group >= int(groups.size()) ||
      !groups[std::size_t(group)].getElement(index, kPrtVelocity, v))
    v[0] = v[1] = v[2] = 0.0f;
  out = KUtils::Vector(v[0], v[1], v[2]);
  // transformVector is used instead of transformPoint because a velocity has a direction but no
  // place, so the translation must not be added.
  if (matrix) out = matrix->transformVector(out);
  out *= vectorScale;
}

float TorvinFrameData::getParticleSize(int group, int index, float multiplier) {
  const auto* p = static_cast<const float*>(getParticleData(group, kPrtSize, index));
  // The fallback of 0.1 is returned as it is, without the multiplier.
  return p ? *p * multiplier : 0.1f;
}

float TorvinFrameData::getParticleAge(int group, int index) {
  const auto* p = static_cast<const float*>(getParticleData(group, kPrtAge, index));
  return p ? *p : 0.0f;
}

std::int64_t TorvinFrameData::getParticleId(int group, int index) {
  const void* p = getParticleData(group, kPrtId, index);
  std::int64_t id = 0;
  // Copied bytewise because the buffer holds plain chars and need not be aligned for a 64-bit
  // read. A missing id gives 0, which a caller cannot tell from a stored 0.
  if (p) std::memcpy(&id, p, 8);
  return id;
}

}  // namespace TorvinFrame
