#include "max/render/bitmapmanager.h"

namespace {
BitmapManager theBitmapManager;

// Columns x .. x + n - 1 of row y lie within a w x h bitmap (in 64 bits:
// no sum of the caller's numbers overflows).
bool within(int x, int y, int n, int w, int h) {
  return n > 0 && x >= 0 && y >= 0 && y < h && static_cast<long long>(x) + n <= w;
}
}  // namespace

BitmapManager* TheManager = &theBitmapManager;

ManagedBitmap::ManagedBitmap(const BitmapInfo& info)
    : info_(info), pixels_(std::size_t(info.Width()) * std::size_t(info.Height())) {}

unsigned short ManagedBitmap::Width() { return static_cast<unsigned short>(info_.Width()); }
unsigned short ManagedBitmap::Height() { return static_cast<unsigned short>(info_.Height()); }

int ManagedBitmap::GetLinearPixels(int x, int y, int n, BMM_Color_fl* out) const {
  if (!out || !within(x, y, n, info_.Width(), info_.Height())) return 0;
  const std::size_t at = std::size_t(y) * std::size_t(info_.Width()) + std::size_t(x);
  for (int i = 0; i < n; i++) out[i] = pixels_[at + std::size_t(i)];
  return 1;
}

int ManagedBitmap::PutPixels(int x, int y, int n, const BMM_Color_fl* in) {
  if (!in || !within(x, y, n, info_.Width(), info_.Height())) return 0;
  const std::size_t at = std::size_t(y) * std::size_t(info_.Width()) + std::size_t(x);
  for (int i = 0; i < n; i++) {
    BMM_Color_fl c = in[i];
    if (!HasAlpha()) c.a = 1.0f;
    pixels_[at + std::size_t(i)] = c;
  }
  return 1;
}

ManagedBitmap* BitmapManager::Create(BitmapInfo* info) {
  if (!info || info->Type() != BMM_FLOAT_RGBA_32) return nullptr;
  if (info->Width() < 1 || info->Height() < 1 || info->Width() > BMM_MAX_SIDE || info->Height() > BMM_MAX_SIDE)
    return nullptr;
  // At most 2^32 pixels of 16 bytes: refused rather than thrown at.
  if (static_cast<long long>(info->Width()) * info->Height() > (1LL << 28)) return nullptr;
  return new ManagedBitmap(*info);
}
