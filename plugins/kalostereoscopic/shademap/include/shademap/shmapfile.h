#pragma once
// Shade maps: the deep output of one frame, every pixel a list of fragments
// holding a fixed set of render-channel values (README.md has every byte).
// ShmapReader opens the three layouts: the tiled "KLST" file (opened
// quickly, tiles loaded region by region, compressed blocks inflated on one
// process-wide job queue) and the two older gzip layouts (read whole at
// open). ShmapWriter writes the tiled layout while a frame renders, one tile
// builder and fragment arena per thread slot, or only builds the blocks
// (in-memory mode) for a node that sends them elsewhere.
//
// The writer puts the tile blocks into the file in tile order whatever the
// order its threads finish them, so that a frame writes the same bytes at
// any thread count: a block finished before the tiles in front of it waits
// in memory until they are in (or, when the waiting blocks pass the reorder
// budget, goes out at once, the lowest tile first).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "kimage/bufferedstream.h"
#include "kimage/filestream.h"
#include "kutils/errorcode.h"
#include "kutils/jobqueue.h"
#include "kutils/locks.h"
#include "kutils/threadmanager.h"
#include "shademap/fragmentarena.h"
#include "shademap/shmapchannels.h"
#include "shademap/shmapsorter.h"

namespace Shmap {
constexpr char kMagic[4] = {'K', 'L', 'S', 'T'};
constexpr std::uint32_t kVersion = 0x202;
constexpr std::uint32_t kTagHeader = 0x80000001u;
constexpr std::uint32_t kTagCameraTM = 0x80000002u;
constexpr std::uint32_t kTagTileData = 0x80000003u;
constexpr std::uint32_t kTagTileMap = 0x80000004u;
constexpr std::uint32_t kTagMetaInfo = 0x80000005u;
constexpr std::uint32_t kTagChannelInfo = 0x55555551u;
constexpr std::uint32_t kTagEnd = 0x7FFFFFFFu;
constexpr int kChunkSize = 1048576;
constexpr int kInflateBufferSize = 262144;
// What a reader accepts of a file before allocating for it: tile pixels,
// image pixels and tiles. Larger images are no shade maps this system makes.
constexpr std::int64_t kMaxTilePixels = std::int64_t(1) << 24;
constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 30;
constexpr std::int64_t kMaxTiles = std::int64_t(1) << 22;
// Frame-buffer grids (12 bytes a pixel): 8192 x 4096 at most, and 4096 x
// 4096 for the older layouts, which are read whole.
constexpr std::int64_t kMaxGridPixels = std::int64_t(1) << 25;
constexpr std::int64_t kMaxOlderPixels = std::int64_t(1) << 24;
}  // namespace Shmap

struct ShmapMetaInfo {
  ShmapMetaInfo* next = nullptr;
  char* key = nullptr;  // zero-terminated
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  unsigned char* value = nullptr;  // length bytes (+1 zero for text)
};

class ShmapFile {
 public:
  ShmapFile() = default;
  virtual ~ShmapFile();
  ShmapFile(const ShmapFile&) = delete;
  ShmapFile& operator=(const ShmapFile&) = delete;

  // Twelve doubles (three matrix columns, then the offset), or null to drop.
  void setCameraTransform(const double* transform);
  // Tiles across and down of the data window and tile size; false when any
  // is not positive or the counts pass the limits.
  bool computeTiles();

  float pixelAspect = 1.0f;
  int displayWindow[4] = {0, 0, -1, -1};  // x min, y min, width, height
  int dataWindow[4] = {0, 0, -1, -1};
  int tileWidth = 0, tileHeight = 0, tilePixels = 0;
  int tilesAcross = 0, tilesDown = 0, tileCount = 0;
  int channelCount = 0;
  int fragmentSize = 0;
  bool cameraTMPresent = false;
  double cameraTM[12] = {};
  std::vector<std::uint64_t> tileMap;
  PFileStream* fileStream = nullptr;
  PBufferedStream* bufferedStream = nullptr;
  ShmapMetaInfo* metaInfo = nullptr;  // newest first

