// field3dio_kalo: the Field3D stand-in's import library. It reads the
// dense layout of kf3dformat.h (not Field3D), through a read-only mapping
// of the file, and fills the frame through the calls it is handed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The first mapped grid of the file sets the frame's grid; mapped grids
    // of another size are not this frame's.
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
        if (g.name != map.name || std::memcmp(g.resolution, shape->resolution, sizeof g.resolution) != 0) continue;
        if (headerOnly) {
          frame->markChannel(frame->context, map.channel);
          break;
        }
        float* out = frame->channel(frame->context, map.channel);
        if (!out) return 6;
        std::memcpy(out, file.data + g.valuesAt, std::size_t(g.cells()) * 4);
        if (map.scale != 1.0f)
          for (std::uint64_t k = 0; k < g.cells(); k++) out[k] *= map.scale;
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
