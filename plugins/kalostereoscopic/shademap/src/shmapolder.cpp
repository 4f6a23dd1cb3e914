// The older layouts, read whole: the fragment-list stream with "KLST" and
// the headerless stream, both behind the compressed stream's signature.
// Their messages go to the standard output.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kimage/bufferedstream.h"
#include "shademap/pzfilestream.h"
#include "shademap/shmapfile.h"

namespace {

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Flushed after each message, so the text is out even if the process ends abruptly afterwards.
  std::fflush(stdout);
}

// n bytes or failure (the stream's code, -1 when fewer came).
bool get(PStream& s, void* data, std::int64_t n, int& code) {
  unsigned char* p = static_cast<unsigned char*>(data);
  code = 0;
  while (n > 0) {
    // The stream takes an int count, so larger requests go in pieces of at most 2^30 bytes.
    const int want = n > (1 << 30) ? (1 << 30) : static_cast<int>(n);
    int got = 0;
    const int r = s.read(p, want, got);
    // A read may bring fewer bytes than asked and the loop goes on for the rest, but a read of
    // none has to fail, or the loop would not end.
    if (r != 0 || got <= 0) {
      code = r != 0 ? r : -1;
      return false;
    }
    p += got;
    n -= got;
  }
  return true;
}
// Copies the bytes as they lie in the file, so the numbers are taken in the byte order of the
// machine. After a failure v may be partly overwritten.
template <class T>
bool getValue(PStream& s, T& v, int& code) {
  return get(s, &v, sizeof(T), code);
}

bool allocateGrids(ShmapReader& r, std::int64_t width, std::int64_t height) {
  // The product is formed in 64 bits and checked before anything is changed, so a refused size
  // leaves the grids and windows as they were.
  if (width <= 0 || height <= 0 || width * height > Shmap::kMaxOlderPixels) return false;
  const std::size_t pixels = static_cast<std::size_t>(width * height);
  r.countGrid.assign(pixels, 0);
  r.fragmentGrid.assign(pixels, nullptr);
  r.gridWidth = static_cast<int>(width);
  r.gridHeight = static_cast<int>(height);
  // These layouts carry no separate windows: both start at 0, 0 and span the whole image, with
  // width and height in elements 2 and 3.
  r.dataWindow[0] = r.dataWindow[1] = r.displayWindow[0] = r.displayWindow[1] = 0;
  r.dataWindow[2] = r.displayWindow[2] = static_cast<int>(width);
  r.dataWindow[3] = r.displayWindow[3] = static_cast<int>(height);
  return true;
}

}  // namespace

// Reads the whole image in one go into the first slot's arena, so open() must have built that slot
// before. Returns 0 or -1; details of a failure appear only in the printed messages.
int ShmapReader::read(const char* fileName, int flags) {
  say("[ShmapReader::read] Starting shademap read\n");
  // Declared before the buffered stream that reads from it, so that the buffered stream is
  // destroyed first.
  PZFileStream z;
  if (z.openFile(fileName, KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting) != 0) {
    say("[ShmapReader::read] Error opening stream %s (%i)\n", fileName, -1);
    return -1;
  }
  say("[ShmapReader::read] Stream %s opened\n", fileName);
  PBufferedStream b(PBufferedStream::kRead, &z, 8192);
  int code = 0;
  char magic[4];
  if (!get(b, magic, 4, code)) {
    say("[ShmapReader::read] Failed reading header (%i)\n", code);
    b.close();
    return -1;
  }
  if (std::memcmp(magic, Shmap::kMagic, 4) != 0) {
    // Without the magic the data can only be the headerless layout, which is refused when sorting
    // was asked for, since readHeaderless() never runs the sorter.
    int result = -1;
    if (sorter)
      say("[ShmapReader::read] File open failed\n");
    else
      result = readHeaderless(b);
    b.close();
    if (result != 0) freeChannelNames();
    return result;
  }
  std::uint32_t v = 0;
  if (!getValue(b, v, code)) {
    say("[ShmapReader::read] Could not read version (%i)\n", code);
    b.close();
    return -1;
  }
  if (v < 1 || v > 255) {
    say("[ShmapReader::read] Incorrect version (%i)\n", static_cast<int>(v));
    b.close();
    return -1;
  }
  int result = 0;
  bool image = false;
  // The camera and the meta entries of an earlier file must go before the loop, because
  // parseMetaInfo() adds to whatever list exists.
  cameraTMPresent = false;
  freeMetaInfo();
  // Tags here carry no length, so each known tag has to be read to its exact end for the next one
  // to be found.
  for (;;) {
    std::uint32_t tag = 0;
    if (!getValue(b, tag, code)) {
      say("[ShmapReader::read] Error reading tag (%i)\n", code);
      result = -1;
      break;
    }
    if (tag == 0xFFFF) break;
    if (tag == 1) {
      cameraTMPresent = true;
      if (!get(b, cameraTM, 96, code)) {
        say("[ShmapReader::read] Error reading camera transform (%i)\n", code);
        result = -1;
        break;
      }
    } else if (tag == 2) {
      // A second image ends the parsing without an error, and the first one is kept.
      if (image) break;
      image = true;
      if (readFragmentListLayout(b, flags) != 0) {
        result = -1;
        break;
      }
    } else if (tag == 3) {
      // The parser reports through an error chain, which is used here only to see whether it
      // failed.
      KUtils::ErrorCode discarded;
      parseMetaInfo(discarded, &b, true);
      if (discarded.getHead()) {
        // What is left of a broken entry cannot be found again.
        result = -1;
        break;
      }
    } else {
      // With no length to skip by, nothing after an unknown tag can be located. The result stays
      // 0, so an image read before it still counts.
      say("[ShmapReader::read] Unknown tag - cease further parsing");
      break;
    }
  }
  // Without an image there is nothing to hand on, and no grid to read.
  if (result == 0 && !image) {
    say("[ShmapReader::read] No image in the file\n");
    result = -1;
  }
  say("[ShmapReader::read] Finished reading file (%i)\n", result);
  b.close();
  if (result != 0) freeChannelNames();
  version = static_cast<int>(v);
  return result;
}

