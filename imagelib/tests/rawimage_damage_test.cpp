// kalo-test: threads
// Cut and corrupted raw images: every reader answers the damage with a code
// and never reads or writes outside what it holds (run under the address
// sanitizer as well).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "kimage/rawimagefiles.h"
#include "kimage/rifile.h"
#include "kimage/rifilemt.h"
#include "rawimage_support.h"

using namespace rawtest;

namespace {

// A closed file of two buckets of the four test channels, a channel list,
// camera, preview, note, settings, colour corrections, information map and
// scene information.
Bytes goodFile() {
  // The image is built once, on the first call, and kept in a static; later calls only copy it.
  // Each caller gets its own copy, so a test may damage the bytes without touching those of the
  // next one.
  static const Bytes bytes = [] {
    const std::string path = tempPath("damage_src.klimg");
    // The regions lie side by side, x 0 to 15 and x 16 to 31, both 8 rows high, which fills the 32
    // by 8 resolution written below. Different seeds keep their pixels apart.
    RegionPtr a = makeRegion(standardChannels(), 0, 0, 16, 8, 1);
    RegionPtr b = makeRegion(standardChannels(), 16, 0, 16, 8, 2);
    RIFile f;
    f.Create(path.c_str(), nullptr);
    f.WriteHeader(32);
    f.WriteResolution(32, 8, 1.0f);
    f.WTChannelInfo(a.get());
    RawCameraInfo cam{};
    cam.fNumber = 2.8f;
    f.WTCameraInfo(&cam);
    f.WTRenderRegion(-1, 0, 0, 0, 0);
    f.WTRegion(a.get(), 0, 0, 0);
    f.WTRegion(b.get(), 0, 0, 0);
    // Three bytes per pixel, 4 * 2 * 3 = 24, to match the size passed to WTPreview.
    const Bytes preview(4 * 2 * 3, 9);
    f.WTPreview(preview.data(), 4, 2);
    f.WTNote("note");
    // The length of 3 matters to the stamp case in damages(), which raises the stored length to 4,
    // a single byte too many.
    const unsigned char stamp[3] = {1, 2, 3};
    f.WTStamp(stamp, 3);
    f.WTKaloSettings(stamp, 3);
    f.WTColorCorrections(stamp, 3);
    InfoMap info;
    info.insert("a", "b");
    f.WTKaloInfo(&info);
    TagString scene(1, "scene");
    f.WTSceneInfo(&scene);
    f.Close();
    Bytes out = readFile(path);
    unlink(path.c_str());
    return out;
  }();
  return bytes;
}

// The result refers into p.tags, so it is valid only while p lives and its tag list stays
// unchanged. A missing type throws, which ends the test instead of letting a damage land at a
// wrong offset.
const ParsedTag& firstTag(const ParsedFile& p, std::uint32_t type) {
  for (const ParsedTag& t : p.tags)
    if (t.type == type) return t;
  throw std::runtime_error("no such tag");
}

// apply gets the bytes to change and the parse of the undamaged file. Those offsets hold because
// the cases overwrite in place, or cut or append at the end. code also applies to RIFileMT with
// one thread.
struct Damage {
  const char* what;
  std::function<void(Bytes&, const ParsedFile&)> apply;
  int code;    // RIFile::Read
  int mtCode;  // RIFileMT::Read with several threads
};

// Reads the file through a fresh Recorder that accepts every tag and returns the reader's code; a
// failed open comes back as 1. Taking the base class by reference lets RIFile and RIFileMT share
// this path.
int readWith(RIFile& f, const std::string& path) {
  if (f.Open(path.c_str(), nullptr).getHead()) return 1;
  Recorder r;
  const int code = f.Read(&r);
  f.Close();
  return code;
}

// The expected codes rest on a 32-byte file header and 40-byte tag headers. A cut at 31 leaves the
// header short, while 32 is a whole file without tags and reads as 0. The 20 stray bytes are fewer
// than a tag header, so they read as 0 too.
std::vector<Damage> damages() {
  // The position function is captured by value because the returned entries outlive this call; a
  // reference would dangle.
  auto cutAt = [](std::function<std::size_t(const ParsedFile&)> at) {
    return [at](Bytes& b, const ParsedFile& p) { b.resize(at(p)); };
  };
  // Tag 261 holds 16 * 8 = 128 elements of 4 bytes, so its payload inflates to 512 bytes. Its
  // header keeps the size at byte 4, the width at 20 and the height at 24. A width of 17 asks for
  // 17 * 8 * 4 = 544 bytes, which the stream does not deliver.
  auto region = [](const ParsedFile& p) -> const ParsedTag& { return firstTag(p, 261); };
  return {
      {"nothing", [](Bytes&, const ParsedFile&) {}, 0, 0},
      {"empty file", cutAt([](const ParsedFile&) { return 0; }), kRawHeaderRead, kRawMTHeaderRead},
      {"cut header", cutAt([](const ParsedFile&) { return 31; }), kRawHeaderRead, kRawMTHeaderRead},
      {"header only", cutAt([](const ParsedFile&) { return 32; }), 0, 0},
      {"wrong magic", [](Bytes& b, const ParsedFile&) { b[0] = 'X'; }, kRawBadMagic, kRawMTBadMagic},
      {"stray bytes after the last tag", [](Bytes& b, const ParsedFile&) { b.insert(b.end(), 20, 0xAB); }, 0, 0},
      {"cut inside a channel payload",
       cutAt([region](const ParsedFile& p) { return region(p).offset + 40 + region(p).payload.size() / 2; }),
       kRawCompressedRead, kRawCompressedRead},
      {"cut inside a note", cutAt([](const ParsedFile& p) { return firstTag(p, 269).offset + 100; }), kRawPayloadRead,
       kRawPayloadRead},
      {"corrupt zlib stream",
       [region](Bytes& b, const ParsedFile& p) {
         // Starting at 2 leaves the two zlib header bytes intact, so the damage hits the ten bytes
         // of deflate data behind them.
         for (int k = 2; k < 12; k++) b[region(p).offset + 40 + k] ^= 0x5A;
       },
       kRawInflateFailed, kRawMTInflateFailed},
      {"region width off by one", [region](Bytes& b, const ParsedFile& p) { put32(b, region(p).offset + 20, 17); },
       kRawInflatedLength, kRawMTInflatedLength},
      {"region size whose product overflows",
       [region](Bytes& b, const ParsedFile& p) {
         // Multiplied in 32 bits, these two wrap to 1, a count that would look harmless; the
         // reader has to see the real product.
         put32(b, region(p).offset + 20, 0xFFFFFFFFu);
         put32(b, region(p).offset + 24, 0xFFFFFFFFu);
       },
       kRawInflatedLength, kRawMTInflatedLength},
      {"region claiming more pixels than deflate can pack",
       [region](Bytes& b, const ParsedFile& p) {
         // 60000 * 60000 is 3.6e9 elements: it fits an unsigned 32-bit count but not a signed one,
         // and stands for 14.4e9 bytes.
         put32(b, region(p).offset + 20, 60000);
         put32(b, region(p).offset + 24, 60000);
       },
       kRawInflatedLength, kRawMTInflatedLength},
      {"tag size zero", [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 264).offset + 4, 0); }, kRawTagDamaged,
       kRawTagDamaged},
      {"tag size below its header", [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 264).offset + 4, 39); },
       kRawTagDamaged, kRawTagDamaged},
      {"channel payload larger than the file",
       [region](Bytes& b, const ParsedFile& p) { put32(b, region(p).offset + 4, 0xFFFFFFF0u); }, kRawCompressedRead,
       kRawCompressedRead},
      {"camera tag without its record",
       [](Bytes& b, const ParsedFile& p) {
         // The camera tag is 144 bytes long. It shrinks to 48, which leaves 8 payload bytes, and
         // the tag planted at byte 48 takes the other 96, so 48 + 96 lands on the next real tag.
         const ParsedTag& t = firstTag(p, 264);
         // The record's bytes become an unknown tag, so the file still scans.
         put32(b, t.offset + 4, 40 + 8);
         put32(b, t.offset + 48, 999);
         put32(b, t.offset + 52, 144 - 48);
       },
       kRawNotOpen, kRawNotOpen},
      {"channel list longer than its tag",
       [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 262).offset + 8, 1000000); }, kRawTagDamaged,
       kRawTagDamaged},
      {"channel list whose tag claims more than the file holds",
       [](Bytes& b, const ParsedFile& p) {
         // Size and count are raised together: 2147483632 bytes for 20000000 entries leaves about
         // 107 bytes each, so comparing the two with each other is not enough, and the file's
         // length has to count as well.
         put32(b, firstTag(p, 262).offset + 4, 0x7FFFFFF0u);
         put32(b, firstTag(p, 262).offset + 8, 20000000);
       },
       kRawTagDamaged, kRawTagDamaged},
      {"preview larger than its tag",
       [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 266).offset + 8, 4000); }, kRawPreviewRead,
       kRawPreviewRead},
      {"preview size whose product overflows",
       [](Bytes& b, const ParsedFile& p) {
         put32(b, firstTag(p, 266).offset + 8, 0xFFFFFFFFu);
         put32(b, firstTag(p, 266).offset + 12, 0xFFFFFFFFu);
       },
       kRawPreviewRead, kRawPreviewRead},
      {"stamp length beyond its tag", [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 268).offset + 8, 4); },
       kRawPayloadRead, kRawPayloadRead},
      {"colour corrections beyond the file",
       [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 274).offset + 8, 0x7FFFFFFF); },
       kRawColorCorrectionsRead, kRawColorCorrectionsRead},
      {"information map beyond the file",
       [](Bytes& b, const ParsedFile& p) { put32(b, firstTag(p, 275).offset + 4, 0xFFFFFFF0u); }, kRawNotOpen,
       kRawNotOpen},
      {"scene information without its kind",
       [](Bytes& b, const ParsedFile& p) {
         // Size 42 leaves two payload bytes, and the file is cut exactly there. The tag still ends
         // at the end of the file, so the refusal comes from the short payload and not from the
         // scan.
         const ParsedTag& t = firstTag(p, 267);
         put32(b, t.offset + 4, 42);
         b.resize(t.offset + 42);
       },
       kRawNotOpen, kRawNotOpen},
      // A declared size that lets a count of 1.26e9 pass the deflate bound,
      // in a file a few kilobytes long: refused before room is made for it.
      {"channel tag claiming gigabytes the file does not hold",
       [region](Bytes& b, const ParsedFile& p) {
         // The payload would be 16777111 bytes and the pixels 1262833664 * 4 = 5051334656, a ratio
         // of about 301, which deflate can reach (its limit is near 1032).
         put32(b, region(p).offset + 4, 16777151u);
         put32(b, region(p).offset + 20, 1);
         put32(b, region(p).offset + 24, 1262833664u);
       },
       kRawCompressedRead, kRawCompressedRead},
      // A tag the receiver skips is still held to the file's end: seeking
      // over one that runs past it must not end the scan as a whole file.
      {"cut inside the index", cutAt([](const ParsedFile& p) { return p.indexOffset + 60; }), kRawScanIncomplete,
       kRawScanIncomplete},
      {"unknown tag running past the end",
       [](Bytes& b, const ParsedFile& p) {
         const ParsedTag& t = firstTag(p, 265);
         put32(b, t.offset, 999);
         put32(b, t.offset + 4, 0x7FFFFFF0u);
       },
       kRawScanIncomplete, kRawScanIncomplete},
      {"information map without terminators",
       [](Bytes& b, const ParsedFile& p) {
         // The whole payload becomes 'z', so no zero byte ends a string inside it. The expected 0
         // means that the reader stops at the tag's size and still accepts the file.
         const ParsedTag& t = firstTag(p, 275);
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(t.offset + 40),
                   b.begin() + static_cast<std::ptrdiff_t>(t.offset + t.size), 'z');
       },
       0, 0},
  };
}

}  // namespace