 protected:
  void freeMetaInfo();
  void freeStreams();
};

// Called after each loaded tile with the grid index of its top-left pixel
// (0 for a file loaded whole), on a job-queue worker or the loading thread.
class ShmapTileCallback {
 public:
  virtual void tileLoaded(int gridIndex) = 0;

 protected:
  ~ShmapTileCallback() = default;
};

class ShmapReader : public ShmapFile {
 public:
  ShmapReader();
  ~ShmapReader() override;

  // sortFlags bit 0 adds "A", bit 1 "RA", "GA", "BA"; any bit sorts.
  KUtils::ErrorCode open(const char* fileName, int sortFlags, KUtils::ThreadManager* threadManager, int threadCount);
  int setThreadSlots(int n);
  void allocateTileGrid(int tilesAcrossInGrid, int tilesDownInGrid, bool freeArenas);
  // tileRect: x, y, width, height in tiles of the file.
  KUtils::ErrorCode loadTiles(const int tileRect[4], int gridTileX, int gridTileY, int slot, bool resetArena);
  void close();
  void release();
  const ShmapMetaInfo* nextMetaInfo(const ShmapMetaInfo* entry) const { return entry ? entry->next : metaInfo; }
  void setTileCallback(ShmapTileCallback* callback) { tileCallback = callback; }
  // The bytes of the open file (0 when none is open).
  std::int64_t openFileSize() const { return state == 1 ? fileSize : 0; }

  // The older layouts, read whole (messages on standard output); 0 or -1.
  int read(const char* fileName, int sortFlags);

  // Fragments of grid pixel i: countGrid[i] records of fragmentSize bytes.
  int state = 0;  // 0 closed, 1 tiled file open, 2 loaded whole
  int version = 0;
  int compression = 0;
  bool longBlockHeaders = false;
  std::vector<ShmapChannelInfo> channels;
  ShmapFragmentSorter* sorter = nullptr;
  int sortBytes = 0;
  int gridWidth = 0, gridHeight = 0;
  std::vector<std::int32_t> countGrid;
  std::vector<unsigned char*> fragmentGrid;
  int threadSlots = 0;

  // One per caller thread slot: its fragment memory (shared with the
  // workers that inflate its tiles, hence locked), its tile list and its
  // job counter.
  struct Slot {
    FragmentArena arena{true};
    std::vector<std::pair<std::uint64_t, int>> tiles;
    JobCounter* counter = nullptr;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { delete counter; }
  };
  struct Job;
  struct LockedChain;

 private:
  void buildSlots(int n);
  void setupArenas();
  KUtils::ErrorCode parseRecords();
  std::int64_t parseHeader(KUtils::ErrorCode& chain, std::uint64_t length);
  std::int64_t parseChanInfo(KUtils::ErrorCode& chain);
  std::int64_t parseTileMap(KUtils::ErrorCode& chain, std::uint64_t length);
  std::int64_t parseCamTM(KUtils::ErrorCode& chain, std::uint64_t length);
  std::int64_t parseMetaInfo(KUtils::ErrorCode& chain, PStream* stream, bool older);
  bool startQueue(KUtils::ThreadManager* manager, int threadCount);
  void readNCTile(LockedChain& chain, std::uint64_t offset, int destination, int slot);
  void readCTile(LockedChain& chain, std::uint64_t offset, int destination, int slot);
  // Fills one tile from a byte source (the stream or inflated data).
  template <class Source>
  void fillTile(LockedChain& chain, Source& source, std::int64_t available, int destination, int slot,
                const char* sourceName);
  void clearTileArea(int destination);
  void jobProc(Job& job);
  int readFragmentListLayout(PStream& s, int sortFlags);
  int readHeaderless(PStream& s);
  int readFragmentList(PStream& s, int listNumber, int& result);
  void freeChannelNames();

  friend class ShmapQueue;
  ShmapTileCallback* tileCallback = nullptr;
  bool queueStarted = false;
  bool arenasNeedSetup = true;
  std::int64_t fileSize = 0;
  int sortFlags = 0;
  std::vector<Slot*> slots;
  KUtils::CriticalSection* fileLock = nullptr;
};

