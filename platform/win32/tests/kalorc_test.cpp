// The resource compiler: a description compiles to a table; a damaged one
// stops it with the line and what is wrong, and no table is written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include "kalotest/runtimepaths.h"

namespace {
// Runs the resource compiler as a child process on generated descriptions and checks its exit
// status, its messages and the table it writes. compile() stores the text in a file named after
// the running test, starts KALORC_EXE through the shell and returns a Compiled with both output
// streams merged. The status is the raw value from pclose, hence the WIFEXITED and WEXITSTATUS
// checks, and stays -1 if the process could not be started. Bitmap cases need their picture files
// in the temporary folder before compile() is called.
struct Compiled {
  int status = -1;
  std::string output;
};

// Names no other test process uses: the temporary folder is shared by every
// build on the machine.
std::string own(const std::string& name) { return "kalorc" + std::to_string(getpid()) + "_" + name; }
// Descriptions name a bitmap by own(name) alone, while the file is written to this full path, so
// picture and description lie in the same folder under matching names.
std::string tempPath(const std::string& name) { return std::string(::testing::TempDir()) + "/" + own(name); }

// The temporary stream closes at the end of the statement, so the bytes are on disk before a
// compiler is started.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Files named after the running test: CTest runs the tests side by side.
std::string testFile(const std::string& suffix) {
  // Needs a running test, as current_test_info() is null outside one. Within a test the same
  // suffix gives the same path, which lets a test open the table that compile() produced.
  return tempPath(std::string("kalorc_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix);
}

Compiled compile(const std::string& krc) {
  const std::string in = testFile(".krc"), out = testFile("_res.cpp");
  write(in, krc);
  // The cases of one test share this path. Removing the old table first means that one found
  // afterwards was written by this run.
  std::remove(out.c_str());
  Compiled r;
  // The single quotes keep spaces in the paths together, and 2>&1 brings error messages into the
  // same pipe.
  FILE* p = popen((std::string(KALORC_EXE) + " '" + in + "' '" + out + "' 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose waits for the child to end, so the table is looked for only after the compiler has
  // finished.
  r.status = pclose(p);
  std::ifstream table(out);
  // Only a table left behind by a failed run is marked; the damaged cases search the output for
  // this text.
  if (r.status != 0 && table) r.output += " [a table was written]";
  return r;
}

const std::string kDialog = "DIALOG 100 0 0 217 40 \"\" \"MS Sans Serif\" 8\n";

TEST(ResourceCompiler, AGoodDescriptionCompiles) {
  write(tempPath("kalorc_pixel.ppm"), "P3 1 1 255 10 20 30\n");
  // The literal is split before the e because \x9F would otherwise take it as a further hex digit.
  // The controls also show that id -1 may repeat and that a coordinate may be negative.
  const Compiled r = compile(
      "# comment\nSTRING 1 \"Gr\xC3\xBC\xC3\x9F"
      "e\"\nBITMAP 2 " +
      own("kalorc_pixel.ppm") + "\n" + kDialog +
      "  CONTROL -1 \"Static\" \"Label\" SS_LEFT 4 4 50 8\n"
      "  CONTROL -1 \"Static\" \"Other\" SS_RIGHT -4 14 50 8\n"
      "  CONTROL 1000 \"Button\" \"\" BS_AUTOCHECKBOX|WS_DISABLED 4 24 10 10\nEND\n");
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream table(testFile("_res.cpp"));
  std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("RegisterResources"), std::string::npos);
  EXPECT_NE(text.find("71,114,252,223,101,0"), std::string::npos);  // the text as UTF-16 code units
}

// A dialog of n controls.
std::string dialogOf(size_t n) {
  std::string krc = kDialog;
  for (size_t i = 0; i < n; i++) krc += "  CONTROL -1 \"Static\" \"\" 0 0 0 1 1\n";
  return krc + "END\n";
}

TEST(ResourceCompiler, DamagedDescriptionsStopWithTheLineAndTheFault) {
  // A leftover from an earlier process with the same id would make symlink or mkfifo fail.
  std::remove(tempPath("kalorc_zero.ppm").c_str());
  // Reading this device never reaches an end, and opening a pipe without a writer blocks, so the
  // compiler must refuse both by file type before reading them.
  ASSERT_EQ(symlink("/dev/zero", tempPath("kalorc_zero.ppm").c_str()), 0);
  std::remove(tempPath("kalorc_pipe.ppm").c_str());
  ASSERT_EQ(mkfifo(tempPath("kalorc_pipe.ppm").c_str(), 0600), 0);
  write(tempPath("kalorc_word.ppm"), std::string(100000, 'P'));
  write(tempPath("kalorc_big.ppm"), "P3 1 1 255 10 300 30\n");
  // Two by two pixels of three bytes need 12 bytes, and only 6 follow the header.
  write(tempPath("kalorc_cut.ppm"), std::string("P6 2 2 255\n") + "abcdef");
  write(tempPath("kalorc_odd.ppm"), "P5 1 1 255\n");
  const struct {
    const char* what;
    std::string krc;
    const char* expect;
  } cases[] = {
      {"string id beyond 16 bits", "STRING 70000 \"x\"\n", "line 1: resource id 70000 is out of range"},
      {"negative string id", "STRING -2 \"x\"\n", "resource id -2 is out of range"},
      {"string defined twice", "STRING 5 \"a\"\n\nSTRING 5 \"b\"\n", "line 3: string 5 is already defined on line 1"},
      {"text that is no UTF-8", "STRING 1 \"\xC3\x28\"\n", "line 1: text is not valid UTF-8"},
      {"unterminated text", "STRING 1 \"abc\n", "line 1: unterminated text"},
      {"dialog wider than a template holds", "DIALOG 100 0 0 40000 40 \"\" \"MS Sans Serif\" 8\nEND\n",
       "coordinate 40000 is out of range"},
      {"dialog defined twice", kDialog + "END\n" + kDialog + "END\n",
       "line 3: dialog 100 is already defined on line 1"},
      {"control id beyond a command's word", kDialog + "  CONTROL 70000 \"Button\" \"\" 0 0 0 10 10\nEND\n",
       "line 2: control id 70000 is out of range"},
      {"control id used twice",
       kDialog + "  CONTROL 7 \"Button\" \"\" 0 0 0 10 10\n  CONTROL 7 \"Edit\" \"\" 0 0 0 10 10\nEND\n",
       "line 3: control 7 is already defined on line 2"},
      {"style beyond 32 bits", kDialog + "  CONTROL 7 \"Button\" \"\" 0x100000000 0 0 10 10\nEND\n", "style"},
      {"zero point size", "DIALOG 100 0 0 217 40 \"\" \"MS Sans Serif\" 0\nEND\n", "point size 0 is out of range"},
      {"control outside a dialog", "  CONTROL 7 \"Button\" \"\" 0 0 0 10 10\n", "CONTROL outside DIALOG"},
      {"dialog without its end", kDialog, "DIALOG without END"},
      {"pixel value above the maximum", "BITMAP 1 " + own("kalorc_big.ppm") + "\n", "pixel value 300 out of range"},
      {"bitmap cut short", "BITMAP 1 " + own("kalorc_cut.ppm") + "\n", "truncated bitmap"},
      {"bitmap of another kind", "BITMAP 1 " + own("kalorc_odd.ppm") + "\n", "not a PPM bitmap"},
      {"missing bitmap", "BITMAP 1 " + own("kalorc_none.ppm") + "\n", "cannot open bitmap"},
      {"bitmap that is a device", "BITMAP 1 " + own("kalorc_zero.ppm") + "\n", "not a regular file"},
      {"bitmap that is a pipe", "BITMAP 1 " + own("kalorc_pipe.ppm") + "\n", "not a regular file"},
      {"bitmap without white space", "BITMAP 1 " + own("kalorc_word.ppm") + "\n", "not a PPM bitmap"},
      {"more controls than a template counts", dialogOf(65537), "line 65537: a dialog holds at most 65535 controls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Compiled r = compile(c.krc);
    // The compiler must end by itself with code 1; a crash by signal fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.output;
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[a table was written]"), std::string::npos);
  }
  std::remove(tempPath("kalorc_zero.ppm").c_str());
  std::remove(tempPath("kalorc_pipe.ppm").c_str());
}

TEST(ResourceCompiler, TheFullestDialogCompiles) {
  // Exactly the limit that the damaged case exceeds, so the check must not reject the last
  // permitted control.
  const Compiled r = compile(dialogOf(65535));
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ResourceCompiler, InputThatIsNoFileIsRefusedAndTheOldTableKept) {
  const std::string folder = testFile("_folder"), out = testFile("_res.cpp");
  mkdir(folder.c_str(), 0700);
  write(out, "previous table");
  for (const std::string& input : {folder, std::string("/dev/zero")}) {
    // Started directly because compile() would write its own input file and remove the very table
    // that has to survive.
    FILE* p = popen((std::string(KALORC_EXE) + " '" + input + "' '" + out + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << input << ": " << output;
    EXPECT_NE(output.find("not a regular file"), std::string::npos) << output;
    std::ifstream table(out);
    std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    // Truncating the output before the input has been checked would leave this empty.
    EXPECT_EQ(text, "previous table");
  }
  rmdir(folder.c_str());
  std::remove(out.c_str());
}
}  // namespace
