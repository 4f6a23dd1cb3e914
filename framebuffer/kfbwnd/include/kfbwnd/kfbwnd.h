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
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kfbhistory/history.h"
#include "kfbwidgets/listeners.h"
#include "kfbwnd/displaycorrections.h"
#include "kfbwnd/overlaytexts.h"
#include "kfbwnd/panelnotify.h"
#include "kfbwnd/stamp.h"
#include "kimage/kfbcore.h"
#include "kutils/locks.h"
#include "kutils/memorystream.h"
#include "qxgui/genwnd.h"

class ChanWnd;
class InfoDlg;
class ColCor;
class ToolBar;
class LensEffectsWnd;
class StampVarsWnd;
namespace KFBCorrections {
class CCWnd;
}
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

// The window-state record: the window's geometry and its floating panels'
// positions, the view-options word, the open correction rollouts and the
// render region; its stream form is saveState/loadState's, fields in this
// order. A new window's record is the empty one (version 0).
struct KFBStateRecord {
  std::int32_t version = 0;  // 0: no record; the window captures 14
  std::int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
  std::int32_t frameX = 0, frameY = 0;  // the floating corrections frame
  std::int32_t infoX = 0, infoY = 0;    // the pixel information dialog
  std::uint32_t savedFlags = 0;         // the view-options word
  std::int32_t geometryValid = 0;
  std::int32_t lensDockX = 0, lensDockY = 0;  // version 7 and later
  std::int32_t regionOn = 0;                  // version 4 and later
  std::int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  std::uint32_t openCorrections = 0xFFFFFF;  // version 10 and later; the open rollouts
  // The region as parts of the shown image size; -1: none stored (version
  // 14 and later).
  double regionLeft = -1.0, regionTop = -1.0, regionWidthRel = -1.0, regionHeightRel = -1.0;
};

// The bloom and glare settings as the window's state keeps them, in the
// order of their block in the settings blob; a new record holds the
// lens-effects panel's initial values.
struct KFBLensSettings {
  std::int32_t bloomOn = 0, bloomFill = 1, bloomMode = 0;
  float bloomWeight = 20.0f, bloomSize = 20.0f, bloomShape = 4.0f;
  std::int32_t bloomIntensityOn = 0, bloomObjectOn = 0, bloomMaterialOn = 0;
  float bloomIntensity = 3.0f;
  std::int32_t bloomObjectId = 0, bloomMaterialId = 0;
  std::int32_t glareOn = 0, glareFill = 1, glareMode = 0, glareType = 1;
  float glareWeight = 50.0f, glareSize = 20.0f;
  std::int32_t glareDiffraction = 1, glareUseObstacle = 0;
  std::string glareImage, glareObstacleImage;
  float glareFNumber = 8.0f;
  std::int32_t glareBladesOn = 1, glareBlades = 6;
  float glareBladesRotation = 0.0f;
  std::int32_t glareIntensityOn = 0, glareObjectOn = 0, glareMaterialOn = 0;
  float glareIntensity = 3.0f;
  std::int32_t glareObjectId = 0, glareMaterialId = 0;
  std::int32_t furtherFlag = 1;  // interactive: every change also updates the effects
  bool operator==(const KFBLensSettings&) const = default;
};

