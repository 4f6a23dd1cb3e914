#include "prepasspath.h"

#include <cstdio>

namespace KaloFastSSS2 {

std::string framePrepassPath(const std::string& name, int frame) {
  if (name.empty()) return std::string();
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot in a folder's name, or a leading dot of the file's own name, is
  // no extension.
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t at = (dot == std::string::npos || dot <= base) ? path.size() : dot;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04i", frame);
  std::string out = path.substr(0, at) + digits + path.substr(at);
  if (out.size() > kMaxPrepassPath) return std::string();
  return out;
}

}  // namespace KaloFastSSS2
