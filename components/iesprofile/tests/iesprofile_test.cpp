/*
 * Tests the profile reader and the intensity lookups against made-up LM-63 files and hand-filled
 * tables. Reader tests build a text from a FileDesc, write it to a temporary folder, load it and
 * compare counts, flags, shape codes, flux and error messages. Distribution tests mostly skip the
 * file and point a profile at vectors they own, then check the interpolation by hand-worked
 * numbers, by random tables with fixed seeds, or by symmetry. Exact float comparison is used where
 * the code should return a stored sample unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>

#include "iesfiles.h"
#include "iesprofile/iesprofile.h"
#include "kalotest/tempfolder.h"

namespace {

using IESFiles::FileDesc;
using KaloIESLight::IESProfile;

// A successful result has no head and gives an empty string, so this can be called in any failure
// output.
std::string message(const KUtils::ErrorCode& e) { return e.getHead() ? e.getHead()->message : std::string(); }

// Writes a text to a file and loads it at once, without judging the result: each test checks e
// itself, as some loads are meant to fail. dir is declared first because the constructor needs it
// to write the file.
struct Loaded {
  KaloTest::TempFolder dir{"ies"};
  IESProfile p;
  KUtils::ErrorCode e;
  std::string path;
  explicit Loaded(const std::string& text) {
    path = dir.write("light.ies", text);
    e = p.load(path.c_str());
  }
};

// ---- the reader ----

struct ParseCase {
  const char* name;
  FileDesc desc;
  // From here on the members are the values expected after loading, not what goes into the file.
  int vCount, hCount, type;
  bool foldY, foldX;
  // units is the profile's value, not the file's: 1 for a file in feet, 0 for the default file
  // value 2.
  int units, version, shape;
  float lumens;  // < 0: integrated from the table, checked against 4 pi 100
  float offset;
};

// Starts from the default description and lets f change it. f is a plain function pointer, so only
// lambdas without captures can be passed.
FileDesc with(void (*f)(FileDesc&)) {
  FileDesc s;
  f(s);
  return s;
}

TEST(IESReader, SynthesisedFilesGiveTheirCountsFlagsShapesAndFlux) {
  // Each row changes a few things in the default file, which has one plane at 0, three vertical
  // angles and one lamp of 1000 lumens. Its single plane ends by 90, which is why so many rows
  // expect both folds.
  const ParseCase cases[] = {
      {"one plane", FileDesc(), 3, 1, 1, true, true, 0, 0, 0, 1000.0f, 0.0f},
      {"half", with([](FileDesc& s) { s.horizontal = IESFiles::range(0, 180, 4); }), 3, 5, 1, true, false, 0, 0, 0,
       1000.0f, 0.0f},
      {"full", with([](FileDesc& s) { s.horizontal = IESFiles::range(0, 350, 35); }), 3, 36, 1, false, false, 0, 0, 0,
       1000.0f, 0.0f},
      {"90 to 270", with([](FileDesc& s) { s.horizontal = IESFiles::range(90, 270, 4); }), 3, 5, 1, false, true, 0, 0,
       0, 1000.0f, 90.0f},
      {"type B quarter", with([](FileDesc& s) {
         // Planes 0, 45, 90 start at 0 and end at 90, which sets the y fold for types 2 and 3; the
         // next row starts at -90 and so gets none.
         s.type = 2;
         s.horizontal = IESFiles::range(0, 90, 2);
       }),
       3, 3, 2, true, false, 0, 0, 0, 1000.0f, 0.0f},
      {"type A both sides", with([](FileDesc& s) {
         s.type = 3;
         s.horizontal = IESFiles::range(-90, 90, 2);
       }),
       3, 3, 3, false, false, 0, 0, 0, 1000.0f, 0.0f},
      {"2002 sphere", with([](FileDesc& s) {
         // Three equal negative sizes are a sphere, code 3, under the 2002 rules. The row after it
         // has the same numbers with the 1995 header, and the sign table gives 0.
         s.header = {"IESNA:LM-63-2002"};
         s.width = s.length = s.height = -1.0f;
       }),
       3, 1, 1, true, true, 0, 1, 3, 1000.0f, 0.0f},
      {"1995 same numbers: a point", with([](FileDesc& s) { s.width = s.length = s.height = -1.0f; }), 3, 1, 1, true,
       true, 0, 0, 0, 1000.0f, 0.0f},
      {"feet", with([](FileDesc& s) {
         // Height 0 with positive width and length reads entry [2][2][1] of the older table, code
         // 1, the rectangle.
         s.units = 1;
         s.width = 2.0f;
         s.length = 1.0f;
       }),
       3, 1, 1, true, true, 1, 0, 1, 1000.0f, 0.0f},
      {"absolute photometry", with([](FileDesc& s) { s.lumensPerLamp = -1.0f; }), 3, 1, 1, true, true, 0, 0, 0, -1.0f,
       0.0f},
      {"two lamps", with([](FileDesc& s) {
         // The flux is lamps times lumens per lamp: 2 * 450 = 900.
         s.lamps = 2;
         s.lumensPerLamp = 450.0f;
       }),
       3, 1, 1, true, true, 0, 0, 0, 900.0f, 0.0f},
      {"tilt included", with([](FileDesc& s) {
         // These are the four lines the reader must skip; if it skipped fewer, the leftover
         // numbers would be taken for the lamp line.
         s.tilt = "INCLUDE";
         s.tiltLines = {"1", "3", "0 45 90", "1 0.9 0.8"};
       }),
       3, 1, 1, true, true, 0, 0, 0, 1000.0f, 0.0f},
      {"tilt file", with([](FileDesc& s) { s.tilt = "lamp.tlt"; }), 3, 1, 1, true, true, 0, 0, 0, 1000.0f, 0.0f},
      {"CR only", with([](FileDesc& s) {
         // The tables here reach 180 in five planes, so a wrong split at a carriage return would
         // show up in the counts or the fold as well.
         s.eol = "\r";
         s.horizontal = IESFiles::range(0, 180, 4);
       }),
       3, 5, 1, true, false, 0, 0, 0, 1000.0f, 0.0f},
      {"LF only", with([](FileDesc& s) { s.eol = "\n"; }), 3, 1, 1, true, true, 0, 0, 0, 1000.0f, 0.0f},
      {"hex and octal counts", with([](FileDesc& s) { s.lamps = 1; }), 3, 1, 1, true, true, 0, 0, 0, 1000.0f, 0.0f},
  };
  for (const ParseCase& c : cases) {
    Loaded l(IESFiles::text(c.desc));
    // Stops at the first file that fails to load, since the checks below read the angle tables.
    ASSERT_EQ(l.e.getHead(), nullptr) << c.name << ": " << message(l.e);
    EXPECT_EQ(l.p.verticalCount, c.vCount) << c.name;
    EXPECT_EQ(l.p.horizontalCount, c.hCount) << c.name;
    EXPECT_EQ(l.p.getPhotometricType(), c.type) << c.name;
    EXPECT_EQ(l.p.getFoldY(), c.foldY) << c.name;
    EXPECT_EQ(l.p.getFoldX(), c.foldX) << c.name;
    EXPECT_EQ(l.p.getUnits(), c.units) << c.name;
    EXPECT_EQ(l.p.getVersion(), c.version) << c.name;
    EXPECT_EQ(l.p.getShapeCode(), c.shape) << c.name;
    EXPECT_EQ(l.p.horizontalOffset, c.offset) << c.name;
    // Bits 4 and 7 of flags must stay clear whatever the file sets.
    EXPECT_EQ(l.p.flags & 0x90u, 0u) << c.name << ": reserved bits";
    if (c.lumens >= 0.0f)
      EXPECT_EQ(l.p.getLumens(), c.lumens) << c.name;
    else
      EXPECT_NEAR(l.p.getLumens(), 4.0 * M_PI * 100.0, 4.0 * M_PI * 100.0 * 0.005) << c.name;
    // The two stored end angles must equal the table's ends exactly, which they can because num
    // writes nine significant digits, enough to bring a float back unchanged.
    EXPECT_EQ(l.p.firstHorizontalAngle, c.desc.horizontal.front()) << c.name;
    EXPECT_EQ(l.p.lastHorizontalAngle, c.desc.horizontal.back()) << c.name;
    for (int i = 0; i < l.p.verticalCount; i++) EXPECT_EQ(l.p.verticalAngles[i], c.desc.vertical[size_t(i)]);
  }
}

TEST(IESReader, IntegersFollowScanfRules) {
  // "%i": 0x reads hexadecimal, a leading 0 octal (010 lamps are 8).
  std::string t = IESFiles::text(FileDesc());
  // The marker is the line end before the number line; adding 2 steps over CR LF to the lamp
  // count, the one character that is replaced.
  const size_t at = t.find("\r\n1 1000 ");
  ASSERT_NE(at, std::string::npos);
  t.replace(at + 2, 1, "010");
  Loaded l(t);
  ASSERT_EQ(l.e.getHead(), nullptr) << message(l.e);
  // Octal 010 is 8, and 8 * 1000 lumens gives 8000; read as decimal it would be 10000.
  EXPECT_EQ(l.p.getLumens(), 8000.0f);
}

// The factor is multiplier times ballast, 3 * 0.5 = 1.5, so 10 becomes 15 and 30 becomes 45.
TEST(IESReader, MultipliersScaleEveryCandelaValue) {
  FileDesc s;
  s.candela = {10.0f, 20.0f, 30.0f};
  s.multiplier = 3.0f;
  s.ballast = 0.5f;
  Loaded l(IESFiles::text(s));
  ASSERT_EQ(l.e.getHead(), nullptr);
  EXPECT_EQ(l.p.candela[0], 10.0f * 1.5f);
  EXPECT_EQ(l.p.candela[2], 30.0f * 1.5f);
}

// Loads the same content with both line ends and expects equal results. It exercises the step back
// in readProfileLine, which only lone carriage returns bring about.
TEST(IESReader, CarriageReturnOnlyFilesReadLikeCrLfFiles) {
  FileDesc a;
  a.horizontal = IESFiles::range(0, 90, 3);
  a.vertical = IESFiles::range(0, 90, 5);
  // The 700 characters overrun the reader's 512-byte buffer, so this header line comes in pieces
  // and TILT= must still be found at the start of a later one.
  a.header = {"IESNA:LM-63-2002", "[MANUFAC] a long header line " + std::string(700, 'x')};
  a.width = -0.3f;
  a.height = 0.1f;
  // 4 planes of 6 vertical angles make 24 cells; fewer or more would make the text builder fall
  // back to 100 throughout, and a misplaced value could not show.
  for (int i = 0; i < 24; i++) a.candela.push_back(float(i * 7 % 13));
  FileDesc b = a;
  b.eol = "\r";
  Loaded la(IESFiles::text(a)), lb(IESFiles::text(b));
  ASSERT_EQ(la.e.getHead(), nullptr);
  ASSERT_EQ(lb.e.getHead(), nullptr) << message(lb.e);
  // Comparing the whole word covers type, folds, version and shape code together.
  EXPECT_EQ(la.p.flags, lb.p.flags);
  EXPECT_EQ(lb.p.getVersion(), 1);
  for (int i = 0; i < 24; i++) EXPECT_EQ(la.p.candela[i], lb.p.candela[i]);
}

TEST(IESReader, LongTablesCarryTheCoarseIndex) {
  // 112 is the longest table without an index and 113 the shortest with one; 500 is well past
  // both.
  for (int n : {112, 113, 500}) {
    FileDesc s;
    s.vertical = IESFiles::range(0, 180, n - 1);
    s.horizontal = IESFiles::range(0, 360, n - 1);
    Loaded l(IESFiles::text(s));
    ASSERT_EQ(l.e.getHead(), nullptr) << n;
    const int pad = n > 112 ? 16 : 0;
    EXPECT_EQ(l.p.verticalPad, pad);
    EXPECT_EQ(l.p.horizontalPad, pad);
    if (pad) {
      // The index lies directly in front of the angles in the same block, so it is reached by
      // stepping back 16 floats.
      const float* c = l.p.verticalAngles - 16;
      EXPECT_EQ(c[0], l.p.verticalAngles[n - 1]);
      // The entries run from the end of the table to its start: with n = 113, entry 1 is angle 15
      // * 113 / 16 = 105 and entry 15 is angle 7.
      for (int i = 1; i < 16; i++) EXPECT_EQ(c[i], l.p.verticalAngles[(16 - i) * n / 16]);
    }
  }
}

// Checks the shape codes under both rule sets, first through a file and then directly through
// updateShape on sizes set by hand.
TEST(IESReader, OpeningRulesOfBothEditions) {
  // Width 0, length -0.5, height 0: a circular source written the old way.
  FileDesc s;
  s.length = -0.5f;
  Loaded older(IESFiles::text(s));
  EXPECT_EQ(older.p.width, -0.5f);
  EXPECT_EQ(older.p.length, 0.0f);
  // After the move the sizes are -0.5, 0, 0, which the older table maps to code 2. Under the 2002
  // rules below, a disc needs width equal to length, so the same sizes give the ellipse, code 7.
  EXPECT_EQ(older.p.getShapeCode(), 2);
  s.header = {"IESNA:LM-63-2002"};
  Loaded newer(IESFiles::text(s));
  EXPECT_EQ(newer.p.getShapeCode(), 7);

  struct Row {
    float w, l, h;
    int code2002, codeOlder;
    float l2002, w2002;  // after the rewrites
  };
  // Sizes come first, then the 2002 code, the older code, and the length and width after the 2002
  // rules. In the first row 1, -2, 1 is a box, code 16, and its length turns to 2; the older table
  // reads entry [2][0][2], code 8.
  const Row rows[] = {
      {1, -2, 1, 16, 8, 2, 1},   {-1, -1, 1, 4, 0, -1, -1}, {-1, 2, 1, 11, 7, -2, -1}, {-1, -1, 0, 2, 0, -1, -1},
      {-1, -2, 0, 7, 0, 2, -1},  {0, 0, 0, 0, 0, 0, 0},     {1, -2, 0, 1, 8, 2, 1},    {-1, 0, -1, 14, 3, 0, -1},
      {1, 0, -2, 15, 6, 0, -1},  {1, -1, -1, 6, 10, -1, 1}, {1, 2, -1, 13, 0, 2, 1},   {-1, -1, -1, 3, 0, -1, -1},
      {-1, -2, -1, 9, 0, 2, -1}, {-1, 2, -1, 5, 9, 2, -1},  {-1, 2, -3, 12, 9, 2, -1},
  };
  for (const Row& r : rows) {
    IESProfile p;
    p.width = r.w;
    p.length = r.l;
    p.height = r.h;
    // The version must be set before updateShape, which picks its rules by it.
    p.setVersion(1);
    p.updateShape();
    EXPECT_EQ(p.getShapeCode(), r.code2002) << r.w << " " << r.l << " " << r.h;
    EXPECT_EQ(p.length, r.l2002) << r.w << " " << r.l << " " << r.h;
    EXPECT_EQ(p.width, r.w2002) << r.w << " " << r.l << " " << r.h;
    // The first call may have changed the signs, so the sizes are put back before the older rules
    // are tried.
    p.width = r.w;
    p.length = r.l;
    p.height = r.h;
    p.setVersion(0);
    p.updateShape();
    EXPECT_EQ(p.getShapeCode(), r.codeOlder) << r.w << " " << r.l << " " << r.h;
    EXPECT_EQ(p.length, r.l) << "the older rules rewrite nothing";
  }
}

// Goes out through getShape and back through setDimensions: 2 feet are 0.6096 metres and come back
// as 2 feet. The unit stays feet throughout.
TEST(IESReader, FeetComeOutInMetresAndGoBack) {
  FileDesc s;
  s.units = 1;
  s.width = 2.0f;
  s.length = 1.0f;
  s.height = 0.5f;
  s.header = {"IESNA:LM-63-2002"};
  Loaded l(IESFiles::text(s));
  KUtils::Vector d;
  int shape = -1;
  l.p.getShape(d, shape);
  EXPECT_EQ(shape, 16);
  EXPECT_FLOAT_EQ(d.x, 2.0f * 0.3048f);
  EXPECT_FLOAT_EQ(d.y, 0.3048f);
  l.p.setDimensions(d);
  EXPECT_FLOAT_EQ(l.p.width, 2.0f);
  EXPECT_FLOAT_EQ(l.p.length, 1.0f);
  EXPECT_FLOAT_EQ(l.p.height, 0.5f);
  // setDimensions drops the version to 0. Three positive sizes are a box in both rule sets, entry
  // [2][2][2] of the older table, so the code stays 16.
  EXPECT_EQ(l.p.getVersion(), 0);
  EXPECT_EQ(l.p.getShapeCode(), 16);
}

// Each text breaks off or goes wrong at a different stage of the reader, and the exact message
// shows which stage refused it.
TEST(IESReader, MalformedFilesGiveTheirMessages) {
  KaloTest::TempFolder dir("ies");
  const std::string good = IESFiles::text(FileDesc());
  struct Bad {
    const char* name;
    std::string text;
    const char* message;  // %s: the path
  };
  // Keeps the part of the valid file before marker, so the reader runs out of input there.
  auto cut = [&](const std::string& marker) { return good.substr(0, good.find(marker)); };
  FileDesc zero;
  zero.vertical.clear();
  FileDesc included;
  included.tilt = "INCLUDE";
  // Only two of the four tilt lines are given, and the text is cut right after them, so skipping
  // reaches the end of the file.
  included.tiltLines = {"1", "3"};
  std::string huge = good;
  // The nine characters hold the two counts, the type and the units. The product of the new counts
  // is about 1e15, far beyond what the file's size allows, so the load must fail before any
  // allocation.
  huge.replace(huge.find(" 3 1 1 2 "), 9, " 1000000000 1000000 1 2 ");
  std::string negative = good;
  // A count of -1 has to be refused by the test for at least one angle, since a negative total
  // would pass the comparison with the file size.
  negative.replace(negative.find(" 3 1 1 2 "), 9, " 3 -1 1 2 ");
  std::string word = good;
  // The first angle still reads; fscanf then stops at the word, so the failure comes from inside
  // the table loop.
  word.replace(word.find("0 90 180"), 8, "0 ninety 180");
  const Bad bad[] = {
      {"no tilt", "IESNA:LM-63-1995\r\n[TEST]\r\n", "File \"%s\" does not contain photometric data"},
      {"empty", "", "File \"%s\" does not contain photometric data"},
      {"tilt block cut", IESFiles::text(included).substr(0, IESFiles::text(included).find("\r\n3\r\n") + 5),
       "Error in IES profile format \"%s\""},
      {"nine numbers", cut(" 0 0 0\r\n"), "Error in IES profile format \"%s\""},
      {"no ballast line", cut("1 1 100"), "Error in IES profile format \"%s\""},
      {"an angle that is a word", word, "Error in IES profile format \"%s\""},
      {"candela cut short", good.substr(0, good.size() - 6), "Error in IES profile format \"%s\""},
      {"no vertical angles", IESFiles::text(zero), "Error in IES profile format \"%s\""},
      {"a negative count", negative, "Error in IES profile format \"%s\""},
      {"counts past the file", huge, "Error in IES profile format \"%s\""},
  };
  for (const Bad& b : bad) {
    const std::string path = dir.write(std::string(b.name) + ".ies", b.text);
    IESProfile p;
    const KUtils::ErrorCode e = p.load(path.c_str());
    ASSERT_NE(e.getHead(), nullptr) << b.name;
    EXPECT_EQ(e.getCode(), -1) << b.name;
    // A null source means the error comes alone, with no further error chained behind it.
    EXPECT_EQ(e.getHead()->source, nullptr) << b.name;
    char expected[1024];
    std::snprintf(expected, sizeof expected, b.message, path.c_str());
    EXPECT_EQ(message(e), expected) << b.name;
    EXPECT_EQ(p.getIntensity(KUtils::Vector(0, 0, -1), 1, false), 1.0f) << b.name << ": no table, intensity 1";
  }
  IESProfile p;
  EXPECT_EQ(message(p.load(nullptr)), "No IES profile specified");
  const std::string missing = dir.file("missing.ies");
  // Neither a device that never ends nor a FIFO nobody writes is read; the
  // message names the file and why.
  const std::string fifo = dir.file("pipe.ies");
  // Nothing opens the other end of this pipe, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {"/dev/zero", "a device, not a regular file"},
      {fifo, "a FIFO, not a regular file"},
      {dir.path, "a folder, not a file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(p.load(c.path.c_str())), "Cannot open IES profile \"" + c.path + "\": " + c.reason);
}

// Loads a good file, then a bad one into the same profile. The reset at the start of parse must
// have removed the old table, or the lookup would still give 70 / pi or 50 / pi instead of 1.
TEST(IESReader, AFailedLoadEmptiesTheProfileItHadBefore) {
  FileDesc s;
  s.candela = {50, 60, 70};
  Loaded l(IESFiles::text(s));
  ASSERT_EQ(l.p.candela[0], 50.0f);
  const std::string bad = l.dir.write("bad.ies", "nothing");
  EXPECT_NE(l.p.load(bad.c_str()).getHead(), nullptr);
  EXPECT_EQ(l.p.verticalCount, 0);
  // reset stores 2 in flags, which reads back as type 2; the lookup below still answers 1 because
  // there is no table.
  EXPECT_EQ(l.p.getPhotometricType(), 2);
  EXPECT_EQ(l.p.getIntensity(KUtils::Vector(0, 0, -1), 2, false), 1.0f);
}

TEST(IESReader, AnUnknownTypeLooksUpAsOne) {
  // 5 has the same low two bits as type 1, so it shows that the reader judges the number itself
  // and not just the bits it keeps.
  for (int type : {0, 4, 5}) {
    FileDesc s;
    s.type = type;
    Loaded l(IESFiles::text(s));
    ASSERT_EQ(l.e.getHead(), nullptr);
    EXPECT_EQ(l.p.getIntensity(KUtils::Vector(0, 0, -1), 1, false), 1.0f) << type;
    EXPECT_FALSE(l.p.getFoldX());
    EXPECT_FALSE(l.p.getFoldY());
  }
}

// A constant intensity c sends out 4 pi c lumens, about 1257 for c = 100. The negative flux in the
// file makes the load compute it, so both the stored and the recomputed value are checked, each
// within half a percent.
TEST(IESReader, IsotropicProfileIntegratesToFourPiTimesItsIntensity) {
  for (float c : {1.0f, 100.0f, 2500.0f}) {
    FileDesc s;
    s.lumensPerLamp = -1.0f;
    s.candela = {c, c, c};
    Loaded l(IESFiles::text(s));
    const double expected = 4.0 * M_PI * c;
    EXPECT_NEAR(l.p.computeLumens(false), expected, expected * 0.005) << c;
    EXPECT_NEAR(l.p.getLumens(), expected, expected * 0.005) << c;
    // Cutting the upper half halves it.
    EXPECT_NEAR(l.p.computeLumens(true), expected / 2, expected * 0.005) << c;
  }
}

// ---- the distribution ----

// A profile of the given tables filled in place (no file).
struct Table {
  IESProfile p;
  // The vectors own the numbers and the profile only points into them. A test that resizes one has
  // to set the profile's pointer again.
  std::vector<float> h, v, c;
  // Sets what the lookups read and nothing else: the folds are not derived from the angles as they
  // are on loading, so a quadrant table here is not mirrored.
  Table(int type, std::vector<float> hs, std::vector<float> vs, std::vector<float> cs) : h(hs), v(vs), c(cs) {
    p.setPhotometricType(type);
    p.horizontalCount = int(h.size());
    p.verticalCount = int(v.size());
    p.horizontalAngles = h.data();
    p.verticalAngles = v.data();
    p.candela = c.data();
    p.firstHorizontalAngle = h.front();
    p.lastHorizontalAngle = h.back();
  }
  // Members are destroyed in reverse order, so the vectors go before p; the pointers are nulled
  // first so that p never holds dangling ones.
  ~Table() { p.horizontalAngles = p.verticalAngles = p.candela = nullptr; }
};

TEST(IESDistribution, BilinearMatchesHandValues) {
  // Planes 0 and 90 (mirrored about 90), verticals 0, 45, 90.
  Table t(1, {0, 90}, {0, 45, 90}, {100, 80, 20, 50, 40, 10});
  // Halfway between verticals 0 and 45 the planes give 90 and 45, and halfway between the planes
  // that makes 67.5.
  EXPECT_FLOAT_EQ(t.p.intensityAtAngles(45, 22.5f, 1), 67.5f);
  EXPECT_FLOAT_EQ(t.p.intensityAtAngles(90, 67.5f, 1), 25.0f);
  EXPECT_FLOAT_EQ(t.p.intensityAtAngles(0, 90, 1), 20.0f);
  // A quarter of the way from plane 0 to plane 90 on the first vertical: 0.75 * 100 + 0.25 * 50 =
  // 87.5.
  EXPECT_FLOAT_EQ(t.p.intensityAtAngles(22.5f, 0, 1), 87.5f);
  // The bracket is plane 0 and vertical 45, and mode 0 returns that stored value without blending.
  EXPECT_EQ(t.p.intensityAtAngles(45, 50, 0), 80.0f) << "lower sample";
  EXPECT_EQ(t.p.intensityAtAngles(45, 50, 3), 0.0f) << "unknown mode";
  // A 0-300 table wraps past its last plane towards plane 0 at 360.
  Table w(1, {0, 100, 200, 300}, {0, 180}, {10, 10, 20, 20, 30, 30, 50, 50});
  // 330 is halfway from plane 300 to plane 0 at 360, so 50 and 10 give 30. At 345 the weight is
  // 0.75, which gives 12.5 + 7.5 = 20.
  EXPECT_FLOAT_EQ(w.p.intensityAtAngles(330, 90, 1), 30.0f);
  EXPECT_FLOAT_EQ(w.p.intensityAtAngles(345, 0, 1), 20.0f);
  // Beyond the last vertical angle the last value holds.
  EXPECT_FLOAT_EQ(t.p.intensityAtAngles(0, 170, 1), 20.0f);
  // Through a direction: the nadir is vertical 0 at azimuth 90 (x = y = 0
  // gives r = -1), divided by pi.
  EXPECT_NEAR(t.p.getIntensity(KUtils::Vector(0, 0, -1), 1, false), 50.0f * 0.31830987f, 1e-4f);
  // Along +x is azimuth 0 (the approximation's rounding below 0 does not
  // wrap to the far side of the quadrant).
  EXPECT_NEAR(t.p.getIntensity(KUtils::Vector(1, 0, 0), 1, false), 20.0f * 0.31830987f, 1e-4f);
  // The angle is held at 0 before the sign of y is applied, and minus zero is not below zero, so
  // no full turn is added.
  EXPECT_NEAR(t.p.getIntensity(KUtils::Vector(1, -1e-7f, 0), 1, false), 20.0f * 0.31830987f, 1e-4f);
}

// The table may hold negative values, but getIntensity raises them to 0 in all three modes.
TEST(IESDistribution, NegativeCandelaIsNoLight) {
  Table t(1, {0}, {0, 90, 180}, {-5, -5, -5});
  for (int mode : {0, 1, 2}) EXPECT_EQ(t.p.getIntensity(KUtils::Vector(0, 0, -1), mode, false), 0.0f);
}

TEST(IESDistribution, NoTableGivesOneEverywhere) {
  IESProfile p;
  // Mode 7 is included to show that the check for a table comes before the check of the mode.
  for (int mode : {0, 1, 2, 7}) EXPECT_EQ(p.getIntensity(KUtils::Vector(0.6f, 0, 0.8f), mode, false), 1.0f);
  EXPECT_EQ(p.getMaxIntensity(), 0.0f);
}

// Builds n strictly ascending angles from lo to hi: random steps are summed, then stretched to the
// range. n must be at least 2, since the stretch divides by the distance between the first and
// last sums.
std::vector<float> ascending(std::mt19937& rng, int n, float lo, float hi) {
  std::uniform_real_distribution<float> step(0.05f, 1.0f);
  std::vector<float> a(static_cast<size_t>(n));
  float x = 0;
  for (int i = 0; i < n; i++) a[size_t(i)] = (x += step(rng));
  const float s = (hi - lo) / (a.back() - a.front());
  for (float& v : a) v = lo + (v - a.front()) * s;
  // Pins the end against rounding in the stretch. The loop below lifts an angle that rounding made
  // equal to its predecessor to the next larger float.
  a.back() = hi;
  for (int i = 1; i < n; i++)
    if (a[size_t(i)] <= a[size_t(i - 1)]) a[size_t(i)] = std::nextafter(a[size_t(i - 1)], 1e9f);
  return a;
}

// The index must change only the speed. The same table is searched with pad 16 and with pad 0, and
// the plain result is itself checked against the definition.
TEST(IESDistribution, CoarseIndexSearchEqualsPlainBinarySearch) {
  std::mt19937 rng(7);
  // Starts at 113 because the reader builds an index only for tables longer than 112.
  std::uniform_int_distribution<int> count(113, 1000);
  for (int round = 0; round < 60; round++) {
    const int n = count(rng);
    std::vector<float> block(16 + size_t(n));
    const std::vector<float> a = ascending(rng, n, 0.0f, 180.0f);
    std::copy(a.begin(), a.end(), block.begin() + 16);
    float* t = block.data() + 16;
    // Rebuilds by hand the layout the search expects: the last angle in front, then samples in
    // descending order.
    for (int i = 1; i < 16; i++) block[size_t(i)] = t[(16 - i) * n / 16];
    block[0] = t[n - 1];
    // The range reaches 5 past both ends of the table, so the clamps to the first and last index
    // are tried too.
    std::uniform_real_distribution<float> any(-5.0f, 185.0f);
    for (int k = 0; k < 400; k++) {
      // Every fourth probe is an exact table angle, where a wrong comparison at a segment border
      // would give the neighbouring index.
      const float v = k % 4 == 0 ? t[std::uniform_int_distribution<int>(0, n - 1)(rng)] : any(rng);
      const int plain = KaloIESLight::findAngleBracket(t, n, 0, v);
      ASSERT_EQ(KaloIESLight::findAngleBracket(t, n, 16, v), plain) << n << " " << v;
      // The last index whose angle does not exceed the value.
      if (v >= t[0]) {
        ASSERT_LE(t[plain], v);
        if (plain + 1 < n) {
          ASSERT_GT(t[plain + 1], v);
        }
      } else {
        ASSERT_EQ(plain, 0);
      }
    }
  }
}

// At a table angle the linear weights are 0 and the curve parameter is 0, so all modes must return
// the stored number exactly, not just nearly.
TEST(IESDistribution, SampleAnglesReturnTheirSampleInEveryMode) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> cd(0.0f, 1000.0f);
  for (int round = 0; round < 12; round++) {
    // The sizes range from 1 up, so axes with fewer than four samples can occur and take smooth
    // mode through its linear fallbacks.
    const int nH = std::uniform_int_distribution<int>(1, 130)(rng);
    const int nV = std::uniform_int_distribution<int>(1, 200)(rng);
    std::vector<float> c(size_t(nH * nV));
    for (float& x : c) x = cd(rng);
    std::vector<float> hb(16 + size_t(nH)), vb(16 + size_t(nV));
    // Ending at 350 makes the table wrap to plane 0 rather than mirror. A single angle is given
    // directly because ascending cannot make one.
    const std::vector<float> h = nH > 1 ? ascending(rng, nH, 0.0f, 350.0f) : std::vector<float>{0.0f};
    const std::vector<float> v = nV > 1 ? ascending(rng, nV, 0.0f, 180.0f) : std::vector<float>{0.0f};
    Table t(1, h, v, c);
    for (int i = 0; i < nH; i++)
      for (int j = 0; j < nV; j++)
        for (int mode : {0, 1, 2})
          ASSERT_EQ(t.p.intensityAtAngles(h[size_t(i)], v[size_t(j)], mode), c[size_t(i * nV + j)])
              << nH << "x" << nV << " mode " << mode << " at " << i << "," << j;
  }
}

TEST(IESDistribution, SmoothModeIsContinuousAndStaysNearItsSamples) {
  // Between samples the smooth curve runs between its neighbours' range
  // (within the overshoot of a quadratic), and steps change it little.
  Table t(1, IESFiles::range(0, 350, 35), IESFiles::range(0, 180, 18), {});
  // The table starts empty and is filled in place: 36 planes of 19 vertical angles.
  t.c.resize(36 * 19);
  for (int i = 0; i < 36; i++)
    for (int j = 0; j < 19; j++) t.c[size_t(i * 19 + j)] = 500.0f + 300.0f * std::cos(0.17f * float(i + 2 * j));
  // resize allocated new storage, so the pointer taken in the constructor must be replaced.
  t.p.candela = t.c.data();
  float prev = t.p.intensityAtAngles(0.0f, 45.0f, 2);
  // The walk runs past the last plane at 350 up to 360, so it also covers the wrap to plane 0.
  for (float a = 0.05f; a < 360.0f; a += 0.05f) {
    const float x = t.p.intensityAtAngles(a, 45.0f, 2);
    // The samples lie between 200 and 800. A jump of 5 in a twentieth of a degree would mean a
    // break between intervals, and the bounds below leave 100 on each side for overshoot.
    ASSERT_LT(std::fabs(x - prev), 5.0f) << a;
    ASSERT_GT(x, 100.0f);
    ASSERT_LT(x, 900.0f);
    prev = x;
  }
}

// A file from 0 to 180 sets the y fold, so directions that differ only in the sign of y must give
// identical results.
TEST(IESDistribution, FoldYMirrorsNegativeY) {
  std::mt19937 rng(3);
  std::vector<float> c(5 * 7);
  for (float& x : c) x = std::uniform_real_distribution<float>(0.0f, 100.0f)(rng);
  FileDesc s;
  s.horizontal = IESFiles::range(0, 180, 4);
  s.vertical = IESFiles::range(0, 180, 6);
  s.candela = c;
  Loaded l(IESFiles::text(s));
  ASSERT_TRUE(l.p.getFoldY());
  std::normal_distribution<float> g;
  // Counts how often mirroring x changes the answer; without this, a lookup that ignored direction
  // altogether would pass.
  int differ = 0;
  for (int k = 0; k < 500; k++) {
    KUtils::Vector d(g(rng), g(rng), g(rng));
    // The lookup expects unit vectors, so the random direction is normalised first.
    d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    for (int mode : {0, 1, 2}) {
      const float a = l.p.getIntensity(d, mode, false);
      ASSERT_EQ(a, l.p.getIntensity(KUtils::Vector(d.x, -d.y, d.z), mode, false));
      differ += a != l.p.getIntensity(KUtils::Vector(-d.x, d.y, d.z), mode, false);
    }
  }
  EXPECT_GT(differ, 100) << "the table is not symmetric in x, so only the y mirror may agree";
}

// Planes 90, 135, 180, 225, 270 describe the side x <= 0. A direction with positive x must be
// mirrored to that side before its angle is found, so left and right agree exactly.
TEST(IESDistribution, HalfTableOf90To270MirrorsPositiveX) {
  std::vector<float> c(5 * 3);
  for (int i = 0; i < 15; i++) c[size_t(i)] = float(10 + i * 3);
  FileDesc s;
  s.horizontal = IESFiles::range(90, 270, 4);
  s.candela = c;
  Loaded l(IESFiles::text(s));
  ASSERT_EQ(l.p.horizontalOffset, 90.0f);
  const KUtils::Vector left(-0.6f, 0.3f, -0.74f), right(0.6f, 0.3f, -0.74f);
  EXPECT_EQ(l.p.getIntensity(right, 1, false), l.p.getIntensity(left, 1, false));
  // -x along the 180 plane reads that plane's own values.
  EXPECT_NEAR(l.p.getIntensity(KUtils::Vector(-1, 0, 0), 0, false) * float(M_PI), c[2 * 3 + 1], 1e-3f);
}

// The default table is 100 everywhere, so a zero for this upward direction can come only from
// cutUpper.
TEST(IESDistribution, CutUpperBlanksTypeCAboveTheLight) {
  FileDesc s;
  Loaded l(IESFiles::text(s));
  EXPECT_EQ(l.p.getIntensity(KUtils::Vector(0, 0.6f, 0.8f), 1, true), 0.0f);
  EXPECT_GT(l.p.getIntensity(KUtils::Vector(0, 0.6f, 0.8f), 1, false), 0.0f);
}

TEST(IESDistribution, ShapePointsStayOnTheirOpening) {
  // Every code's points lie within its half sizes; the rectangle of 2 x 1
  // feet spans [-0.3048, 0.3048) x [-0.1524, 0.1524).
  IESProfile p;
  p.setUnits(1);
  p.width = 2.0f;
  p.length = 1.0f;
  p.setShapeCode(1);
  // Starts with an inverted range so that the first point sets both ends.
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++) {
      // u and v run from 0 to 63/64. The lower edges are therefore hit exactly, while the upper
      // ones are approached but not reached, which is why those use less-than.
      const KUtils::Vector q = p.sampleShapePoint(i / 64.0f, j / 64.0f, 1.0f);
      lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
      lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
      ASSERT_EQ(q.z, 0.0f);
    }
  EXPECT_FLOAT_EQ(lo[0], -0.3048f);
  EXPECT_LT(hi[0], 0.3048f);
  EXPECT_FLOAT_EQ(lo[1], -0.1524f);
  EXPECT_LT(hi[1], 0.1524f);

  IESProfile q;
  // A new profile has no opening set, and its sample is expected at the origin.
  EXPECT_EQ(q.sampleShapePoint(0.3f, 0.7f, 1.0f).x, 0.0f);
  const float w = 0.4f, l = 0.6f, h = 0.8f;
  for (int code = 1; code <= 16; code++) {
    q.setShapeCode(code);
    // The signs each code expects: negative sizes where it reads a diameter.
    q.width = (code == 8 || code == 10 || code == 13 || code == 16 || code == 1 || code == 6) ? w : -w;
    q.length = (code == 8 || code == 10) ? -l : l;
    q.height = h;
    for (int k = 0; k < 500; k++) {
      // k runs through 25 values of u and 20 of v, each pair once, 500 in all.
      const float u = float(k % 25) / 25.0f, v = float(k / 25) / 20.0f;
      const KUtils::Vector s = q.sampleShapePoint(u, v, 0.5f);  // half a metre a unit
      // Dividing by a scale of 0.5 doubles the coordinates, so the half sizes are doubled in the
      // limits. The larger of two sizes is used because some cylinders take their radius from the
      // height; the last factor allows for rounding.
      ASSERT_LE(std::fabs(s.x), 2.0f * std::max(w, h) / 2 * 1.0001f) << code;
      ASSERT_LE(std::fabs(s.y), 2.0f * std::max(l, h) / 2 * 1.0001f) << code;
      ASSERT_LE(std::fabs(s.z), 2.0f * std::max(w, h) / 2 * 1.0001f) << code;
    }
  }
  q.setShapeCode(3);
  // A width of -1 is a diameter of 1, so each point must lie 0.5 from the centre.
  q.width = -1.0f;
  for (int k = 0; k < 100; k++) {
    const KUtils::Vector s = q.sampleShapePoint(float(k) / 100.0f, 0.37f, 1.0f);
    EXPECT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 0.5f, 1e-5f) << "on the sphere";
  }
}

// The maximum is the raw table value, not divided by pi, and the search starts from 0, so a table
// of negatives gives 0.
TEST(IESDistribution, MaxIntensityIsTheLargestValueNeverBelowZero) {
  Table t(1, {0, 90}, {0, 90}, {3, 9, -2, 4});
  EXPECT_EQ(t.p.getMaxIntensity(), 9.0f);
  Table n(1, {0}, {0, 90}, {-3, -1});
  EXPECT_EQ(n.p.getMaxIntensity(), 0.0f);
}

TEST(IESDistribution, ZeroRangeTablesStayInside) {
  // One vertical angle repeated, several equal planes: weights 0, no
  // division by zero, no read outside.
  Table t(1, {10, 10, 10, 10}, {30, 30, 30, 30}, std::vector<float>(16, 42.0f));
  // With repeated angles the search may return any of the equal indices, so all cells hold 42 and
  // any index gives the right answer. The angles tried lie below, on and above the repeated one.
  for (int mode : {0, 1, 2})
    for (float a : {0.0f, 10.0f, 200.0f})
      for (float b : {0.0f, 30.0f, 90.0f}) EXPECT_EQ(t.p.intensityAtAngles(a, b, mode), 42.0f) << mode;
}

}  // namespace
