// kalo-test: threads ProgressCallback ConsolePrinter DebugOutput DebugLog
// Progress callback printf operations, the coloured console printer, the
// debugger output and the numbered debug log.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalotest/tempfolder.h"
#include "kutils/console.h"
#include "kutils/debugoutput.h"
#include "kutils/errorcode.h"
#include "kutils/progress.h"
#include "threadtest_support.h"

using namespace KUtils;
using kalotest::RecordingProgress;
using kalotest::StdoutCapture;

TEST(ProgressCallback, PrintfOperationsUseTheirLevels) {
  RecordingProgress p;
  p.debug("loadLibrary(%s)", "a.dlo");
  p.warning("Duplicate plugin IDs: %s and %s", "x", "y");
  p.error("Fatal error loading plugins.");
  p.info("%d plugin(s) loaded successfully", 3);
  // Taking the messages also empties the recorder, which the tests that send several times rely
  // on.
  const auto m = p.takeMessages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].level, 39998);
  EXPECT_EQ(m[0].text, "loadLibrary(a.dlo)");
  EXPECT_EQ(m[1].level, 19998);
  EXPECT_EQ(m[1].text, "Duplicate plugin IDs: x and y");
  EXPECT_EQ(m[2].level, 9998);
  EXPECT_EQ(m[3].level, 20000);
  EXPECT_EQ(m[3].text, "3 plugin(s) loaded successfully");
}

TEST(ProgressCallback, LongMessagesAreCutAndKept) {
  RecordingProgress p;
  // The lengths lie on both sides of the cut: 511 characters arrive whole, 512 lose their last one
  // and 3000 keep the first 511. The substr below covers all three, as it returns a 511-character
  // text unchanged.
  for (std::size_t length : {511u, 512u, 3000u}) {
    const std::string text(length, 'x');
    p.info("%s", text.c_str());
    const auto m = p.takeMessages();
    ASSERT_EQ(m.size(), 1u) << length << " characters must not be dropped";
    EXPECT_EQ(m[0].text, text.substr(0, 511));
  }
}

TEST(ProgressCallback, PrintSendsAnyLengthAndReturnsTheCallback) {
  RecordingProgress p;
  const std::string text(5000, 'y');
  // The text goes out whole here, while info() cuts at 511 characters. The returned pointer must
  // be the callback itself, so that calls can be chained.
  EXPECT_EQ(p.print(text.c_str()), &p);
  const auto m = p.takeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].level, 20000);
  EXPECT_EQ(m[0].text, text);
}

TEST(ProgressCallback, ErrorChainGoesOutAtLevelZero) {
  ErrorCode chain("ImageLoader::open", -1, "Cannot open %s", "a.exr");
  chain.addError("Scene::load", -2, "Loading failed");
  char expected[512] = {};
  // The expected text comes from the chain's own rendering, so this test fixes the level and the
  // hand-over but not the wording. The last check is needed because two empty strings would
  // compare equal.
  chain.getErrorString(expected, sizeof(expected));
  RecordingProgress p;
  p.error(chain);
  const auto m = p.takeMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].level, 0);
  EXPECT_EQ(m[0].text, expected);
  EXPECT_FALSE(m[0].text.empty());
}

namespace {

// A console that records writes and attribute changes in order.
class RecordingConsole : public ConsoleOutput {
 public:
  explicit RecordingConsole(std::uint16_t start) : attributes(start) {}
  bool isValid() override { return valid; }
  // Counts the calls, so that a test can tell a printer that returned early from one that asked
  // the console and then wrote nothing.
  bool getAttributes(std::uint16_t* a) override {
    ++queries;
    *a = attributes;
    return true;
  }
  // Keeps the new value, so a later getAttributes answers with it, and logs it as two hex digits:
  // 0x17 becomes {17}.
  void setAttributes(std::uint16_t a) override {
    attributes = a;
    char s[16];
    std::snprintf(s, sizeof(s), "{%02X}", a);
    log += s;
  }
  // The length comes from the caller, so the text need not end in a null. A write of no characters
  // still leaves [] in the log, which the expected logs of texts that start with a sequence depend
  // on.
  void write(const char* text, std::size_t n) override { log += "[" + std::string(text, n) + "]"; }

