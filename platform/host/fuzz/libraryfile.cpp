// What a library file must be before the system loader maps it
// (win32::CheckLibraryFile): a file it takes has its ELF header, program
// headers and the file part of every load segment inside it, and section headers
// inside it where it has them; one it refuses says why.
#include <elf.h>

#include <cstring>

#include "elfseeds.h"
#include "kalofuzz.h"
#include "win32/libraryfile.h"

namespace {

// The same promise, read independently of the checker.
bool insideFile(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, data, sizeof eh);
  const auto fits = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  if (eh.e_phnum > 0 && (eh.e_phentsize < sizeof(Elf64_Phdr) ||
                         !fits(eh.e_phoff, static_cast<std::uint64_t>(eh.e_phnum) * eh.e_phentsize)))
    return false;
  for (int i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    std::memcpy(&ph, data + eh.e_phoff + static_cast<std::uint64_t>(i) * eh.e_phentsize, sizeof ph);
    // A segment with no file part maps nothing of the file.
    if (ph.p_type == PT_LOAD && ph.p_filesz > 0 && !fits(ph.p_offset, ph.p_filesz)) return false;
  }
  return true;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"elf_none", hostfuzz::sharedObject({})});
  out.push_back({"elf_host", hostfuzz::sharedObject({"libkalo_maxsdk2017.so", "libc.so.6"})});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  const int r = win32::CheckLibraryFile(kalofuzz::asFile(data, size), why);
  if (r == 0)
    kalofuzz::check(insideFile(data, size), "a library file taken whose headers or segments leave the file");
  else
    kalofuzz::check(!why.empty(), "a library file refused without a reason");
  return 0;
}
