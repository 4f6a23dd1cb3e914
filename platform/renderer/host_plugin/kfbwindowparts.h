#pragma once
// What the frame buffer keeps for its window: the GUI handler, the window
// it owns and the channels of the core its canvas shows.
#include <memory>

#include "kalo/channels/imagechannels.h"
#include "krender/kalokfb.h"
#include "krender/kfbhostwindow.h"
#include "qxgui/guihandler.h"

namespace KUtils {

struct DefaultKaloKFB::WindowParts {
  std::unique_ptr<GUIHandler> gui;
  std::unique_ptr<KaloRenderer::KFBHostWindow> window;
  ColorChannelCallback color;
  AlphaChannelCallback alpha;
  Table<RegionChannelCallback*> channels;
};

}  // namespace KUtils
