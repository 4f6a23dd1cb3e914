// The profile files: what the writer writes reads back, the strict number
// grammar, the version line, and files that are no profile at all.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "physcamera/lensprofile.h"

namespace KUtils {
namespace {

// Tests lens profiles along two paths: records saved to a file and loaded back, and text handed
// straight to the parser. The round trips compare fields within the printed precision and also
// compare whole files byte for byte. Refusals are checked by code and message, together with what
// is left in the profile or on disk. Tests that touch files each make their own temporary folder;
// the one piece of process-wide state is the numeric locale, which one test changes and must put
// back.
std::string message(const ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }
std::string source(const ErrorCode& e) { return e.getHead() ? e.getHead()->source : ""; }

// Opened as binary so that line ends and carriage returns arrive as stored. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies at most the field's size less one. strncpy adds no terminator to a name that long, so the
// last byte has to be zero from the construction of the record.
CalibrationPhoto record(float focal, int flags, DistortionParams p, const char* name) {
  CalibrationPhoto r;
  r.focalLength = focal;
  r.flags = flags;
  r.params = p;
  std::strncpy(r.calibrationPhotoFile, name, sizeof(r.calibrationPhotoFile) - 1);
  return r;
}

// The values are chosen to lose digits in print, so the comparison allows half a unit of the last
// printed decimal and no more.
TEST(LensProfileFile, WrittenProfileReadsBackToThePrintedPrecision) {
  KaloTest::TempFolder dir;
  DistortionProfile profile;
  profile.append(record(24.0004f, 1, {0.98765432, 0.0123456789, -0.00456789, 1.0001, 0.02, -0.03}, "wide.jpg"));
  profile.append(record(50.5f, 6, {1.0, -0.25, 0.125, 0.9, -0.0000001, 0.5}, ""));
  // Negative numbers in every kind of field, and a name with a blank and an equals sign: the value
  // has to run from the first equals sign to the end of the line.
  profile.append(record(-3.25f, -7, {-1.5, 3.0, 2.0, 1.0, 0.0, 0.0}, "a b=c"));
  const std::string path = dir.file("lens.kllens");
  ErrorCode e = saveDistortionProfile(path.c_str(), profile);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  DistortionProfile back;
  back.append(CalibrationPhoto());  // replaced, not added to
  e = loadDistortionProfile(path.c_str(), back);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(back.count(), profile.count());
  for (int i = 0; i < profile.count(); i++) {
    SCOPED_TRACE(i);
    // Three decimals are printed, so rounding moves a value by at most 0.0005: 24.0004 is written
    // as 24.000 and comes back 0.0004 lower. The 1e-6 leaves room for float rounding.
    EXPECT_NEAR(back[i].focalLength, profile[i].focalLength, 0.0005 + 1e-6);
    EXPECT_EQ(back[i].flags, profile[i].flags);
    EXPECT_STREQ(back[i].calibrationPhotoFile, profile[i].calibrationPhotoFile);
    // Seven decimals are printed, which gives half a unit of 5e-8.
    for (int k = 0; k < 6; k++) EXPECT_NEAR(back[i].params[k], profile[i].params[k], 5e-8 + 1e-12) << k;
  }
  // No temporary is left beside it.
  EXPECT_FALSE(std::ifstream(path + ".kalotmp" + std::to_string(long(::getpid()))).good());
  // The text is the format's, line by line.
  const std::string text = slurp(path);
  EXPECT_EQ(text.substr(0, 12), "version 0.2\n");
  // Records are numbered from 0, so this is the second one. Its empty name still gets a line, with
  // nothing after the equals sign.
  EXPECT_NE(text.find("# Calibration photo #1 begin\ncalibrationPhotoFile=\nfocalLength=50.500\nk0=1.0000000\n"
                      "k1=-0.2500000\nk2=0.1250000\nsqueeze=0.9000000\nlambda_x=-0.0000001\nlambda_y=0.5000000\n"
                      "flags=6\n# Calibration photo #1 end\n\n"),
            std::string::npos)
      << text;
}

// Every field at its extremes: what the writer takes, it writes so that the
// reader reads back the values its text shows (a second save writes the
// same bytes); values the text shows exactly come back to the bit.
TEST(LensProfileFile, EveryProfileTheWriterWritesReadsBackEqual) {
  KaloTest::TempFolder dir;
  // At seven decimals 1e-7 still shows as 0.0000001, while 4e-8 shows as zero. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so the entry is really 2^53.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            1e-7,
                            -1e-7,
                            4e-8,
                            0.1,
                            123456789.125,
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            9007199254740993.0,
                            1e300,
                            -1e300};
  const float floats[] = {0.0f,
                          -0.0f,
                          0.001f,
                          24.0004f,
                          1e-30f,
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          16777217.0f,
                          1e30f};
  const std::int32_t flags[] = {0, 1, -1, std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::min()};
  // The longest name that fits, with one byte left for the terminator. The string must outlive
  // names, which keeps a pointer into it.
  const std::string longName(CalibrationPhoto::kNameSize - 1, 'n');
  // The awkward names look like format text: an end marker inside a value must not close the
  // block, and a carriage return in mid-name must not start a new line with a k0 key.
  const char* const names[] = {"", "a b=c", "# Calibration photo #0 end", longName.c_str(), "x\ty", "a\rk0=5"};
  DistortionProfile profile;
  int n = 0;
  // Each field takes each of its extremes in some record, beside the others'.
  for (double d : doubles)
    for (int k = 0; k < DistortionParams::kCount; k++) {
      DistortionParams p;
      p[k] = d;
      // The next field gets another extreme, three entries on from n. This also fills the gap left
      // by the break below: fields 4 and 5 miss the last value, -1e300, in their own turn and get
      // it here at n = 81 and n = 64.
      p[(k + 1) % DistortionParams::kCount] = doubles[(n + 3) % std::size(doubles)];
      profile.append(
          record(floats[n % std::size(floats)], flags[n % std::size(flags)], p, names[n % std::size(names)]));
      n++;
      // Leaves the inner loop only. 17 values times 6 fields would make 102 records, so the
      // hundredth comes in the last value's turn, at k = 3, and the outer loop ends there as well.
      if (profile.count() == 100) break;
    }
  // Guards the coverage: if the tables shrink, the test fails instead of quietly checking fewer
  // records.
  ASSERT_GE(profile.count(), 90);
  const std::string path = dir.file("extremes.kllens");
  ErrorCode e = saveDistortionProfile(path.c_str(), profile);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  const std::string written = slurp(path);
  DistortionProfile back;
  e = loadDistortionProfile(path.c_str(), back);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(back.count(), profile.count());
  // Tells whether the printed text names exactly this value, so that a bitwise comparison is fair.
  // 0.5 passes, 4e-8 prints as zero and does not. The sign is compared apart because -0.0 == 0.0
  // holds.
  auto exact = [](double v, int decimals) {
    // The longest text is the lowest double: a sign, 309 digits, the point and 7 decimals make 318
    // characters, plus the terminator.
    char b[512];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return std::strtod(b, nullptr) == v && std::signbit(std::strtod(b, nullptr)) == std::signbit(v);
  };
  for (int i = 0; i < profile.count(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].flags, profile[i].flags);
    EXPECT_STREQ(back[i].calibrationPhotoFile, profile[i].calibrationPhotoFile);
    // The float is widened to double first, so 0.001f is skipped: its widened value is not the
    // double nearest to 0.001. Skipped values are still covered by the second save below.
    if (exact(profile[i].focalLength, 3)) {
      // Comparing bytes tells -0.0 from 0.0, which EXPECT_EQ would take as equal.
      EXPECT_EQ(std::memcmp(&back[i].focalLength, &profile[i].focalLength, sizeof(float)), 0) << profile[i].focalLength;
    }
    for (int k = 0; k < DistortionParams::kCount; k++)
      if (exact(profile[i].params[k], 7)) {
        EXPECT_EQ(std::memcmp(&back[i].params[k], &profile[i].params[k], sizeof(double)), 0) << profile[i].params[k];
      }
  }
  const std::string again = dir.file("again.kllens");
  e = saveDistortionProfile(again.c_str(), back);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  // Values that print rounded cannot equal the originals, but they must settle after one trip:
  // 4e-8 is written as 0.0000000, comes back as zero and is written the same way again.
  EXPECT_EQ(slurp(again), written);
}

