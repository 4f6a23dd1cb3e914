// The frame buffer the engine renders into: render channels by id (ids
// above 0), found by their channel type (126 the colour channel, 122 the
// real-colour channel), each a plane of colours the size of the image, and
// the notifier of whoever shows the image. BPTFrameTarget is what the
// engine writes through; BPTFrameBuffer keeps the channels in memory (the
// demo, the benchmarks, render servers); the helper writes the renderer's
// own frame buffer through one of its own.
#pragma once

#include <vector>

#include "bptcore/messages.h"

namespace bpt {

constexpr int kChannelColor = 126;
constexpr int kChannelRealColor = 122;

class BPTFrameTarget {
 public:
  virtual ~BPTFrameTarget() = default;
  // The id of a channel of the type, -1 when there is none.
  virtual int channelOfType(int type) = 0;
  virtual bool hasChannel(int id) = 0;
  // One colour at image pixel (x, y); an unknown id or a pixel outside the
  // image writes nothing. Called from the threads that merge results.
  virtual void write(int id, int x, int y, const float rgb[3]) = 0;
  // The notifier; without one (hasNotifier false) nothing is told.
  virtual bool hasNotifier() { return false; }
  virtual void regionStarted(const Region&, const char* /*host*/) {}
  virtual void regionDone(const Region&) {}
  virtual void updateRectangle(const Region&) {}
};

class BPTFrameBuffer final : public BPTFrameTarget {
 public:
  BPTFrameBuffer(int width, int height);
  // A new channel of the type; its id (ids start at 1).
  int addChannel(int type);
  int channelOfType(int type) override;
  bool hasChannel(int id) override { return pixels(id) != nullptr; }
  void write(int id, int x, int y, const float rgb[3]) override;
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
