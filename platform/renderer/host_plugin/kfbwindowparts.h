#pragma once
// What the frame buffer keeps for its window: the GUI handler, the window
// it owns and the channels of the core its canvas shows.
#include <memory>

#include "kalo/channels/imagechannels.h"
#include "kfbwnd/stamp.h"
#include "krender/kalokfb.h"
#include "krender/kfbhostwindow.h"
#include "qxgui/guihandler.h"

namespace KUtils {

// The renderer core's stamp variables: what the frame buffer knows of the
// frame it shows.
class FrameStampVariables : public StampVariableList {
 public:
  explicit FrameStampVariables(const DefaultKaloKFB& fb) : fb(fb) {}
  int getCount() override;
  int getInfo(int index, char* record) override;
  void getValue(int index, char* buffer) override;
  int frame = 0;  // frames begun

 private:
  const DefaultKaloKFB& fb;
};

struct DefaultKaloKFB::WindowParts {
  explicit WindowParts(const DefaultKaloKFB& fb) : variables(fb) {}
  FrameStampVariables variables;
  std::unique_ptr<GUIHandler> gui;
  std::unique_ptr<KaloRenderer::KFBHostWindow> window;
  ColorChannelCallback color;
  AlphaChannelCallback alpha;
  Table<RegionChannelCallback*> channels;
};

}  // namespace KUtils
