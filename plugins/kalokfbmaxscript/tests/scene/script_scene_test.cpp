// The extension in the host: every host version loads it and reports its
// own version word, and the host's script command drives the frame buffer
// of a render through it, refusing call files it cannot take with a message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "max/core/plugapi.h"
#include "scenetests/materials.h"
#include "scenetests/scenetests.h"

namespace {

using scenetests::host;
using scenetests::hostYears;
using scenetests::runCommand;

TEST(KfbMaxScriptInHost, EveryHostVersionLoadsItWithItsVersionWord) {
  for (int year : hostYears()) {
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    const std::string line = std::string("kalokfbmaxscript") + std::to_string(year) +
                             ".dlx     \"KaloKFBMaxScript\", 0 class(es), version " +
                             scenetests::hex8(maxsdk::libVersionWord(year)).replace(0, 2, "0x");
    std::string upper = line;
    // The listing writes the version word in capitals.
    const std::size_t at = upper.rfind("0x") + 2;
    for (std::size_t i = at; i < upper.size(); i++) upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_NE(out.find(upper), std::string::npos) << year << ":\n" << out;
  }
}

const char* kScene = R"({
  "objects": [],
  "render": {
    "width": 24, "height": 16, "threads": 2, "pixelSubdivs": 1, "giRays": 2,
    "camera": {"position": [0, -6, 2], "target": [0, 0, 0.5], "fov": 40},
    "lights": [{"type": "point", "position": [2, -3, 5], "intensity": 40}],
    "geometry": [{"type": "sphere", "center": [0, 0, 0.5], "radius": 0.5, "color": [0.8, 0.3, 0.2]}]
  }
})";

std::string runScript(const std::string& calls, int& status) {
  const std::string scene = hosttest::writeTemp("kfb_scene.json", kScene);
  return runCommand(host(KALO_TEST_HOST_YEAR) + " script " + kalotest::pluginDir() + " " + scene + " " + calls, status);
}

TEST(KfbMaxScriptInHost, TheScriptCommandDrivesTheRendersFrameBuffer) {
  const std::string png = hosttest::tempPath("kfb_saved.png");
  std::remove(png.c_str());
  const std::string calls = hosttest::writeTemp(
      "kfb_calls.txt", "-- a comment line\n\nkfbControl #setexposure 1.5 #getexposure #saveimage \"" + png +
                           "\"\nkfbControl #setregion 1 2 3 4 #getregion #getchannelnames\nkaloKFBGetNumChannels\n");
  int status = 0;
  const std::string out = runScript(calls, status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("\n#(1.5)\n#(#(1, 2, 3, 4), #(\"RGB color\", \"Alpha\"))\n2\n"), std::string::npos) << out;
  struct stat st {};
  ASSERT_EQ(::stat(png.c_str(), &st), 0) << out;
  // The picture the render left in the frame buffer, at the render's size.
  std::vector<unsigned char> bytes;
  kalohost::ReadFile(png, bytes);
  ASSERT_GT(bytes.size(), 24u);
  const auto be32 = [&](std::size_t at) {
    return (unsigned(bytes[at]) << 24) | (unsigned(bytes[at + 1]) << 16) | (unsigned(bytes[at + 2]) << 8) |
           bytes[at + 3];
  };
  EXPECT_EQ(be32(16), 24u);
  EXPECT_EQ(be32(20), 16u);
}

TEST(KfbMaxScriptInHost, BadCallFilesAreReportedNotRun) {
  struct Case {
    std::string calls;
    const char* message;
  } cases[] = {
      {hosttest::tempPath("no_such_calls.txt"), "cannot open"},
      {"/dev/zero", "not a regular file"},
      {hosttest::writeTemp("kfb_bad_line.txt", "kfbControl #getexposure\nkfbControl #(1, 2\nnoSuchFunction 1\n"),
       "kfb_bad_line.txt:2: an array is not closed (at column 18)"},
      {hosttest::writeTemp("kfb_unknown.txt", "noSuchFunction 1\n"),
       "kfb_unknown.txt:1: no script function is called noSuchFunction"},
      // A call the script engine refuses is an error of the file too.
      {hosttest::writeTemp("kfb_script_error.txt", "nodeInterfaceCall \"nothing\" \"i\" \"f\"\n"),
       "kfb_script_error.txt:1: nodeInterfaceCall: no node is called nothing"},
      {hosttest::writeTemp("kfb_big.txt", std::string((1 << 20) + 1, ' ')),
       "the call file is larger than 1048576 bytes"},
      {hosttest::writeTemp("kfb_long.txt", "kfbControl " + std::string(70000, ' ') + "\n"),
       "the line is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string out = runScript(c.calls, status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.calls << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.calls << "\n" << out;
  }
  // The good lines of a file with a bad one still run.
  int status = 0;
  const std::string out = runScript(hosttest::tempPath("kfb_bad_line.txt"), status);
  EXPECT_NE(out.find("#(0.0)"), std::string::npos) << out;
}

}  // namespace
