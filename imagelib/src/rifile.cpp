// Opening, writing and closing raw render images.
#include "kimage/rifile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>
#include <zlib.h>

#include "kalo/regionchannelcallback.h"
#include "kimage/chunkedtransfer.h"
#include "kimage/outputfile.h"
#include "kutils/byteorder.h"
#include "kutils/klregiondata.h"
#include "kutils/pathtext.h"

using KUtils::ErrorCode;
using namespace KImage;

namespace {
// Bytes moved by one stream call.
constexpr std::int64_t kMaxPiece = 0x40000000;
// A tag stores its size, header included, in 32 bits. The largest payload is therefore the one
// that brings the sum to exactly 0xFFFFFFFF; one byte more would wrap to a tiny size.
constexpr std::int64_t kMaxPayload = 0xFFFFFFFFll - kTagHeaderSize;
// The highest zlib level, which spends the most time for the smallest output. It matters to the
// writer alone, since inflating needs no level.
constexpr int kZlibLevel = 9;

// A null path becomes an empty string, which openOwned then turns into ENOENT instead of passing a
// null pointer on.
std::string slashPath(const char* path) {
  std::string p = path ? path : "";
  KUtils::useSlashes(p);
  return p;
}
}  // namespace

// No stream is attached yet, so the writers answer "No file stream" until Create, Open or Append
// has run. The zeroed header also matters: without kFlagCompressed in it, WTChan writes raw data.
RIFile::RIFile()
    : stream(nullptr), ownedStream(nullptr), lastError(0), written(false), tagList(100, 100), compressedBlock(nullptr),
      compressedCapacity(0), uncompressedBlock(nullptr), uncompressedCapacity(0), writeFailed(false) {
  std::memset(&header, 0, sizeof(header));
}

// Destruction without Close abandons a file made by Create: its temporary is removed and the
// target stays as it was. A caller's stream is not deleted, because ownedStream is null in that
// case.
RIFile::~RIFile() {
  delete ownedStream;
  // Cleared before discardTemporary runs, which would otherwise call close on the deleted object.
  ownedStream = nullptr;
  discardTemporary();
  delete[] compressedBlock;
  delete[] uncompressedBlock;
}

// Drops an unfinished new file. With no temporary pending it just clears the two paths, so it can
// be called at any time, provided ownedStream is null or still points to a live object.
void RIFile::discardTemporary() {
  if (!temporaryPath.empty()) {
    if (ownedStream) ownedStream->close();
    unlink(temporaryPath.c_str());
  }
  temporaryPath.clear();
  targetPath.clear();
}

// A caller's stream replaces whatever this file held; the caller keeps it.
void RIFile::useGivenStream(PStream* given) {
  // Has to come before the delete, because it closes the temporary through ownedStream.
  discardTemporary();
  delete ownedStream;
  ownedStream = nullptr;
  // All reading and writing goes through stream, while ownedStream records what must be deleted.
  // Leaving ownedStream null is what keeps the object in the caller's hands, although Close does
  // close it.
  stream = given;
  lastError = 0;
}

// how: 0 create (a temporary beside the path), 1 open for reading, 2 open
// for reading and writing.
ErrorCode RIFile::openOwned(const char* source, const char* path, int how) {
  discardTemporary();
  delete ownedStream;
  ownedStream = nullptr;
  // Detached before the attempt, so that after a failed open the writers find no stream rather
  // than a deleted one.
  stream = nullptr;
  int code = 0;
  auto* s = new (std::nothrow) PFileStream();
  if (!s) {
    code = ENOMEM;
  } else if (how == 0) {
    const std::string given = slashPath(path);
    const std::string target = given.empty() ? given : replacementTarget(given);
    // EEXIST is here the starting value that lets the loop below run. An empty path skips the loop
    // with ENOENT, and an empty result of replacementTarget skips it with ELOOP.
    code = given.empty() ? ENOENT : target.empty() ? ELOOP : EEXIST;
    // Another name is tried just while the last one was already taken. Any other error ends the
    // loop at once and is reported; after 100 taken names the caller gets EEXIST.
    for (int attempt = 0; attempt < 100 && code == EEXIST; attempt++) {
      const std::string temp = temporaryBeside(target, attempt);
      code = s->createExclusive(temp.c_str());
      if (code == 0) {
        // Remembered after the exclusive creation succeeded, so that discardTemporary and
        // finishFile cannot unlink a file that this object did not create.
        temporaryPath = temp;
        targetPath = target;
      }
    }
  } else if (how == 1) {
    code = s->openFile(path, kGenericRead, kFileShareRead, kOpenExisting | kSequentialScan);
  } else {
    code = s->openFile(path, kGenericRead | kGenericWrite, kFileShareRead, kOpenExisting | kSequentialScan);
  }
  lastError = code;
  if (code != 0) {
    // On ENOMEM s is null, and deleting a null pointer does nothing.
    delete s;
    return ErrorCode(source, code, "Error creating file \"%s\" (%i)", path ? path : "", code);
  }
  ownedStream = s;
  stream = s;
  return ErrorCode();
}

