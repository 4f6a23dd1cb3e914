// The parameter log's format: changes only, exclusions, tables, the reader's
// messages with their line numbers, the bound on a table line's count, and
// numbers with "." under any locale.
#include "volumegrid/paramlog.h"

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"

namespace {

// Checks BaseParamLogger in both directions through FloatLogger, a subclass that keeps its
// parameters in a vector. On the writing side a test calls createLogFile, then writeBlock for each
// frame, and compares the file read back by readAll with exact text. On the reading side parseLog
// or readLogFile turns text into calls of beginSection, setArraySize and applyValue, which
// FloatLogger records in sections, sizes and applied. The last test joins both: what one logger
// writes, a second one loads and writes again.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A block of float parameters and float tables, applied as the reader
// hands them over.
class FloatLogger : public BaseParamLogger {
 public:
  // A plain parameter keeps its value in v[0], so v needs one element even then; for a table,
  // v.size() is also the count reported.
  struct P {
    std::string name;
    bool table;
    std::vector<float> v;
  };
  std::vector<P> params;
  std::vector<std::string> sections;
  std::vector<std::pair<std::string, int>> sizes;
  std::vector<std::string> applied;  // "name[i]=text"
  bool accept = true;

  // A count of -1 marks a plain parameter, so an empty table, with count 0, is still told apart
  // from one.
  bool describeParam(int index, std::string& name, int& count) override {
    if (index < 0 || index >= int(params.size())) return false;
    name = params[size_t(index)].name;
    count = params[size_t(index)].table ? int(params[size_t(index)].v.size()) : -1;
    return true;
  }
  void formatValue(int index, std::string& text, int tabIndex) override {
    text = formatFloat(params[size_t(index)].v[size_t(tabIndex)]);
  }
  bool beginSection(const std::string& name, int frame) override {
    sections.push_back(name + "@" + std::to_string(frame));
    return accept;
  }
  // Each call is recorded, also for an unknown name. A matching table is resized at once, since
  // applyValue stores no element that has no room in v.
  void setArraySize(const std::string& name, int count) override {
    sizes.emplace_back(name, count);
    for (P& p : params)
      if (p.name == name && p.table) p.v.resize(size_t(count));
  }
  void applyValue(const std::string& name, const std::string& text, int tabIndex) override {
    applied.push_back(name + "[" + std::to_string(tabIndex) + "]=" + text);
    for (P& p : params)
      if (p.name == name && tabIndex < int(p.v.size())) readFloats(text, &p.v[size_t(tabIndex)], 1);
  }
};

TEST(ParamLog, OnlyChangesAfterTheFirstSectionAndExcludedNamesNever) {
  KaloTest::TempFolder dir;
  FloatLogger log;
  log.params = {{"a", false, {1}}, {"b", false, {2.5f}}, {"skip", false, {7}}, {"t", true, {1, 0.5f, 2}}};
  ASSERT_TRUE(log.createLogFile(dir.file("x.rlog")));
  // Frames 1 and 2 change nothing and so add not even a header. The spaces around skip in the list
  // are not part of the name.
  for (int frame = 0; frame < 3; frame++) log.writeBlock("Grid001", 0, 4, frame, "q, skip ,r");
  const std::string once = "_____________________F0\nGrid001\na=1\nb=2.5\nt=3 -> 1,0.5,2,\n";
  EXPECT_EQ(readAll(dir.file("x.rlog")), once) << "an unchanging block gives one section";
  log.params[1].v[0] = 3;
  log.params[2].v[0] = 8;  // excluded: never written, also when it changes
  log.writeBlock("Grid001", 0, 4, 3, "q, skip ,r");
  log.writeBlock("Grid001", 0, 4, 4, "q, skip ,r");
  log.params[3].v = {4};
  // The list is gone, yet skip stays out of frame 5: its change to 8 happened under the exclusion
  // and is not made up for later. The table shrank from three elements to one, so its line is
  // written again with the new count.
  log.writeBlock("Grid001", 0, 4, 5, nullptr);
  EXPECT_EQ(readAll(dir.file("x.rlog")),
            once + "_____________________F3\nGrid001\nb=3\n" + "_____________________F5\nGrid001\nt=1 -> 4,\n");
  // Another section name is another record, with every parameter again.
  log.writeBlock("Grid002", 0, 4, 5, nullptr);
  EXPECT_NE(readAll(dir.file("x.rlog")).find("Grid002\na=1\nb=3\nskip=8\nt=1 -> 4,\n"), std::string::npos);
}

TEST(ParamLog, AFileThatCannotBeWrittenKeepsTheRecordsAndWritesNothing) {
  KaloTest::TempFolder dir;
  FloatLogger log;
  log.params = {{"a", false, {1}}};
  EXPECT_FALSE(log.createLogFile(dir.file("missing/x.rlog")));
  // With no file open the block is still recorded in memory, with its values as text.
  log.writeBlock("G", 0, 1, 0, nullptr);
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blocks[0].params[0].value, "1");
  struct stat st {};
  EXPECT_NE(stat(dir.file("missing/x.rlog").c_str(), &st), 0);
}

