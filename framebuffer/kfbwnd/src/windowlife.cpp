// The window's life as its owner sees it: creation with its default
// geometry, the children onCreate builds (toolbars, panels, frames), the
// placement of the floating panels, the reset of the view settings, the
// host name and the frame-buffer core's events.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kfbcurves/beziercontrol.h"
#include "kfbhistory/history.h"
#include "kfbwidgets/iconstore.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwidgets/tooltipstrings.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/infodlg.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "kfbwnd/stampvars.h"
#include "kfbwnd/textpaint.h"
#include "kutils/klregiondata.h"
#include "qxgui/guimetrics.h"

namespace {

// The window keeps the objects of the children it builds: their native
// windows going (with the window's) never deletes them.
template <class T>
struct Kept : T {
  using T::T;
  // Empty on purpose: each such object belongs to ownedWindows from right after its construction,
  // so it must outlive its native window and go only when releaseChildren clears that list.
  void onDetached() override {}
};

// Passed for every bar that buildToolbar makes.
constexpr std::uint32_t kToolbarStyle = 8216;

}  // namespace

// Stores the feature bits and the request for children before the native window is made, because
// onCreate and buildToolbar read them. Feature bit 0x10 takes a short path with no style and -1
// for position and size.
int KFBWnd::create(GUIHandler* handler, QX_GUI::GenWnd* parent, const char* name, std::uint32_t features) {
  hostFeatures = features;
  buildChildren = true;
  if (features & 0x10) return createNative(handler, parent, name, 0, 0x10, 0, -1, -1, -1, -1);
  // Centres a 700 by 550 window: on a 1920 by 1080 screen the corner is 960 - 350 = 610 and 540 -
  // 275 = 265. Without a handler both metrics count as 0, which gives -350 and -275.
  const int w = handler ? handler->getSystemMetric(this, 0) : 0, h = handler ? handler->getSystemMetric(this, 1) : 0;
  // The two styles share 0x1E07; a parent adds 0x8000, no parent adds 0x1000000.
  const std::uint32_t style = parent ? 0x9E07u : 0x1001E07u;
  return createNative(handler, parent, name, style, 0, 0, w / 2 - 350, h / 2 - 275, 700, 550, 420, 100);
}

// Builds one bar from the command rows firstId to lastId, both included. The rows are walked
// twice: first to collect entry counts and tips for setButtons, then, once the native bar exists,
// to apply each row's visibility, kind, state and icon.
ToolBar* KFBWnd::buildToolbar(const char* iconSet, int firstId, int lastId, int size, const char* find, bool flyoutsUp,
                              const char* nativeName) {
  auto* bar = new Kept<ToolBar>();
  ownedWindows.emplace_back(bar);
  // An unknown icon set is allowed: the bar then gets null pixels and a size of 0 by 0.
  const IconImage* icons = IconStore::instance().find(iconSet);
  std::vector<const ToolbarCommand*> rows;
  std::string layout;
  std::vector<const char*> tips;
  for (int id = firstId; id <= lastId; ++id) {
    // Each id in the range needs a row of its own, since the row is used at once; a range with
    // gaps would have to be split.
    const ToolbarCommand* row = findToolbarCommand(id);
    rows.push_back(row);
    // One byte per button holding its number of entries as a value, not as a digit. The string is
    // passed as a C string, so a count of 0 would end the layout early. Buttons with 1 and 3
    // entries give the bytes 1, 3 and four tips in a row.
    layout.push_back(char(row->entries()));
    for (int e = 0; e < row->entries(); ++e) tips.push_back(row->tips[std::size_t(e)]);
  }
  KFBWidgets::TooltipStrings texts;
  // The host name goes in as it stands now; setHostName touches no bar that was built earlier.
  texts.set(tips.data(), int(tips.size()), find, hostName);
  std::vector<const char*> cut;
  std::vector<std::string> kept;
  kept.reserve(std::size_t(texts.count()));
  // Each tip keeps at most 99 characters: one of 120 loses its last 21.
  for (int i = 0; i < texts.count(); ++i) kept.emplace_back(std::string(texts.text(i)).substr(0, 99));
  // The pointers are taken only after the last string is in place, because a short string holds
  // its text inside the object and would carry it along if the vector moved. Missing tips are then
  // filled with empty ones, so each entry has a tip.
  for (const std::string& t : kept) cut.push_back(t.c_str());
  while (cut.size() < tips.size()) cut.push_back("");
  bar->setButtons(this, layout.c_str(), size, firstId, icons ? icons->pixels : nullptr, icons ? icons->width : 0,
                  icons ? icons->height : 0, cut.data(), flyoutsUp);
  // The size is provisional: layoutChildren later places the bar by its totalWidth and buttonSize.
  bar->createNative(getHandler(), this, nativeName, kToolbarStyle, 0, 0, 0, 0, size * 4, size);
  for (const ToolbarCommand* row : rows) {
    // One shared bit is enough to keep a button: a row asking for 6 stays visible when the host
    // offers 2.
    if (row->hostFeature && !(hostFeatures & row->hostFeature)) bar->setButtonVisible(row->id, false);
    if (row->kind) bar->setButtonKind(row->id, row->kind);
    if (row->startState) bar->setButtonState(row->id, row->startState);
    // Entry 0 is a real choice here, so a negative number means "leave the icon alone", whereas 0
    // means that for the kind and the state.
    if (row->startEntry >= 0) bar->setButtonIconIndex(row->id, row->startEntry);
  }
  return bar;
}