// Without a given stream the data goes to a temporary file, and the path itself changes when Close
// succeeds. A given stream is used as it stands, without a call to open, and has no temporary.
// Since the header is zeroed here, WriteHeader must run before WTChan if regions are to be
// compressed.
ErrorCode RIFile::Create(const char* path, PStream* given) {
  written = true;
  writeFailed = false;
  tagList.empty();
  std::memset(&header, 0, sizeof(header));
  if (given) {
    useGivenStream(given);
    return ErrorCode();
  }
  return openOwned("RIFile::Create", path, 0);
}

ErrorCode RIFile::Open(const char* path, PStream* given) {
  // Tells Close to write no index, so a file opened for reading is merely closed.
  written = false;
  writeFailed = false;
  tagList.empty();
  if (given) {
    useGivenStream(given);
    return ErrorCode();
  }
  return openOwned("RIFile::Open", path, 1);
}

ErrorCode RIFile::Append(const char* path, PStream* given) {
  // Close will add an index tag and redirect the offset in the file header to it. An existing file
  // is changed in place, with no temporary, so finishFile has nothing to swap and a failed write
  // is not undone.
  written = true;
  writeFailed = false;
  if (given) {
    useGivenStream(given);
    // Unlike Create and Open, this opens the caller's stream itself. If that fails the stream is
    // dropped here, and the caller still owns it.
    lastError = given->open();
    if (lastError != 0) {
      stream = nullptr;
      return ErrorCode("RIFile::Append", lastError, "Error creating file \"%s\" (%i)", path ? path : "", lastError);
    }
    return ErrorCode();
  }
  return openOwned("RIFile::Append", path, 2);
}

// Returns 0 when all n bytes went out, the stream's own error code, or -1 for a short write. A
// failure also sets writeFailed, which stays set until the next Create, Open or Append, so Close
// refuses to replace the target even if the caller ignored the error. With n of 0 the stream is
// not touched.
int RIFile::writeExact(const void* data, std::int64_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // The stream takes an int count, so larger buffers go out in pieces. For example, 2.5 GiB
    // becomes pieces of 1 GiB, 1 GiB and 0.5 GiB.
    const int piece = static_cast<int>(std::min(n, kMaxPiece));
    int done = 0;
    const int r = stream->write(p, piece, done);
    if (r != 0 || done != piece) {
      writeFailed = true;
      return r != 0 ? r : -1;
    }
    p += piece;
    n -= piece;
  }
  return 0;
}

// The reading counterpart of writeExact: a stream that ends early gives -1, so a return of 0 means
// the whole buffer was filled. After a failure the buffer may be partly overwritten. writeFailed
// is left alone, as a failed read does not spoil the output.
int RIFile::readExact(void* data, std::int64_t n) {
  auto* p = static_cast<unsigned char*>(data);
  while (n > 0) {
    const int piece = static_cast<int>(std::min(n, kMaxPiece));
    int done = 0;
    const int r = stream->read(p, piece, done);
    if (r != 0) return r;
    if (done != piece) return -1;
    p += piece;
    n -= piece;
  }
  return 0;
}

// Gives -1 when the stream cannot tell its size or position, which callers must keep apart from 0,
// meaning at or beyond the end.
std::int64_t RIFile::bytesLeft() {
  const std::int64_t size = stream->getSize();
  const std::int64_t pos = stream->tell();
  if (size < 0 || pos < 0) return -1;
  return size > pos ? size - pos : 0;
}

// An end equal to the size still counts as inside: with 100 bytes, 100 passes and 101 does not. A
// stream of unknown size passes too, so a true result does not promise that the bytes can be read.
bool RIFile::endsInside(std::int64_t end) {
  const std::int64_t size = stream->getSize();
  return size < 0 || end <= size;
}

// Makes room for n bytes without keeping the old contents. The new block is allocated before the
// old one is freed, so on failure block and capacity still belong together. Blocks do not shrink,
// which lets WTChan reuse them from one channel to the next.
bool RIFile::growBlock(unsigned char*& block, std::int64_t& capacity, std::int64_t n) {
  if (capacity >= n) return true;
  auto* fresh = new (std::nothrow) unsigned char[static_cast<std::size_t>(n)];
  if (!fresh) return false;
  delete[] block;
  block = fresh;
  capacity = n;
  return true;
}

