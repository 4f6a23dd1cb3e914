// Reading raw render images: the sequential read into a receiver, the tag
// list and random access.
//
// Every size, count and offset comes from the file and is checked against
// the tag that holds it and the bytes the stream really has before anything
// is allocated or read.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

#include "kimage/chunkedtransfer.h"
#include "kimage/rifile.h"
#include "kutils/byteorder.h"

using namespace KImage;

namespace {
constexpr int kChunkLimit = 33554432;
// deflate never packs more than about 1032 bytes into one; a channel tag
// claiming more pixels than that is damaged, and nothing is allocated for it.
constexpr std::int64_t kMaxInflateRatio = 1032;
constexpr std::int64_t kInflateSlack = 4096;

float aspectOf(std::uint32_t bits) {
  if (bits == 0) return 1.0f;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
}  // namespace

int RIFile::inflatePayload(const unsigned char* in, std::int64_t inLength, unsigned char* out, std::int64_t capacity,
                           std::int64_t expected) {
  uLongf outLength = static_cast<uLongf>(capacity);
  const int r = uncompress(out, &outLength, in, static_cast<uLong>(inLength));
  if (r != Z_OK) return -1;
  return static_cast<std::int64_t>(outLength) == expected ? 0 : -2;
}

int RIFile::inflatePayload(const unsigned char* in, std::int64_t inLength, KUtils::ChunkedBuffer& data, int n) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<unsigned char*>(in);
  std::int64_t inLeft = inLength;
  const auto feed = [&] {
    if (z.avail_in == 0 && inLeft > 0) {
      const std::int64_t piece = std::min<std::int64_t>(inLeft, INT_MAX);
      z.avail_in = static_cast<uInt>(piece);
      inLeft -= piece;
    }
  };
  const std::int64_t e = data.getElementSize();
  int status = Z_OK;
  for (int i = 0; i < n && status != Z_STREAM_END;) {
    const int run = std::min(data.runFrom(i), n - i);
    z.next_out = data.element(i);
    z.avail_out = static_cast<uInt>(run * e);
    while (z.avail_out > 0 && status != Z_STREAM_END) {
      feed();
      status = inflate(&z, Z_NO_FLUSH);
      // Input used up before the stream's end: cut short.
      if (status == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) return -1;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return -1;
    }
    if (z.avail_out > 0) return -2;
    i += run;
  }
  if (status == Z_STREAM_END) return 0;
  // Every element is there: the stream must end without another byte.
  unsigned char extra;
  for (;;) {
    z.next_out = &extra;
    z.avail_out = 1;
    feed();
    status = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) return -2;
    if (status == Z_STREAM_END) return 0;
    if (status == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) return -1;
    if (status != Z_OK && status != Z_BUF_ERROR) return -1;
  }
}

int RIFile::regionElementCount(const TagHeader& h, bool compressed, std::int64_t& n, int& e) const {
  e = regionTagElementSize(h.type);
  const std::uint64_t count = static_cast<std::uint64_t>(h.value[3]) * h.value[4];
  if (count > INT_MAX) return compressed ? kRawInflatedLength : kRawDataRead;
  n = static_cast<std::int64_t>(count);
  const std::int64_t payload = static_cast<std::int64_t>(h.size) - kTagHeaderSize;
  const std::int64_t bytes = n * e;
  if (compressed) {
    if (bytes > payload * kMaxInflateRatio + kInflateSlack) return kRawInflatedLength;
  } else if (bytes > payload) {
    return kRawDataRead;
  }
  return 0;
}