// One builder per thread slot (the writer's own detail, public for tests).
struct ShmapTileBuilder;

class ShmapWriter : public ShmapFile {
 public:
  ShmapWriter();
  ~ShmapWriter() override;

  int open(const char* fileName, const int dataWindow[4], const int displayWindow[4], int tileWidth, int tileHeight,
           float pixelAspect, int channelCount, int compressionLevel, int threadSlots, bool inMemory);
  ShmapOutChannel* addChannel(const char* name, int alias, int type, int size);
  void addMetaText(const char* key, const char* text);
  void addMetaInt(const char* key, std::int32_t value);
  void addMetaIntArray(const char* key, const std::int32_t* values, int count);
  void addMetaFloat(const char* key, float value);
  void addMetaFloatArray(const char* key, const float* values, int count);
  void addMetaDouble(const char* key, double value);
  void addMetaDoubleArray(const char* key, const double* values, int count);
  void copyMetaInfo(const ShmapMetaInfo* entry);

  int beginTile(int slot, int x, int y);
  unsigned char* allocFragments(int slot, int x, int y, int count);
  void setPixel(int slot, int x, int y, int count, unsigned char* fragments);
  int flushTile(int slot);
  int getTileBlock(int slot, void* buffer, int bufferSize);
  int writeTileBlock(int tileX, int tileY, bool inPixels, int size, const void* block);
  int close();
  void release();

  // Bytes of finished blocks the writer may hold back for the tiles in
  // front of them (default kDefaultReorderBudget; 0 writes every block as
  // it comes).
  static constexpr std::size_t kDefaultReorderBudget = std::size_t(128) << 20;
  void setReorderBudget(std::size_t bytes) { reorderBudget = bytes; }
  std::size_t getHeldBytes() const;

  bool isOpen() const { return openFlag; }
  bool hasFailed() const { return failed; }
  const std::vector<ShmapOutChannel>& getChannels() const { return channels; }
  int getCompressionLevel() const { return level; }

 private:
  void addMeta(const char* key, std::uint32_t type, const void* value, std::uint32_t length);
  bool put(const void* data, int size);
  bool putLarge(const unsigned char* data, std::uint64_t size);
  bool compressTile(ShmapTileBuilder& builder);
  // The builder's block: its size, and its bytes piece by piece.
  std::uint64_t blockSize(const ShmapTileBuilder& builder) const;
  template <class Sink>
  void blockPieces(const ShmapTileBuilder& builder, Sink&& sink) const;
  // Under fileLock: tile `index` is finished with a block of `size` bytes
  // (0: no fragments) that pieces(sink) gives as sink(bytes, n) calls;
  // written now when no unfinished tile is in front of it, else held.
  template <class Pieces>
  void handOver(int index, std::uint64_t size, Pieces&& pieces);
  // Tile `index`'s block of `size` bytes, given by pieces(sink), appended.
  template <class Pieces>
  void appendBlock(int index, std::uint64_t size, Pieces&& pieces);
  void writeHeld(std::map<int, std::vector<unsigned char>>::iterator block);

  bool inMemory = false;
  bool openFlag = false;
  bool failed = false;
  int level = 0;
  std::vector<ShmapOutChannel> channels;
  int channelsAdded = 0;
  int runningSize = 0;
  int threadSlots = 0;
  std::vector<ShmapTileBuilder*> builders;
  std::vector<FragmentArena*> arenas;
  std::uint64_t dataLengthPosition = 0;
  std::uint64_t dataLength = 0;
  KUtils::CriticalSection* fileLock = nullptr;
  // Tile order: tiles finished (written, held or without fragments), the
  // first not yet finished, and the blocks held back for it.
  std::vector<unsigned char> tileFinished;
  int nextTile = 0;
  std::map<int, std::vector<unsigned char>> held;
  std::size_t heldBytes = 0;
  std::size_t reorderBudget = kDefaultReorderBudget;
};