// ---------------------------------------------------------------------------
// Header and tag headers

ErrorCode RIFile::WriteHeader(int) {
  if (!stream) return ErrorCode("RIFile::WriteHeader", -1, "No file stream");
  std::memset(&header, 0, sizeof(header));
  std::memcpy(header.magic, "PMKL", 4);
  header.version = kRawVersion;
  header.version2 = kRawVersion2;
  // A placeholder until the index position is known. Close seeks back to this field and fills it
  // in, which is why the header has to stand at the very start of the stream.
  header.indexOffset = 0;
  // Besides being stored in the file, this flag is what WTChan tests to choose between deflated
  // and raw channel data.
  header.headerFlags = kFlagCompressed;
  unsigned char bytes[kRawHeaderSize];
  header.store(bytes);
  if (writeExact(bytes, kRawHeaderSize) != 0) return ErrorCode("RIFile::WriteHeader", -1, "Error writing to stream.");
  return ErrorCode();
}

// Writes one tag header and records it, with its position, in tagList, from which Close builds the
// index. The caller must follow with exactly payload bytes, as the size stored here marks where
// the next tag begins. A tag without payload has a size of kTagHeaderSize.
ErrorCode RIFile::WriteTagHeader(std::uint32_t type, std::int64_t payload, std::uint32_t v1, std::uint32_t v2,
                                 std::uint32_t v3, std::uint32_t v4, std::uint32_t v5, std::uint32_t v6,
                                 std::uint32_t v7, std::uint32_t v8) {
  if (!stream) return ErrorCode("RIFile::WriteTagHeader", -1, "No file stream");
  // Checked before anything is written, so a refused tag leaves no trace in the stream. Negative
  // values matter as well: _WT3Float passes -1 for dimensions that are too large.
  if (payload < 0 || payload > kMaxPayload)
    return ErrorCode("RIFile::WriteTagHeader", -1, "Tag payload of %lld bytes does not fit a tag.",
                     static_cast<long long>(payload));
  INFOTAG info;
  info.header = TagHeader{type, static_cast<std::uint32_t>(payload + kTagHeaderSize), {v1, v2, v3, v4, v5, v6, v7, v8}};
  // Taken before the write, since the index must point to the start of the header and not to its
  // payload.
  const std::int64_t position = stream->tell();
  const int r = writeExact(&info.header, kTagHeaderSize);
  if (r != 0) return ErrorCode("RIFile::WriteTagHeader", -1, "Error writing to stream (%i).", r);
  info.offset = static_cast<std::uint64_t>(position);
  // Appended after the write succeeded, so the index does not list a header that failed to go out.
  tagList.append(info);
  return ErrorCode();
}

// The aspect travels as its raw bit pattern in a 32-bit value: 1.0 is stored as 0x3F800000. A
// numeric conversion would lose the fraction and turn 0.9 into 0.
ErrorCode RIFile::WriteResolution(int width, int height, float pixelAspect) {
  std::uint32_t bits;
  std::memcpy(&bits, &pixelAspect, 4);
  return WriteTagHeader(kTagResolution, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bits);
}

// Like the resolution, this tag has no payload; its three numbers sit in the header values.
ErrorCode RIFile::WriteBucketInfo(int bucketWidth, int bucketHeight, int variableSize) {
  return WriteTagHeader(kTagBucketInfo, 0, static_cast<std::uint32_t>(bucketWidth),
                        static_cast<std::uint32_t>(bucketHeight), static_cast<std::uint32_t>(variableSize));
}

// ---------------------------------------------------------------------------
// Byte-buffer tags

ErrorCode RIFile::writeBytesTag(const char* source, std::uint32_t type, const void* data, int length,
                                const char* missing, const char* failed) {
  // Shared body of the byte-buffer writers. Arguments are checked before the header goes out. A
  // length of 0 with a valid pointer is accepted and yields a header alone.
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!data || length < 0) return ErrorCode(source, -1, "%s", missing);
  // The length is stored twice: within the tag size, where the header is added, and by itself as
  // the first value.
  ErrorCode result = WriteTagHeader(type, length, static_cast<std::uint32_t>(length));
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  const int r = writeExact(data, length);
  // The text in failed is used as a format, so it must hold exactly one %i for the stream error.
  if (r != 0) result = ErrorCode(source, -1, failed, r);
  lastError = result.getCode(0);
  return result;
}

ErrorCode RIFile::WTColorCorrections(const void* data, int length) {
  return writeBytesTag("RIFile::WTColorCorrections", kTagColorCorrections, data, length, "No Color Corrections buffer",
                       "Error writing Color Corrections buffer (%i).");
}

