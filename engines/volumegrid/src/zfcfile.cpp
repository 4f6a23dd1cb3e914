// The .zfc grid cache frame file: "ZEFA", a record stream (ids 1 to 13)
// ended by 0, the section marker 13, chunks 1000 (group headers), 1001
// (text), 1002 (groups with compressed channels) ended by 9999999, and the
// trailer (data offset, version, "ZEFA2TRX"). Older files lack the chunks
// and trailer, or carry 32-bit chunk sizes (version 3 and below).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "controls/bitstreamreader.h"
#include "controls/compressedbuffer.h"
#include "controls/debuglog.h"
#include "kutils/outsidefile.h"
#include "kutils/replacingfile.h"
#include "volumegrid/framedata.h"
#include "volumegrid/framefiles.h"
#include "volumegrid/gridcodec.h"
#include "volumegrid/gridimport.h"
#include "volumegrid/particlestogrid.h"

namespace TorvinFrame {

namespace {

// One reason per thread, so loads running on different threads do not overwrite each other's text.
// lastFrameLoadFailure hands out a reference to it, so a caller that wants to keep the text must
// copy it before the next load on that thread.
thread_local std::string loadFailure;

// The first reason of a failed load stands (a later step names less).
void failedLoad(const std::string& path, const std::string& why) {
  // A load must clear loadFailure before it starts, or a reason left from an earlier load would
  // block its own. Within one load the detailed text from ImportZfc stays and the general "not
  // read (code 4)" of loadFile is dropped.
  if (loadFailure.empty()) loadFailure = path + ": " + why;
}

// A refusal's log text as a reason: without its line feed.
std::string reasonOf(const char* message) {
  // A null message gives an empty reason, which ImportZfc then reports as plain "damaged".
  std::string r = message ? message : "";
  while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return r;
}

// Holds a bare pointer and owns nothing, so the text must outlive the unwinding: a string literal,
// or particlesBeyond for text built at run time.
struct IOErrException {
  const char* why = nullptr;
};

// Eight characters with no terminating zero, so it is compared by length with memcmp and not as a
// C string.
constexpr char kTrailerMagic[8] = {'Z', 'E', 'F', 'A', '2', 'T', 'R', 'X'};
// Stands where a chunk id would stand, and no size follows it.
constexpr std::uint32_t kEndOfChunks = 9999999;
// ExportZfc writes this word straight after chunk 1000, outside the size of that chunk. readChunks
// consumes one word after the box to match it; without it, that read would swallow the id of the
// next chunk.
constexpr std::uint32_t kAfterGroupHeaders = 100000;

// Particle data decoded from a file is bounded by the bytes it holds: no
// channel method expands a byte to more than deflate's ceiling (about 1032
// bytes). A frame claiming more particles than its bytes can carry is
// damaged, refused before anything is allocated for them or sorted.
constexpr std::uint64_t kDecodedPerFileByte = 1032;
// The floor is 1 MiB on top of the ratio. A file of 1000 bytes may decode to 1048576 + 1032000 =
// 2080576 bytes, which is 173381 elements of 12 bytes.
constexpr std::uint64_t kDecodedFloor = std::uint64_t(1) << 20;

// Does not return, so code after a failed test may rely on the value having passed it. A null
// message throws without logging.
[[noreturn]] void fail(const char* message) {
  if (message) logPrintf("%s", message);
  throw IOErrException{message};
}

// The text of a count refusal, kept for the exception that carries it.
thread_local std::string particlesBeyond;

// Reads of one open file, each checked against the bytes the file holds.
class Input {
 public:
  Input(FILE* f, std::uint64_t size) : file(f), total(size), decodable(kDecodedFloor + size * kDecodedPerFileByte) {}
  // Cannot wrap below zero, because seek, skip and read all refuse to move pos beyond total.
  std::uint64_t left() const { return total - pos; }
  std::uint64_t size() const { return total; }
  std::uint64_t position() const { return pos; }
  // An offset equal to the size is accepted, and the next read there fails. Negative offsets come
  // from trailer arithmetic on short files: with 5 bytes, E - 8 is -3 and is refused here.
  void seek(std::int64_t offset, const char* message) {
    if (offset < 0 || std::uint64_t(offset) > total || fseeko(file, offset, SEEK_SET) != 0) fail(message);
    pos = std::uint64_t(offset);
  }
  // The test against left() comes first so that pos + n can neither wrap nor pass the end.
  void skip(std::uint64_t n, const char* message) {
    if (n > left()) fail(message);
    seek(std::int64_t(pos + n), message);
  }
  void read(void* buffer, std::size_t item, std::size_t count, const char* message) {
    // An empty read succeeds at any position. It also keeps the division below from dividing by
    // zero.
    if (item == 0 || count == 0) return;
    // Divides instead of multiplying, so a huge count cannot overflow the test. With 10 bytes left
    // and items of 4, a count of 2 passes and 3 is refused.
    if (count > left() / item) fail(message);
    if (std::fread(buffer, item, count, file) != count) fail(message);
    pos += std::uint64_t(item) * count;
  }
  // Copies the bytes as they lie in the file, so T must be a plain value type whose size equals
  // the stored width.
  template <typename T>
  T get(const char* message) {
    T v;
    read(&v, sizeof v, 1, message);
    return v;
  }
  std::string string(const char* message) {
    const std::int32_t n = get<std::int32_t>(message);
    // The length is checked before the string is allocated, so a damaged length cannot ask for
    // more memory than the file has bytes.
    if (n < 0 || std::uint64_t(n) > left()) fail(message);
    std::string s(std::size_t(n), '\0');
    read(s.data(), 1, std::size_t(n), message);
    return s;
  }
  void transform(KUtils::Transform& t, const char* message) { read(&t, 4, 12, message); }
  // Takes `count` elements of `size` bytes from what the file's particle
  // data may decode to.
  void reserveDecoded(std::uint64_t count, std::uint64_t size) {
    // The budget is shared by the particle channels of the whole file and is never given back.
    // Many channels that would each fit alone are still refused once their sum exceeds it.
    if (size && count > decodable / size) {
      char text[160];
      std::snprintf(text, sizeof text, "%lld particles of %d bytes are more than a file of %llu bytes holds\n",
                    static_cast<long long>(count), int(size), static_cast<unsigned long long>(total));
      // The exception carries only a pointer and the local buffer is gone once the throw unwinds,
      // so the text moves to the thread's string first.
      particlesBeyond = text;
      fail(particlesBeyond.c_str());
    }
    decodable -= count * size;
  }

