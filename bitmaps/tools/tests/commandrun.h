// Running kaloimages from a test: what it printed and how it ended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kalotest/command.h"

using kalotest::runCommand;

inline std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/kaloimages" + std::to_string(getpid()) + "_" + name;
}