ErrorCode RIFile::WTKaloSettings(const void* data, int length) {
  return writeBytesTag("RIFile::WTKaloSettings", kTagRendererSettings, data, length, "No Kalo Settings buffer",
                       "Error writing Kalo Settings buffer (%i).");
}

ErrorCode RIFile::WTOverlayTexts(const void* data, int length) {
  return writeBytesTag("RIFile::WTOverlayTexts", kTagOverlayTexts, data, length, "No overlay texts",
                       "Error writing overlay texts buffer (%i).");
}

ErrorCode RIFile::WTStamp(const void* data, int length) {
  return writeBytesTag("RIFile::WTStamp", kTagStamp, data, length, "No stamp", "Error writing stamp buffer (%i).");
}

ErrorCode RIFile::WTStampText(const char* text) {
  const char* source = "RIFile::WTStampText";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!text) return ErrorCode(source, -1, "No stamp text");
  // The terminating zero is part of the payload, so "abc" takes 4 bytes.
  const std::int64_t length = static_cast<std::int64_t>(std::strlen(text)) + 1;
  ErrorCode result = WriteTagHeader(kTagStampText, length);
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  const int r = writeExact(text, length);
  if (r != 0) result = ErrorCode(source, -1, "Error writing stamp text (%i).", r);
  lastError = result.getCode(0);
  return result;
}

ErrorCode RIFile::WTNote(const char* text) {
  const char* source = "RIFile::WTNote";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!text) return ErrorCode(source, -1, "No note");
  // The note has a fixed size on disk. Starting from zeros pads short texts, and copying at most
  // kNotePayload - 1 bytes keeps a terminator behind texts that are cut.
  unsigned char note[kNotePayload] = {};
  std::memcpy(note, text, std::min<std::size_t>(std::strlen(text), kNotePayload - 1));
  ErrorCode result = WriteTagHeader(kTagNote, kNotePayload);
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  const int r = writeExact(note, kNotePayload);
  if (r != 0) result = ErrorCode(source, -1, "Error writing note (%i).", r);
  lastError = result.getCode(0);
  return result;
}

ErrorCode RIFile::WTPreview(const unsigned char* pixels, int width, int height) {
  const char* source = "RIFile::WTPreview";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!pixels) return ErrorCode(source, -1, "No data buffer.");
  if (width < 0 || height < 0) return ErrorCode(source, -1, "Preview size %i x %i is not valid.", width, height);
  // Three bytes per pixel, multiplied in 64 bits: 40000 x 30000 pixels make 3,600,000,000 bytes,
  // which fits a tag but not an int.
  const std::int64_t length = static_cast<std::int64_t>(width) * height * 3;
  ErrorCode result =
      WriteTagHeader(kTagPreview, length, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  const int r = writeExact(pixels, length);
  if (r != 0) result = ErrorCode(source, -1, "Error writing preview buffer (%i).", r);
  lastError = result.getCode(0);
  return result;
}

ErrorCode RIFile::_WT3Float(const float* pixels, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4,
                            std::uint32_t v5, std::uint32_t v6, std::uint32_t v7, std::uint32_t v8) {
  const char* source = "RIFile::_WT3Float";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!pixels) return ErrorCode(source, -1, "No data buffer.");
  // The fourth and fifth values are the dimensions, with 12 bytes for the three floats of an
  // element: 1920 x 1080 gives 24,883,200 bytes. Products above 2^40 become -1, which
  // WriteTagHeader refuses, so the multiplication by 12 cannot overflow.
  const std::int64_t length = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(v4) * v5 > (1ull << 40) ? -1 : static_cast<std::int64_t>(v4) * v5 * 12);
  ErrorCode result = WriteTagHeader(kTagData3Float, length, v1, v2, v3, v4, v5, v6, v7, v8);
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  const int r = writeExact(pixels, length);
  if (r != 0) result = ErrorCode(source, -1, "Error writing data buffer (%i).", r);
  lastError = result.getCode(0);
  return result;
}

