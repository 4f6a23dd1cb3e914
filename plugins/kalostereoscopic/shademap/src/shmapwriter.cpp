/*
 * Writes per-pixel lists of fragments as a tiled file with optional deflate, or in memory-only
 * mode hands finished tile blocks back to the caller. The order of calls is open, addChannel until
 * the declared count is reached, then beginTile, allocFragments and setPixel for the tiles of a
 * slot, and close. Each slot fills its own builder and arena, while the tile map, the held blocks
 * and the file stream are shared and change under fileLock during tile hand-over. Blocks go out in
 * tile order where possible, and early ones wait in memory up to a budget. Once failed is set,
 * later writes are dropped until the next open or release.
 */
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "shademap/shmapfile.h"

// Deflate state of one block: input staged in 256 KiB, output in reusable
// 1 MiB chunks, so no tile needs one large contiguous allocation.
struct ShmapZBlockWrite {
  // used counts the valid bytes. The memory outlives a reset, so a chunk with used == 0 may still
  // hold bytes of an earlier tile.
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    int used = 0;
  };
  std::vector<Chunk> chunks;
  // Index of the chunk being filled. It may equal chunks.size(), in which case chunkReady adds
  // that chunk on the next pass.
  std::size_t current = 0;
  std::unique_ptr<unsigned char[]> input;
  int fill = 0;
  // Non-null only while deflateInit has succeeded on it, so a non-null pointer always needs
  // deflateEnd before delete.
  z_stream* zs = nullptr;
  int level = 0;
  bool finished = false;
  // Set by append, which returns nothing; finish reports it.
  bool failed = false;

  ~ShmapZBlockWrite() {
    if (zs) {
      deflateEnd(zs);
      delete zs;
    }
  }
  // Prepares for the next tile and keeps the input buffer, the chunks and the deflate state. Only
  // a new level rebuilds the state, because deflateReset keeps the level it was initialised with.
  bool reset(int newLevel) {
    if (zs && level != newLevel) {
      deflateEnd(zs);
      delete zs;
      zs = nullptr;
    }
    level = newLevel;
    current = 0;
    // blockPieces stops at the first chunk with used == 0. Without this loop, a small tile after a
    // large one would drag the old tile's chunks into its block.
    for (Chunk& c : chunks) c.used = 0;
    fill = 0;
    finished = false;
    failed = false;
    if (!input) input.reset(new (std::nothrow) unsigned char[Shmap::kInflateBufferSize]);
    if (!input) return false;
    // deflateReset also zeroes total_in and total_out, from which the two size methods read.
    if (zs) return deflateReset(zs) == Z_OK;
    // The parentheses zero the struct: deflateInit reads zalloc, zfree and opaque, and null there
    // selects zlib's own allocator.
    zs = new (std::nothrow) z_stream();
    if (!zs) return false;
    if (deflateInit(zs, level) != Z_OK) {
      delete zs;
      zs = nullptr;
      return false;
    }
    return true;
  }
  bool chunkReady() {
    if (current >= chunks.size()) {
      Chunk c;
      c.bytes.reset(new (std::nothrow) unsigned char[Shmap::kChunkSize]);
      if (!c.bytes) return false;
      chunks.push_back(std::move(c));
    }
    return true;
  }
  // Feeds the staged bytes to deflate and spreads the output over as many chunks as it takes. For
  // example, 2.5 MiB of output leaves used at 1 MiB, 1 MiB and 0.5 MiB.
  bool deflateInput(int flush) {
    zs->next_in = input.get();
    zs->avail_in = static_cast<uInt>(fill);
    for (;;) {
      if (!chunkReady()) return false;
      Chunk& c = chunks[current];
      zs->next_out = c.bytes.get() + c.used;
      zs->avail_out = static_cast<uInt>(Shmap::kChunkSize - c.used);
      const int r = deflate(zs, flush);
      c.used = Shmap::kChunkSize - static_cast<int>(zs->avail_out);
      // Other codes are not errors here. Z_BUF_ERROR only says that no progress was possible, as
      // can happen on the extra pass after a chunk was filled exactly.
      if (r == Z_STREAM_ERROR) return false;
      if (c.used == Shmap::kChunkSize) ++current;
      // Finishing ends only at Z_STREAM_END; any other code means that zlib still has output and
      // needs another chunk. Without Z_FINISH, used-up input is not enough: a full chunk may mean
      // that output is still pending, so the loop goes round again.
      if (flush == Z_FINISH) {
        if (r == Z_STREAM_END) break;
      } else if (zs->avail_in == 0 && zs->avail_out != 0) {
        break;
      }
    }
    fill = 0;
    return true;
  }
  // Stages data and deflates whenever the buffer is full. Appending 300000 bytes to an empty
  // buffer copies 262144, deflates them on the next pass, then stages the other 37856.
  void append(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (n > 0 && !failed) {
      // After a failed deflate fill stays at the limit, so room and take are 0, nothing is copied
      // and the loop ends on failed.
      if (fill == Shmap::kInflateBufferSize && !deflateInput(Z_NO_FLUSH)) failed = true;
      const std::size_t room = static_cast<std::size_t>(Shmap::kInflateBufferSize - fill);
      const std::size_t take = n < room ? n : room;
      std::memcpy(input.get() + fill, p, take);
      fill += static_cast<int>(take);
      p += take;
      n -= take;
    }
  }
  // Deflates what is still staged and closes the stream. The sizes are final only after this.
  bool finish() {
    if (failed) return false;
    if (!deflateInput(Z_FINISH)) return false;
    finished = true;
    return true;
  }
  std::uint64_t compressedSize() const { return zs ? zs->total_out : 0; }
  std::uint64_t uncompressedSize() const { return zs ? zs->total_in : 0; }
};

