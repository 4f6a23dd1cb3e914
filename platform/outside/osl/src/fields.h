// Volume fields for texture3d: a field file of ours, read once per name by
// the shading system, looked up at a point with the lookup's wrap modes,
// interpolation, first channel and fill. The file is outside bytes: every
// size is checked against what it holds and bounded.
#pragma once

#include <OpenImageIO/texture.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OSL_Kalo::detail {

// A field file, little-endian:
//   "KALOFLD1", uint32 nx, ny, nz (voxels along x, y and z, each at least
//   1), uint32 channels (1 to 64), float32 the box's lowest corner (3) and
//   highest corner (3, above the lowest on every axis),
//   then every voxel's channels, x fastest, then y, then z.
// A voxel's value lies at its centre: (lo + (i + 0.5) (hi - lo) / n).
constexpr char kFieldMagic[8] = {'K', 'A', 'L', 'O', 'F', 'L', 'D', '1'};
constexpr std::size_t kFieldHeaderBytes = 8 + 4 * 4 + 6 * 4;
constexpr std::size_t kMaxFieldBytes = 256u << 20;
constexpr std::uint32_t kMaxFieldChannels = 64;
constexpr std::size_t kMaxFields = 256;                            // names read or refused
constexpr std::size_t kMaxFieldTotalBytes = std::size_t(1) << 30;  // of every field read

struct Field {
  int n[3] = {1, 1, 1};
  int channels = 1;
  float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  std::vector<float> values;  // channels per voxel

  // count results at p: channels firstchannel.. of the options, options.fill
  // past the last channel. Outside the box the wrap modes of s, t and r
  // (x, y, z) apply (the default and black wrap: nothing outside);
  // InterpClosest takes the nearest voxel, every other mode blends the
  // eight around p.
  void lookup(const OIIO::TextureOpt& options, const float p[3], int count, float* out) const;
};

// Reads a field file's bytes; false with why for bytes that are not one.
bool parseField(const std::string& bytes, Field& out, std::string& why);
std::string fieldBytes(const Field& field);

// The fields of a shading system, read from their files once, by name.
// A file that is not a field file is remembered as such (why says).
class Fields {
 public:
  std::shared_ptr<const Field> read(const std::string& name, std::string& why);

 private:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Field>> loaded;
  std::map<std::string, std::string> unreadable;
  std::size_t loadedBytes = 0;
};

}  // namespace OSL_Kalo::detail
