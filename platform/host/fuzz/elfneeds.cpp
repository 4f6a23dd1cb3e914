// The libraries a module needs, read from its ELF file before it is loaded
// (NeededLibraries): every name found lies inside the file.
#include "elfseeds.h"
#include "hostfuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"elf_none", hostfuzz::sharedObject({})});
  out.push_back({"elf_host", hostfuzz::sharedObject({"libkalo_maxsdk2017.so", "libc.so.6"})});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> names = kalohost::NeededLibraries(kalofuzz::asFile(data, size));
  std::size_t total = 0;
  for (const std::string& n : names) total += n.size();
  kalofuzz::check(total <= size, "names longer than the file");
  return 0;
}
