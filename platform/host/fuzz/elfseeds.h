#pragma once
// Seeds of the targets that read ELF files before they are loaded.
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalofuzz.h"

namespace hostfuzz {

// A minimal shared object as the loader reads one: the file header, a load
// segment over the whole file, a dynamic segment naming `needed`, and the
// string table.
inline kalofuzz::Bytes sharedObject(const std::vector<std::string>& needed) {
  std::string strings(1, '\0');
  std::vector<Elf64_Dyn> dyn;
  for (const std::string& n : needed) {
    dyn.push_back({DT_NEEDED, {strings.size()}});
    strings += n + '\0';
  }
  const std::uint64_t dynOff = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
  const std::uint64_t dynSize = (dyn.size() + 3) * sizeof(Elf64_Dyn);
  const std::uint64_t strOff = dynOff + dynSize;
  const std::uint64_t base = 0x400000;
  dyn.push_back({DT_STRTAB, {base + strOff}});
  dyn.push_back({DT_STRSZ, {strings.size()}});
  dyn.push_back({DT_NULL, {0}});
  const std::uint64_t total = strOff + strings.size();

  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof(Elf64_Ehdr);
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = 2;
  Elf64_Phdr load{};
  load.p_type = PT_LOAD;
  load.p_vaddr = base;
  load.p_filesz = load.p_memsz = total;
  Elf64_Phdr dynamic{};
  dynamic.p_type = PT_DYNAMIC;
  dynamic.p_offset = dynOff;
  dynamic.p_vaddr = base + dynOff;
  dynamic.p_filesz = dynamic.p_memsz = dynSize;

  kalofuzz::Bytes out(total);
  std::memcpy(out.data(), &eh, sizeof eh);
  std::memcpy(out.data() + eh.e_phoff, &load, sizeof load);
  std::memcpy(out.data() + eh.e_phoff + sizeof load, &dynamic, sizeof dynamic);
  std::memcpy(out.data() + dynOff, dyn.data(), dynSize);
  std::memcpy(out.data() + strOff, strings.data(), strings.size());
  return out;
}

}  // namespace hostfuzz
