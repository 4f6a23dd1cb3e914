// Which shared libraries a module needs, read from its file before it is
// loaded: a deliverable built for another host version needs that version's
// host library, and loading it would bring a second host into the process.
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalohost/host.h"

namespace kalohost {

// Every offset is checked against the file.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> out;
  std::vector<unsigned char> b;
  if (!ReadFile(path, b).empty()) return out;
  auto fits = [&](std::uint64_t off, std::uint64_t len) { return off <= b.size() && len <= b.size() - off; };
  if (!fits(0, sizeof(Elf64_Ehdr))) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !fits(eh.e_phoff, static_cast<std::uint64_t>(eh.e_phnum) * sizeof(Elf64_Phdr)))
    return out;
  if (eh.e_phnum == 0) return out;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  std::memcpy(ph.data(), b.data() + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));
  auto fileOffset = [&](std::uint64_t vaddr, std::uint64_t& off) {
    for (const auto& p : ph)
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr - p.p_vaddr < p.p_filesz) {
        off = p.p_offset + (vaddr - p.p_vaddr);
        return true;
      }
    return false;
  };
  for (const auto& p : ph) {
    if (p.p_type != PT_DYNAMIC || !fits(p.p_offset, p.p_filesz)) continue;
    const size_t n = p.p_filesz / sizeof(Elf64_Dyn);
    // A segment too small for one entry names nothing (and an empty copy
    // would be handed no buffer).
    if (n == 0) continue;
    std::vector<Elf64_Dyn> dyn(n);
    std::memcpy(dyn.data(), b.data() + p.p_offset, n * sizeof(Elf64_Dyn));
    std::uint64_t strtab = 0, strsz = 0;
    for (const auto& d : dyn) {
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    std::uint64_t stroff = 0;
    if (!fileOffset(strtab, stroff) || !fits(stroff, strsz)) return out;
    for (const auto& d : dyn) {
      if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strsz) continue;
      const char* s = reinterpret_cast<const char*>(b.data() + stroff + d.d_un.d_val);
      out.emplace_back(s, strnlen(s, strsz - d.d_un.d_val));
    }
  }
  return out;
}

}  // namespace kalohost