TEST(RawImageDamage, EveryDamageGivesItsCode) {
  const Bytes good = goodFile();
  const ParsedFile parsed = parse(good);
  // The damages take their offsets from this parse, so an incomplete one would make every later
  // result meaningless.
  ASSERT_TRUE(parsed.complete);
  const std::string path = tempPath("damaged.klimg");
  for (const Damage& d : damages()) {
    Bytes bytes = good;
    d.apply(bytes, parsed);
    writeFile(path, bytes);
    RIFile single;
    EXPECT_EQ(readWith(single, path), d.code) << d.what;
    // One thread must give the same code as RIFile; only with three does the separate code apply.
    for (int threads : {1, 3}) {
      RIFileMT mt(nullptr, threads);
      EXPECT_EQ(readWith(mt, path), threads == 1 ? d.code : d.mtCode) << d.what << ", " << threads << " threads";
    }
  }
  unlink(path.c_str());
}

TEST(RawImageDamage, TagListRefusesIndexesThatDoNotFit) {
  const Bytes good = goodFile();
  const ParsedFile p = parse(good);
  const std::size_t index = p.indexOffset;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> apply;
    int code;
  };
  // The index is a 40-byte header with the record count at byte 8, followed by records of 48
  // bytes. A record has its size at byte 4 and a 64-bit offset at byte 40. Offset 32 in the file
  // header is the first tag: inside the file but no index, hence the different code.
  const std::vector<Case> cases = {
      {"index offset past the end", [](Bytes& b) { put32(b, 12, static_cast<std::uint32_t>(b.size() + 100)); },
       kRawIndexDamaged},
      {"index offset beyond 4 GB", [](Bytes& b) { put32(b, 16, 1); }, kRawIndexDamaged},
      {"index offset at another tag", [](Bytes& b) { put32(b, 12, 32); }, kRawSeekFailed},
      {"record count larger than the index", [index](Bytes& b) { put32(b, index + 8, 0x10000000); }, kRawIndexDamaged},
      {"record offset past the index",
       [index](Bytes& b) {
         // Low and high half together give 0xFFFFFFFF00, just under 1 TiB.
         put32(b, index + 40 + 40, 0xFFFFFF00u);
         put32(b, index + 40 + 44, 0xFF);
       },
       kRawIndexDamaged},
      {"record size below a header", [index](Bytes& b) { put32(b, index + 40 + 4, 3); }, kRawIndexDamaged},
      {"cut in the index records", [index](Bytes& b) { b.resize(index + 40 + 48 + 10); }, kRawIndexDamaged},
  };
  const std::string path = tempPath("index.klimg");
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.apply(bytes);
    writeFile(path, bytes);
    RIFile f;
    ASSERT_FALSE(f.Open(path.c_str(), nullptr).getHead());
    EXPECT_EQ(f.loadTagList(), c.code) << c.what;
    // Whatever was listed can be read without leaving the file.
    for (int i = 0; i < f.getTagCount(); i++) {
      // A negative size cast to size_t would ask for an enormous vector; clamped to 0 it gives an
      // empty one.
      Bytes payload(static_cast<std::size_t>(std::max<std::int64_t>(f.getTagDataSize(i), 0)));
      f.readTagData(i, payload.data());
    }
    // An append refused for a damaged index leaves the file as it was.
    RIFile a;
    // Opening for append succeeds even here; it is loadTagList that refuses. Close then has to
    // leave the file alone, so the comparison comes after it.
    ASSERT_FALSE(a.Append(path.c_str(), nullptr).getHead());
    EXPECT_NE(a.loadTagList(), 0) << c.what;
    a.Close();
    EXPECT_EQ(readFile(path), bytes) << c.what;
  }
  unlink(path.c_str());
}

