/*
 * Exercises the material file through its public functions: round trips on disk, every truncation,
 * targeted damage, paths that are not regular files, refused writes and base64. Most tests start
 * from the same three sample materials, serialise them and then alter the bytes or the fields. The
 * damage cases depend on the byte layout of the first sample record, so a change to its name or to
 * the record format moves the offsets they use.
 */
#include "klmat/klmatfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "kalotest/tempfolder.h"
#include "kutils/byteorder.h"

namespace {

// Holds values at their limits on purpose: a name of 1023 bytes, an ior of 10 and a coat component
// of 0. Only the first material has a thumbnail, so both the filled and the empty case are
// covered.
std::vector<KLmat::Material> sample() {
  std::vector<KLmat::Material> ms(3);
  ms[0].name = "Red plastic";
  ms[0].kind = KLmat::Kind::plastic;
  ms[0].color[0] = 0.8f;
  ms[0].color[1] = 0.1f;
  ms[0].color[2] = 0.05f;
  ms[0].glossiness = 0.9999f;
  ms[0].thumbnail = {0x89, 'P', 'N', 'G', 1, 2, 3};
  ms[1].name = "Gl\xc3\xa4s \xe6\x9d\x90";  // non-ASCII
  ms[1].kind = KLmat::Kind::glass;
  ms[1].ior = 10.0f;
  ms[2].name = std::string(1023, 'm');
  ms[2].kind = KLmat::Kind::mirror;
  ms[2].coat[1] = 0.0f;
  return ms;
}

std::vector<std::uint8_t> bytesOf(const std::vector<KLmat::Material>& ms) {
  std::vector<std::uint8_t> out;
  std::string error;
  // Expects rather than asserts, since a function that returns a value cannot use gtest's fatal
  // assertions.
  EXPECT_TRUE(KLmat::serialize(ms, out, error)) << error;
  return out;
}

// Floats are compared exactly because the file keeps their bits.
void expectSame(const KLmat::Material& a, const KLmat::Material& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.kind, b.kind);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(a.color[c], b.color[c]);
    EXPECT_EQ(a.coat[c], b.coat[c]);
  }
  EXPECT_EQ(a.glossiness, b.glossiness);
  EXPECT_EQ(a.ior, b.ior);
  EXPECT_EQ(a.thumbnail, b.thumbnail);
}

// Offsets into the first record of sample(): size field at 16, name at 22.
constexpr std::size_t kRecord = 16;
// Four bytes of record size and two of name length come before the name.
constexpr std::size_t kName = kRecord + 6;
// The kind byte, at 16 + 6 + 11 = 33. Three reserved bytes follow, then the floats from offset 37
// and the thumbnail length at kAfterName + 36.
const std::size_t kAfterName = kName + std::strlen("Red plastic");

// Writes raw bits, so a case can plant NaN or infinity that the serialiser itself would refuse.
void putFloat(std::vector<std::uint8_t>& b, std::size_t at, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  KUtils::storeLE32(&b[at], bits);
}

}  // namespace

TEST(KLmatFile, RoundTripKeepsEveryField) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("m.klmat");
  std::string error;
  ASSERT_TRUE(KLmat::writeFile(path, sample(), error)) << error;
  std::vector<KLmat::Material> back;
  ASSERT_TRUE(KLmat::readFile(path, back, error)) << error;
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; i++) expectSame(back[i], sample()[i]);
  // A '\' in the path is a separator.
  std::string windows = path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  ASSERT_TRUE(KLmat::readFile(windows, back, error)) << error;
  EXPECT_EQ(back.size(), 3u);
  // An empty file list is a file too.
  ASSERT_TRUE(KLmat::writeFile(path, {}, error));
  // back still holds three materials here, so this also shows that reading replaces the list and
  // does not append to it.
  ASSERT_TRUE(KLmat::readFile(path, back, error)) << error;
  EXPECT_TRUE(back.empty());
}

