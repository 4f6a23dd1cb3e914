/*
 * Holds one RGBA float image and puts a command layer over an optional window that shows it. An
 * image comes in by copy (setImage), from a file (loadImage) or on loan (lendImage); keepImage
 * turns a loan into a copy before the pixels are read or saved. The savers see that image through
 * the nested Pixels class, as a two-channel pixel buffer. The commands for corrections, toolbar,
 * stamp, history and colour management test for the window first and then forward to it, usually
 * with a repaint when the picture changes. The wrapper renderer at the end only passes calls to
 * the renderer it holds.
 */
#include "krender/kalokfb.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kalo/regionchannelcallback.h"
#include "kfbhistory/history.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwindowparts.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/defaultimagewriter.h"
#include "kimage/imageload.h"
#include "kimage/kfbcore.h"
#include "kimage/savedispatch.h"
#include "krender/frameoutput.h"
#include "krender/log.h"
#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"

namespace KUtils {

namespace {

// The position in this table is the channel number Pixels answers to: 0 is colour, 1 is alpha.
// findChannelByAlias and getPixels2 rely on the same order, and kChannels must match the number of
// names.
constexpr const char* kChannelNames[] = {"RGB color", "Alpha"};
constexpr int kChannels = 2;

// Writes at most size - 1 bytes and then the terminator, so a size of 4 turns "abcdef" into "abc".
// A null buffer or a size below 1 writes nothing.
void copyText(const std::string& text, char* buffer, int size) {
  if (!buffer || size < 1) return;
  const std::size_t n = text.size() < std::size_t(size - 1) ? text.size() : std::size_t(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// Null and empty paths are refused before stat sees them. stat follows symbolic links, so a link
// to a file passes while a folder or a device does not.
bool regularFile(const char* path) {
  struct stat st {};
  return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A load that answered 0: what it was, the file and the window's reason
// go to the renderer's log (and from there to standard error).
bool reportLoad(bool ok, KFBWnd* window, const char* what, const char* path) {
  // Success passes straight through, so a caller can wrap its whole load condition in this call
  // and return the result.
  if (ok) return true;
  if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback()) {
    // The order of the reasons matters: the window is read only in the last two arms, after the
    // first has ruled out a null one. A bad path comes before the window's own text, because the
    // window was not asked to load in that case.
    const std::string why = !window                          ? std::string("no frame-buffer window")
                            : !regularFile(path)             ? std::string("not a regular file")
                            : window->getLoadError().empty() ? std::string("not loaded")
                                                             : window->getLoadError();
    log->message(0, KUtils::levelWarning, "[KFB] %s \"%s\" not loaded: %s; the previous one stays in use", what,
                 path ? path : "", why.c_str());
  }
  return false;
}

// A load target of the image library: RGBA floats, 8-bit values as they
// stand (what the frame buffer saved is what it shows).
class LoadTarget : public ImgBuffer {
 public:
  // Only records the size; allocate makes the memory from it, so the size has to be set first.
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    // The product is taken in 64 bits so it cannot wrap before the comparison. The limit is 2^28
    // pixels: 16384 x 16384 is exactly that and still passes, which is 4 GiB at four floats a
    // pixel.
    if (width <= 0 || height <= 0 || (long long)width * height > (1LL << 28)) return 0;
    // Running out of memory becomes the answer 0, so the exception does not travel through the
    // image library.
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
    // Alpha sits in the top byte, then red, green and blue: 0x80FF0000 gives red 1, green 0, blue
    // 0 and alpha 128/255, about 0.502.
    const float c[4] = {float((packed >> 16) & 255) / 255.0f, float((packed >> 8) & 255) / 255.0f,
                        float(packed & 255) / 255.0f, float(packed >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float color[4]) override {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Rows follow each other without gaps, four floats a pixel: in an image 10 wide, pixel x 2, y
    // 1 starts at float (1 * 10 + 2) * 4 = 48.
    float* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    for (int k = 0; k < 4; k++) p[k] = color[k];
  }
  int width = 0, height = 0;
  std::vector<float> pixels;
};

// The view-options bits of the script's toggles, by their index; a pair's
// other bit goes off when one of the pair is turned on.
struct ViewBit {
  // The index is the script's number for the toggle, not a bit position. A partner of 0 means the
  // toggle has no counterpart.
  int index;
  std::uint32_t bit, partner;
};
// Each pair is entered from both sides (sRGB with ICC, LUT with OCIO), so turning on either one
// clears the other. Indices 10, 12, 13 and 14 have no entry; for them viewBit answers null and
// getViewOption -1.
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

// The window is used without a test, so callers check it first. A window that has no canvas yet is
// simply not repainted.
void repaint(KFBWnd* w) {
  if (ChanWnd* v = w->getChannelView()) v->invalidate(nullptr, 0);
}

// The main toolbar's button of each toolbar option index (0 none).
int toolbarButton(int index) {
  // Option 6 is button 210 and option 8 is button 209, while option 7 has the id 0, which callers
  // treat like an index out of range. The bound comes from the table's size, so an added entry is
  // reachable at once.
  static const int kIds[] = {200, 201, 202, 203, 204, 205, 210, 0, 209, 212, 213, 214};
  return index >= 0 && index < int(sizeof kIds / sizeof kIds[0]) ? kIds[index] : 0;
}

// Each entry is a separate kfbStringCopy; a name whose copy could not be allocated is left out
// rather than appended as null.
void fillNames(KFBStringList& list, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (char* copy = kfbStringCopy(n.c_str())) list.append(copy);
}

}  // namespace

// The copy comes from malloc, so it is released with free and not with delete. Null text gives an
// empty string; a null result means the allocation failed.
char* kfbStringCopy(const char* text) {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  // n + 1 bytes take the terminator along.
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// ---- LensEffectsSettings

LensEffectsSettings::LensEffectsSettings() { reset(); }
LensEffectsSettings::~LensEffectsSettings() {
  glareObstacleImage.freeMem();
  glareImage.freeMem();
}

// The constructor runs this too, so it must give a value to every setting without relying on an
// earlier one.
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
  // Only a null or non-empty path is set; one that is already empty text is left alone.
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

// A writer made here can be given to saveImage, which deletes it.
ImageWriterInterface* newDefaultKFBImageWriter() { return newDefaultImageWriter(); }

// ---- The frame buffer's image as the savers read it: colour and alpha.
class DefaultKaloKFB::Pixels : public PixelBufferInterface2 {
 public:
  // Keeps a reference, so it must not outlive the frame buffer. `display` decides whether colour
  // is handed out as shown on screen or as stored.
  Pixels(DefaultKaloKFB& fb, bool display) : fb(fb), display(display) {}
  PluginBase* getPlugin() override { return nullptr; }
  int getWidth() override { return fb.imageWidth(); }
  int getHeight() override { return fb.imageHeight(); }
  int getChannelCount() override { return kChannels; }
  int getChannelInfo(int index, PixelChannelInfo* out) override {
    if (!out || index < 0 || index >= kChannels) return 0;
    // The name points to constant text that lives as long as the program, so the reader has
    // nothing to free.
    out->type = kChannelTypeColor;
    out->name = kChannelNames[index];
    out->alias = index == 0 ? kAliasImageColor : kAliasImageAlpha;
    return 1;
  }
  // The answer is an index for getPixels, or -1 for an alias that is neither image colour nor
  // image alpha.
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
    // A loan has to be copied before the bounds test, because the copy sets the width and height
    // the rectangle is tested against.
    fb.keepImage();
    // x1 and y1 are exclusive. The rectangle must lie wholly inside the image: one that sticks out
    // or is empty is refused, not clipped.
    if (r->x0 < 0 || r->y0 < 0 || r->x1 > fb.width || r->y1 > fb.height || r->x0 >= r->x1 || r->y0 >= r->y1) return 0;
    const long long w = (long long)r->x1 - r->x0, h = (long long)r->y1 - r->y0;
    const int bytes = pixelFormatSize(format);
    // `size` is the room at dst in bytes. A 100 x 50 rectangle at 16 bytes a pixel needs 80000,
    // and one byte less is refused. A format without a positive size is refused too.
    if (bytes <= 0 || w * h * bytes > size) return 0;
    // Counts pixels in the destination, which is packed: the rectangle's first pixel is 0 wherever
    // it lies in the image, and the count runs on from row to row.
    std::int64_t i = 0;
    for (int y = r->y0; y < r->y1; y++)
      for (int x = r->x0; x < r->x1; x++, i++) {
        const float* p = &fb.pixels[(std::size_t(y) * std::size_t(fb.width) + std::size_t(x)) * 4];
        // `alpha` is the index of the channel to take alpha from. Only 1 names one here; anything
        // else, such as -1, gives opaque pixels.
        const float a = alpha == 1 ? p[3] : 1.0f;
        float c[3];
        // Alpha is tested before the display conversion, so its values go out unchanged as grey
        // even when display colours are asked for.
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
  // Points into parts, so it is valid only as long as parts is.
  stampVariables = &parts->variables;
  // Colour is appended before alpha, the order of kChannelNames.
  parts->channels.append(&parts->color);
  parts->channels.append(&parts->alpha);
}

DefaultKaloKFB::~DefaultKaloKFB() {
  // The window goes while the parts and the image still exist: members are destroyed only after
  // this body has run.
  if (parts->window) destroyWindow();
}

void* DefaultKaloKFB::getInterface(std::uint32_t id) {
  // The caller gets a bare void pointer, so it must be cast to the very interface the id names;
  // the address of another base could differ.
  if (id == KFBInfoInterface::kInterfaceID) return static_cast<KFBInfoInterface*>(this);
  if (id == KFB_PIXEL_BUFFER_INTERFACE_ID) {
    // Made at the first request and kept, so later requests get the same object. It belongs to the
    // frame buffer and gives the stored colours without display conversion.
    if (!rawPixels) rawPixels = std::make_unique<Pixels>(*this, false);
    return static_cast<PixelBufferInterface*>(rawPixels.get());
  }
  return nullptr;
}

ErrorCode DefaultKaloKFB::saveImage(const char* path, ImageWriterInterface* writer, std::uint32_t flags, int) {
  // Takes ownership of the writer at once, so it is deleted on every way out, the early errors
  // included. Callers must not use it again.
  const std::unique_ptr<ImageWriterInterface> owned(writer);
  if (!path || !*path) return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_OPEN, "%s", "no file name");
  // Until a loan is copied, width, height and pixels still describe the image before it, so this
  // comes before the test for an empty image.
  keepImage();
  if (width <= 0 || height <= 0 || pixels.empty())
    return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_INTERNAL, "%s", "the frame buffer holds no image");
  // Bit 0x10 asks for display colours. It acts only where the pixels are read through `source`:
  // the EXR branch below takes the stored floats directly.
  Pixels source(*this, (flags & 0x10) != 0);
  if (writer) {
    // The image library's multichannel writers read a render's regions and
    // channel handlers, which this frame buffer does not keep: its channels
    // are colour and alpha, which an RGBA EXR holds whole. A raw render
    // image it cannot write is refused rather than written without pixels.
    const std::string name = path;
    // The length test keeps size() - 4 from wrapping round for names shorter than four characters.
    const std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    if ((flags & 0x100) && (ext == ".exr" || ext == ".EXR")) {
      IMGINFO info;
      info.width = width;
      info.height = height;
      return KImage::saveFloatImageEXR(path, info, pixels.data());
    }
    if (name.size() >= 6 && (name.compare(name.size() - 6, 6, ".klimg") == 0)) {
      // The window's image holds the render's channels: the raw image is
      // its, with the stamp and overlay texts it shows.
      if (KFBCore* core = window ? window->getCore() : nullptr)
        if (core->hasImage()) {
          // The two callbacks append the window's stamp and overlay records while the file is
          // being written. A true answer is success, returned as an empty ErrorCode.
          if (KFBHistory::writeHistoryImage(
                  path, core, 0, 0, nullptr, 0, [&](PStream& s) { return window->writeStampRecord(s); },
                  [&](PStream& s) { return window->writeOverlayRecord(s); }, nullptr, 0, nullptr, 0, nullptr, 0))
            return ErrorCode();
          return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_WRITE, "%s",
                           "the raw render image could not be written");
        }
      return ErrorCode("DefaultKaloKFB::saveImage", IMGERR_UNSUPPORTED, "%s",
                       "a raw render image holds a render's channels, which this frame buffer does not keep");
    }
    return writer->writeImage(path, -1, &source, int(flags & 0x100), 0);
  }
  // Without a writer the file format routines do the work: bit 0x2 saves only the channel on show,
  // otherwise each channel goes to a file of its own.
  if (flags & 0x2) {
    const int shown = getCurrentChannel();
    // The window counts the channels of its own image, which may have more than the two kept here:
    // with channel 5 on show, colour is saved.
    const int c = shown >= 0 && shown < kChannels ? shown : 0;
    // Colour takes channel 1 along as its alpha; the alpha channel is saved alone, with -1 for no
    // alpha.
    return KImage::saveChannelByFormat(path, &source, c, c == 0 ? 1 : -1, -1, 0, 1.0f);
  }
  return KImage::saveChannelsToSeparateFiles(path, &source, -1, 0, '.', 0, 0, 0, 0, 1.0f);
}

ErrorCode DefaultKaloKFB::loadImage(const char* path) {
  if (!regularFile(path)) return makeImgError(IMGERR_OPEN);
  // The file is read into a local target and swapped in only after every check, so a failed load
  // leaves the present image as it was.
  LoadTarget target;
  IMGINFO info;
  ErrorCode e = KImage::LoadImageFile(path, target, &info);
  if (e.getHead()) return e;
  if (target.pixels.empty()) return makeImgError(IMGERR_FORMAT);
  // A loan still open would make the next keepImage overwrite the loaded picture.
  lent = nullptr;
  width = target.width;
  height = target.height;
  pixels.swap(target.pixels);
  imageChanged();
  return ErrorCode();
}

// Reads the frame's colour, with its alpha, into a fresh buffer and swaps it in last. A frame
// without colour, an empty one or a failed read answers false and leaves the kept image and its
// size alone.
bool DefaultKaloKFB::copyImage(KLRegionData& frame) const {
  const int color = frame.findChannelByAlias(kAliasImageColor);
  const int w = frame.getWidth(), h = frame.getHeight();
  if (color < 0 || w <= 0 || h <= 0) return false;
  std::vector<float> copy(std::size_t(w) * std::size_t(h) * 4);
  const RegionRect r{0, 0, w, h, 0, 0};
  if (!frame.getPixels2(color, frame.findChannelByAlias(kAliasImageAlpha), &r, kPixelRGBAFloat,
                        int(copy.size() * sizeof(float)), copy.data(), 0, 0, nullptr, 0))
    return false;
  width = w;
  height = h;
  pixels.swap(copy);
  return true;
}

void DefaultKaloKFB::setImage(KLRegionData& frame) {
  // Any loan ends here even if the copy then fails; in that case the earlier image stays and no
  // change is announced.
  lent = nullptr;
  if (copyImage(frame)) imageChanged();
}

void DefaultKaloKFB::lendImage(KLRegionData& frame) {
  // Only the pointer is kept, so the frame must stay alive until keepImage has copied it or
  // another image has replaced it. This saves the copy when nobody reads the pixels.
  lent = &frame;
  imageChanged();
}

// Const so that readers can call it whenever they need pixels; without a loan it returns at once.
void DefaultKaloKFB::keepImage() const {
  if (!lent) return;
  KLRegionData* frame = lent;
  // Cleared before the copy and whatever its result, so a lent frame is read at most once.
  lent = nullptr;
  copyImage(*frame);
}

// With the window the region is the canvas's rectangle; "region render"
// follows whether one is set.
void DefaultKaloKFB::getRegion(int& left, int& top, int& right, int& bottom) {
  // The window answers only once it has a canvas. Its `set` flag is dropped here: the caller gets
  // the coordinates alone.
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
    // The canvas gets the new rectangle before the button is pressed, so whatever the press sets
    // off finds it in place.
    view->regionX0 = left, view->regionY0 = top, view->regionX1 = right, view->regionY1 = bottom;
    view->regionShown = enabled != 0;
    if (ToolBar* bar = window->getMainToolbar()) {
      bar->setButtonState(211, enabled ? 1 : 0);
      window->buttonPressed(bar, 211, enabled ? 1 : 0, 0);
    }
    repaint(window);
  }
  // Kept up to date with a window as well, so getRegion still answers the last rectangle set here
  // once the window is gone.
  region[0] = left, region[1] = top, region[2] = right, region[3] = bottom;
  regionEnabled = enabled ? 1 : 0;
}

// ---- The command interface: every command is the window's. Without a
// window there is nothing to drive: getters answer what the window's own
// operations answer without their panel (levels white 1.0, choices -1,
// toggles "no state"), setters do nothing, loads and saves fail.

namespace {

// The window's lens-effects record and the script's carry the same fields.
void toWindow(const LensEffectsSettings& s, KFBLensSettings& o) {
  // A field added to the records has to be copied both here and in fromWindow, or reading the
  // settings and setting them again loses it.
  o.bloomOn = s.bloomOn, o.bloomFill = s.bloomFill, o.bloomMode = s.bloomMode;
  o.bloomWeight = s.bloomWeight, o.bloomSize = s.bloomSize, o.bloomShape = s.bloomShape;
  o.bloomIntensityOn = s.bloomIntensityOn, o.bloomObjectOn = s.bloomObjectOn, o.bloomMaterialOn = s.bloomMaterialOn;
  o.bloomIntensity = s.bloomIntensity, o.bloomObjectId = s.bloomObjectId, o.bloomMaterialId = s.bloomMaterialId;
  o.glareOn = s.glareOn, o.glareFill = s.glareFill, o.glareMode = s.glareMode, o.glareType = s.glareType;
  o.glareWeight = s.glareWeight, o.glareSize = s.glareSize;
  o.glareDiffraction = s.glareDiffraction, o.glareUseObstacle = s.glareUseObstacle;
  // A path that was never set may be null; it goes over as empty text.
  o.glareImage = s.glareImage.ptr() ? s.glareImage.ptr() : "";
  o.glareObstacleImage = s.glareObstacleImage.ptr() ? s.glareObstacleImage.ptr() : "";
  o.glareFNumber = s.glareFNumber, o.glareBladesOn = s.glareBladesOn, o.glareBlades = s.glareBlades;
  o.glareBladesRotation = s.glareBladesRotation;
  o.glareIntensityOn = s.glareIntensityOn, o.glareObjectOn = s.glareObjectOn, o.glareMaterialOn = s.glareMaterialOn;
  o.glareIntensity = s.glareIntensity, o.glareObjectId = s.glareObjectId, o.glareMaterialId = s.glareMaterialId;
  o.furtherFlag = s.furtherFlag;
}

void fromWindow(const KFBLensSettings& s, LensEffectsSettings& o) {
  o.bloomOn = s.bloomOn, o.bloomFill = s.bloomFill, o.bloomMode = s.bloomMode;
  o.bloomWeight = s.bloomWeight, o.bloomSize = s.bloomSize, o.bloomShape = s.bloomShape;
  o.bloomIntensityOn = s.bloomIntensityOn, o.bloomObjectOn = s.bloomObjectOn, o.bloomMaterialOn = s.bloomMaterialOn;
  o.bloomIntensity = s.bloomIntensity, o.bloomObjectId = s.bloomObjectId, o.bloomMaterialId = s.bloomMaterialId;
  o.glareOn = s.glareOn, o.glareFill = s.glareFill, o.glareMode = s.glareMode, o.glareType = s.glareType;
  o.glareWeight = s.glareWeight, o.glareSize = s.glareSize;
  o.glareDiffraction = s.glareDiffraction, o.glareUseObstacle = s.glareUseObstacle;
  o.glareImage.set(s.glareImage.c_str());
  o.glareObstacleImage.set(s.glareObstacleImage.c_str());
  o.glareFNumber = s.glareFNumber, o.glareBladesOn = s.glareBladesOn, o.glareBlades = s.glareBlades;
  o.glareBladesRotation = s.glareBladesRotation;
  o.glareIntensityOn = s.glareIntensityOn, o.glareObjectOn = s.glareObjectOn, o.glareMaterialOn = s.glareMaterialOn;
  o.glareIntensity = s.glareIntensity, o.glareObjectId = s.glareObjectId, o.glareMaterialId = s.glareMaterialId;
  o.furtherFlag = s.furtherFlag;
}

}  // namespace

void DefaultKaloKFB::getLensEffects(LensEffectsSettings& out) {
  // Without a window the caller's settings stay as they were.
  if (!window) return;
  KFBLensSettings s;
  window->getLensEffectsSettings(s);
  fromWindow(s, out);
}

void DefaultKaloKFB::setLensEffects(const LensEffectsSettings& settings) {
  if (!window) return;
  KFBLensSettings s;
  toWindow(settings, s);
  window->setLensEffectsSettings(s);
}

int DefaultKaloKFB::getViewOption(int index) {
  const ViewBit* v = window ? viewBit(index) : nullptr;
  // -1 stands for no state: there is no window or the index is not in the table.
  if (!v) return -1;
  const std::uint32_t f = window->displayFlags;
  // A paired toggle is on only while its partner is off: with kfbSRGB and kfbIcc both set, options
  // 6 and 15 both answer 0.
  return (f & v->bit) && !(v->partner && (f & v->partner)) ? 1 : 0;
}

void DefaultKaloKFB::setViewOption(int index, int on, std::uint8_t) {
  const ViewBit* v = window ? viewBit(index) : nullptr;
  if (!v) return;
  std::uint32_t f = window->displayFlags;
  // Turning one on clears its partner in the same step: option 8 sets kfbLut and drops kfbOcio.
  // Turning one off leaves the partner as it is, so both may be off.
  f = on ? (f | v->bit) & ~v->partner : f & ~v->bit;
  window->setDisplayFlags(f);
  repaint(window);
}

float DefaultKaloKFB::getCCValue(int index) {
  if (!window) return index == 3 ? 1.0f : 0.0f;
  switch (index) {
    case 0: return window->getExposure();
    case 1: return window->getContrast();
    case 2: return window->getLevelsBlack();
    case 3: return window->getLevelsWhite();
    case 4: return window->getWhiteBalanceTemperature();
    default: return 0.0f;
  }
}

void DefaultKaloKFB::setCCValue(int index, float value, std::uint8_t) {
  if (!window) return;
  switch (index) {
    case 0: window->setExposure(value); break;
    case 1: window->setContrast(value); break;
    case 2: window->setLevelsBlack(value); break;
    case 3: window->setLevelsWhite(value); break;
    case 4: window->setWhiteBalanceTemperature(value); break;
    // An unknown index changes nothing and so needs no repaint.
    default: return;
  }
  repaint(window);
}

// Colours: 0 the colour balance of the selected range, 1 hue, saturation
// and lightness.
void DefaultKaloKFB::getCCColor(int index, float out[3]) {
  // Zeroed first, so the caller reads defined values without a window or for another index.
  out[0] = out[1] = out[2] = 0.0f;
  if (window && index == 1) window->getHSL(out[0], out[1], out[2]);
  if (window && index == 0) window->getColorBalance(out, 0);
}

void DefaultKaloKFB::setCCColor(int index, const float values[3], std::uint8_t) {
  if (!window || (index != 0 && index != 1)) return;
  if (index == 1)
    window->setHSL(values[0], values[1], values[2]);
  else
    window->setColorBalance(values[0], values[1], values[2], 0, 0);
  repaint(window);
}

void DefaultKaloKFB::setLevelsChannel(int index, int on, int flag) {
  if (window) window->pressLevelsButton(index, on ? 1 : 0, flag);
}

int DefaultKaloKFB::getLevelsChannel(int index) { return window ? window->getLevelsButtonState(index) : 0; }

int DefaultKaloKFB::getToolbarOption(int index) {
  ToolBar* bar = window ? window->getMainToolbar() : nullptr;
  const int id = toolbarButton(index);
  // The button must also exist on this toolbar; otherwise the option has no state, which is
  // different from being off.
  if (!bar || !id || !bar->find(id)) return -1;
  // A greyed button (state 2) is not on.
  return bar->buttonState(id) == 1 ? 1 : 0;
}

void DefaultKaloKFB::setToolbarOption(int index, int on, int extra) {
  ToolBar* bar = window ? window->getMainToolbar() : nullptr;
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
}

// Stamp options: 0 applied; alignments 1 left, 2 centre, 3 right, 4 top,
// 5 bottom (the stamp's placement 32 is the bottom, anything else the top).
int DefaultKaloKFB::getStampOption(int index) {
  if (!window) return 0;
  switch (index) {
    case 0: return window->isStampApplied();
    case 1:
    case 2:
    // The horizontal options share their numbers with the window's alignment values: at alignment
    // 2, option 2 answers 1 while 1 and 3 answer 0.
    case 3: return window->getStampAlignH() == index ? 1 : 0;
    case 4: return window->getStampAlignV() != 32 ? 1 : 0;
    case 5: return window->getStampAlignV() == 32 ? 1 : 0;
    default: return 0;
  }
}

void DefaultKaloKFB::setStampOption(int index, int value) {
  if (!window) return;
  if (index == 0) window->setStampApplied(value);
  // An alignment is chosen, not switched off: a value of 0 changes nothing, because picking
  // another one replaces it. Option 0 has taken either value above and ends here.
  if (!value || index < 1 || index > 5) return;
  if (index <= 3)
    window->setStampAlignH(index);
  else
    window->setStampAlignV(index == 4 ? 16 : 32);
  repaint(window);
}

void DefaultKaloKFB::getStampText(char* buffer, int size) {
  // Emptied first, so a caller without a window or a stamp editor reads empty text.
  if (buffer && size > 0) buffer[0] = 0;
  if (window && window->getStampEdit()) window->getStampText(buffer, size);
}

void DefaultKaloKFB::setStampText(const char* text) {
  if (window) window->setStampText(text);
}

// The code fixes what `argument` points to: an int for 0 and 3, one byte for 1, text for 2 and 10,
// and nothing for 4 to 9. Null leaves 0, 1 and 3 without effect, but means empty text for 2 and
// 10, so a null note clears the note.
void DefaultKaloKFB::historyCommand(int code, const void* argument) {
  KFBHistory::HistoryWnd* h = window ? window->getHistory() : nullptr;
  if (!h) return;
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
      // The note's text has to be in place before saveNote stores it.
      h->setNote(argument ? static_cast<const char*>(argument) : "");
      h->saveNote();
      break;
    default: break;
  }
}

// `out` must fit the code: an int for 1 and 3, a buffer of 512 bytes for 2, 11 and 12, where
// longer text is cut to 511. An unknown code leaves it untouched. The note is read with 11 but
// written with 10 in historyCommand.
void DefaultKaloKFB::historyQuery(int code, void* out) {
  KFBHistory::HistoryWnd* h = window ? window->getHistory() : nullptr;
  if (!out || !h) return;
  switch (code) {
    case 1: *static_cast<int*>(out) = h->isEnabled() ? 1 : 0; break;
    case 2: copyText(h->getHistoryFolder(), static_cast<char*>(out), 512); break;
    case 3: *static_cast<int*>(out) = int(h->getMaxSizeMB()); break;
    case 11: copyText(h->getNote(), static_cast<char*>(out), 512); break;
    // Why the last save into the history saved nothing (empty: it saved).
    case 12: copyText(h->lastSaveFailure(), static_cast<char*>(out), 512); break;
    default: break;
  }
}

void DefaultKaloKFB::getCCFilePath(int kind, char* buffer, int size) {
  // An unknown kind or a missing window leaves the caller with an empty path.
  if (buffer && size > 0) buffer[0] = 0;
  if (!window) return;
  switch (kind) {
    case 0: window->getBackgroundImagePath(buffer, size); break;
    case 1: window->getLutFileName(buffer, size); break;
    case 2: window->getOcioConfigPath(buffer, size); break;
    case 3: window->getIccProfilePath(buffer, size); break;
    default: break;
  }
}

// The channels are those of the image the window shows.
int DefaultKaloKFB::getCurrentChannel() {
  return window && window->getChannelView() ? window->getChannelView()->getChannel() : 0;
}

void DefaultKaloKFB::setCurrentChannel(int index) {
  KFBCore* core = window ? window->getCore() : nullptr;
  ChanWnd* view = window ? window->getChannelView() : nullptr;
  if (!core || !view) return;
  // The image is taken only to count its channels and is given back before the window is told to
  // change.
  KLRegionData* image = core->acquireImage();
  const int count = image ? image->getChannelCount() : 0;
  core->releaseImage();
  if (index < 0 || index >= count) return;
  // The list and the canvas are set separately; both calls are needed to keep them on the same
  // channel.
  window->selectChannelInList(index);
  view->setChannel(index);
  repaint(window);
}

void DefaultKaloKFB::getChannelNames(KFBStringList& list) {
  KFBCore* core = window ? window->getCore() : nullptr;
  if (!core) return;
  std::vector<std::string> names;
  if (KLRegionData* image = core->acquireImage()) {
    for (int i = 0; i < image->getChannelCount(); i++) {
      PixelChannelInfo info{};
      // Names are copied into strings while the image is held, as the info's pointer may lead into
      // it. A channel without a name still gets an empty entry, so places in the list match the
      // indices setCurrentChannel takes.
      names.push_back(image->getChannelInfo(i, &info) && info.name ? info.name : "");
    }
  }
  core->releaseImage();
  fillNames(list, names);
}

void DefaultKaloKFB::getOcioColorSpaceItems(KFBStringList& list) {
  std::vector<std::string> names;
  // Without a window the names stay empty and nothing is appended to the caller's list.
  if (window) window->getOcioInputColorSpaceNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getOcioDisplayDeviceItems(KFBStringList& list) {
  std::vector<std::string> names;
  if (window) window->getOcioDisplayNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getOcioViewTransformItems(KFBStringList& list) {
  std::vector<std::string> names;
  if (window) window->getOcioViewNames(names);
  fillNames(list, names);
}
void DefaultKaloKFB::getIccRenderIntentItems(KFBStringList& list) {
  std::vector<std::string> names;
  if (window) window->getIccIntentNames(names);
  fillNames(list, names);
}

// Choices: 0 the ICC intent, 1 to 3 the OCIO input, display and view,
// 4 the colour-balance range.
void DefaultKaloKFB::setCCChoice(int index, int item) {
  // `item` is passed on without a range check here, and an unknown choice returns before the
  // repaint.
  if (!window) return;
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
  if (!window) return -1;
  switch (index) {
    case 0: return window->getIccIntent();
    case 1: return window->getOcioInputColorSpaceIndex();
    case 2: return window->getOcioDisplayIndex();
    case 3: return window->getOcioViewIndex();
    case 4: return window->getColorBalanceRange(0, 0);
    default: return -1;
  }
}

bool DefaultKaloKFB::setOcioInputColorSpace(const char* name) {
  return window && window->setOcioInputColorSpace(name) != 0;
}
bool DefaultKaloKFB::setOcioDisplayDevice(const char* name) {
  return window && window->setOcioDisplayDevice(name) != 0;
}
bool DefaultKaloKFB::setOcioViewTransform(const char* name) {
  return window && window->setOcioViewTransform(name) != 0;
}

// A path that names no regular file is refused before the window sees it
// (no dialog, nothing made).
bool DefaultKaloKFB::loadBkgrImage(const char* path) {
  IMGINFO info;
  // The tests run left to right, so the header is read only for a regular file. A file that is not
  // an image is turned down here, before the window hears of it.
  if (!window || !regularFile(path) || KImage::LoadImageHeader(path, &info).getHead()) return false;
  return window->setBackgroundImagePath(path) != 0;
}
bool DefaultKaloKFB::loadLut(const char* path) {
  // The window's loader runs only when there is a window and a regular file; a failure at any of
  // the three steps ends up in the log.
  return reportLoad(window && regularFile(path) && window->loadLutFile(path), window, "LUT file", path);
}
bool DefaultKaloKFB::loadOcioConfig(const char* path) {
  return window && regularFile(path) && window->setOcioConfigPath(path) != 0;
}
bool DefaultKaloKFB::loadIcc(const char* path) {
  return window && regularFile(path) && window->loadIccProfile(path) != 0;
}
bool DefaultKaloKFB::loadGlobalCCPreset(const char* path) {
  return reportLoad(window && regularFile(path) && window->loadCorrections(path) != 0, window, "colour-correction file",
                    path);
}
bool DefaultKaloKFB::loadCCPreset(const char* path, int panel) {
  // Panels 0 to 9 are accepted, the same range as in saveCCPreset.
  return reportLoad(
      window && panel >= 0 && panel <= 9 && regularFile(path) && window->loadCorrectionPreset(panel, path) != 0, window,
      "colour-correction preset", path);
}
bool DefaultKaloKFB::loadCurve(const char* path) {
  return reportLoad(window && regularFile(path) && window->loadCurveFile(path) != 0, window, "curve file", path);
}

// A null or empty path would open the window's file dialog: refused.
bool DefaultKaloKFB::saveCurve(const char* path) { return window && path && *path && window->saveCurveFile(path); }
bool DefaultKaloKFB::saveGlobalCCPreset(const char* path) {
  // Only an empty path is refused: the file to be saved need not exist yet, so the regularFile
  // test of the loads would be wrong here.
  return window && path && *path && window->saveCorrections(path) != 0;
}
bool DefaultKaloKFB::saveCCPreset(const char* path, int panel) {
  return window && panel >= 0 && panel <= 9 && path && *path && window->saveCorrectionPreset(panel, path) != 0;
}

void DefaultKaloKFB::resetCC(int panel) {
  if (window) window->resetCorrection(panel, 0, 0);
}

void DefaultKaloKFB::setStereo(int on, int mode) {
  // Any nonzero value counts as 1 for both arguments.
  if (window) window->setStereoMode(on ? 1 : 0, mode ? 1 : 0);
}

// Without the corrections toolbar the outputs stay as the caller set them.
void DefaultKaloKFB::getStereo(int* on, int* mode) {
  if (!window || !window->getCorrectionsToolbar()) return;
  int state = 0, shown = 0;
  window->getStereoMode(state, shown);
  // Only state 1 counts as on. Either pointer may be null when the caller does not want that
  // answer.
  if (on) *on = state == 1 ? 1 : 0;
  if (mode) *mode = shown;
}

void DefaultKaloKFB::getOcioInputColorSpace(char* buffer) {
  // Cleared first, so without a window the name reads as empty; the other two OCIO getters below
  // do the same.
  if (buffer) buffer[0] = 0;
  if (window) window->getOcioInputColorSpace(buffer);
}
void DefaultKaloKFB::getOcioDisplayDevice(char* buffer) {
  if (buffer) buffer[0] = 0;
  if (window) window->getOcioDisplayDevice(buffer);
}
void DefaultKaloKFB::getOcioViewTransform(char* buffer) {
  if (buffer) buffer[0] = 0;
  if (window) window->getOcioViewTransform(buffer);
}

int DefaultKaloKFB::getBkgrImageAsForeground() { return window ? window->getBackgroundAsForeground() : 0; }
void DefaultKaloKFB::setBkgrImageAsForeground(int on) {
  if (!window) return;
  // The window is given a plain 0 or 1. The change alters the picture, hence the repaint, as with
  // the LUT and ICC switches below.
  window->setBackgroundAsForeground(on ? 1 : 0);
  repaint(window);
}
int DefaultKaloKFB::getLutConvertToLog() { return window ? window->getLutLogSpace() : 0; }
void DefaultKaloKFB::setLutConvertToLog(int on) {
  if (!window) return;
  window->setLutLogSpace(on ? 1 : 0);
  repaint(window);
}
int DefaultKaloKFB::getIccBlackPoint() { return window ? window->getIccBlackPointCompensation() : 0; }
void DefaultKaloKFB::setIccBlackPoint(int on) {
  if (!window) return;
  window->setIccBlackPointCompensation(on ? 1 : 0);
  repaint(window);
}

// The frame buffer's own picture goes black with the window's.
void DefaultKaloKFB::clearImage() {
  // The window's canvas keeps the picture the image had until now.
  if (displayStale) updateDisplayCore();
  if (window) window->clearImage();
  // The buffer keeps its size; alpha goes to 0 along with the colours.
  for (float& v : pixels) v = 0.0f;
}

// ---- The wrapper renderer: every call goes to the renderer it wraps.

int KaloWrapperRenderer::Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
                              void* defaultLights, int numDefLights, RendProgressCallback* prog) {
  // With no renderer to wrap, Open and Render answer 0 and Close does nothing.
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
