#include "kalofuzz.h"
void kalofuzz::seeds(std::vector<Seed>&) {}
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