  std::uint16_t attributes;
  bool valid = true;
  int queries = 0;
  std::string log;
};

// Installs a console for the length of a scope, also when a failed ASSERT leaves the test early.
// Declare it after the console, so that the pointer is taken back before the console is destroyed.
// It puts back null and not the previous console, so scopes do not nest.
struct ConsoleScope {
  explicit ConsoleScope(ConsoleOutput* c) { setConsoleOutput(c); }
  ~ConsoleScope() { setConsoleOutput(nullptr); }
};

}  // namespace

TEST(ConsolePrinter, ColourSequencesBecomeAttributesKeepingTheBackground) {
  struct Case {
    const char* text;
    const char* log;
  } cases[] = {
      // Text before a sequence goes first, in the old colour; the reset
      // restores what the console had at the start of the call.
      {"a\x1b[0;31mb\x1b[0mc", "[a]{14}[b]{17}[c]{17}"},
      {"\x1b[0;32mgreen", "[]{12}[green]{17}"},
      {"\x1b[0;33my", "[]{16}[y]{17}"},
      {"\x1b[0;34mc", "[]{13}[c]{17}"},  // cyan, not blue
      {"\x1b[1;34mc", "[]{1B}[c]{17}"},
      {"\x1b[0;35mm", "[]{15}[m]{17}"},
      // A sequence not in the table is removed and changes nothing.
      {"x\x1b[1;31my", "[x][y]{17}"},
      // A text that ends inside a sequence loses it.
      {"ab\x1b[0;3", "[ab]{17}"},
  };
  for (const auto& c : cases) {
    // The high digit is the background and must survive: from 0x17 green gives 0x12, and 1;34
    // gives 0x1B. The first text runs as a, attribute 14, b, reset to 17, c, and then the 17 that
    // ends each coloured call.
    RecordingConsole console(0x17);  // white on blue
    ConsoleScope scope(&console);
    kutils_cputs(true, c.text);
    // The message skips the first character, which is the ESC in the texts that start with a
    // sequence.
    EXPECT_EQ(console.log, c.log) << c.text + 1;
  }
}

TEST(ConsolePrinter, ColourOffStripsEverySequence) {
  RecordingConsole console(0x07);
  ConsoleScope scope(&console);
  // Known and unknown sequences both go, and the three pieces of text left must arrive joined in
  // one write.
  kutils_cputs(false, "a\x1b[0;31mb\x1b[1;99mc\x1b[0m");
  EXPECT_EQ(console.log, "[abc]") << "one write, no attribute change";
  console.log.clear();
  kutils_cputs(false, "tail\x1b[0;3");
  EXPECT_EQ(console.log, "[tail]");
}

TEST(ConsolePrinter, NullEmptyAndInvalidConsole) {
  RecordingConsole console(0x07);
  ConsoleScope scope(&console);
  kutils_cputs(true, nullptr);
  kutils_cputs(true, "");
  // Null and empty text return before the console is asked for its attributes, so there is nothing
  // to restore and no attribute change in the log.
  EXPECT_EQ(console.queries, 0);
  EXPECT_EQ(console.log, "");
  console.valid = false;
  // The complaint goes to standard output and not to the console, so it has to be captured there.
  StdoutCapture capture;
  kutils_cputs(true, "text");
  EXPECT_EQ(capture.finish(), "kutils_cprint: Invalid handle!\n");
  EXPECT_EQ(console.log, "");
}

