// Photoshop documents: the header probe, the merged picture, and a layer
// group rebuilt from its layers (tree, masks, clipping, blend modes), from a
// file.
#include "imagefiles.h"
#include "kimage/imageloaders.h"
#include "kimage/psdreader.h"
#include "psd_fixtures.h"

using namespace KImage;

namespace {

// A document of every construction the reader walks: resources, groups of
// both kinds, a mask, a clipped layer, PackBits and deflate channels.
psdfixtures::Document layered(int depth, int compression) {
  // Builds a document 6 wide and 3 high whose layers differ in extent, so the reader has to place
  // each one by its own rectangle.
  psdfixtures::Document d;
  d.width = 6, d.height = 3, d.depth = depth;
  const int bps = depth / 8;
  // Rectangles run top, left, bottom, right: this one covers rows 0 to 2 and columns 0 to 5.
  const psdfixtures::Rect all{0, 0, 3, 6};
  d.merged = {psdfixtures::flat(all, 1, bps), psdfixtures::flat(all, 2, bps), psdfixtures::flat(all, 3, bps),
              psdfixtures::flat(all, 200, bps)};
  d.channels = 4;
  d.alphaNames = {"Transparency"};
  d.mergedCompression = 1;
  const auto solid = [&](const char* name, psdfixtures::Rect r, unsigned v) {
    psdfixtures::Layer l = psdfixtures::solidLayer(name, r, v, v / 2, v / 3, 180);
    // 16-bit channels are rebuilt from their first sample, so the rectangle must not be empty.
    // Multiplying by 257 repeats the byte: 90 becomes 23130, and 255 would become the full 65535.
    if (bps == 2)
      for (auto& c : l.channels) c.samples = psdfixtures::flat(r, c.samples[0] * 257u, 2);
    l.compression = compression;
    return l;
  };
  psdfixtures::Layer a = solid("A", {0, 0, 3, 4}, 90);
  psdfixtures::Layer clip = solid("C", {0, 1, 2, 5}, 30);
  // A clipped layer shows only where its base below does, so it has to follow A directly in the
  // list.
  clip.clipping = 1;
  clip.key = "mul ";
  psdfixtures::Layer b = solid("B", {1, 1, 3, 6}, 250);
  b.key = "scrn";
  b.mask = true;
  // The mask covers one row and three columns inside B; the default of 255 leaves the rest of B
  // showing.
  b.maskRect = {1, 2, 2, 5};
  b.maskDefault = 255;
  // Channel -2 is the layer mask. Its samples fill the mask's rectangle, 3 here, not the layer's
  // 10, and it joins after the widening above, so it must ask for its own sample size.
  b.channels.push_back({-2, psdfixtures::flat(b.maskRect, 40, bps)});
  psdfixtures::Layer pass = psdfixtures::groupLayer("P", "pass", 128);
  // Layers are stored bottom to top, so a group's end marker comes before its members and its
  // header after them: G holds A, C and P, and P holds B.
  d.layers = {
      psdfixtures::groupEnd(), a, clip, psdfixtures::groupEnd(), b, pass, psdfixtures::groupLayer("G", "norm", 200)};
  return d;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"psd_layers_rle", psdfixtures::psdBytes(layered(8, 1))});
  out.push_back({"psd_layers_zip", psdfixtures::psdBytes(layered(8, 3))});
  out.push_back({"psd_layers_16", psdfixtures::psdBytes(layered(16, 2))});
  psdfixtures::Document grey;
  grey.width = 5, grey.height = 2, grey.mode = 1, grey.channels = 1;
  grey.merged = {psdfixtures::flat({0, 0, 2, 5}, 77)};
  out.push_back({"psd_grey_raw", psdfixtures::psdBytes(grey)});
}

// A refused file is a normal outcome, so the header's result is ignored and the size is compared
// only after a load that succeeded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  IMGINFO info;
  LoadPSDHeader(path, &info);
  const char* requests[][2] = {
      {nullptr, nullptr}, {"Composite", "Transparency"}, {"G", "Default"}, {"G", "Transparency"}};
  for (const auto& r : requests) {
    imagefuzz::Buffer img;
    if (LoadPSDFile(path, r[0], r[1], img, &info).getCode() == 0)
      kalofuzz::check(img.allocated && img.width == info.width && img.height == info.height,
                      "a picture of another size than reported");
  }
  return 0;
}