// The tile one slot is filling. counts and fragments are indexed by pixel, row by row, and total
// is the sum of counts. The pointers do not own their fragments.
struct ShmapTileBuilder {
  int originX = 0, originY = 0;
  int tileIndex = 0;
  std::int64_t total = 0;
  std::vector<std::int32_t> counts;
  std::vector<unsigned char*> fragments;
  bool active = false;
  bool compressed = false;
  ShmapZBlockWrite block;
};

ShmapWriter::ShmapWriter() = default;

ShmapWriter::~ShmapWriter() { release(); }

// close comes first because it still flushes tiles from the builders and arenas and writes the
// metadata, all of which are freed below.
void ShmapWriter::release() {
  if (openFlag) close();
  channels.clear();
  channelsAdded = 0;
  runningSize = 0;
  for (ShmapTileBuilder* b : builders) delete b;
  builders.clear();
  for (FragmentArena* a : arenas) delete a;
  arenas.clear();
  threadSlots = 0;
  delete fileLock;
  fileLock = nullptr;
  freeStreams();
  freeMetaInfo();
  tileMap.clear();
  tileFinished.clear();
  held.clear();
  heldBytes = 0;
  nextTile = 0;
  fragmentSize = 0;
  tilePixels = 0;
  failed = false;
  inMemory = false;
}

// A short write counts as a failure just like an error code.
bool ShmapWriter::put(const void* data, int size) {
  if (failed || !bufferedStream) return false;
  int written = 0;
  if (bufferedStream->write(data, size, written) != 0 || written != size) failed = true;
  return !failed;
}

namespace {
// Appends the bytes of v as they lie in memory. The argument's type sets the width of the field in
// the file, which is why callers cast.
template <class T>
void append(std::vector<unsigned char>& out, T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}
}  // namespace

