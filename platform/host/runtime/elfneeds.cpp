// Which shared libraries a module needs, read from its file before it is
// loaded: a deliverable built for another host version needs that version's
// host library, and loading it would bring a second host into the process.
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalohost/host.h"

namespace kalohost {

// Only the parts that name the libraries are read: the header, the program
// headers, the dynamic segment and its string table, each checked against
// the file. (A module file is tens of megabytes; read whole for every
// module of another host version in the folder, its bytes stayed in the
// process's heap.)
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> out;
  const FileParts file(path);
  std::vector<unsigned char> b;
  if (!file.read(0, sizeof(Elf64_Ehdr), b)) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0) return out;
  if (!file.read(eh.e_phoff, static_cast<std::uint64_t>(eh.e_phnum) * sizeof(Elf64_Phdr), b)) return out;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  std::memcpy(ph.data(), b.data(), ph.size() * sizeof(Elf64_Phdr));
  auto fileOffset = [&](std::uint64_t vaddr, std::uint64_t& off) {
    for (const auto& p : ph)
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr - p.p_vaddr < p.p_filesz) {
        off = p.p_offset + (vaddr - p.p_vaddr);
        return true;
      }
    return false;
  };
  std::vector<unsigned char> strings;
  for (const auto& p : ph) {
    if (p.p_type != PT_DYNAMIC) continue;
    const size_t n = p.p_filesz / sizeof(Elf64_Dyn);
    // A segment too small for one entry names nothing (and an empty copy
    // would be handed no buffer).
    if (n == 0 || !file.read(p.p_offset, p.p_filesz, b)) continue;
    std::vector<Elf64_Dyn> dyn(n);
    std::memcpy(dyn.data(), b.data(), n * sizeof(Elf64_Dyn));
    std::uint64_t strtab = 0, strsz = 0;
    for (const auto& d : dyn) {
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    std::uint64_t stroff = 0;
    if (!fileOffset(strtab, stroff) || !file.read(stroff, strsz, strings)) return out;
    for (const auto& d : dyn) {
      if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strsz) continue;
      const char* s = reinterpret_cast<const char*>(strings.data() + d.d_un.d_val);
      out.emplace_back(s, strnlen(s, strsz - d.d_un.d_val));
    }
  }
  return out;
}

}  // namespace kalohost
