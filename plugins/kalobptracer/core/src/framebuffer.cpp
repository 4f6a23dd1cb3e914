#include "bptcore/framebuffer.h"

namespace bpt {

BPTFrameBuffer::BPTFrameBuffer(int width, int height) : w(width), h(height) {}

int BPTFrameBuffer::addChannel(int type) {
  int id = int(channels.size()) + 1;
  channels.push_back(Channel{id, type, std::vector<float>(std::size_t(w) * std::size_t(h) * 3, 0.0f)});
  return id;
}

int BPTFrameBuffer::channelOfType(int type) const {
  for (const Channel& c : channels)
    if (c.type == type) return c.id;
  return -1;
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
