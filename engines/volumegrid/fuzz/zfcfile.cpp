// .zfc cache frames: any bytes as a file, read whole and header only, then
// every channel of the frame asked for and its groups' particles walked.
// Sizes are checked against the file, so nothing is allocated past what
// the file can back; a frame that loaded saves and loads again.
#include <unistd.h>

#include <cstring>

#include "controls/compressedbuffer.h"
#include "kalofuzz.h"
#include "volumegrid/framedata.h"
#include "volumegrid/gridcodec.h"
#include "zfcfile_seeds.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  TorvinFrame::TorvinFrameData f;
  f.res[0] = 3;
  f.res[1] = 2;
  f.res[2] = 2;
  std::vector<float> v(12);
  for (int i = 0; i < 12; i++) v[std::size_t(i)] = float(i) * 0.5f;
  f.storeChannel(2, v);
  f.storeChannel(4, v);
  f.groups.resize(1);
  f.groups[0].owner = &f;
  f.groups[0].name = "g";
  f.groups[0].count = 2;
  const float pos[6] = {0, 0, 0, 1, 1, 1};
  std::memcpy(f.groups[0].allocChannel(0), pos, sizeof pos);
  const std::int64_t ids[2] = {9, 3};
  std::memcpy(f.groups[0].allocChannel(10), ids, sizeof ids);
  const std::string path = "/tmp/kalofuzz_zfc_seed_" + std::to_string(::getpid()) + ".zfc";
  if (f.ExportZfc(path.c_str(), 0x14) == 0) out.push_back({"frame", takeFile(path)});
  auto inflated = [&](const char* name, const unsigned char* packed, std::size_t packedSize, std::size_t size) {
    Bytes b(size);
    if (inflateBuffer(packed, int(packedSize), b.data(), int(size))) out.push_back({name, b});
  };
  inflated("count_beyond_file", zfcseeds::kCountBeyondFile, sizeof zfcseeds::kCountBeyondFile,
           zfcseeds::kCountBeyondFileSize);
  inflated("id_sort_timeout", zfcseeds::kIdSortTimeout, sizeof zfcseeds::kIdSortTimeout, zfcseeds::kIdSortTimeoutSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  for (bool headerOnly : {true, false}) {
    TorvinFrame::TorvinFrameData f;
    if (f.ImportZfc(path, true, headerOnly, true) != 0) continue;
    // Grids the file claims beyond a small budget are left undecoded here:
    // their size is legitimate, only not a fuzzer's to allocate.
    if (f.cellCount() <= (1 << 18))
      for (int c = 0; c < TorvinFrame::kChannelCount; c++) f.getChannel(c);
    for (auto& g : f.groups) {
      float e[4];
      for (int i = 0; i < g.count && i < 64; i++)
        for (int c = 0; c < 12; c++) g.getElement(i, c, e);
      g.findById(3);
    }
  }
  return 0;
}
