#pragma once
// The image canvas of the frame-buffer window: the child window that shows
// the frame-buffer core's image (or its 8-bit preview) zoomed and scrolled
// on a background colour, with the A/B compare split, the markers of the
// buckets being rendered, the region rectangle, the stamp and the overlay
// texts. Zoom is view pixels per image pixel x 1024; the image's top-left
// corner is drawn at (-panX, -panY). Image coordinates are those of the
// configured frame; the shown image may be smaller or larger (stereo halves
// it, the pixel aspect squeezes it).
//
// Every rectangle the canvas invalidates is in view pixels (the canvas does
// not override the layer's image-to-window conversion).
#include <cstdint>
#include <vector>

#include "kutils/locks.h"
#include "qxgui/genwnd.h"

class KFBCore;
class KFBWnd;
class ColCor;
struct TextRect;

class ChanWnd;

// Asked first for every input event of the canvas; 0 consumes it.
class ChanWndHook {
 public:
  virtual ~ChanWndHook() = default;
  virtual int mouseMove(ChanWnd*, int, int, int, int) { return 1; }
};

// Adds items to the canvas's right-click menu over the image. While any is
// registered the right button opens that menu (with "Pixel info" last)
// instead of inspecting pixels while it is held.
class ChanWndMenuExtension {
 public:
  virtual ~ChanWndMenuExtension() = default;
  // Appends items with ids from firstId on and stores its last id + 1 in
  // *nextId (left as firstId when it adds none).
  virtual void addItems(ChanWnd* view, QX_GUI::Menu* menu, int firstId, int* nextId) = 0;
  virtual void menuClosed(ChanWnd*, QX_GUI::Menu*) {}
  // One of its items was chosen; index is its place among the extensions.
  virtual void onCommand(ChanWnd* view, int id, int index) = 0;
};

class ChanWnd : public QX_GUI::GenWnd {
 public:
  static constexpr int kMinZoom = 1;
  static constexpr int kMaxZoom = 16384;

  ChanWnd();
  ~ChanWnd() override;

  // The native child window (both scroll bars) under parent.
  int create(KFBWnd* owner, GUIHandler* handler, QX_GUI::GenWnd* parent, const char* text);

  int onCreate() override;
  int onSize(int width, int height) override;
  int onScroll(int horizontal, int position) override;
  // ---- input: zoom, pan, the region drag, the A/B divider, pixel
  // inspection, the channel keys and the background menu
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onMButtonDown(int x, int y, int ctrl, int shift) override;
  int onMButtonUp(int x, int y, int ctrl, int shift) override;
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onRButtonUp(int x, int y, int ctrl, int shift) override;
  int onMouseWheel(int rotation, int x, int y) override;
  int onLButtonDblClk(int x, int y, int ctrl, int shift) override;
  int onRButtonDblClk(int x, int y, int ctrl, int shift) override;
  int onKeyDown(int key) override;
  int onKeyUp(int key) override;
  int onChar(int code) override;
  int onCaptureLost() override;
  int onCommand(int code, int id) override;
  // The background commands, checkable, the current one checked.
  void fillBackgroundMenu(QX_GUI::Menu* menu) const;
  // Steps the owner's channel list by one entry (wrapping).
  void stepChannel(int direction);
  int paint(QX_GUI::PaintStruct* context) override;

  // One update rectangle (view pixels) of the canvas.
  void paintRect(QX_GUI::PaintStruct& ctx, const QX_GUI::Rect& rect);

  // ---- the core and the owner
  void setCore(KFBCore* c) { core = c; }
  KFBCore* getCore() const { return core; }
  void setOwner(KFBWnd* o) { owner = o; }
  KFBWnd* getOwner() const { return owner; }

  // ---- coordinates
  void imageToWindow(int& x, int& y, bool roundUp) const;
  void windowToImage(int& x, int& y, bool roundUp) const;
  void imageToZoomed(int& x, int& y, bool roundUp) const;
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  int getShownWidth() const;
  int getShownHeight() const;

  // ---- zoom and scrolling
  void setZoom(int zoom, int x, int y);
  int getZoom() const { return zoom; }
  void setPan(int x, int y) {
    panX = x;
    panY = y;
  }
  int getPanX() const { return panX; }
  int getPanY() const { return panY; }
  void updateScrollbars();
  void updateTitle();

