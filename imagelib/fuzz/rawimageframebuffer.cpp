// Raw render images (.klimg) read from memory into a frame-buffer image
// through ReadRegionDataCb on worker threads, as the frame buffer opens one:
// channel blocks of any size and position, stamp and overlay blocks copied
// out again, and a damaged file refused without touching memory it does not
// own.
#include "kimage/imageloaders.h"
#include "kimage/readregiondatacb.h"
#include "kimage/rifilemt.h"
#include "rawseeds.h"

void kalofuzz::seeds(std::vector<Seed>& out) { rawfuzz::seeds(out); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RIFileMT* reader = [] {
    // Images up to 1M pixels: larger ones take no new paths, only memory and
    // the time to clear it, which under a loaded machine neared the second
    // an input is allowed.
    KImage::setMaxImagePixels(std::int64_t{1} << 20);
    return new RIFileMT(nullptr, 4);
  }();
  kalofuzz::Bytes bytes(data, data + size);
  PBufStream s;
  s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
  s.open();
  if (reader->Open(nullptr, &s).getHead()) return 0;
  KUtils::KLRegionData* image = new KUtils::KLRegionData;
  RawCameraInfo camera{};
  int region[5] = {};
  TagString text;
  {
    ReadRegionDataCb cb(image, &camera, region, &text);
    const int code = reader->Read(&cb);
    PBufStream stamp, overlay;
    kalofuzz::check(cb.copyStampBlock(&stamp) == 1 && cb.copyOverlayBlock(&overlay) == 1,
                    "a block read could not be copied out");
    if (code == 0) {
      rawfuzz::touch(stamp);
      rawfuzz::touch(overlay);
      for (int c = 0; c < image->channelCount(); c++)
        if (const KUtils::ChunkedBuffer* b = image->getChannelBuffer(c)) rawfuzz::touch(*b, b->getCount());
    }
  }
  reader->Close();
  delete image;
  return 0;
}
