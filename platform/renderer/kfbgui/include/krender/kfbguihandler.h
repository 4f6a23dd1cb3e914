#pragma once
// The GUI handler the renderer's frame buffer gives its window: the GUI
// layer's backend over the Windows stand-in's windows and device contexts,
// needing no display. Every layer window is a window of the stand-in's
// model (native controls for edit boxes, buttons, check boxes and combo
// boxes), painted through an off-screen pixel context into its surface;
// mouse, key, timer, capture and command messages reach the window's hooks
// with the layer's key codes (page keys 0x1000016 and 0x1000017 in child
// windows). Menus and message boxes are the stand-in's, which its driver
// answers from its queues. One thread: calls run where they are made.
#include <cstdint>
#include <memory>

#include "qxgui/guihandler.h"

namespace KaloRenderer {

// A new handler; the caller owns it.
std::unique_ptr<GUIHandler> createFrameBufferGuiHandler();

// The layer's key code of a Windows virtual key (child windows: the page
// keys as 0x1000016 and 0x1000017).
int layerKeyCode(int virtualKey, bool childWindow);

}  // namespace KaloRenderer
