// The renderer's frame buffer as script extensions and the frame-buffer
// window reach it: the frame-buffer object (KaloKFB), its command interface
// (KFBInfoInterface), the lens-effect record they exchange, the renderer's
// interface that hands the frame buffer out (KaloRendererInterface) and the
// wrapper renderer class that may stand in front of the renderer.
//
// DefaultKaloKFB's commands are its window's; its images are saved and
// loaded through the image library. The window it keeps is null until one
// is made or put behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "krender/api.h"
#include "kutils/charstring.h"
#include "kutils/errorcode.h"
#include "kutils/table.h"
#include "max/core/animatable.h"
#include "max/render/renderer.h"

class Bitmap;
class GUIHandler;
class KFBCore;
class KFBUIEvNotify;
class KFBWnd;
class StampVariableList;

namespace KUtils {

class ImageWriterInterface;
class KLRegionData;
class PixelBufferInterface;

// The bloom and glare settings, one record between the window and the
// renderer. reset() gives the values a new record has.
struct KRENDER_API LensEffectsSettings {
  LensEffectsSettings();
  ~LensEffectsSettings();
  LensEffectsSettings(const LensEffectsSettings&) = default;
  LensEffectsSettings& operator=(const LensEffectsSettings&) = default;
  void reset();

  std::int32_t bloomOn;
  std::int32_t bloomFill;
  float bloomWeight;
  float bloomSize;
  float bloomShape;
  std::int32_t bloomMode;  // 0 image, 1 both, 2 render element
  std::int32_t bloomIntensityOn;
  float bloomIntensity;
  std::int32_t bloomObjectOn;
  std::int32_t bloomObjectId;
  std::int32_t bloomMaterialOn;
  std::int32_t bloomMaterialId;
  std::int32_t glareOn;
  std::int32_t glareFill;
  float glareWeight;
  float glareSize;
  std::int32_t glareType;  // 0 image, 1 render camera, 2 camera parameters
  std::int32_t glareMode;  // 0 image, 1 both, 2 render element
  CharString glareImage;
  CharString glareObstacleImage;
  std::int32_t glareDiffraction;
  std::int32_t glareUseObstacle;
  std::int32_t glareBladesOn;
  std::int32_t glareBlades;
  float glareBladesRotation;
  float glareFNumber;
  std::int32_t glareIntensityOn;
  float glareIntensity;
  std::int32_t glareObjectOn;
  std::int32_t glareObjectId;
  std::int32_t glareMaterialOn;
  std::int32_t glareMaterialId;
  std::int32_t furtherFlag;
};

// The id of the frame buffer's pixel buffer (a PixelBufferInterface of its
// image's channels), asked of KaloKFB::getInterface.
constexpr std::uint32_t KFB_PIXEL_BUFFER_INTERFACE_ID = 0x7783B785u;

// The strings of a list an interface fills: each allocated with
// kfbStringCopy (malloc), freed by whoever takes the list with std::free.
using KFBStringList = Table<char*>;
KRENDER_API char* kfbStringCopy(const char* text);

// The frame buffer's command interface, asked of KaloKFB::getInterface
// with kInterfaceID. Names, paths and texts are UTF-8; buffers are filled
// terminated within their size.
class KRENDER_API KFBInfoInterface {
 public:
  static constexpr std::uint32_t kInterfaceID = 0x77C074C6u;
  virtual ~KFBInfoInterface();

