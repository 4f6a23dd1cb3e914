// Tiled raw images to deep EXR: whatever the source holds, the conversion
// ends with a chain or a file OpenEXR opens, and never leaves a partial one.
#include <ImfDeepScanLineInputFile.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "kalofuzz.h"
#include "klstconvert_seeds.h"
#include "shademap/klstconvert.h"
#include "shmapbytes.h"

using namespace ShmapBytes;

// Checks that a conversion's returned chain and the file on disk agree: an empty chain requires an
// EXR that opens, any other requires that no file exists. The seeds give the fuzzer well-formed
// maps and one prebuilt input to mutate.
void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_klst_";
  int n = 0;
  for (int level : {0, 2}) {
    const std::string path = base + std::to_string(n++);
    // 17 by 21 in tiles of 8 leaves edge tiles 1 wide and 5 high.
    writeMap(path, 17, 21, 8, 8, level, [](int x, int y) { return (x * y) % 4; });
    out.push_back({"map_l" + std::to_string(level), takeFile(path)});
  }
  Bytes sizes(klstseeds::kSizesBeyondFileSize);
  uLongf length = sizes.size();
  // length enters as the buffer's capacity and returns as the bytes produced; a short result adds
  // no seed.
  if (uncompress(sizes.data(), &length, klstseeds::kSizesBeyondFile, sizeof klstseeds::kSizesBeyondFile) == Z_OK &&
      length == sizes.size())
    out.push_back({"sizes_beyond_file", sizes});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* source = kalofuzz::asFile(data, size);
  static const std::string target = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/kalofuzz_klst_" + std::to_string(getpid()) + ".exr";
  static KUtils::ThreadManager* pool = KUtils::newThreadManager();
  // A failed conversion keeps an earlier file, so a leftover here would trip the access check
  // below.
  std::remove(target.c_str());
  KlstConvert convert;
  KUtils::ErrorCode error;
  // The input's length picks the sort mode: 7 bytes give 1, reader sort flags 2.
  const KUtils::ErrorCode e =
      convert.klst2scanlineexr(error, source, target.c_str(), pool, nullptr, static_cast<int>(size % 3), 2, 2, 2);
  if (!e.getHead()) {
    try {
      Imf::DeepScanLineInputFile in(target.c_str());
      (void)in.header();
    } catch (const std::exception&) {
      kalofuzz::fail("converted file does not open");
    }
  } else {
    kalofuzz::check(access(target.c_str(), F_OK) != 0, "failed conversion left a file");
  }
  std::remove(target.c_str());
  return 0;
}