// Builds the children in a fixed pattern: make the object, hand it to ownedWindows, configure it,
// create its native window, and attach it only if that returned 0. A child that failed stays
// owned, but its pointer is not published, which is why later code tests these pointers for null.
void KFBWnd::buildWindow() {
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  GUIHandler* h = getHandler();
  // 1-3: icons, the tooltip's measure, colours, the texts' handlers.
  IconStore::instance().load(metrics.uiScale() >= 2.0f ? 1 : 0);
  setToolTip("          This is the width of multiline tooltip            \n 60 symbols now");
  setToolTip("");
  setToolTip(nullptr);
  setBackgroundColour(std::int32_t(getSystemColor(6)));
  setTextColour(std::int32_t(getSystemColor(7)));
  // 6-7: the lens-effects and correction panels with their frames (a
  // frame takes its content in, floating until the word docks it).
  auto* lens = new Kept<LensEffectsWnd>();
  ownedWindows.emplace_back(lens);
  lens->setFrameBufferWindow(this);
  if (lens->createNative(h, this, "Lens Effects", 256, 0, 0, 0, 0, metrics.sizeForKind(0), 600) == 0) {
    lens->setMinSize(metrics.sizeForKind(0), -1);
    // The frame is made after its content and so stands later in ownedWindows; releaseChildren,
    // walking backwards, destroys it before the content.
    auto* dock = new Kept<QX_GUI::Dockable>(h, lens, this, "Lens Effects", metrics.sizeForKind(0), 600);
    ownedWindows.emplace_back(dock);
    attachLensWindow(lens);
    lensPanel = lens;
    lensFrame = dock;
  }
  auto* cc = new Kept<KFBCorrections::CCWnd>();
  ownedWindows.emplace_back(cc);
  {
    // The listeners are members of this window, so their addresses hold as long as it does. They
    // are set before createNative so that they are in place whatever the creation triggers.
    KFBNotify::PanelNotifications& n = panelNotifications;
    KFBCorrections::CCListeners l;
    l.rollout = &n.rollouts, l.menu = &n.menu, l.exposure = &n.exposure, l.whiteBalance = &n.whiteBalance;
    l.hueSat = &n.hueSat, l.colorBalance = &n.colorBalance, l.levels = &n.levels, l.lut = &n.lut, l.icc = &n.icc;
    l.ocio = &n.ocio, l.background = &n.background;
    cc->setListeners(l);
  }
  if (cc->createNative(h, this, "Color Corrections", 264, 0, 0, 0, 0, metrics.sizeForKind(2), 600) == 0) {
    cc->setMinSize(metrics.sizeForKind(2), -1);
    auto* dock = new Kept<QX_GUI::Dockable>(h, cc, this, "Color Corrections", metrics.sizeForKind(2), 600);
    ownedWindows.emplace_back(dock);
    ccFrame = dock;
    attachCorrectionsWindow(cc);
    if (cc->levelsPanel()) cc->levelsPanel()->setNodesChange(&panelNotifications.nodes);
    // The levels stage is the panel's colour correction object, while the other stages set here
    // are the panels themselves. The curves and sRGB steps are not filled here.
    setCorrectionStage(kfbStepLevels, cc->levelsPanel() ? cc->levelsPanel()->getColCor() : nullptr);
    setCorrectionStage(kfbStepExposure, cc->exposurePanel());
    setCorrectionStage(kfbStepWhiteBalance, cc->whiteBalancePanel());
    setCorrectionStage(kfbStepHueSat, cc->hueSatPanel());
    setCorrectionStage(kfbStepColorBalance, cc->colorBalancePanel());
    setCorrectionStage(kfbStepBackground, cc->backgroundPanel());
    setCorrectionStage(kfbStepLut, cc->lutPanel());
    setCorrectionStage(kfbStepIcc, cc->iccPanel());
    setCorrectionStage(kfbStepOcio, cc->ocioPanel());
  }
  // 9: the stamp edit box.
  auto* edit = new Kept<StampEdit>();
  ownedWindows.emplace_back(edit);
  edit->setOwner(this);
  edit->setClassName("EditBox");
  if (edit->createNative(h, this, "", 88, 0, 104, 0, 0, 100, metrics.itemSize()) == 0) {
    edit->setText("");
    edit->enable(0);
    attachStampEdit(edit);
  }
  // 10: the channel list.
  channelLock.enter();
  // The list is published in channelList only when created and coloured, all under the lock, so
  // code taking the same lock finds either no list or a finished one.
  auto* list = new Kept<QX_GUI::GenWnd>();
  ownedWindows.emplace_back(list);
  list->setClassName("ComboBox");
  if (list->createNative(h, this, "", 50356536, 0, 100, 0, 0, 150, metrics.itemSize()) == 0) {
    list->setBackgroundColour(std::int32_t(getSystemColor(6)));
    list->setTextColour(std::int32_t(getSystemColor(7)));
    channelList = list;
  }
  channelLock.leave();
  // 11: the five toolbars.
  ToolBar* stampBar = buildToolbar("stamp", 500, 504, 16, nullptr, true, "extra toolbar");
  ToolBar* infoBar = buildToolbar("stamp_open", 399, 400, 16, nullptr, false, "extra toolbar");
  ToolBar* ccBar = buildToolbar("corrections", 300, 315, 16, nullptr, true, "CC toolbar");
  ToolBar* mainBar = buildToolbar("toolbar", 200, 214, 26, tooltipHostWord, false, "KFB toolbar");
  renderToolbar = buildToolbar("render", 600, 601, 26, nullptr, false, "KFB render toolbar");
  attachMainToolbar(mainBar);
  enableCompareButtons(false);
  attachCorrectionsToolbar(ccBar);
  // The word says what the choices start on: clamping forced, the stamp
  // at the bottom left.
  displayFlags = (displayFlags | kfbForceClamp) & ~std::uint32_t(kfbViewClamped);
  attachPanelToolbar(infoBar);
  attachStampToolbar(stampBar);
  // Left, centre and right exclude each other, so setting one clears the other two. The word is
  // written directly; when no record was loaded, onCreate captures it and applyState passes it
  // through setDisplayFlags.
  displayFlags = (displayFlags | kfbStampLeft) & ~std::uint32_t(kfbStampCentre | kfbStampRight);
  displayFlags = (displayFlags | kfbStampBottom) & ~std::uint32_t(kfbStampTop);
  // 12: the pixel information dialog.
  auto* dlg = new Kept<InfoDlg>();
  ownedWindows.emplace_back(dlg);
  dlg->setOwner(this);
  if (dlg->createNative(h, this, "Pixel information", 49671, 8, 0, 0, 0, 300, 170) == 0) attachInfoDlg(dlg);
  // The stamp variables window: a resizable tool window, shown by 501.
  auto* vars = new Kept<StampVarsWnd>();
  ownedWindows.emplace_back(vars);
  vars->setOwner(this);
  if (vars->createNative(h, this, "Stamp variables window", 0x9207, 8, 0, 0, 0, 400, 200) == 0) {
    vars->hide();
    attachStampVars(vars);
  }
  // 13: the render history and its frame.
  auto* historyPanel = new Kept<KFBHistory::HistoryWnd>();
  ownedWindows.emplace_back(historyPanel);
  historyPanel->setFrameBufferWindow(this);
  if (historyPanel->createNative(h, this, "Render history", 264, 0, 0, 0, 0, metrics.sizeForKind(1), 600) == 0) {
    auto* dock = new Kept<QX_GUI::Dockable>(h, historyPanel, this, "Render history", metrics.sizeForKind(1), 600);
    ownedWindows.emplace_back(dock);
    historyFrame = dock;
    attachHistory(historyPanel);
  }
  // 14: the chain's slots are the steps in application order (levels,
  // curves, exposure, white balance, hue/saturation, colour balance,
  // background, LUT, sRGB, ICC, OCIO): KFBChainStep.
}

