// Shared pieces of the raw image tests: a region with known pixels, a
// receiver that records everything it gets, and a small parser of the file
// layout that knows nothing of the library's reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kimage/rifile.h"
#include "kutils/klregiondata.h"
#include "kutils/regionrect.h"

namespace rawtest {

using Bytes = std::vector<unsigned char>;

// Only builds a name; the caller creates and unlinks the file. The process id keeps test programs
// running at the same time apart, so within one process the names must differ. An unset or empty
// TMPDIR falls back to /tmp.
inline std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/kalo_rawimage_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Old contents are dropped, so a path can be reused for a shorter file. The stream closes on
// return, and a reader may open the file right after.
inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each byte is widened before the shift, since an unsigned char would become a signed int and
// shifting by 24 could reach its sign bit. The caller must make sure that four bytes exist at the
// position.
inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint64_t le64(const Bytes& b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}
// Overwrites four bytes in place, low byte first, and leaves the length alone: 48 is stored as
// 0x30, 0, 0, 0. Those bytes must already exist.
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

struct KLRegionDeleter {
  void operator()(KUtils::KLRegionData* r) const { delete r; }
};
using RegionPtr = std::unique_ptr<KUtils::KLRegionData, KLRegionDeleter>;

struct ChannelSpec {
  int type;
  int alias;
  const char* name;
};

// The four channels of the test image: colour, alpha, depth and an integer
// object id.
inline std::vector<ChannelSpec> standardChannels() {
  // Type 4 is the one that fillRegion fills with integers; the others get floats.
  return {{2, 126, "RGB color"}, {2, 125, "Alpha"}, {1, 117, "Z-depth"}, {4, 6, "Render ID"}};
}

// Pixel bytes that differ per channel, pixel and byte, and hold NaN-free
// floats for the float channels.
inline void fillRegion(KUtils::KLRegionData& r, int seed) {
  for (int c = 0; c < r.channelCount(); c++) {
    KUtils::ChunkedBuffer* b = r.getChannelBuffer(c);
    const int type = r.getChannel(c)->type;
    const int e = b->getElementSize();
    for (int i = 0; i < r.width * r.height; i++) {
      unsigned char* p = b->element(i);
      // Pixel positions are those of the image, not of the region. With x0 = 16 and width 16, i =
      // 17 gives px = 1 + 16 = 17 and py = 1.
      const int px = i % r.width + r.x0, py = i / r.width + r.y0;
      if (type == 4) {
        // Ids stay within 0 to 16 for the regions used here. For px = 17, py = 1 and seed 2 the
        // sum is 2227 + 7 + 2 = 2236, and the remainder is 9.
        const std::int32_t id = (px * 131 + py * 7 + seed) % 17;  // compressible, like object ids
        std::memcpy(p, &id, 4);
      } else {
        for (int k = 0; k < e / 4; k++) {
          // The same pixel in channel 0 with k = 0 gives 4.25 + 1.5 + 2 = 7.75. The fractions are
          // exact in binary, so tests can compare bytes.
          const float v = static_cast<float>(px) * 0.25f + static_cast<float>(py) * 1.5f + k * 0.125f + c + seed;
          std::memcpy(p + 4 * k, &v, 4);
        }
      }
    }
  }
}

// The order matters: channels and rectangle are set before the buffers are allocated, and
// fillRegion comes last because it reads the size, the origin and the buffers.
inline RegionPtr makeRegion(const std::vector<ChannelSpec>& specs, int x0, int y0, int w, int h, int seed) {
  RegionPtr r(new KUtils::KLRegionData);
  r->setChannelCount(static_cast<int>(specs.size()));
  for (std::size_t i = 0; i < specs.size(); i++)
    r->setChannelInfo(static_cast<int>(i), specs[i].type, specs[i].alias, specs[i].name);
  // The third and fourth values are the end corner, one past the last pixel: a 16 by 8 region at x
  // 16 becomes 16, 0, 32, 8.
  KUtils::RegionRect rect{x0, y0, x0 + w, y0 + h, 0, 0};
  r->setRegion(&rect);
  r->allocateBuffers();
  fillRegion(*r, seed);
  return r;
}

// The bytes of channel c of a region, row after row.
inline Bytes channelBytes(const KUtils::KLRegionData& r, int c) {
  const KUtils::ChunkedBuffer* b = r.getChannelBuffer(c);
  Bytes out;
  for (int i = 0; i < r.width * r.height; i++)
    out.insert(out.end(), b->element(i), b->element(i) + b->getElementSize());
  return out;
}

// n counts elements, not bytes, so the result holds n * getElementSize() bytes. Elements are
// fetched one by one, as the buffer need not be contiguous.
inline Bytes chunkedBytes(const KUtils::ChunkedBuffer& b, int n) {
  Bytes out;
  for (int i = 0; i < n; i++) out.insert(out.end(), b.element(i), b.element(i) + b.getElementSize());
  return out;
}

// ---------------------------------------------------------------------------
// The independent parser: the file layout as the format describes it.

struct ParsedTag {
  std::uint64_t offset;
  // size includes the 40-byte header, so the next tag starts at offset + size.
  std::uint32_t type, size;
  // Header bytes 8 to 39. value[k] sits at byte 8 + 4 * k, which makes the word at byte 20
  // value[3].
  std::uint32_t value[8];
  Bytes payload;  // as stored
};

struct ParsedFile {
  std::string magic;
  std::uint32_t version = 0, version2 = 0, flags = 0;
  std::uint64_t indexOffset = 0;
  std::vector<ParsedTag> tags;
  bool complete = false;  // the scan ended exactly at the end of the file
};

// Walks from tag to tag by their sizes and does not use the index offset to find them. On damage
// it keeps the tags found so far and leaves complete false; below 32 bytes nothing is filled in.
inline ParsedFile parse(const Bytes& b) {
  ParsedFile f;
  if (b.size() < 32) return f;
  f.magic.assign(reinterpret_cast<const char*>(b.data()), 4);
  f.version = le32(b, 4);
  f.version2 = le32(b, 8);
  f.indexOffset = le64(b, 12);
  f.flags = le32(b, 20);
  std::uint64_t p = 32;
  while (p + 40 <= b.size()) {
    ParsedTag t;
    t.offset = p;
    t.type = le32(b, p);
    t.size = le32(b, p + 4);
    for (int k = 0; k < 8; k++) t.value[k] = le32(b, p + 8 + 4 * k);
    // The lower bound also guarantees progress, as a size of 0 would loop forever. p has 64 bits,
    // so adding a 32-bit size does not wrap.
    if (t.size < 40 || p + t.size > b.size()) return f;
    t.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(p + 40),
                     b.begin() + static_cast<std::ptrdiff_t>(p + t.size));
    f.tags.push_back(std::move(t));
    p += f.tags.back().size;
  }
  // A tail shorter than a tag header ends the loop with p before the end, so complete stays false.
  f.complete = p == b.size();
  return f;
}