// Shared body of the typed buffer writers. The element count is v[3] times v[4], and the buffer
// must have the expected element size and enough capacity. That is settled before the header is
// written, because a header without its data would break the chain of tags.
ErrorCode RIFile::writeChunkedTag(const char* source, std::uint32_t type, int elementSize,
                                  const KUtils::ChunkedBuffer* data, const std::uint32_t v[8]) {
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!data || !v) return ErrorCode(source, -1, "No data buffer.");
  const std::uint64_t count = static_cast<std::uint64_t>(v[3]) * v[4];
  // Counts beyond int are replaced by a value larger than the capacity, so the check below refuses
  // them. This also keeps n * elementSize and the later cast to int within range.
  const std::int64_t n = count > INT_MAX ? INT64_MAX : static_cast<std::int64_t>(count);
  if (data->getElementSize() != elementSize || n > data->getCapacity())
    return ErrorCode(source, -1, "Data buffer does not hold %lld elements of %i bytes.", static_cast<long long>(n),
                     elementSize);
  ErrorCode result = WriteTagHeader(type, n * elementSize, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  int moved = 0;
  const int r = writeTo(*data, *stream, 0, static_cast<int>(n), moved);
  if (r != 0 || moved != n) {
    // writeTo works on the stream directly and bypasses writeExact, so the failure has to be
    // recorded by hand for Close. Note that moved counts elements, not bytes.
    writeFailed = true;
    result = ErrorCode(source, -1, "Error writing data buffer.");
  }
  lastError = result.getCode(0);
  return result;
}

// The element size, here 4 bytes, must equal that of the buffer, or writeChunkedTag refuses it.
// The float variants below differ in tag type and in sizes of 4, 8 and 12 bytes.
ErrorCode RIFile::WTInt(const KUtils::ChunkedBuffer* data, const std::uint32_t v[8]) {
  return writeChunkedTag("RIFile::WTInt", kTagDataInt, 4, data, v);
}
ErrorCode RIFile::WTFloat(const KUtils::ChunkedBuffer* data, const std::uint32_t v[8]) {
  return writeChunkedTag("RIFile::WTFloat", kTagDataFloat, 4, data, v);
}
ErrorCode RIFile::WT2Float(const KUtils::ChunkedBuffer* data, const std::uint32_t v[8]) {
  return writeChunkedTag("RIFile::WT2Float", kTagData2Float, 8, data, v);
}
// Uses the same tag type as _WT3Float, which takes its pixels from one flat array instead of
// chunks.
ErrorCode RIFile::WT3Float(const KUtils::ChunkedBuffer* data, const std::uint32_t v[8]) {
  return writeChunkedTag("RIFile::WT3Float", kTagData3Float, 12, data, v);
}

// ---------------------------------------------------------------------------
// Tags written without the index

ErrorCode RIFile::WTSceneInfo(const TagString* info) {
  // Writes its header directly rather than through WriteTagHeader, so the tag is missing from
  // tagList and from the index. The payload is a 4-byte kind followed by the text with its
  // terminator: "abc" gives 4 + 4 = 8 bytes.
  const char* source = "RIFile::WTSceneInfo";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!info) return ErrorCode(source, -1, "No scene info");
  const char* text = info->getText();
  // A null text still takes one byte, so the payload has at least 5 bytes.
  const std::int64_t textBytes = text ? static_cast<std::int64_t>(std::strlen(text)) + 1 : 1;
  // The limit is checked by hand here, because the check in WriteTagHeader is bypassed and the
  // cast below would cut off a larger size.
  if (textBytes + 4 > kMaxPayload) return ErrorCode(source, -1, "Error writing scene info");
  const TagHeader h{kTagSceneInfo, static_cast<std::uint32_t>(kTagHeaderSize + 4 + textBytes), {}};
  if (writeExact(&h, kTagHeaderSize) != 0) return ErrorCode(source, -1, "Error writing tag header.");
  const std::int32_t kind = info->kind;
  if (writeExact(&kind, 4) != 0 || writeExact(text ? text : "", textBytes) != 0)
    return ErrorCode(source, -1, "Error writing scene info");
  return ErrorCode();
}

ErrorCode RIFile::WTCameraInfo(const RawCameraInfo* camera) {
  const char* source = "RIFile::WTCameraInfo";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!camera) return ErrorCode(source, -1, "No camera information");
  const TagHeader h{kTagCamera, kTagHeaderSize + kCameraRecordSize, {}};
  if (writeExact(&h, kTagHeaderSize) != 0) return ErrorCode(source, -1, "Error writing tag header.");
  // The record is copied byte for byte from memory, so the layout of RawCameraInfo is the file
  // format; moving a field changes what is stored.
  if (writeExact(camera, kCameraRecordSize) != 0) return ErrorCode(source, -1, "Error writing camera information");
  return ErrorCode();
}

ErrorCode RIFile::WTRenderRegion(int mode, int x, int y, int width, int height) {
  const char* source = "RIFile::WTRenderRegion";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  const TagHeader h{kTagRenderRegion, kTagHeaderSize + kRenderRegionSize, {}};
  if (writeExact(&h, kTagHeaderSize) != 0) return ErrorCode(source, -1, "Error writing tag header.");
  // Five 32-bit values, 20 bytes. kRenderRegionSize in the header above has to agree with that, or
  // the next tag would be looked for in the wrong place.
  const std::int32_t values[5] = {mode, x, y, width, height};
  if (writeExact(values, sizeof(values)) != 0) return ErrorCode(source, -1, "Error writing the render region.");
  return ErrorCode();
}