int ShmapReader::readFragmentListLayout(PStream& b, int flags) {
  int code = 0;
  std::uint32_t count = 0;
  if (!getValue(b, count, code)) {
    say("[ShmapReader::read] Error reading channel count (%i)\n", code);
    return -1;
  }
  if (count < 1 || count > 1024) {
    say("[ShmapReader::read] Incorrect number of channels (%i)\n", static_cast<int>(count));
    return -1;
  }
  // Leaves spare entries after the file's own channels according to the sort flags: 5 channels
  // with flags 3 give 5 + 1 + 3 = 9 entries.
  const int room = static_cast<int>(count) + ((flags & 1) ? 1 : 0) + ((flags & 2) ? 3 : 0);
  channels.assign(room, ShmapChannelInfo());
  channelCount = 0;
  int offset = 0;
  std::vector<char> name;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t alias, type, size;
    std::uint32_t nameLength;
    if (!getValue(b, alias, code)) {
      say("[ShmapReader::read] Error reading channel alias (%i)\n", code);
      return -1;
    }
    if (!getValue(b, type, code)) {
      say("[ShmapReader::read] Error reading channel type (%i)\n", code);
      return -1;
    }
    if (!getValue(b, size, code)) {
      say("[ShmapReader::read] Error reading channel size (%i)\n", code);
      return -1;
    }
    // With at most 1024 channels of at most 16 bytes the offsets stay within 16384, so their sum
    // cannot overflow.
    if (size > 16 || size < 0) {
      say("[ShmapReader::read] Incorrect channel size (%i)\n", size);
      return -1;
    }
    if (!getValue(b, nameLength, code)) {
      say("[ShmapReader::read] Error reading channel name length (%i)\n", code);
      return -1;
    }
    if (nameLength > 256) {
      say("[ShmapReader::read] Channel length too large (%i)\n", static_cast<int>(nameLength));
      return -1;
    }
    // One byte more than the name, zero-filled, so the text is terminated even when the file
    // stores no terminator or an empty name.
    name.assign(nameLength + 1, 0);
    if (nameLength && !get(b, name.data(), nameLength, code)) return -1;
    channels[channelCount++].setup(name.data(), alias, type, size, offset);
    offset += size;
  }
  int size = offset;
  sortBytes = 0;
  // The sorter reports how many bytes it needs in each fragment. They follow the file's channels,
  // so a fragment in memory is larger than one in the file by sortBytes.
  if (sorter) {
    const int extra = sorter->setup(size, channels, channelCount);
    if (extra < 0) return -1;
    sortBytes = extra;
    size += extra;
  }
  FragmentArena& arena = slots[0]->arena;
  // An arena already set up for this fragment size is only reset, which spares a new setup when
  // files with equal channels are opened one after another.
  if (size == fragmentSize && !arenasNeedSetup) {
    arena.reset();
  } else {
    fragmentSize = size;
    arena.setup(fragmentSize + 8, 1024);
    arenasNeedSetup = false;
  }
  std::int32_t width = 0, height = 0;
  if (!getValue(b, width, code)) {
    say("[ShmapReader::read] Error reading width (%i)\n", code);
    return -1;
  }
  if (!getValue(b, height, code)) {
    say("[ShmapReader::read] Error reading height (%i)\n", code);
    return -1;
  }
  if (width <= 0 || height <= 0) {
    say("[ShmapReader::read] Incorrect width or height (%i, %i)\n", width, height);
    return -1;
  }
  if (!allocateGrids(*this, width, height)) {
    say("[ShmapReader::read] Image too large (%i, %i)\n", width, height);
    return -1;
  }
  for (int list = 0;; ++list) {
    int result = 0;
    const int r = readFragmentList(b, list, result);
    if (r > 0) break;
    if (r < 0) {
      say("[ShmapReader::read] Error reading fragment list %i (%i)\n", list, result);
      return -1;
    }
  }
  return 0;
}