TEST(ConsolePrinter, SequenceLengthLimit) {
  RecordingConsole console(0x07);
  ConsoleScope scope(&console);
  // 63 characters before the 'm' (the ESC counted) still work.
  const std::string ok = "a\x1b" + std::string(62, '1') + "mb";
  kutils_cputs(true, ok.c_str());
  // The sequence is short enough but names no colour, so it vanishes, and only the closing restore
  // is logged.
  EXPECT_EQ(console.log, "[a][b]{07}");
  console.log.clear();
  // One digit more makes 64 characters before the 'm' with the ESC counted, which is over the
  // limit.
  const std::string tooLong = "a\x1b" + std::string(63, '1') + "mb";
  StdoutCapture capture;
  kutils_cputs(true, tooLong.c_str());
  EXPECT_EQ(capture.finish(), "kutils_cprint: Incorrect ESC length!\n");
  // The text before the sequence is already out when the length is found wrong, and the attributes
  // are restored on this way out too.
  EXPECT_EQ(console.log, "[a]{07}") << "the rest is not printed";
}

TEST(ConsolePrinter, FormattedTextHasNoLengthLimit) {
  RecordingConsole console(0x07);
  ConsoleScope scope(&console);
  const std::string big(10000, 'z');
  kutils_cprint(false, "%s!%d", big.c_str(), 5);
  EXPECT_EQ(console.log, "[" + big + "!5]");
}

TEST(ConsolePrinter, StandardOutputThatIsNoTerminalGetsPlainText) {
  // No ConsoleScope here: the printer uses its default output, and the capture makes that
  // something other than a terminal. Sequences are then stripped even with colour on.
  StdoutCapture capture;
  kutils_cputs(true, "x\x1b[0;32my\x1b[0mz");
  kutils_cprint(false, "%s\x1b[0;31m%d\n", "n", 1);
  EXPECT_EQ(capture.finish(), "xyzn1\n");
}

TEST(DebugOutput, PrintfIsCutAt4095AndCaptured) {
  const std::string big(6000, 'q');
  std::string got;
  {
    kalotest::DebugCapture capture;
    debugPrintf("[%s] %d\n", "WinThreadManager", 3);
    debugPrintf("%s", big.c_str());
    // Copied out because the capture and its text end with this block. The cut counts for each
    // call by itself: the short first line does not shorten the 4095 characters kept of the
    // second.
    got = capture.text;
  }
  EXPECT_EQ(got, "[WinThreadManager] 3\n" + big.substr(0, 4095));
}

namespace {

// A heap of given blocks, its walk ending with a given status.
struct FakeHeapWalk : HeapWalk {
  std::vector<HeapEntry> blocks;
  int end = heapEnd;
  std::size_t at = 0;
  // Hands out the blocks in order, then answers with the end status on every further call and
  // leaves the entry untouched.
  int next(HeapEntry& entry) override {
    if (at == blocks.size()) return end;
    entry = blocks[at++];
    return heapOk;
  }
};

// Builds the expected line with the address cut to its low 32 bits, so 0x7f0012345678 is reported
// as 12345678.
std::string reportOf(const void* block) {
  char line[128];
  std::snprintf(line, sizeof(line), "[KUtils::checkHeap] Block %x modified after it was freed.\n",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block)));
  return line;
}

}  // namespace

TEST(HeapCheck, ReportsFreeBlocksWrittenAfterFreeingAndGoesOn) {
  // The block in use is filled with a different byte throughout, so it would be reported if its
  // flag were ignored.
  std::vector<unsigned char> clean(32, kFreedBlockFill), usedOne(32, 0x11), touched(32, kFreedBlockFill),
      lastByte(32, kFreedBlockFill);
  touched[5] = 0;
  touched[6] = 0;  // one report per block, however many bytes changed
  // Only the last of 32 bytes differs, so a scan that stops one byte early misses it.
  lastByte[31] = 0xFB;
  FakeHeapWalk walk;
  walk.blocks = {{usedOne.data(), usedOne.size(), false},
                 {clean.data(), clean.size(), true},
                 {touched.data(), touched.size(), true},
                 {lastByte.data(), lastByte.size(), true}};
  kalotest::DebugCapture capture;
  EXPECT_EQ(checkHeap(walk), heapEnd);
  EXPECT_EQ(capture.text, reportOf(touched.data()) + reportOf(lastByte.data()))
      << "blocks in use and untouched free blocks are not reported";
}

