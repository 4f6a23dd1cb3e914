#pragma once
// Writing and reading raw render images (.klimg) tag by tag.
//
// RIFileBase is what the frame buffer and the savers hold, whatever the
// format; RIFile implements it for raw render images. Writers answer an
// error chain (empty: success) whose newest entry carries the writer's name;
// Read answers 0 or a negative code (RawReadError).
//
// Create on a path writes to a temporary file beside it; Close puts it in
// place of the path only when every write succeeded, so a failed or
// abandoned write never replaces a good file. Open and Append work on the
// file itself.
#include <cstdint>
#include <string>
#include <vector>

#include "kimage/filestream.h"
#include "kimage/infomap.h"
#include "kimage/rawimageformat.h"
#include "kimage/rifilecallback.h"
#include "kimage/tagstring.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/memorystream.h"
#include "kutils/plist.h"
#include "kutils/table.h"

namespace KUtils {
class KLRegionData;
class RegionChannelCallback;
class ChunkedBuffer;
}  // namespace KUtils

// Results of RIFile::Read and of the tag-list loader.
enum RawReadError : int {
  kRawOk = 0,
  kRawNotOpen = -1,  // also: a camera, render-region, scene or information tag could not be read
  kRawHeaderRead = -2,
  kRawBadMagic = -3,
  kRawScanIncomplete = -4,
  kRawSeekFailed = -5,
  kRawIndexDamaged = -6,  // an index or index record that does not fit the file
  kRawTagRefused = -9,
  kRawChannelCountRefused = -10,
  kRawChannelRefused = -11,
  kRawImageInfoRefused = -12,
  kRawCompressedRead = -13,
  kRawInflateFailed = -14,
  kRawInflatedLength = -15,
  kRawDataRead = -16,
  kRawRegionRefused = -17,
  kRawCameraRefused = -18,
  kRawRenderRegionRefused = -19,
  kRawPreviewRead = -20,
  kRawPreviewRefused = -21,
  kRawPayloadRead = -22,
  kRawPayloadRefused = -23,
  kRawColorCorrectionsRead = -24,
  kRawColorCorrectionsRefused = -25,
  kRawInfoMapRefused = -26,
  kRawTagDamaged = -27,  // a tag whose size cannot hold its header or its declared contents
  // A note that cannot be replaced in place: its tag is not the fixed note
  // size (the new text would overwrite what follows), or the write failed.
  kRawNoteNotReplaced = -28,
};

class RIFileBase {
 public:
  RIFileBase() = default;
  virtual ~RIFileBase() = default;
  RIFileBase(const RIFileBase&) = delete;
  RIFileBase& operator=(const RIFileBase&) = delete;

  virtual KUtils::ErrorCode Create(const char* path, PStream* stream) = 0;
  virtual KUtils::ErrorCode Open(const char* path, PStream* stream) = 0;
  virtual KUtils::ErrorCode Close() = 0;
  virtual int Read(RIFileCallback* receiver) = 0;
  virtual KUtils::ErrorCode WriteHeader(int bitsPerChannel) = 0;
  virtual KUtils::ErrorCode WriteResolution(int width, int height, float pixelAspect) = 0;
  virtual KUtils::ErrorCode WriteBucketInfo(int bucketWidth, int bucketHeight, int variableSize) = 0;
  virtual KUtils::ErrorCode WTRegion(KUtils::KLRegionData* region, int unused, int value6, int value7) = 0;
  virtual KUtils::ErrorCode WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) = 0;
  virtual KUtils::ErrorCode WTChannelInfo(KUtils::KLRegionData* region) = 0;
  virtual KUtils::ErrorCode WTCameraInfo(const RawCameraInfo* camera) = 0;
  virtual KUtils::ErrorCode WTKaloInfo(const InfoMap* info) = 0;
  virtual KUtils::ErrorCode WTRenderRegion(int mode, int x, int y, int width, int height) = 0;
  virtual KUtils::ErrorCode WTExtraAttributes(const char* text) = 0;
  virtual KUtils::ErrorCode WTSceneInfo(const TagString* info) = 0;
  virtual KUtils::ErrorCode WTStampText(const char* text) = 0;
  // What the file could write only changed (a channel under another name),
  // one message each; none by default.
  virtual std::vector<std::string> getWarnings() const { return {}; }
};

class RIFile : public RIFileBase {
 public:
  RIFile();
  ~RIFile() override;

  KUtils::ErrorCode Create(const char* path, PStream* stream) override;
  KUtils::ErrorCode Open(const char* path, PStream* stream) override;
  KUtils::ErrorCode Append(const char* path, PStream* stream);
  KUtils::ErrorCode Close() override;
  // After Read: true when the file records an index its bytes do not
  // reach (a closed file cut short; the tags before the cut may read).
  bool endsBeforeIndex();
  int Read(RIFileCallback* receiver) override;

