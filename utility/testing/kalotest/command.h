// Running a program from a test: what it printed and how it ended.
#pragma once

#include <cstdio>
#include <string>

namespace kalotest {

// Runs a shell command with its error output joined to its output; the
// output, and the wait status in `status`.
inline std::string runCommand(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = pclose(p);
  return out;
}

}  // namespace kalotest