TEST(ParamLog, ATableLineSizesAndAppliesEachElementUnderACommaLocale) {
  const char* const commas[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  const char* had = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale may overwrite the string it returned.
  const std::string before = had ? had : "C";
  const char* set = nullptr;
  for (const char* l : commas)
    if ((set = std::setlocale(LC_NUMERIC, l))) break;
  FloatLogger out;
  out.params = {{"t", true, {1, 0.5f, 2}}, {"f", false, {0.125f}}};
  const std::string text = "_____________________F0\nS\nt=" + out.formatParam(0) + "\nf=" + out.formatParam(1) + "\n";
  FloatLogger in;
  in.params = {{"t", true, {}}, {"f", false, {0}}};
  const bool ok = in.parseLog(text);
  // Back to the old locale before the first assertion: a failing ASSERT leaves the test at once
  // and would hand the comma locale to the tests after it.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(text, "_____________________F0\nS\nt=3 -> 1,0.5,2,\nf=0.125\n");
  ASSERT_TRUE(ok) << in.error;
  ASSERT_EQ(in.sizes.size(), 1u);
  EXPECT_EQ(in.sizes[0], std::make_pair(std::string("t"), 3));
  EXPECT_EQ(in.applied, (std::vector<std::string>{"t[0]=1", "t[1]=0.5", "t[2]=2", "f[0]=0.125"}));
  EXPECT_EQ(in.params[0].v, (std::vector<float>{1, 0.5f, 2}));
  EXPECT_EQ(in.params[1].v[0], 0.125f);
  // Last, so that the checks above have run even where no such locale is installed.
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine: read in the C locale only";
}

TEST(ParamLog, TheReaderStopsAtTheFirstErrorWithItsLine) {
  const struct {
    const char* text;
    const char* error;  // empty: read without error
    size_t appliedBefore;
  } cases[] = {
      {"_____________________F1\nS\na=1\nt=3 -> 1,2,\nb=2\n", "ERROR at line 4\nMissing array arguments", 1},
      {"_____________________F1\nS\n\n\nt=3 -> 1,2\n", "ERROR at line 5\nMissing array arguments", 0},
      {"_____________________F1\nS\nt=4000000000 -> 1,\n", "ERROR at line 3\nMissing array arguments", 0},
      {"_____________________F1\nS\nt=x -> 1,\n", "ERROR at line 3\nSyntax error reading the array size", 0},
      {"_____________________F1\nS\nt=2 x -> 1,2,\n", "ERROR at line 3\nSyntax error", 0},
      {"_____________________F1\nS\nt=2 => 1,2,\n", "", 1},
      {"_____________________F1\nS\nt=2 ->1,2,\n", "ERROR at line 3\nSyntax error", 0},
      {"_____________________Fx\nS\n", "ERROR at line 1\nNo frame index", 0},
      {"a=1\n_____________________F7", "ERROR at line 1\nUnexpected end", 1},
      {"_____________________F1\r\nS\r\nno equals here\r\n a b =\t5 \r\n", "", 1},
      {"_____________________F1\nS\nt= , 2 -> 1 , 2 ,\nlabel=x->y\n",
       "ERROR at line 4\nSyntax error reading the array size", 2},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    FloatLogger log;
    log.params = {{"t", true, {}}};
    const bool ok = log.parseLog(c.text);
    EXPECT_EQ(ok, c.error[0] == 0) << c.text;
    EXPECT_EQ(log.error, c.error) << c.text;
    EXPECT_EQ(log.applied.size(), c.appliedBefore) << c.text;
    // A refused table line is neither sized nor applied in part.
    if (std::string(c.error).find("array") != std::string::npos) {
      // The label case sizes t to 2 before its own error; a refused 3 or 4000000000 getting
      // through would exceed the bound.
      for (const auto& s : log.sizes) EXPECT_LE(s.second, 2) << c.text;
    }
  }
  FloatLogger trimmed;
  ASSERT_TRUE(trimmed.parseLog("_____________________F1\r\nS\r\n a b =\t5 \r\n"));
  EXPECT_EQ(trimmed.applied, (std::vector<std::string>{"a b[0]=\t5 "})) << "the name trimmed, the value as it stands";
}

TEST(ParamLog, ASectionRefusedWithAMessageStopsAndOneRefusedQuietlyIsSkipped) {
  class Preset : public FloatLogger {
   public:
    bool beginSection(const std::string& name, int frame) override {
      FloatLogger::beginSection(name, frame);
      if (name == "REND_PRESET") return true;
      if (name == "absent") return false;
      // The text set here is what makes the refusal an error. The reader puts the line number in
      // front of it, as the expected message shows.
      error = "The preset file 'REND_PRESET' does not match the object type '" + name + "'";
      return false;
    }
  };
  Preset p;
  EXPECT_FALSE(p.parseLog("_____________________F0\nGrid001\na=1\n_____________________F1\nREND_PRESET\nb=2\n"));
  EXPECT_EQ(p.error, "ERROR at line 2\nThe preset file 'REND_PRESET' does not match the object type 'Grid001'");
  EXPECT_TRUE(p.applied.empty());
  Preset q;
  EXPECT_TRUE(q.parseLog("_____________________F0\nabsent\na=1\n_____________________F1\nREND_PRESET\nb=2\n"));
  EXPECT_EQ(q.applied, (std::vector<std::string>{"b[0]=2"}));
  EXPECT_EQ(q.sections, (std::vector<std::string>{"absent@0", "REND_PRESET@1"}));
}

TEST(ParamLog, OnlyARegularFileOfBoundedSizeIsRead) {
  KaloTest::TempFolder dir;
  // Opening a fifo that has no writer can block for ever and /dev/zero has no end, so a reader
  // that took either for a plain file could hang here.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.file("none.tpr"), fifo, dir.path, std::string("/dev/zero")}) {
    FloatLogger log;
    EXPECT_FALSE(log.readLogFile(path)) << path;
    EXPECT_EQ(log.error, "Can't open the file") << path;
  }
  FloatLogger log;
  ASSERT_TRUE(log.readLogFile(dir.write("ok.tpr", "_____________________F0\nS\na=1\n"))) << log.error;
  EXPECT_EQ(log.applied.size(), 1u);
}