// The view-options word (KFBWnd::displayFlags): one bit per option, two
// two-bit fields (the stamp's alignments share one bit each) and the
// stereo mode in bits 17-18. The only table of the word's bits.
enum KFBDisplayFlag : std::uint32_t {
  kfbForceClamp = 1u << 0,
  kfbViewClamped = 1u << 1,
  kfbClampBits = kfbForceClamp | kfbViewClamped,
  kfbPixelInfo = 1u << 2,
  kfbLevels = 1u << 3,
  kfbCurves = 1u << 4,
  kfbExposure = 1u << 5,
  kfbSRGB = 1u << 6,
  kfbCorrectionsPanel = 1u << 7,
  kfbStampApplied = 1u << 8,
  kfbStampControls = 1u << 9,
  kfbStampLeft = 1u << 10,
  kfbStampCentre = 1u << 11,
  kfbStampRight = 1u << 12,
  kfbStampTop = 1u << 13,
  kfbStampBottom = 1u << 14,
  kfbHistoryPanel = 1u << 15,
  kfbRegionRender = 1u << 16,
  kfbStereoShift = 17,
  kfbStereoMask = 3u << kfbStereoShift,
  kfbPixelAspect = 1u << 19,
  kfbLut = 1u << 20,
  kfbIcc = 1u << 21,
  kfbStereoOff = 1u << 22,
  kfbTrackMouse = 1u << 23,
  kfbLensPanel = 1u << 24,
  kfbOcio = 1u << 25,
  kfbColorBalance = 1u << 26,
  kfbHueSat = 1u << 27,
  kfbWhiteBalance = 1u << 28,
  kfbBackground = 1u << 29,
  kfbHistoryDocked = 1u << 30,
  kfbCorrectionsDocked = 1u << 31,
  // Forced clamping, sRGB display, the stamp at the bottom left.
  kfbDefaultFlags = kfbForceClamp | kfbSRGB | kfbStampLeft | kfbStampBottom,
  kfbDefaultDockedFlags = kfbDefaultFlags | kfbHistoryDocked | kfbCorrectionsDocked,
};

// The steps of the display correction chain; a step's number is its slot
// in KFBWnd::correctionChain, so the slots are in application order.
enum KFBChainStep : int {
  kfbStepLevels = 0,
  kfbStepCurve,
  kfbStepExposure,
  kfbStepWhiteBalance,
  kfbStepHueSat,
  kfbStepColorBalance,
  kfbStepBackground,
  kfbStepLut,
  kfbStepSRGB,
  kfbStepIcc,
  kfbStepOcio,
  kfbChainSteps
};

// What KFBWnd::dockedPanels records: the panels that enlarged the window.
enum KFBDockedPanel : std::uint32_t {
  kfbGrownLens = 1,
  kfbGrownHistory = 2,
  kfbGrownCorrections = 4,
  kfbGrownStampBar = 8,
};