ErrorCode RIFile::WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) {
  const char* source = "RIFile::WTChannelInfo";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!channels) return ErrorCode(source, -1, "No channel list.");
  const int count = channels->count();
  // Through WriteTagHeader, so that the tag is in the index Close writes.
  ErrorCode header = WriteTagHeader(kTagChannelList, static_cast<std::int64_t>(count) * kChannelRecordSize,
                                    static_cast<std::uint32_t>(count), kChannelRecordSize);
  // This header is the local result of WriteTagHeader, which hides the member of the same name.
  if (header.getHead()) return ErrorCode(source, -1, "Error writing tag header.");
  for (int i = 0; i < count; i++) {
    // A null entry still gets a record, zeroed apart from its index, because the header has
    // already announced count records.
    RawChannelRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.index = i;
    const KUtils::RegionChannelCallback* c = (*channels)[i];
    if (c) {
      rec.pixelType = c->getType();
      rec.alias = c->getAlias();
      rec.aux = c->getFlags();
      // Copying one byte less than the field leaves the last zero from memset in place, so a long
      // name is cut but stays terminated.
      if (const char* name = c->getName()) std::strncpy(rec.name, name, sizeof(rec.name) - 1);
    }
    if (writeExact(&rec, sizeof(rec)) != 0) return ErrorCode(source, -1, "Error writing channel %i", i);
  }
  return ErrorCode();
}

// Names and values are cut to the length readers step over, so that every
// stored pair reads back as it was written.
ErrorCode RIFile::WTKaloInfo(const InfoMap* info) {
  const char* source = "RIFile::WTKaloInfo";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!info) return ErrorCode(source, -1, "No Kalo information");
  // Used both for the sum and for the writes below. The two passes must measure strings alike, or
  // the size in the header would not match the bytes that follow.
  auto cut = [](const char* s) -> std::int64_t {
    return s ? static_cast<std::int64_t>(strnlen(s, kInfoStringMax)) : 0;
  };
  std::int64_t sum = 0;
  // The 2 stands for the terminators of name and value: "gamma" with "2.2" needs 5 + 3 + 2 = 10
  // bytes.
  for (auto it = info->begin(); it != info->end(); ++it) sum += cut(*it) + cut(it->value.ptr()) + 2;
  if (sum > kMaxPayload)
    return ErrorCode(source, -1, "Kalo information of %lld bytes does not fit a tag.", static_cast<long long>(sum));
  // Written without WriteTagHeader, so this tag does not appear in the index either.
  const TagHeader h{kTagInfoMap, static_cast<std::uint32_t>(sum + kTagHeaderSize), {}};
  if (writeExact(&h, kTagHeaderSize) != 0) return ErrorCode(source, -1, "Error writing tag header.");
  static const char zero = 0;
  for (auto it = info->begin(); it != info->end(); ++it) {
    const char* name = *it;
    const char* value = it->value.ptr();
    // A null string has a length of 0, so writeExact does not read from the substitute pointer;
    // just the terminator below is stored. The terminator is written separately because a cut
    // string has no zero at the cut.
    int r = writeExact(name ? name : &zero, cut(name));
    if (r == 0) r = writeExact(&zero, 1);
    if (r != 0) return ErrorCode(source, -1, "Error writing Kalo information name (%i).", r);
    r = writeExact(value ? value : &zero, cut(value));
    if (r == 0) r = writeExact(&zero, 1);
    if (r != 0) return ErrorCode(source, -1, "Error writing Kalo information value (%i).", r);
  }
  return ErrorCode();
}

ErrorCode RIFile::WTExtraAttributes(const char*) { return ErrorCode(); }

// ---------------------------------------------------------------------------
// Region data

ErrorCode RIFile::WTChannelInfo(KUtils::KLRegionData* region) {
  const char* source = "RIFile::WTChannelInfo";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!region) return ErrorCode(source, -1, "No region data.");
  const int count = region->channelCount();
  // Through WriteTagHeader, so the tag is indexed like the one from the overload that takes a
  // table.
  ErrorCode result = WriteTagHeader(kTagChannelList, static_cast<std::int64_t>(count) * kChannelRecordSize,
                                    static_cast<std::uint32_t>(count), kChannelRecordSize);
  if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
  for (int i = 0; i < count; i++) {
    const KUtils::KLRegionChannel* c = region->getChannel(i);
    RawChannelRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.index = i;
    rec.pixelType = c->type;
    rec.alias = c->alias;
    rec.aux = c->flags;
    // Copies the whole field, including whatever follows the terminator, so the source name must
    // be at least as large as the record's. The last byte is then forced to zero for names that
    // fill the field.
    std::memcpy(rec.name, c->name, sizeof(rec.name));
    rec.name[sizeof(rec.name) - 1] = 0;
    if (writeExact(&rec, sizeof(rec)) != 0) {
      result = ErrorCode(source, -1, "Error writing info for channel %i.", i);
      break;
    }
  }
  lastError = result.getCode(0);
  return result;
}

