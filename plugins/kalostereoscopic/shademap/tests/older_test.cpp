// The compressed file stream and the two older layouts read through it:
// positions after the signature, the fragment-list stream with its
// bracketed messages, and the headerless stream's fixed channels.
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "shademap/pzfilestream.h"
#include "shmapbytes.h"

using namespace ShmapBytes;

namespace {

// Ten payload bytes are stored behind the signature, and position 0 is the K, not the start of the
// signature. After the second read the position is 4, the relative seek takes it to 6, and the
// next four bytes, "cdef", are positions 6 to 9.
TEST(PZFileStream, PositionsCountFromAfterTheSignature) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("s.klsm");
  ASSERT_TRUE(writeGz(path, Bytes().text("KLSTabcdef")));
  PZFileStream s;
  ASSERT_EQ(s.openFile(path.c_str(), KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting), 0);
  EXPECT_EQ(s.isOpen(), 1);
  EXPECT_EQ(s.tell(), 0);
  char b[4];
  int got = 0;
  ASSERT_EQ(s.read(b, 2, got), 0);
  EXPECT_EQ(std::string(b, 2), "KL");
  ASSERT_EQ(s.seek(0), 0);
  ASSERT_EQ(s.read(b, 4, got), 0);
  EXPECT_EQ(std::string(b, 4), "KLST");
  EXPECT_EQ(s.tell(), 4);
  EXPECT_EQ(s.seekRelative(2), 0);
  ASSERT_EQ(s.read(b, 4, got), 0);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(b, 4), "cdef");
  // A read at the end still returns 0 and reports the end through got and eof, so a caller must
  // look at the byte count and not at the return value alone.
  ASSERT_EQ(s.read(b, 4, got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.eof(), 1);
  // The stream refuses what would need its full length: seeking from the end and both size queries
  // answer -1 even though the file is open and readable.
  EXPECT_EQ(s.seekToEnd(0), -1);
  EXPECT_EQ(s.getSize(), -1);
  EXPECT_EQ(s.fileSize(path.c_str()), -1);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.isOpen(), 0);
  EXPECT_EQ(isPZFileStream(path.c_str()), 1);
}

TEST(PZFileStream, RecognisesOnlyItsSignature) {
  KaloTest::TempFolder dir;
  struct Case {
    const char* name;
    Bytes content;
    bool gz, signature;
    int expected;
  };
  // The first and third rows differ from the thirteenth byte on: X in one, a zero byte in the
  // other. The zero therefore belongs to the signature, and the third row passes an explicit
  // length of 17 (12 + 1 + 4) because a C string would stop at it.
  const Case cases[] = {
      {"gzip other bytes", Bytes().text("PZFILESTREAMX0123"), true, false, 0},
      {"gzip signature", Bytes(), true, true, 1},
      {"plain with signature", Bytes().raw("PZFILESTREAM\0rest", 17), false, false, 1},
      {"plain short", Bytes().text("PZFILE"), false, false, 0},
      {"empty", Bytes(), false, false, 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".bin");
    if (c.gz)
      writeGz(path, c.content, c.signature);
    else
      save(path, c.content);
    EXPECT_EQ(isPZFileStream(path.c_str()), c.expected) << c.name;
    PZFileStream s;
    // Opening succeeds for exactly the rows the free function recognises, and that includes the
    // file saved without compression.
    EXPECT_EQ(s.openFile(path.c_str(), KImage::kGenericRead, 0, KImage::kOpenExisting), c.expected ? 0 : -1);
  }
  // A path that does not exist and a path that is a directory both count as "not this format"; the
  // answer is 0, not an error value.
  EXPECT_EQ(isPZFileStream(dir.file("missing").c_str()), 0);
  EXPECT_EQ(isPZFileStream(dir.path.c_str()), 0);
}

