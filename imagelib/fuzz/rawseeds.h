/*
 * Supplies the raw image targets with input and with something to read into. seeds() writes five
 * kinds of file through one temporary path, filling the regions with region(), reads each back
 * with fileBytes() and patches two of them in memory. A Receiver is passed to a reader's Read,
 * checks the counts it is given and adds the contents up through touch(). The sum wraps modulo
 * 2^32 and does not depend on order, so two readers can be compared even when their regions arrive
 * in different sequences.
 */
#pragma once
// What the raw image targets share: a receiver that touches every byte it is
// handed (so that the sanitizer sees a buffer shorter than its count), and
// seed files written by RIFile.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "kalofuzz.h"
#include "kimage/rifile.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"
#include "kutils/regionrect.h"

namespace rawfuzz {

// The count is checked against the buffer before any element is read. Elements are fetched one at
// a time through element(), because the storage is in chunks and need not be contiguous.
inline unsigned touch(const KUtils::ChunkedBuffer& b, int count) {
  kalofuzz::check(count >= 0 && count <= b.getCount(), "a count beyond the buffer handed over");
  unsigned sum = 0;
  for (int i = 0; i < count; i++)
    for (int k = 0; k < b.getElementSize(); k++) sum += b.element(i)[k];
  return sum;
}

inline unsigned touch(PBufStream& s) {
  unsigned sum = 0;
  for (std::int64_t i = 0; i < s.getBufferSize(); i++) sum += s.getBuffer()[i];
  return sum;
}

// Called from several threads by the multithreaded reader.
class Receiver : public RIFileCallback {
 public:
  int setImageInfo(int, int, float) override { return 1; }
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char* name) override {
    // This has to come before the string is built, as constructing one from a null pointer is
    // undefined.
    kalofuzz::check(name != nullptr, "a channel without a name");
    sum += static_cast<unsigned>(std::string(name).size());
    return 1;
  }
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int, int, int, int w, int h, int, int) override {
    // The product is widened first, so a huge width and height cannot wrap round to a count that
    // seems to match.
    kalofuzz::check(static_cast<long long>(w) * h == count, "region data whose count is not its rectangle");
    sum += touch(data, count);
    return 1;
  }
  int setInfoMap(InfoMap& info) override {
    sum += static_cast<unsigned>(info.size());
    return 1;
  }
  int setPreview(const KUtils::ChunkedBuffer& pixels, int count, int w, int h) override {
    kalofuzz::check(static_cast<long long>(w) * h == count, "a preview whose count is not its size");
    sum += touch(pixels, count);
    return 1;
  }
  // The receiver owns the info it is handed and must delete it, with or without text; deleting
  // null does nothing.
  int setSceneInfo(TagString* info) override {
    if (info && info->getText()) sum += static_cast<unsigned>(std::string(info->getText()).size());
    delete info;
    return 1;
  }
  int setStamp(PBufStream& s) override { return keep(s); }
  int readNote(const char* text) override {
    if (text) sum += static_cast<unsigned>(std::string(text).size());
    return 1;
  }
  int setOverlayTexts(PBufStream& s) override { return keep(s); }
  int setRendererSettings(PBufStream& s) override { return keep(s); }
  int setColorCorrections(PBufStream& s) override { return keep(s); }

  // Atomic because regions may arrive on several threads at once. touch() sums into a local and
  // adds the total once per call, so contention stays low.
  std::atomic<unsigned> sum{0};

 private:
  int keep(PBufStream& s) {
    sum += touch(s);
    return 1;
  }
};

struct RegionDeleter {
  void operator()(KUtils::KLRegionData* r) const { delete r; }
};