int RIFile::Read(RIFileCallback* receiver) {
  if (!stream || !stream->isOpen() || !receiver) return kRawNotOpen;
  if (stream->seek(0) != 0) return kRawHeaderRead;
  unsigned char bytes[kRawHeaderSize];
  if (readExact(bytes, kRawHeaderSize) != 0) return kRawHeaderRead;
  header.load(bytes);
  if (!header.hasMagic()) return kRawBadMagic;
  TagHeader h;
  int got = 0;
  while (stream->read(&h, kTagHeaderSize, got) == 0 && got == kTagHeaderSize) {
    if (h.size < static_cast<std::uint32_t>(kTagHeaderSize)) return kRawTagDamaged;
    const std::int64_t payloadStart = stream->tell();
    const int code = dispatchTag(h, receiver);
    if (code != 0) return code;
    const std::int64_t end = payloadStart + h.size - kTagHeaderSize;
    if (!endsInside(end)) return kRawScanIncomplete;
    if (stream->seek(end) != 0) return kRawSeekFailed;
  }
  return stream->eof() ? kRawOk : kRawScanIncomplete;
}

bool RIFile::endsBeforeIndex() {
  // A closed file records where its index starts: a file that ends before
  // it was cut short, though every tag before the cut may read.
  const std::int64_t size = stream ? stream->getSize() : -1;
  return header.indexOffset != 0 && size >= 0 &&
         header.indexOffset > static_cast<std::uint64_t>(std::max<std::int64_t>(size - kTagHeaderSize, 0));
}

