// Running kaloimages from a test: what it printed and how it ended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// What the command printed on either stream, and its exit status.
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

inline std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/kaloimages" + std::to_string(getpid()) + "_" + name;
}