// Runs in a strict order: text handlers, children, channel view, saved state, button sizes,
// layout. The state needs the children to act on, and the layout needs the final sizes and flags.
int KFBWnd::onCreate() {
  // The texts draw through the handler whose contexts carry the built-in
  // font, before any child can paint.
  stamp.setHandler(KFBText::textPaintHandler());
  // The owner's variables may come before the window: they stay.
  StampVariableList* variables = stamp.getVariables();
  stamp.reset();
  if (variables) stamp.setVariables(variables);
  overlayTexts.setHandlers(KFBText::textPaintHandler(), this);
  if (buildChildren) buildWindow();
  // The view is made even when the other children are not wanted. It is not in ownedWindows, so a
  // failed creation has to delete it here.
  channelView = new ChanWnd();
  channelView->setCore(core);
  channelView->showRed = channelView->showGreen = channelView->showBlue = true;
  if (channelView->create(this, getHandler(), this, "") != 0) {
    delete channelView;
    channelView = nullptr;
  } else {
    // A placeholder place and size until the layout at the end.
    channelView->move(0, 31);
    channelView->setSize(50, 50);
    channelView->show(0);
  }
  if (buildChildren) {
    updateChannelList();
    // Version 0 means no record was loaded. The live flags are then captured without geometry, so
    // applyState leaves the window where it is. A record loaded before the window existed has its
    // version set and is applied now instead, because applyState returns early without a native
    // window.
    if (stateRecord.version == 0) captureState(false);
    applyState(true);
    if (historyFrame) {
      historyFrame->setDocked((displayFlags & kfbHistoryDocked) ? 1 : 0);
      historyFrame->showContent((displayFlags & kfbHistoryPanel) ? 1 : 0);
    }
  }
  created = 1;
  if (buildChildren) {
    if (stampToolbar && !(displayFlags & kfbStampControls)) {
      if (stampEdit) stampEdit->hide();
      stampToolbar->hide();
    }
    const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
    // Lists that are already filled are kept. Entries may be null, hence the tests in the loops
    // below.
    if (wideToolbars.empty()) wideToolbars = {mainToolbar, renderToolbar};
    if (narrowToolbars.empty()) narrowToolbars = {panelToolbar, stampToolbar, correctionsToolbar};
    // Must come before layout, which reads the button sizes and total widths.
    for (ToolBar* t : wideToolbars)
      if (t) t->setButtonSize(metrics.largeButtonSize());
    for (ToolBar* t : narrowToolbars)
      if (t) t->setButtonSize(metrics.smallButtonSize());
    if (!(hostFeatures & 0x10)) setWindowIcons();
  }
  layout();
  return -1;
}

