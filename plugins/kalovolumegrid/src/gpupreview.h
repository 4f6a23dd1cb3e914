// The grid's GPU previews seen from the plug-in: the "TorvinFD GPU Preview"
// view window (registered with the host when the library starts, so the
// user can open it in place of a viewport), its redraw after the host's
// views, the classic and viewport feeds that hand a component's frame and
// settings to the renderers, the light feed both share, and the saving of
// a frame range of the classic preview as PNG files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "max/core/maxtypes.h"
#include "max/ui/viewwindow.h"
#include "volumegrid/previewdevice.h"
#include "volumegrid/volumevis.h"

class INode;

namespace KaloVolumeGridPlugin {

class RendComponentMax;

constexpr Class_ID kGpuPreviewWindowId(0x2B240EA7, 0x5E367DF3);
extern const char* const kEnableClassicPreviewMessage;  // "Please enable the Classic GPU preview first!"
extern const char* const kGridTooLargeFormat;           // "THE GRID SIDE CANNOT EXCEED %d CELLS"
extern const char* const kSelfIlluminatedText;          // "SELF-ILLUMINATED"
extern const char* const kNoPreviewFrameFolderMessage;  // no pattern and no scene folder

class GPUPreview : public ViewWindow, public RedrawViewsCallback {
 public:
  GPUPreview();
  ~GPUPreview() override;
  GPUPreview(const GPUPreview&) = delete;
  GPUPreview& operator=(const GPUPreview&) = delete;

  const MCHAR* GetName() override { return u"TorvinFD GPU Preview"; }
  // The preview window at (x, y) in parent, its image window inside it,
  // and the classic renderer on the image window; w and h are not used.
  HWND CreateViewWindow(HWND parent, int x, int y, int w, int h) override;
  BOOL DestroyViewWindow(HWND window) override;
  BOOL CanCreate() override;
  int NumberCanCreate() override { return 1; }
  DWORD GetViewWindowFlags() override { return 0; }
  Class_ID GetViewWindowClassID() override { return kGpuPreviewWindowId; }
  // After the host's redraw: the image fitted to the active viewport, the
  // camera handed over, the renderer drawn and the overlay text set.
  void proc(Interface* ip) override;

  // The image window inside the preview window with the active viewport's
  // aspect; the renderer resized when the image's size changed.
  void fitPreviewImage();
  // Unregisters the windows' class (the library's end).
  void releaseWindowClass();

  HWND previewWindow = nullptr;
  HWND imageWindow = nullptr;
  int imageRect[4] = {0, 0, 0, 0};  // x, y, width, height
  // The overlay of the last redraw (empty: none) and its colour.
  std::string overlay;
  COLORREF overlayColour = 0;
  // The frame stamp whose data the classic renderer holds.
  std::int64_t uploadedStamp = 0;
  // The device the classic renderer draws on: the recording device unless
  // replaced (before CreateViewWindow).
  TorvinPreview::PreviewDeviceFactory* factory = nullptr;

 private:
  std::unique_ptr<TorvinPreview::PreviewDeviceFactory> ownFactory_;
  bool classRegistered_ = false;
};

// The process-wide instance (made on first use) and the one classic
// renderer, null while no preview window is open.
GPUPreview& gpuPreview();
TorvinPreview::VolumeVis*& classicRenderer();
// The library's start and end: the instance joins and leaves the host's
// view-window list and its redraw callbacks.
void registerGpuPreview();
void unregisterGpuPreview();

// "prv_dwnsmp" at t clamped to 0..100, plus 1.
int previewStep(RendComponentMax& c, TimeValue t);
// The constant smoke transparency of "smoketransp" (1 - it with
// "transpmode"): inverse cell size x the transparency extent x
// ln(clamp(b, 0.000001, 1)).
float smokeTransparency(RendComponentMax& c, TimeValue t);
// Exactly one node selected, and it is a grid's.
bool isSingleGridSelected();
// The classic renderer fed with c's frame and settings at t (nothing
// without a renderer or a frame).
void updateClassicPreview(RendComponentMax& c, TimeValue t);
// The lights of "gpu_lightnodes" in the grid's cell space, the lighting
// switches and ambient.
void feedPreviewLights(RendComponentMax& c, TimeValue t, TorvinPreview::TorvinPreviewRendererBase& renderer);
// The viewport GPU preview: 1 when off or up to date, 0 when it cannot be
// shown (no device of kind 50 or 30, no node, no frame, not selected with
// "show_only_sel").
int updateViewportPreview(RendComponentMax& c, TimeValue t);

// Frames startTime / ticks per frame onwards, count of them, rendered by
// the classic preview and saved as 8-bit RGBA PNG files named by the
// grid's pattern (path kind 102; empty: the scene's folder and
// "<grid>_####.png"). Empty on success, else why not; `written` counts the
// files.
// `pattern`, when given, stands for the grid's.
std::string saveGPUPreviewFrames(RendComponentMax& c, TimeValue startTime, int count, bool showProgress,
                                 int* written = nullptr, const char* pattern = nullptr);

}  // namespace KaloVolumeGridPlugin
