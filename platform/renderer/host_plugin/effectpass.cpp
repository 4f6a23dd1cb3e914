/*
 * Runs the host scene's active render effects over the colour channel of an image, and separately
 * loads image files into host bitmaps. For the effects, the colours are copied into a temporary
 * float bitmap, the active effects change that bitmap in list order, and the result is copied back
 * into the same channel. The context carries the size, time, image and render instances to the
 * effects meanwhile. For files, the loader fills a target that owns its bitmap until it is taken.
 */
#include "krender/effectpass.h"

#include <vector>

#include "kimage/imageload.h"
#include "krender/krenderobject.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"
#include "max/core/interface.h"
#include "max/render/bitmapmanager.h"

namespace KUtils {

namespace {

class NoAbort : public CheckAbortCallback {
 public:
  BOOL Check() override { return FALSE; }
  BOOL Progress(int, int) override { return FALSE; }
  void SetTitle(const MCHAR*) override {}
};

class BitmapTarget : public ::ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    if (width <= 0 || height <= 0 || width > BMM_MAX_SIDE || height > BMM_MAX_SIDE) return 0;
    BitmapInfo info;
    info.SetType(BMM_FLOAT_RGBA_32);
    info.SetWidth(width);
    info.SetHeight(height);
    info.SetFlags(MAP_HAS_ALPHA);
    delete bitmap;
    bitmap = TheManager ? TheManager->Create(&info) : nullptr;
    return bitmap != nullptr;
  }
  void freePixels() override {
    delete bitmap;
    bitmap = nullptr;
  }
  void setPixel8(int x, int y, std::uint32_t packed) override {
    // Alpha sits in the top byte, then red, green and blue: 0x80ff0000 becomes red 1, green 0,
    // blue 0 and alpha 128/255, about 0.502.
    const float c[4] = {float((packed >> 16) & 0xff) / 255.0f, float((packed >> 8) & 0xff) / 255.0f,
                        float(packed & 0xff) / 255.0f, float(packed >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float color[4]) override {
    if (!bitmap) return;
    const BMM_Color_fl c{color[0], color[1], color[2], color[3]};
    bitmap->PutPixels(x, y, 1, &c);
  }
  ~BitmapTarget() override { delete bitmap; }
  // Ownership passes to the caller; clearing the pointer keeps the destructor from deleting what
  // was handed out.
  ManagedBitmap* take() {
    ManagedBitmap* b = bitmap;
    bitmap = nullptr;
    return b;
  }

 private:
  int width = 0, height = 0;
  ManagedBitmap* bitmap = nullptr;
};

}  // namespace

Bitmap* loadBitmapFile(const char* path, int) {
  if (!path || !*path) return nullptr;
  BitmapTarget target;
  // A set head means an error; the target's destructor then frees any bitmap already allocated.
  if (KImage::LoadImageFile(path, target, nullptr).getHead()) return nullptr;
  return target.take();
}

int KaloEffectRenderContext::NumRenderInstances() { return instances ? int(instances->size()) : 0; }

RenderInstance* KaloEffectRenderContext::GetRenderInstance(UINT i) {
  if (!instances || i >= instances->size()) return nullptr;
  return (*instances)[i];
}

bool hasActiveEffects(TimeValue t) {
  Interface* ip = GetCOREInterface();
  if (!ip) return false;
  for (int i = 0; i < ip->NumEffects(); i++)
    if (Effect* e = ip->GetEffect(i); e && e->Active(t)) return true;
  return false;
}

void applySceneEffects(KLRegionData& image, TimeValue t, KaloEffectRenderContext& context) {
  Interface* ip = GetCOREInterface();
  if (!ip || !hasActiveEffects(t) || !TheManager) return;
  const int color = image.findChannelByAlias(kAliasImageColor);
  const KLRegionChannel* channel = image.getChannel(color);
  const int w = image.getWidth(), h = image.getHeight();
  if (!channel || !channel->buffer || w <= 0 || h <= 0) return;
  // Only channels of three floats or more carry a colour to change.
  if (channel->type != kChannelTypeColor && channel->type != kChannelTypeAColor) return;
  BitmapInfo info;
  info.SetType(BMM_FLOAT_RGBA_32);
  info.SetWidth(w);
  info.SetHeight(h);
  info.SetFlags(MAP_HAS_ALPHA);
  ManagedBitmap* bm = TheManager->Create(&info);
  if (!bm) return;
  std::vector<BMM_Color_fl> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Elements run row by row: with w 640, pixel (3, 2) is element 2 * 640 + 3 = 1283.
      const float* p = reinterpret_cast<const float*>(channel->buffer->element(y * w + x));
      // Alpha enters as 1 and is not copied back, so a four-float channel keeps its own alpha.
      row[static_cast<std::size_t>(x)] = {p[0], p[1], p[2], 1.0f};
    }
    bm->PutPixels(0, y, w, row.data());
  }
  context.devWidth = w;
  context.devHeight = h;
  context.time = t;
  context.image = &image;
  NoAbort abort;
  for (int i = 0; i < ip->NumEffects(); i++)
    if (Effect* e = ip->GetEffect(i); e && e->Active(t)) e->Apply(t, bm, &context, &abort);
  for (int y = 0; y < h; y++) {
    bm->GetLinearPixels(0, y, w, row.data());
    for (int x = 0; x < w; x++) {
      float* p = reinterpret_cast<float*>(channel->buffer->element(y * w + x));
      const BMM_Color_fl& c = row[static_cast<std::size_t>(x)];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  // The image belongs to the caller, so the context must not keep pointing at it once the effects
  // have run.
  context.image = nullptr;
  bm->DeleteThis();
}

}  // namespace KUtils