int RIFile::dispatchTag(const TagHeader& h, RIFileCallback* cb) {
  const int accept = cb->acceptTag(h);
  if (accept == 0) return kRawTagRefused;
  if (accept == 2) return 0;
  const std::int64_t payload = static_cast<std::int64_t>(h.size) - kTagHeaderSize;
  if (payload < 0) return kRawTagDamaged;
  const std::int64_t left = bytesLeft();
  // Whether n bytes of payload are there to be read.
  const auto holds = [&](std::int64_t n) { return n >= 0 && n <= payload && (left < 0 || n <= left); };

  switch (h.type) {
    case kTagResolution:
      return cb->setImageInfo(static_cast<int>(h.value[0]), static_cast<int>(h.value[1]), aspectOf(h.value[2]))
                 ? 0
                 : kRawImageInfoRefused;

    case kTagData3Float:
    case kTagData2Float:
    case kTagDataFloat:
    case kTagDataInt:
    case kTagData4Float: {
      const bool compressed = (header.headerFlags & kFlagCompressed) != 0;
      std::int64_t n = 0;
      int e = 0;
      const int bad = regionElementCount(h, compressed, n, e);
      if (bad != 0) return bad;
      const int readFailure = compressed ? kRawCompressedRead : kRawDataRead;
      // What the elements are made from must be in the file before room is
      // made for them: a tag's declared size alone would let a few bytes
      // claim gigabytes.
      if (compressed ? !holds(payload) : !holds(n * e)) return readFailure;
      std::unique_ptr<KUtils::ChunkedBuffer> data;
      try {
        data = std::make_unique<KUtils::ChunkedBuffer>(e, kChunkLimit);
        if (n > 0) data->reserve(static_cast<int>(n), e, kChunkLimit, static_cast<int>(h.value[3]));
      } catch (const std::bad_alloc&) {
        return readFailure;
      }
      if (compressed) {
        if (!growBlock(compressedBlock, compressedCapacity, std::max<std::int64_t>(payload, 1)))
          return kRawCompressedRead;
        if (readExact(compressedBlock, payload) != 0) return kRawCompressedRead;
        const int r = inflatePayload(compressedBlock, payload, *data, static_cast<int>(n));
        if (r == -1) return kRawInflateFailed;
        if (r == -2) return kRawInflatedLength;
      } else {
        int moved = 0;
        if (n > 0 && (readFrom(*data, *stream, 0, static_cast<int>(n), moved) != 0 || moved != n)) return kRawDataRead;
      }
      return cb->addRegionData(*data, static_cast<int>(n), static_cast<int>(h.value[7]), static_cast<int>(h.value[1]),
                               static_cast<int>(h.value[2]), static_cast<int>(h.value[3]), static_cast<int>(h.value[4]),
                               static_cast<int>(h.value[5]), static_cast<int>(h.value[6]))
                 ? 0
                 : kRawRegionRefused;
    }

    case kTagChannelList: {
      if (h.value[1] != static_cast<std::uint32_t>(kChannelRecordSize)) return 0;
      const std::int64_t count = h.value[0];
      // Judged against the file too, not only the tag: a tag claiming a
      // huge payload would otherwise send millions of reads past the end.
      if (!holds(count * kChannelRecordSize)) return kRawTagDamaged;
      if (!cb->setChannelCount(static_cast<int>(count))) return kRawChannelCountRefused;
      for (std::int64_t i = 0; i < count; i++) {
        RawChannelRecord rec;
        rec.clear();
        int got = 0;
        if (stream->read(&rec, kChannelRecordSize, got) != 0 || got != kChannelRecordSize) return kRawTagDamaged;
        rec.name[sizeof(rec.name) - 1] = 0;
        if (!cb->addChannel(rec.index, rec.pixelType, rec.alias, rec.name)) return kRawChannelRefused;
      }
      return 0;
    }

    case kTagCamera: {
      RawCameraInfo camera;
      std::memset(&camera, 0, sizeof(camera));
      if (!holds(kCameraRecordSize) || readExact(&camera, kCameraRecordSize) != 0) return kRawNotOpen;
      return cb->setCameraInfo(camera) ? 0 : kRawCameraRefused;
    }

    case kTagRenderRegion: {
      std::int32_t region[5] = {};
      if (!holds(kRenderRegionSize) || readExact(region, kRenderRegionSize) != 0) return kRawNotOpen;
      return cb->setRenderRegion(region) ? 0 : kRawRenderRegionRefused;
    }

    case kTagPreview: {
      const std::uint64_t area = static_cast<std::uint64_t>(h.value[0]) * h.value[1];
      if (area > INT_MAX) return kRawPreviewRead;
      const std::int64_t n = static_cast<std::int64_t>(area);
      if (!holds(n * 3)) return kRawPreviewRead;
      std::unique_ptr<KUtils::ChunkedBuffer> pixels;
      try {
        pixels = std::make_unique<KUtils::ChunkedBuffer>(3, kChunkLimit);
        if (n > 0) pixels->reserve(static_cast<int>(n), 3, kChunkLimit, static_cast<int>(h.value[0]));
      } catch (const std::bad_alloc&) {
        return kRawPreviewRead;
      }
      int moved = 0;
      if (n > 0 && (readFrom(*pixels, *stream, 0, static_cast<int>(n), moved) != 0 || moved != n))
        return kRawPreviewRead;
      return cb->setPreview(*pixels, static_cast<int>(n), static_cast<int>(h.value[0]), static_cast<int>(h.value[1]))
                 ? 0
                 : kRawPreviewRefused;
    }

    case kTagSceneInfo: {
      std::int32_t kind = 0;
      if (!holds(4) || readExact(&kind, 4) != 0) return kRawNotOpen;
      const std::int64_t textBytes = payload - 4;
      if (!holds(payload)) return kRawNotOpen;
      std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(textBytes) + 1]);
      if (!text || readExact(text.get(), textBytes) != 0) return kRawNotOpen;
      auto* info = new TagString();
      info->kind = kind;
      info->setText(text.get(), textBytes);
      return cb->setSceneInfo(info) ? 0 : kRawNotOpen;
    }

    case kTagStamp:
    case kTagOverlayTexts:
    case kTagRendererSettings:
    case kTagColorCorrections: {
      const bool corrections = h.type == kTagColorCorrections;
      const int readFailure = corrections ? kRawColorCorrectionsRead : kRawPayloadRead;
      const std::int64_t length = h.value[0];
      if (length > INT_MAX || !holds(length)) return readFailure;
      PBufStream bytes;
      if (bytes.allocBuffer(static_cast<int>(length)) != 0) return readFailure;
      if (readExact(bytes.getBuffer(), length) != 0) return readFailure;
      bytes.open();
      bytes.close();
      int ok = 0;
      switch (h.type) {
        case kTagStamp: ok = cb->setStamp(bytes); break;
        case kTagOverlayTexts: ok = cb->setOverlayTexts(bytes); break;
        case kTagRendererSettings: ok = cb->setRendererSettings(bytes); break;
        default: ok = cb->setColorCorrections(bytes); break;
      }
      if (ok) return 0;
      return corrections ? kRawColorCorrectionsRefused : kRawPayloadRefused;
    }

    case kTagNote: {
      if (cb->readNote(nullptr)) {
        if (!holds(payload)) return kRawPayloadRead;
        std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(payload) + 1]);
        if (!text || readExact(text.get(), payload) != 0) return kRawPayloadRead;
        text[payload] = 0;
        cb->readNote(text.get());
        return 0;
      }
      // The new text goes over exactly the fixed note; a note tag of another
      // size would have its neighbours overwritten, so it is refused.
      if (payload != kNotePayload || !holds(kNotePayload)) return kRawNoteNotReplaced;
      const char* text = cb->getReplacementNote();
      unsigned char note[kNotePayload] = {};
      if (text) std::memcpy(note, text, std::min<std::size_t>(std::strlen(text), kNotePayload - 1));
      return writeExact(note, kNotePayload) == 0 ? 0 : kRawNoteNotReplaced;
    }

    case kTagInfoMap: {
      if (!holds(payload)) return kRawNotOpen;
      std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(payload) + 1]);
      if (!block || readExact(block.get(), payload) != 0) return kRawNotOpen;
      block[payload] = 0;
      InfoMap info;
      std::int64_t i = 0;
      const auto step = [&](std::int64_t at) {
        return static_cast<std::int64_t>(strnlen(
                   block.get() + at, static_cast<std::size_t>(std::min<std::int64_t>(kInfoStringMax, payload - at)))) +
               1;
      };
      while (i < payload) {
        const char* name = block.get() + i;
        i += step(i);
        if (i < payload) {
          const char* value = block.get() + i;
          // A name or value cut at the step length ends there.
          std::string n(name, static_cast<std::size_t>(strnlen(name, kInfoStringMax)));
          std::string v(value, static_cast<std::size_t>(strnlen(value, kInfoStringMax)));
          info.insert(n.c_str(), v.c_str());
          i += step(i);
        }
      }
      return cb->setInfoMap(info) ? 0 : kRawInfoMapRefused;
    }

    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Tag list and random access

