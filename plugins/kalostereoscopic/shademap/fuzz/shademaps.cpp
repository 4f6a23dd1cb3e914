// Shade maps of all three layouts: whatever the reader makes of the bytes,
// it reads no byte outside what it holds, allocates nothing a file merely
// claims, and every loaded pixel's fragments lie in the grid it answers.
#include <vector>

#include "kalofuzz.h"
#include "shmapbytes.h"

using namespace ShmapBytes;

void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_shmap_";
  int n = 0;
  for (int level : {0, 3})
    for (int tile : {8, 16}) {
      const std::string path = base + std::to_string(n++);
      writeMap(path, 20, 13, tile, tile, level, [](int x, int y) { return (x + y) % 3; });
      out.push_back({"tiled_l" + std::to_string(level) + "_t" + std::to_string(tile), takeFile(path)});
    }
  ShmapBytes::Bytes list;
  list.text("KLST").put(1u).put(2u).put(3u);
  list.add(channelRecord({138, 1, 4, "DEEP_MIN"}));
  list.add(channelRecord({2, 2, 12, "ALPHA"}));
  list.add(channelRecord({17394, 2, 12, "FILTER"}));
  list.put(std::int32_t(4)).put(std::int32_t(3));
  list.put(std::uint16_t(2)).put(std::int32_t(1)).put(std::int32_t(2));
  for (int k = 0; k < 2 * 7; ++k) list.put(0.5f);
  list.put(std::uint16_t(0)).put(3u).put(1u).text("k").put(1u).put(4u).put(5).put(0xFFFFu);
  std::string path = base + "list";
  writeGz(path, list);
  out.push_back({"fragment_list", takeFile(path)});
  ShmapBytes::Bytes headerless;
  headerless.put(std::uint16_t(0)).put(std::uint16_t(0)).put(std::uint16_t(0)).put(3u).put(1u).put(0u).put(1u);
  headerless.put(7u).put(129u).put(std::uint16_t(5)).put(std::uint16_t(4));
  headerless.put(std::uint16_t(1)).put(std::uint16_t(2)).put(std::uint16_t(3));
  for (int k = 0; k < 38 + 6; ++k) headerless.put(static_cast<unsigned char>(k));
  headerless.put(std::uint16_t(0)).put(std::uint16_t(0));
  path = base + "headerless";
  writeGz(path, headerless);
  out.push_back({"headerless", takeFile(path)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  for (int sortFlags : {0, 3}) {
    ShmapReader r;
    if (r.open(path, sortFlags, nullptr, 2).getHead()) continue;
    if (r.state == 1) {
      // The grid is the caller's, as large as what it shows: tiles up to
      // 256K pixels take every path, larger ones only memory and time.
      if (std::int64_t(r.tileWidth) * r.tileHeight > (std::int64_t(1) << 18)) continue;
      r.setThreadSlots(1);
      r.allocateTileGrid(r.tilesAcross < 4 ? r.tilesAcross : 4, r.tilesDown < 4 ? r.tilesDown : 4, false);
      const int rect[4] = {0, 0, r.tilesAcross < 4 ? r.tilesAcross : 4, r.tilesDown < 4 ? r.tilesDown : 4};
      if (r.loadTiles(rect, 0, 0, 0, true).getHead()) continue;
    }
    long long total = 0;
    for (std::size_t i = 0; i < r.countGrid.size(); ++i) {
      kalofuzz::check(r.countGrid[i] >= 0, "negative count");
      if (r.countGrid[i] == 0) continue;
      kalofuzz::check(r.fragmentGrid[i] != nullptr, "fragments missing");
      // Touch the first and last byte of the pixel's run.
      volatile unsigned char a = r.fragmentGrid[i][0];
      volatile unsigned char b = r.fragmentGrid[i][static_cast<std::size_t>(r.countGrid[i]) * r.fragmentSize - 1];
      (void)a;
      (void)b;
      total += r.countGrid[i];
    }
    for (int c = 0; c < r.channelCount; ++c) {
      const ShmapChannelInfo& ch = r.channels[c];
      kalofuzz::check(ch.offset >= 0 && ch.offset + ch.size <= r.fragmentSize, "channel outside the fragment");
    }
    (void)total;
  }
  return 0;
}