// 1 at the end of the lists, 0 after a list, -1 on failure.
int ShmapReader::readFragmentList(PStream& b, int, int& result) {
  int code = 0;
  std::uint16_t n = 0;
  if (!getValue(b, n, code)) {
    say("[ShmapReader::readFragmentList] Error reading number of fragments (%i)\n", code);
    result = code;
    return -1;
  }
  // A count of zero closes the sequence of lists, so pixels without fragments simply have no list
  // in the file.
  if (n == 0) return 1;
  std::int32_t x, y;
  if (!getValue(b, x, code)) {
    say("[ShmapReader::readFragmentList] Error reading x coordinate (%i)\n", code);
    result = code;
    return -1;
  }
  if (!getValue(b, y, code)) {
    say("[ShmapReader::readFragmentList] Error reading y coordinate (%i)\n", code);
    result = code;
    return -1;
  }
  if (x < 0 || y < 0 || x >= gridWidth || y >= gridHeight) {
    say("[ShmapReader::readFragmentList] Fragment coordinates are outside of the image (%i, %i)\n", x, y);
    result = -1;
    return -1;
  }
  const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * gridWidth;
  // A pixel may have one list only; a second one would silently replace the first, so it is
  // treated as a broken file.
  if (fragmentGrid[pixel]) {
    say("[ShmapReader::readFragmentList] fragData[%i] is non-zero\n", static_cast<int>(pixel));
    result = -1;
    return -1;
  }
  unsigned char* p = static_cast<unsigned char*>(slots[0]->arena.allocate(n));
  if (!p) {
    result = -1;
    return -1;
  }
  bool ok = true;
  const int fileBytes = fragmentSize - sortBytes;
  // Without sort bytes the fragments lie in memory just as in the file and one read takes them
  // all. Otherwise each is read at its own stride, leaving the sorter's bytes free at the end.
  if (sortBytes == 0)
    ok = get(b, p, static_cast<std::int64_t>(n) * fragmentSize, code);
  else
    for (int k = 0; k < n && ok; ++k) ok = get(b, p + static_cast<std::size_t>(k) * fragmentSize, fileBytes, code);
  // Having reached the end of the stream is a failure even if all bytes came, because at least the
  // closing zero count must follow.
  if (!ok || b.eof()) {
    say("[ShmapReader::readFragmentList] Error reading the channel info size (%i)\n", ok ? -1 : code);
    result = -1;
    return -1;
  }
  int kept = n;
  // Sorting can change how many fragments stay, so the grid takes the sorter's count and not the
  // one from the file.
  if (sorter) kept = sorter->process(p, n, fragmentSize);
  countGrid[pixel] = kept;
  fragmentGrid[pixel] = p;
  return 0;
}