// Builds a filled region of four channels for the caller to own. Channels and rectangle are set
// before allocateBuffers, and the buffers are fetched only after it. The right and bottom edges
// are exclusive: region(8, 0, 3, 4) ends at column 11.
inline std::unique_ptr<KUtils::KLRegionData, RegionDeleter> region(int x0, int y0, int w, int h) {
  std::unique_ptr<KUtils::KLRegionData, RegionDeleter> r(new KUtils::KLRegionData);
  // The literal 4 in the calls and loops below must stay equal to the number of entries here.
  const struct {
    int type, alias;
    const char* name;
  } channels[] = {{2, 126, "RGB color"}, {2, 125, "Alpha"}, {1, 117, "Z-depth"}, {4, 6, "Render ID"}};
  r->setChannelCount(4);
  for (int i = 0; i < 4; i++) r->setChannelInfo(i, channels[i].type, channels[i].alias, channels[i].name);
  KUtils::RegionRect rect{x0, y0, x0 + w, y0 + h, 0, 0};
  r->setRegion(&rect);
  r->allocateBuffers();
  for (int c = 0; c < 4; c++) {
    KUtils::ChunkedBuffer* b = r->getChannelBuffer(c);
    // Bytes vary with element, channel and position: element 5 of channel 1 starts from 66 and
    // gives 66, 33, 16, then 66 again.
    for (int i = 0; i < b->getCount(); i++)
      for (int k = 0; k < b->getElementSize(); k++)
        b->element(i)[k] = static_cast<unsigned char>((i * 13 + c) >> (k % 3));
  }
  return r;
}

// A file that cannot be opened gives an empty result, not an error.
inline kalofuzz::Bytes fileBytes(const std::string& path) {
  kalofuzz::Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Raw images as the writers make them: a full one (every tag kind), one
// closed without an index, one of 16-bit channels, one of uncompressed
// channel data, and a bare header.
inline void seeds(std::vector<kalofuzz::Seed>& out) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".klimg";
  // Kinds 0 to 2 get the same tags, kind 3 a single block of pixels, and kind 4 nothing after the
  // header.
  for (int kind = 0; kind < 5; kind++) {
    {
      RIFile f;
      if (f.Create(path.c_str(), nullptr).getHead()) kalofuzz::fail("cannot create a seed file");
      f.WriteHeader(kind == 2 ? 16 : 32);
      if (kind < 3) {
        auto a = region(0, 0, 8, 4);
        // The second region is narrower than the first: 8 + 3 columns make up the width of 11.
        auto b = region(8, 0, 3, 4);
        f.WriteResolution(11, 4, 1.0f);
        f.WriteBucketInfo(8, 4, 0);
        f.WTChannelInfo(a.get());
        RawCameraInfo cam{};
        cam.fNumber = 2.8f;
        f.WTCameraInfo(&cam);
        f.WTRenderRegion(1, 1, 1, 4, 2);
        f.WTRegion(a.get(), 0, 0, 0);
        f.WTRegion(b.get(), 0, 1, 2);
        // 4 x 2 pixels of 3 bytes are 24; the 12 not listed are zero.
        const unsigned char preview[4 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        f.WTPreview(preview, 4, 2);
        f.WTNote("a note");
        const unsigned char bytes[5] = {1, 2, 3, 4, 5};
        f.WTStamp(bytes, 5);
        f.WTKaloSettings(bytes, 5);
        f.WTColorCorrections(bytes, 3);
        f.WTOverlayTexts(bytes, 4);
        f.WTExtraAttributes("key=value");
        f.WTStampText("stamp");
        InfoMap info;
        info.insert("renderer", "kalo");
        // An entry with an empty value, so that readers also meet a string of length zero.
        info.insert("empty", "");
        f.WTKaloInfo(&info);
        TagString scene(1, "scene.max");
        f.WTSceneInfo(&scene);
      }
      if (kind == 3) {
        // Uncompressed channel data (the flag is cleared below).
        f.WriteResolution(2, 1, 1.0f);
        // Two pixels of three floats each, matching the 2 by 1 block written next.
        const float px[6] = {0.5f, 1, 2, 3, 4, 5};
        f._WT3Float(px, 0, 0, 0, 2, 1, 0, 0, 0);
      }
      f.Close();
    }
    kalofuzz::Bytes bytes = fileBytes(path);
    // The size test keeps the patched offsets, up to 19 here and 20 below, inside the bytes. The
    // patch has to wait until the file is closed and read back.
    if (kind == 1 && bytes.size() > 32) {
      // No index: the reader finds the tags by scanning.
      for (int k = 12; k < 20; k++) bytes[k] = 0;
    }
    // Only the flag in the header changes; the pixel data stay as they were written.
    if (kind == 3 && bytes.size() > 32) bytes[20] = 0;
    out.push_back({"klimg_" + std::to_string(kind), std::move(bytes)});
  }
  ::unlink(path.c_str());
}

}  // namespace rawfuzz