int RIFile::loadTagList(int* channelTypes) {
  const int r = scanTagList(channelTypes);
  // A file being extended whose tags could not be listed is closed: a new
  // index written at some position inside it would break it.
  if (r != 0 && written && stream && stream->isOpen()) stream->close();
  return r;
}

bool RIFile::tagChainEndsAt(std::int64_t at) {
  std::int64_t offset = kRawHeaderSize;
  while (offset < at) {
    TagHeader h;
    if (stream->seek(offset) != 0 || readExact(&h, kTagHeaderSize) != 0) return false;
    if (h.size < static_cast<std::uint32_t>(kTagHeaderSize)) return false;
    offset += h.size;
  }
  return offset == at;
}

int RIFile::scanTagList(int* channelTypes) {
  if (!stream) return -1;
  tagList.empty();
  int r = stream->seek(0);
  if (r != 0) return r;
  unsigned char bytes[kRawHeaderSize];
  r = readExact(bytes, kRawHeaderSize);
  if (r != 0) {
    stream->close();
    return r;
  }
  RawImageHeader local;
  local.load(bytes);
  if (!local.hasMagic()) {
    stream->close();
    return -2;
  }
  // New channel data follow the file's own compression rule.
  header = local;
  const std::int64_t fileSize = stream->getSize();

  if (local.indexOffset != 0) {
    const std::int64_t at = static_cast<std::int64_t>(local.indexOffset);
    if (at < kRawHeaderSize || (fileSize >= 0 && at > fileSize - kTagHeaderSize) || at < 0) return kRawIndexDamaged;
    r = stream->seek(at);
    if (r != 0) return r;
    TagHeader h;
    r = readExact(&h, kTagHeaderSize);
    if (r != 0) return r;
    if (h.type != kTagIndex) return kRawSeekFailed;
    const std::int64_t count = h.value[0];
    if (count * kInfoTagSize > static_cast<std::int64_t>(h.size) - kTagHeaderSize ||
        (fileSize >= 0 && count * kInfoTagSize > fileSize - at - kTagHeaderSize))
      return kRawIndexDamaged;
    if (!tagList.setCapacity(static_cast<int>(count))) return kRawIndexDamaged;
    for (std::int64_t i = 0; i < count; i++) {
      INFOTAG info;
      if (readExact(&info, kInfoTagSize) != 0) break;
      // Every listed tag lies whole between the header and the index.
      const std::int64_t off = static_cast<std::int64_t>(info.offset);
      if (info.header.size < static_cast<std::uint32_t>(kTagHeaderSize) || off < kRawHeaderSize || off > at ||
          static_cast<std::int64_t>(info.header.size) > at - off)
        return kRawIndexDamaged;
      tagList.append(info);
    }
    if (written) {
      // The old index goes; new tags and a new index follow from there.
      // Cutting the file at an index the tags do not lead to would lose
      // whatever lies past it, so the chain of tags must end exactly there.
      if (!tagChainEndsAt(at)) return kRawIndexDamaged;
      r = stream->seek(at);
      if (r == 0) r = stream->truncate();
      if (r != 0) return r;
    }
    return 0;
  }

  if (channelTypes) *channelTypes = 0;
  std::int64_t offset = kRawHeaderSize;
  TagHeader h;
  int got = 0;
  while (stream->read(&h, kTagHeaderSize, got) == 0 && got == kTagHeaderSize) {
    if (h.size < static_cast<std::uint32_t>(kTagHeaderSize)) {
      stream->close();
      return kRawTagDamaged;
    }
    tagList.append(INFOTAG{h, static_cast<std::uint64_t>(offset)});
    if (channelTypes && isRegionTag(h.type)) *channelTypes |= static_cast<int>(h.value[0]);
    offset += h.size;
    if (stream->seek(offset) != 0) {
      stream->close();
      return -4;
    }
  }
  if (!stream->eof()) {
    stream->close();
    return -3;
  }
  if (written && stream->tell() != offset) {
    // A few stray bytes of a cut header would sit between the old tags and
    // the new ones and break every later scan.
    if (stream->seek(offset) != 0 || (fileSize > offset && stream->truncate() != 0)) return -4;
  }
  return 0;
}

