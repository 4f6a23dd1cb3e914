// The frame buffer's window: made and owned here over the frame buffer's
// own GUI handler (the Windows stand-in, no display), handed the listener,
// host name, option and stamp variables, its state kept for the host
// between windows, and told of a render's frames.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kfbwindowparts.h"
#include "kimage/kfbcore.h"
#include "krender/kalokfb.h"
#include "krender/kfbguihandler.h"
#include "krender/kfbhostwindow.h"
#include "kutils/charstring.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"

namespace KUtils {

namespace {

struct StampVariable {
  const char* name;
  const char* description;
};
// The position in this table is the index used by getInfo and getValue, so a new entry needs a
// case with the same number in getValue's switch.
constexpr StampVariable kStampVariables[] = {
    {"frame", "Frames rendered into the frame buffer since it was made"},
    {"width", "Image width in pixels"},
    {"height", "Image height in pixels"},
    {"size", "Image size, width x height"},
    {"renderer", "The renderer's name"},
};
constexpr int kStampVariableCount = int(sizeof kStampVariables / sizeof kStampVariables[0]);

}  // namespace

int FrameStampVariables::getCount() { return kStampVariableCount; }

// Fills a 160-byte record: the name field takes the first 32 bytes and the description the 128
// after it. Returns 0 and leaves the record untouched for a null pointer or an index outside the
// table.
int FrameStampVariables::getInfo(int index, char* record) {
  if (!record || index < 0 || index >= kStampVariableCount) return 0;
  std::memset(record, 0, 160);
  copyStringBounded(record, kStampVariables[index].name, 32);
  copyStringBounded(record + 32, kStampVariables[index].description, 128);
  return 1;
}

// Reads the numbers at the time of the call, so the text follows the current frame count and image
// size. The caller's buffer must have room for 128 bytes.
void FrameStampVariables::getValue(int index, char* buffer) {
  if (!buffer) return;
  std::string v;
  switch (index) {
    case 0: v = std::to_string(frame); break;
    case 1: v = std::to_string(fb.imageWidth()); break;
    case 2: v = std::to_string(fb.imageHeight()); break;
    // An image 640 wide and 480 high gives "640 x 480".
    case 3: v = std::to_string(fb.imageWidth()) + " x " + std::to_string(fb.imageHeight()); break;
    case 4: v = "Kalo"; break;
    // An unknown index falls through with v empty, so the buffer still receives an empty string
    // instead of keeping its old content.
    default: break;
  }
  copyStringBounded(buffer, v.c_str(), 128);
}

// Without a window the copying is put off: the stale flag stays set until getDisplayCore or
// createWindow needs the image.
void DefaultKaloKFB::imageChanged() {
  displayStale = true;
  if (parts->window) updateDisplayCore();
}

KFBCore* DefaultKaloKFB::getDisplayCore() {
  if (displayStale) updateDisplayCore();
  return displayCore.get();
}

// Rebuilds the display core from the kept pixels. The stale flag is cleared even when there is no
// image to copy, in which case the core, possibly still null, stays as it was.
void DefaultKaloKFB::updateDisplayCore() {
  displayStale = false;
  keepImage();
  if (width <= 0 || height <= 0 || pixels.empty()) return;
  if (!displayCore) displayCore = std::make_unique<KFBCore>();
  KFBSettings s;
  s.width = s.fileWidth = width;
  s.height = s.fileHeight = height;
  s.outputKind = 2;
  displayCore->setupImage(kfbKeepImage, &s, &parts->channels);
  KLRegionData region;
  region.setChannels(parts->channels);
  const RegionRect rect{0, 0, width, height, width, height};
  region.setRegion(&rect);
  region.allocateBuffers();
  for (int i = 0; i < width * height; ++i) {
    // Pixels are packed four floats each, so pixel 642 starts at float 2568. The index is widened
    // before the multiplication to keep it out of int range limits.
    const float* p = &pixels[std::size_t(i) * 4];
    float* c = reinterpret_cast<float*>(region.getChannelBuffer(0)->element(i));
    float* a = reinterpret_cast<float*>(region.getChannelBuffer(1)->element(i));
    c[0] = p[0], c[1] = p[1], c[2] = p[2];
    // The second channel's elements are written as three floats too, so the single fourth value is
    // repeated in each.
    a[0] = a[1] = a[2] = p[3];
  }
  displayCore->SetRegion(&region, 0, 0);
  if (KFBWnd* w = parts->window.get()) {
    w->setCore(displayCore.get());
    w->updateChannelList();
  }
}

// Returns 1 when a window exists or was made, 0 when creation failed. The GUI handler is made once
// and reused by later windows.
int DefaultKaloKFB::createWindow(int) {
  if (window) return 1;
  if (!parts->gui) parts->gui = KaloRenderer::createFrameBufferGuiHandler();
  if (displayStale) updateDisplayCore();
  auto w = std::make_unique<KaloRenderer::KFBHostWindow>();
  w->setHostName(hostName.c_str());
  w->setEventListener(listener);
  w->setOption(option);
  w->setStampVariables(stampVariables);
  // updateDisplayCore reaches only a window already held in parts, so this new one must be given
  // the core here.
  w->setCore(displayCore.get());
  // The state the host kept: loaded before the native window exists, so
  // that creation applies it.
  if (!windowState.empty()) {
    PBufStream in;
    in.setBuffer(windowState.data(), static_cast<int>(windowState.size()));
    in.open();
    w->loadState(&in);
  }
  // On failure the local pointer deletes the window and both members stay unset, so a later call
  // can try again.
  if (w->create(parts->gui.get(), nullptr, "Kalo frame buffer", windowFeatures) != 0) return 0;
  w->placeWindows();
  // A plain alias for the object parts->window owns; destroyWindow must clear the two together.
  window = w.get();
  parts->window = std::move(w);
  if (shown) window->show(0);
  return 1;
}

// Showing brings the window up: a script's commands drive it from then on.
void DefaultKaloKFB::show() {
  // Set before createWindow, which reads it to decide whether to show the new window.
  shown = true;
  if (window)
    window->show(0);
  else
    createWindow(0);
}

void DefaultKaloKFB::hide() {
  shown = false;
  if (window) window->hide();
}

// Kept as well as forwarded, so that createWindow can hand the same listener to a later window.
void DefaultKaloKFB::setEventListener(KFBUIEvNotify* l) {
  listener = l;
  if (window) window->setEventListener(l);
}

void DefaultKaloKFB::setHostName(const char* name) {
  if (name && *name) hostName = name;
  if (window) window->setHostName(name);
}

void DefaultKaloKFB::setOption(int value) {
  option = value;
  if (window) window->setOption(value);
}

void DefaultKaloKFB::setStampVariables(StampVariableList* list) {
  stampVariables = list;
  if (window) window->setStampVariables(list);
}

void DefaultKaloKFB::saveWindowState() {
  if (!window) return;
  PMemStream out(1000);
  window->saveState(&out);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(out.getSize()));
  out.open();
  int n = 0;
  if (!bytes.empty()) out.read(bytes.data(), static_cast<int>(bytes.size()), n);
  // A window that writes nothing (never created) leaves the kept state.
  if (!bytes.empty()) windowState.swap(bytes);
}

// The state is saved while the window still exists, then the core is detached, because displayCore
// stays with this object and outlives the window.
void DefaultKaloKFB::destroyWindow() {
  if (!parts->window) {
    window = nullptr;
    return;
  }
  saveWindowState();
  KFBWnd* w = parts->window.get();
  w->setCore(nullptr);
  if (w->getNativeWindow()) w->destroyNative();
  parts->window.reset();
  window = nullptr;
}

StampVariableList* DefaultKaloKFB::frameStampVariables() { return &parts->variables; }

void DefaultKaloKFB::frameStarted() {
  // Counted at the start and with or without a window, so the "frame" stamp already includes the
  // frame being rendered.
  parts->variables.frame++;
  if (window) window->coreEvent(13, nullptr, nullptr, 0, 0);
}

void DefaultKaloKFB::frameFinished() {
  if (window) window->coreEvent(14, nullptr, nullptr, 0, 0);
}

bool DefaultKaloKFB::bucketsFollowMouse(int& x, int& y) {
  // Zeroed first so that the caller gets defined coordinates even when the result is false.
  x = y = 0;
  if (!window || !window->followMouse()) return false;
  window->getMousePixel(x, y);
  return true;
}

}  // namespace KUtils
