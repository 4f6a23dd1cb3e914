#include "win32/libraryfile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace win32 {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif
static_assert(sizeof(void*) == 8, "libraries are checked as 64-bit ELF files");

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool readAt(int fd, void* out, std::uint64_t size, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// [offset, offset + length) inside a file of the given size, without wrapping.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

int refuse(std::string& why, int number, const std::string& text) {
  why = text;
  return number;
}

}  // namespace

int CheckLibraryFile(const char* path, std::string& why) {
  why.clear();
  if (!path || !*path) return refuse(why, ENOENT, "no file name");
  // The kind is checked before the file is opened: opening a device or a
  // named pipe may itself have effects or block.
  struct stat st;
  if (stat(path, &st) != 0) return refuse(why, errno, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse(why, EISDIR, "is a folder, not a library file");
  if (!S_ISREG(st.st_mode)) return refuse(why, ENOEXEC, "not a regular file");
  // Without blocking, in case it was swapped for a pipe since; the kind is
  // then checked again on what was opened.
  Fd f{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return refuse(why, errno, std::strerror(errno));
  if (fstat(f.fd, &st) != 0) return refuse(why, errno, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse(why, ENOEXEC, "not a regular file");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  Elf64_Ehdr eh;
  if (size < sizeof eh || !readAt(f.fd, &eh, sizeof eh, 0))
    return refuse(why, ENOEXEC, "too short for an ELF header (" + std::to_string(size) + " bytes)");
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return refuse(why, ENOEXEC, "not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != kNativeData)
    return refuse(why, ENOEXEC, "an ELF file for another kind of machine");
  if (eh.e_type != ET_DYN) return refuse(why, ENOEXEC, "not a shared library");
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0)
    return refuse(why, ENOEXEC, "damaged ELF header (program header table)");
  const std::uint64_t tableBytes = static_cast<std::uint64_t>(eh.e_phnum) * sizeof(Elf64_Phdr);
  if (!inside(eh.e_phoff, tableBytes, size))
    return refuse(why, ENOEXEC,
                  "truncated: its program headers lie past the end of its " + std::to_string(size) + " bytes");
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  if (!readAt(f.fd, ph.data(), tableBytes, eh.e_phoff)) return refuse(why, EIO, "cannot read its program headers");

  int loads = 0;
  for (size_t i = 0; i < ph.size(); i++) {
    const Elf64_Phdr& p = ph[i];
    if (p.p_type == PT_LOAD) {
      loads++;
      if (p.p_filesz > p.p_memsz) return refuse(why, ENOEXEC, "damaged segment " + std::to_string(i));
    }
    if (p.p_filesz > 0 && !inside(p.p_offset, p.p_filesz, size))
      return refuse(
          why, ENOEXEC,
          "truncated: segment " + std::to_string(i) + " lies past the end of its " + std::to_string(size) + " bytes");
  }
  if (loads == 0) return refuse(why, ENOEXEC, "no segment to load");

  // The loader does not read the section headers, but a linker writes them
  // last: a table (or a section) past the end is how a cut shows when the
  // segments happen to lie before the cut.
  if (eh.e_shoff != 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return refuse(why, ENOEXEC, "damaged ELF header (section header table)");
    std::uint64_t count = eh.e_shnum;
    Elf64_Shdr first;
    if (!inside(eh.e_shoff, sizeof first, size) || !readAt(f.fd, &first, sizeof first, eh.e_shoff))
      return refuse(why, ENOEXEC,
                    "truncated: its section headers lie past the end of its " + std::to_string(size) + " bytes");
    if (count == 0) count = first.sh_size;  // more sections than the header can count
    if (count > size / sizeof(Elf64_Shdr) || !inside(eh.e_shoff, count * sizeof(Elf64_Shdr), size))
      return refuse(why, ENOEXEC,
                    "truncated: its section headers lie past the end of its " + std::to_string(size) + " bytes");
    std::vector<Elf64_Shdr> sh(count);
    if (!readAt(f.fd, sh.data(), count * sizeof(Elf64_Shdr), eh.e_shoff))
      return refuse(why, EIO, "cannot read its section headers");
    for (size_t i = 0; i < sh.size(); i++)
      if (sh[i].sh_type != SHT_NOBITS && sh[i].sh_type != SHT_NULL && !inside(sh[i].sh_offset, sh[i].sh_size, size))
        return refuse(
            why, ENOEXEC,
            "truncated: section " + std::to_string(i) + " lies past the end of its " + std::to_string(size) + " bytes");
  }
  return 0;
}

}  // namespace win32
