#pragma once
// .cube tables given as text, for the tests of the reader and of its users.
#include <gtest/gtest.h>

#include <string>

#include "kutils/cubetable.h"

namespace kalotest {

inline KUtils::CubeRead readCubeText(const std::string& text, KUtils::CubeTable& t, std::string& error) {
  return KUtils::readCube(text.data(), text.size(), t, error);
}

// The table a text holds; a text that holds none fails the test.
inline KUtils::CubeTable cubeTableOf(const std::string& text) {
  KUtils::CubeTable t;
  std::string error;
  EXPECT_EQ(readCubeText(text, t, error), KUtils::CubeRead::Table) << error;
  return t;
}

// The 2 x 2 x 2 identity, with a comment, a title and a blank line.
inline const char* const kCubeIdentity2 =
    "# identity\n"
    "TITLE \"identity\"\n"
    "LUT_3D_SIZE 2\n"
    "\n"
    "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

}  // namespace kalotest