// The target already holds a file, and each refused save must leave its bytes as they were. All
// cases share the path, so damage done by one would show at once.
TEST(LensProfileFile, SaveRefusesWhatWouldNotReadBackAndKeepsTheOldFile) {
  KaloTest::TempFolder dir;
  const std::string path = dir.write("keep.kllens", "version 0.2\n");
  struct Bad {
    const char* what;
    CalibrationPhoto photo;
    // The end of the expected message, after the record number and the path.
    const char* why;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The name cases would change on reading: "a\nk0=5" would come back as the name "a" and a
  // separate k0 line, and a carriage return at the end of a line is dropped by the reader.
  const Bad cases[] = {
      {"infinite focal length", record(std::numeric_limits<float>::infinity(), 0, {}, "a"),
       "its focal length is not a finite number"},
      {"focal length no number", record(std::nanf(""), 0, {}, "a"), "its focal length is not a finite number"},
      {"infinite coefficient", record(1.0f, 0, {1.0, inf, 0.0, 1.0, 0.0, 0.0}, "a"),
       "a distortion parameter is not a finite number"},
      {"coefficient no number", record(1.0f, 0, {1.0, 0.0, 0.0, 1.0, 0.0, std::nan("")}, "a"),
       "a distortion parameter is not a finite number"},
      {"line feed in the name", record(1.0f, 0, {}, "a\nk0=5"), "its calibration photo name holds a line break"},
      {"carriage return ending the name", record(1.0f, 0, {}, "a\r"),
       "its calibration photo name ends in a carriage return"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    DistortionProfile p;
    // A valid record goes first, so the message must name record 1, counted from 0, and the writer
    // must not have put the good record into the file before meeting the bad one.
    p.append(record(1.0f, 0, {}, "good"));
    p.append(c.photo);
    const ErrorCode e = saveDistortionProfile(path.c_str(), p);
    EXPECT_EQ(e.getCode(), 203);
    EXPECT_EQ(message(e), "Cannot write record 1 to `" + path + "': " + c.why);
    EXPECT_EQ(slurp(path), "version 0.2\n");
  }
}

// A name longer than its field is cut; where the cut leaves a carriage
// return at its end the reader drops it, so what it accepted saves and reads
// back the same.
TEST(LensProfileFile, ANameCutBeforeALineEndStillSaves) {
  // 258 characters. The carriage return after them takes the 259th and last place in the field,
  // and the "zz" behind it is cut off, which leaves the return at the end of the name.
  const std::string kept(CalibrationPhoto::kNameSize - 2, 'n');
  const std::string text = "version 0.2\n# Calibration photo #0 begin\ncalibrationPhotoFile=" + kept + "\rzz\n" +
                           "# Calibration photo #0 end\n";
  DistortionProfile p;
  ErrorCode e = parseDistortionProfile(text.data(), text.size(), p);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(p.count(), 1);
  EXPECT_EQ(std::string(p[0].calibrationPhotoFile), kept);
  KaloTest::TempFolder dir;
  const std::string path = dir.file("cut.kllens");
  // Saving is the point of the test: had the reader kept the carriage return, the writer would
  // refuse the record with code 203.
  e = saveDistortionProfile(path.c_str(), p);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  DistortionProfile back;
  ASSERT_EQ(loadDistortionProfile(path.c_str(), back).getHead(), nullptr);
  ASSERT_EQ(back.count(), 1);
  EXPECT_EQ(std::string(back[0].calibrationPhotoFile), kept);
}

TEST(LensProfileFile, NumbersAreWrittenAndReadInTheCLocaleWhateverTheHostSet) {
  // A locale with a decimal comma, where the machine has one.
  const char* const commas[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  // A null locale only asks for the current setting and changes nothing.
  const char* had = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string before = had ? had : "C";
  const char* set = nullptr;
  for (const char* l : commas)
    if ((set = std::setlocale(LC_NUMERIC, l))) break;
  // A failed setlocale leaves the locale as it was, so nothing has to be restored before skipping.
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  KaloTest::TempFolder dir;
  DistortionProfile p;
  // Values with a fractional part, since whole numbers would not show whether the decimal
  // separator was misread.
  p.append(record(50.5f, 1, {0.25, 0.5, 0.0, 1.0, 0.0, 0.0}, "c"));
  const std::string path = dir.file("comma.kllens");
  const ErrorCode saved = saveDistortionProfile(path.c_str(), p);
  DistortionProfile back;
  const ErrorCode loaded = loadDistortionProfile(path.c_str(), back);
  // Restored before the first assertion: a failing ASSERT returns from the test at once and would
  // leave the comma locale set for the tests that run after it in this process.
  std::setlocale(LC_NUMERIC, before.c_str());
  ASSERT_EQ(saved.getHead(), nullptr) << message(saved);
  ASSERT_EQ(loaded.getHead(), nullptr) << message(loaded);
  // The file must hold a point; a number formatted by the host's locale would read 50,500.
  EXPECT_NE(slurp(path).find("focalLength=50.500\nk0=0.2500000\n"), std::string::npos) << slurp(path);
  ASSERT_EQ(back.count(), 1);
  EXPECT_EQ(back[0].params.k1, 0.5);
}

TEST(LensProfileFile, SaveRefusesAnEmptyProfileAndAnUnwritablePathAndKeepsTheOldFile) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("empty.kllens");
  DistortionProfile none;
  ErrorCode e = saveDistortionProfile(path.c_str(), none);
  EXPECT_EQ(e.getCode(), 201);
  EXPECT_EQ(message(e), "Empty profile");
  EXPECT_EQ(source(e), "KUtils::saveDistortionProfile");
  // Refusing an empty profile must not create the target either.
  EXPECT_FALSE(std::ifstream(path).good());

  DistortionProfile one;
  one.append(CalibrationPhoto());
  const std::string missing = dir.file("no/such/folder/x.kllens");
  e = saveDistortionProfile(missing.c_str(), one);
  EXPECT_EQ(e.getCode(), 202);
  EXPECT_EQ(message(e), "Cannot open file `" + missing + "' for writing");

  // A failed write over an existing profile leaves it whole: the target is
  // a folder here, so the rename fails.
  const std::string folder = dir.dir("taken.kllens");
  e = saveDistortionProfile(folder.c_str(), one);
  EXPECT_EQ(e.getCode(), 202);
  struct stat st;
  // The folder must still be there, and still be a folder, after the failed save.
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

struct BadProfile {
  const char* name;
  std::string text;
  int code;
  std::string message;
  // How many records the profile holds after the error. Parsing does not roll back: a record
  // counts from its begin line on, so the block with the fault is included.
  int recordsKept;
};

TEST(LensProfileFile, RefusesWithTheCodeAndMessageOfEachFault) {
  const std::string head = "version 0.2\n# Calibration photo #0 begin\n";
  const BadProfile cases[] = {
      {"major version 1", "version 1.0\n", 102, "Unsupported .kllens file format - it is version 1.0, expected 0.x", 0},
      {"plain text", "hello lens\n", 102, "Unsupported .kllens file format - it is version 42.5, expected 0.x", 0},
      {"major only", "version 0\n", 102, "Unsupported .kllens file format - it is version 0.5, expected 0.x", 0},
      {"empty file", "", 102, "Unsupported .kllens file format - it is version 42.5, expected 0.x", 0},
      {"exponent", head + "k0=1e3\n", 103, "Bad format on line 2", 1},
      {"blank after equals", head + "k0= 1\n", 103, "Bad format on line 2", 1},
      {"trailing blank", head + "k1=1 \n", 103, "Bad format on line 2", 1},
      {"empty value", head + "focalLength=\n", 103, "Bad format on line 2", 1},
      {"two points", head + "flags=1.2.3\n", 103, "Bad format on line 2", 1},
      {"letters", "version 0.2\n\n# Calibration photo #0 begin\nk2=0.5\nsqueeze=x\n", 103, "Bad format on line 4", 1},
      {"second block", head + "k0=1\n# Calibration photo #0 end\n# Calibration photo #1 begin\nlambda_y=--1\n", 103,
       "Bad format on line 5", 2},
      // Digits past a field's range overflow: refused, never infinity.
      {"coefficient past the double", head + "k1=" + std::string(400, '9') + "\n", 103, "Bad format on line 2", 1},
      {"negative coefficient past the double", head + "lambda_x=-1" + std::string(309, '0') + ".5\n", 103,
       "Bad format on line 2", 1},
      {"focal length past the float", head + "focalLength=340282357000000000000000000000000000000.000\n", 103,
       "Bad format on line 2", 1},
      {"focal length past the double", head + "focalLength=" + std::string(320, '7') + "\n", 103,
       "Bad format on line 2", 1},
  };
  for (const BadProfile& c : cases) {
    SCOPED_TRACE(c.name);
    DistortionProfile p;
    ErrorCode e = parseDistortionProfile(c.text.data(), c.text.size(), p);
    EXPECT_EQ(e.getCode(), c.code);
    EXPECT_EQ(message(e), c.message);
    // The parser reports under the loader's name even when it is called directly on text.
    EXPECT_EQ(source(e), "KUtils::loadDistortionProfile");
    EXPECT_EQ(p.count(), c.recordsKept);
  }
}

TEST(LensProfileFile, ReadsTheLenientPartsOfTheGrammar) {
  // Block markers are matched loosely: "middle" neither opens nor closes a block, while "#3 end"
  // closes block #9 although the numbers differ. "k0 =zz" is no error because the blank makes it
  // an unknown key, so its value is not checked.
  const std::string text =
      "version -1.7\r\n"
      "k0=5\n"  // outside a block: ignored
      "# Calibration photo #9 begin\r\n"
      "calibrationPhotoFile=" +
      std::string(300, 'n') +
      "\n"
      "k0=-.5\nk1=-\nk2=+2.\nsqueeze=.\nlambda_x=+.25\nlambda_y=12\nlambda_y=3\n"
      "focalLength=35.5\nflags=-3.9\nunknown=zz\nk0 =zz\n"
      "# Calibration photo #9 middle\n"
      "# Calibration photo #3 end\n"
      "k1=7\n"
      "# Calibration photo #4 begin\n"
      "flags=1";  // no end line, no line feed
  DistortionProfile p;
  ErrorCode e = parseDistortionProfile(text.data(), text.size(), p);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(p.count(), 2);
  // 300 characters are cut to the 259 that fit before the terminator.
  EXPECT_EQ(std::string(p[0].calibrationPhotoFile), std::string(259, 'n'));
  EXPECT_EQ(p[0].params.k0, -0.5);
  // Holds two rules: a lone minus sign reads as zero, and the k1=7 after the end line belongs to
  // no record.
  EXPECT_EQ(p[0].params.k1, 0.0);
  EXPECT_EQ(p[0].params.k2, 2.0);
  EXPECT_EQ(p[0].params.squeeze, 0.0);
  EXPECT_EQ(p[0].params.lambda_x, 0.25);
  EXPECT_EQ(p[0].params.lambda_y, 3.0);  // the last one
  EXPECT_EQ(p[0].focalLength, 35.5f);
  // -3.9 loses its fraction towards zero; rounding down would give -4.
  EXPECT_EQ(p[0].flags, -3);
  // A new record starts reset.
  EXPECT_EQ(p[1].params.k0, 1.0);
  EXPECT_EQ(p[1].params.squeeze, 1.0);
  EXPECT_EQ(p[1].focalLength, 0.0f);
  EXPECT_EQ(p[1].flags, 1);
  EXPECT_STREQ(p[1].calibrationPhotoFile, "");

  // Only a version line: an empty profile, no error.
  DistortionProfile q;
  // Put in beforehand to show that parsing clears the profile even when the text has no records.
  q.append(CalibrationPhoto());
  // 11 is the length of the text without its terminator, so the version line ends at the end of
  // the data with no line feed.
  EXPECT_EQ(parseDistortionProfile("version 0.0", 11, q).getHead(), nullptr);
  EXPECT_EQ(q.count(), 0);
}

TEST(LensProfileFile, ALineLongerThanTheBufferIsReadInPieces) {
  // The key's piece ends at byte 1023; the rest is a line of its own, which
  // names no key and is ignored.
  std::string value = "1." + std::string(1023 - 5, '5');
  // "k0=" and the 1020 characters of value fill the 1023-byte piece exactly, so the x is the
  // 1024th byte and falls into the next piece.
  std::string text = "version 0.1\n# Calibration photo #0 begin\nk0=" + value + "x\n";
  DistortionProfile p;
  ErrorCode e = parseDistortionProfile(text.data(), text.size(), p);
  ASSERT_EQ(e.getHead(), nullptr) << message(e);
  ASSERT_EQ(p.count(), 1);
  EXPECT_NEAR(p[0].params.k0, 1.5555555, 1e-6);
  // The cut falls after exactly 1023 bytes: a bad last character at byte
  // 1023 is read with the value, one at byte 1024 starts a line of its own.
  const std::string head = "version 0.1\n# Calibration photo #0 begin\n";
  // Five characters and 1017 zeros make 1022, so one more character completes the piece. In
  // inPiece that is the x, which spoils the number; in pastPiece it is a zero, and the x moves to
  // the next piece.
  const std::string digits = "k0=1." + std::string(1023 - 6, '0');
  std::string inPiece = head + digits + "x\n", pastPiece = head + digits + "0x\n";
  ASSERT_EQ(digits.size() + 1, 1023u);
  EXPECT_EQ(parseDistortionProfile(inPiece.data(), inPiece.size(), p).getCode(), 103);
  EXPECT_EQ(parseDistortionProfile(pastPiece.data(), pastPiece.size(), p).getHead(), nullptr);
  EXPECT_EQ(p[0].params.k0, 1.0);
  // A zero byte ends the line there.
  const char withZero[] = "version 0.1\n# Calibration photo #0 begin\nk1=0.5\0junk\n";
  // Takes off only the literal's own terminator, so the zero in the middle and the text behind it
  // reach the parser.
  EXPECT_EQ(parseDistortionProfile(withZero, sizeof(withZero) - 1, p).getHead(), nullptr);
  EXPECT_EQ(p[0].params.k1, 0.5);
}

TEST(LensProfileFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  KaloTest::TempFolder dir;
  // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
  // here.
  const std::string fifo = dir.file("pipe.kllens");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir.file("missing.kllens");
  const std::string folder = dir.dir("folder.kllens");
  // /dev/zero opens without trouble but never ends, so a reader that went on to the end of the
  // file would not return.
  for (const std::string& path : {fifo, missing, folder, std::string("/dev/zero"), std::string("")}) {
    SCOPED_TRACE(path);
    DistortionProfile p;
    // Shows that loading empties the profile even when the file is refused.
    p.append(CalibrationPhoto());
    ErrorCode e = loadDistortionProfile(path.c_str(), p);
    EXPECT_EQ(e.getCode(), 101);
    EXPECT_EQ(message(e), "Cannot open lens file `" + path + "'");
    EXPECT_EQ(p.count(), 0);
  }
  // Larger than the bound: refused before it is read.
  const std::string big = dir.file("big.kllens");
  {
    // The inner block closes the stream, so the version line is in the file before truncate sets
    // its size.
    std::ofstream out(big, std::ios::binary);
    out << "version 0.2\n";
  }
  // Extends the file to one byte over the bound without writing the data. Its start is a valid
  // version line, so the size is what gets it refused.
  ASSERT_EQ(::truncate(big.c_str(), kMaxLensFileBytes + 1), 0);
  DistortionProfile p;
  ErrorCode e = loadDistortionProfile(big.c_str(), p);
  EXPECT_EQ(e.getCode(), 101);
  // Code 101 is shared with files that cannot be opened, so only the message tells the two
  // refusals apart.
  EXPECT_NE(message(e).find("is too large"), std::string::npos) << message(e);
}

}  // namespace
}  // namespace KUtils