// The spare byte shows a stream that is too long: one extra byte gives a length of expected + 1,
// and more makes uncompress fail. A failure returns an empty result.
inline Bytes inflateAll(const Bytes& packed, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf len = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &len, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) return {};
  out.resize(len);
  return out;
}

// Bytes per pixel for tags that carry pixels, -1 for other types.
inline int elementSizeOfTag(std::uint32_t type) {
  switch (type) {
    case 258: return 12;
    case 259: return 8;
    case 260:
    case 261: return 4;
    case 270: return 16;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// A receiver that records every call; addRegionData and acceptTag may come
// from several threads.

struct RegionRecord {
  int channel, x, y, w, h, v6, v7, count;
  Bytes bytes;
  // Compares every field, pixels included, so records that arrived in varying thread order can be
  // sorted and matched.
  bool operator<(const RegionRecord& o) const {
    return std::tie(channel, x, y, w, h, v6, v7, count, bytes) <
           std::tie(o.channel, o.x, o.y, o.w, o.h, o.v6, o.v7, o.count, o.bytes);
  }
  bool operator==(const RegionRecord& o) const {
    return std::tie(channel, x, y, w, h, v6, v7, count, bytes) ==
           std::tie(o.channel, o.x, o.y, o.w, o.h, o.v6, o.v7, o.count, o.bytes);
  }
};

class Recorder : public RIFileCallback {
 public:
  int acceptTag(const TagHeader& h) override {
    std::lock_guard<std::mutex> lock(m);
    if (isRegionTag(h.type)) {
      acceptedRegions++;
    } else {
      events.push_back("tag " + std::to_string(h.type));
    }
    // Answers 2 to skip, 0 to refuse and 1 to accept. Skipping is tested first, so it wins for a
    // type listed in both. Only the key in skipTypes counts, not its mapped number.
    if (skipTypes.count(h.type)) return 2;
    if (refuseType == h.type) return 0;
    return 1;
  }
  int setImageInfo(int w, int h, float aspect) override {
    std::ostringstream s;
    s << "image " << w << " " << h << " " << aspect;
    events.push_back(s.str());
    return answer;
  }
  int setChannelCount(int n) override {
    events.push_back("channels " + std::to_string(n));
    return answer;
  }
  int addChannel(int index, int type, int alias, const char* name) override {
    events.push_back("channel " + std::to_string(index) + " " + std::to_string(type) + " " + std::to_string(alias) +
                     " " + name);
    return answer;
  }
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int channel, int x, int y, int w, int h, int v6,
                    int v7) override {
    // The pixels are copied before the lock is taken, so threads do not wait for each other's
    // copies.
    RegionRecord r{channel, x, y, w, h, v6, v7, count, chunkedBytes(data, count)};
    std::lock_guard<std::mutex> lock(m);
    regions.push_back(std::move(r));
    // Which non-region event came last before this delivery.
    regionEventIndex.push_back(static_cast<int>(events.size()));
    return regionAnswer;
  }
  int setCameraInfo(const RawCameraInfo& c) override {
    camera = c;
    events.push_back("camera");
    return answer;
  }
  int setInfoMap(InfoMap& info) override {
    // A missing value is stored as an empty string, because building a std::string from null is
    // not allowed.
    for (auto it = info.begin(); it != info.end(); ++it) infoPairs[*it] = it->value.ptr() ? it->value.ptr() : "";
    events.push_back("info " + std::to_string(info.size()));
    return answer;
  }
  int setRenderRegion(const int r[5]) override {
    // r is really a pointer here, so the size has to come from the member array: five ints.
    std::memcpy(renderRegion, r, sizeof(renderRegion));
    events.push_back("region");
    return answer;
  }
  int setPreview(const KUtils::ChunkedBuffer& px, int count, int w, int h) override {
    preview = chunkedBytes(px, count);
    events.push_back("preview " + std::to_string(w) + " " + std::to_string(h));
    return answer;
  }
  int setSceneInfo(TagString* info) override {
    sceneKind = info->kind;
    sceneText = info->getText() ? info->getText() : "";
    // The receiver owns the object it is handed, so kind and text are copied out before it is
    // deleted.
    delete info;
    events.push_back("scene");
    return answer;
  }
  int setStamp(PBufStream& s) override { return keep(s, stamp, "stamp"); }
  int readNote(const char* text) override {
    // A null text leaves no event and no note, and the return value is 1 whatever answer holds.
    if (text) {
      note = text;
      events.push_back("note");
    }
    return 1;
  }
  int setOverlayTexts(PBufStream& s) override { return keep(s, overlay, "overlay"); }
  int setRendererSettings(PBufStream& s) override { return keep(s, settings, "settings"); }
  int setColorCorrections(PBufStream& s) override { return keep(s, corrections, "corrections"); }

  std::mutex m;
  std::vector<std::string> events;
  std::vector<RegionRecord> regions;
  std::vector<int> regionEventIndex;
  int acceptedRegions = 0;
  std::map<std::uint32_t, int> skipTypes;
  // 0 refuses nothing, as long as no tag has type 0.
  std::uint32_t refuseType = 0;
  // Returned by most callbacks, so a test can change it to see how a reader reacts; region
  // deliveries use regionAnswer instead.
  int answer = 1;
  int regionAnswer = 1;
  RawCameraInfo camera{};
  std::map<std::string, std::string> infoPairs;
  int renderRegion[5] = {};
  Bytes preview, stamp, overlay, settings, corrections;
  int sceneKind = 0;
  std::string sceneText, note;

 private:
  // Copies the stream's whole buffer, so the bytes stay available after the callback returns.
  int keep(PBufStream& s, Bytes& into, const char* what) {
    into.assign(s.getBuffer(), s.getBuffer() + s.getBufferSize());
    events.push_back(what);
    return answer;
  }
};

}  // namespace rawtest