TEST(RawImageDamage, FilesThatAreNotFiles) {
  for (const char* path : {"/dev/zero", "/", "/nonexistent/file.klimg"}) {
    RIFile f;
    EXPECT_TRUE(f.Open(path, nullptr).getHead()) << path;
  }
  const std::string fifo = tempPath("fifo.klimg");
  // Nothing ever opens the other end of this pipe, so a plain blocking open for reading would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RIFile f;
  const KUtils::ErrorCode e = f.Open(fifo.c_str(), nullptr);  // must not wait for a writer
  EXPECT_EQ(e.getCode(), EINVAL);
  char note[8] = "keep";
  EXPECT_FALSE(ReadRawImageNote(fifo.c_str(), note, sizeof(note)));
  EXPECT_STREQ(note, "keep");
  unlink(fifo.c_str());
}

TEST(RawImageDamage, RandomlyDamagedFilesNeverCrash) {
  const Bytes good = goodFile();
  const std::string path = tempPath("random.klimg");
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition, so each run draws the same sequence. The low bits
    // of such a generator repeat quickly, which is why the lowest eight are dropped.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int failures = 0;
  for (int round = 0; round < 300; round++) {
    Bytes bytes = good;
    const int kind = round % 3;
    if (kind == 0) {
      // The remainder is below the old size, so this cuts off at least one byte and may leave an
      // empty file.
      bytes.resize(next() % bytes.size());
    } else {
      // A few bytes changed, mostly in tag headers where the sizes live.
      const ParsedFile p = parse(good);
      // The limit is drawn anew on each pass. The first pass is certain, as 0 < 1 + anything, and
      // k = 4 fails even against the largest limit of 4, so one to four bytes are written.
      for (int k = 0; k < 1 + static_cast<int>(next() % 4); k++) {
        const ParsedTag& t = p.tags[next() % p.tags.size()];
        const std::size_t at = kind == 1 ? t.offset + next() % 40 : next() % bytes.size();
        bytes[at] = static_cast<unsigned char>(next());
      }
    }
    writeFile(path, bytes);
    RIFile single;
    failures += readWith(single, path) != 0;
    RIFileMT mt(nullptr, 3);
    // The code is not compared; the threaded reader only has to come back.
    readWith(mt, path);
    RIFile list;
    // Sizes are used without a clamp here, because an index that loads with 0 must list only sizes
    // that can be allocated.
    if (!list.Open(path.c_str(), nullptr).getHead() && list.loadTagList() == 0) {
      for (int i = 0; i < list.getTagCount(); i++) {
        Bytes payload(static_cast<std::size_t>(list.getTagDataSize(i)));
        list.readTagData(i, payload.data());
      }
    }
    std::vector<unsigned char> preview(16 * 16 * 3);
    RawImageInfo info;
    readRawImagePreview(path.c_str(), 16, 16, preview.data(), &info, 1, nullptr, nullptr);
    char note[32];
    ReadRawImageNote(path.c_str(), note, sizeof(note));
  }
  // Only 100 of the 300 rounds are cuts, so passing this needs some changed bytes to be noticed as
  // well. Not every round must fail: a new byte may equal the old one.
  EXPECT_GT(failures, 100);  // the damage was seen, not read as a good file
  unlink(path.c_str());
}