TEST(KLmatFile, EveryCutIsRefused) {
  const std::vector<std::uint8_t> whole = bytesOf(sample());
  // Includes a length of 0 and cuts that fall exactly between records; the latter fail because the
  // header still lists three materials.
  for (std::size_t n = 0; n < whole.size(); n++) {
    std::vector<KLmat::Material> ms;
    std::string error;
    EXPECT_FALSE(KLmat::parse(whole.data(), n, ms, error)) << n;
    EXPECT_TRUE(ms.empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(KLmatFile, DamageIsRefusedWithItsMessage) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
  };
  // Each case breaks one thing in the 1204-byte sample. A count of 4000 would need at least 184000
  // bytes of records. The coat case hits the third component, 12 + 8 bytes into the floats. With
  // the name length set to 0, the letters of the name are read as the kind and reserved bytes, and
  // the nonzero reserved bytes cause the refusal.
  const Case cases[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }, "not a material file"},
      {"version", [](auto& b) { KUtils::storeLE32(&b[4], 2); }, "material file version 2 is not supported"},
      {"count over limit", [](auto& b) { KUtils::storeLE32(&b[8], 65537); },
       "material file lists 65537 materials, more than it may"},
      {"count past the bytes", [](auto& b) { KUtils::storeLE32(&b[8], 4000); }, "material file is cut short"},
      {"record size past the end", [](auto& b) { KUtils::storeLE32(&b[kRecord], 0x7fffffff); },
       "material file is cut short"},
      {"record too small", [](auto& b) { KUtils::storeLE32(&b[kRecord], 3); }, "material 0: its record is damaged"},
      {"name past the record", [](auto& b) { b[kRecord + 4] = 0xff; }, "material 0: its record is damaged"},
      {"empty name",
       [](auto& b) {
         // Shorten the name to nothing: the record no longer adds up.
         b[kRecord + 4] = 0;
       },
       "material 0: its record is damaged"},
      {"reserved byte", [](auto& b) { b[kAfterName + 2] = 1; }, "material 0: its record is damaged"},
      {"kind", [](auto& b) { b[kAfterName] = 5; }, "material 0 (Red plastic): unknown kind"},
      {"colour above 1", [](auto& b) { putFloat(b, kAfterName + 4, 1.5f); },
       "material 0 (Red plastic): a colour outside 0 to 1"},
      {"negative coat", [](auto& b) { putFloat(b, kAfterName + 4 + 20, -0.01f); },
       "material 0 (Red plastic): a colour outside 0 to 1"},
      {"glossiness NaN", [](auto& b) { putFloat(b, kAfterName + 4 + 24, std::nanf("")); },
       "material 0 (Red plastic): glossiness outside 0 to 1"},
      {"ior below 1", [](auto& b) { putFloat(b, kAfterName + 4 + 28, 0.5f); },
       "material 0 (Red plastic): index of refraction outside 1 to 10"},
      {"ior infinite", [](auto& b) { putFloat(b, kAfterName + 4 + 28, INFINITY); },
       "material 0 (Red plastic): index of refraction outside 1 to 10"},
      {"thumbnail length", [](auto& b) { KUtils::storeLE32(&b[kAfterName + 36], 6); },
       "material 0: its record is damaged"},
      {"trailing bytes", [](auto& b) { b.push_back(0); }, "material file has bytes after its last material"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    std::vector<std::uint8_t> b = bytesOf(sample());
    c.damage(b);
    std::vector<KLmat::Material> ms;
    std::string error;
    EXPECT_FALSE(KLmat::parse(b.data(), b.size(), ms, error)) << c.what;
    // The exact message shows which check refused the bytes; a bare failure could come from an
    // earlier one.
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_TRUE(ms.empty()) << c.what;
  }
}

TEST(KLmatFile, ReadsOnlyRegularFiles) {
  KaloTest::TempFolder dir;
  std::vector<KLmat::Material> ms;
  std::string error;
  EXPECT_FALSE(KLmat::readFile(dir.file("missing.klmat"), ms, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // A device that never reaches its end, so it has to be turned away before any reading.
  EXPECT_FALSE(KLmat::readFile("/dev/zero", ms, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  const std::string fifo = dir.file("pipe.klmat");
  // Nothing opens the writing end, so a blocking open would wait here for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(KLmat::readFile(fifo, ms, error));  // refused, not blocked
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  // A directory can be opened for reading, which leaves the refusal to the file type check.
  EXPECT_FALSE(KLmat::readFile(dir.path, ms, error));
}

TEST(KLmatFile, RefusedWriteLeavesTheFileAsItWas) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("m.klmat");
  std::string error;
  ASSERT_TRUE(KLmat::writeFile(path, sample(), error));
  std::vector<KLmat::Material> bad = sample();
  // The fault is in the second material, after one good record has been serialised, and the
  // message must carry index 1.
  bad[1].glossiness = 2.0f;
  EXPECT_FALSE(KLmat::writeFile(path, bad, error));
  EXPECT_EQ(error, "material 1 (" + sample()[1].name + "): glossiness outside 0 to 1");
  bad = sample();
  // One byte over the limit that the sample's third name just meets.
  bad[0].name = std::string(1024, 'x');
  EXPECT_FALSE(KLmat::writeFile(path, bad, error));
  // The explicit length is needed, as a string built from the bare literal would stop at the zero
  // byte.
  bad[0].name = std::string("a\0b", 3);
  EXPECT_FALSE(KLmat::writeFile(path, bad, error));
  // A folder that cannot be written.
  EXPECT_FALSE(KLmat::writeFile(dir.file("no/such/folder/m.klmat"), sample(), error));
  std::vector<KLmat::Material> back;
  // The first write must still be readable after all the refused ones.
  ASSERT_TRUE(KLmat::readFile(path, back, error)) << error;
  ASSERT_EQ(back.size(), 3u);
  // No temporary file stays behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(KLmatFile, Base64MatchesTheRfcVectors) {
  // The lengths 0 to 6 cover each remainder after division by three, with and without full groups
  // before it.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors)
    EXPECT_EQ(KLmat::base64Encode(reinterpret_cast<const std::uint8_t*>(plain), std::strlen(plain)), coded);
  // These bits split into 62, 63, 62, 63, the two symbols that the text vectors never reach. The
  // bytes are also above 0x7f, where a signed reading would go wrong.
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(KLmat::base64Encode(high, 3), "+/+/");
}