// Shares out a client area of w by h by shrinking left, right, top and bottom as each child takes
// its part; the channel view gets the rest. With nothing docked, h = 700, rows of 26 and 16 and a
// stamp bar of 20, the view runs from 42 to 680.
int KFBWnd::layoutChildren(int w, int h) {
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const std::uint32_t f = displayFlags;
  int left = 0, right = w, top = 0, bottom = h;
  // Docked panels: the history and the lens effects on the left, the
  // corrections on the right, the whole height.
  if (history && historyFrame && historyFrame->isDocked() && (f & kfbHistoryPanel)) {
    history->setRect(left, 0, metrics.sizeForKind(1), h);
    left += metrics.sizeForKind(1);
  }
  if (lensWindow && lensFrame && lensFrame->isDocked() && (f & kfbLensPanel)) {
    lensWindow->setRect(left, 0, metrics.sizeForKind(0), h);
    left += metrics.sizeForKind(0);
  }
  if (ccWnd && ccFrame && ccFrame->isDocked() && (f & kfbCorrectionsPanel)) {
    // Never left of the docked left panels: with left 300, w 500 and a panel of 320, right is 300
    // and the panel is narrowed to 200.
    right = std::max(left, w - metrics.sizeForKind(2));
    ccWnd->setRect(right, 0, w - right, h);
  }
  // Two rows of toolbars over the canvas: the main toolbar, the channel
  // list and the render toolbar; then the corrections and the info bar.
  const int m = metrics.margin(), item = metrics.itemSize();
  const int wide = mainToolbar ? mainToolbar->buttonSize() : 0;
  const int narrow = correctionsToolbar ? correctionsToolbar->buttonSize() : 0;
  int x = left + m;
  if (mainToolbar) {
    mainToolbar->setRect(x, top, mainToolbar->totalWidth(), wide);
    x += mainToolbar->totalWidth() + m;
  }
  // Centred in the row: a row of 26 and an item of 20 give an offset of 3. The width grows in
  // whole steps through integer division: items of 20 and 30 give 150, 40 gives 300.
  if (channelList) channelList->setRect(x, top + std::max(0, (wide - item) / 2), 150 * std::max(1, item / 20), item);
  if (renderToolbar) {
    const int rw = renderToolbar->totalWidth();
    // Aligned to the right edge, but in a narrow window it stops at left and may then cover the
    // main bar.
    renderToolbar->setRect(std::max(left, right - rw - m), top, rw, wide);
  }
  top += wide;
  x = left + m;
  if (correctionsToolbar) {
    correctionsToolbar->setRect(x, top, correctionsToolbar->totalWidth(), narrow);
    x += correctionsToolbar->totalWidth() + m;
  }
  if (panelToolbar) panelToolbar->setRect(x, top, panelToolbar->totalWidth(), narrow);
  top += narrow;
  // The stamp bar along the bottom while its controls are shown.
  if ((f & kfbStampControls) && stampToolbar) {
    bottom = std::max(top, h - item);
    const int sw = stampToolbar->totalWidth();
    // The edit box takes what the bar leaves, at least one pixel, so a narrow window never yields
    // a negative width.
    if (stampEdit) stampEdit->setRect(left, bottom, std::max(1, right - left - sw), item);
    stampToolbar->setRect(std::max(left, right - sw), bottom, sw, item);
  }
  channelView->setRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
  // Follows setRect so that the scrollbars match the new size.
  channelView->updateScrollbars();
  channelView->updateTitle();
  return 1;
}