  virtual int getViewOption(int index) = 0;
  virtual void setViewOption(int index, int on, std::uint8_t update) = 0;
  virtual float getCCValue(int index) = 0;
  virtual void setCCValue(int index, float value, std::uint8_t update) = 0;
  virtual void getCCColor(int index, float out[3]) = 0;
  virtual void setCCColor(int index, const float values[3], std::uint8_t update) = 0;
  virtual void setLevelsChannel(int index, int on, int flag) = 0;
  virtual int getLevelsChannel(int index) = 0;
  virtual int getToolbarOption(int index) = 0;
  virtual void setToolbarOption(int index, int on, int extra) = 0;
  virtual void getLensEffects(LensEffectsSettings& out) = 0;
  virtual void setLensEffects(const LensEffectsSettings& settings) = 0;
  virtual int getStampOption(int index) = 0;
  virtual void setStampOption(int index, int value) = 0;
  virtual void setStampText(const char* text) = 0;
  virtual void getStampText(char* buffer, int size) = 0;
  virtual void historyCommand(int code, const void* argument) = 0;
  virtual void historyQuery(int code, void* out) = 0;
  virtual void getCCFilePath(int kind, char* buffer, int size) = 0;
  virtual int getCurrentChannel() = 0;
  virtual void setCurrentChannel(int index) = 0;
  virtual void getChannelNames(KFBStringList& list) = 0;
  virtual void getOcioColorSpaceItems(KFBStringList& list) = 0;
  virtual void getOcioDisplayDeviceItems(KFBStringList& list) = 0;
  virtual void getOcioViewTransformItems(KFBStringList& list) = 0;
  virtual void getIccRenderIntentItems(KFBStringList& list) = 0;
  virtual void setCCChoice(int index, int item) = 0;
  virtual int getCCChoice(int index) = 0;
  virtual bool setOcioInputColorSpace(const char* name) = 0;
  virtual bool setOcioDisplayDevice(const char* name) = 0;
  virtual bool setOcioViewTransform(const char* name) = 0;
  virtual int getBkgrImageAsForeground() = 0;
  virtual void setBkgrImageAsForeground(int on) = 0;
  virtual int getLutConvertToLog() = 0;
  virtual void setLutConvertToLog(int on) = 0;
  virtual int getIccBlackPoint() = 0;
  virtual void setIccBlackPoint(int on) = 0;
  virtual bool loadBkgrImage(const char* path) = 0;
  virtual bool loadLut(const char* path) = 0;
  virtual bool loadIcc(const char* path) = 0;
  virtual bool loadGlobalCCPreset(const char* path) = 0;
  virtual bool loadCCPreset(const char* path, int panel) = 0;
  virtual bool loadCurve(const char* path) = 0;
  virtual bool saveCurve(const char* path) = 0;
  virtual bool saveGlobalCCPreset(const char* path) = 0;
  virtual bool saveCCPreset(const char* path, int panel) = 0;
  virtual void resetCC(int panel) = 0;
  virtual void setStereo(int on, int mode) = 0;
  virtual void getStereo(int* on, int* mode) = 0;
  virtual bool loadOcioConfig(const char* path) = 0;
  virtual void getOcioInputColorSpace(char* buffer) = 0;  // 512 bytes
  virtual void getOcioDisplayDevice(char* buffer) = 0;
  virtual void getOcioViewTransform(char* buffer) = 0;
  virtual void clearImage() = 0;
};

// The renderer's frame buffer. Save flags: 0x2 the current channel only
// (else every channel, each to a file of its own), 0x10 the colour as the
// display shows it; with a writer the image goes to it whole (0x100: an
// EXR rather than a raw render image), and the frame buffer takes the
// writer and releases it.
class KRENDER_API KaloKFB {
 public:
  virtual ~KaloKFB();
  virtual void* getInterface(std::uint32_t id) = 0;
  virtual ErrorCode saveImage(const char* path, ImageWriterInterface* writer, std::uint32_t flags, int extra) = 0;
  virtual int isShown() = 0;
  virtual int createWindow(int flag) = 0;
  virtual void hide() = 0;
  virtual void getRegion(int& left, int& top, int& right, int& bottom) = 0;
  virtual void setRegion(int left, int top, int right, int bottom, int enabled) = 0;
  virtual ErrorCode loadImage(const char* path) = 0;
  virtual void show() = 0;
};

// The host renderer plug-in's copy of one render channel (0-based) of a
// pixel buffer into a host bitmap of the buffer's size, as RGBA floats the
// buffer reads them: 0 when written, nonzero (nothing promised of the
// bitmap) otherwise.
KRENDER_API int WriteKFBToMAXBitmap(int channel, PixelBufferInterface* pixels, Bitmap* bitmap);

// A new image writer of the image library (release it through its plug-in
// object's deleteThis).
KRENDER_API ImageWriterInterface* newDefaultKFBImageWriter();

// The core's frame buffer. Every command of its interface is its window's;
// without a window the getters answer what the window's operations answer
// without their panels (levels white 1.0, choices -1, toggles no state,
// names and paths empty), setters do nothing and file commands fail.
// Showing it makes the window first. Its image is the last frame the
// renderer handed it (setImage) or the last one loaded.
class KRENDER_API DefaultKaloKFB : public KaloKFB, public KFBInfoInterface {
 public:
  DefaultKaloKFB();
  ~DefaultKaloKFB() override;

