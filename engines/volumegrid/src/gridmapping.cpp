// Channel mappings of the Field3D and OpenVDB import, the grids of a
// sequence, and the import of one frame through a bound library.
#include <cstdlib>
#include <cstring>

#include "controls/debuglog.h"
#include "volumegrid/framedata.h"
#include "volumegrid/framefiles.h"
#include "volumegrid/gridimport.h"

namespace CacheIO {

namespace {

struct TableEntry {
  const char* name;
  int vdb;  // 0: not in that table
  int f3d;
};

// Names other simulators and exporters give their grids. The two level-set
// rows would carry a scale of -33.3333, but the mapping text has no scale:
// every entry read back from text has 1.0, so none is kept here.
const TableEntry kTable[] = {
    {"density", 2, 2},
    {"Density", 0, 2},
    {"Smoke", 2, 2},
    {"temperature", 1, 1},
    {"Temperature", 1, 1},
    {"fluid_density", 1, 0},
    {"surface", 1, 0},
    {"particle_count_per_cell", 1, 1},
    {"fuel", 0, 10},
    {"FireFuel", 10, 10},
    {"vel.x", 4, 0},
    {"vel.y", 5, 0},
    {"vel.z", 6, 0},
    {"V(x)", 4, 0},
    {"V(y)", 5, 0},
    {"V(z)", 6, 0},
    {"VelocitiesX", 4, 6},
    {"VelocitiesY", 5, 5},
    {"VelocitiesZ", 6, 4},
    {"v_mac(x)", 0, 4},
    {"v_mac(y)", 0, 5},
    {"v_mac(z)", 0, 6},
    {"velocity(x)", 0, 4},
    {"velocity(Y)", 0, 5},
    {"velocity(Z)", 0, 6},
    {"Velocity(x)", 0, 4},
    {"Velocity(y)", 0, 5},
    {"Velocity(z)", 0, 6},
    {"fluid_velocity(x)", 0, 4},
    {"fluid_velocity(y)", 0, 5},
    {"fluid_velocity(z)", 0, 6},
    {"color(x)", 7, 0},
    {"color(y)", 8, 0},
    {"color(z)", 9, 0},
    {"ColorR", 7, 7},
    {"ColorG", 8, 8},
    {"ColorB", 9, 9},
    {"rest.x", 7, 0},
    {"rest.y", 8, 0},
    {"rest.z", 9, 0},
    {"TextureCoord(x)", 0, 7},
    {"TextureCoord(y)", 0, 8},
    {"TextureCoord(z)", 0, 9},
};

// Looks each grid name up in the fixed table, case included, and writes the hits as mapping text.
// Several grids may land on one channel: "density" and "Smoke" both become 2, and both are kept.
std::string tableMapping(const std::vector<AvaiableChannels>& channels, bool vdb) {
  if (channels.empty()) return std::string();
  std::vector<Mapping> mappings;
  std::vector<AvaiableChannels> unmatched;
  for (const AvaiableChannels& c : channels) {
    int id = 0;
    for (const TableEntry& e : kTable)
      if (c.name == e.name) {
        // A row that matches by name may still hold 0 for this format. "fuel" in a VDB file does
        // so and ends up in unmatched, where the smoke fallback can still pick it.
        id = vdb ? e.vdb : e.f3d;
        break;
      }
    if (id)
      mappings.push_back({c.name, id, 1.0f, 0});
    else
      unmatched.push_back(c);
  }
  addSmokeFallback(unmatched, mappings);
  std::string text;
  mappingsToText(mappings, text);
  return text;
}

// Collects the distinct channel names over the files it is shown. It appends to the caller's
// vector, which must outlive it.
class Find3rdPartyCacheChannelsEnum : public TorvinEnum::EnumFiles {
 public:
  explicit Find3rdPartyCacheChannelsEnum(std::vector<AvaiableChannels>& c) : channels(c) {}
  int onFile(const std::string& file) override {
    const std::string ext = TorvinEnum::getFileExtension(file);
    const int which = ext == "f3d" ? kField3D : ext == "vdb" ? kOpenVDB : 0;
    if (!which) return 0;
    GetAvailableChannelsFn list = availableChannelsEntry(which);
    // Without a library nothing can be listed, yet the file still counts as handled and gives the
    // same 1 as a listed one.
    if (!list) return 1;
    std::vector<AvaiableChannels> found;
    // The lambda captures nothing so that it can cross as a plain function pointer; the vector
    // travels through the context argument instead.
    ChannelSink sink{&found, [](void* context, const char* name, std::uint8_t kind) {
                       if (name) static_cast<std::vector<AvaiableChannels>*>(context)->push_back({name, kind});
                     }};
    list(file.c_str(), &sink);
    for (AvaiableChannels& f : found) {
      bool seen = false;
      // A name keeps the kind and the place of its first appearance. The order matters later,
      // since addSmokeFallback takes the first fitting channel.
      for (const AvaiableChannels& c : channels) seen = seen || c.name == f.name;
      if (!seen) channels.push_back(std::move(f));
    }
    return 1;
  }