// Destroys all native windows first and deletes the objects only afterwards. A child may have lost
// its native window with its parent's, so each is tested before destroyNative.
void KFBWnd::releaseChildren() {
  // Floating frames first (top-level natives of their own), then the rest
  // in the reverse order of their making.
  for (auto it = ownedWindows.rbegin(); it != ownedWindows.rend(); ++it)
    if ((*it)->getNativeWindow()) (*it)->destroyNative();
  ownedWindows.clear();
  lensPanel = nullptr;
  lensWindow = nullptr;
}

void KFBWnd::setWindowIcons() {
  const IconImage* icon = IconStore::instance().find("kalo_icon");
  if (!icon || !icon->pixels) return;
  // The casts give the list one element type; a frame whose creation failed is null and is
  // skipped.
  for (QX_GUI::GenWnd* w : {static_cast<QX_GUI::GenWnd*>(this), static_cast<QX_GUI::GenWnd*>(ccFrame),
                            static_cast<QX_GUI::GenWnd*>(lensFrame), static_cast<QX_GUI::GenWnd*>(historyFrame)})
    if (w) w->setWindowIcon(icon->pixels, icon->width, icon->height);
}

void KFBWnd::placeWindows() {
  const int sw = getSystemMetric(0), sh = getSystemMetric(1);
  int w = 0, h = 0;
  getSize(&w, &h);
  int x = 0, y = 0, qw = -1, qh = -1;
  // Only the position is used: saveState stores -1 for both sizes.
  if (queryStoredPosition(&x, &y, &qw, &qh))
    move(x, y);
  else
    move((sw - w) / 2, (sh - h) / 2);
  QX_GUI::Rect r{};
  // Read after the move, since the panels are placed against the window's new position.
  getRect(&r);
  QX_GUI::Rect f{};
  if (history && historyFrame && !(displayFlags & kfbHistoryDocked)) {
    historyFrame->getRect(&f);
    // To the left of the window, but not off the screen: with the window at 200 and a frame of 300
    // it lands at 0 and overlaps.
    historyFrame->move(std::max(0, r.x - f.width), r.y);
    history->invalidate(nullptr, 1);
  }
  if (ccWnd && ccFrame && !(displayFlags & kfbCorrectionsDocked)) {
    ccFrame->getRect(&f);
    // To the right of the window, held inside the screen: for a width of 1920 and a frame of 320,
    // a window ending at 1310 gives 1310, one ending at 1800 gives 1600.
    ccFrame->move(std::min(sw - f.width, r.x + r.width), r.y);
    ccWnd->invalidate(nullptr, 1);
  }
  for (QX_GUI::GenWnd* side : {static_cast<QX_GUI::GenWnd*>(pixelInfo), static_cast<QX_GUI::GenWnd*>(lensFrame)}) {
    if (!side) continue;
    side->getRect(&f);
    side->move(std::max(0, r.x - f.width), r.y);
  }
}