// Returns 0 or -1. Builders and arenas are reused when the slot count and the pixels per tile stay
// the same. Metadata added before this call is kept and goes into the new file, unless a file was
// still open, whose close uses it up.
int ShmapWriter::open(const char* fileName, const int data[4], const int display[4], int newTileWidth,
                      int newTileHeight, float newPixelAspect, int newChannelCount, int compressionLevel, int slotCount,
                      bool memoryOnly) {
  // Must run before inMemory changes, since close decides by it whether to write the old file.
  if (openFlag) close();
  inMemory = memoryOnly;
  if (compressionLevel < 0 || compressionLevel > 9) return -1;
  if (newChannelCount < 1 || newChannelCount > 1024) return -1;
  if (slotCount < 1) slotCount = 1;
  if (!fileLock) fileLock = new KUtils::CriticalSection;
  std::memcpy(dataWindow, data, sizeof(dataWindow));
  std::memcpy(displayWindow, display, sizeof(displayWindow));
  tileWidth = newTileWidth;
  tileHeight = newTileHeight;
  pixelAspect = newPixelAspect;
  const int oldTilePixels = tilePixels;
  if (!computeTiles()) return -1;
  if (slotCount != threadSlots) {
    for (FragmentArena* a : arenas) delete a;
    arenas.clear();
    for (int i = 0; i < slotCount; ++i) arenas.push_back(new FragmentArena(false));
    threadSlots = slotCount;
    // Makes addChannel see a changed size and call setup on the new arenas; with the old value it
    // would merely reset them.
    fragmentSize = 0;
    for (ShmapTileBuilder* b : builders) delete b;
    // counts and fragments have one entry per pixel of a tile, so a builder cannot serve another
    // tilePixels.
    builders.clear();
  } else if (tilePixels != oldTilePixels) {
    for (ShmapTileBuilder* b : builders) delete b;
    builders.clear();
  }
  while (static_cast<int>(builders.size()) < threadSlots) {
    ShmapTileBuilder* b = new ShmapTileBuilder;
    b->counts.assign(tilePixels, 0);
    b->fragments.assign(tilePixels, nullptr);
    builders.push_back(b);
  }
  for (ShmapTileBuilder* b : builders) b->active = b->compressed = false;
  // An offset of 0 marks a tile without a block. No real block can start there because the header
  // comes first.
  tileMap.assign(tileCount, 0);
  tileFinished.assign(tileCount, 0);
  nextTile = 0;
  held.clear();
  heldBytes = 0;
  level = compressionLevel;
  cameraTMPresent = false;
  channels.assign(newChannelCount, ShmapOutChannel());
  channelCount = newChannelCount;
  channelsAdded = 0;
  runningSize = 0;
  dataLength = 0;
  failed = false;
  if (inMemory) {
    openFlag = true;
    return 0;
  }
  if (!fileStream) fileStream = new PFileStream;
  if (!bufferedStream) bufferedStream = new PBufferedStream;
  if (!fileName ||
      fileStream->openFile(fileName, KImage::kGenericWrite, KImage::kFileShareRead, KImage::kCreateAlways) != 0)
    return -1;
  openFlag = true;
  bufferedStream->attach(PBufferedStream::kWrite, fileStream, 65536);
  std::vector<unsigned char> h;
  h.insert(h.end(), Shmap::kMagic, Shmap::kMagic + 4);
  append(h, Shmap::kVersion);
  append(h, Shmap::kTagHeader);
  // Length of the twelve 4-byte fields that follow, from dataWindow[2] to pixelAspect. It must
  // change with them.
  append(h, std::uint64_t(48));
  append(h, std::int32_t(dataWindow[2]));
  append(h, std::int32_t(dataWindow[3]));
  append(h, std::int32_t(tileWidth));
  append(h, std::int32_t(tileHeight));
  // The file records only whether blocks are compressed, not at which level.
  append(h, std::uint32_t(level > 0 ? 1 : 0));
  append(h, std::int32_t(dataWindow[0]));
  append(h, std::int32_t(dataWindow[1]));
  append(h, std::int32_t(displayWindow[0]));
  append(h, std::int32_t(displayWindow[1]));
  append(h, std::int32_t(displayWindow[2]));
  append(h, std::int32_t(displayWindow[3]));
  append(h, pixelAspect);
  append(h, Shmap::kTagChannelInfo);
  append(h, std::uint32_t(newChannelCount));
  if (!put(h.data(), static_cast<int>(h.size()))) {
    close();
    return -1;
  }
  return 0;
}

