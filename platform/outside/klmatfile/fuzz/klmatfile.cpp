// The material file's reader on any bytes: a file it takes serialises back
// to the very bytes it read, one it refuses says why and gives nothing.
#include "klmat/klmatfile.h"
#include <algorithm>

#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  std::vector<KLmat::Material> ms(3);
  ms[0].name = "plastic";
  ms[0].kind = KLmat::Kind::plastic;
  ms[0].thumbnail = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0};
  ms[1].name = "Gl\xc3\xa4s";
  ms[1].kind = KLmat::Kind::glass;
  ms[2].name = "mirror";
  ms[2].kind = KLmat::Kind::mirror;
  for (std::size_t n = 0; n <= ms.size(); n++) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::vector<KLmat::Material> some(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(n));
    if (KLmat::serialize(some, bytes, error)) out.push_back({"materials_" + std::to_string(n), bytes});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<KLmat::Material> ms;
  std::string error;
  if (KLmat::parse(data, size, ms, error)) {
    std::vector<std::uint8_t> again;
    kalofuzz::check(KLmat::serialize(ms, again, error), "a material file read could not be written");
    // The reserved header word is not kept.
    kalofuzz::check(again.size() == size && std::equal(again.begin() + 16, again.end(), data + 16),
                    "a material file read did not write back to its bytes");
  } else {
    kalofuzz::check(ms.empty() && !error.empty(), "a refused material file gave materials or no message");
  }
  return 0;
}