class KFBWnd : public QX_GUI::GenWnd,
               public KFBCoreNotify,
               public RegsGenCallback,
               public ToolBarNotify,
               public KFBHistory::HistoryHost {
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
  // Before the native window is hidden: the word is kept, the floating
  // panels hidden and the window suspended. Before it is shown again: the
  // kept word applied whole, still suspended, then resumed.
  int canHide() override;
  int canShow(int hint) override;

  // ---- the window's own operations, after the layer's
  virtual void setHistoryText(const char* text);
  virtual const char* getHistoryText();
  virtual void setHistoryShared(void* setting);
  virtual void setHistoryFolder(const char* folder);
  virtual void setOption(int value);
  int sendEvent(int kind, int code, int a, int b) override;
  virtual int reserved1() { return 0; }
  virtual void reserved2() {}
  virtual int reserved3() { return 0; }
  virtual void reserved4() {}
  virtual void setHostName(const char* name);
  virtual void reserved5() {}
  virtual int queryStoredPosition(int* x, int* y, int* width, int* height);
  virtual void storePosition(int x, int y, int width, int height);
  virtual void setTitlePrefix(const char* text);
  // The render history's stored settings: this window stores nothing (0);
  // the renderer core's window keeps the record between runs.
  int loadHistorySettings(KFBHistory::HistorySettingsRecord*) override { return 0; }
  void saveHistorySettings(const KFBHistory::HistorySettingsRecord*) override {}
  // The bloom and glare computation's hook, asked after lens-effects
  // changes: nothing here (the frame buffer's owner computes them).
  virtual void updateLensEffects(int) {}

  // ---- the bases' operations. The frame-buffer core's events arrive
  // through coreEvent, which answers 13 to 16 with onCoreEvent (the other
  // codes repaint the canvas); the renderer asks followMouse (buckets
  // follow the mouse: "Track mouse while rendering" while the main toolbar
  // exists) and getMousePixel (the last mouse position in image pixels).
  void coreEvent(int event, void* a, void* b, std::intptr_t c, std::intptr_t d) override;
  int onCoreEvent(int code);
  int followMouse() override;
  void getMousePixel(int& x, int& y) override {
    x = mouseImageX;
    y = mouseImageY;
  }
  // The toolbars' command table (src/toolbarcommands.cpp); the page keys
  // step through the channel list, wrapping at both ends; a right click
  // on 312, 300 or 315 docks or floats that panel.
  void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) override;
  // One row per button of the five toolbars: its id, its kind on the
  // toolbar (0 a push button, 1 a toggle, 2 a choice that stays pressed),
  // the tooltip of each of its entries (a flyout has more than one), the
  // state and entry it starts with, the host feature it needs to be shown
  // (0: always shown) and what pressing it does. The toolbars are built
  // from these rows and buttonPressed runs their actions.
  struct ToolbarCommand {
    using Action = void (*)(KFBWnd& window, int id, bool on, int choice);
    int id;
    int kind;
    std::array<const char*, 3> tips;
    int startState;
    int startEntry;  // -1: the toolbar's own first entry
    std::uint32_t hostFeature;
    Action action;
    int entries() const { return int(tips[0] != nullptr) + int(tips[1] != nullptr) + int(tips[2] != nullptr); }
  };
  static const std::vector<ToolbarCommand>& toolbarCommands();
  static const ToolbarCommand* findToolbarCommand(int id);
  int keyPressed(int key) override;
  int buttonContextClicked(int buttonId) override;
  // 0 <= slot < chain length: the stage (null: off) is stored, -1; else 0.
  int setPostCorrection(int slot, ColCor* stage);
  // The image's pixels cleared without asking the listener.
  void clearImage();
  // on 1: stereo in mode (0 red/cyan, 1 green/magenta); any other on:
  // off, the mode kept in the word. Button 314 follows.
  void setStereoMode(int on, int mode);
  void getStereoMode(int& state, int& mode);
  // ---- the correction access operations (src/accessops.cpp): each
  // forwards to one rollout of the corrections panel; without the panel or
  // the rollout getters answer their default (levels white 1.0, intents
  // -1, everything else 0) and setters do nothing.
  float getExposure();
  float getContrast();
  void setExposure(float stops);
  void setContrast(float contrast);
  float getLevelsBlack();
  float getLevelsWhite();
  void setLevelsBlack(float black);  // the white point kept
  void setLevelsWhite(float white);  // the black point kept
  float getWhiteBalanceTemperature();
  void setWhiteBalanceTemperature(float kelvin);
  void setHSL(float hue, float saturation, float lightness);
  void getHSL(float& hue, float& saturation, float& lightness);
  int getLutFileName(char* buffer, int size);
  int loadLutFile(const char* path);
  int getLutLogSpace();
  void setLutLogSpace(int on);
  int getIccProfilePath(char* buffer, int size);
  int loadIccProfile(const char* path);
  void setIccBlackPointCompensation(int on);
  int getIccBlackPointCompensation();
  void setIccIntent(int intent);
  int getIccIntent();
  int getOcioConfigPath(char* buffer, int size);
  // The configuration read from path (the selectors refilled); 0 without
  // the rollout or a path.
  int setOcioConfigPath(const char* path);
  // The names the rollout's selectors offer (the table left empty without
  // the rollout): their count.
  int getOcioInputColorSpaceNames(std::vector<std::string>& names);
  int getOcioDisplayNames(std::vector<std::string>& names);
  int getOcioViewNames(std::vector<std::string>& names);
  void selectOcioInputColorSpaceIndex(int index);
  void selectOcioDisplayIndex(int index);
  void selectOcioViewIndex(int index);
  int getOcioInputColorSpaceIndex();
  int getOcioDisplayIndex();
  int getOcioViewIndex();
  // By name: 1 when the configuration has it.
  int setOcioInputColorSpace(const char* name);
  int setOcioDisplayDevice(const char* name);
  int setOcioViewTransform(const char* name);
  // 512 bytes, terminated; left as it is without the rollout.
  void getOcioInputColorSpace(char* buffer);
  void getOcioDisplayDevice(char* buffer);
  void getOcioViewTransform(char* buffer);
  // The ICC rollout's intents in order; always 0.
  int getIccIntentNames(std::vector<std::string>& names);
  // The colour-balance range (0 all, 1 shadows, 2 midtones, 3 highlights;
  // -1 missing or none checked) and its three values.
  void selectColorBalanceRange(int range, int a, int b);
  int getColorBalanceRange(int a, int b);
  void setColorBalance(float cyanRed, float magentaGreen, float yellowBlue, int a, int b);
  void getColorBalance(float out[3], int a);
  // The levels rollout's histogram toolbar: a button pressed as its
  // listener hears it, and a button's state (0 missing).
  void pressLevelsButton(int id, int state, int choice);
  int getLevelsButtonState(int id);
  int getBackgroundImagePath(char* buffer, int size);
  int setBackgroundImagePath(const char* path);
  int getBackgroundAsForeground();
  void setBackgroundAsForeground(int on);
  int loadCorrections(const char* path);
  int saveCorrections(const char* path);
  // Rollout kind 0-9 (CCPanelKind); a null path asks with a file dialog.
  int loadCorrectionPreset(int kind, const char* path);
  int saveCorrectionPreset(int kind, const char* path);
  // An existing curve file into the curve rollout (1 when it held a curve
  // set; a missing file is 0 and not made, a damaged one 0 with the curves
  // kept); the curves saved in place of a file (1 when it was written whole).
  int loadCurveFile(const char* path);
  // Why the last LUT, curve, preset or correction-file load answered 0
  // ("" after one that succeeded).
  const std::string& getLoadError() const { return loadError; }
  int saveCurveFile(const char* path);
  // Rollout kind 0-9 back to its defaults; any kind: the view repainted.
  void resetCorrection(int kind, int a, int b);
  // The stamp-variables window (not owned).
  void attachStampVars(StampVarsWnd* w) { stampVars = w; }
  StampVarsWnd* getStampVars() const { return stampVars; }

  // ---- set-up by the creator
  // The native top-level window (the canvas is made in onCreate).
  int create(GUIHandler* handler, KFBCore* core, const char* title, int x, int y, int width, int height,
             std::uint32_t features = 0);
  // The window as the renderer's frame buffer makes it: a top-level frame
  // (a child style with a parent), 700 x 550 centred on the screen, at
  // least 420 x 100; with features bit 4 the GUI layer's defaults. Its
  // onCreate builds every child: canvas, panels, the five toolbars, the
  // pixel dialog, the history, the chain, then applies the stored state.
  int create(GUIHandler* handler, QX_GUI::GenWnd* parent, const char* name, std::uint32_t features);
  // Centres the window (or puts it where queryStoredPosition says) and the
  // floating panels beside it.
  void placeWindows();
  // The window and its three panel frames take the "kalo_icon" icon.
  void setWindowIcons();
  // Every view setting back to its default; 0 (nothing done) before the
  // native window exists, else 1.
  int resetSettings();
  int setEventListener(KFBUIEvNotify* listener) {
    eventListener = listener;
    return -1;
  }
  void setCore(KFBCore* core);
  KFBCore* getCore() const override { return core; }
  void attachMainToolbar(ToolBar* toolbar) { mainToolbar = toolbar; }
  // The channel list ("ComboBox", id 100; each item's data a channel index
  // of the live image) and the stamp edit box (id 104).
  void attachChannelList(QX_GUI::GenWnd* list) { channelList = list; }
  void attachStampEdit(QX_GUI::GenWnd* edit) { stampEdit = edit; }
  ToolBar* getMainToolbar() const { return mainToolbar; }
  ToolBar* getRenderToolbar() const { return renderToolbar; }
  ToolBar* getStampToolbar() const { return stampToolbar; }
  ToolBar* getPanelToolbar() const { return panelToolbar; }
  QX_GUI::GenWnd* getStampEdit() const { return stampEdit; }
  QX_GUI::GenWnd* getLensWindow() const { return lensWindow; }
  LensEffectsWnd* getLensPanel() const { return lensPanel; }
  // The panel's settings while it answers, else the ones the state holds.
  void getLensEffectsSettings(KFBLensSettings& out);
  // The record the state holds and, once it is made, the panel's controls.
  void setLensEffectsSettings(const KFBLensSettings& settings);
  QX_GUI::Dockable* getCorrectionsFrame() const { return ccFrame; }
  QX_GUI::Dockable* getHistoryFrame() const { return historyFrame; }
  std::uint32_t getHostFeatures() const { return hostFeatures; }
  ChanWnd* getChannelView() const override { return channelView; }
  // A canvas made by the caller, for a window whose native children are
  // not made (not owned; onCreate makes the window's own).
  void attachChannelView(ChanWnd* view) { channelView = view; }
  // A new provider: the next drawing expands the template again. No event.
  void setStampVariables(StampVariableList* list) { stamp.setVariables(list); }
  // The stamp settings (src/stampvars.cpp); each change ends with the
  // settings-changed event (2, 8, 1).
  int isStampApplied() const;
  void setStampApplied(int on);
  void setStampText(const char* text);
  void getStampText(char* buffer, int size);
  // Store a, answer the previous value; the word's bits and the button's
  // icon follow (anything but 2 and 3 shows left, anything but 16 bottom).
  int setStampAlignH(int a);
  int getStampAlignH() const { return stamp.getHAlign(); }
  int setStampAlignV(int a);
  int getStampAlignV() const { return stamp.getVPlacement(); }

  // ---- view options
  std::uint32_t displayFlags = 0;
  int stereoMode = 0;
  bool usePixelAspect = false;
  // Bit 0: the lens-effects panel docks.
  std::uint32_t panelFlags = 1;
  // KFBDockedPanel bits: how much the outer window has been enlarged.
  std::uint32_t dockedPanels = 0;
  // Brings the buttons, the rollouts' check boxes, the chain's slots, the
  // floating and docked panels and the outer size into line with a word.
  void setDisplayFlags(std::uint32_t flags);
  // The history panel's place and its closing (the history's requests).
  bool historyDocked() const override { return (displayFlags & kfbHistoryDocked) != 0; }
  void toggleHistoryDocked() override;
  void historyPanelClosed() override;
  void repaintWindow() override;
  // One correction on or off as its toolbar button does (the button, then
  // the window's own handler: flag, chain slot, the rollout's check box);
  // kind in the rollout numbering, any other kind does nothing. OCIO sends
  // the OCIO-changed event (2, 7, -1, 0) afterwards.
  void setCorrectionEnabled(int kind, bool on);
  // A loaded correction file's word, the toolbar's way: the seven single
  // corrections, then the LUT/OCIO and sRGB/ICC buttons by their icon and
  // state, as pressing them would (OCIO on takes the environment's
  // defaults and sends (2, 7, -1, 0)).
  void applyLoadedCorrectionFlags(std::uint32_t flags);
  // The word; before the window exists (withDefaults) the saved one or the
  // default.
  std::uint32_t getDisplayFlags(bool withDefaults) const;
  // Bit k: the rollout of panel kind k is open (CCPanelKind order).
  std::uint32_t getOpenCorrections(bool withDefaults);
  // The panel kind of bit k of the open-rollouts mask (-1 beyond it).
  static int openCorrectionKind(int bit);
  // Keeps the outer size in step with one docked panel (side 1 left, 2 top,
  // 3 bottom, else right); the outer size is the measure, so the same
  // state twice changes nothing.
  void adjustForDockedPanel(bool docked, bool shown, int size, std::uint32_t stateBit, int side);
  bool isSuspended() const { return suspended != 0; }
  static bool dockingAllowed();
  // The stage each chain step holds while its option is on (the window
  // does not own them).
  void setCorrectionStage(int step, ColCor* stage);
  ColCor* getCorrectionStage(int step) const {
    return step >= 0 && step < kfbChainSteps ? correctionStages[step] : nullptr;
  }
  // The pieces the word drives (any may be missing).
  void attachCorrectionsToolbar(ToolBar* t) { correctionsToolbar = t; }
  void attachPanelToolbar(ToolBar* t) { panelToolbar = t; }
  void attachStampToolbar(ToolBar* t) { stampToolbar = t; }
  // The corrections window; its curve panel's editor becomes the curve
  // correction's source.
  void attachCorrectionsWindow(KFBCorrections::CCWnd* w);
  KFBCorrections::CCWnd* getCorrectionsWindow() const override { return ccWnd; }
  void attachPixelInfo(QX_GUI::GenWnd* w) { pixelInfo = w; }
  // The "Pixel information" dialog the probe fills (not owned).
  void attachInfoDlg(InfoDlg* dlg);
  InfoDlg* getInfoDlg() const { return infoDlg; }
  ToolBar* getCorrectionsToolbar() const { return correctionsToolbar; }
  QX_GUI::GenWnd* getChannelList() const { return channelList; }
  // The render region chosen on the canvas: left, top, width, height as
  // parts of the buffer's width and height; -1: none chosen.
  double renderRegion[4] = {-1.0, -1.0, -1.0, -1.0};
  // The pixel probe at canvas position (mx, my): the image pixel there and
  // the shown channel's value, into the dialog (nothing without one).
  void probePixel(int mx, int my);
  void attachLensWindow(QX_GUI::GenWnd* w) { lensWindow = w; }
  // Docking frames of the corrections, history and lens-effects panels.
  void attachDockFrames(QX_GUI::Dockable* corrections, QX_GUI::Dockable* history, QX_GUI::Dockable* lens) {
    ccFrame = corrections, historyFrame = history, lensFrame = lens;
  }
  // The lens-effects frame closed by the user: its bit and button follow.
  void lensFrameClosed();
  const char* getTitlePrefix() const { return titlePrefix.c_str(); }
  const char* getHostName() const { return hostName; }
  bool anyCorrectionOn() const override;
  const std::vector<ColCor*>& getCorrectionChain() const override { return correctionChain; }
  bool isRegionRenderOn() const;
  void getRegion(int& x0, int& y0, int& x1, int& y1, bool& set) const;
  void invalidateImageRect(int x0, int y0, int x1, int y1);
  int layout();

  // ---- the correction chain, one slot per KFBChainStep in application
  // order (null entries skipped)
  std::vector<ColCor*> correctionChain;
  // Runs the steps that are on over count RGB triples at (x, y), in the
  // chain's order, each stage's pass opened and closed around its run (so
  // the curve takes its copy under its lock); sRGB only when withSRGB.
  void applyCorrections(float* rgb, int count, int x, int y, bool withSRGB);
  // The curve and sRGB steps' own stages.
  CCNotify curveCorrection;
  // The correction panels' listeners (owner set at construction).
  KFBNotify::PanelNotifications panelNotifications;
  SRGBNotify srgbCorrection;

  // ---- A/B compare
  bool compareEnabled = false, compareSwapped = false, compareVertical = false;
  KUtils::KLRegionData* compareImageA = nullptr;  // owned; an empty image from construction
  KUtils::KLRegionData* compareImageB = nullptr;  // owned; an empty image from construction
  int compareIndexA = -1, compareIndexB = -1;     // history indexes; negative: the current image
  void setCompareIndexes(int a, int b) override {
    compareIndexA = a;
    compareIndexB = b;
  }
  KUtils::KLRegionData*& compareImage(bool a) override { return a ? compareImageA : compareImageB; }
  std::vector<std::pair<int, int>> compareChannelMap;
  void setCompareImages(KUtils::KLRegionData* a, KUtils::KLRegionData* b);
  // Sets compareEnabled and the main toolbar's "Swap A/B" (213) and
  // orientation (214) buttons: disabled without compare.
  void enableCompareButtons(bool enable) override;

  // ---- the render history panel (not owned) and what the host hands it
  void attachHistory(KFBHistory::HistoryWnd* h) { history = h; }
  KFBHistory::HistoryWnd* getHistory() const { return history; }
  void setRenderSettings(const char* text);
  std::string getRenderSettings() const;
  void setSettingsComparison(const char* text);
  void setProjectPath(const char* path);
  // Opens an image file in the core (src/openimage.cpp): a raw image with
  // its stamp, overlay texts and records, any other format through the
  // image library. The file is read into an image of its own that takes
  // the current one's place only when the whole file read; else false, the
  // shown render unchanged and getOpenError saying why. A name no format
  // uses answers false before anything changes. The history's corrections
  // come in when it loads them automatically.
  bool loadRawImage(const char* path) override;
  const std::string& getOpenError() const { return openError; }
  // Zoom 1:1 from the top left corner and the layout redone.
  void fitToImage();
  // Set while the window must not open an image.
  int busy = 0;
  // Reads a raw image file into image; every out argument may be null.
  static bool readRawImage(const char* path, KUtils::KLRegionData* image, float* aspect, PBufStream* stampStream,
                           RawCameraInfo* camera, int* region, TagString* text, PBufStream* overlayStream,
                           std::string* error);
  // Reads a raw image file into a compare buffer (replaced whole; kept on
  // failure); false when the file did not read.
  bool readRawImageFile(const char* path, KUtils::KLRegionData*& buffer, float& pixelAspect) override;

  // ---- the channel list: visible channels by index ("RGB preview" -1),
  // in compare mode the channels A and B share, the n-th of a name paired
  // with the n-th of the same name; the shown channel found again by name
  // and occurrence. The pair map holds (A side, B side) indexes.
  void updateChannelList() override;
  void rememberChannel(KUtils::KLRegionData* image, int index);
  void selectChannelInList(int value);
  void onChannelListSelect(int position);
  // The image the names count in: A or B (swapped) when set, else the live one.
  KUtils::KLRegionData* primaryImage(KUtils::KLRegionData* live) const;
  KUtils::KLRegionData* secondaryImage(KUtils::KLRegionData* live) const;

  // ---- buckets being rendered (any thread); a bucket is known by its four
  // coordinates. The region operations answer -1 without a canvas and
  // repaint the region after the table's lock is left (both halves' columns
  // in a stereo mode).
  int addBucket(int x0, int y0, int x1, int y1, int state, const char* name);
  int removeBucket(int x0, int y0, int x1, int y1);
  int repaintRegion(int x0, int y0, int x1, int y1);
  void setBucketState(int index, int state);
  void clearBuckets();
  // A frame's and a render's start and end: the outlines go, "Clear image"
  // (208) is disabled while a frame renders; the history hears of both.
  void beginFrame();
  void endFrame();
  void renderStarted();
  void renderFinished();
  // One canvas rectangle, in image pixels (x, y, width, height).
  virtual void invalidateImageArea(int x, int y, int width, int height);
  static constexpr int kBucketLabelMax = 31;
  KUtils::SimpleCriticalSection bucketLock;
  std::vector<KFBBucket> bucketTable;

  // ---- the window state (src/windowstate.cpp): the record and the
  // settings blob (the panels' own blocks), captured from the live window
  // and applied back, written to and read from the owner's stream: the
  // record, int32 blob size, the blob. The region query falls back to the
  // record while there is no canvas.
  KFBStateRecord stateRecord;
  PMemStream settingsBlob{1000};
  KFBLensSettings lensEffectsSettings;
  int lensEffectsLoaded = 0;
  void captureState(bool withGeometry);
  void applyState(bool withGeometry);
  int writeStateRecord(PStream* stream);
  int storeSettingsBlob();
  int writeSettingsBlob(PStream* stream);
  // Before the native window exists a saved state passes on the record and
  // blob it holds (nothing when it holds none).
  int saveState(PStream* stream);
  // A record newer than the window's, one cut short or a blob size beyond
  // the bytes left is refused whole: nothing changes.
  int loadState(PStream* stream);
  static constexpr int kStateVersion = 14;
  // The largest magnitude of a stored coordinate or size the window
  // applies (region corners, its own and its panels' geometry).
  static constexpr int kCoordinateBound = 1 << 28;
  // The empty record and the default one an empty stream applies.
  static KFBStateRecord emptyStateRecord();
  KFBStateRecord defaultStateRecord() const;
  // The lens-effects block of the blob.
  static void writeLensBlock(PStream* stream, const KFBLensSettings& settings);
  // False (settings unchanged) when the block ends early.
  static bool readLensBlock(PStream* stream, KFBLensSettings& settings);
  // Paths of the lens-effects block: longer ones are refused.
  static constexpr int kLensPathMax = 511;

  Stamp stamp;
  OverlayTexts overlayTexts;
  int writeStampRecord(PStream& stream) override { return stamp.write(stream); }
  int writeOverlayRecord(PStream& stream) override { return overlayTexts.write(stream); }
  int mouseImageX = 0, mouseImageY = 0;
  char currentChannelName[64] = {};
  int channelNameOrdinal = 0;

 private:
  void setFlag(std::uint32_t bit, bool on);
  void refreshAfterCorrection();
  void relayout();
  void showAlphaButtons(bool alpha);
  void panelCommand(std::uint32_t bit, bool on);
  void singleStage(std::uint32_t bit, int step, int rollout, bool on);
  void twoChoiceStage(int id, bool on, int choice);
  void setStereo(int on, int mode);
  void placeStampVariables();
  StampVarsWnd* stampVars = nullptr;
  std::string openError;
  std::string loadError;
  void readImageStamp(PBufStream& stream);
  KUtils::SimpleCriticalSection channelLock;
  void channelSelected();
  ChanWnd* channelView = nullptr;
  ToolBar* mainToolbar = nullptr;
  ToolBar* correctionsToolbar = nullptr;
  ToolBar* panelToolbar = nullptr;
  ToolBar* stampToolbar = nullptr;
  KFBCorrections::CCWnd* ccWnd = nullptr;
  QX_GUI::GenWnd* pixelInfo = nullptr;
  InfoDlg* infoDlg = nullptr;
  void clearProbe();
  QX_GUI::GenWnd* lensWindow = nullptr;
  LensEffectsWnd* lensPanel = nullptr;
  QX_GUI::Dockable* ccFrame = nullptr;
  QX_GUI::Dockable* historyFrame = nullptr;
  QX_GUI::Dockable* lensFrame = nullptr;
  ColCor* correctionStages[kfbChainSteps] = {};
  QX_GUI::GenWnd* channelList = nullptr;
  QX_GUI::GenWnd* stampEdit = nullptr;
  KFBCore* core = nullptr;
  KFBUIEvNotify* eventListener = nullptr;
  KFBHistory::HistoryWnd* history = nullptr;
  std::uint32_t hostFeatures = 0;
  char hostName[20] = "MAX";
  char tooltipHostWord[20] = "MAX";
  bool buildChildren = false;  // onCreate builds the window's own children
  void buildWindow();
  // The toolbar of the table's rows firstId to lastId, in that order.
  ToolBar* buildToolbar(const char* iconSet, int firstId, int lastId, int size, const char* find, bool flyoutsUp,
                        const char* nativeName);
  void releaseChildren();
  // The built window's geometry: docked panels at the sides, the toolbars
  // above the canvas, the stamp bar below it.
  int layoutChildren(int width, int height);
  // Steps 1 to 7 of resetSettings, also run by event 16.
  void resetViewSettings();
  // The children onCreate built, in the order of their making.
  std::vector<std::unique_ptr<QX_GUI::GenWnd>> ownedWindows;
  ToolBar* renderToolbar = nullptr;
  std::vector<ToolBar*> wideToolbars, narrowToolbars;
  std::string titlePrefix;
  std::string historyText;
  int renderOption = 1;
  int created = 0;
  int suspended = 1;
  bool wordKept = false;  // the record's word came from this window
};
