#pragma once
// The shade-map reuse ("Use shade map"): a pre-shade of the renderer that
// shades a camera ray's hit from a shade map exported before, when the map
// holds a fragment of the same object at the same distance from the centre
// camera in the pixel the hit projects to. Every other hit (no map, another
// object, another depth, outside the map, an object the helper's list keeps
// out) is shaded as it would be without the reuse.
//
// Threads: load and reset run on the control thread between frames;
// preShade runs on every render thread at once and only reads.
#include <cstdint>

#include <vector>

#include "channelcallbacks/channelcallbacks.h"
#include "kalo/camera.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "shademap/shmapfile.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloStereo {

// Objects the helper's include/exclude list keeps out of the reuse.
class ShadeMapExclusion {
 public:
  virtual int isExcluded(int renderId) = 0;

 protected:
  ~ShadeMapExclusion() = default;
};

class ShadeMapReuse : public KUtils::KaloIntersectionShader2 {
 public:
  ShadeMapReuse();
  ~ShadeMapReuse() override;

  // Render begin: in the sequence's pre-shade list. Render end: out of it,
  // the map released.
  void registerIn(KUtils::KaloSequenceData& seq);
  void reset();
  void setExclusion(ShadeMapExclusion* e) { exclusion = e; }

  // Frame begin: the frame's map, hits matched within `tolerance` times the
  // size of their pixel's footprint; `centre` is the camera whose pixels
  // the map holds as it stands for this frame, `frame` the frame (its
  // camera transforms). False (and the reason in the log) when the map
  // cannot be used for the frame.
  bool load(const char* path, float tolerance, const KUtils::KaloCamera3& centre, const KUtils::KaloFrameData& frame,
            KUtils::ProgressCallback* log);
  bool isUsable() const { return usable; }

  int preShade(KUtils::KaloContext& rc) override;
  // Where the "Shade map" channel stands in the render's channel list (-1:
  // not registered).
  int shadeMapChannelIndex() const { return shadeMapIndex; }

 private:
  // The map's colour of every hit shaded from it.
  struct ShadeMapChannel : KaloChannels::ColorElementChannelCallback {
    const char* getName() const override { return "Shade map"; }
  } shadeMapChannel;
  int shadeMapIndex = -1;
  // Render channels the file holds too: their values come from the map.
  struct Mapping {
    int index;
    const ShmapChannelInfo* file;
  };
  std::vector<Mapping> mappings;
  int specialPosition = -1;  // the mapping of the file's object-id channel
  KUtils::KaloSequenceData* seq = nullptr;
  ShadeMapExclusion* exclusion = nullptr;
  ShmapReader reader;
  bool usable = false;
  float toleranceFactor = 1.0f;
  KUtils::KaloPinholeCamera centreCamera;
  bool cameraChanged = false;
  double mapping[12] = {};  // a point seen by the file's camera to where the current one sees it
  const ShmapChannelInfo *zDepth = nullptr, *renderId = nullptr, *color = nullptr, *alpha = nullptr,
                         *transparency = nullptr, *fourth = nullptr;
};

}  // namespace KaloStereo
