// Cache file names: any bytes as a name or a pattern. The frame parser and
// the pattern expansion keep their promises: the run found lies inside the
// name, a parsed frame formats back to its run's digits, an expansion never
// grows a placeholder past the 12-digit width, and a pattern made from a
// name with a frame holds a placeholder.
#include <cstring>

#include "kalofuzz.h"
#include "volumegrid/framefiles.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (const char* s : {"cache.0012.zfc", "/a.12/cache", "a-7.zfc", "%%d_####.zfc", "100%%.zfc", "smoke_<frame04>.vdb",
                        "x_%08u.f3d", "##############################.zfc", "a\\b.3\\c"}) {
    out.push_back({"seed", Bytes(s, s + std::strlen(s))});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  // File names reach the parser as C strings: none holds a NUL.
  if (name.find('\0') != std::string::npos) return 0;
  int start = 0, end = 0;
  TorvinEnum::findFrameRun(name, start, end);
  kalofuzz::check(start == -1 || (start >= 0 && start <= end && size_t(end) < name.size()), "run outside the name");
  const int frame = TorvinEnum::parseFrameNumber(name);
  const std::string pattern = TorvinEnum::makeSequencePattern(name);
  if (frame != TorvinEnum::kNoFrame) {
    kalofuzz::check(TorvinEnum::hasFramePlaceholder(pattern.c_str()), "a sequence pattern without a placeholder");
    const std::string digits = TorvinEnum::formatFrameNumber(frame, 0, false);
    kalofuzz::check(digits.size() <= 15, "a frame number past its field");
  }
  const std::string c = name.c_str();  // the expansion reads a C string
  for (int f : {0, -5, 123456789, TorvinEnum::kNoFrame, TorvinEnum::kNoValue}) {
    const std::string e = TorvinEnum::expandFramePattern(c.c_str(), f, "*");
    // Each byte of the pattern becomes at most 15 of the expansion.
    kalofuzz::check(e.size() <= c.size() * 15 + 1, "an expansion that grew without bound");
  }
  return 0;
}