TEST(ParamLog, NumbersAsPrintfInTheCLocaleWritesAndScanfReads) {
  const struct {
    double v;
    const char* text;
  } written[] = {{1, "1"},        {0.5, "0.5"},  {-2.25, "-2.25"},        {1e6, "1e+06"}, {123456, "123456"},
                 {1e-5, "1e-05"}, {0.1f, "0.1"}, {3.14159265, "3.14159"}, {0, "0"}};
  // Six significant digits, as with %g: 3.14159265 becomes 3.14159, and 1e6 is written with an
  // exponent because its exponent 6 reaches the precision, while 123456 has exponent 5.
  for (const auto& w : written) EXPECT_EQ(BaseParamLogger::formatFloat(w.v), w.text);
  // Reading stops at the first character that does not fit: 1,5 gives 1 and +2e1x gives 20. Too
  // few numbers fail, but 1e40 overflows to infinity and counts as read.
  const struct {
    const char* text;
    int count;
    bool ok;
    float v[3];
  } read[] = {{"0.5", 1, true, {0.5f}}, {" 1 2.5 -3", 3, true, {1, 2.5f, -3}},
              {"1,5", 1, true, {1}},    {"+2e1x", 1, true, {20}},
              {"1 2", 3, false, {}},    {"x", 1, false, {}},
              {"", 1, false, {}},       {"1e40", 1, true, {HUGE_VALF}}};
  for (const auto& r : read) {
    float v[3] = {0, 0, 0};
    EXPECT_EQ(BaseParamLogger::readFloats(r.text, v, r.count), r.ok) << r.text;
    if (r.ok) {
      for (int i = 0; i < r.count; i++) EXPECT_EQ(v[i], r.v[i]) << r.text << i;
    }
  }
  int i = 0;
  EXPECT_TRUE(BaseParamLogger::readInt(" -12x", i));
  EXPECT_EQ(i, -12);
  EXPECT_FALSE(BaseParamLogger::readInt("x", i));
}

TEST(ParamLog, LogThenLoadThenLogGivesTheSameFile) {
  KaloTest::TempFolder dir;
  FloatLogger a;
  // Each value survives six digits, so its text reads back to the same float.
  a.params = {{"a", false, {1.5f}}, {"t", true, {1, 0.25f, -3e-7f}}};
  ASSERT_TRUE(a.createLogFile(dir.file("a.rlog")));
  a.writeBlock("G", 0, 2, 0, nullptr);
  FloatLogger b;
  // Zero and an empty table differ from what a holds, so equal files show that the values came
  // through the reader.
  b.params = {{"a", false, {0}}, {"t", true, {}}};
  ASSERT_TRUE(b.readLogFile(dir.file("a.rlog"))) << b.error;
  ASSERT_TRUE(b.createLogFile(dir.file("b.rlog")));
  b.writeBlock("G", 0, 2, 0, nullptr);
  EXPECT_EQ(readAll(dir.file("b.rlog")), readAll(dir.file("a.rlog")));
}

}  // namespace
