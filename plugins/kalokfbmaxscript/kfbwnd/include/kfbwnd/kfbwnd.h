#pragma once
// The frame-buffer window: the top-level window that shows the frame-buffer
// core's image in its canvas (ChanWnd), owns the view options
// (displayFlags), the display correction chain, the A/B compare state, the
// stamp and the overlay texts, and reports every user action to its
// listener (the renderer core's frame buffer) through sendEvent.
//
// Its own virtual operations follow the GUI layer's, in the order the
// window library's README gives. The children this window builds now are
// the canvas; the toolbars, the channel list, the stamp box and the panels
// are attached by their own code (attachMainToolbar and friends).
#include <cstdint>
#include <string>
#include <vector>

#include "kfbwnd/listeners.h"
#include "kfbwnd/overlaytexts.h"
#include "kfbwnd/stamp.h"
#include "kimage/kfbcore.h"
#include "kutils/locks.h"
#include "qxgui/genwnd.h"

class ChanWnd;
class ColCor;
class ToolBar;
namespace KUtils {
class KLRegionData;
}

// The renderer core's receiver of the window's events; 1 without one.
class KFBUIEvNotify {
 public:
  virtual ~KFBUIEvNotify() = default;
  virtual int notify(int kind, int code, int a, int b) = 0;
};

// One bucket being rendered: its rectangle in image pixels, its state
// (negative: not drawn) and its label.
struct KFBBucket {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int state = 0;
  std::string name;
};

// The part of the saved window state the region query falls back to.
struct KFBStateRecord {
  int version = 0;  // 0: no record
  std::uint32_t flags = 0;
  int regionSet = 0;
  int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
};

// View-option bits the canvas reads.
enum KFBDisplayFlag : std::uint32_t {
  kfbClampBits = 0x3,
  kfbStampApplied = 0x100,
  kfbRegionRender = 0x10000,
};

class KFBWnd : public QX_GUI::GenWnd, public KFBCoreNotify, public RegsGenCallback, public ToolBarNotify {
 public:
  KFBWnd();
  ~KFBWnd() override;

  // ---- the layer's hooks
  int onCreate() override;
  int onClose() override;
  int onMove(int x, int y) override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  int onKeyDown(int key) override;
  int onKeyUp(int key) override;
  int paint(QX_GUI::PaintStruct* context) override;
  int onKillFocus() override;
  int onActivate(int active) override;

  // ---- the window's own operations, after the layer's
  virtual void setHistoryText(const char* text);
  virtual const char* getHistoryText();
  virtual void setHistoryShared(void* setting);
  virtual void setHistoryFolder(const char* folder);
  virtual void setOption(int value);
  virtual int sendEvent(int kind, int code, int a, int b);
  virtual int reserved1() { return 0; }
  virtual void reserved2() {}
  virtual int reserved3() { return 0; }
  virtual void reserved4() {}
  virtual void setHostName(const char* name);
  virtual void reserved5() {}
  virtual int queryStoredPosition(int* x, int* y, int* width, int* height);
  virtual void storePosition(int x, int y, int width, int height);
  virtual void setTitlePrefix(const char* text);

  // ---- the bases' operations
  void coreEvent(int event, void* a, void* b, std::intptr_t c, std::intptr_t d) override;
  int followMouse() override { return 0; }
  void getMousePixel(int& x, int& y) override {
    x = mouseImageX;
    y = mouseImageY;
  }
  void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) override;

  // ---- set-up by the creator
  // The native top-level window (the canvas is made in onCreate).
  int create(GUIHandler* handler, KFBCore* core, const char* title, int x, int y, int width, int height,
             std::uint32_t features = 0);
  void setEventListener(KFBUIEvNotify* listener) { eventListener = listener; }
  void setCore(KFBCore* core);
  KFBCore* getCore() const { return core; }
  void attachMainToolbar(ToolBar* toolbar) { mainToolbar = toolbar; }
  // The channel list ("ComboBox", id 100; each item's data a channel index
  // of the live image) and the stamp edit box (id 104).
  void attachChannelList(QX_GUI::GenWnd* list) { channelList = list; }
  void attachStampEdit(QX_GUI::GenWnd* edit) { stampEdit = edit; }
  ToolBar* getMainToolbar() const { return mainToolbar; }
  ChanWnd* getChannelView() const { return channelView; }
  void setStampVariables(StampVariableList* list) { stamp.setVariables(list); }

  // ---- view options
  std::uint32_t displayFlags = 0;
  int stereoMode = 0;
  bool usePixelAspect = false;
  const char* getTitlePrefix() const { return titlePrefix.c_str(); }
  const char* getHostName() const { return hostName; }
  bool anyCorrectionOn() const;
  bool isRegionRenderOn() const;
  void getRegion(int& x0, int& y0, int& x1, int& y1, bool& set) const;
  void invalidateImageRect(int x0, int y0, int x1, int y1);
  int layout();

  // ---- the correction chain, in application order (null entries skipped)
  std::vector<ColCor*> correctionChain;

  // ---- A/B compare
  bool compareEnabled = false, compareSwapped = false, compareVertical = false;
  KUtils::KLRegionData* compareImageA = nullptr;  // owned
  KUtils::KLRegionData* compareImageB = nullptr;  // owned
  int compareIndexA = -1, compareIndexB = -1;     // history indexes; negative: the current image
  std::vector<std::pair<int, int>> compareChannelMap;
  void setCompareImages(KUtils::KLRegionData* a, KUtils::KLRegionData* b);
  // Sets compareEnabled and the main toolbar's "Swap A/B" (213) and
  // orientation (214) buttons: disabled without compare.
  void enableCompareButtons(bool enable);

  // ---- buckets being rendered (any thread)
  int addBucket(int x0, int y0, int x1, int y1, int state, const char* name);
  void setBucketState(int index, int state);
  void clearBuckets();
  KUtils::SimpleCriticalSection bucketLock;
  std::vector<KFBBucket> bucketTable;

  // ---- the saved state the region query falls back to
  KFBStateRecord stateRecord;

  Stamp stamp;
  OverlayTexts overlayTexts;
  int mouseImageX = 0, mouseImageY = 0;
  char currentChannelName[64] = {};
  int channelNameOrdinal = 0;

 private:
  KUtils::SimpleCriticalSection channelLock;
  void channelSelected();
  ChanWnd* channelView = nullptr;
  ToolBar* mainToolbar = nullptr;
  QX_GUI::GenWnd* channelList = nullptr;
  QX_GUI::GenWnd* stampEdit = nullptr;
  KFBCore* core = nullptr;
  KFBUIEvNotify* eventListener = nullptr;
  std::uint32_t hostFeatures = 0;
  char hostName[20] = "MAX";
  std::string titlePrefix;
  std::string historyText;
  int renderOption = 1;
  int created = 0;
  int suspended = 1;
};