ErrorCode RIFile::WTRegion(KUtils::KLRegionData* region, int, int value6, int value7) {
  const char* source = "RIFile::WTRegion";
  if (!stream) return ErrorCode(source, -1, "No file stream");
  if (!region) return ErrorCode(source, -1, "No region data.");
  // Channels go out from last to first, and those without a buffer are skipped: of four channels
  // with number 2 empty, the tags come as 3, 1, 0. Their order therefore does not identify them;
  // the index that WTChan stores in the header does.
  for (int i = region->channelCount() - 1; i >= 0; i--) {
    const KUtils::KLRegionChannel* c = region->getChannel(i);
    if (!c || !c->buffer) continue;
    ErrorCode e = WTChan(c->buffer, i, c->type, region->x0, region->y0, region->width, region->height, value6, value7);
    if (e.getHead()) {
      // The tags so far are indexed and the file closed; later writers see
      // no stream.
      Close();
      // Close has detached the stream, so a further Close by the caller reports that there is
      // none. The error returned is that of the channel; the result of Close is dropped.
      return ErrorCode::wrap(e, source, -1, "Error writing channel buffer.");
    }
  }
  return ErrorCode();
}

// Writes the pixels of one channel as a tag, deflated or raw depending on the header flag.
// Arguments are checked before the stream is touched. The tag values carry pixel type, origin,
// width and height, so the unpacked size can be worked out from them, as the tag size tells just
// the stored length.
ErrorCode RIFile::WTChan(const KUtils::ChunkedBuffer* data, int channelIndex, int pixelType, int x0, int y0, int width,
                         int height, int value6, int value7) {
  const char* source = "RIFile::WTChan";
  if (!data || isEmpty(*data)) return ErrorCode(source, -1, "No buffer channel.");
  // The tag type follows from the pixel type, and 0 means there is no tag for it. The element size
  // is then derived from the tag and must match the buffer.
  const std::uint32_t type = regionTagOfPixelType(pixelType);
  if (type == 0) return ErrorCode(source, -1, "Unrecognized pixel type id %i.", pixelType);
  if (!stream) return ErrorCode(source, -1, "No file stream");
  const int e = regionTagElementSize(type);
  if (width < 0 || height < 0) return ErrorCode(source, -1, "Region size %i x %i is not valid.", width, height);
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  if (data->getElementSize() != e || n > data->getCapacity())
    return ErrorCode(source, -1, "Channel buffer does not hold a %i x %i region of pixel type %i.", width, height,
                     pixelType);
  const std::int64_t length = n * e;
  const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  ErrorCode result;
  // In the compressed branch the work buffer is requested with at least 1 byte. For an empty
  // region growBlock would otherwise succeed without allocating, leaving a null pointer for the
  // calls below.
  if (header.headerFlags & kFlagCompressed) {
    // The chunks are laid out flat straight into the work buffer, then
    // compressed from there.
    if (!growBlock(uncompressedBlock, uncompressedCapacity, std::max<std::int64_t>(length, 1)))
      return ErrorCode(source, -1, "Error reading data buffer for compression.");
    copyOut(*data, uncompressedBlock, static_cast<int>(n));
    // Room for the worst case of deflate, also for regions of a few bytes.
    const std::int64_t bound =
        std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(length) * 1.01) + 12,
                               static_cast<std::int64_t>(compressBound(static_cast<uLong>(length))));
    // For 1,000,000 bytes the first formula gives 1,010,012. For very small inputs compressBound
    // can ask for more, hence the larger of the two.
    if (!growBlock(compressedBlock, compressedCapacity, bound))
      return ErrorCode(source, -1, "Error compressing data buffer.");
    // Goes in as the room available, which may exceed bound after an earlier, larger region, and
    // comes back as the number of bytes produced.
    uLongf packed = static_cast<uLongf>(compressedCapacity);
    if (compress2(compressedBlock, &packed, uncompressedBlock, static_cast<uLong>(length), kZlibLevel) != Z_OK)
      return ErrorCode(source, -1, "Error compressing data buffer.");
    // Compression has to come first, because the header in front of the data needs the packed
    // size.
    result = WriteTagHeader(type, static_cast<std::int64_t>(packed), u(pixelType), u(x0), u(y0), u(width), u(height),
                            u(value6), u(value7), u(channelIndex));
    if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
    if (writeExact(compressedBlock, static_cast<std::int64_t>(packed)) != 0)
      result = ErrorCode(source, -1, "Error writing data buffer.");
  } else {
    result = WriteTagHeader(type, length, u(pixelType), u(x0), u(y0), u(width), u(height), u(value6), u(value7),
                            u(channelIndex));
    if (result.getHead()) return ErrorCode::wrap(result, source, -1, "Error writing tag header.");
    int moved = 0;
    const int r = writeTo(*data, *stream, 0, static_cast<int>(n), moved);
    if (r != 0 || moved != n) {
      // As in writeChunkedTag, writeTo does not pass through writeExact, so the flag is set here.
      writeFailed = true;
      result = ErrorCode(source, -1, "Error writing data buffer.");
    }
  }
  lastError = result.getCode(0);
  return result;
}