TEST(PZFileStream, WritingAndAppending) {
  KaloTest::TempFolder dir;
  const std::string path = dir.file("w.klsm");
  {
    PZFileStream s;
    ASSERT_EQ(s.openForWriting(path.c_str(), 0), 0);
    int n = 0;
    ASSERT_EQ(s.write("KLST", 4, n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(s.flush(), 0);
    s.close();
  }
  {
    PZFileStream s;
    // A second argument of 1 continues the existing file, where 0 above started a new one.
    // Appending needs a file that is already there, as the -1 for "none.klsm" at the end of the
    // test shows.
    ASSERT_EQ(s.openForWriting(path.c_str(), 1), 0);
    EXPECT_EQ(s.writeString("more"), 0);
    s.close();
  }
  PZFileStream r;
  ASSERT_EQ(r.openFile(path.c_str(), KImage::kGenericRead, 0, KImage::kOpenExisting), 0);
  char b[16];
  int got = 0;
  ASSERT_EQ(r.read(b, 16, got), 0);
  // The 16-byte read yields 8 bytes, so the appended session put no second signature between the
  // two parts and writeString added neither a length nor a terminator.
  EXPECT_EQ(std::string(b, got), "KLSTmore");
  PZFileStream missing;
  EXPECT_EQ(missing.openForWriting(dir.file("none.klsm").c_str(), 1), -1);
}

// ---------------------------------------------------------------------------
// Fragment-list files: one float depth (alias 138), alpha and filter
// colours (alias 2, 17394), 28-byte fragments.

Bytes listFile(const std::function<void(Bytes&)>& lists, const Bytes& tail = Bytes().put(std::uint16_t(0)).put(0xFFFFu),
               std::int32_t width = 4, std::int32_t height = 3) {
  // The order here is the layout: magic and version, then records that begin with a tag. Tag 1
  // carries the camera's twelve doubles, tag 3 a meta entry, tag 2 the channel count, channel
  // records, image size and fragment lists. The default tail is a 16-bit zero count that ends the
  // lists and the tag 0xFFFF that ends the file.
  Bytes b;
  b.text("KLST").put(1u);
  b.put(1u);
  for (int i = 0; i < 12; ++i) b.put(static_cast<double>(i));
  b.put(3u).put(0u).text("").put(1u).put(4u).put(5);  // meta: empty key, int 5
  b.put(2u).put(3u);
  b.add(channelRecord({138, 1, 4, "DEEP_MIN"}));
  b.add(channelRecord({2, 2, 12, "ALPHA"}));
  b.add(channelRecord({17394, 2, 12, "FILTER"}));
  b.put(width).put(height);
  lists(b);
  return b.add(tail);
}

// The writes must follow the channel records of listFile: one float of depth, three of alpha,
// three of filter, so 4 + 12 + 12 = 28 bytes. A change to either side without the other shifts the
// fragments that follow.
void fragment(Bytes& b, float depth, float alpha) {
  b.put(depth);
  for (int k = 0; k < 3; ++k) b.put(alpha);
  for (int k = 0; k < 3; ++k) b.put(1.0f);
}

// Writes the content to a folder of its own and opens it there, keeping error and printed text for
// the test to judge, so refused files can use it too. The folder is declared before the reader and
// is therefore destroyed after it.
struct Read {
  KaloTest::TempFolder dir;
  ShmapReader reader;
  KUtils::ErrorCode error;
  std::string out;
  Read(const Bytes& content, int sortFlags = 0) {
    const std::string path = dir.file("old.klsm");
    writeGz(path, content);
    // The reader prints its detailed messages to standard output while the returned error holds
    // only a summary, so the capture is wrapped tightly around open.
    testing::internal::CaptureStdout();
    error = reader.open(path.c_str(), sortFlags, nullptr, 1);
    out = testing::internal::GetCapturedStdout();
  }
};

TEST(ShmapOlderLayouts, FragmentListReadWhole) {
  // A list is a 16-bit fragment count, 32-bit x and y, then the fragments. This one puts two
  // fragments on pixel (1, 2), which is grid index 1 + 2 * 4 = 9 in an image 4 wide.
  Read r(listFile([](Bytes& b) {
    b.put(std::uint16_t(2)).put(std::int32_t(1)).put(std::int32_t(2));
    fragment(b, 3.0f, 0.5f);
    fragment(b, 1.0f, 0.5f);
  }));
  ASSERT_EQ(r.error.getHead(), nullptr) << r.out;
  // State 2 means the fragments are already in memory; a tiled file is in state 1 after open. The
  // image is presented as one tile of its own width, and the loadTiles request below is refused
  // because there is nothing left to load.
  EXPECT_EQ(r.reader.state, 2);
  EXPECT_EQ(r.reader.version, 1);
  EXPECT_EQ(r.reader.fragmentSize, 28);
  EXPECT_EQ(r.reader.dataWindow[2], 4);
  EXPECT_EQ(r.reader.tilesAcross, 1);
  EXPECT_EQ(r.reader.tileWidth, 4);
  EXPECT_TRUE(r.reader.cameraTMPresent);
  EXPECT_EQ(r.reader.cameraTM[11], 11.0);
  ASSERT_NE(r.reader.metaInfo, nullptr);
  EXPECT_EQ(r.reader.countGrid[1 + 2 * 4], 2);
  EXPECT_EQ(r.reader.countGrid[0], 0);
  EXPECT_NE(r.out.find("[ShmapReader::read] Starting shademap read\n"), std::string::npos);
  EXPECT_NE(r.out.find("[ShmapReader::read] Finished reading file (0)\n"), std::string::npos);
  const int rect[4] = {0, 0, 1, 1};
  KUtils::ErrorCode e = r.reader.loadTiles(rect, 0, 0, 0, true);
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_STREQ(e.getHead()->message, "Non-tiled shade maps are fully loaded at open()");
}

TEST(ShmapOlderLayouts, FragmentListMessages) {
  struct Case {
    const char* name;
    Bytes content;
    bool opens;
    const char* line;
  };
  auto one = [](Bytes& b, std::int32_t x, std::int32_t y) {
    b.put(std::uint16_t(1)).put(x).put(y);
    fragment(b, 1.0f, 0.5f);
  };
  const Case cases[] = {
      {"same pixel twice", listFile([&](Bytes& b) {
         // Both lists name pixel (1, 2), index 1 + 2 * 4 = 9, the number in the expected message.
         // A pixel may have one list only; the second is an error and is not merged.
         one(b, 1, 2);
         one(b, 1, 2);
       }),
       false, "[ShmapReader::readFragmentList] fragData[9] is non-zero\n"},
      {"unknown tag after the image",
       listFile([&](Bytes& b) { one(b, 0, 0); }, Bytes().put(std::uint16_t(0)).put(7u).put(1u).put(2u)), true,
       "[ShmapReader::read] Unknown tag - cease further parsing"},
      {"no terminating count", listFile([&](Bytes& b) { one(b, 0, 0); }, Bytes()), false,
       "[ShmapReader::readFragmentList] Error reading the channel info size (-1)\n"},
      {"outside", listFile([&](Bytes& b) { one(b, 4, 0); }), false,
       "[ShmapReader::readFragmentList] Fragment coordinates are outside of the image (4, 0)\n"},
      {"negative", listFile([&](Bytes& b) { one(b, 0, -1); }), false,
       "[ShmapReader::readFragmentList] Fragment coordinates are outside of the image (0, -1)\n"},
      {"zero width", listFile([](Bytes&) {}, Bytes().put(std::uint16_t(0)).put(0xFFFFu), 0, 3), false,
       "[ShmapReader::read] Incorrect width or height (0, 3)\n"},
      {"huge image", listFile([](Bytes&) {}, Bytes().put(std::uint16_t(0)).put(0xFFFFu), 100000, 100000), false,
       "[ShmapReader::read] Image too large (100000, 100000)\n"},
      {"no lists", listFile([](Bytes&) {}), true, "[ShmapReader::read] Finished reading file (0)\n"},
      {"version 0", Bytes().text("KLST").put(0u), false, "[ShmapReader::read] Incorrect version (0)\n"},
      {"no image", Bytes().text("KLST").put(1u).put(0xFFFFu), false, "[ShmapReader::read] No image in the file\n"},
      {"channel count", Bytes().text("KLST").put(1u).put(2u).put(0u), false,
       "[ShmapReader::read] Incorrect number of channels (0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.content);
    EXPECT_EQ(r.error.getHead() == nullptr, c.opens) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // Refused files share one summary error and leave the reader in state 0, so the printed line
    // is what tells the causes apart. An unknown tag after the image merely stops the parsing, and
    // the file still opens.
    if (!c.opens) {
      EXPECT_STREQ(r.error.getHead()->message, "Failed reading non tiled image (-1)\n");
      EXPECT_EQ(r.reader.state, 0);
    }
  }
}

TEST(ShmapOlderLayouts, FragmentListSortedOnRead) {
  // Flag 1 adds channel "A" behind the three stored ones, which makes a fragment 28 + 4 = 32
  // bytes. The depths 3, 1, 1 come back ascending, and the second 1 is raised to the next float,
  // 1.00000012, so that no two fragments share a depth.
  Read r(listFile([](Bytes& b) {
           b.put(std::uint16_t(3)).put(std::int32_t(2)).put(std::int32_t(0));
           fragment(b, 3.0f, 0.25f);
           fragment(b, 1.0f, 0.25f);
           fragment(b, 1.0f, 0.25f);
         }),
         1);
  ASSERT_EQ(r.error.getHead(), nullptr) << r.out;
  EXPECT_EQ(r.reader.channelCount, 4);
  EXPECT_EQ(r.reader.channels[3].name, "A");
  EXPECT_EQ(r.reader.fragmentSize, 32);
  ASSERT_EQ(r.reader.countGrid[2], 3);
  const unsigned char* f = r.reader.fragmentGrid[2];
  float d[3];
  for (int k = 0; k < 3; ++k) std::memcpy(&d[k], f + k * 32, 4);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], 1.00000012f);
  EXPECT_EQ(d[2], 3.0f);
  // The sorter is gone after a whole read.
  EXPECT_EQ(r.reader.sorter, nullptr);
}

Bytes headerless(std::uint16_t a, std::uint16_t b) {
  Bytes h;
  h.put(a).put(b);
  return h;
}

TEST(ShmapOlderLayouts, HeaderlessVersions) {
  struct Case {
    const char* name;
    Bytes content;
    int version, channels, fragmentSize, width;
  };
  // One list with 16-bit count, x and y: a single fragment at pixel (3, 1), then the zero count
  // that ends the lists. The fragment's byte total must equal the size the reader derives from the
  // channels, or the next count is read from the wrong place.
  auto lists = [](Bytes& b, int fragmentSize) {
    b.put(std::uint16_t(1)).put(std::uint16_t(3)).put(std::uint16_t(1));
    for (int i = 0; i < fragmentSize; ++i) b.put(static_cast<unsigned char>(i));
    b.put(std::uint16_t(0));
  };
  // A nonzero first pair is the image size itself, which is version 0. The pair 0, 0 and a zero
  // count announce a 32-bit version, with the size following later. From version 1 on a 16-bit
  // flag after the lists says whether twelve camera doubles follow.
  Bytes v0 = headerless(640, 480);
  lists(v0, 32);
  Bytes v1 = headerless(0, 0).put(std::uint16_t(0)).put(1u).put(std::uint16_t(8)).put(std::uint16_t(2));
  lists(v1, 32);
  v1.put(std::uint16_t(1));
  for (int i = 0; i < 12; ++i) v1.put(1.0);
  // Flags 2 widens the fixed part from 32 to 48 bytes and from 6 to 10 channels. The two extra
  // channels, given as pairs (7, 128) and (9, 6), add 2 and 16 bytes: 48 + 2 + 16 = 66.
  Bytes v3 = headerless(0, 0).put(std::uint16_t(0)).put(3u).put(2u).put(0u).put(2u).put(7u).put(128u).put(9u).put(6u);
  v3.put(std::uint16_t(8)).put(std::uint16_t(2));
  lists(v3, 48 + 2 + 16);
  v3.put(std::uint16_t(0));
  // The extra channel's code 131 is unknown to the reader: the channel is still counted, giving 7,
  // but takes no room, so a fragment stays at 32 bytes.
  Bytes v2 = headerless(0, 0).put(std::uint16_t(0)).put(2u).put(0u).put(1u).put(7u).put(131u);
  v2.put(std::uint16_t(8)).put(std::uint16_t(2));
  lists(v2, 32);
  v2.put(std::uint16_t(0));
  const Case cases[] = {
      {"version 0", v0, 0, 6, 32, 640},
      {"version 1", v1, 1, 6, 32, 8},
      {"version 2, unknown extra code", v2, 2, 7, 32, 8},
      {"version 3, flags 2", v3, 3, 12, 66, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.content);
    ASSERT_EQ(r.error.getHead(), nullptr) << r.out;
    EXPECT_EQ(r.reader.version, c.version);
    EXPECT_EQ(r.reader.channelCount, c.channels);
    EXPECT_EQ(r.reader.fragmentSize, c.fragmentSize);
    EXPECT_EQ(r.reader.dataWindow[2], c.width);
    EXPECT_EQ(r.reader.countGrid[3 + c.width], 1);
    EXPECT_EQ(r.reader.channels[5].alias, 6);
    EXPECT_EQ(r.reader.channels[5].offset, 28);
  }
  Read flags2(v3);
  EXPECT_EQ(flags2.reader.channels[8].alias, 17394);
  EXPECT_EQ(flags2.reader.channels[9].offset, 44);
  EXPECT_EQ(flags2.reader.channels[10].size, 2);  // code 128: a half scalar
  EXPECT_EQ(flags2.reader.channels[11].size, 16);
  Read v1Read(v1);
  EXPECT_TRUE(v1Read.reader.cameraTMPresent);
}

TEST(ShmapOlderLayouts, HeaderlessRefusals) {
  struct Case {
    const char* name;
    Bytes content;
    int sortFlags;
    const char* line;
  };
  Bytes flags3 = headerless(0, 0).put(std::uint16_t(0)).put(3u).put(3u);
  // Two complete lists for pixel (0, 0), each with a 32-byte fragment, so the repeated pixel is
  // what stops the read and not missing data.
  Bytes twice = headerless(4, 4);
  for (int i = 0; i < 2; ++i) {
    twice.put(std::uint16_t(1)).put(std::uint16_t(0)).put(std::uint16_t(0));
    for (int k = 0; k < 32; ++k) twice.put(static_cast<unsigned char>(0));
  }
  twice.put(std::uint16_t(0));
  // In an image 4 wide the last valid column is 3, so x = 4 is the first one outside.
  Bytes outside = headerless(4, 4).put(std::uint16_t(1)).put(std::uint16_t(4)).put(std::uint16_t(0));
  Bytes version4 = headerless(0, 0).put(std::uint16_t(0)).put(4u);
  const Case cases[] = {
      {"sort flags", headerless(4, 4).put(std::uint16_t(0)), 1, "[ShmapReader::read] File open failed\n"},
      {"flags 3", flags3, 0, "[ShmapReader::read] Unsupported deep channel flags (3)\n"},
      {"pixel twice", twice, 0, ""},
      {"outside", outside, 0, ""},
      {"version 4", version4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.content, c.sortFlags);
    ASSERT_NE(r.error.getHead(), nullptr);
    EXPECT_STREQ(r.error.getHead()->message, "Failed reading non tiled image (-1)\n");
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

}  // namespace