TEST(HeapCheck, ADamagedHeapEndsTheWalkWithItsStatus) {
  std::vector<unsigned char> touched(8, 0);
  for (int status : {heapBadNode, heapBadBegin, heapBadPtr, heapEmpty}) {
    FakeHeapWalk walk;
    walk.blocks = {{touched.data(), touched.size(), true}};
    walk.end = status;
    kalotest::DebugCapture capture;
    EXPECT_EQ(checkHeap(walk), status);
    EXPECT_EQ(capture.text, reportOf(touched.data())) << "blocks before the damage are still checked";
  }
  kalotest::DebugCapture capture;
  EXPECT_EQ(checkHeap(), heapEnd) << "no walk over the C library's heap";
  EXPECT_EQ(capture.text, "");
}

namespace {

// A private temporary folder, made the process's TMPDIR for the test.
class TempFolder {
 public:
  TempFolder() : path(folder.path) {
    // The value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag is separate because a TMPDIR set to nothing differs from one that is not set.
    if (const char* old = std::getenv("TMPDIR")) saved = old, hadOld = true;
    setenv("TMPDIR", path.c_str(), 1);
  }
  // Runs before the members are destroyed, so TMPDIR no longer names the folder when that goes. It
  // also undoes any value a test set in between.
  ~TempFolder() {
    if (hadOld)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // A missing file reads as empty text, just like an empty one. Use exists() where the difference
  // matters.
  std::string read(const char* name) const {
    std::string out;
    if (FILE* f = std::fopen((path + "/" + name).c_str(), "rb")) {
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  bool exists(const char* name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }

 private:
  // Made before TMPDIR points into it, so it lies under the caller's own.
  KaloTest::TempFolder folder{"kalo_log"};

 public:
  // Must stay declared after the folder: members are initialised in order of declaration, and this
  // one copies the folder's path.
  const std::string path;

 private:
  std::string saved;
  bool hadOld = false;
};

}  // namespace

TEST(DebugLog, AppendsToTheNumberedFileInTheTemporaryFolder) {
  TempFolder tmp;
  ASSERT_FALSE(tmp.path.empty());
  char path[2048];
  getDebugLogPath(3, path, sizeof(path));
  EXPECT_EQ(std::string(path), tmp.path + "/kalo_dbg_log_3");
  resetDebugLog(3);
  EXPECT_TRUE(tmp.exists("kalo_dbg_log_3"));
  EXPECT_EQ(tmp.read("kalo_dbg_log_3"), "");
  debugLog(3, "first %d", 1);
  debugLog(3, "second");
  EXPECT_EQ(tmp.read("kalo_dbg_log_3"), "first 1second") << "appended without a separator";
  resetDebugLog(3);
  EXPECT_EQ(tmp.read("kalo_dbg_log_3"), "");
  const std::string big(3000, 'w');
  debugLog(7, "%s", big.c_str());
  // One entry keeps at most 1023 characters, so 1977 of the 3000 are lost.
  EXPECT_EQ(tmp.read("kalo_dbg_log_7"), big.substr(0, 1023));
  EXPECT_FALSE(tmp.exists("kalo_dbg_log_-1"));
}

TEST(DebugLog, TrailingSeparatorsOfTheFolderAndUnwritableFolders) {
  TempFolder tmp;
  setenv("TMPDIR", (tmp.path + "///").c_str(), 1);
  debugLog(3, "x");
  EXPECT_EQ(tmp.read("kalo_dbg_log_3"), "x");
  setenv("TMPDIR", (tmp.path + "/missing/folder").c_str(), 1);
  resetDebugLog(3);  // skipped silently
  debugLog(3, "y");
  // Still the file from the first folder setting: a reset that reached it would have left it
  // empty, and a log call would have made it "xy".
  EXPECT_EQ(tmp.read("kalo_dbg_log_3"), "x");
}