const INFOTAG* RIFile::getTagInfo(int i) {
  if (i < 0 || i >= tagList.count()) return nullptr;
  return &tagList[i];
}

std::int64_t RIFile::getTagDataSize(int i) {
  const INFOTAG* t = getTagInfo(i);
  return t ? static_cast<std::int64_t>(t->header.size) - kTagHeaderSize : -1;
}

int RIFile::readTagData(int i, void* buffer) {
  const INFOTAG* t = getTagInfo(i);
  if (!t) return -1;
  if (!buffer) return -3;
  if (!stream || stream->seek(static_cast<std::int64_t>(t->offset) + kTagHeaderSize) != 0) return -2;
  return readExact(buffer, static_cast<std::int64_t>(t->header.size) - kTagHeaderSize) == 0 ? 0 : -3;
}

int RIFile::findTag(std::uint32_t type, int start) {
  if (start < 0 || start >= tagList.count()) return -1;
  for (int i = start; i < tagList.count(); i++)
    if (tagList[i].header.type == type) return i;
  return -1;
}

int RIFile::findNextRegionTag(int index) {
  const int first = index + 1;
  if (first < 0 || first >= tagList.count()) return -1;
  for (int i = first; i < tagList.count(); i++)
    if (isRegionTag(tagList[i].header.type)) return i;
  return -1;
}
