#pragma once
// The host's bitmap manager: bitmaps made from a description (type, size,
// flags) that hold their pixels in memory, read and written a row at a
// time. The renderer writes its images (the elements of a bake) into such
// bitmaps; plug-ins read them back as floating-point colours.
#include <vector>

#include "max/core/maxtypes.h"
#include "max/shading/bitmaptex.h"

// Bitmap types.
constexpr int BMM_TRUE_32 = 8;
constexpr int BMM_FLOAT_RGBA_32 = 17;
// Description flags.
constexpr DWORD MAP_HAS_ALPHA = 0x2;
// The largest side the manager makes.
constexpr int BMM_MAX_SIDE = 65536;

struct BMM_Color_fl {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

class KMAX_API BitmapInfo {
 public:
  void SetType(int t) { type_ = t; }
  int Type() const { return type_; }
  void SetWidth(int w) { width_ = w; }
  void SetHeight(int h) { height_ = h; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetFlags(DWORD f) { flags_ = f; }
  DWORD Flags() const { return flags_; }
  void SetCustomFlag(DWORD f) { custom_ = f; }
  DWORD GetCustomFlag() const { return custom_; }

 private:
  int type_ = BMM_TRUE_32, width_ = 0, height_ = 0;
  DWORD flags_ = 0, custom_ = 0;
};

// A bitmap of the manager: floating-point RGBA pixels, row 0 at the top,
// all zero when made.
class KMAX_API ManagedBitmap : public Bitmap, public BitmapStorage {
 public:
  explicit ManagedBitmap(const BitmapInfo& info);
  BitmapStorage* Storage() override { return this; }
  unsigned short Width() override;
  unsigned short Height() override;
  int PixelWidth() const { return info_.Width(); }
  int PixelHeight() const { return info_.Height(); }
  const BitmapInfo& Info() const { return info_; }
  bool HasAlpha() const { return (info_.Flags() & MAP_HAS_ALPHA) != 0; }
  // n pixels of row y from column x; 0 (nothing read or written) when they
  // do not lie within the bitmap, else 1.
  int GetLinearPixels(int x, int y, int n, BMM_Color_fl* out) const;
  int PutPixels(int x, int y, int n, const BMM_Color_fl* in);
  // Releases the bitmap (the manager made it).
  void DeleteThis() { delete this; }

 private:
  BitmapInfo info_;
  std::vector<BMM_Color_fl> pixels_;
};

class KMAX_API BitmapManager {
 public:
  // A new bitmap of the description, or null for a type it does not make
  // (only BMM_FLOAT_RGBA_32) or a size outside 1 to BMM_MAX_SIDE.
  ManagedBitmap* Create(BitmapInfo* info);
};

KMAX_API extern BitmapManager* TheManager;
