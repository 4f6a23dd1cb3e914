// field3dio_kalo: the Field3D stand-in's import library. It reads the
// dense layout of kf3dformat.h (not Field3D), through a read-only mapping
// of the file, and fills the frame through the calls it is handed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

#include "gridimport/gridimportabi.h"
#include "kf3dformat.h"

#define GRIDIMPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* thePool = nullptr;

// A regular file mapped for reading; empty otherwise.
class Mapped {
 public:
  explicit Mapped(const char* path) {
    const int fd = path ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data = static_cast<const std::uint8_t*>(p);
        size = std::size_t(st.st_size);
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
  }
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Voxel coordinates of one grid from those of another: q = c A + b (row
// vectors), from the two object-to-voxel transforms. False when the frame's
// transform has no inverse.
struct VoxelToVoxel {
  double A[3][3], b[3];
  bool make(const float from[12], const float to[12]) {
    const double m[3][3] = {{from[0], from[1], from[2]}, {from[3], from[4], from[5]}, {from[6], from[7], from[8]}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::fabs(det) > 1e-30)) return false;
    double inv[3][3];
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) {
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
      }
    // p = (c - T0) inv; q = p M1 + T1.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) {
        A[r][c] = 0;
        for (int k = 0; k < 3; k++) A[r][c] += inv[r][k] * double(to[3 * k + c]);
      }
    for (int c = 0; c < 3; c++) {
      b[c] = double(to[9 + c]);
      for (int r = 0; r < 3; r++) b[c] -= double(from[9 + r]) * A[r][c];
    }
    return true;
  }
};

// Grid g's values (at `values`, x fastest; voxel centres at whole
// coordinates) resampled trilinearly at the frame's cells; nothing outside.
void resample(const KaloF3D::Grid& g, const std::uint8_t* values, const std::int32_t res[3], const VoxelToVoxel& map,
              float scale, float* out) {
  auto value = [&](long x, long y, long z) {
    if (x < 0 || y < 0 || z < 0 || x >= g.resolution[0] || y >= g.resolution[1] || z >= g.resolution[2]) return 0.0f;
    float v;
    std::memcpy(
        &v,
        values + 4 * ((std::size_t(z) * std::size_t(g.resolution[1]) + std::size_t(y)) * std::size_t(g.resolution[0]) +
                      std::size_t(x)),
        4);
    return v;
  };
  std::size_t k = 0;
  for (int z = 0; z < res[2]; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, k++) {
        double q[3];
        for (int c = 0; c < 3; c++) q[c] = x * map.A[0][c] + y * map.A[1][c] + z * map.A[2][c] + map.b[c];
        if (!(std::fabs(q[0]) < 1e9 && std::fabs(q[1]) < 1e9 && std::fabs(q[2]) < 1e9)) continue;
        const long x0 = long(std::floor(q[0])), y0 = long(std::floor(q[1])), z0 = long(std::floor(q[2]));
        const double fx = q[0] - double(x0), fy = q[1] - double(y0), fz = q[2] - double(z0);
        double sum = 0;
        for (int corner = 0; corner < 8; corner++) {
          const int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
          const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
          if (w != 0.0) sum += w * double(value(x0 + dx, y0 + dy, z0 + dz));
        }
        out[k] = float(sum) * scale;
      }
}

}  // namespace

GRIDIMPORT_EXPORT int Initialize(int) { return 0; }
GRIDIMPORT_EXPORT int SetThreadManager(void* pool) {
  thePool = pool;
  return 0;
}
GRIDIMPORT_EXPORT void ReleaseThreadManager() { thePool = nullptr; }

GRIDIMPORT_EXPORT void GetAvailableChannels(const char* path, KaloChannelSink* sink) {
  try {
    Mapped file(path);
    std::vector<KaloF3D::Grid> grids;
    KaloF3D::parse(file.data, file.size, grids);
    if (sink && sink->add)
      for (const KaloF3D::Grid& g : grids) sink->add(sink->context, g.name.c_str(), g.kind);
  } catch (...) {
  }
}

GRIDIMPORT_EXPORT int ImportFrameF3D(const char* path, KaloGridFrame* frame, std::uint8_t headerOnly,
                                     const KaloGridMapping* mappings, int count) {
  try {
    if (!frame || (count > 0 && !mappings)) return 5;
    Mapped file(path);
    std::vector<KaloF3D::Grid> grids;
    if (!KaloF3D::parse(file.data, file.size, grids)) return 5;
    // The first mapped grid of the file sets the frame's grid; every other
    // mapped grid is placed into it through its own transform (copied when
    // it has the same size and transform, resampled otherwise).
    const KaloF3D::Grid* shape = nullptr;
    for (int m = 0; m < count && !shape; m++)
      for (const KaloF3D::Grid& g : grids)
        if (mappings[m].name && g.name == mappings[m].name) {
          shape = &g;
          break;
        }
    if (!shape) return 5;
    if (!frame->setGrid(frame->context, shape->resolution, shape->transform)) return 6;
    for (int m = 0; m < count; m++) {
      const KaloGridMapping& map = mappings[m];
      if (!map.name || map.channel < 0 || map.channel > 31) continue;
      for (const KaloF3D::Grid& g : grids) {
        if (g.name != map.name) continue;
        const bool same = std::memcmp(g.resolution, shape->resolution, sizeof g.resolution) == 0 &&
                          std::memcmp(g.transform, shape->transform, sizeof g.transform) == 0;
        VoxelToVoxel place;
        if (!same && !place.make(shape->transform, g.transform)) break;
        if (headerOnly) {
          frame->markChannel(frame->context, map.channel);
          break;
        }
        float* out = frame->channel(frame->context, map.channel);
        if (!out) return 6;
        if (same) {
          std::memcpy(out, file.data + g.valuesAt, std::size_t(g.cells()) * 4);
          if (map.scale != 1.0f)
            for (std::uint64_t k = 0; k < g.cells(); k++) out[k] *= map.scale;
        } else {
          resample(g, file.data + g.valuesAt, shape->resolution, place, map.scale, out);
        }
        break;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 6;
  } catch (...) {
    return 5;
  }
}
