#pragma once
// The depth range of every camera-ray surface for the deep shade-map
// export: after a hit is shaded, its distance in front of the centre camera
// goes to the "Shademap export" channel of the sample (whose minimum and
// maximum the pixel's surfaces then keep), and the ray's weight colour to
// the sub-pixel weight channel when there is one.
//
// Threads: registerIn, setCamera and reset run on the control thread;
// preShade and afterShade on every render thread at once, each on the
// stack of its own thread.
#include <vector>

#include "channelcallbacks/channelcallbacks.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KaloStereo {

class ShadeMapDepth : public KUtils::KaloIntersectionShader2, public KUtils::KaloAfterShadeCallback {
 public:
  ShadeMapDepth();
  ~ShadeMapDepth() override;

  // Render begin: the depth channel in the channel list, the callback in
  // the pre-shade and after-shade lists, a stack per render thread.
  // Render end: out of the lists.
  void registerIn(KUtils::KaloSequenceData& seq, int weightChannelIndex);
  void reset();
  // The camera the depths are measured from, as it stands for the frame.
  void setCamera(const KUtils::Vector& position, const KUtils::Vector& forward);
  int depthChannelIndex() const { return depthIndex; }
  int weightChannelIndex() const { return weightIndex; }
  // Records of hits whose after-shade has not come yet, on one thread.
  std::size_t pendingRecords(int thread) const {
    return thread >= 0 && std::size_t(thread) < stacks.size() ? stacks[std::size_t(thread)].size() : 0;
  }

  int preShade(KUtils::KaloContext& rc) override;
  void afterShade(KUtils::KaloContext& rc) override;

 private:
  struct DepthChannel : KaloChannels::MinMaxChannelCallback {
    const char* getName() const override { return "Shademap export"; }
  } channel;
  struct Record {
    KUtils::Color weight;
    int rayDepth;
  };
  void write(KUtils::KaloContext& rc, const KUtils::Color& weight) const;
  KUtils::KaloSequenceData* seq = nullptr;
  int depthIndex = -1, weightIndex = -1;
  KUtils::Vector position{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, -1.0f};
  std::vector<std::vector<Record>> stacks;
};

}  // namespace KaloStereo
