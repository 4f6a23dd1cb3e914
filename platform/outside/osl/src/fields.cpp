/*
 * Turns voxel grids into bytes and back, and samples them at points. fieldBytes and parseField are
 * two ends of one layout, so a change to either needs the same change in the other. Fields::read
 * loads a file by name, parses it and keeps the result or the error for later calls, all under one
 * mutex. Field::lookup then blends stored voxels, relying on parseField having refused zero counts
 * and empty boxes.
 */
#include "fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stores.h"

namespace OSL_Kalo::detail {

namespace {

// Builds the value low byte first, whatever the host's byte order or alignment. The caller must
// ensure that four bytes exist at the offset.
std::uint32_t u32At(const std::string& b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float f32At(const std::string& b, std::size_t at) {
  const std::uint32_t u = u32At(b, at);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

void putU32(std::string& b, std::uint32_t v) {
  for (int k = 0; k < 4; k++) b.push_back(static_cast<char>((v >> (8 * k)) & 0xffu));
}

void putF32(std::string& b, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  putU32(b, u);
}

// A voxel index along an axis of n voxels under a wrap mode; -1 for none
// (outside, where nothing wraps back in).
int wrapIndex(long long i, int n, OIIO::TextureOpt::Wrap mode) {
  switch (mode) {
    case OIIO::TextureOpt::WrapClamp: return static_cast<int>(std::clamp<long long>(i, 0, n - 1));
    case OIIO::TextureOpt::WrapPeriodic:
    case OIIO::TextureOpt::WrapPeriodicPow2:
    // The second remainder brings negatives into range: with n = 4, -1 gives -1, then 3.
    case OIIO::TextureOpt::WrapPeriodicSharedBorder: return static_cast<int>(((i % n) + n) % n);
    case OIIO::TextureOpt::WrapMirror: {
      // The pattern repeats every 2n and doubles the edge voxel: with n = 4, index 4 gives 3, and
      // -1 becomes 7, then 0.
      const long long m = ((i % (2LL * n)) + 2LL * n) % (2LL * n);
      return static_cast<int>(m < n ? m : 2LL * n - 1 - m);
    }
    default: return i >= 0 && i < n ? static_cast<int>(i) : -1;
  }
}

}  // namespace

void Field::lookup(const OIIO::TextureOpt& options, const float p[3], int count, float* out) const {
  const OIIO::TextureOpt::Wrap wraps[3] = {options.swrap, options.twrap, options.rwrap};
  const int first = std::max(0, options.firstchannel);
  // Per axis: the two voxels p lies between (or the nearest twice) and
  // the weight of the second.
  int at[3][2];
  float w[3];
  // Once false, at and w may be partly unset, so the blend below must be skipped; channels the
  // field has then come out as 0, not fill.
  bool inside = true;
  for (int a = 0; a < 3; a++) {
    // Voxel centres lie at whole t. With 4 voxels over 0 to 1, p = 0.5 gives 1.5, halfway between
    // voxels 1 and 2.
    float t = (p[a] - lo[a]) / (hi[a] - lo[a]) * static_cast<float>(n[a]) - 0.5f;
    if (!std::isfinite(t)) {
      inside = false;
      break;
    }
    // Far enough out that every wrap mode has long since repeated.
    t = std::clamp(t, -1.0e9f, 1.0e9f);
    long long i0;
    if (options.interpmode == OIIO::TextureOpt::InterpClosest) {
      i0 = static_cast<long long>(std::floor(t + 0.5f));
      // Zero weight on the second voxel leaves the nearest one alone in the blend.
      w[a] = 0.0f;
    } else {
      const float fl = std::floor(t);
      i0 = static_cast<long long>(fl);
      w[a] = t - fl;
    }
    at[a][0] = wrapIndex(i0, n[a], wraps[a]);
    at[a][1] = wrapIndex(i0 + 1, n[a], wraps[a]);
  }
  for (int c = 0; c < count; c++) {
    const int ch = first + c;
    if (ch >= channels) {
      out[c] = options.fill;
      continue;
    }
    float sum = 0.0f;
    if (inside)
      for (int corner = 0; corner < 8; corner++) {
        // Each bit of corner picks the first or second voxel on one axis: corner 5 takes the
        // second on axes 0 and 2. Axis 0 varies fastest in the index, and absent voxels add
        // nothing, so values fade towards 0 at an unwrapped border.
        float weight = 1.0f;
        std::size_t index = 0, stride = 1;
        bool present = true;
        for (int a = 0; a < 3; a++) {
          const int bit = (corner >> a) & 1;
          weight *= bit ? w[a] : 1.0f - w[a];
          const int i = at[a][bit];
          present = present && i >= 0;
          index += static_cast<std::size_t>(std::max(i, 0)) * stride;
          stride *= static_cast<std::size_t>(n[a]);
        }
        // Skipping zero weights also keeps an infinite or NaN voxel from turning the sum into NaN.
        if (present && weight != 0.0f) sum += weight * values[index * static_cast<std::size_t>(channels) + ch];
      }
    out[c] = sum;
  }
}

// On failure out may be partly filled, so use it only when this returns true.
bool parseField(const std::string& bytes, Field& out, std::string& why) {
  if (bytes.size() < kFieldHeaderBytes || std::memcmp(bytes.data(), kFieldMagic, 8) != 0) {
    why = "not a field file";
    return false;
  }
  std::size_t voxels = 1;
  for (int a = 0; a < 3; a++) {
    const std::uint32_t n = u32At(bytes, 8 + 4 * static_cast<std::size_t>(a));
    if (n == 0 || n > kMaxFieldBytes / 4) {
      why = "a field of " + std::to_string(n) + " voxels along an axis";
      return false;
    }
    out.n[a] = static_cast<int>(n);
    voxels *= n;
    // Checked after each axis, so the product stays bounded before the next multiplication.
    if (voxels > kMaxFieldBytes / 4) {
      why = "a field of too many voxels";
      return false;
    }
  }
  const std::uint32_t channels = u32At(bytes, 20);
  if (channels == 0 || channels > kMaxFieldChannels) {
    why = "a field of " + std::to_string(channels) + " channels";
    return false;
  }
  out.channels = static_cast<int>(channels);
  for (int a = 0; a < 3; a++) {
    out.lo[a] = f32At(bytes, 24 + 4 * static_cast<std::size_t>(a));
    out.hi[a] = f32At(bytes, 36 + 4 * static_cast<std::size_t>(a));
    // The difference is tested too, since -3e38 and 3e38 are both finite but their distance
    // overflows a float.
    if (!std::isfinite(out.lo[a]) || !std::isfinite(out.hi[a]) || !(out.hi[a] > out.lo[a]) ||
        !std::isfinite(out.hi[a] - out.lo[a])) {
      why = "a field whose box is empty or not finite";
      return false;
    }
  }
  const std::size_t cells = voxels * channels;
  // The size must match exactly, so both truncated files and trailing bytes are refused.
  if (cells > kMaxFieldBytes / 4 || bytes.size() != kFieldHeaderBytes + 4 * cells) {
    why = "a field file of " + std::to_string(bytes.size()) + " bytes where its header needs " +
          std::to_string(kFieldHeaderBytes + 4 * cells);
    return false;
  }
  out.values.resize(cells);
  for (std::size_t i = 0; i < cells; i++) out.values[i] = f32At(bytes, kFieldHeaderBytes + 4 * i);
  return true;
}

// Checks nothing: values must hold the product of the three counts and channels, or parseField
// will refuse the result.
std::string fieldBytes(const Field& field) {
  std::string b(kFieldMagic, 8);
  for (int a = 0; a < 3; a++) putU32(b, static_cast<std::uint32_t>(field.n[a]));
  putU32(b, static_cast<std::uint32_t>(field.channels));
  for (float v : field.lo) putF32(b, v);
  for (float v : field.hi) putF32(b, v);
  for (float v : field.values) putF32(b, v);
  return b;
}

std::shared_ptr<const Field> Fields::read(const std::string& name, std::string& why) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second;
  auto bad = unreadable.find(name);
  if (bad != unreadable.end()) {
    why = bad->second;
    return nullptr;
  }
  // This refusal is not stored, which keeps the two maps within the limit; names already known
  // were answered above.
  if (loaded.size() + unreadable.size() >= kMaxFields) {
    why = "field \"" + name + "\": too many fields";
    return nullptr;
  }
  std::string bytes;
  auto field = std::make_shared<Field>();
  if (!readBounded(name, kMaxFieldBytes + kFieldHeaderBytes, bytes, why) || !parseField(bytes, *field, why)) {
    why = "field \"" + name + "\": " + why;
    unreadable[name] = why;
    return nullptr;
  }
  if (loadedBytes + bytes.size() > kMaxFieldTotalBytes) {
    why = "field \"" + name + "\": the fields read hold too many bytes";
    unreadable[name] = why;
    return nullptr;
  }
  // Counted only once the field is accepted, so refused files use none of the total.
  loadedBytes += bytes.size();
  loaded[name] = field;
  return field;
}

}  // namespace OSL_Kalo::detail
