#pragma once
// Reading finished regions: the pixel-buffer interfaces a region exposes next
// to its plug-in identity, the pixel formats they write, and the conversion
// of one channel value into one destination pixel.
//
// Formats: 100-104 one component (8-bit, 16-bit, 32-bit integer, half, float),
// 200-203 RGB (8-bit, 16-bit, half, float), 300-303 RGBA (same). 8- and
// 16-bit components are clamped to [0, 1], scaled by 256 or 65536, rounded
// down and capped; float components are stored unchanged. The byte-order flag
// swaps R and B in the 8- and 16-bit formats only. Half formats are not
// written, and 102 only by integer values.
#include <cstdint>

#include "kplugin/pluginbase.h"
#include "kutils/regionrect.h"

namespace KUtils {

class ColorMapper;
class PixelMapper;

enum PixelFormat : int {
  kPixelGray8 = 100,
  kPixelGray16 = 101,
  kPixelGrayInt32 = 102,
  kPixelGrayHalf = 103,
  kPixelGrayFloat = 104,
  kPixelRGB8 = 200,
  kPixelRGB16 = 201,
  kPixelRGBHalf = 202,
  kPixelRGBFloat = 203,
  kPixelRGBA8 = 300,
  kPixelRGBA16 = 301,
  kPixelRGBAHalf = 302,
  kPixelRGBAFloat = 303,
};

// Bytes per pixel of a format code; 0 for unknown codes.
int pixelFormatSize(int format);

// One channel as the readers see it. name points into the region.
struct PixelChannelInfo {
  std::int32_t type;
  const char* name;
  std::int32_t alias;
};

class PixelBufferInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2005120901ull;

  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_PIXEL_BUFFER_INTERFACE"; }

  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  // Copies rectangle r (region pixels) of channel into dst (size bytes) in
  // format; alphaChannel -1 for none; mappers apply to colour channels. 1 when
  // written, 0 when refused (nothing written then).
  virtual int getPixels(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst,
                        int byteOrder, int mapperCount, PixelMapper** mappers) = 0;
  virtual int getChannelCount() = 0;
  virtual int getChannelInfo(int index, PixelChannelInfo* out) = 0;
  // The highest channel index of this alias, or -1.
  virtual int findChannelByAlias(int alias) = 0;
};

class PixelBufferInterface2 : public PixelBufferInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2010111001ull;

  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_PIXEL_BUFFER_INTERFACE2"; }

  // getPixels with the read mode: 0 raw, 1 display (mappers told so), 2
  // vectors and two-float values written unshifted in float formats.
  virtual int getPixels2(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst,
                         int byteOrder, int mapperCount, PixelMapper** mappers, int mode) = 0;
};

// One value written as pixel i of dst in format f. byteOrder non-zero swaps
// R and B in the 8- and 16-bit formats.
void convertFloat(float v, float a, void* dst, int f, std::int64_t i, int byteOrder);
void convertAColor(const float c[4], void* dst, int f, std::int64_t i, int byteOrder);
void convertColor(const float c[3], float a, void* dst, int f, std::int64_t i, int byteOrder);
void convertVector(const float v[3], float a, void* dst, int f, std::int64_t i, int byteOrder, int mode);
void convertFloat2(const float u[2], float a, void* dst, int f, std::int64_t i, int byteOrder, int mode);
void convertInteger(std::int32_t n, float a, void* dst, int f, std::int64_t i, int byteOrder);

// The display colour of an integer (render IDs): neighbouring integers get
// very different colours.
void idColor(std::int32_t n, float out[3]);

// Maps a colour premultiplied by alpha: divided by alpha where |alpha| >
// 1e-6, mapped, multiplied back there. out may be color.
void mapUnpremultiplied(float out[3], const float color[3], const float alpha[3], ColorMapper* mapper, double x,
                        void* context);

}  // namespace KUtils