 private:
  FILE* file;
  std::uint64_t total;
  std::uint64_t pos = 0;
  std::uint64_t decodable;
};

struct FileCloser {
  FILE* f = nullptr;
  // Closes the file on each way out of ImportZfc, thrown exceptions included.
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Opens a regular file for reading, the way every reader opens a file it
// is given: a FIFO or a device is no cache file (and would block or never
// end). Busy opens are tried again, 30 times 200 ms at most, unless one
// attempt is asked for.
FILE* openRegular(const char* path, bool singleAttempt, std::string& why) {
  for (int attempt = 0;; attempt++) {
    FILE* f = KUtils::openOutsideFile(path, KUtils::kAnyFileSize, why);
    // Only an interrupted or busy open is retried; other errors return at once with the reason in
    // why. Attempt 29 is the thirtieth open, so at most 29 waits happen, about 5.8 seconds. errno
    // must be tested directly after the open, before another call can change it.
    if (f || singleAttempt || (errno != EINTR && errno != EBUSY) || attempt >= 29) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The bounding pass of a group read without chunk 1000, on the worker pool
// (a runner per load: two loads may run at once).
void growBox(KUtils::Box& box, PGroup& g) {
  // Without positions there is nothing to bound (and a count the file
  // claims for no data is not walked).
  if (g.channels[kPrtPosition].decoded.size() < std::size_t(g.count) * std::size_t(g.getElementSize(kPrtPosition)))
    return;
  ParticlesToGrid::MTComputeParticlesBbox pass;
  const std::uint32_t bad = pass.compute(g, box);
  // Bad particles are only logged; they do not make the load fail.
  if (bad) logPrintf("#bad particles found in group %s, count:%d\n", g.name.c_str(), int(bad));
}

// The old particle records 7 (raw channels) and 13 (codec channels).
void readParticleRecord(Input& in, TorvinFrameData& frame, int id, bool headerOnly, bool& groupHeadersSeen) {
  // A header-only load can skip the channel data only if chunk 1000 has already supplied the box.
  // Without it the positions must be decoded here even for a header, since the box is grown from
  // them.
  const bool decode = !(headerOnly && groupHeadersSeen);
  const std::int32_t W = in.get<std::int32_t>("9\n");
  // W counts 4-byte words, so it is widened to 64 bits before the multiplication.
  if (W < 0 || std::uint64_t(W) * 4 > in.left()) fail("9\n");
  std::vector<std::uint32_t> block;
  if (decode) {
    block.resize(std::size_t(W));
    in.read(block.data(), 4, std::size_t(W), id == 7 ? "x91\n" : "13\n");
  } else {
    in.skip(std::uint64_t(W) * 4, id == 7 ? "x91\n" : "13\n");
  }
  const std::int32_t G = in.get<std::int32_t>("11\n");
  // Each group takes at least a name length, a count, 32 offsets and a tag.
  if (G < 0 || std::uint64_t(G) > in.left() / 140) fail("11\n");
  // Only grows the list: groups already present beyond G stay, and those below G are overwritten
  // in place.
  if (frame.groups.size() < std::size_t(G)) frame.groups.resize(std::size_t(G));
  for (std::int32_t gi = 0; gi < G; gi++) {
    PGroup& g = frame.groups[std::size_t(gi)];
    g.owner = &frame;
    g.name = in.string("12\n");
    g.count = in.get<std::int32_t>("12\n");
    if (g.count < 0 || g.count > kMaxParticles) fail("12\n");
    // One entry for each channel: its first word within the block, or -1 if the group has no such
    // channel.
    std::int32_t offsets[kChannelCount];
    in.read(offsets, 4, kChannelCount, "13\n");
    if (decode) {
      for (int k = 0; k < kChannelCount; k++) {
        if (offsets[k] == -1) continue;
        if (offsets[k] < 0 || offsets[k] >= W) fail("13\n");
        const int C = particleComponents(k);
        const std::size_t values = std::size_t(C) * std::size_t(g.count);
        // Runs to the end of the block and not to the next channel's offset, since the record
        // stores no length for a channel. It is the upper bound for both the copy and the decoder.
        const std::size_t available = std::size_t(W - offsets[k]);
        if (id == 7 && values > available) fail("13\n");
        // Must come before allocChannel, so that an impossible count is refused before memory is
        // taken for it.
        in.reserveDecoded(std::uint64_t(g.count), std::uint64_t(g.getElementSize(k)));
        char* out = g.allocChannel(k);
        if (!out && values) throw std::bad_alloc();
        if (id == 7) {
          if (values > available) fail("13\n");
          if (values) std::memcpy(out, block.data() + offsets[k], values * 4);
        } else {
          // The codec delivers one component after the other, while the channel keeps the
          // components of a particle together. With 2 particles of 3 components, the output takes
          // planar values 0, 2, 4 and then 1, 3, 5.
          std::vector<float> planar(values);
          GridCodec::SGCompressor<1> coder;
          if (values && !coder.decompress(block.data() + offsets[k], available * 4, planar.data(), values))
            fail("13\n");
          auto* dst = reinterpret_cast<float*>(out);
          const std::size_t n = std::size_t(g.count);
          for (std::size_t i = 0; i < n; i++)
            for (int j = 0; j < C; j++) dst[i * std::size_t(C) + std::size_t(j)] = planar[std::size_t(j) * n + i];
        }
      }
      // Skipped when chunk 1000 has been read, because its stored box already covers the frame.
      if (!groupHeadersSeen) growBox(frame.particleBox, g);
    }
    for (;;) {
      // Optional fields follow each group as tag and data until tag 0, so this loop has to run
      // even when the channels are not decoded.
      const std::uint32_t tag = in.get<std::uint32_t>("14\n");
      if (tag == 0) break;
      if (tag == 1) {
        g.type = in.get<std::uint32_t>("15\n");
      } else if (tag == 2) {
        const std::uint32_t B = in.get<std::uint32_t>("16\n");
        if (B > in.left()) fail("16\n");
        // Skipping by the stored byte count keeps the stream in step for the next tag.
        if (headerOnly) {
          in.skip(B, "x162\n");
          continue;
        }
        std::vector<std::uint8_t> stream(B);
        in.read(stream.data(), 1, B, "x161\n");
        BitStreamReader reader;
        if (!reader.open(stream.data(), stream.size())) fail("x161\n");
        // The ids and their order index.
        in.reserveDecoded(std::uint64_t(g.count), std::uint64_t(g.getElementSize(kPrtId)) + sizeof(int));
        char* ids = g.allocChannel(kPrtId);
        if (!ids && g.count) throw std::bad_alloc();
        std::int64_t previous = 0;
        bool negative = false;
        // Ids are stored as 64-bit differences, each split into two symbols with the low half
        // first; the first one is the id itself. Symbol pairs (10, 0), (5, 0), (0xFFFFFFFD,
        // 0xFFFFFFFF) give the ids 10, 15 and 12, and the last difference of -3 sets negative.
        for (int i = 0; i < g.count; i++) {
          const std::uint32_t low = std::uint32_t(reader.decodeSymbol());
          const std::uint32_t high = std::uint32_t(reader.decodeSymbol());
          if (reader.failed()) fail("x161\n");
          const std::int64_t delta = std::int64_t((std::uint64_t(high) << 32) | low);
          if (i > 0 && delta < 0) negative = true;
          // The sum is formed unsigned, because signed overflow from damaged differences would be
          // undefined behaviour.
          const std::int64_t value = i == 0 ? delta : std::int64_t(std::uint64_t(previous) + std::uint64_t(delta));
          std::memcpy(ids + std::size_t(i) * 8, &value, 8);
          previous = value;
        }
        // The index is built only after a difference below zero. For ids 10, 15, 12 it becomes 0,
        // 2, 1, and the stable sort keeps equal ids in file order.
        if (negative) {
          g.order.resize(std::size_t(g.count));
          for (int i = 0; i < g.count; i++) g.order[std::size_t(i)] = i;
          std::stable_sort(g.order.begin(), g.order.end(), [&](int a, int b) { return g.idAt(a) < g.idAt(b); });
        }
      } else if (tag == 3) {
        in.read(g.groupValue, 1, 8, "18\n");
      } else {
        // Tags carry no length, so an unknown one cannot be stepped over and the record is
        // refused.
        fail("19\n");
      }
    }
  }
  // From here on a further particle record leaves the box as it is, and a header-only load skips
  // its channel data.
  groupHeadersSeen = true;
}

void readChunks(Input& in, TorvinFrameData& frame, std::uint64_t dataOffset, std::uint32_t version, bool headerOnly,
                bool releaseCompressed, bool& groupHeadersSeen) {
  // dataOffset points at the section marker word, and the extra 4 bytes step over it to the first
  // chunk id.
  in.seek(std::int64_t(dataOffset + 4), "Failed reading chunk id!\n");
  for (;;) {
    const std::uint32_t id = in.get<std::uint32_t>("Failed reading chunk id!\n");
    if (id == kEndOfChunks) break;
    const std::uint64_t size = version >= 4 ? in.get<std::uint64_t>("Failed reading chunk size!\n")
                                            : in.get<std::uint32_t>("Failed reading chunk size!\n");
    // For the known chunks the size is only this plausibility check; the loop does not reposition
    // by it afterwards. Each branch must therefore consume its body exactly, or the next id is
    // read from the wrong place.
    if (size > in.left()) fail("Failed reading chunk size!\n");
    if (id == 1000) {
      const std::uint32_t G = in.get<std::uint32_t>("Failed reading chunk id!\n");
      // A group header takes at least 16 bytes: name length, count, channel mask and type.
      if (G > in.left() / 16) fail("Failed reading chunk id!\n");
      frame.groups.resize(G);
      for (std::uint32_t i = 0; i < G; i++) {
        PGroup& g = frame.groups[i];
        g.name = in.string("Failed reading chunk id!\n");
        const std::uint32_t count = in.get<std::uint32_t>("Failed reading chunk id!\n");
        if (count > std::uint32_t(kMaxParticles)) fail("Failed reading chunk id!\n");
        g.count = int(count);
        g.storedMask = in.get<std::uint32_t>("Failed reading chunk id!\n");
        g.type = in.get<std::uint32_t>("Failed reading chunk id!\n");
      }
      float box[6];
      in.read(box, 4, 6, "Failed reading chunk id!\n");
      frame.particleBox = KUtils::Box(KUtils::Vector(box[0], box[1], box[2]), KUtils::Vector(box[3], box[4], box[5]));
      // Takes the word that follows the chunk body; its value is not checked.
      in.get<std::uint32_t>("Failed reading chunk id!\n");
      groupHeadersSeen = true;
      // Below version 3 nothing after the group headers is read here, and the particle data comes
      // from records 7 or 13.
      if (version < 3) break;
    } else if (id == 1001) {
      frame.textRecord = in.string("Failed reading chunk id!\n");
    } else if (id == 1002 && !headerOnly) {
      const std::uint32_t G = in.get<std::uint32_t>("Failed reading chunk id!\n");
      // The smallest group entry: an empty name (its length), type, count,
      // group value and channel count, 24 bytes.
      if (G > in.left() / 24) fail("Failed reading chunk id!\n");
      // The groups made from chunk 1000 are dropped, channels included, because this chunk repeats
      // their names, types and counts.
      std::vector<PGroup>().swap(frame.groups);
      frame.groups.resize(G);
      for (std::uint32_t gi = 0; gi < G; gi++) {
        PGroup& g = frame.groups[gi];
        g.owner = &frame;
        g.name = in.string("Failed reading chunk id!\n");
        g.type = in.get<std::uint32_t>("Failed reading chunk id!\n");
        const std::uint32_t count = in.get<std::uint32_t>("Failed reading chunk id!\n");
        if (count > std::uint32_t(kMaxParticles)) fail("Failed reading chunk id!\n");
        g.count = int(count);
        in.read(g.groupValue, 1, 8, "Failed reading chunk id!\n");
        // Starts empty and gains a bit only for channels that are really present after decoding,
        // so the mask claimed by chunk 1000 does not survive a full load.
        g.storedMask = 0;
        const std::uint32_t C = in.get<std::uint32_t>("Failed reading chunk id!\n");
        // A channel entry takes at least 12 bytes: index, method and byte count.
        if (C > in.left() / 12) fail("Failed reading chunk id!\n");
        // A channel comes once a group: a second copy would be read over
        // the first's decoded values (and the ids sorted again for each).
        std::uint32_t seen = 0;
        for (std::uint32_t ci = 0; ci < C; ci++) {
          const std::uint32_t index = in.get<std::uint32_t>("Failed reading chunk id!\n");
          const std::uint32_t method = in.get<std::uint32_t>("Failed reading chunk id!\n");
          const std::uint32_t B = in.get<std::uint32_t>("Failed reading chunk id!\n");
          // The index test has to stand first: it ends the condition early, so the shift of seen
          // never runs with an index outside the mask.
          if (index >= std::uint32_t(kChannelCount) || B > in.left() || (seen >> index & 1u))
            fail("Failed to load compressed particle data!\n");
          seen |= 1u << index;
          // For ids the order index is charged as well, one int for each particle.
          in.reserveDecoded(
              count, std::uint64_t(g.getElementSize(int(index))) + (index == std::uint32_t(kPrtId) ? sizeof(int) : 0));
          PGroup::Channel& ch = g.channels[index];
          ch.method = method;
          ch.compressed.resize(B);
          in.read(ch.compressed.data(), 1, B, "Failed to load compressed particle data!\n");
          g.DecompressChannel(int(index), releaseCompressed);
          if (g.hasChannel(int(index))) g.storedMask |= 1u << index;
          // Has to follow DecompressChannel, as the order is built from the decoded ids. A false
          // result is treated as lack of memory.
          if (index == std::uint32_t(kPrtId) && !g.buildIdOrder()) throw std::bad_alloc();
        }
      }
    } else {
      // Steps over unknown chunks by their size, and over chunk 1002 when only the header is
      // wanted.
      in.skip(size, "Failed reading chunk size!\n");
    }
  }
}

// Records carry no length, so an unknown id cannot be skipped. It ends the reading just as the
// closing 0 does, without an error, and what was read before it stays. A field that occurs twice
// keeps its last value.
void readRecords(Input& in, TorvinFrameData& frame, bool headerOnly, bool& groupHeadersSeen) {
  for (;;) {
    const std::uint32_t id = in.get<std::uint32_t>("0\n");
    switch (id) {
      case 1:
        frame.channelMask = in.get<std::uint32_t>("1\n");
        // Bit 0 of flags mirrors the top bit of the channel mask: 0x80000000 sets it and
        // 0x7FFFFFFF clears it. The other flags are kept.
        frame.flags = std::uint8_t((frame.flags & ~1u) | (frame.channelMask >> 31));
        break;
      case 2: in.transform(frame.gridTransform, "2\n"); break;
      case 3: {
        in.read(frame.res, 4, 3, "3\n");
        const std::int32_t N = in.get<std::int32_t>("4\n");
        if (N < 0) fail("TorvinFrameData::ImportZfc bad comprDataSzInts!");
        if (std::uint64_t(N) * 4 > in.left()) fail("x41\n");
        // The resolution is taken even for a header-only load; only the grid words are passed
        // over.
        if (headerOnly) {
          in.skip(std::uint64_t(N) * 4, "x41\n");
        } else {
          frame.compressedData.resize(std::size_t(N));
          in.read(frame.compressedData.data(), 4, std::size_t(N), "x41\n");
        }
        break;
      }
      case 4: frame.frameNumber = in.get<std::int32_t>("4\n"); break;
      case 5: frame.timeStep = in.get<float>("7\n"); break;
      case 6: in.transform(frame.extraTransforms[0], "6\n"); break;
      case 7:
      case 13: readParticleRecord(in, frame, int(id), headerOnly, groupHeadersSeen); break;
      case 8: frame.setFrameTime(double(in.get<float>("20\n"))); break;
      case 9:
        frame.setHeaderWord(in.get<std::uint32_t>("21\n"));
        frame.auxValue = in.get<float>("22\n");
        break;
      case 10:
        frame.setFrameTime(in.get<double>("24\n"));
        frame.setFrameTime2(in.get<double>("25\n"));
        break;
      case 11:
        for (KUtils::Transform& t : frame.extraTransforms) in.transform(t, "11\n");
        in.read(frame.headerTail(), 1, 8, "x111\n");
        break;
      case 12: {
        const std::uint32_t S = in.get<std::uint32_t>("12\n");
        // The stored block may differ in size from headerBlock. A shorter one fills the front and
        // leaves the rest unchanged; of a longer one the surplus is skipped, so that the next
        // record id lines up.
        const std::uint32_t kept = S < sizeof frame.headerBlock ? S : std::uint32_t(sizeof frame.headerBlock);
        in.read(frame.headerBlock, 1, kept, "x121\n");
        in.skip(S - kept, "x121\n");
        break;
      }
      default: return;
    }
  }
}

}  // namespace

// Reads backwards first: the trailer tells where the chunks lie, then the chunks are read, then
// the records from the front. Returns 0 on success, 3 if there is no usable file or the trailer
// offset is negative, 4 if the data is damaged or memory runs out. A failure with 4 empties
// compressedData but leaves the header fields and groups read so far.
int TorvinFrameData::ImportZfc(const char* path, bool singleAttempt, bool headerOnly, bool releaseCompressed) {
  resetHeader(headerOnly);
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<std::int32_t>().swap(compressedData);
  frameNumber = 0;
  loadFailure.clear();
  if (!path || !*path) {
    loadFailure = "no cache file name";
    return 3;
  }
  FileCloser file;
  std::string why;
  file.f = openRegular(path, singleAttempt, why);
  if (!file.f) {
    failedLoad(path, why);
    return 3;
  }
  try {
    if (fseeko(file.f, 0, SEEK_END) != 0) fail("Failed to seek to EOF!\n");
    const off_t end = ftello(file.f);
    if (end < 0) fail("Failed to seek to EOF!\n");
    Input in(file.f, std::uint64_t(end));
    const std::int64_t E = std::int64_t(end);
    // A file shorter than 8 bytes is refused here as damaged, because the offset turns negative.
    in.seek(E - 8, "Failed while seeking to zefa2 magic!\n");
    char magic[8];
    in.read(magic, 1, 8, "Failed reading zefa2 magic!\n");
    // Without the magic the file is not refused; it is read as an older one, from its front
    // records alone.
    bool chunks = std::memcmp(magic, kTrailerMagic, 8) == 0;
    std::uint32_t version = 0;
    std::uint64_t dataOffset = 0;
    if (chunks) {
      in.seek(E - 12, "Failed to seek to zefa2 version!\n");
      version = in.get<std::uint32_t>("Failed reading zefa2 version!\n");
      // The width of the data offset depends on the version, so the version is read first. In a
      // version 4 file of 1000 bytes the offset lies at 980, the version at 988 and the magic at
      // 992; with the 4-byte offset it would lie at 984.
      if (version >= 4) {
        in.seek(E - 20, "Failed seeking to marker chunk!\n");
        dataOffset = in.get<std::uint64_t>("Failed reading zefa2 data offset!\n");
      } else {
        in.seek(E - 16, "Failed seeking to marker chunk!\n");
        const std::int32_t o = in.get<std::int32_t>("Failed reading zefa2 data offset!\n");
        if (o < 0) {
          failedLoad(path, "a negative data offset in its trailer: no cache file");
          return 3;
        }
        dataOffset = std::uint64_t(o);
      }
    }
    in.seek(0, nullptr);
    bool groupHeadersSeen = false;
    if (chunks) {
      // Must run before the records: it sets groupHeadersSeen, which tells the old particle
      // records whether the box is already known.
      readChunks(in, *this, dataOffset, version, headerOnly, releaseCompressed, groupHeadersSeen);
      in.seek(0, nullptr);
    }
    char header[4];
    in.read(header, 1, 4, nullptr);
    if (std::memcmp(header, "ZEFA", 4) != 0) fail("no hdr\n");
    readRecords(in, *this, headerOnly, groupHeadersSeen);
  } catch (const IOErrException& e) {
    logPrintf("TorvinFrameData::ImportZfc broken or bad memory allocation. File is: %s\n", path);
    std::vector<std::int32_t>().swap(compressedData);
    const std::string step = reasonOf(e.why);
    failedLoad(path, "damaged" + (step.empty() ? std::string() : ": " + step));
    return 4;
  } catch (const std::bad_alloc&) {
    logPrintf("TorvinFrameData::ImportZfc broken or bad memory allocation. File is: %s\n", path);
    std::vector<std::int32_t>().swap(compressedData);
    failedLoad(path, "out of memory");
    return 4;
  } catch (const std::length_error&) {
    // A vector or string asked to grow beyond its maximum size throws length_error and not
    // bad_alloc; the caller sees both as lack of memory.
    logPrintf("TorvinFrameData::ImportZfc broken or bad memory allocation. File is: %s\n", path);
    std::vector<std::int32_t>().swap(compressedData);
    failedLoad(path, "out of memory");
    return 4;
  }
  // A header-only frame ends up with a single zero word in place of its grid, in which
  // completeBlocks finds no block.
  if (headerOnly) compressedData.assign(1, 0);
  return 0;
}

namespace {

// Errors are remembered and not reported by the single calls, so a caller may write everything and
// must ask failed() once before it commits the file.
class Output {
 public:
  explicit Output(FILE* f) : file(f) {}
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      // Large data goes out in pieces of at most 1 MiB: 2.5 MiB becomes two full pieces and one
      // half.
      const std::size_t piece = n < 0x100000 ? n : 0x100000;
      if (std::fwrite(p, 1, piece, file) != piece) error = true;
      p += piece;
      n -= piece;
    }
  }
  template <typename T>
  void put(T v) {
    // The type of the argument decides how many bytes are written, which is why the callers cast
    // to the exact width the reader expects.
    write(&v, sizeof v);
  }
  void string(const std::string& s) {
    put(std::int32_t(s.size()));
    write(s.data(), s.size());
  }
  std::int64_t tell() { return ftello(file); }
  void seek(std::int64_t at) {
    if (fseeko(file, at, SEEK_SET) != 0) error = true;
  }
  void seekEnd() {
    if (fseeko(file, 0, SEEK_END) != 0) error = true;
  }
  bool failed() const { return error || std::ferror(file); }

 private:
  FILE* file;
  bool error = false;
};

// Covers one chunk by its scope: the constructor writes the id and a zero size, the destructor
// fills in the real size. The closing brace after a chunk body therefore matters, and must come
// before anything that does not belong to the chunk.
class ChunkWriter {
 public:
  ChunkWriter(Output& o, std::uint32_t id) : out(o) {
    out.put(id);
    start = out.tell();
    out.put(std::uint64_t(0));
  }
  ~ChunkWriter() {
    // start is the position of the size field, whose own 8 bytes do not count. With start at 104
    // and the end at 212 the size is 212 - 104 - 8 = 100.
    const std::int64_t size = out.tell() - start - 8;
    out.seek(start);
    out.put(std::uint64_t(size));
    // Later output continues at the end of the file; without this it would overwrite the chunk
    // body.
    out.seekEnd();
  }

