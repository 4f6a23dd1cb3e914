#include <atomic>

#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/shading/bitmaptex.h"

namespace {
std::atomic<BitmapFileLoader> theLoader{nullptr};
}

void SetBitmapFileLoader(BitmapFileLoader loader) { theLoader.store(loader); }
BitmapFileLoader GetBitmapFileLoader() { return theLoader.load(); }

PBBitmap& PBBitmap::operator=(const PBBitmap& o) {
  if (this != &o) {
    Close();
    fileName = o.fileName;
  }
  return *this;
}

PBBitmap::~PBBitmap() { Close(); }

void PBBitmap::Close() {
  delete bm;
  bm = nullptr;
  loadedFrame_ = 0;
}

BOOL PBBitmap::Load() {
  if (bm) return TRUE;
  const BitmapFileLoader loader = theLoader.load();
  if (!loader || fileName.isNull()) return FALSE;
  bm = loader(fileName.ToUTF8().c_str(), 0);
  loadedFrame_ = 0;
  return bm != nullptr;
}

BOOL PBBitmap::GoTo(TimeValue t) {
  if (!bm && !Load()) return FALSE;
  const int tpf = GetTicksPerFrame() > 0 ? GetTicksPerFrame() : 160;
  const int frame = t / tpf;
  if (frame == loadedFrame_) return TRUE;
  const BitmapFileLoader loader = theLoader.load();
  // A still image is the same at every frame: the loader answers the one
  // frame it has, or nothing, and the frame already loaded stays.
  if (Bitmap* next = loader ? loader(fileName.ToUTF8().c_str(), frame) : nullptr) {
    delete bm;
    bm = next;
    loadedFrame_ = frame;
  }
  return TRUE;
}
