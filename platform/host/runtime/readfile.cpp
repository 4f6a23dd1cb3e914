// Whole files, read once for every reader of the host (scene files,
// descriptions, module files).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kalohost/host.h"

namespace kalohost {
namespace {
template <class Buffer>
std::string readWhole(const std::string& path, Buffer& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open " + path + ": " + std::strerror(errno);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // A folder opens but does not read; a failing disk stops part-way.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    out.clear();
    return "cannot read " + path + ": " + std::strerror(err);
  }
  return {};
}
}  // namespace

std::string ReadFile(const std::string& path, std::vector<unsigned char>& bytes) { return readWhole(path, bytes); }
std::string ReadFile(const std::string& path, std::string& text) { return readWhole(path, text); }

}  // namespace kalohost
