// The OSL deliverable is loaded with every other plug-in of the folder, so
// what it links is loaded into every process: of OpenImageIO only the
// string and type utilities, not the image library and the hundreds of
// libraries behind it.
#include <gtest/gtest.h>

#include <string>

#include "kalotest/command.h"

TEST(KaloOslLinks, TheModuleNeedsOnlyTheUtilitiesOfOpenImageIO) {
  int status = 0;
  const std::string needed = kalotest::runCommand(std::string("readelf -d '") + KALOOSL_FILE + "'", status);
  ASSERT_EQ(status, 0) << needed;
  EXPECT_NE(needed.find("[libOpenImageIO_Util.so"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("[libOpenImageIO.so"), std::string::npos) << needed;
}
