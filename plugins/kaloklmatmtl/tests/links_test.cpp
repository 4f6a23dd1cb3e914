// Every plug-in of the folder is loaded into every process of the host, so
// what a build links is mapped into every render: only the builds that have
// the material editor (host years before 2017) bring the interpreter and
// the toolkit's XML with them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kalotest/command.h"
#include "kalotest/plugindir.h"

namespace {

#define KALO_KLMAT_STRINGIFY2(...) #__VA_ARGS__
#define KALO_KLMAT_STRINGIFY(...) KALO_KLMAT_STRINGIFY2(__VA_ARGS__)

std::vector<int> builtYears() {
  std::vector<int> years;
  std::stringstream in(KALO_KLMAT_STRINGIFY(KALO_TEST_HOST_YEARS));
  std::string y;
  while (std::getline(in, y, ',')) years.push_back(std::stoi(y));
  return years;
}

TEST(KaloKLmatLinks, OnlyTheBuildsWithTheEditorNeedPythonAndTheXmlLibrary) {
  for (int year : builtYears()) {
    const std::string file = kalotest::pluginDir() + "/kaloklmatmtl" + std::to_string(year) + ".dlt";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file << " is not built";
    int status = 0;
    const std::string needed = kalotest::runCommand("readelf -d '" + file + "'", status);
    ASSERT_EQ(status, 0) << needed;
    const bool editor = year < 2017;
    EXPECT_EQ(needed.find("[libpython") != std::string::npos, editor) << year << "\n" << needed;
    EXPECT_EQ(needed.find("[libxml2") != std::string::npos, editor) << year << "\n" << needed;
    // Whatever the year, the module still reaches the renderer.
    EXPECT_NE(needed.find("[libkrender" + std::to_string(year) + ".so]"), std::string::npos) << needed;
  }
}

}  // namespace
