// The frame buffer the engine renders into: render channels by id, each a
// plane of colours the size of the image, with their channel types (126
// the colour channel, 122 the real-colour channel).
#pragma once

#include <mutex>
#include <vector>

namespace bpt {

constexpr int kChannelColor = 126;
constexpr int kChannelRealColor = 122;

class BPTFrameBuffer {
 public:
  BPTFrameBuffer(int width, int height);
  // A new channel of the type; its id (ids start at 1).
  int addChannel(int type);
  // The id of the first channel of the type, -1 when there is none.
  int channelOfType(int type) const;
  // The channel's pixels (3 floats each, rows of rowLength()), null for an
  // unknown id.
  float* pixels(int id);
  const float* pixels(int id) const;
  int width() const { return w; }
  int height() const { return h; }
  int rowLength() const { return w; }

 private:
  struct Channel {
    int id, type;
    std::vector<float> data;
  };
  int w, h;
  std::vector<Channel> channels;
};

}  // namespace bpt
