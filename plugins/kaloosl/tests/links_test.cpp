// The OSL deliverable is loaded with every other plug-in of the folder, so
// what it links is loaded into every process: no OpenImageIO at all at
// load (its utilities fill a table of some 26 MB when loaded), only the
// forwarder that loads the utilities when a shader first needs them.
#include <gtest/gtest.h>

#include <string>

#include "kalotest/command.h"
#include "kalotest/runtimepaths.h"

TEST(KaloOslLinks, TheModuleLoadsOpenImageIOOnlyThroughTheForwarder) {
  int status = 0;
  const std::string needed = kalotest::runCommand(std::string("readelf -d '") + KALOOSL_FILE + "'", status);
  ASSERT_EQ(status, 0) << needed;
  EXPECT_NE(needed.find("[libkalo_oiio_util_lazy.so"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("[libOpenImageIO_Util.so"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("[libOpenImageIO.so"), std::string::npos) << needed;
}
