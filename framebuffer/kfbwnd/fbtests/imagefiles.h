// Raw images and frame-buffer cores the command and opening tests share.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kalo/channels/imagechannels.h"
#include "kalotest/tempfolder.h"
#include "kfbwnd/overlaytexts.h"
#include "kfbwnd/stamp.h"
#include "kimage/kfbcore.h"
#include "kimage/rifile.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"

namespace FBFiles {

// A folder of its own per test, removed at the end.
struct Folder : KaloTest::TempFolder {
  Folder() : TempFolder("kfbfiles") {}
};

// An image of colour and alpha whose colour runs with the pixel index
// from base, alpha 0.5.
inline KUtils::KLRegionData* makeImage(int w, int h, float base) {
  static KUtils::ColorChannelCallback color;
  static KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  list.append(&color);
  list.append(&alpha);
  auto* r = new KUtils::KLRegionData();
  r->setChannels(list);
  const KUtils::RegionRect rect{0, 0, w, h, w, h};
  r->setRegion(&rect);
  r->allocateBuffers();
  for (int i = 0; i < w * h; ++i) {
    float* c = reinterpret_cast<float*>(r->getChannelBuffer(0)->element(i));
    c[0] = base + float(i);
    c[1] = base + 0.25f * float(i);
    c[2] = base;
    float* a = reinterpret_cast<float*>(r->getChannelBuffer(1)->element(i));
    a[0] = a[1] = a[2] = 0.5f;
  }
  return r;
}

inline std::vector<unsigned char> streamBytes(const std::function<int(PStream&)>& write) {
  PMemStream m(1000);
  m.open();
  write(m);
  std::vector<unsigned char> out(static_cast<std::size_t>(m.getSize()));
  m.seek(0);
  int n = 0;
  if (!out.empty()) m.read(out.data(), static_cast<int>(out.size()), n);
  return out;
}

// A raw image file of a w x h image, with the stamp and overlay records
// given (none when empty) and a render region.
inline bool writeRaw(const std::string& path, int w, int h, float base, float aspect,
                     const std::vector<unsigned char>& stamp, const std::vector<unsigned char>& overlay) {
  KUtils::KLRegionData* image = makeImage(w, h, base);
  RIFile file;
  bool ok = !file.Create(path.c_str(), nullptr).getHead();
  ok = ok && !file.WriteHeader(32).getHead();
  ok = ok && !file.WriteResolution(w, h, aspect).getHead();
  ok = ok && !file.WTRenderRegion(1, 2, 3, 4, 1).getHead();
  ok = ok && !file.WTChannelInfo(image).getHead();
  ok = ok && !file.WTRegion(image, -1, 0, 0).getHead();
  if (ok && !stamp.empty()) ok = !file.WTStamp(stamp.data(), int(stamp.size())).getHead();
  if (ok && !overlay.empty()) ok = !file.WTOverlayTexts(overlay.data(), int(overlay.size())).getHead();
  ok = ok && !file.Close().getHead();
  delete image;
  return ok;
}

inline std::vector<unsigned char> fileBytes(const std::string& path) {
  std::vector<unsigned char> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
    std::fclose(f);
  }
  return out;
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Every channel's pixels as bytes, with the channel table.
inline std::vector<unsigned char> imageBytes(KUtils::KLRegionData* image) {
  std::vector<unsigned char> out;
  if (!image) return out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&image->width, sizeof image->width);
  put(&image->height, sizeof image->height);
  for (int c = 0; c < image->channelCount(); ++c) {
    const KUtils::KLRegionChannel* ch = image->getChannel(c);
    put(ch->name, std::strlen(ch->name));
    put(&ch->alias, sizeof ch->alias);
    KUtils::ChunkedBuffer* b = image->getChannelBuffer(c);
    if (!b) continue;
    for (int i = 0; i < image->width * image->height; ++i) put(b->element(i), 12);
  }
  return out;
}

}  // namespace FBFiles