// Packs channels in call order: sizes 4, 4, 12, 6, 6 and 4 get offsets 0, 4, 8, 20, 26 and 32 and
// make a 36-byte fragment. Returns null once the declared count is used up or if size is outside 0
// to 16. The vector was sized in open, so earlier pointers stay valid while channels are added.
ShmapOutChannel* ShmapWriter::addChannel(const char* name, int alias, int type, int size) {
  if (channelsAdded >= channelCount || size < 0 || size > 16) return nullptr;
  ShmapOutChannel& c = channels[channelsAdded++];
  c.setup(name, alias, type, size, runningSize);
  runningSize += size;
  if (openFlag && !inMemory && !failed) {
    std::vector<unsigned char> r;
    const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(c.name));
    append(r, std::int32_t(alias));
    append(r, std::int32_t(type));
    append(r, std::int32_t(size));
    append(r, nameLength);
    r.insert(r.end(), c.name, c.name + nameLength);
    put(r.data(), static_cast<int>(r.size()));
  }
  // The last channel fixes the fragment size, so only now can the arenas be set up and the tile
  // data record begin.
  if (channelsAdded == channelCount) {
    if (runningSize != fragmentSize) {
      fragmentSize = runningSize;
      for (FragmentArena* a : arenas) a->setup(fragmentSize + 8, 1024);
    } else {
      for (FragmentArena* a : arenas) a->reset();
    }
    if (openFlag && !inMemory && !failed) {
      std::vector<unsigned char> r;
      append(r, Shmap::kTagTileData);
      put(r.data(), static_cast<int>(r.size()));
      // The total length is unknown until all blocks are out. Eight zero bytes hold its place, and
      // close seeks back here to fill them in.
      dataLengthPosition = static_cast<std::uint64_t>(bufferedStream->tell());
      dataLength = 0;
      const std::uint64_t zero = 0;
      put(&zero, 8);
    }
  }
  return &c;
}

// Copies key and value, cutting the key at 1024 bytes. Entries go to the front of the list, so the
// file has them in reverse order of adding, and a repeated key gives two entries.
void ShmapWriter::addMeta(const char* key, std::uint32_t type, const void* value, std::uint32_t length) {
  if (!key) return;
  std::size_t keyLength = std::strlen(key);
  if (keyLength > 1024) keyLength = 1024;
  ShmapMetaInfo* m = new ShmapMetaInfo;
  m->key = new char[keyLength + 1];
  std::memcpy(m->key, key, keyLength);
  m->key[keyLength] = 0;
  m->type = type;
  m->length = length;
  // The extra zeroed byte terminates text in memory; it is not part of length and is not written.
  m->value = new unsigned char[length + 1]();
  if (length) std::memcpy(m->value, value, length);
  m->next = metaInfo;
  metaInfo = m;
}

