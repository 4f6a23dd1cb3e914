#pragma once
// The GUI layer over wxWidgets 3.2 (DLLApp): real windows on the host's
// user-interface thread, run from the message-retrieval hook there (the
// layer starts no thread and runs no message loop of its own).
//
// Where this build differs from the toolkit the layer was designed on (a
// single-byte 2.6 build): texts cross as UTF-8 without loss; key codes
// reach the window objects in the 2.6 numbering (page keys 312 and 313,
// 0x1000016 and 0x1000017 in child windows) translated from 3.x's; the
// toolkit's pending events and idle work run from the WH_GETMESSAGE hook on
// the thread that started it.
#include <cstdint>
#include <string>
#include <vector>

#include "qxgui/genwnd.h"
#include "qxgui/guithread.h"
#include "qxgui/hostfocus.h"

class wxWindow;
class wxMenu;

namespace QX_GUI {

// Starts the toolkit on the calling thread, which becomes the GUI thread,
// and hooks its message retrieval; the handler, or null when no hook can be
// installed or the toolkit cannot start (no display). Once per process;
// later calls answer the same handler.
GUIHandler* startGuiInHostThread(HINSTANCE module, HostFocusCallback* focus);
// The handler started, or null.
GUIHandler* runningGui();

// The 2.6 key code of a 3.x one (page up 366 -> 312, page down 367 -> 313,
// the codes from End to Scroll Lock two higher, from the numeric pad's
// space on two higher).
int legacyKeyCode(int wxKeyCode);

// The toolkit window behind a window object (tests, screenshots).
wxWindow* toolkitWindow(GenWnd* window);
// The toolkit menu behind a menu of this backend (tests), or null.
wxMenu* toolkitMenu(Menu* menu);

// The HSV value adjustment of the system colours (index 1: 0.85, index 10:
// 1.2, or 0.8 when the value is above 0.8), on 0x00RRGGBB.
std::uint32_t adjustColourValue(std::uint32_t rgb, double factor);

// The wildcard string the toolkit gets for a filter list (zero-separated
// description and pattern pairs ending with an empty string): "a|b|c|d".
std::string filterToWildcard(const char* filters);

}  // namespace QX_GUI

namespace QX_GUI {
// What the display shows of a window's client area (X server pixels,
// 0x00RRGGBB, top row first); false when it cannot be read.
bool captureClientArea(GenWnd* window, std::vector<std::uint32_t>& pixels, int& width, int& height);
// Pixels of that form as a PNG file replacing path; empty on success, else
// what failed.
std::string savePixelsPNG(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& path);
// That picture as a PNG file replacing path; empty on success, else what
// failed. The size written comes back in width and height when given.
std::string saveClientAreaPNG(GenWnd* window, const std::string& path, int* width = nullptr, int* height = nullptr);
// The host closing the toolkit's hidden main frame (its close reaches the
// main layer window).
void closeMainFrame();
}  // namespace QX_GUI