  // ---- KaloKFB
  void* getInterface(std::uint32_t id) override;
  ErrorCode saveImage(const char* path, ImageWriterInterface* writer, std::uint32_t flags, int extra) override;
  int isShown() override { return shown ? 1 : 0; }
  // Makes the window (once) over the frame buffer's own GUI handler, with
  // the state the host keeps; 1 when there is a window. show() makes it
  // when there is none.
  int createWindow(int flag) override;
  void hide() override;
  void getRegion(int& left, int& top, int& right, int& bottom) override;
  void setRegion(int left, int top, int right, int bottom, int enabled) override;
  ErrorCode loadImage(const char* path) override;
  void show() override;

  // ---- KFBInfoInterface
  int getViewOption(int index) override;
  void setViewOption(int index, int on, std::uint8_t update) override;
  float getCCValue(int index) override;
  void setCCValue(int index, float value, std::uint8_t update) override;
  void getCCColor(int index, float out[3]) override;
  void setCCColor(int index, const float values[3], std::uint8_t update) override;
  void setLevelsChannel(int index, int on, int flag) override;
  int getLevelsChannel(int index) override;
  int getToolbarOption(int index) override;
  void setToolbarOption(int index, int on, int extra) override;
  void getLensEffects(LensEffectsSettings& out) override;
  void setLensEffects(const LensEffectsSettings& settings) override;
  int getStampOption(int index) override;
  void setStampOption(int index, int value) override;
  void setStampText(const char* text) override;
  void getStampText(char* buffer, int size) override;
  void historyCommand(int code, const void* argument) override;
  void historyQuery(int code, void* out) override;
  void getCCFilePath(int kind, char* buffer, int size) override;
  int getCurrentChannel() override;
  void setCurrentChannel(int index) override;
  void getChannelNames(KFBStringList& list) override;
  void getOcioColorSpaceItems(KFBStringList& list) override;
  void getOcioDisplayDeviceItems(KFBStringList& list) override;
  void getOcioViewTransformItems(KFBStringList& list) override;
  void getIccRenderIntentItems(KFBStringList& list) override;
  void setCCChoice(int index, int item) override;
  int getCCChoice(int index) override;
  bool setOcioInputColorSpace(const char* name) override;
  bool setOcioDisplayDevice(const char* name) override;
  bool setOcioViewTransform(const char* name) override;
  int getBkgrImageAsForeground() override;
  void setBkgrImageAsForeground(int on) override;
  int getLutConvertToLog() override;
  void setLutConvertToLog(int on) override;
  int getIccBlackPoint() override;
  void setIccBlackPoint(int on) override;
  bool loadBkgrImage(const char* path) override;
  bool loadLut(const char* path) override;
  bool loadIcc(const char* path) override;
  bool loadGlobalCCPreset(const char* path) override;
  bool loadCCPreset(const char* path, int panel) override;
  bool loadCurve(const char* path) override;
  bool saveCurve(const char* path) override;
  bool saveGlobalCCPreset(const char* path) override;
  bool saveCCPreset(const char* path, int panel) override;
  void resetCC(int panel) override;
  void setStereo(int on, int mode) override;
  void getStereo(int* on, int* mode) override;
  bool loadOcioConfig(const char* path) override;
  void getOcioInputColorSpace(char* buffer) override;
  void getOcioDisplayDevice(char* buffer) override;
  void getOcioViewTransform(char* buffer) override;
  void clearImage() override;

  // The frame's colour and alpha, copied: what saveImage writes next.
  void setImage(KLRegionData& frame);
  // The same, but copied only once something reads the image (most
  // renders from the command line never do) or keepImage is called; the
  // frame must stay as it is until then. With a window it is copied at
  // once.
  void lendImage(KLRegionData& frame);
  // Copies a lent frame now: its owner is about to change or free it.
  void keepImage() const;
  int imageWidth() const {
    keepImage();
    return width;
  }
  int imageHeight() const {
    keepImage();
    return height;
  }
  // RGBA floats, rows top first.
  const std::vector<float>& imagePixels() const {
    keepImage();
    return pixels;
  }
  // The window behind the frame buffer (null until one is created); one
  // put behind it from outside is not the frame buffer's.
  KFBWnd* getWindow() const { return window; }
  void setWindow(KFBWnd* w) { window = w; }

