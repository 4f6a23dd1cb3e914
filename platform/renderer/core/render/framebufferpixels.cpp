// The frame buffer's render channels behind its reader/writer lock.
#include "kalo/framebufferpixels.h"

#include <mutex>

#include "kalo/render.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"

namespace KUtils {

KaloFrameBufferNotifier::~KaloFrameBufferNotifier() = default;
void KaloFrameBufferNotifier::regionStarted(const RegionRect&, const char*) {}
void KaloFrameBufferNotifier::regionDone(const RegionRect&) {}
void KaloFrameBufferNotifier::updateRect(const RegionRect&) {}

// Waits until running pixel calls end and every acquired image is released, so a thread that still
// holds an image from acquireImage() must not call this. Only the pointer is replaced; the
// previous image is not deleted here.
void KaloFrameBufferPixels::setImage(KLRegionData* i) {
  std::unique_lock<std::shared_mutex> g(lock);
  image = i;
}

// On success the shared lock stays held after the return, which keeps setImage() out until
// releaseImage() is called on the same thread. A null result holds no lock and must not be
// released. While holding the image, work on it directly: the other methods here would lock the
// same mutex again on this thread.
KLRegionData* KaloFrameBufferPixels::acquireImage() {
  lock.lock_shared();
  if (image) return image;
  lock.unlock_shared();
  return nullptr;
}

void KaloFrameBufferPixels::releaseImage() { lock.unlock_shared(); }

// Takes no lock itself: the caller must hold it, and the returned pointer is good only while it
// does.
float* KaloFrameBufferPixels::pixelOf(int channel, int x, int y) {
  if (!image || channel < 0 || channel >= image->channelCount()) return nullptr;
  const int w = image->getWidth(), h = image->getHeight();
  if (x < 0 || y < 0 || x >= w || y >= h) return nullptr;
  // Buffers are made with the image; one that is not there is not made
  // here, under a lock shared with other writers.
  ChunkedBuffer* b = image->getChannelBuffer(channel);
  // Only channels of three floats, 12 bytes an element, can be read or written as colours.
  if (!b || b->getElementSize() != 3 * int(sizeof(float))) return nullptr;
  // Computed in 64 bits because y * w can pass the int range. At width 1920, pixel (5, 2) is
  // element 3845. The count check below comes before the cast back to int.
  const long long i = (long long)y * w + x;
  if (i >= b->getCount()) return nullptr;
  return reinterpret_cast<float*>(b->element(int(i)));
}

int KaloFrameBufferPixels::channelOfType(int type) {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->findChannelByAlias(type) : -1;
}

// The lock is shared although this writes: it protects the image pointer, not the pixels, so
// threads can fill different pixels at once. Callers must keep two threads off the same pixel.
bool KaloFrameBufferPixels::writeColor(int channel, int x, int y, const float rgb[3]) {
  std::shared_lock<std::shared_mutex> g(lock);
  float* p = pixelOf(channel, x, y);
  if (!p) return false;
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
  return true;
}

bool KaloFrameBufferPixels::readColor(int channel, int x, int y, float rgb[3]) {
  std::shared_lock<std::shared_mutex> g(lock);
  float* p = pixelOf(channel, x, y);
  if (!p) return false;
  rgb[0] = p[0];
  rgb[1] = p[1];
  rgb[2] = p[2];
  return true;
}

// Width and height are read under separate locks, so setImage() may run between the two calls. A
// caller that needs a matching pair should read both from an acquired image.
int KaloFrameBufferPixels::getWidth() {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getWidth() : 0;
}

int KaloFrameBufferPixels::getHeight() {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getHeight() : 0;
}

int KaloFrameBufferPixels::getPixels(int channel, int alphaChannel, const RegionRect* r, int format, int size,
                                     void* dst, int byteOrder, int mapperCount, PixelMapper** mappers) {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getPixels(channel, alphaChannel, r, format, size, dst, byteOrder, mapperCount, mappers) : 0;
}

int KaloFrameBufferPixels::getPixels2(int channel, int alphaChannel, const RegionRect* r, int format, int size,
                                      void* dst, int byteOrder, int mapperCount, PixelMapper** mappers, int mode) {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getPixels2(channel, alphaChannel, r, format, size, dst, byteOrder, mapperCount, mappers, mode)
               : 0;
}

int KaloFrameBufferPixels::getChannelCount() {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getChannelCount() : 0;
}

int KaloFrameBufferPixels::getChannelInfo(int index, PixelChannelInfo* out) {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->getChannelInfo(index, out) : 0;
}

// Without an image the answer is -1, since 0 is a valid channel index.
int KaloFrameBufferPixels::findChannelByAlias(int alias) {
  std::shared_lock<std::shared_mutex> g(lock);
  return image ? image->findChannelByAlias(alias) : -1;
}

void* KaloFrameBuffer::getInterface(std::uint32_t id) {
  // The cast fixes which base address goes into the void pointer; the caller must cast it back to
  // PixelBufferInterface* and to no other type.
  if (id == KaloFrameBufferPixels::kFrameBufferInterfaceID) return static_cast<PixelBufferInterface*>(&channelAccess);
  return nullptr;
}

}  // namespace KUtils