void ShmapWriter::addMetaText(const char* key, const char* text) {
  addMeta(key, 0, text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}
void ShmapWriter::addMetaInt(const char* key, std::int32_t value) { addMeta(key, 1, &value, 4); }
// A count of 0 or less stores an entry with an empty value; three values give 12 bytes.
void ShmapWriter::addMetaIntArray(const char* key, const std::int32_t* values, int count) {
  addMeta(key, 2, values, count > 0 ? static_cast<std::uint32_t>(count) * 4 : 0);
}
void ShmapWriter::addMetaFloat(const char* key, float value) { addMeta(key, 3, &value, 4); }
void ShmapWriter::addMetaFloatArray(const char* key, const float* values, int count) {
  addMeta(key, 4, values, count > 0 ? static_cast<std::uint32_t>(count) * 4 : 0);
}
void ShmapWriter::addMetaDouble(const char* key, double value) { addMeta(key, 5, &value, 8); }
void ShmapWriter::addMetaDoubleArray(const char* key, const double* values, int count) {
  addMeta(key, 6, values, count > 0 ? static_cast<std::uint32_t>(count) * 8 : 0);
}
void ShmapWriter::copyMetaInfo(const ShmapMetaInfo* entry) {
  if (entry) addMeta(entry->key, entry->type, entry->value, entry->length);
}

// The result is that of flushing the slot's previous tile; the new tile is started either way.
int ShmapWriter::beginTile(int slot, int x, int y) {
  if (slot < 0 || slot >= threadSlots) return -1;
  // Has to precede the arena reset, because the previous tile's fragments may still lie in that
  // arena.
  const int result = flushTile(slot);
  ShmapTileBuilder& b = *builders[slot];
  arenas[slot]->reset();
  b.originX = x;
  b.originY = y;
  const std::int64_t tx = (static_cast<std::int64_t>(x) - dataWindow[0]) / tileWidth;
  const std::int64_t ty = (static_cast<std::int64_t>(y) - dataWindow[1]) / tileHeight;
  // Coordinates before the window need their own test: division truncates toward zero, so x five
  // pixels to the left would still give tx 0. With an index of -1 the tile can be filled, but
  // flushTile writes nothing for it.
  b.tileIndex = (x < dataWindow[0] || y < dataWindow[1] || tx >= tilesAcross || ty >= tilesDown)
                    ? -1
                    : static_cast<int>(tx + ty * tilesAcross);
  b.total = 0;
  std::fill(b.counts.begin(), b.counts.end(), 0);
  std::fill(b.fragments.begin(), b.fragments.end(), nullptr);
  b.active = true;
  b.compressed = false;
  return result;
}

namespace {
// Row-by-row index within the tile, or -1 outside it. With origin (64, 0) and width 64, pixel (66,
// 3) gives 2 + 3 * 64 = 194.
int pixelIndex(const ShmapTileBuilder& b, int x, int y, int tileWidth, int tileHeight) {
  const std::int64_t dx = static_cast<std::int64_t>(x) - b.originX, dy = static_cast<std::int64_t>(y) - b.originY;
  if (dx < 0 || dy < 0 || dx >= tileWidth || dy >= tileHeight) return -1;
  return static_cast<int>(dx + dy * tileWidth);
}
}  // namespace

// The memory belongs to the slot's arena and lasts until the next beginTile on that slot or close.
// The pixel does not refer to it until setPixel is called.
unsigned char* ShmapWriter::allocFragments(int slot, int x, int y, int count) {
  if (slot < 0 || slot >= threadSlots || count <= 0) return nullptr;
  if (pixelIndex(*builders[slot], x, y, tileWidth, tileHeight) < 0) return nullptr;
  return static_cast<unsigned char*>(arenas[slot]->allocate(count));
}

// Keeps the pointer, not a copy, so the fragments must stay in place until the tile is flushed or
// fetched. A second call replaces the first.
void ShmapWriter::setPixel(int slot, int x, int y, int count, unsigned char* fragments) {
  if (slot < 0 || slot >= threadSlots || count < 0) return;
  ShmapTileBuilder& b = *builders[slot];
  const int i = pixelIndex(b, x, y, tileWidth, tileHeight);
  if (i < 0) return;
  // Adding the difference keeps total right on replacement: 5 fragments, then 2, gives 5 + (2 - 5)
  // = 2.
  b.total += count - b.counts[i];
  b.counts[i] = count;
  b.fragments[i] = count > 0 ? fragments : nullptr;
}

// Deflates all counts, then the fragments in pixel order. Errors in append need no check here,
// because finish returns false after them.
bool ShmapWriter::compressTile(ShmapTileBuilder& b) {
  if (!b.block.reset(level)) return false;
  b.block.append(b.counts.data(), b.counts.size() * 4);
  for (int i = 0; i < tilePixels; ++i)
    if (b.counts[i] > 0 && b.fragments[i])
      b.block.append(b.fragments[i], static_cast<std::size_t>(b.counts[i]) * fragmentSize);
  if (!b.block.finish()) return false;
  b.compressed = true;
  return true;
}

// Has to match the bytes blockPieces emits, since it sizes the caller's buffer and adds to
// dataLength. Uncompressed, 4096 pixels with 100 fragments of 36 bytes take 16384 + 3600 = 19984
// bytes; compressed, 8 bytes for the two lengths come on top.
std::uint64_t ShmapWriter::blockSize(const ShmapTileBuilder& b) const {
  if (level == 0)
    return static_cast<std::uint64_t>(tilePixels) * 4 + static_cast<std::uint64_t>(b.total) * fragmentSize;
  return b.block.compressedSize() + 8;
}

// Passes the block to sink piece by piece in file order, so it never has to be assembled in one
// buffer.
template <class Sink>
void ShmapWriter::blockPieces(const ShmapTileBuilder& b, Sink&& sink) const {
  if (level == 0) {
    sink(reinterpret_cast<const unsigned char*>(b.counts.data()), static_cast<std::uint64_t>(tilePixels) * 4);
    for (int i = 0; i < tilePixels; ++i)
      if (b.counts[i] > 0) sink(b.fragments[i], static_cast<std::uint64_t>(b.counts[i]) * fragmentSize);
    return;
  }
  const std::uint32_t h[2] = {static_cast<std::uint32_t>(b.block.compressedSize()),
                              static_cast<std::uint32_t>(b.block.uncompressedSize())};
  sink(reinterpret_cast<const unsigned char*>(h), 8);
  for (const ShmapZBlockWrite::Chunk& chunk : b.block.chunks) {
    if (chunk.used == 0) break;
    sink(chunk.bytes.get(), static_cast<std::uint64_t>(chunk.used));
  }
}

// put takes an int size, so larger data goes in steps of at most 1 GiB: 2.5 GiB becomes 1, 1 and
// 0.5.
bool ShmapWriter::putLarge(const unsigned char* p, std::uint64_t left) {
  while (left > 0) {
    const int n = static_cast<int>(left > (1u << 30) ? (1u << 30) : left);
    if (!put(p, n)) return false;
    p += n;
    left -= static_cast<std::uint64_t>(n);
  }
  return !failed;
}

template <class Pieces>
void ShmapWriter::appendBlock(int index, std::uint64_t size, Pieces&& pieces) {
  // The offset has to be read before the first piece moves the stream on.
  tileMap[index] = static_cast<std::uint64_t>(bufferedStream->tell());
  pieces([this](const unsigned char* p, std::uint64_t n) { putLarge(p, n); });
  if (!failed) dataLength += size;
}

void ShmapWriter::writeHeld(std::map<int, std::vector<unsigned char>>::iterator block) {
  const std::vector<unsigned char>& bytes = block->second;
  appendBlock(block->first, bytes.size(), [&bytes](auto&& sink) { sink(bytes.data(), bytes.size()); });
  heldBytes -= block->second.size();
  // bytes refers into this map entry, so erasing comes last.
  held.erase(block);
}

// Writes a block when its turn has come, otherwise keeps a copy. If tile 2 comes first, it is
// held; tile 0 is written and nextTile becomes 1; tile 1 is written, tile 2 follows from held, and
// nextTile becomes 3. flushTile and writeTileBlock call this with fileLock held.
template <class Pieces>
void ShmapWriter::handOver(int index, std::uint64_t size, Pieces&& pieces) {
  if (failed) return;
  auto writeNow = [&] { appendBlock(index, size, pieces); };
  if (index <= nextTile) {
    // Nothing unfinished in front of it (or the tile again, after its first
    // block went out: the later block counts, as before).
    if (size > 0) writeNow();
    if (index == nextTile) {
      tileFinished[index] = 1;
      // Finished tiles without a held entry were empty or already went out early, so they are just
      // passed over.
      while (nextTile < tileCount && tileFinished[nextTile]) {
        auto next = held.find(nextTile);
        if (next != held.end()) writeHeld(next);
        ++nextTile;
      }
    }
    return;
  }
  tileFinished[index] = 1;
  if (size == 0) return;
  // The same tile came again while its first block was waiting: the newer one replaces it.
  auto before = held.find(index);
  if (before != held.end()) {
    heldBytes -= before->second.size();
    held.erase(before);
  }
  try {
    // A copy is needed because the source is reused once the caller returns. heldBytes grows only
    // after the insertion succeeded, so running out of memory leaves it correct.
    std::vector<unsigned char> copy;
    copy.reserve(static_cast<std::size_t>(size));
    pieces([&copy](const unsigned char* p, std::uint64_t n) { copy.insert(copy.end(), p, p + n); });
    held.emplace(index, std::move(copy));
    heldBytes += static_cast<std::size_t>(size);
  } catch (const std::bad_alloc&) {
    // No memory to hold it: written now, out of tile order.
    writeNow();
    return;
  }
  // Past the budget the lowest held tiles go out of order: the file stays
  // whole, only its block order then depends on the threads.
  while (heldBytes > reorderBudget && !held.empty() && !failed) writeHeld(held.begin());
}

std::size_t ShmapWriter::getHeldBytes() const {
  // The lock is first created in open; before that nothing can be held.
  if (!fileLock) return 0;
  KUtils::CriticalSectionLock guard(fileLock);
  return heldBytes;
}

int ShmapWriter::flushTile(int slot) {
  if (inMemory) return -1;
  if (slot < 0 || slot >= threadSlots) return -1;
  ShmapTileBuilder& b = *builders[slot];
  if (openFlag && !failed && b.active && b.tileIndex >= 0 && b.tileIndex < tileCount) {
    // An empty tile is handed over too, with size 0. Otherwise nextTile would stop at it and all
    // later tiles would pile up in held.
    if (b.total == 0) {
      KUtils::CriticalSectionLock guard(fileLock);
      handOver(b.tileIndex, 0, [](auto&&) {});
    } else {
      // Compressed outside the lock; only the hand-over is serial.
      const bool ok = level == 0 || b.compressed || compressTile(b);
      KUtils::CriticalSectionLock guard(fileLock);
      // The block header stores both lengths in 32 bits, hence the limits below for compressed
      // tiles.
      const std::uint64_t size = ok ? blockSize(b) : 0;
      if (!ok || (level > 0 && (size > 0x7FFFFFFFull || b.block.uncompressedSize() > 0xFFFFFFFFull)))
        failed = true;
      else
        handOver(b.tileIndex, size, [&](auto&& sink) { blockPieces(b, sink); });
    }
  }
  // beginTile and close both flush; clearing this keeps a tile from being handed over twice.
  b.active = false;
  return failed ? -1 : 0;
}

// Meant for two calls: a null buffer returns the size and leaves the tile active, then a buffer of
// exactly that size receives the block and 0 comes back. The first call has already deflated the
// tile, so the second only copies.
int ShmapWriter::getTileBlock(int slot, void* buffer, int bufferSize) {
  if (!inMemory || slot < 0 || slot >= threadSlots) return -1;
  ShmapTileBuilder& b = *builders[slot];
  if (openFlag && !failed && b.active) {
    // An uncompressed block is the counts and fragments themselves: its size
    // is theirs, so that no byte of the buffer is left unwritten.
    if (level > 0 && !b.compressed && !compressTile(b)) {
      failed = true;
      b.active = false;
      return -1;
    }
    const std::uint64_t size = blockSize(b);
    // The size is returned as an int, so a larger block cannot be reported.
    if (size > 0x7FFFFFFFull) {
      failed = true;
      b.active = false;
      return -1;
    }
    if (!buffer) return static_cast<int>(size);
    if (bufferSize == static_cast<int>(size)) {
      unsigned char* out = static_cast<unsigned char*>(buffer);
      blockPieces(b, [&out](const unsigned char* p, std::uint64_t n) {
        std::memcpy(out, p, static_cast<std::size_t>(n));
        out += n;
      });
    }
  }
  b.active = false;
  return failed ? -1 : 0;
}

// Takes a block already in the file's layout. Returns 1 without writing if the tile has a block,
// so here the first one counts, whereas through flushTile a later one replaces it.
int ShmapWriter::writeTileBlock(int tileX, int tileY, bool inPixels, int size, const void* block) {
  if (inMemory) {
    failed = true;
    return -1;
  }
  if (!openFlag || size < 0 || (size > 0 && !block)) return -1;
  if (inPixels) {
    tileX /= tileWidth;
    tileY /= tileHeight;
  }
  if (tileX < 0 || tileY < 0 || tileX >= tilesAcross || tileY >= tilesDown) return -1;
  const int index = tileY * tilesAcross + tileX;
  KUtils::CriticalSectionLock guard(fileLock);
  // A block is either in the file, with a nonzero offset, or still in held, so both are checked
  // under the lock.
  if (tileMap[index] != 0 || held.count(index)) return 1;
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  handOver(index, static_cast<std::uint64_t>(size),
           [&](auto&& sink) { sink(bytes, static_cast<std::uint64_t>(size)); });
  return failed ? -1 : 0;
}

// Flushes the slots first, then the held blocks, since the tile map written next needs all their
// offsets. Returns -1 if nothing is open or anything failed.
int ShmapWriter::close() {
  if (!openFlag) return -1;
  for (int i = 0; i < threadSlots; ++i) {
    if (!inMemory) flushTile(i);
    builders[i]->active = false;
    arenas[i]->reset();
  }
  // Blocks still held wait for tiles that never came: in tile order.
  while (!held.empty() && !failed) writeHeld(held.begin());
  held.clear();
  heldBytes = 0;
  if (!inMemory && bufferedStream) {
    std::vector<unsigned char> r;
    append(r, Shmap::kTagTileMap);
    // One 8-byte offset per tile, including the zeros of tiles without a block.
    append(r, static_cast<std::uint64_t>(tileCount) * 8);
    for (std::uint64_t offset : tileMap) append(r, offset);
    if (cameraTMPresent) {
      append(r, Shmap::kTagCameraTM);
      append(r, std::uint64_t(96));
      for (double d : cameraTM) append(r, d);
    }
    put(r.data(), static_cast<int>(r.size()));
    for (const ShmapMetaInfo* m = metaInfo; m && !failed; m = m->next) {
      r.clear();
      const std::uint32_t keyLength = static_cast<std::uint32_t>(std::strlen(m->key));
      append(r, Shmap::kTagMetaInfo);
      // The 12 covers key length, type and value length at 4 bytes each: key "frame" with a 4-byte
      // value gives 5 + 4 + 12 = 21.
      append(r, static_cast<std::uint64_t>(keyLength) + m->length + 12);
      append(r, keyLength);
      r.insert(r.end(), m->key, m->key + keyLength);
      append(r, m->type);
      append(r, m->length);
      r.insert(r.end(), m->value, m->value + m->length);
      put(r.data(), static_cast<int>(r.size()));
    }
    const std::uint32_t end = Shmap::kTagEnd;
    put(&end, 4);
    // The length is filled in only when everything before it was written, so after a failure the
    // zero placeholder stays.
    if (!failed) {
      if (bufferedStream->seek(static_cast<std::int64_t>(dataLengthPosition)) != 0) failed = true;
      put(&dataLength, 8);
    }
    // Runs after a failure too, so the stream is closed in either case, and an error here still
    // fails the file.
    if (bufferedStream->close() != 0) failed = true;
  }
  freeMetaInfo();
  openFlag = false;
  return failed ? -1 : 0;
}