  // ---- what the frame buffer hands its window (now and at its creation)
  void setEventListener(KFBUIEvNotify* listener);
  void setHostName(const char* name);
  void setOption(int value);
  // The window's stamp variables: the frame buffer's own (frame, width,
  // height, size, renderer) unless another list is given.
  void setStampVariables(StampVariableList* list);
  StampVariableList* frameStampVariables();
  // Host feature bits the window is made with.
  void setWindowFeatures(std::uint32_t features) { windowFeatures = features; }
  // The window state the host keeps between windows: saved from the
  // window (kept unchanged without one), loaded into the next window made.
  void saveWindowState();
  const std::vector<unsigned char>& getWindowState() const { return windowState; }
  void setWindowState(const std::vector<unsigned char>& bytes) { windowState = bytes; }
  // Saves the window's state and lets the window go.
  void destroyWindow();
  // A render's frames: the window hears the core's events (13 a frame
  // begins, 14 its image is in); between them the renderer asks whether
  // buckets follow the mouse and where it is (image pixels): false
  // without a window.
  void frameStarted();
  void frameFinished();
  bool bucketsFollowMouse(int& x, int& y);
  // The core the window's canvas shows: the last image handed over.
  KFBCore* getDisplayCore();

 private:
  struct WindowParts;
  std::unique_ptr<WindowParts> parts;
  std::unique_ptr<KFBCore> displayCore;
  // Without a window of its own nothing shows the image: its core is made
  // when something first asks for it (a render from the command line has
  // no window and would otherwise copy every frame twice for nobody).
  bool displayStale = false;
  void imageChanged();
  void updateDisplayCore();
  std::uint32_t windowFeatures = 0x27;
  std::vector<unsigned char> windowState;
  KFBUIEvNotify* listener = nullptr;
  std::string hostName = "MAX";
  int option = 1;
  StampVariableList* stampVariables = nullptr;
  class Pixels;
  std::unique_ptr<Pixels> rawPixels;
  KFBWnd* window = nullptr;
  bool shown = false;
  int region[4] = {0, 0, 0, 0};
  int regionEnabled = 0;
  // The image: copied from a lent frame (not owned, null once copied) at
  // its first read, so read through keepImage.
  mutable KLRegionData* lent = nullptr;
  mutable int width = 0, height = 0;
  mutable std::vector<float> pixels;
  // The frame's colour and alpha into the image; false (the image as it
  // was) when the frame has none to give.
  bool copyImage(KLRegionData& frame) const;
};

// The renderer's own interface, asked of the renderer with its
// GetInterface(Interface_ID); getKFB hands out the renderer's frame buffer.
constexpr Interface_ID KALO_RENDERER_INTERFACE_ID(0x08c17f84, 0x1747358c);

class KRENDER_API KaloRendererInterface : public BaseInterface {
 public:
  Interface_ID GetID() override { return KALO_RENDERER_INTERFACE_ID; }
  virtual KaloKFB* getKFB() = 0;
};

// A renderer class of the product that wraps a Kalo renderer (the host
// renders with the wrapper; the wrapped renderer does the work).
constexpr Class_ID KALO_WRAPPER_RENDERER_CLASS_ID(0x698a4b98, 0x4edd05f5);

class KRENDER_API KaloWrapperRenderer : public Renderer {
 public:
  // The renderer wrapped (not owned).
  explicit KaloWrapperRenderer(Renderer* wrapped = nullptr) : wrapped(wrapped) {}
  Class_ID ClassID() override { return KALO_WRAPPER_RENDERER_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Kalo wrapper"; }
  // The renderer wrapped; `which` other than 1 names none.
  virtual Renderer* getWrappedRenderer(int which) { return which == 1 ? wrapped : nullptr; }
  void setWrappedRenderer(Renderer* r) { wrapped = r; }

  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd, void* defaultLights = nullptr,
           int numDefLights = 0, RendProgressCallback* prog = nullptr) override;
  int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd, RendProgressCallback* prog = nullptr,
             ViewParams* viewPar = nullptr) override;
  void Close(HWND hwnd, RendProgressCallback* prog = nullptr) override;

 private:
  Renderer* wrapped;
};

}  // namespace KUtils