// ---------------------------------------------------------------------------
// Closing

ErrorCode RIFile::Close() {
  // For a written file the order is: index tag, index entries, offset in the file header, flush,
  // close, and last the swap with the target. The offset is patched after the entries, so it does
  // not point to an index that failed to be written.
  ErrorCode result;
  if (!stream) {
    result = ErrorCode("RIFile::Close", -1, "No file stream.\n");
  } else {
    const bool open = stream->isOpen() != 0;
    if (open && written) {
      // The position of the index tag itself, noted before its header moves the stream on; this is
      // the value stored in the file header.
      const std::int64_t position = stream->tell();
      // Counted before WriteTagHeader, which appends the index tag to tagList too. With three tags
      // n stays 3 while the list grows to four, so the index does not list itself and its size
      // matches its header.
      const int n = tagList.count();
      ErrorCode e =
          WriteTagHeader(kTagIndex, static_cast<std::int64_t>(n) * kInfoTagSize, static_cast<std::uint32_t>(n));
      if (e.getHead()) {
        result = e;
      } else if (writeExact(tagList.data(), static_cast<std::int64_t>(n) * kInfoTagSize) != 0) {
        result = ErrorCode("RIFile::Close", -1, "Error writing info tags buffer.");
      } else if (stream->seek(kIndexOffsetField) != 0) {
        // A failed seek does not pass through writeExact, so it is recorded here.
        writeFailed = true;
        result = ErrorCode("RIFile::Close", -1, "Error seeking for info tags offset.");
      } else {
        unsigned char bytes[8];
        // Stored as little-endian whatever the byte order of the machine.
        KUtils::storeLE64(bytes, static_cast<std::uint64_t>(position));
        if (writeExact(bytes, 8) != 0) result = ErrorCode("RIFile::Close", -1, "Error writing info tags offset.");
      }
      // Brings out late write errors while the old file is still in place. It is limited to files
      // made by Create, since the others have no swap to hold back.
      if (!temporaryPath.empty() && stream->flush() != 0) writeFailed = true;
    }
    // Also runs for files opened for reading. A failing close may mean lost data, so it counts as
    // a write failure and prevents the swap.
    if (open && stream->close() != 0) {
      writeFailed = true;
      result.addError("RIFile::Close", -1, "Error closing stream.");
    }
    finishFile(result);
  }
  // An owned stream object stays in ownedStream until the next open or the destructor; here it is
  // merely detached, which makes a second Close report an error.
  stream = nullptr;
  tagList.empty();
  return result;
}

// A new file takes the place of the old one only when it was written whole.
void RIFile::finishFile(ErrorCode& result) {
  // Empty for given streams and for files from Open and Append, which have no old file to replace.
  if (temporaryPath.empty()) return;
  // Both tests are needed: result covers the closing steps, while writeFailed remembers earlier
  // failures that the caller may have ignored.
  if (!result.getHead() && !writeFailed) {
    if (!replaceWithTemporary(temporaryPath, targetPath)) {
      // Saved first, because unlink may change errno.
      const int code = errno;
      unlink(temporaryPath.c_str());
      result.addError("RIFile::Close", code, "Error replacing file \"%s\" (%i)", targetPath.c_str(), code);
    }
  } else {
    unlink(temporaryPath.c_str());
    result.addError("RIFile::Close", -1, "File \"%s\" was not written completely and is left unchanged.",
                    targetPath.c_str());
  }
  // Cleared so that a later discardTemporary, for instance from the destructor, does not unlink
  // this name again.
  temporaryPath.clear();
  targetPath.clear();
}