  // ---- what is shown
  void setChannel(int index) { channel = index; }
  int getChannel() const { return channel; }
  int getPreviousChannel() const { return previousChannel; }
  void setPreviousChannel(int index) { previousChannel = index; }
  void setBackgroundColor(std::uint32_t rgb) { backgroundColor = rgb; }
  std::uint32_t getBackgroundColor() const { return backgroundColor; }
  void setComponents(bool red, bool green, bool blue) { showRed = red, showGreen = green, showBlue = blue; }
  bool showRed = true, showGreen = true, showBlue = true;
  // 0xRRGGBB: the components the red, green and blue buttons leave shown.
  std::uint32_t channelMask = 0xFFFFFF;
  bool monochrome = false;
  bool alphaChannelShown = false;
  float divider = 0.5f;

  // ---- helpers of the window
  void clampToImage(int& x, int& y) const;
  void invalidateImageRect(int x0, int y0, int x1, int y1);
  static void orderCorners(int& x0, int& y0, int& x1, int& y1);
  void addHook(ChanWndHook* hook);
  void removeHook(ChanWndHook* hook);
  int hookCount() const { return static_cast<int>(hooks.size()); }
  // The first menu extension's first command id.
  static constexpr int kFirstExtensionCommand = 12115;
  void addMenuExtension(ChanWndMenuExtension* extension);
  void removeMenuExtension(ChanWndMenuExtension* extension);
  int menuExtensionCount() const { return static_cast<int>(menuExtensions.size()); }

  // ---- pixel inspection: the last position probed (view pixels)
  void showPixelInfo(int x, int y);
  void cancelPixelInfo();
  // Applies pixelInfoMode: on, captures the mouse (when capture is set),
  // keeps the owner's flags and shows a hidden pixel dialog; off, releases
  // the mouse and puts button 302, the flag and the dialog back as kept.
  void setPixelInfoTracking(bool capture);
  bool pixelInfoChosen = false;
  int lastInfoX = 0, lastInfoY = 0;
  bool pixelInfoMode = false;
  bool mouseCaptured = false;
  std::uint32_t savedOwnerFlags = 0;
  bool panning = false;
  int panAnchorX = 0, panAnchorY = 0;
  bool leftDown = false;
  bool regionStartValid = false;
  int regionStartX = 0, regionStartY = 0;
  bool draggingDivider = false;
  float drawnDivider = 0.5f;
  int backgroundChoice = 11110;
  std::uint32_t customColor = 0;

  // ---- the region rectangle (image pixels)
  void setRegion(int xa, int ya, int xb, int yb);
  // Left, top, width, height; with inView clamped to the image and mapped
  // to view pixels (needs a core).
  bool getRegionRect(QX_GUI::Rect& out, bool inView) const;
  void invalidateRegion(bool clear);
  bool regionShown = false;
  bool regionDragging = false;
  int regionX0 = 0, regionY0 = 0, regionX1 = 0, regionY1 = 0;

  // The view's client size (0 x 0 without a native window); tests may fix it.
  void getViewSize(int& width, int& height);
  void setViewSizeOverride(int width, int height) {
    overrideWidth = width;
    overrideHeight = height;
  }

 private:
  bool regionMode() const;
  bool nearDivider(int x, int y) const;
  void invalidateDividerStrip(float from, float to);
  void invalidateRegionRect();
  void startPixelInfo(bool probe, int x, int y);
  void endPixelInfo();
  void capture();
  void uncapture();
  void paintImage(QX_GUI::PaintStruct& ctx, const QX_GUI::Rect& u);
  void paintPreview(QX_GUI::PaintStruct& ctx);
  void paintBackground(QX_GUI::PaintStruct& ctx, int viewW, int viewH);
  void paintBuckets(QX_GUI::PaintStruct& ctx);
  void paintDivider(QX_GUI::PaintStruct& ctx, int viewW, int viewH);
  void paintRegion(QX_GUI::PaintStruct& ctx);
  double aspect() const;
  int configuredWidth() const;

  std::uint32_t backgroundColor = 0;
  KFBWnd* owner = nullptr;
  KFBCore* core = nullptr;
  int channel = 0;
  int previousChannel = 0;
  int zoom = 1024;
  int panX = 0, panY = 0;
  int drawnPanX = 0, drawnPanY = 0, drawnZoom = 1024;
  int lastClientWidth = 0, lastClientHeight = 0;
  int borderWidth = 0, borderHeight = 0;
  int overrideWidth = -1, overrideHeight = -1;
  std::vector<ChanWndHook*> hooks;
  struct MenuExtensionEntry {
    ChanWndMenuExtension* extension;
    int lastId;
  };
  std::vector<MenuExtensionEntry> menuExtensions;
  void showExtensionMenu(int x, int y);
};