 private:
  Output& out;
  std::int64_t start = 0;
};

// The complete channel blocks at the front of the grid data (a header-only
// placeholder word is none).
std::size_t completeBlocks(const std::vector<std::int32_t>& w, std::uint32_t& present) {
  std::size_t i = 0;
  // A block is a channel number, a word count and that many words. For {2, 3, a, b, c, 5, 9} the
  // first block fits, as 3 is at most 7 - 0 - 2. The second claims 9 words with none left, so the
  // result is 5 and only bit 2 is set in present.
  while (w.size() >= 2 && i + 1 < w.size() && w[i + 1] > 0 && std::size_t(w[i + 1]) <= w.size() - i - 2) {
    // A block with a channel number out of range is still counted as complete and kept, but marks
    // nothing as present.
    if (w[i] >= 0 && w[i] < kChannelCount) present |= 1u << w[i];
    i += std::size_t(w[i + 1]) + 2;
  }
  return i;
}

}  // namespace

// Returns 0 when the file is written and 10 for each kind of failure. commit is the last step, so
// an early return leaves the target uncommitted. The mask is stored as record 1 and does not
// select which grid channels are saved.
int TorvinFrameData::ExportZfc(const char* path, std::uint32_t mask) {
  if (!path || !*path) return 10;
  if (flags & 0x04) {
    logPrintf("TorvinFrameData::ExportZfc: a header-only frame has no grid to save: %s\n", path);
    return 10;
  }
  // The grid as saved: the words held, as they are. A channel held only
  // decoded (a frame built in memory, or one whose blocks were let go)
  // would be lost that way: each such channel follows as a block of its
  // own, stored losslessly, after the complete blocks held (a damaged tail
  // would swallow whatever came after it).
  std::uint32_t present = 0;
  const std::size_t complete = completeBlocks(compressedData, present);
  std::vector<std::int32_t> extra;
  const std::int64_t cells = cellCount();
  for (int k = 0; k < kChannelCount; k++) {
    if ((present >> k) & 1u) continue;
    // Derived speed and the colour split from packed colour are not stored.
    if (k == kSpeedChannel && !((channelMask >> k) & 1u)) continue;
    if (k >= kRedChannel && k <= kBlueChannel && ((present >> kPackedColorChannel) & 1u)) continue;
    const float* d = isDecoded(k) ? getChannel(k) : nullptr;
    if (!d || cells <= 0) continue;
    GridCodec::SGCompressor<3> coder;
    const std::size_t bytes = coder.compress(d, res, GridCodec::kRawBits, 0.0f, 0);
    if (!bytes) return 10;
    // Rounds up to whole words: 10 bytes take 3 words, and the 2 spare bytes stay zero from the
    // resize.
    const std::size_t words = (bytes + 3) / 4;
    if (words > 0x7ffffffe) return 10;
    const std::size_t at = extra.size();
    extra.resize(at + 2 + words, 0);
    // The same two-word header that completeBlocks walks, so the added blocks are recognised as
    // complete when the file is loaded and saved again.
    extra[at] = k;
    extra[at + 1] = std::int32_t(words);
    std::memcpy(extra.data() + at + 2, coder.output.data(), bytes);
  }
  std::vector<std::int32_t> grid(compressedData.begin(),
                                 extra.empty() ? compressedData.end() : compressedData.begin() + long(complete));
  grid.insert(grid.end(), extra.begin(), extra.end());
  // The count is stored as a signed 32-bit value, and the reader refuses a negative one.
  if (grid.size() > 0x7fffffff) return 10;

  KUtils::ReplacingFile target;
  if (!target.create(path)) {
    std::string folder, name;
    TorvinEnum::splitPath(path, folder, &name);
    // The first create may fail because the folder does not exist. The folder is then made and the
    // create tried once more.
    if (folder.empty() || !TorvinEnum::createDirectories(folder) || !target.create(path)) return 10;
  }
  FILE* f = target.stream();
  if (!f) return 10;
  Output out(f);
  // The records have no lengths, so id, order of fields and widths here must match readRecords
  // exactly.
  out.write("ZEFA", 4);
  out.put(std::uint32_t(1));
  out.put(mask);
  out.put(std::uint32_t(2));
  out.write(&gridTransform, 48);
  out.put(std::uint32_t(3));
  out.write(res, 12);
  out.put(std::int32_t(grid.size()));
  out.write(grid.data(), grid.size() * 4);
  out.put(std::uint32_t(4));
  out.put(std::int32_t(frameNumber));
  out.put(std::uint32_t(5));
  out.put(timeStep);
  out.put(std::uint32_t(9));
  out.put(headerWord());
  out.put(auxValue);
  out.put(std::uint32_t(10));
  out.put(frameTime());
  out.put(frameTime2());
  out.put(std::uint32_t(11));
  out.write(extraTransforms, sizeof extraTransforms);
  out.write(headerTail(), 8);
  out.put(std::uint32_t(12));
  out.put(std::uint32_t(sizeof headerBlock));
  out.write(headerBlock, sizeof headerBlock);
  // Ends the records. readRecords stops here, so the 13 that follows is never taken for particle
  // record 13.
  out.put(std::uint32_t(0));
  // Taken before the marker is written, because readChunks adds the 4 bytes of the marker itself.
  const std::int64_t dataOffset = out.tell();
  out.put(std::uint32_t(13));
  {
    ChunkWriter chunk(out, 1000);
    out.put(std::uint32_t(groups.size()));
    for (PGroup& g : groups) {
      std::uint32_t stored = 0;
      for (int k = 0; k < kChannelCount; k++)
        if (g.hasChannel(k)) stored |= 1u << k;
      // The header mask may thus name velocity for a group that holds no such channel. Header-only
      // loads see that bit, while a full load rebuilds the mask from the channels in chunk 1002.
      if (g.type == kGridVelocityGroup && (mask & 0x70u)) stored |= 1u << kPrtVelocity;
      out.string(g.name);
      out.put(std::uint32_t(g.count));
      out.put(stored);
      out.put(g.type);
    }
    const float box[6] = {particleBox.pmin.x, particleBox.pmin.y, particleBox.pmin.z,
                          particleBox.pmax.x, particleBox.pmax.y, particleBox.pmax.z};
    out.write(box, sizeof box);
  }
  out.put(kAfterGroupHeaders);
  {
    ChunkWriter chunk(out, 1001);
    out.string(textRecord);
  }
  if (!groups.empty()) {
    ChunkWriter chunk(out, 1002);
    out.put(std::uint32_t(groups.size()));
    for (PGroup& g : groups) {
      out.string(g.name);
      out.put(g.type);
      out.put(std::uint32_t(g.count));
      out.write(g.groupValue, 8);
      // Empty channels are left out, so the number of entries is known only after the loop. A zero
      // is written now and replaced later.
      const std::int64_t countAt = out.tell();
      out.put(std::uint32_t(0));
      std::uint32_t written = 0;
      for (int k = 0; k < kChannelCount; k++) {
        const PGroup::Channel& ch = g.channels[k];
        if (ch.compressed.empty() && ch.decoded.empty()) continue;
        out.put(std::uint32_t(k));
        // Compressed bytes still held are written unchanged with their own method, which avoids
        // packing them again.
        if (!ch.compressed.empty()) {
          out.put(ch.method);
          out.put(std::uint32_t(ch.compressed.size()));
          out.write(ch.compressed.data(), ch.compressed.size());
        } else {
          // Held only decoded (a loaded frame lets go of its compressed
          // bytes): zlib, so that the channel survives the save.
          iArray<char, int, 0> packed(0, 4);
          // The packer takes an int length, so larger channels are refused. On this return the
          // chunk is destroyed before target, which was declared earlier, so its size is still
          // written to an open stream.
          if (ch.decoded.size() > 0x7fffffff || !compressToArray(ch.decoded.data(), int(ch.decoded.size()), packed))
            return 10;
          out.put(std::uint32_t(1));
          out.put(std::uint32_t(packed.count));
          out.write(packed.data, std::size_t(packed.count));
        }
        written++;
      }
      const std::int64_t endAt = out.tell();
      out.seek(countAt);
      out.put(written);
      // Returns to the end of the group, since the next group would otherwise overwrite this one's
      // channels.
      out.seek(endAt);
    }
  }
  out.put(kEndOfChunks);
  // Offset, version and magic make 20 bytes, the layout that ImportZfc expects when it seeks to E
  // - 20.
  out.put(std::uint64_t(dataOffset));
  out.put(std::uint32_t(4));
  out.write(kTrailerMagic, 8);
  // The write errors are checked before commit, so an incomplete file is not committed.
  if (out.failed() || !target.commit()) return 10;
  return 0;
}

int TorvinFrameData::saveFrame(const char* pattern, std::uint32_t mask) {
  const std::string name = TorvinEnum::expandFramePattern(pattern, frameNumber, "");
  logPrintf("save frame %d\n", frameNumber);
  int result = 10;
  // Up to six tries follow each other without a pause, and the result of the last one is returned.
  // A frame that can never be saved, such as a header-only one, runs through all six.
  for (int attempt = 0; attempt < 6 && result != 0; attempt++) result = ExportZfc(name.c_str(), mask);
  return result;
}

// Empties the frame first, then picks a reader by file extension, except that a header-only load
// goes to loadFrameHeader whatever the extension. singleAttempt and releaseCompressed reach only
// the .zfc reader. The channel map is not used for a full .zfc load.
int TorvinFrameData::loadFile(const char* path, const char* channelMap, double time, bool singleAttempt,
                              bool headerOnly, bool releaseCompressed) {
  freeChannels();
  clearData();
  axisSwapped = 0;
  loadFailure.clear();
  int result = 3;
  if (!path || !*path) loadFailure = "no cache file name";
  if (path && *path) {
    if (headerOnly) {
      result = CacheIO::loadFrameHeader(path, this, channelMap);
    } else {
      const std::string ext = TorvinEnum::getFileExtension(path);
      if (ext == "zfc") {
        result = ImportZfc(path, singleAttempt, false, releaseCompressed);
      } else if (ext == "f3d" || ext == "vdb") {
        result = ext == "f3d" ? CacheIO::importF3D(path, this, channelMap, false)
                              : CacheIO::importVDB(path, this, channelMap, false);
        // An imported grid takes the time given by the caller, while a .zfc frame keeps the time
        // stored in its records.
        if (result == 0) setFrameTime(time);
        if (result != 0)
          failedLoad(path, "the grid-import library did not read it (code " + std::to_string(result) + ")");
      } else {
        failedLoad(path, "not a .zfc, .f3d or .vdb file");
      }
    }
    // Takes effect only if no earlier step has named a reason, for example after a failed header
    // load that left none.
    if (result != 0) failedLoad(path, "not read (code " + std::to_string(result) + ")");
  }
  // sourcePath names a file only after a successful load, so an old path never stands beside a
  // failed frame.
  if (result == 0)
    sourcePath = path;
  else
    sourcePath.clear();
  return result;
}

int TorvinFrameData::loadFrameFile(int frame, const char* pattern, const char* channelMap, bool strictNames,
                                   bool singleAttempt, bool headerOnly) {
  // Cleared before the search, so a frame number without a file leaves an empty frame and not the
  // previous one.
  freeChannels();
  clearData();
  TorvinEnum::EnumFiles walker(frame, true);
  if (!TorvinEnum::enumerateFrameFiles(walker, pattern, strictNames) || walker.chosenFile.empty()) {
    // Assigned directly and not through failedLoad, because nothing has cleared an older reason at
    // this point.
    loadFailure = std::string(pattern ? pattern : "") + ": no cache file for frame " + std::to_string(frame);
    return 3;
  }
  // The frame number serves as the time for imported grids. Compressed particle bytes are asked to
  // be released, so a later ExportZfc may have to pack the decoded channels again.
  return loadFile(walker.chosenFile.c_str(), channelMap, double(frame), singleAttempt, headerOnly, true);
}

const std::string& lastFrameLoadFailure() { return loadFailure; }
// Affects only the calling thread's reason.
void clearFrameLoadFailure() { loadFailure.clear(); }

}  // namespace TorvinFrame