// Needs no sorter, and prints almost nothing: nearly every failure just returns -1. The channels
// come from a fixed table, with extra ones named by the file from version 2 on.
int ShmapReader::readHeaderless(PStream& b) {
  int code = 0;
  // The four bytes tested as magic are already part of the data here, so reading starts over.
  if (b.seek(0) != 0) return -1;
  std::uint16_t a = 0, c = 0;
  if (!getValue(b, a, code) || !getValue(b, c, code)) return -1;
  std::uint32_t fileVersion = 0, flags = 0;
  std::uint32_t width = a, height = c;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extra;
  // The first two numbers are width and height, as in 640 and 480, and the file then counts as
  // version 0. Two zeros, which no image could have, announce a versioned header with the size
  // further on.
  if (a == 0 && c == 0) {
    std::uint16_t ignored;
    if (!getValue(b, ignored, code) || !getValue(b, fileVersion, code)) return -1;
    if (fileVersion < 1 || fileVersion > 3) return -1;
    if (fileVersion == 3 && !getValue(b, flags, code)) return -1;
    // Flags 3 names a channel set no writer ever made: the fragment size
    // and the channel table would disagree.
    if ((flags & 3) == 3) {
      say("[ShmapReader::read] Unsupported deep channel flags (%u)\n", flags);
      return -1;
    }
    if (fileVersion >= 2) {
      std::uint32_t ignored32, extraCount;
      if (!getValue(b, ignored32, code) || !getValue(b, extraCount, code)) return -1;
      if (extraCount > 1024) return -1;
      for (std::uint32_t i = 0; i < extraCount; ++i) {
        std::uint32_t alias, typeCode;
        if (!getValue(b, alias, code) || !getValue(b, typeCode, code)) return -1;
        extra.push_back({alias, typeCode});
      }
    }
    std::uint16_t w, h;
    if (!getValue(b, w, code) || !getValue(b, h, code)) return -1;
    if (w == 0 || h == 0) return -1;
    width = w;
    height = h;
  }
  struct Fixed {
    int alias, type, size;
  };
  // Each entry gives alias, type and size in file order. The sets are prefixes of this table: 6
  // entries take 32 bytes, 8 take 38 and 10 take 48.
  static const Fixed fixed[] = {{5, 1, 4}, {1, 2, 6},   {2, 2, 6},  {3, 2, 6},     {8, 2, 6},
                                {6, 4, 4}, {138, 1, 4}, {10, 1, 2}, {17394, 2, 6}, {138, 1, 4}};
  const int fixedCount = (flags & 3) == 2 ? 10 : ((flags & 3) == 1 ? 8 : 6);
  channels.assign(fixedCount + extra.size(), ShmapChannelInfo());
  channelCount = 0;
  int offset = 0;
  for (int i = 0; i < fixedCount; ++i) {
    channels[channelCount++].setup("", fixed[i].alias, fixed[i].type, fixed[i].size, offset);
    offset += fixed[i].size;
  }
  for (const auto& [alias, typeCode] : extra) {
    int type = static_cast<int>(typeCode), size = 0;
    static const int sizes[] = {0, 4, 12, 8, 4, 12, 16};
    // Codes up to 6 are types with full-size storage; 128 and 129 are the half forms of types 1
    // and 2. An unlisted code adds a channel of no bytes, for which setup() keeps the default
    // functions.
    if (typeCode <= 6)
      size = sizes[typeCode];
    else if (typeCode == 128)
      type = 1, size = 2;
    else if (typeCode == 129)
      type = 2, size = 6;
    else if (typeCode == 130)
      type = 4, size = 4;
    channels[channelCount++].setup("", static_cast<int>(alias), type, size, offset);
    offset += size;
  }
  sortBytes = 0;
  FragmentArena& arena = slots[0]->arena;
  if (offset != fragmentSize || arenasNeedSetup) {
    fragmentSize = offset;
    arena.setup(fragmentSize + 8, 10000);
    arenasNeedSetup = false;
  } else {
    arena.reset();
  }
  if (!allocateGrids(*this, width, height)) return -1;
  for (;;) {
    std::uint16_t n, x, y;
    if (!getValue(b, n, code)) return -1;
    if (n == 0) break;
    if (!getValue(b, x, code) || !getValue(b, y, code)) return -1;
    // Both numbers are unsigned, so only the upper bounds need a test.
    if (x >= width || y >= height) return -1;
    const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width;
    if (fragmentGrid[pixel]) return -1;
    unsigned char* p = static_cast<unsigned char*>(arena.allocate(n));
    if (!p || !get(b, p, static_cast<std::int64_t>(n) * fragmentSize, code) || b.eof()) return -1;
    countGrid[pixel] = n;
    fragmentGrid[pixel] = p;
  }
  // Version 0 ends with the zero count; later versions go on with a flag, and only the value 1 is
  // followed by a camera transform.
  if (fileVersion >= 1) {
    std::uint16_t cameraFlag = 0;
    if (!getValue(b, cameraFlag, code)) return -1;
    if (cameraFlag == 1) {
      if (!get(b, cameraTM, 96, code)) return -1;
      cameraTMPresent = true;
    }
  }
  version = static_cast<int>(fileVersion);
  return 0;
}
