#pragma once
// The face a texture map that shows a bitmap answers under
// BITMAPTEX_INTERFACE: its bitmap at a time, and the bitmap's pixel size.
#include "max/core/animatable.h"
#include "max/core/maxtypes.h"

constexpr Interface_ID BITMAPTEX_INTERFACE(0x55b4400e, 0x29ff7cc9);

// The pixels of a bitmap.
class BitmapStorage {
 public:
  virtual ~BitmapStorage() = default;
  virtual unsigned short Width() = 0;
  virtual unsigned short Height() = 0;
};

class Bitmap {
 public:
  virtual ~Bitmap() = default;
  // Null: the bitmap holds no pixels.
  virtual BitmapStorage* Storage() = 0;
};

class IBitmapTex : public BaseInterface {
 public:
  Interface_ID GetID() override { return BITMAPTEX_INTERFACE; }
  // Null: no bitmap at time t.
  virtual Bitmap* GetBitmap(TimeValue t) = 0;
};
