/*
 * The backend-independent part of GUIHandler lives here, along with a null backend that does its
 * work without a toolkit. Style, scale and font settings pass through to the shared GuiMetrics and
 * the process-wide style setting, and a table holds colour overrides. The null backend runs calls
 * at once on the calling thread and gives each window a small heap block as its native window, so
 * GenWnd's creation path works with nothing on screen.
 */
#include "qxgui/guihandler.h"
#include <new>

#include "qxgui/dllappvoid.h"
#include "qxgui/genwnd.h"
#include "qxgui/guimetrics.h"

int GUIHandler::getStyleMode() {
  // An override set through setStyleMode wins; 0 means none, so setting 0 returns to the mapping
  // below. There, setting 1 gives 2, settings 2 to 4 give 4, and anything else gives 1.
  if (styleModeOverride != 0) return styleModeOverride;
  switch (QX_GUI::styleModeSetting()) {
    case 1: return 2;
    case 2:
    case 3:
    case 4: return 4;
    default: return 1;
  }
}

void GUIHandler::setStyleMode(const int& mode) { styleModeOverride = mode; }
void GUIHandler::setUIScale(float scale) { QX_GUI::GuiMetrics::instance().setUIScale(scale); }
void GUIHandler::setFontSize(int size) { QX_GUI::GuiMetrics::instance().setFontSizeOverride(size); }

int GUIHandler::initFontSize() {
  FontDesc font;
  const int r = getDefaultFont(0, &font);
  // Zero is success here; on any other result the default size in GuiMetrics stays as it was, and
  // the caller gets the code.
  if (r == 0) QX_GUI::GuiMetrics::instance().setDefaultFontSize(font.pointSize);
  return r;
}

namespace QX_GUI {
int ColourOverrides::set(int index, std::uint32_t bgr) {
  if (index < 0 || index > 10) return 1;
  // Red and blue swap places and the top byte is dropped: 0x00112233 is stored as 0x00332211. The
  // mask bit records that the slot is set, so black (0) can be told from no override.
  slots[index] = ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
  mask |= 1u << index;
  return 0;
}

bool ColourOverrides::get(int index, std::uint32_t* colour) const {
  if (index < 0 || index > 10 || !(mask & (1u << index))) return false;
  // A null pointer is allowed, for callers that only want to know whether the slot is set.
  if (colour) *colour = slots[index];
  return true;
}
}  // namespace QX_GUI

// The null backend.

int DLLAppVoid::execute(ExecuteCallback* call, int) {
  if (call) call->run(this);
  return 0;
}

void DLLAppVoid::executeAsync(ExecuteCallback* call) {
  if (!call) return;
  call->run(this);
  // The call was handed over with ownership, unlike the one given to execute, which stays the
  // caller's and may be on the stack.
  delete call;
}

namespace {
// What stands for a native window here: the window's address.
struct Placeholder {
  QX_GUI::GenWnd* window;
};
}  // namespace

int DLLAppVoid::createNative(GenWnd* window, GenWnd* parent, const char*, std::uint32_t, std::uint32_t, int, int, int,
                             int, int, int, int) {
  if (!window) return -1;
  // The new block is allocated before the old one is freed, so a failed allocation leaves the
  // window as it was.
  auto* block = new (std::nothrow) Placeholder{window};
  if (!block) return -1;
  // A second creation here replaces this backend's first placeholder (a
  // native window of another backend is not ours to free).
  if (window->getHandler() == this) delete static_cast<Placeholder*>(window->getNativeWindow());
  window->setNativeWindow(block);
  window->setListener(parent);
  window->setHandler(this);
  // onCreate comes last so that an override finds the native window, listener and handler already
  // set.
  window->onCreate();
  return 0;
}

int DLLAppVoid::destroyNative(GenWnd* window) {
  // The placeholder is freed; the window object stays its creator's.
  if (window && window->getHandler() == this) {
    delete static_cast<Placeholder*>(window->getNativeWindow());
    // Clearing the pointer keeps a second destroy, or a later creation here, from freeing the
    // block twice; deleting null does nothing.
    window->setNativeWindow(nullptr);
  }
  return 0;
}

int DLLAppVoid::requestClose(GenWnd* window, int) {
  if (window) window->onClose();
  return 0;
}