// Shared by resetSettings and core event 16. Panels and views that do not exist are skipped.
void KFBWnd::resetViewSettings() {
  if (ccWnd) {
    if (KFBCorrections::LevelsWnd* levels = ccWnd->levelsPanel())
      if (KFBCorrections::LevWnd* view = levels->getHistogramView()) view->histogram().clear();
    ccWnd->resetCurves();
    if (KFBCorrections::ExposureWnd* e = ccWnd->exposurePanel()) e->resetValues();
  }
  stamp.reset();
  // Marks the record as empty: without a native window saveState then writes nothing, and onCreate
  // captures a fresh one.
  stateRecord.version = 0;
  if (channelView) {
    channelView->regionShown = false;
    channelView->regionX0 = channelView->regionY0 = channelView->regionX1 = channelView->regionY1 = 0;
  }
  setDisplayFlags(dockingAllowed() ? kfbDefaultDockedFlags : kfbDefaultFlags);
  if (mainToolbar) mainToolbar->setButtonState(212, 0);
  stereoMode = 0;
}

int KFBWnd::resetSettings() {
  if (!getNativeWindow()) return 0;
  resetViewSettings();
  return 1;
}

int KFBWnd::followMouse() { return mainToolbar ? ((displayFlags & kfbTrackMouse) ? 1 : 0) : 0; }

int KFBWnd::onCoreEvent(int code) {
  KFBCorrections::LevelsWnd* levels = ccWnd ? ccWnd->levelsPanel() : nullptr;
  KFBCorrections::LevWnd* view = levels ? levels->getHistogramView() : nullptr;
  switch (code) {
    case 13: return 0;
    case 14: {
      KFBCore* c = channelView ? channelView->getCore() : nullptr;
      if (!c) return 0;
      bool found = false;
      // Acquire and release are paired even when no image came back, and the pixels are read only
      // between the two.
      KUtils::KLRegionData* image = c->acquireImage();
      if (image) {
        const int index = image->findChannelByAlias(126);
        KUtils::ChunkedBuffer* buffer = index >= 0 ? image->getChannelBuffer(index) : nullptr;
        if (buffer && view) {
          found = true;
          // The channel's chunks as one run of RGB triples.
          const int w = c->getImageWidth(), hgt = c->getImageHeight();
          // Negative sizes become 0 before the conversion to an unsigned type, which would
          // otherwise turn them into huge ones.
          std::vector<float> rgb(std::size_t(std::max(w, 0)) * std::size_t(std::max(hgt, 0)) * 3);
          for (std::size_t i = 0; i < rgb.size() / 3; ++i)
            std::memcpy(&rgb[i * 3], buffer->element(static_cast<int>(i)), 3 * sizeof(float));
          view->histogram().compute(w, hgt, 0, rgb.data());
          view->invalidate(nullptr, 0);
        }
      }
      c->releaseImage();
      if (found && levels) {
        float lo = 0.0f, hi = 0.0f, dlo = 0.0f, dhi = 0.0f;
        levels->getRange(lo, hi);
        view->histogram().getDataRange(dlo, dhi);
        // The range only widens: 0 to 1 with data from 0.2 to 4.5 becomes 0 to 4.5.
        levels->setRange(std::min(dlo, lo), std::max(dhi, hi));
        levels->invalidate(nullptr, 0);
      }
      return 0;
    }
    case 15:
      if (view) {
        view->histogram().clear();
        if (levels) levels->redraw(nullptr);
      }
      return 0;
    case 16:
      hide();
      if (getNativeWindow()) resetViewSettings();
      return 0;
    default: return channelView ? -1 : 0;
  }
}

// A null or empty name keeps the earlier one, but the style is still worked out again from it.
void KFBWnd::setHostName(const char* name) {
  if (name && *name) {
    std::strncpy(hostName, name, sizeof(hostName) - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand.
    hostName[sizeof(hostName) - 1] = 0;
  }
  static const char* const kinds[] = {"MAYA", "MAX", "MODO", "STD"};
  static const int values[] = {2, 1, 3, 0};
  // 4 stands for "no match" and also keeps the loop going, so the table must not use it. The
  // comparison is exact: "MAYA" gives 2, "Maya" stays 4.
  int kind = 4;
  for (int i = 0; i < 4 && kind == 4; ++i)
    if (std::strcmp(hostName, kinds[i]) == 0) kind = values[i];
  QX_GUI::setStyleModeSetting(kind);
}