 private:
  std::vector<AvaiableChannels>& channels;
};

// The frame as a library fills it.
KaloGridFrame frameCalls(TorvinFrame::TorvinFrameData& f) {
  KaloGridFrame calls;
  // The callbacks get the frame only through this raw pointer, so the frame must stay alive for as
  // long as the library uses the struct.
  calls.context = &f;
  calls.setGrid = [](void* c, const std::int32_t r[3], const float t[12]) -> int {
    auto& frame = *static_cast<TorvinFrame::TorvinFrameData*>(c);
    // Checked before anything is changed: a refused size returns 0 and leaves the frame's
    // channels, resolution and transform as they were.
    if (r[0] <= 0 || r[1] <= 0 || r[2] <= 0 || std::int64_t(r[0]) * r[1] * r[2] > TorvinFrame::kMaxCells) return 0;
    // The old channels were sized for the old resolution and must go before res changes.
    frame.freeChannels();
    for (int a = 0; a < 3; a++) frame.res[a] = r[a];
    // 48 bytes are the 12 floats of t.
    std::memcpy(&frame.gridTransform, t, 48);
    return 1;
  };
  calls.channel = [](void* c, std::int32_t k) -> float* {
    return static_cast<TorvinFrame::TorvinFrameData*>(c)->allocChannel(k);
  };
  calls.markChannel = [](void* c, std::int32_t k) {
    // The range test also guards the shift, which is undefined for a negative or too large count.
    if (k >= 0 && k < TorvinFrame::kChannelCount) static_cast<TorvinFrame::TorvinFrameData*>(c)->channelMask |= 1u << k;
  };
  calls.setFlags = [](void* c, std::uint8_t bits) {
    // Only bit 0x02 passes, and it can be set but not cleared; the other flags stay out of the
    // library's reach.
    static_cast<TorvinFrame::TorvinFrameData*>(c)->flags |= std::uint8_t(bits & 0x02u);
  };
  return calls;
}

// Shared path of both formats. Returns 0 on success, 1 without a frame, 2 without a library, 9
// without a usable mapping, and otherwise the library's own non-zero result.
int importWith(int which, const char* path, TorvinFrame::TorvinFrameData* frame, const char* text, bool headerOnly) {
  if (!frame) return 1;
  // Runs before the checks below, so a call that fails with 2 or 9 has already reset the frame.
  frame->resetHeader(headerOnly);
  ImportFrameFn import = importFrameEntry(which);
  if (!import) return 2;
  std::vector<Mapping> mappings;
  parseMappings(text, mappings);
  if (mappings.empty()) {
    logPrintf(which == kField3D ? "Trying to import F3D files with no mappings specified!\n"
                                : "Trying to import VDB files with no mappings specified!\n");
    return 9;
  }
  std::vector<GridMapping> crossing;
  // The names are borrowed from mappings, which must not change or go away before the import
  // returns.
  for (const Mapping& m : mappings) crossing.push_back({m.name.c_str(), m.channel, m.scale, m.flag});
  KaloGridFrame calls = frameCalls(*frame);
  const int result = import(path, &calls, headerOnly ? 1 : 0, crossing.data(), int(crossing.size()));
  if (result != 0) return result;
  dropIncompleteVelocity(*frame);
  // The same one-word placeholder grid a header-only .zfc read leaves.
  frame->compressedData.assign(1, 0);
  // The two cases are quarter turns that undo each other. With y = (0,1,0) and z = (0,0,1), the
  // Field3D case stores rows (0,0,1) and (0,-1,0), the OpenVDB case (0,0,-1) and (0,1,0). The copy
  // of y is needed because rows[1] is overwritten first.
  const int up = gridImportAxisConvention();
  KUtils::Vector* rows = frame->gridTransform.m.f;
  if (which == kField3D && up == 2) {
    const KUtils::Vector y = rows[1];
    rows[1] = rows[2];
    rows[2] = y * -1.0f;
  } else if (which == kOpenVDB && up == 1) {
    const KUtils::Vector y = rows[1];
    rows[1] = rows[2] * -1.0f;
    rows[2] = y;
  }
  return 0;
}

}  // namespace

// Reads "channel,name;" pairs and appends them without clearing the vector. "2,density;10,fuel;"
// gives channels 2 and 10. A name may contain a comma but no semicolon, and a last pair without
// its semicolon is dropped. The result is 1 even when nothing was read, so callers test the
// vector.
int parseMappings(const char* text, std::vector<Mapping>& mappings) {
  if (!text) return 1;
  const char* p = text;
  while (*p) {
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    const char* semi = std::strchr(comma + 1, ';');
    if (!semi) break;
    const std::string id(p, comma);
    mappings.push_back({std::string(comma + 1, semi), int(std::strtol(id.c_str(), nullptr, 10)), 1.0f, 0});
    p = semi + 1;
  }
  return 1;
}

// The inverse of parseMappings for channel and name; scale and flag are not written and come back
// as 1.0 and 0.
int mappingsToText(const std::vector<Mapping>& mappings, std::string& text) {
  text.clear();
  for (const Mapping& m : mappings) text += std::to_string(m.channel) + "," + m.name + ";";
  return 1;
}

// Gives channel 2 to the first unmatched grid of kind 0, and only if no mapping has that channel
// already.
void addSmokeFallback(const std::vector<AvaiableChannels>& unmatched, std::vector<Mapping>& mappings) {
  for (const Mapping& m : mappings)
    if (m.channel == 2) return;
  for (const AvaiableChannels& c : unmatched)
    if (c.kind == 0) {
      mappings.push_back({c.name, 2, 1.0f, 0});
      return;
    }
}

std::string defaultVDBMapping(const std::vector<AvaiableChannels>& channels) { return tableMapping(channels, true); }
std::string defaultF3DMapping(const std::vector<AvaiableChannels>& channels) { return tableMapping(channels, false); }

void listAvailableChannels(const char* path, std::vector<AvaiableChannels>& channels) {
  channels.clear();
  if (!path) return;
  Find3rdPartyCacheChannelsEnum walker(channels);
  TorvinEnum::enumerateFrameFiles(walker, path, true);
}

std::string defaultChannelMapping(const char* path) {
  if (!path || !*path) return std::string();
  std::vector<AvaiableChannels> channels;
  listAvailableChannels(path, channels);
  if (channels.empty()) return std::string();
  // The extension of the given path picks the table, and one other than vdb or f3d gives no
  // mapping even when channels were found.
  const std::string ext = TorvinEnum::getFileExtension(path);
  return ext == "vdb" ? defaultVDBMapping(channels) : ext == "f3d" ? defaultF3DMapping(channels) : std::string();
}

int importF3D(const char* path, TorvinFrame::TorvinFrameData* frame, const char* text, bool headerOnly) {
  return importWith(kField3D, path, frame, text, headerOnly);
}

int importVDB(const char* path, TorvinFrame::TorvinFrameData* frame, const char* text, bool headerOnly) {
  return importWith(kOpenVDB, path, frame, text, headerOnly);
}

// Chooses the reader by extension and passes its result on; 3 means an extension none of them
// takes, which is also where a null path ends.
int loadFrameHeader(const char* path, TorvinFrame::TorvinFrameData* frame, const char* text) {
  if (!frame) return 1;
  const std::string ext = TorvinEnum::getFileExtension(path ? path : "");
  if (ext == "zfc") return frame->ImportZfc(path, true, true, true);
  if (ext == "f3d") return importF3D(path, frame, text, true);
  if (ext == "vdb") return importVDB(path, frame, text, true);
  return 3;
}

// Keeps velocity only as a full set of three. A component counts when either test holds, since a
// header-only import may mark a channel without allocating it.
void dropIncompleteVelocity(TorvinFrame::TorvinFrameData& frame) {
  bool all = true;
  for (int k = TorvinFrame::kVelocityX; k <= TorvinFrame::kVelocityZ; k++)
    all = all && (frame.isDecoded(k) || frame.hasChannel(k));
  if (all) return;
  // 0x70 is bits 4, 5 and 6, the three velocity channels; it must follow if their numbers change.
  frame.channelMask &= ~0x70u;
  for (int k = TorvinFrame::kVelocityX; k <= TorvinFrame::kVelocityZ; k++) frame.freeChannel(k);
}

}  // namespace CacheIO