  KUtils::ErrorCode WriteHeader(int bitsPerChannel) override;
  KUtils::ErrorCode WriteTagHeader(std::uint32_t type, std::int64_t payloadLength, std::uint32_t v1 = 0,
                                   std::uint32_t v2 = 0, std::uint32_t v3 = 0, std::uint32_t v4 = 0,
                                   std::uint32_t v5 = 0, std::uint32_t v6 = 0, std::uint32_t v7 = 0,
                                   std::uint32_t v8 = 0);
  KUtils::ErrorCode WriteResolution(int width, int height, float pixelAspect) override;
  KUtils::ErrorCode WriteBucketInfo(int bucketWidth, int bucketHeight, int variableSize) override;
  KUtils::ErrorCode WTRegion(KUtils::KLRegionData* region, int unused, int value6, int value7) override;
  KUtils::ErrorCode WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) override;
  KUtils::ErrorCode WTChannelInfo(KUtils::KLRegionData* region) override;
  KUtils::ErrorCode WTCameraInfo(const RawCameraInfo* camera) override;
  KUtils::ErrorCode WTKaloInfo(const InfoMap* info) override;
  KUtils::ErrorCode WTRenderRegion(int mode, int x, int y, int width, int height) override;
  KUtils::ErrorCode WTExtraAttributes(const char* text) override;
  KUtils::ErrorCode WTSceneInfo(const TagString* info) override;
  KUtils::ErrorCode WTStampText(const char* text) override;

  KUtils::ErrorCode WTColorCorrections(const void* data, int length);
  KUtils::ErrorCode WTKaloSettings(const void* data, int length);
  KUtils::ErrorCode WTOverlayTexts(const void* data, int length);
  KUtils::ErrorCode WTStamp(const void* data, int length);
  // At most 1023 bytes of the text are kept, then zeros up to 1024.
  KUtils::ErrorCode WTNote(const char* text);
  // width x height pixels of 3 bytes (blue, green, red).
  KUtils::ErrorCode WTPreview(const unsigned char* pixels, int width, int height);
  // Channel data written uncompressed, whatever the header says.
  KUtils::ErrorCode _WT3Float(const float* pixels, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                              std::uint32_t v4, std::uint32_t v5, std::uint32_t v6, std::uint32_t v7, std::uint32_t v8);
  KUtils::ErrorCode WTInt(const KUtils::ChunkedBuffer* data, const std::uint32_t values[8]);
  KUtils::ErrorCode WTFloat(const KUtils::ChunkedBuffer* data, const std::uint32_t values[8]);
  KUtils::ErrorCode WT2Float(const KUtils::ChunkedBuffer* data, const std::uint32_t values[8]);
  KUtils::ErrorCode WT3Float(const KUtils::ChunkedBuffer* data, const std::uint32_t values[8]);
  // One channel of one region as a channel data tag.
  KUtils::ErrorCode WTChan(const KUtils::ChunkedBuffer* data, int channelIndex, int pixelType, int x0, int y0,
                           int width, int height, int value6, int value7);

  // Tag list and random access. loadTagList answers 0 or a code; with
  // channelTypes it ORs the value1 of every channel data tag found by a scan.
  int loadTagList(int* channelTypes = nullptr);
  int getTagCount() { return tagList.count(); }
  const INFOTAG* getTagInfo(int i);
  std::int64_t getTagDataSize(int i);
  // The payload as stored (compressed channel data stay compressed) into a
  // buffer of getTagDataSize(i) bytes.
  int readTagData(int i, void* buffer);
  int findTag(std::uint32_t type, int start);
  int findNextRegionTag(int index);

  // Reads the tag whose header was just read (the stream at its payload)
  // into the receiver.
  int dispatchTag(const TagHeader& header, RIFileCallback* receiver);

  int getLastError() const { return lastError; }
  const RawImageHeader& getHeader() const { return header; }
  PStream* getStream() const { return stream; }
  bool isWritten() const { return written; }

 protected:
  // Reads exactly n bytes (in pieces when n passes an int); 0, the stream's
  // code, or -1 for a short read.
  int readExact(void* data, std::int64_t n);
  int writeExact(const void* data, std::int64_t n);
  // Bytes of the stream after its position, or -1 when it cannot tell.
  std::int64_t bytesLeft();
  // Whether a tag ending at `end` lies inside the stream (true when the
  // stream cannot tell its size). A tag that runs past the end is damage,
  // even one the receiver skips: seeking over it would end the scan as if
  // the file were complete.
  bool endsInside(std::int64_t end);
  // Inflates a channel payload into out (capacity bytes); 0, -1 inflate
  // failure, -2 wrong length (the expected one is n).
  static int inflatePayload(const unsigned char* in, std::int64_t inLength, unsigned char* out, std::int64_t capacity,
                            std::int64_t expected);
  // Inflates a channel payload straight into the n elements of data, run by
  // run, with the same answers: nothing of the region's size is held beside
  // the buffer, and the buffer's pages are touched only as the stream fills
  // them, so a damaged stream stops before it costs memory.
  static int inflatePayload(const unsigned char* in, std::int64_t inLength, KUtils::ChunkedBuffer& data, int n);
  // The elements of a channel data tag, checked against the payload: 0 and n
  // set, or the damage code.
  int regionElementCount(const TagHeader& h, bool compressed, std::int64_t& n, int& e) const;
  // Grows a work buffer to at least n bytes; false when it cannot be had.
  static bool growBlock(unsigned char*& block, std::int64_t& capacity, std::int64_t n);

  PStream* stream;
  PFileStream* ownedStream;
  int lastError;
  bool written;
  PList<INFOTAG> tagList;
  RawImageHeader header;
  unsigned char* compressedBlock;
  std::int64_t compressedCapacity;
  unsigned char* uncompressedBlock;
  std::int64_t uncompressedCapacity;

 private:
  KUtils::ErrorCode openOwned(const char* source, const char* path, int how);
  KUtils::ErrorCode writeBytesTag(const char* source, std::uint32_t type, const void* data, int length,
                                  const char* missing, const char* failed);
  KUtils::ErrorCode writeChunkedTag(const char* source, std::uint32_t type, int elementSize,
                                    const KUtils::ChunkedBuffer* data, const std::uint32_t values[8]);
  int scanTagList(int* channelTypes);
  bool tagChainEndsAt(std::int64_t at);
  void finishFile(KUtils::ErrorCode& result);
  void discardTemporary();
  void useGivenStream(PStream* given);

  // Set when a write to the stream failed since Create: the file is not put
  // in place.
  bool writeFailed;
  std::string targetPath;
  std::string temporaryPath;
};
