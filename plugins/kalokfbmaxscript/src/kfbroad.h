// The one road from a script function to the renderer's frame buffer: the
// host's production renderer when it is a Kalo renderer (also behind the
// wrapper renderer, unwrapped once), its frame-buffer access interface,
// the frame buffer, and the window the core's default frame buffer keeps.
// Every call walks it afresh; nothing found is kept.
#pragma once

#include "krender/kalokfb.h"
#include "max/render/renderer.h"

namespace KaloKFBScript {

Renderer* findKaloRenderer();
KUtils::KaloKFB* findKFB();
KFBWnd* findKFBWindow();

}  // namespace KaloKFBScript