TEST(RawImageDamage, NoteOperationsRefuseATagThatHidesTheRestOfTheFile) {
  // The render region tag's size reaches past the end, hiding the note
  // behind it: reading the note fails instead of answering "no note", and
  // no second note is appended behind the damage.
  const Bytes good = goodFile();
  const ParsedFile p = parse(good);
  Bytes bytes = good;
  put32(bytes, firstTag(p, 265).offset + 4, 0x7FFFFFF0u);
  const std::string path = tempPath("hidden_note.klimg");
  writeFile(path, bytes);
  char note[64] = "untouched";
  EXPECT_FALSE(ReadRawImageNote(path.c_str(), note, sizeof note));
  EXPECT_FALSE(replaceRawImageNote(path.c_str(), "new", nullptr));
  EXPECT_EQ(readFile(path), bytes);
  unlink(path.c_str());
}

TEST(RawImageDamage, NoteAppendRefusesAnIndexTheTagsDoNotLeadTo) {
  // The note becomes a tag of no known kind, and the header's index offset
  // points at an index header planted inside its payload: appending a note
  // there would cut off every tag behind it.
  const Bytes good = goodFile();
  const ParsedFile p = parse(good);
  Bytes bytes = good;
  const std::size_t note = firstTag(p, 269).offset;
  put32(bytes, note, 999);
  // The planted header starts 8 bytes into the payload and ends at note + 88, still within the
  // note's tag.
  const std::size_t fake = note + 40 + 8;
  // Zeroing first leaves a record count of 0; with size 40 this is a well-formed but empty index.
  for (std::size_t i = 0; i < 40; i++) bytes[fake + i] = 0;
  put32(bytes, fake, 263);
  put32(bytes, fake + 4, 40);
  // The header's index offset is 64 bits, low byte first, in bytes 12 to 19.
  for (int i = 0; i < 8; i++) bytes[12 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(fake) >> (8 * i));
  const std::string path = tempPath("planted_index.klimg");
  writeFile(path, bytes);
  EXPECT_FALSE(replaceRawImageNote(path.c_str(), "new", nullptr));
  EXPECT_EQ(readFile(path), bytes);
  unlink(path.c_str());
}
