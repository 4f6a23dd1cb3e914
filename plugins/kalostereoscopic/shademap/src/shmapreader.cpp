/*
 * Opens shade map files and loads their tiles into a count grid and a grid of fragment pointers.
 * Non-tiled files are read whole by open(); for tiled files it takes only the records, after which
 * setThreadSlots(), allocateTileGrid() and loadTiles() must follow in that order. Compressed tiles
 * are read from the file by the calling thread and inflated by a job queue that all readers of the
 * process share, while uncompressed ones are filled directly. Fragments live in the arena of the
 * thread slot that loaded them, and errors from caller and workers meet in one locked chain, which
 * loadTiles() returns.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kutils/jobqueue.h"
#include "shademap/pzfilestream.h"
#include "shademap/shmapfile.h"

using KUtils::ErrorCode;

namespace {

// n bytes or failure; code is the stream's code, -1 when it gave fewer.
bool readExact(PStream* s, void* data, std::int64_t n, int& code) {
  unsigned char* p = static_cast<unsigned char*>(data);
  code = 0;
  while (n > 0) {
    const int want = n > (1 << 30) ? (1 << 30) : static_cast<int>(n);
    int got = 0;
    const int r = s->read(p, want, got);
    if (r != 0) {
      code = r;
      return false;
    }
    if (got <= 0) {
      code = -1;
      return false;
    }
    // Keeps the pointer and the remaining count within the request whatever number the stream
    // reports.
    if (got > want) got = want;
    p += got;
    n -= got;
  }
  return true;
}

template <class T>
bool readValue(PStream* s, T& v, int& code) {
  // Reading into a separate buffer leaves v unchanged when the read fails.
  unsigned char b[sizeof(T)];
  if (!readExact(s, b, sizeof(T), code)) return false;
  std::memcpy(&v, b, sizeof(T));
  return true;
}

// Reads length bytes of a value in pieces, so that what is held grows with
// the bytes that really arrive and never with a length a file claims.
bool readGrowing(PStream* s, std::vector<unsigned char>& out, std::uint64_t length, int& code) {
  out.clear();
  while (length > 0) {
    const std::size_t piece = length > Shmap::kChunkSize ? Shmap::kChunkSize : static_cast<std::size_t>(length);
    const std::size_t at = out.size();
    out.resize(at + piece);
    if (!readExact(s, out.data() + at, static_cast<std::int64_t>(piece), code)) return false;
    length -= piece;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The base.

ShmapFile::~ShmapFile() {
  freeMetaInfo();
  freeStreams();
}

void ShmapFile::freeMetaInfo() {
  for (ShmapMetaInfo* m = metaInfo; m;) {
    // The successor is taken before the node is deleted. Clearing the head afterwards makes a
    // second call harmless, as happens when release() and then the base destructor run.
    ShmapMetaInfo* next = m->next;
    delete[] m->key;
    delete[] m->value;
    delete m;
    m = next;
  }
  metaInfo = nullptr;
}

void ShmapFile::freeStreams() {
  // The buffered stream goes first because it is attached to the file stream.
  delete bufferedStream;
  bufferedStream = nullptr;
  delete fileStream;
  fileStream = nullptr;
}

void ShmapFile::setCameraTransform(const double* transform) {
  // A null pointer only marks the transform as absent; the old numbers stay in place.
  if (transform) {
    std::memcpy(cameraTM, transform, sizeof(cameraTM));
    cameraTMPresent = true;
  } else {
    cameraTMPresent = false;
  }
}

bool ShmapFile::computeTiles() {
  const std::int64_t w = dataWindow[2], h = dataWindow[3];
  if (w <= 0 || h <= 0 || tileWidth <= 0 || tileHeight <= 0) return false;
  const std::int64_t tp = static_cast<std::int64_t>(tileWidth) * tileHeight;
  // Rounds up so that a partial tile at the edge counts: width 100 with tiles of 32 gives 99 / 32
  // + 1 = 4 across. All limits are tested in 64 bits before any field changes.
  const std::int64_t across = (w - 1) / tileWidth + 1, down = (h - 1) / tileHeight + 1;
  if (tp > Shmap::kMaxTilePixels || w * h > Shmap::kMaxImagePixels || across * down > Shmap::kMaxTiles) return false;
  tilePixels = static_cast<int>(tp);
  tilesAcross = static_cast<int>(across);
  tilesDown = static_cast<int>(down);
  tileCount = static_cast<int>(across * down);
  return true;
}

// ---------------------------------------------------------------------------
// The process-wide inflate queue.

struct ShmapReader::LockedChain {
  ErrorCode chain;
  KUtils::CriticalSection lock;
  // The attribute counts the hidden object argument as the first, which makes the format number 4.
  void add(const char* source, int code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    KUtils::CriticalSectionLock guard(lock);
    chain.addErrorV(source, code, format, args);
    va_end(args);
  }
  bool failed() {
    KUtils::CriticalSectionLock guard(lock);
    return chain.getHead() != nullptr;
  }
  void take(const ErrorCode& other) {
    // Entries of another chain, oldest first so that the newest stays newest.
    std::vector<const KUtils::ErrorChain*> entries;
    for (const KUtils::ErrorChain* e = other.getHead(); e; e = e->next) entries.push_back(e);
    KUtils::CriticalSectionLock guard(lock);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      chain.addError((*it)->source, (*it)->code, "%s", (*it)->message);
  }
};

// One per job slot of the queue: a compressed block and its inflate state.
struct ShmapReader::Job {
  int kind = 0;  // 0 notify only, 1 inflate
  std::vector<std::unique_ptr<unsigned char[]>> chunks;
  std::size_t chunk = 0;
  // Counts the bytes used up in the current chunk, while remaining counts the compressed bytes of
  // the whole block still to be used.
  std::uint32_t consumed = 0;
  std::uint64_t remaining = 0;
  std::uint32_t uncompressed = 0;
  std::unique_ptr<unsigned char[]> out;
  // Together with available this marks the inflated bytes in out that have not been handed on yet.
  int readPosition = 0;
  int available = 0;
  z_stream* zs = nullptr;
  // Index in the grids of the tile's top left pixel.
  int destination = 0;
  // The reader's thread slot, whose arena takes the fragments; it is not the job slot of the
  // queue.
  int slot = 0;
  LockedChain* chain = nullptr;
  ShmapReader* reader = nullptr;

  ~Job() {
    // A state that exists has been initialised, since readCTile() deletes it again when
    // inflateInit fails.
    if (zs) {
      inflateEnd(zs);
      delete zs;
    }
  }
  // n inflated bytes to data; false once the chain holds an error.
  bool getData(void* data, std::int64_t n);
};

class ShmapQueue final : public JobQueue {
 public:
  // Every open reader holds one start, so stopping goes on until none is left and no worker can
  // touch the contexts being destroyed.
  ~ShmapQueue() override {
    stop();
    while (getStartCount() > 0) stop();
  }
  void processJob(int, int slot, void* job) override {
    ShmapReader::Job* j = static_cast<ShmapReader::Job*>(job);
    j->reader->jobProc(*j);
    (void)slot;
  }
  // Returns null for a slot out of range, including the negative number of a failed acquireSlot().
  ShmapReader::Job* context(int slot) {
    KUtils::CriticalSectionLock guard(contextLock);
    return slot >= 0 && slot < static_cast<int>(contexts.size()) ? contexts[slot].get() : nullptr;
  }
  void sizeContexts(int n) {
    KUtils::CriticalSectionLock guard(contextLock);
    // An unchanged size keeps the contexts and their buffers. A changed one drops them all, so
    // startQueue() calls this only for the start that set the queue going.
    if (static_cast<int>(contexts.size()) == n) return;
    contexts.clear();
    for (int i = 0; i < n; ++i) contexts.emplace_back(new ShmapReader::Job);
  }
  void freeContextsWhenStopped() {
    // The start lock is taken before the context lock, the same order as in startQueue(); the
    // reverse order could deadlock.
    KUtils::CriticalSectionLock start(startLock);
    KUtils::CriticalSectionLock guard(contextLock);
    if (getStartCount() == 0) contexts.clear();
  }
  KUtils::CriticalSection startLock;

 private:
  KUtils::CriticalSection contextLock;
  std::vector<std::unique_ptr<ShmapReader::Job>> contexts;
};

namespace {
ShmapQueue& queue() {
  // Created on first use and shared by every reader of the process.
  static ShmapQueue q;
  return q;
}
}  // namespace

// Hands out inflated bytes in any portion asked for, refilling the output buffer when it is empty
// and going from chunk to chunk as input runs out. The position survives between calls, which lets
// fillTile() first take the counts and then the fragments pixel by pixel.
bool ShmapReader::Job::getData(void* data, std::int64_t n) {
  unsigned char* dst = static_cast<unsigned char*>(data);
  static const char* kSource = "ShmapReader::ZBlockRead::getData";
  while (n > 0) {
    // Checked on every pass, so an error in one tile soon stops the others of the same load.
    if (chain->failed()) return false;
    if (available == 0) {
      readPosition = 0;
      // Input left over from the previous pass, when the output buffer filled up first, is used
      // before any more is supplied.
      if (zs->avail_in == 0) {
        // A chunk is left only once fully used. This relies on readCTile() filling every chunk but
        // the last one completely.
        if (consumed >= static_cast<std::uint32_t>(Shmap::kChunkSize)) {
          ++chunk;
          consumed = 0;
        }
        if (chunk >= chunks.size() || remaining == 0) {
          chain->add(kSource, -1, "End of compressed data");
          return false;
        }
        // Offers zlib no more than what is left in this chunk or in the block, whichever is
        // smaller, so stale bytes of an earlier job in a reused chunk are never inflated.
        const std::uint64_t room = static_cast<std::uint64_t>(Shmap::kChunkSize) - consumed;
        zs->next_in = chunks[chunk].get() + consumed;
        zs->avail_in = static_cast<uInt>(std::min(remaining, room));
      }
      zs->next_out = out.get();
      zs->avail_out = Shmap::kInflateBufferSize;
      const uInt before = zs->avail_in;
      const int r = inflate(zs, Z_SYNC_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) {
        chain->add(kSource, -1, "Inflate error (%d)", r);
        return false;
      }
      const uInt used = before - zs->avail_in;
      remaining -= used;
      consumed += used;
      available = Shmap::kInflateBufferSize - static_cast<int>(zs->avail_out);
      // The compressed size from the header must match the stream exactly, so bytes after its end
      // mean a broken block.
      if (r == Z_STREAM_END && remaining > 0) {
        chain->add(kSource, -1, "Inflate error: %d bytes after Z_STREAM_END", static_cast<int>(remaining));
        return false;
      }
      // All input is used up, the stream has not ended and nothing came out, so it was cut short
      // and no later pass could help.
      if (r == Z_OK && remaining == 0 && available == 0) {
        chain->add(kSource, -1, "Inflate error: Z_STREAM_OK but no bytes left");
        return false;
      }
      if (r == Z_STREAM_END && available == 0) {
        chain->add(kSource, -1, "End of compressed data");
        return false;
      }
    }
    const int take = static_cast<int>(std::min<std::int64_t>(available, n));
    std::memcpy(dst, out.get() + readPosition, take);
    dst += take;
    readPosition += take;
    available -= take;
    n -= take;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The reader.

ShmapReader::ShmapReader() {
  (void)zeroChannel();
  (void)oneChannel();
}

// release() does all the work and leaves null or empty members, on which the base destructor then
// runs without freeing anything twice.
ShmapReader::~ShmapReader() { release(); }

void ShmapReader::freeChannelNames() {
  for (ShmapChannelInfo& c : channels) c.name.clear();
}

// Deletes the arenas along with the slots, so fragment pointers still in the grid must not be used
// afterwards. The new arenas have no fragment size yet, hence the flag.
void ShmapReader::buildSlots(int n) {
  for (Slot* s : slots) delete s;
  slots.clear();
  for (int i = 0; i < n; ++i) slots.push_back(new Slot);
  threadSlots = n;
  arenasNeedSetup = true;
}

void ShmapReader::setupArenas() {
  for (Slot* s : slots) {
    if (arenasNeedSetup)
      s->arena.setup(fragmentSize, 1024);
    else
      s->arena.reset();
  }
}

int ShmapReader::setThreadSlots(int n) {
  // Allowed only for an open tiled file, because the arenas need the fragment size that
  // parseChanInfo() computes.
  if (state != 1) return -1;
  if (n <= 0) n = 1;
  // An unchanged number keeps the slots, but setupArenas() still resets their arenas, so fragments
  // loaded earlier are given up either way.
  if (n != threadSlots) buildSlots(n);
  setupArenas();
  return 0;
}

void ShmapReader::allocateTileGrid(int across, int down, bool freeArenas) {
  for (Slot* s : slots) {
    if (freeArenas)
      s->arena.freeAll();
    else
      s->arena.reset();
  }
  // Grid sizes are whole tiles, so 3 tiles of 64 give 192 pixels even if the image ends earlier.
  const std::int64_t w = static_cast<std::int64_t>(across) * tileWidth;
  const std::int64_t h = static_cast<std::int64_t>(down) * tileHeight;
  if (across < 0 || down < 0 || w * h > Shmap::kMaxGridPixels) {
    // A grid of size zero is how failure shows: loadTiles() then refuses every region as outside
    // the frame buffer.
    gridWidth = gridHeight = 0;
    countGrid.clear();
    fragmentGrid.clear();
    return;
  }
  gridWidth = static_cast<int>(w);
  gridHeight = static_cast<int>(h);
  const std::size_t pixels = static_cast<std::size_t>(w * h);
  // The arrays are cleared only when their length changes. With an equal length, old entries stay
  // until a load writes the area of their tile.
  if (pixels != countGrid.size() || pixels != fragmentGrid.size()) {
    try {
      countGrid.assign(pixels, 0);
      fragmentGrid.assign(pixels, nullptr);
    } catch (const std::bad_alloc&) {
      countGrid.clear();
      fragmentGrid.clear();
      gridWidth = gridHeight = 0;
    }
  }
}

// Ends access to the file but keeps channels, grids and loaded fragments, which release() frees.
// It can be called repeatedly, since each step depends on a state or flag that is then cleared.
void ShmapReader::close() {
  version = 0;
  if (state == 1 && bufferedStream) bufferedStream->close();
  if (queueStarted) {
    // Under the start lock: another reader's open reads the start count.
    KUtils::CriticalSectionLock guard(queue().startLock);
    queue().stop();
    queueStarted = false;
  }
  state = 0;
}

void ShmapReader::release() {
  // The queue is left first, before the slots, streams and locks that its jobs use are deleted.
  close();
  channels.clear();
  channelCount = 0;
  fragmentSize = 0;
  tileMap.clear();
  freeStreams();
  freeMetaInfo();
  countGrid.clear();
  fragmentGrid.clear();
  gridWidth = gridHeight = 0;
  delete sorter;
  sorter = nullptr;
  sortBytes = 0;
  for (Slot* s : slots) delete s;
  slots.clear();
  threadSlots = 0;
  arenasNeedSetup = true;
  queue().freeContextsWhenStopped();
  delete fileLock;
  fileLock = nullptr;
  cameraTMPresent = false;
  pixelAspect = 1.0f;
  // Empty windows are marked by a width and height of -1.
  for (int i = 0; i < 4; ++i) dataWindow[i] = displayWindow[i] = i < 2 ? 0 : -1;
}

bool ShmapReader::startQueue(KUtils::ThreadManager* manager, int threadCount) {
  ShmapQueue& q = queue();
  KUtils::CriticalSectionLock guard(q.startLock);
  // The thread manager can only be chosen while the queue is stopped; a reader that joins a
  // running queue shares the manager already set.
  if (q.getStartCount() == 0) q.setThreadManager(manager);
  if (threadCount < 1) threadCount = KUtils::getNumProcessors();
  if (threadCount < 1) threadCount = 1;
  // One job slot more than there are threads lets the loading thread prepare a block while all
  // workers are busy.
  const bool first = q.start(threadCount, threadCount + 1);
  if (q.getStartCount() == 0) return false;
  // The contexts are sized under the start lock, so no other reader can use the queue before they
  // match its slots.
  if (first) q.sizeContexts(q.getSlotCount());
  return true;
}

// Opens either kind of file and reads everything but the tiles. Non-tiled files end in state 2
// with all fragments in memory, tiled ones in state 1, and an empty chain means success.
ErrorCode ShmapReader::open(const char* fileName, int newSortFlags, KUtils::ThreadManager* threadManager,
                            int threadCount) {
  static const char* kSource = "ShmapReader::open";
  if (!fileLock) fileLock = new KUtils::CriticalSection;
  close();
  sortBytes = 0;
  // A sorter is kept for the next file only if its flags are the same.
  if (newSortFlags == 0 || (sorter && sorter->getFlags() != newSortFlags)) {
    delete sorter;
    sorter = nullptr;
  }
  if (newSortFlags != 0 && !sorter) sorter = new ShmapFragmentSorter(newSortFlags);
  sortFlags = newSortFlags;
  if (!fileName) return ErrorCode(kSource, -1, "Could not open (%s)", "(null)");

  if (isPZFileStream(fileName)) {
    // read() works on slot 0 alone. Clearing the fragment size with the new slot makes the reading
    // code set up its arena.
    if (threadSlots != 1) {
      buildSlots(1);
      fragmentSize = 0;
    }
    const int r = read(fileName, newSortFlags);
    // All fragments were sorted while reading, so the sorter has no further use.
    delete sorter;
    sorter = nullptr;
    if (r != 0) return ErrorCode(kSource, -1, "Failed reading non tiled image (%i)\n", -1);
    state = 2;
    // The whole image is presented as a single tile, so code that works by tiles can treat both
    // kinds alike.
    tileWidth = dataWindow[2];
    tileHeight = dataWindow[3];
    tilePixels = tileWidth * tileHeight;
    tilesAcross = tilesDown = tileCount = 1;
    if (tileCallback) tileCallback->tileLoaded(0);
    return ErrorCode();
  }

  if (!fileStream) fileStream = new PFileStream;
  if (!bufferedStream) bufferedStream = new PBufferedStream;
  if (fileStream->openFile(fileName, KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting) != 0)
    return ErrorCode(kSource, -1, "Could not open (%s)", fileName);
  // Later checks of lengths and offsets all compare against this size, so that a file cannot claim
  // more than it holds.
  fileSize = fileStream->getSize();
  bufferedStream->attach(PBufferedStream::kRead, fileStream, 32768);
  state = 1;
  pixelAspect = 1.0f;
  longBlockHeaders = false;
  char magic[4];
  int code = 0;
  if (!readExact(bufferedStream, magic, 4, code)) {
    ErrorCode e(kSource, code, "Failed reading KLST header (%i)\n", code);
    close();
    return e;
  }
  if (std::memcmp(magic, Shmap::kMagic, 4) != 0) {
    close();
    return ErrorCode(kSource, -1, "File open failed: format not recognized");
  }
  ErrorCode chain;
  std::uint32_t v = 0;
  if (!readValue(bufferedStream, v, code))
    chain.addError(kSource, code, "Could not read version (%i)\n", code);
  else if (v < 0x201 || v > 0x2FF)
    chain.addError(kSource, -1, "Unsupported version (%i)\n", static_cast<int>(v));
  version = static_cast<int>(v);
  cameraTMPresent = false;
  freeMetaInfo();
  if (!chain.getHead()) chain = parseRecords();
  // Uncompressed tiles need the queue only for the callback; without one they are filled entirely
  // on the calling thread. Each successful start is paired with one stop in close().
  if (!chain.getHead() && (compression == 1 || tileCallback)) {
    if (startQueue(threadManager, threadCount)) queueStarted = true;
  }
  return chain;
}

// Walks the records up to the end tag or the first error. A parser returns how many bytes it took
// and the rest of the record is skipped, so longer records of a known tag are accepted. Header,
// channels, tile data and tile map must all have appeared by the end.
ErrorCode ShmapReader::parseRecords() {
  static const char* kSource = "ShmapReader::open";
  ErrorCode chain;
  bool header = false, chanInfo = false, tileData = false, haveMap = false, end = false;
  while (!chain.getHead() && !end) {
    int code = 0;
    std::uint32_t tag = 0;
    if (!readValue(bufferedStream, tag, code)) {
      chain.addError(kSource, code, "Error reading tag (%i)\n", code);
      break;
    }
    // The highest bit of a tag tells that a 64-bit length follows.
    const bool hasLength = (tag & 0x80000000u) != 0;
    std::uint64_t length = 0;
    if (hasLength) {
      if (!readValue(bufferedStream, length, code)) {
        chain.addError(kSource, code, "Error reading tag length (%i, tag=0x%08X)\n", code, tag);
        break;
      }
      // A length past the end of the file is no record of it (and could
      // wrap the skip below into a seek backwards, around and around).
      const std::int64_t left = fileSize - bufferedStream->tell();
      if (left < 0 || length > static_cast<std::uint64_t>(left)) {
        chain.addError(kSource, -1, "Tag length beyond the end of the file (tag=0x%08X)\n", tag);
        break;
      }
    }
    // The header has to come first because the tile data and tile map records depend on its
    // compression and tile count.
    if (!header && tag != Shmap::kTagHeader) {
      chain.addError(kSource, -1, "HEADER expected");
      break;
    }
    std::int64_t consumed = 0;
    switch (tag) {
      case Shmap::kTagHeader:
        if (header)
          chain.addError(kSource, -1, "Duplicate HEADER tag");
        else
          consumed = parseHeader(chain, length);
        header = true;
        break;
      case Shmap::kTagChannelInfo:
        if (chanInfo)
          chain.addError(kSource, -1, "Duplicate channel info tag");
        else
          consumed = parseChanInfo(chain);
        chanInfo = true;
        break;
      case Shmap::kTagTileData:
        if (tileData) {
          chain.addError(kSource, -1, "Unexpected TILE_DATA tag");
        } else if (compression == 1 && length >= 16) {
          std::uint32_t w[4];
          if (!readExact(bufferedStream, w, 16, code)) {
            chain.addError(kSource, code, "Tile data tag error (ref. issue 0006104)");
          } else {
            consumed = 16;
            if (w[0] != 0 && w[1] == 0 && w[2] != 0 && w[3] == 0) {
              longBlockHeaders = true;
              // In such files the record length counts only 8 header bytes per tile, so the skip
              // must grow by the other 8: 10 tiles add 80 bytes. Otherwise the next tag would be
              // read from inside the tile data.
              length += 8ull * static_cast<std::uint64_t>(tileCount);
            }
          }
        }
        tileData = true;
        break;
      case Shmap::kTagTileMap:
        if (!tileData || haveMap)
          chain.addError(kSource, -1, "Unexpected tile map tag");
        else
          consumed = parseTileMap(chain, length);
        haveMap = true;
        break;
      case Shmap::kTagCameraTM: consumed = parseCamTM(chain, length); break;
      case Shmap::kTagMetaInfo: consumed = parseMetaInfo(chain, bufferedStream, false); break;
      case Shmap::kTagEnd: end = true; break;
      default:
        // An unknown record with a length is skipped below; without one its end cannot be found.
        if (!hasLength)
          chain.addError(kSource, -1, "Unknown tag (%i) - cease further parsing\n", static_cast<int>(tag));
        break;
    }
    if (!chain.getHead() && hasLength) {
      // The parser went past the end the record declares, so the position no longer agrees with
      // the file and parsing must stop.
      if (consumed < 0 || static_cast<std::uint64_t>(consumed) > length) {
        chain.addError(kSource, -1, "TLV length too short\n");
      } else if (static_cast<std::uint64_t>(consumed) < length) {
        const int r = bufferedStream->seekRelative(static_cast<std::int64_t>(length - consumed));
        if (r != 0) chain.addError(kSource, r, "Seek() error (%i)", r);
      }
    }
  }
  if (!chain.getHead() && (!header || !chanInfo || !tileData || !haveMap)) {
    close();
    chain.addError(kSource, -1, "Missing tags: header found (%i), channel info (%i), tile data (%i), tile map (%i)",
                   header ? 1 : 0, chanInfo ? 1 : 0, tileData ? 1 : 0, haveMap ? 1 : 0);
  }
  return chain;
}

// The short form has 20 bytes: data size, tile size and compression. From 48 bytes on, 24 bytes of
// window positions and display size and 4 bytes of pixel aspect follow. Lengths in between are
// read as the short form and the caller skips the rest.
std::int64_t ShmapReader::parseHeader(ErrorCode& chain, std::uint64_t length) {
  static const char* kSource = "ShmapReader::parseHeader";
  std::int32_t f[5];
  int code = 0;
  if (length < 20 || !readExact(bufferedStream, f, 20, code)) {
    chain.addError(kSource, -1, "Error reading file header");
    return 0;
  }
  std::uint32_t comp;
  std::memcpy(&comp, &f[4], 4);
  if (f[0] <= 0 || f[1] <= 0 || f[2] <= 0 || f[3] <= 0 || comp > 1) {
    chain.addError(kSource, -1,
                   "Error reading file header (data w=%d, data h=%d, tile w=%d, tile h=%d, compression=%d)", f[0], f[1],
                   f[2], f[3], static_cast<int>(comp));
    return 20;
  }
  // The defaults for the short form: both windows at the origin, with the display as large as the
  // data.
  std::int32_t g[6] = {0, 0, 0, 0, f[0], f[1]};
  float aspect = 1.0f;
  std::int64_t consumed = 20;
  if (length >= 48) {
    if (!readExact(bufferedStream, g, 24, code) || !readExact(bufferedStream, &aspect, 4, code)) {
      chain.addError(kSource, -1,
                     "Error reading file header (data xmin=%d, data ymin=%d, disp xmin=%d, disp ymin=%d, disp w=%d, "
                     "disp h=%d, pixel aspecg=%g)",
                     g[0], g[1], g[2], g[3], g[4], g[5], static_cast<double>(aspect));
      return 20;
    }
    consumed = 48;
  }
  // Windows whose far edge passes the integer range describe no image (and
  // every x min + width after this would overflow).
  const std::int64_t limit = 0x7FFFFFFF;
  if (static_cast<std::int64_t>(g[0]) + f[0] > limit || static_cast<std::int64_t>(g[1]) + f[1] > limit ||
      static_cast<std::int64_t>(g[2]) + g[4] > limit || static_cast<std::int64_t>(g[3]) + g[5] > limit ||
      g[0] < -limit / 2 || g[1] < -limit / 2 || g[2] < -limit / 2 || g[3] < -limit / 2) {
    chain.addError(kSource, -1, "Error reading file header (windows beyond the integer range)");
    return consumed;
  }
  dataWindow[0] = g[0];
  dataWindow[1] = g[1];
  dataWindow[2] = f[0];
  dataWindow[3] = f[1];
  if (length >= 48) {
    displayWindow[0] = g[2];
    displayWindow[1] = g[3];
    displayWindow[2] = g[4];
    displayWindow[3] = g[5];
  } else {
    displayWindow[0] = displayWindow[1] = 0;
    displayWindow[2] = f[0];
    displayWindow[3] = f[1];
  }
  pixelAspect = aspect;
  tileWidth = f[2];
  tileHeight = f[3];
  compression = static_cast<int>(comp);
  if (!computeTiles()) {
    chain.addError(kSource, -1, "Image too large (data w=%d, data h=%d, tile w=%d, tile h=%d)", f[0], f[1], f[2], f[3]);
    return consumed;
  }
  // The map itself is taken when TILE_MAP comes, its length checked against
  // the file first.
  tileMap.clear();
  return consumed;
}

// Gives each channel its offset by adding up the sizes in file order, then lets the sorter append
// its own bytes. The result is the fragment size that arenas and tile loading work with.
std::int64_t ShmapReader::parseChanInfo(ErrorCode& chain) {
  static const char* kSource = "ShmapReader::parseChanInfo";
  std::uint32_t count = 0;
  int code = 0;
  if (!readValue(bufferedStream, count, code) || count < 1 || count > 1024) {
    chain.addError(kSource, -1, "Error reading channel info");
    return 4;
  }
  std::int64_t consumed = 4;
  freeChannelNames();
  const int room = static_cast<int>(count) + ((sortFlags & 1) ? 1 : 0) + ((sortFlags & 2) ? 3 : 0);
  if (static_cast<int>(channels.size()) != room) channels.assign(room, ShmapChannelInfo());
  int offset = 0;
  channelCount = 0;
  std::vector<char> name;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t alias = 0, type = 0, size = 0;
    std::uint32_t nameLength = 0;
    if (!readValue(bufferedStream, alias, code)) {
      chain.addError(kSource, code, "Error reading channel alias (%i)", code);
      break;
    }
    if (!readValue(bufferedStream, type, code)) {
      chain.addError(kSource, code, "Error reading channel type (%i)", code);
      break;
    }
    if (!readValue(bufferedStream, size, code)) {
      chain.addError(kSource, code, "Error reading channel size (%i)\n", code);
      break;
    }
    if (!readValue(bufferedStream, nameLength, code)) {
      chain.addError(kSource, code, "Error reading channel name length (%i)\n", code);
      break;
    }
    // Counts the four 32-bit numbers of each channel; the name is added after it has been read.
    consumed += 16;
    if (size > 16 || size < 0) chain.addError(kSource, -1, "Incorrect channel size (%i)\n", size);
    if (nameLength > 256) chain.addError(kSource, -1, "Channel length too large (%i)\n", static_cast<int>(nameLength));
    // Both limits are tested before this point, so one channel can report two errors, and neither
    // value is used once one of them failed.
    if (chain.getHead()) break;
    name.assign(nameLength + 1, 0);
    if (nameLength && !readExact(bufferedStream, name.data(), nameLength, code)) {
      chain.addError(kSource, code, "Error reading channel name (%i)\n", code);
      break;
    }
    consumed += nameLength;
    channels[channelCount++].setup(name.data(), alias, type, size, offset);
    offset += size;
  }
  const int oldSize = fragmentSize;
  fragmentSize = offset;
  if (sorter && !chain.getHead()) {
    const int extra = sorter->setup(fragmentSize, channels, channelCount);
    // Sorting that cannot be done fails the whole open and does not fall back to unsorted
    // fragments.
    if (extra < 0) {
      delete sorter;
      sorter = nullptr;
      chain.addError(kSource, -1, "Sort requested but there is not usable zdepth channel");
    } else {
      sortBytes = extra;
      fragmentSize += extra;
    }
  }
  // Compares the size including the sorter's bytes, since that is the element size the arenas are
  // built with.
  arenasNeedSetup = fragmentSize != oldSize;
  return consumed;
}

std::int64_t ShmapReader::parseTileMap(ErrorCode& chain, std::uint64_t length) {
  static const char* kSource = "ShmapReader::parseTileMap";
  const std::uint64_t bytes = static_cast<std::uint64_t>(tileCount) * 8;
  // The length was already checked against the file, so this test also bounds the allocation that
  // follows. Each tile takes 8 bytes, the file offset of its block, with 0 for a tile that is
  // absent.
  if (tileCount <= 0 || length < bytes) {
    chain.addError(kSource, -1, "Error reading tile map (%i)", 1);
    return 0;
  }
  tileMap.assign(tileCount, 0);
  int code = 0;
  if (!readExact(bufferedStream, tileMap.data(), static_cast<std::int64_t>(bytes), code)) {
    chain.addError(kSource, code, "Error reading tile map (%i)", code);
    return 0;
  }
  return static_cast<std::int64_t>(bytes);
}

std::int64_t ShmapReader::parseCamTM(ErrorCode& chain, std::uint64_t length) {
  int code = 0;
  if (length < 96 || !readExact(bufferedStream, cameraTM, 96, code)) {
    chain.addError("ShmapReader::parseCamTM", code ? code : -1, "Error reading camera transform (%i)", code);
    return 0;
  }
  cameraTMPresent = true;
  return 96;
}

// Serves both kinds of file. The entry is key length, key, type, value length and value, so the
// bytes taken are 12 plus both lengths: a key of 4 and a value of 3 give 19.
std::int64_t ShmapReader::parseMetaInfo(ErrorCode& chain, PStream* s, bool older) {
  static const char* kSource = "ShmapReader::parseMetaInfo";
  int code = 0;
  std::uint32_t keyLength = 0, type = 0, valueLength = 0;
  if (!readValue(s, keyLength, code)) {
    chain.addError(kSource, code, "Error reading meta info key size (%i)", code);
    return 0;
  }
  if (keyLength > 1024) {
    chain.addError(kSource, -1, "Meta info key size too long (%i)", static_cast<int>(keyLength));
    return 4;
  }
  std::vector<char> key(keyLength + 1, 0);
  if (keyLength && !readExact(s, key.data(), keyLength, code)) {
    chain.addError(kSource, code, "Error reading meta info key size (%i)", code);
    return 4;
  }
  if (!readValue(s, type, code)) {
    chain.addError(kSource, code, "Error reading meta info type (%i)", code);
    return 4 + keyLength;
  }
  if (!readValue(s, valueLength, code)) {
    chain.addError(kSource, code, "Error reading meta data length (%i)", code);
    return 8 + keyLength;
  }
  if (valueLength > 1000000000u) {
    chain.addError(kSource, -1, "Meta data length too big (%i)", static_cast<int>(valueLength));
    return 12 + keyLength;
  }
  // The size of the inflated stream is not known in the other case, so there the only guards are
  // the limit above and the piecewise reading.
  if (!older) {
    const std::int64_t left = fileSize - s->tell();
    if (left < 0 || valueLength > static_cast<std::uint64_t>(left)) {
      chain.addError(kSource, -1, "Meta data length beyond the end of the file (%u)", valueLength);
      return 12 + keyLength;
    }
  }
  if (older && (type == 2 || type == 4 || type == 6)) {
    std::printf("[ShmapReader::read] Meta info array read not implemented\n");
    std::fflush(stdout);
  }
  std::vector<unsigned char> value;
  if (!readGrowing(s, value, valueLength, code)) {
    chain.addError(kSource, code, "Error reading meta info value (%i)", code);
    return 12 + keyLength;
  }
  // Makes short values readable as their full type: type 0 gets a terminating zero, types 1 and 3
  // at least 4 bytes and type 5 at least 8, the rest zero-filled. The stored length stays that of
  // the file.
  std::size_t room = valueLength + (type == 0 ? 1 : 0);
  if ((type == 1 || type == 3) && room < 4) room = 4;
  if (type == 5 && room < 8) room = 8;
  ShmapMetaInfo* m = new ShmapMetaInfo;
  m->key = new char[keyLength + 1];
  std::memcpy(m->key, key.data(), keyLength + 1);
  m->type = type;
  m->length = valueLength;
  m->value = new unsigned char[room]();
  if (valueLength) std::memcpy(m->value, value.data(), valueLength);
  // New entries go to the front, so the list runs from the last entry in the file to the first.
  m->next = metaInfo;
  metaInfo = m;
  return 12 + static_cast<std::int64_t>(keyLength) + valueLength;
}

// ---------------------------------------------------------------------------
// Loading tiles.

namespace {
// These two give fillTile() the same get() for a stream and for an inflating job, so both kinds of
// tile share one filling routine.
struct StreamSource {
  PStream* s;
  int code = 0;
  bool get(void* p, std::int64_t n) { return readExact(s, p, n, code); }
};
struct JobSource {
  ShmapReader::Job* job;
  bool get(void* p, std::int64_t n) { return job->getData(p, n); }
};
}  // namespace

void ShmapReader::clearTileArea(int destination) {
  for (int row = 0; row < tileHeight; ++row) {
    // The destination is an index into the whole grid, so rows of the tile lie gridWidth apart,
    // not tileWidth.
    const std::size_t at = static_cast<std::size_t>(destination) + static_cast<std::size_t>(row) * gridWidth;
    std::fill_n(countGrid.begin() + at, tileWidth, 0);
    std::fill_n(fragmentGrid.begin() + at, tileWidth, nullptr);
  }
}

// Fills one tile of the grids from a block that holds the counts of all its pixels, row by row,
// followed by the fragments in the same order. When it is done, a nonzero count goes with a valid
// pointer and a zero count with null, after errors as well.
template <class Source>
void ShmapReader::fillTile(LockedChain& chain, Source& source, std::int64_t available, int destination, int slot,
                           const char* sourceName) {
  const std::int64_t countBytes = static_cast<std::int64_t>(tilePixels) * 4;
  for (int row = 0; row < tileHeight; ++row) {
    std::int32_t* counts = countGrid.data() + destination + static_cast<std::size_t>(row) * gridWidth;
    if (!source.get(counts, static_cast<std::int64_t>(tileWidth) * 4)) {
      // An inflating job has already added its own error, while a plain stream has not, hence the
      // test.
      if (!chain.failed()) chain.add(sourceName, -1, "Error reading fragment count");
      clearTileArea(destination);
      return;
    }
  }
  // Every count against the bytes the block holds, before anything is
  // allocated for them: a file may claim any number.
  const int fileBytes = fragmentSize - sortBytes;
  std::int64_t total = 0;
  bool bad = false;
  for (int row = 0; row < tileHeight && !bad; ++row) {
    const std::int32_t* counts = countGrid.data() + destination + static_cast<std::size_t>(row) * gridWidth;
    for (int x = 0; x < tileWidth; ++x) {
      if (counts[x] < 0) {
        bad = true;
        break;
      }
      total += counts[x];
    }
  }
  // For a tile of 32 by 32 the counts take 4096 bytes, so a block of 5096 bytes with 20-byte
  // fragments has room for 50 fragments and a total of 51 is refused. Fragments of no size cannot
  // be counted this way and are refused as well.
  if (bad || total * fileBytes > available - countBytes || (total > 0 && fileBytes <= 0)) {
    chain.add(sourceName, -1, "Fragment counts exceed the tile block (%lld fragments)", static_cast<long long>(total));
    clearTileArea(destination);
    return;
  }
  FragmentArena& arena = slots[slot]->arena;
  for (int row = 0; row < tileHeight; ++row) {
    const std::size_t base = static_cast<std::size_t>(destination) + static_cast<std::size_t>(row) * gridWidth;
    for (int x = 0; x < tileWidth; ++x) {
      // References into the grids, so each assignment below changes the pixel itself.
      std::int32_t& n = countGrid[base + x];
      unsigned char*& first = fragmentGrid[base + x];
      first = nullptr;
      if (n == 0) continue;
      // After an error the loop still runs to the end, because the counts read above would
      // otherwise remain with no fragments behind them.
      if (chain.failed()) {
        n = 0;
        continue;
      }
      unsigned char* p = static_cast<unsigned char*>(arena.allocate(n));
      if (!p) {
        chain.add(sourceName, -1, "Failed to allocate %i fragments", n);
        n = 0;
        continue;
      }
      bool ok = true;
      if (sortBytes == 0) {
        ok = source.get(p, static_cast<std::int64_t>(n) * fragmentSize);
      } else {
        // The file holds only the first fileBytes of each fragment; the sorter fills the rest of
        // the stride.
        for (int k = 0; k < n && ok; ++k) ok = source.get(p + static_cast<std::size_t>(k) * fragmentSize, fileBytes);
      }
      if (!ok) {
        if (!chain.failed()) chain.add(sourceName, -1, "Error reading fragment data (%i)", -1);
        n = 0;
        continue;
      }
      if (sorter) n = sorter->process(p, n, fragmentSize);
      // The sorter may leave nothing, and the pointer must then be null like that of any empty
      // pixel.
      first = n > 0 ? p : nullptr;
    }
  }
}

// Runs on a worker thread. Jobs of kind 0 have their data in place and only need the callback,
// which is skipped once the load has failed.
void ShmapReader::jobProc(Job& job) {
  if (job.kind == 1 && compression == 1) {
    JobSource source{&job};
    fillTile(*job.chain, source, job.uncompressed, job.destination, job.slot, "ShmapReader::jobProc");
  }
  if (tileCallback && !job.chain->failed()) tileCallback->tileLoaded(job.destination);
}

void ShmapReader::readNCTile(LockedChain& chain, std::uint64_t offset, int destination, int slot) {
  static const char* kSource = "ShmapReader::readNCTile";
  {
    std::unique_ptr<KUtils::CriticalSectionLock> guard;
    // The stream position is shared by all threads, so the lock covers the seek and the reads
    // after it. With a single thread slot there is nobody to exclude.
    if (threadSlots > 1) guard.reset(new KUtils::CriticalSectionLock(fileLock));
    if (offset >= static_cast<std::uint64_t>(fileSize)) {
      chain.add(kSource, -1, "Seek() failed (%i)", -1);
      return;
    }
    const int r = bufferedStream->seek(static_cast<std::int64_t>(offset));
    if (r != 0) {
      chain.add(kSource, r, "Seek() failed (%i)", r);
      return;
    }
    StreamSource source{bufferedStream};
    // The file gives no size for an uncompressed block, so everything up to the end of the file
    // bounds the counts.
    fillTile(chain, source, fileSize - static_cast<std::int64_t>(offset), destination, slot, kSource);
  }
  // Placed after the inner block, so the file lock is free while waiting for a job slot.
  if (tileCallback && !chain.failed()) {
    ShmapQueue& q = queue();
    const int js = q.acquireSlot();
    Job* job = q.context(js);
    if (!job) {
      if (js >= 0) q.releaseSlot(js);
      // Without a job slot the tile is still reported, from the calling thread instead of a
      // worker.
      tileCallback->tileLoaded(destination);
      return;
    }
    job->kind = 0;
    job->reader = this;
    job->destination = destination;
    job->slot = slot;
    job->chain = &chain;
    q.addJob(slots[slot]->counter, js, job);
  }
}

// Reads one compressed block into the buffers of a job slot and queues it; the inflating happens
// in jobProc(). From acquireSlot() on, every way out must either queue the job or release the
// slot, or the queue would run short of slots.
void ShmapReader::readCTile(LockedChain& chain, std::uint64_t offset, int destination, int slot) {
  static const char* kSource = "ShmapReader::readCTile";
  static const char* kBlock = "ShmapReader::ZBlockRead::fromStream";
  ShmapQueue& q = queue();
  std::unique_ptr<KUtils::CriticalSectionLock> guard;
  if (threadSlots > 1) guard.reset(new KUtils::CriticalSectionLock(fileLock));
  // Reads from the file stream directly and seeks to an absolute position, so what the buffered
  // stream has read ahead does not matter.
  int r = offset < static_cast<std::uint64_t>(fileSize) ? fileStream->seek(static_cast<std::int64_t>(offset)) : -1;
  if (r != 0) {
    chain.add(kSource, r, "Seek() error %i", r);
    return;
  }
  // Waiting here with the file lock held does not block the workers, as inflating takes its input
  // from memory and not from the file.
  const int js = q.acquireSlot();
  Job* job = q.context(js);
  if (!job) {
    if (js >= 0) q.releaseSlot(js);
    chain.add(kSource, -1, "Tile header read error %i", -1);
    return;
  }
  // The context still has the positions of its previous job; the buffers themselves are used
  // again.
  job->chunk = 0;
  job->consumed = 0;
  job->available = 0;
  job->readPosition = 0;
  bool ok = true;
  int code = 0;
  std::uint64_t compressedSize = 0, uncompressedSize = 0;
  std::uint32_t h[2];
  if (!readExact(fileStream, h, 8, code)) {
    chain.add(kBlock, code, "Tile header read error %i", code);
    ok = false;
  } else if (longBlockHeaders) {
    std::uint32_t more[2];
    if (!readExact(fileStream, more, 8, code)) {
      chain.add(kBlock, code, "Tile header read error, ref. 0006104 (%i)", code);
      // Sizes are 64-bit numbers here, and the upper half of each must be zero because no block
      // comes near 2^32 bytes.
      ok = false;
    } else if (h[1] != 0 || more[1] != 0 || more[0] == 0) {
      chain.add(kBlock, -1, "Tile header read error, ref. 0006104");
      ok = false;
    } else {
      compressedSize = h[0];
      uncompressedSize = more[0];
    }
  } else {
    compressedSize = h[0];
    uncompressedSize = h[1];
  }
  const std::uint64_t headerBytes = longBlockHeaders ? 16 : 8;
  if (ok &&
      (uncompressedSize > 2000000000ull || compressedSize > uncompressedSize + (uncompressedSize + 999) / 1000 + 12 ||
       offset + headerBytes + compressedSize > static_cast<std::uint64_t>(fileSize))) {
    chain.add(kBlock, 0, "error reading compressed header");
    ok = false;
  }
  if (ok) {
    std::uint64_t left = compressedSize;
    std::size_t index = 0;
    while (left > 0 && ok) {
      if (index >= job->chunks.size()) {
        unsigned char* chunk = new (std::nothrow) unsigned char[Shmap::kChunkSize];
        if (!chunk) {
          chain.add(kBlock, -1, "Memory allocation failed");
          ok = false;
          break;
        }
        job->chunks.emplace_back(chunk);
      }
      // Every chunk but the last is filled to the full, which getData() counts on.
      const int n = left > Shmap::kChunkSize ? Shmap::kChunkSize : static_cast<int>(left);
      if (!readExact(fileStream, job->chunks[index].get(), n, code)) {
        chain.add(kBlock, code, "Failed to read %d bytes (%d)", n, code);
        ok = false;
      }
      left -= n;
      ++index;
    }
  }
  if (ok) {
    if (!job->out) job->out.reset(new (std::nothrow) unsigned char[Shmap::kInflateBufferSize]);
    if (!job->zs) {
      // The parentheses zero the structure, which makes inflateInit use zlib's own allocation
      // functions. Later jobs only reset the state and keep its memory.
      job->zs = new z_stream();
      if (inflateInit(job->zs) != Z_OK) {
        delete job->zs;
        job->zs = nullptr;
      }
    } else if (inflateReset(job->zs) != Z_OK) {
      ok = false;
    }
    if (!job->zs || !job->out) ok = false;
    if (!ok) chain.add(kBlock, -1, "Memory allocation failed");
    if (job->zs) {
      // With no input set, the first call of getData() starts at chunk 0.
      job->zs->avail_in = 0;
      job->zs->next_in = nullptr;
    }
  }
  // Released before queueing, so other threads can read their blocks while this one is inflated.
  guard.reset();
  if (!ok) {
    q.releaseSlot(js);
    return;
  }
  job->kind = 1;
  job->remaining = compressedSize;
  job->uncompressed = static_cast<std::uint32_t>(uncompressedSize);
  job->destination = destination;
  job->slot = slot;
  job->chain = &chain;
  job->reader = this;
  q.addJob(slots[slot]->counter, js, job);
}

// Loads a rectangle of tiles, given in tiles of the file, to a place given in tiles of the grid,
// and returns when all are done. The slot's tile list, counter and arena are shared state, so
// loads that run at the same time must use different slots.
ErrorCode ShmapReader::loadTiles(const int tileRect[4], int gridTileX, int gridTileY, int slot, bool resetArena) {
  static const char* kSource = "ShmapReader::loadTiles";
  // Code 1 lets callers tell this case, where the data is already there, from a real failure with
  // -1.
  if (state == 2) return ErrorCode(kSource, 1, "Non-tiled shade maps are fully loaded at open()");
  if (state != 1) return ErrorCode(kSource, -1, "Shademap not opened");
  const int x = tileRect[0], y = tileRect[1], w = tileRect[2], h = tileRect[3];
  if (x < 0 || y < 0 || w < 1 || h < 1 || gridTileX < 0 || gridTileY < 0 || slot < 0 || slot >= threadSlots)
    return ErrorCode(kSource, -1, "Invalid tile coordinates");
  if (static_cast<std::int64_t>(gridWidth) < (static_cast<std::int64_t>(gridTileX) + w) * tileWidth ||
      static_cast<std::int64_t>(gridHeight) < (static_cast<std::int64_t>(gridTileY) + h) * tileHeight)
    return ErrorCode(kSource, -1, "Attempt to load tile region outside the allocated frame buffer");
  LockedChain chain;
  Slot& s = *slots[slot];
  // Gives up the fragments of earlier loads in this slot. Pass false to add tiles while those stay
  // in use.
  if (resetArena) s.arena.reset();
  const std::size_t entries = static_cast<std::size_t>(w) * h;
  s.tiles.resize(entries);
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column) {
      const std::int64_t tx = static_cast<std::int64_t>(x) + column, ty = static_cast<std::int64_t>(y) + row;
      // Tiles beyond the file's grid are absent.
      std::uint64_t offset = 0;
      if (tx < tilesAcross && ty < tilesDown && static_cast<std::size_t>(ty * tilesAcross + tx) < tileMap.size())
        offset = tileMap[static_cast<std::size_t>(ty * tilesAcross + tx)];
      const int i = row * w + column;
      s.tiles[i] = {offset, i};
    }
  // Sorted by file offset, so the file is read forwards whatever the order in the rectangle.
  // Absent tiles have offset 0 and come first.
  std::sort(s.tiles.begin(), s.tiles.end());
  if (!s.counter) s.counter = new JobCounter;
  const bool queued = compression == 1 || tileCallback;
  for (const auto& [offset, i] : s.tiles) {
    if (chain.failed()) break;
    // Turns the position in the rectangle into a grid index. With w = 2, i = 3, tiles of 32 by 32,
    // a grid 128 wide and grid tile (1, 0) it is 32 + 4096 + 0 + 32 = 4160, the pixel (64, 32).
    const int destination = (i % w) * tileWidth + (i / w) * tileHeight * gridWidth +
                            gridTileY * tileHeight * gridWidth + gridTileX * tileWidth;
    if (offset != 0) {
      if (compression == 1)
        readCTile(chain, offset, destination, slot);
      else
        readNCTile(chain, offset, destination, slot);
    } else {
      // An absent tile is an empty one, so its area is cleared of what an earlier load left there,
      // and it is reported like the others.
      clearTileArea(destination);
      if (tileCallback && !chain.failed()) {
        ShmapQueue& q = queue();
        const int js = q.acquireSlot();
        Job* job = q.context(js);
        if (!job) {
          if (js >= 0) q.releaseSlot(js);
          tileCallback->tileLoaded(destination);
          continue;
        }
        job->kind = 0;
        job->reader = this;
        job->destination = destination;
        job->slot = slot;
        job->chain = &chain;
        q.addJob(s.counter, js, job);
      }
    }
  }
  // Must come before the return even after an error, because queued jobs still point to the chain
  // on this stack.
  if (queued) queue().waitForJobs(s.counter);
  // One failed tile closes the reader, so later loads report that it is not open until open() is
  // called again.
  if (chain.failed()) close();
  return chain.chain;
}
