/*
 * Keeps a set of zero-filled RGB float planes of one size, found by an id that counts from 1 or by
 * type, where the first match wins; writes to unknown ids or outside pixels are ignored.
 */
#include "bptcore/framebuffer.h"

namespace bpt {

BPTFrameBuffer::BPTFrameBuffer(int width, int height) : w(width), h(height) {}

int BPTFrameBuffer::addChannel(int type) {
  int id = int(channels.size()) + 1;
  channels.push_back(Channel{id, type, std::vector<float>(std::size_t(w) * std::size_t(h) * 3, 0.0f)});
  return id;
}

int BPTFrameBuffer::channelOfType(int type) {
  for (const Channel& c : channels)
    if (c.type == type) return c.id;
  return -1;
}

void BPTFrameBuffer::write(int id, int x, int y, const float rgb[3]) {
  float* p = pixels(id);
  if (!p || x < 0 || y < 0 || x >= w || y >= h) return;
  // With w = 100, pixel (5, 2) starts at float 3 * 205 = 615.
  float* px = p + 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
  px[0] = rgb[0];
  px[1] = rgb[1];
  px[2] = rgb[2];
}

float* BPTFrameBuffer::pixels(int id) {
  for (Channel& c : channels)
    if (c.id == id) return c.data.data();
  return nullptr;
}

const float* BPTFrameBuffer::pixels(int id) const {
  for (const Channel& c : channels)
    if (c.id == id) return c.data.data();
  return nullptr;
}

}  // namespace bpt
