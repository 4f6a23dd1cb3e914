#include "krender/kalokfb.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kalo/regionchannelcallback.h"
#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwindowparts.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/defaultimagewriter.h"
#include "kimage/imageload.h"
#include "kimage/savedispatch.h"
#include "krender/frameoutput.h"
#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"
#include "kutils/replacingfile.h"

namespace KUtils {

namespace {

constexpr const char* kChannelNames[] = {"RGB color", "Alpha"};
constexpr int kChannels = 2;
constexpr const char* kOcioSpaces[] = {"linear", "sRGB", "ACEScg"};
constexpr const char* kOcioDisplays[] = {"sRGB", "Rec.709"};
constexpr const char* kOcioViews[] = {"Standard", "Raw"};
constexpr const char* kIntents[] = {"Perceptual", "Relative colorimetric", "Saturation", "Absolute colorimetric"};
// What a preset file of the frame buffer begins with; the window's own
// formats take their place when the window is behind the frame buffer.
constexpr const char kPresetHeader[] = "kalo frame-buffer preset 1\n";

void copyText(const std::string& text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  const std::size_t n = text.size() < std::size_t(size - 1) ? text.size() : std::size_t(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

template <std::size_t N>
void fillList(KFBStringList& list, const char* const (&items)[N]) {
  for (const char* item : items)
    if (char* copy = kfbStringCopy(item)) list.append(copy);
}

bool regularFile(const char* path) {
  struct stat st {};
  return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A load target of the image library: RGBA floats, 8-bit values as they
// stand (what the frame buffer saved is what it shows).
class LoadTarget : public ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    if (width <= 0 || height <= 0 || (long long)width * height > (1LL << 28)) return 0;
    try {
      pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0.0f);
    } catch (const std::bad_alloc&) {
      pixels.clear();
      return 0;
    }
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float c[4] = {float((packed >> 16) & 255) / 255.0f, float((packed >> 8) & 255) / 255.0f,
                        float(packed & 255) / 255.0f, float(packed >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float color[4]) override {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    for (int k = 0; k < 4; k++) p[k] = color[k];
  }
  int width = 0, height = 0;
  std::vector<float> pixels;
};

// The view-options bits of the script's toggles, by their index; a pair's
// other bit goes off when one of the pair is turned on.
struct ViewBit {
  int index;
  std::uint32_t bit, partner;
};
constexpr ViewBit kViewBits[] = {
    {0, kfbForceClamp, 0},    {1, kfbViewClamped, 0}, {2, kfbPixelInfo, 0},     {3, kfbLevels, 0},
    {4, kfbCurves, 0},        {5, kfbExposure, 0},    {6, kfbSRGB, kfbIcc},     {7, kfbBackground, 0},
    {8, kfbLut, kfbOcio},     {9, kfbOcio, kfbLut},   {11, kfbPixelAspect, 0},  {15, kfbIcc, kfbSRGB},
    {16, kfbWhiteBalance, 0}, {17, kfbHueSat, 0},     {18, kfbColorBalance, 0},
};

const ViewBit* viewBit(int index) {
  for (const ViewBit& v : kViewBits)
    if (v.index == index) return &v;
  return nullptr;
}

void repaint(KFBWnd* w) {
  if (ChanWnd* v = w->getChannelView()) v->invalidate(nullptr, 0);
}

// The main toolbar's button of each toolbar option index (0 none).
int toolbarButton(int index) {
  static const int kIds[] = {200, 201, 202, 203, 204, 205, 210, 0, 209, 212, 213, 214};
  return index >= 0 && index < int(sizeof kIds / sizeof kIds[0]) ? kIds[index] : 0;
}

void fillNames(KFBStringList& list, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (char* copy = kfbStringCopy(n.c_str())) list.append(copy);
}

}  // namespace

char* kfbStringCopy(const char* text) {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// ---- LensEffectsSettings

LensEffectsSettings::LensEffectsSettings() { reset(); }
LensEffectsSettings::~LensEffectsSettings() {
  glareObstacleImage.freeMem();
  glareImage.freeMem();
}

void LensEffectsSettings::reset() {
  bloomOn = 0;
  bloomFill = 1;
  bloomWeight = 20.0f;
  bloomSize = 20.0f;
  bloomShape = 4.0f;
  bloomMode = 0;
  bloomIntensityOn = 0;
  bloomIntensity = 3.0f;
  bloomObjectOn = 0;
  bloomObjectId = 0;
  bloomMaterialOn = 0;
  bloomMaterialId = 0;
  glareOn = 0;
  glareFill = 1;
  glareWeight = 50.0f;
  glareSize = 20.0f;
  glareType = 1;
  glareMode = 0;
  if (glareImage.ptr() == nullptr || *glareImage.ptr()) glareImage.set("");
  if (glareObstacleImage.ptr() == nullptr || *glareObstacleImage.ptr()) glareObstacleImage.set("");
  glareDiffraction = 1;
  glareUseObstacle = 0;
  glareBladesOn = 1;
  glareBlades = 6;
  glareBladesRotation = 0.0f;
  glareFNumber = 8.0f;
  glareIntensityOn = 0;
  glareIntensity = 3.0f;
  glareObjectOn = 0;
  glareObjectId = 0;
  glareMaterialOn = 0;
  glareMaterialId = 0;
  furtherFlag = 1;
}

KFBInfoInterface::~KFBInfoInterface() = default;
KaloKFB::~KaloKFB() = default;

ImageWriterInterface* newDefaultKFBImageWriter() { return newDefaultImageWriter(); }

// ---- The frame buffer's image as the savers read it: colour and alpha.
class DefaultKaloKFB::Pixels : public PixelBufferInterface2 {
 public:
  Pixels(DefaultKaloKFB& fb, bool display) : fb(fb), display(display) {}
  PluginBase* getPlugin() override { return nullptr; }
  int getWidth() override { return fb.width; }
  int getHeight() override { return fb.height; }
  int getChannelCount() override { return kChannels; }
  int getChannelInfo(int index, PixelChannelInfo* out) override {
    if (!out || index < 0 || index >= kChannels) return 0;
    out->type = kChannelTypeColor;
    out->name = kChannelNames[index];
    out->alias = index == 0 ? kAliasImageColor : kAliasImageAlpha;
    return 1;
  }
  int findChannelByAlias(int alias) override {
    return alias == kAliasImageColor ? 0 : (alias == kAliasImageAlpha ? 1 : -1);
  }
  int getPixels(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                int mapperCount, PixelMapper** mappers) override {
    return getPixels2(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, 0);
  }
  int getPixels2(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder, int,
                 PixelMapper**, int) override {
    if (!r || !dst || channel < 0 || channel >= kChannels) return 0;
    if (r->x0 < 0 || r->y0 < 0 || r->x1 > fb.width || r->y1 > fb.height || r->x0 >= r->x1 || r->y0 >= r->y1) return 0;
    const long long w = (long long)r->x1 - r->x0, h = (long long)r->y1 - r->y0;
    const int bytes = pixelFormatSize(format);
    if (bytes <= 0 || w * h * bytes > size) return 0;
    std::int64_t i = 0;
    for (int y = r->y0; y < r->y1; y++)
      for (int x = r->x0; x < r->x1; x++, i++) {
        const float* p = &fb.pixels[(std::size_t(y) * std::size_t(fb.width) + std::size_t(x)) * 4];
        const float a = alpha == 1 ? p[3] : 1.0f;
        float c[3];
        if (channel == 1) {
          c[0] = c[1] = c[2] = p[3];
        } else if (display) {
          KaloFrameOutput::displayColor(p, c);
        } else {
          c[0] = p[0], c[1] = p[1], c[2] = p[2];
        }
        convertColor(c, a, dst, format, i, byteOrder);
      }
    return 1;
  }

 private:
  DefaultKaloKFB& fb;
  bool display;
};

DefaultKaloKFB::DefaultKaloKFB() : parts(std::make_unique<WindowParts>(*this)) {
  stampVariables = &parts->variables;
  parts->channels.append(&parts->color);
  parts->channels.append(&parts->alpha);
}

DefaultKaloKFB::~DefaultKaloKFB() {
  if (parts->window) destroyWindow();
}

void* DefaultKaloKFB::getInterface(std::uint32_t id) {
  if (id == KFBInfoInterface::kInterfaceID) return static_cast<KFBInfoInterface*>(this);
  if (id == KFB_PIXEL_BUFFER_INTERFACE_ID) {
    if (!rawPixels) rawPixels = std::make_unique<Pixels>(*this, false);
    return static_cast<PixelBufferInterface*>(rawPixels.get());
  }
  return nullptr;
}

ErrorCode DefaultKaloKFB::saveImage(const char* path, ImageWriterInterface* writer, std::uint32_t flags, int) {
  const std::unique_ptr<ImageWriterInterface> owned(writer);
  if (!path || !*path) return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_OPEN, "%s", "no file name");
  if (width <= 0 || height <= 0 || pixels.empty())
    return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_INTERNAL, "%s", "the frame buffer holds no image");
  Pixels source(*this, (flags & 0x10) != 0);
  if (writer) {
    // The image library's multichannel writers read a render's regions and
    // channel handlers, which this frame buffer does not keep: its channels
    // are colour and alpha, which an RGBA EXR holds whole. A raw render
    // image it cannot write is refused rather than written without pixels.
    const std::string name = path;
    const std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    if ((flags & 0x100) && (ext == ".exr" || ext == ".EXR")) {
      IMGINFO info;
      info.width = width;
      info.height = height;
      return KImage::saveFloatImageEXR(path, info, pixels.data());
    }
    if (name.size() >= 6 && (name.compare(name.size() - 6, 6, ".klimg") == 0))
      return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_UNSUPPORTED, "%s",
                       "a raw render image holds a render's channels, which this frame buffer does not keep");
    return writer->writeImage(path, -1, &source, int(flags & 0x100), 0);
  }
  if (flags & 0x2) {
    const int c = channel >= 0 && channel < kChannels ? channel : 0;
    return KImage::saveChannelByFormat(path, &source, c, c == 0 ? 1 : -1, -1, 0, 1.0f);
  }
  return KImage::saveChannelsToSeparateFiles(path, &source, -1, 0, '.', 0, 0, 0, 0, 1.0f);
}

ErrorCode DefaultKaloKFB::loadImage(const char* path) {
  if (!regularFile(path)) return makeImgError(IMGERR_OPEN);
  LoadTarget target;
  IMGINFO info;
  ErrorCode e = KImage::LoadImageFile(path, target, &info);
  if (e.getHead()) return e;
  if (target.pixels.empty()) return makeImgError(IMGERR_FORMAT);
  width = target.width;
  height = target.height;
  pixels.swap(target.pixels);
  updateDisplayCore();
  return ErrorCode();
}

void DefaultKaloKFB::setImage(KLRegionData& frame) {
  const int color = frame.findChannelByAlias(kAliasImageColor);
  const int w = frame.getWidth(), h = frame.getHeight();
  if (color < 0 || w <= 0 || h <= 0) return;
  std::vector<float> copy(std::size_t(w) * std::size_t(h) * 4);
  const RegionRect r{0, 0, w, h, 0, 0};
  if (!frame.getPixels2(color, frame.findChannelByAlias(kAliasImageAlpha), &r, kPixelRGBAFloat,
                        int(copy.size() * sizeof(float)), copy.data(), 0, 0, nullptr, 0))
    return;
  width = w;
  height = h;
  pixels.swap(copy);
  updateDisplayCore();
}

// With the window the region is the canvas's rectangle; "region render"
// follows whether one is set.
void DefaultKaloKFB::getRegion(int& left, int& top, int& right, int& bottom) {
  if (window && window->getChannelView()) {
    bool set = false;
    window->getRegion(left, top, right, bottom, set);
    return;
  }
  left = region[0], top = region[1], right = region[2], bottom = region[3];
}

void DefaultKaloKFB::setRegion(int left, int top, int right, int bottom, int enabled) {
  if (window && window->getChannelView()) {
    ChanWnd* view = window->getChannelView();
    view->regionX0 = left, view->regionY0 = top, view->regionX1 = right, view->regionY1 = bottom;
    view->regionShown = enabled != 0;
    if (ToolBar* bar = window->getMainToolbar()) {
      bar->setButtonState(211, enabled ? 1 : 0);
      window->buttonPressed(bar, 211, enabled ? 1 : 0, 0);
    }
    repaint(window);
  }
  region[0] = left, region[1] = top, region[2] = right, region[3] = bottom;
  regionEnabled = enabled ? 1 : 0;
}

// ---- Kept values: an option never set reads 0.

// With a window the options, values and files are the window's own; the
// records below stand for them only while there is none.
int DefaultKaloKFB::getViewOption(int index) {
  if (window) {
    const ViewBit* v = viewBit(index);
    if (!v) return -1;
    const std::uint32_t f = window->displayFlags;
    return (f & v->bit) && !(v->partner && (f & v->partner)) ? 1 : 0;
  }
  return viewOptions.count(index) ? viewOptions[index] : 0;
}
void DefaultKaloKFB::setViewOption(int index, int on, std::uint8_t) {
  if (window) {
    const ViewBit* v = viewBit(index);
    if (!v) return;
    std::uint32_t f = window->displayFlags;
    f = on ? (f | v->bit) & ~v->partner : f & ~v->bit;
    window->setDisplayFlags(f);
    repaint(window);
    return;
  }
  viewOptions[index] = on ? 1 : 0;
}
float DefaultKaloKFB::getCCValue(int index) {
  if (window) {
    switch (index) {
      case 0: return window->getExposure();
      case 1: return window->getContrast();
      case 2: return window->getLevelsBlack();
      case 3: return window->getLevelsWhite();
      case 4: return window->getWhiteBalanceTemperature();
      default: return 0.0f;
    }
  }
  return ccValues.count(index) ? ccValues[index] : 0.0f;
}
void DefaultKaloKFB::setCCValue(int index, float value, std::uint8_t) {
  if (window) {
    switch (index) {
      case 0: window->setExposure(value); break;
      case 1: window->setContrast(value); break;
      case 2: window->setLevelsBlack(value); break;
      case 3: window->setLevelsWhite(value); break;
      case 4: window->setWhiteBalanceTemperature(value); break;
      default: return;
    }
    repaint(window);
    return;
  }
  ccValues[index] = value;
}

void DefaultKaloKFB::getCCColor(int index, float out[3]) {
  if (window && index == 1) {
    window->getHSL(out[0], out[1], out[2]);
    return;
  }
  if (window && index == 0) {
    window->getColorBalance(out, 0);
    return;
  }
  auto it = ccColors.find(index);
  for (int k = 0; k < 3; k++) out[k] = it == ccColors.end() ? 0.0f : it->second[std::size_t(k)];
}

void DefaultKaloKFB::setCCColor(int index, const float values[3], std::uint8_t) {
  if (window && index == 1) {
    window->setHSL(values[0], values[1], values[2]);
    repaint(window);
    return;
  }
  if (window && index == 0) {
    window->setColorBalance(values[0], values[1], values[2], 0, 0);
    repaint(window);
    return;
  }
  ccColors[index] = {values[0], values[1], values[2]};
}

void DefaultKaloKFB::setLevelsChannel(int index, int on, int flag) {
  if (window) {
    window->pressLevelsButton(index, on ? 1 : 0, flag);
    return;
  }
  levelsChannels[index] = on ? 1 : 0;
}
int DefaultKaloKFB::getLevelsChannel(int index) {
  if (window) return window->getLevelsButtonState(index);
  return levelsChannels.count(index) ? levelsChannels[index] : 0;
}
int DefaultKaloKFB::getToolbarOption(int index) {
  if (window) {
    ToolBar* bar = window->getMainToolbar();
    const int id = toolbarButton(index);
    if (!bar || !id || !bar->find(id)) return -1;
    // A greyed button (state 2) is not on.
    const int state = bar->buttonState(id);
    return state == 1 ? 1 : 0;
  }
  return toolbarOptions.count(index) ? toolbarOptions[index] : 0;
}

void DefaultKaloKFB::setToolbarOption(int index, int on, int extra) {
  if (window) {
    ToolBar* bar = window->getMainToolbar();
    const int id = toolbarButton(index);
    if (!bar || !id || !bar->find(id)) return;
    if (id == 214 && bar->buttonState(id) == 2) {
      // Comparing needs two history images: while the button is greyed
      // only the orientation is kept for when it comes.
      window->compareVertical = extra == 1;
      bar->setButtonIconIndex(id, extra == 1 ? 1 : 0);
      return;
    }
    // A press, as the button's own click gives it: duplicating is an act,
    // not a state the button keeps.
    if (id != 209) bar->setButtonState(id, on ? 1 : 0);
    window->buttonPressed(bar, id, on ? 1 : 0, extra);
    return;
  }
  // The duplicate button is pressed, not held.
  if (index != 8) toolbarOptions[index] = on ? 1 : 0;
}

int DefaultKaloKFB::getStampOption(int index) {
  if (window && index == 0 && window->getStampToolbar()) return window->isStampApplied();
  // Alignments: 1 left, 2 centre, 3 right; 4 top, 5 bottom (the stamp's
  // placement 32 is the bottom, anything else the top).
  if (window && index >= 1 && index <= 3) return window->getStampAlignH() == index ? 1 : 0;
  if (window && index == 4) return window->getStampAlignV() != 32 ? 1 : 0;
  if (window && index == 5) return window->getStampAlignV() == 32 ? 1 : 0;
  return stampOptions.count(index) ? stampOptions[index] : 0;
}

void DefaultKaloKFB::setStampOption(int index, int value) {
  if (window && index == 0) window->setStampApplied(value);
  if (window && value && index >= 1 && index <= 3) window->setStampAlignH(index);
  if (window && value && (index == 4 || index == 5)) window->setStampAlignV(index == 4 ? 16 : 32);
  if (window && value && index >= 1 && index <= 5) repaint(window);
  // Alignment words: 1 to 3 across, 4 and 5 up and down; the last one set
  // of each group is the one in force.
  if (index >= 1 && index <= 3)
    for (int i = 1; i <= 3; i++) stampOptions[i] = 0;
  if (index >= 4 && index <= 5)
    for (int i = 4; i <= 5; i++) stampOptions[i] = 0;
  stampOptions[index] = value;
}

void DefaultKaloKFB::getStampText(char* buffer, int size) {
  if (window && window->getStampEdit()) {
    window->getStampText(buffer, size);
    return;
  }
  copyText(stampText, buffer, size);
}

void DefaultKaloKFB::setStampText(const char* text) {
  stampText = text ? text : "";
  if (window) window->setStampText(text);
}

void DefaultKaloKFB::historyCommand(int code, const void* argument) {
  if (KFBHistory::HistoryWnd* h = window ? window->getHistory() : nullptr) {
    switch (code) {
      case 0:
        if (argument) h->selectRow(*static_cast<const int*>(argument));
        break;
      case 1:
        if (argument) {
          h->setEnabled(*static_cast<const std::uint8_t*>(argument) != 0);
          h->updateButtons();
        }
        break;
      case 2: h->setFolder(argument ? static_cast<const char*>(argument) : ""); break;
      case 3:
        // A negative size is no size: the limit stays.
        if (argument && *static_cast<const int*>(argument) >= 0)
          h->setMaxSizeMB(std::uint32_t(*static_cast<const int*>(argument)));
        break;
      case 4: h->saveCurrentImage(); break;
      case 5: h->loadSelected(); break;
      case 6: h->deleteSelected(); break;
      case 7: h->clearHistory(); break;
      case 8: h->setA(); break;
      case 9: h->setB(); break;
      case 10:
        h->setNote(argument ? static_cast<const char*>(argument) : "");
        h->saveNote();
        break;
      default: break;
    }
    return;
  }
  switch (code) {
    case 0:
      if (argument) historySelected = *static_cast<const int*>(argument);
      break;
    case 1:
      if (argument) historyOn = *static_cast<const std::uint8_t*>(argument) ? 1 : 0;
      break;
    case 2: historyFolder = argument ? static_cast<const char*>(argument) : ""; break;
    case 3:
      if (argument) historyMaxSize = *static_cast<const int*>(argument);
      break;
    case 4: historyImages.push_back(pixels); break;
    case 5:
      if (historySelected >= 0 && std::size_t(historySelected) < historyImages.size() &&
          historyImages[std::size_t(historySelected)].size() == pixels.size())
        pixels = historyImages[std::size_t(historySelected)];
      break;
    case 6:
      if (historySelected >= 0 && std::size_t(historySelected) < historyImages.size())
        historyImages.erase(historyImages.begin() + historySelected);
      break;
    case 7: historyImages.clear(); break;
    case 10: historyComment = argument ? static_cast<const char*>(argument) : ""; break;
    default: break;  // 8, 9: compare images, shown only by a window
  }
}

void DefaultKaloKFB::historyQuery(int code, void* out) {
  if (!out) return;
  if (KFBHistory::HistoryWnd* h = window ? window->getHistory() : nullptr) {
    switch (code) {
      case 1: *static_cast<int*>(out) = h->isEnabled() ? 1 : 0; break;
      case 2: copyText(h->getHistoryFolder(), static_cast<char*>(out), 512); break;
      case 3: *static_cast<int*>(out) = int(h->getMaxSizeMB()); break;
      case 11: copyText(h->getNote(), static_cast<char*>(out), 512); break;
      default: break;
    }
    return;
  }
  switch (code) {
    case 1: *static_cast<int*>(out) = historyOn; break;
    case 2: copyText(historyFolder, static_cast<char*>(out), 512); break;
    case 3: *static_cast<int*>(out) = historyMaxSize; break;
    case 11: copyText(historyComment, static_cast<char*>(out), 512); break;
    default: break;
  }
}

void DefaultKaloKFB::getCCFilePath(int kind, char* buffer, int size) {
  if (window) {
    if (buffer && size > 0) buffer[0] = 0;
    switch (kind) {
      case 0: window->getBackgroundImagePath(buffer, size); break;
      case 1: window->getLutFileName(buffer, size); break;
      case 2: window->getOcioConfigPath(buffer, size); break;
      case 3: window->getIccProfilePath(buffer, size); break;
      default: break;
    }
    return;
  }
  copyText(kind >= 0 && kind < 4 ? ccFiles[kind] : std::string(), buffer, size);
}

// With the window the channels are those of the image it shows.
int DefaultKaloKFB::getCurrentChannel() {
  if (window && window->getChannelView()) return window->getChannelView()->getChannel();
  return channel;
}

void DefaultKaloKFB::setCurrentChannel(int index) {
  if (window) {
    KFBCore* core = window->getCore();
    ChanWnd* view = window->getChannelView();
    if (!core || !view) return;
    KLRegionData* image = core->acquireImage();
    const int count = image ? image->getChannelCount() : 0;
    core->releaseImage();
    if (index < 0 || index >= count) return;
    window->selectChannelInList(index);
    view->setChannel(index);
    repaint(window);
    return;
  }
  if (index >= 0 && index < kChannels) channel = index;
}

void DefaultKaloKFB::getChannelNames(KFBStringList& list) {
  if (!window) return fillList(list, kChannelNames);
  KFBCore* core = window->getCore();
  if (!core) return;
  std::vector<std::string> names;
  if (KLRegionData* image = core->acquireImage()) {
    for (int i = 0; i < image->getChannelCount(); i++) {
      PixelChannelInfo info{};
      names.push_back(image->getChannelInfo(i, &info) && info.name ? info.name : "");
    }
  }
  core->releaseImage();
  fillNames(list, names);
}
void DefaultKaloKFB::getOcioColorSpaceItems(KFBStringList& list) {
  if (!window) return fillList(list, kOcioSpaces);
  std::vector<std::string> names;
  window->getOcioInputColorSpaceNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getOcioDisplayDeviceItems(KFBStringList& list) {
  if (!window) return fillList(list, kOcioDisplays);
  std::vector<std::string> names;
  window->getOcioDisplayNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getOcioViewTransformItems(KFBStringList& list) {
  if (!window) return fillList(list, kOcioViews);
  std::vector<std::string> names;
  window->getOcioViewNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getIccRenderIntentItems(KFBStringList& list) {
  if (!window) return fillList(list, kIntents);
  std::vector<std::string> names;
  window->getIccIntentNames(names);
  fillNames(list, names);
}

// Choices: 0 the ICC intent, 1 to 3 the OCIO input, display and view,
// 4 the colour-balance range.
void DefaultKaloKFB::setCCChoice(int index, int item) {
  if (!window) {
    choices[index] = item;
    return;
  }
  switch (index) {
    case 0: window->setIccIntent(item); break;
    case 1: window->selectOcioInputColorSpaceIndex(item); break;
    case 2: window->selectOcioDisplayIndex(item); break;
    case 3: window->selectOcioViewIndex(item); break;
    case 4: window->selectColorBalanceRange(item, 0, 0); break;
    default: return;
  }
  repaint(window);
}
int DefaultKaloKFB::getCCChoice(int index) {
  if (!window) return choices.count(index) ? choices[index] : 0;
  switch (index) {
    case 0: return window->getIccIntent();
    case 1: return window->getOcioInputColorSpaceIndex();
    case 2: return window->getOcioDisplayIndex();
    case 3: return window->getOcioViewIndex();
    case 4: return window->getColorBalanceRange(0, 0);
    default: return -1;
  }
}

namespace {
template <std::size_t N>
bool oneOf(const char* name, const char* const (&items)[N]) {
  if (!name) return false;
  for (const char* item : items)
    if (std::strcmp(item, name) == 0) return true;
  return false;
}
}  // namespace

bool DefaultKaloKFB::setOcioInputColorSpace(const char* name) {
  if (window) return window->setOcioInputColorSpace(name) != 0;
  if (!oneOf(name, kOcioSpaces)) return false;
  ocioInput = name;
  return true;
}

bool DefaultKaloKFB::setOcioDisplayDevice(const char* name) {
  if (window) return window->setOcioDisplayDevice(name) != 0;
  if (!oneOf(name, kOcioDisplays)) return false;
  ocioDisplay = name;
  return true;
}

bool DefaultKaloKFB::setOcioViewTransform(const char* name) {
  if (window) return window->setOcioViewTransform(name) != 0;
  if (!oneOf(name, kOcioViews)) return false;
  ocioView = name;
  return true;
}

bool DefaultKaloKFB::loadFileKind(int kind, const char* path) {
  if (!regularFile(path)) return false;
  ccFiles[kind] = path;
  return true;
}

bool DefaultKaloKFB::loadBkgrImage(const char* path) {
  IMGINFO info;
  if (!regularFile(path) || KImage::LoadImageHeader(path, &info).getHead()) return false;
  if (window) return window->setBackgroundImagePath(path) != 0;
  ccFiles[0] = path;
  return true;
}

bool DefaultKaloKFB::loadLut(const char* path) {
  if (window) return regularFile(path) && window->loadLutFile(path) != 0;
  return loadFileKind(1, path);
}
bool DefaultKaloKFB::loadOcioConfig(const char* path) {
  if (window) return regularFile(path) && window->setOcioConfigPath(path) != 0;
  return loadFileKind(2, path);
}
bool DefaultKaloKFB::loadIcc(const char* path) {
  if (window) return regularFile(path) && window->loadIccProfile(path) != 0;
  return loadFileKind(3, path);
}

bool DefaultKaloKFB::presetFileExists(const char* path) const {
  if (!regularFile(path)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char head[sizeof kPresetHeader] = {};
  const std::size_t n = std::fread(head, 1, sizeof kPresetHeader - 1, f);
  std::fclose(f);
  return n == sizeof kPresetHeader - 1 && std::memcmp(head, kPresetHeader, n) == 0;
}

// With the window its own files are read: a path that names no regular
// file is refused before the window sees it (no dialog, nothing made).
bool DefaultKaloKFB::loadGlobalCCPreset(const char* path) {
  if (window) return regularFile(path) && window->loadCorrections(path) != 0;
  return presetFileExists(path);
}
bool DefaultKaloKFB::loadCCPreset(const char* path, int panel) {
  if (window) return panel >= 0 && panel <= 9 && regularFile(path) && window->loadCorrectionPreset(panel, path) != 0;
  return panel >= 0 && presetFileExists(path);
}
bool DefaultKaloKFB::loadCurve(const char* path) {
  if (window) return regularFile(path) && window->loadCurveFile(path) != 0;
  return presetFileExists(path);
}

namespace {
// A preset written whole beside its target and put in place only then.
bool writePreset(const char* path, const std::string& body) {
  if (!path || !*path) return false;
  ReplacingFile file;
  if (!file.create(path)) return false;
  const std::string text = std::string(kPresetHeader) + body;
  if (!file.write(text.data(), text.size())) {
    file.abandon();
    return false;
  }
  return file.commit();
}
}  // namespace

bool DefaultKaloKFB::saveCurve(const char* path) {
  if (window) return path && *path && window->saveCurveFile(path) != 0;
  return writePreset(path, "curve\n");
}
bool DefaultKaloKFB::saveGlobalCCPreset(const char* path) {
  if (window) return path && *path && window->saveCorrections(path) != 0;
  return writePreset(path, "global\n");
}

bool DefaultKaloKFB::saveCCPreset(const char* path, int panel) {
  if (panel < 0 || panel > 9) return false;
  if (window) return path && *path && window->saveCorrectionPreset(panel, path) != 0;
  return writePreset(path, "panel " + std::to_string(panel) + "\n");
}

void DefaultKaloKFB::resetCC(int panel) {
  if (window) window->resetCorrection(panel, 0, 0);
  switch (panel) {
    case 0: ccValues.erase(0), ccValues.erase(1); break;
    case 1: ccValues.erase(4); break;
    case 2: ccColors.erase(1); break;
    case 3: ccColors.erase(0), choices.erase(4); break;
    case 4: ccValues.erase(2), ccValues.erase(3); break;
    case 6: ccFiles[1].clear(), lutToLog = 0; break;
    case 7: ccFiles[3].clear(), iccBlackPoint = 0, choices.erase(0); break;
    case 8: ccFiles[2].clear(), choices.erase(1), choices.erase(2), choices.erase(3); break;
    case 9: ccFiles[0].clear(), bkgrAsForeground = 0; break;
    default: break;
  }
}

void DefaultKaloKFB::setStereo(int on, int mode) {
  if (window) window->setStereoMode(on ? 1 : 0, mode ? 1 : 0);
  stereoOn = on ? 1 : 0;
  stereoMode = mode ? 1 : 0;
}

void DefaultKaloKFB::getStereo(int* on, int* mode) {
  if (window && window->getCorrectionsToolbar()) {
    int state = 0, shown = 0;
    window->getStereoMode(state, shown);
    if (on) *on = state == 1 ? 1 : 0;
    if (mode) *mode = shown;
    return;
  }
  if (on) *on = stereoOn;
  if (mode) *mode = stereoMode;
}

void DefaultKaloKFB::getOcioInputColorSpace(char* buffer) {
  copyText(ocioInput, buffer, 512);
  if (window) window->getOcioInputColorSpace(buffer);
}
void DefaultKaloKFB::getOcioDisplayDevice(char* buffer) {
  copyText(ocioDisplay, buffer, 512);
  if (window) window->getOcioDisplayDevice(buffer);
}
void DefaultKaloKFB::getOcioViewTransform(char* buffer) {
  copyText(ocioView, buffer, 512);
  if (window) window->getOcioViewTransform(buffer);
}

int DefaultKaloKFB::getBkgrImageAsForeground() {
  return window ? window->getBackgroundAsForeground() : bkgrAsForeground;
}
void DefaultKaloKFB::setBkgrImageAsForeground(int on) {
  if (window) {
    window->setBackgroundAsForeground(on ? 1 : 0);
    repaint(window);
    return;
  }
  bkgrAsForeground = on ? 1 : 0;
}
int DefaultKaloKFB::getLutConvertToLog() { return window ? window->getLutLogSpace() : lutToLog; }
void DefaultKaloKFB::setLutConvertToLog(int on) {
  if (window) {
    window->setLutLogSpace(on ? 1 : 0);
    repaint(window);
    return;
  }
  lutToLog = on ? 1 : 0;
}
int DefaultKaloKFB::getIccBlackPoint() { return window ? window->getIccBlackPointCompensation() : iccBlackPoint; }
void DefaultKaloKFB::setIccBlackPoint(int on) {
  if (window) {
    window->setIccBlackPointCompensation(on ? 1 : 0);
    repaint(window);
    return;
  }
  iccBlackPoint = on ? 1 : 0;
}

void DefaultKaloKFB::clearImage() {
  if (window) window->clearImage();
  for (float& v : pixels) v = 0.0f;
}

// ---- The wrapper renderer: every call goes to the renderer it wraps.

int KaloWrapperRenderer::Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
                              void* defaultLights, int numDefLights, RendProgressCallback* prog) {
  return wrapped ? wrapped->Open(scene, vnode, viewPar, rp, hwnd, defaultLights, numDefLights, prog) : 0;
}

int KaloWrapperRenderer::Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd, RendProgressCallback* prog,
                                ViewParams* viewPar) {
  return wrapped ? wrapped->Render(t, tobm, frp, hwnd, prog, viewPar) : 0;
}

void KaloWrapperRenderer::Close(HWND hwnd, RendProgressCallback* prog) {
  if (wrapped) wrapped->Close(hwnd, prog);
}

}  // namespace KUtils
