#pragma once
// OpenEXR helpers of the loaders: what a header's channels make of an image,
// and one level of a tiled RGBA file read into a shared half-float array.
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfRgba.h>

#include <cstdint>

#include "kimage/imgbuffer.h"
#include "kutils/charstring.h"
#include "kutils/ptrarray.h"

namespace KImage {

// Half-float RGBA pixels shared by reference count. A failed allocation
// leaves no storage, which its users test.
class RgbaArray {
 public:
  // Count pixels, contents undefined; false (and no storage) on failure.
  bool resize(int count);
  Imf::Rgba* get() const { return pixels.get(); }
  Imf::Rgba& operator[](int i) const { return pixels[i]; }
  Imf::Rgba* row(int y, int width) const { return pixels.get() + static_cast<std::size_t>(y) * width; }
  int count() const { return pixels.count(); }

 private:
  KUtils::PtrArray<Imf::Rgba> pixels;
};

struct EXRChannelKinds {
  bool luminance = false;
  bool alpha = false;
  bool half = true;
  int channels = 0;
};

// Classifies R, G, B, A and Y (one colour channel alone counts as
// luminance) and fills info when given: size and windows from the data and
// display windows, channel count and bits per pixel. For luminance the name
// of its one channel goes to luminanceName.
EXRChannelKinds describeEXRHeader(const Imf::Header& header, IMGINFO* info, KUtils::CharString* luminanceName);

// Throws Iex::InputExc for a header no loader takes: a data window the
// loaders refuse (isLoadableImageSize), one whose offset table (and, without
// compression, pixels) a file of fileSize bytes cannot hold (unknown when
// negative), or tiles no image of this system uses (more than 2^24 pixels
// a tile, or rows of tiles across the data window of more than 2^26
// pixels): OpenEXR would make a buffer of that size before reading a byte
// of pixels.
void checkEXRLimits(const Imf::Header& header, std::int64_t fileSize);

// The slots a picture of colour and alpha, or luminance (its channel named
// luminanceName) and alpha, reads into: slice(component, fill) makes the
// slice of one component of the loader's buffer, with the fill a channel
// missing from the file takes (0, and 1 for alpha).
template <class SliceOf>
void insertPictureSlices(Imf::FrameBuffer& fb, bool luminance, const char* luminanceName, const SliceOf& slice) {
  if (luminance) {
    fb.insert(luminanceName, slice(0, 0.0));
    fb.insert("A", slice(1, 1.0));
  } else {
    fb.insert("R", slice(0, 0.0));
    fb.insert("G", slice(1, 0.0));
    fb.insert("B", slice(2, 0.0));
    fb.insert("A", slice(3, 1.0));
  }
}

// Reads level (its width and height out) of a tiled file into pixels, first
// pixel of the level first. OpenEXR's exceptions pass to the caller; a
// failed allocation throws std::bad_alloc.
void readEXRTiledLevel(const char* name, int level, RgbaArray& pixels, int& width, int& height);

}  // namespace KImage
