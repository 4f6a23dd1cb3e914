/*
 * Shows curve and gradient editors inside the fire, smoke color and smoke opacity rollouts and
 * keeps them in step with the component's parameters. The toolkit control lives in a window far
 * off the screen, and a placeholder in the dialog paints it and stands in for it. An edit travels
 * from the control to the integrator, which sends the dialog a WM_USER message; the dialog
 * procedure then writes the data to the parameters within an undo step. In the other direction,
 * each rollout's update reads the parameters and hands them to present, which changes the control
 * only where they differ. Nothing is shown until open has made the control, and close must cut the
 * links between the objects before their windows go.
 */
#include "render/renderrollouts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component.h"
#include "gridcurves/curveexpand3dsmax.h"
#include "gridcurves/diagramsurface.h"
#include "gridcurves/diagramwriting.h"
#include "hostentry/module.h"
#include "library.h"
#include "max/core/hold.h"
#include "max/render/gamma.h"
#include "qxgui/toolkitmodule.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "win32/shell.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {

using QX_GUI::GenWnd;

namespace {

// The largest finite float: it stands for an open limit, and with the signs swapped for an empty
// range.
constexpr float kHuge = 3.4028235e38f;

// The one GUI handler of the module, started by the first rollout.
GUIHandler* theGui = nullptr;

// The toolkit, loaded the first time a rollout shows its editors; a
// failure is said once, not at every rollout opened.
GUIHandler* startGui() {
  // A failed start returns null, so theGui stays unset and the next rollout opened tries again.
  // The message is printed again only when the error text differs from the last one told.
  std::string error;
  GUIHandler* gui = QX_GUI::startToolkitGui(moduleFolder(), KaloHostEntry::moduleHandle(), &maxKbdCallback(), error);
  static std::string told;
  if (!gui && error != told) {
    told = error;
    std::fprintf(stderr, "Kalo volume grid: the curve and gradient editors cannot be shown: %s\n", error.c_str());
  }
  return gui;
}

// The control's own home, off the screen: its windows are painted into the
// placeholder instead.
struct HiddenFrame : GenWnd {};

}  // namespace

// Tied to the dialog's placeholder: shows the rollout's control there.
class DiagramPlaceholder : public QX_GUI::TorvinDiagramSurface {
 public:
  explicit DiagramPlaceholder(RenderRolloutDialogProc* p) : TorvinDiagramSurface(0x444444), proc(p) {}
  // The back pointer is cleared before the object deletes itself, so ready() fails from then on.
  // `proc` is already null when close() started the detaching.
  void onDetached() override {
    if (proc) proc->placeholder = nullptr;
    delete this;
  }
  RenderRolloutDialogProc* proc;

 protected:
  // Null once the link to the dialog procedure is cut, or before open() has made the control.
  QX_GUI::TorvinCurveControl* shownControl() const override { return proc ? proc->curveControl : nullptr; }
};

const char* RenderRolloutDialogProc::helpAddress(int rollout) {
  static const char* const pages[3] = {"https://docs.kalo-render.example/volumegrid/rendering.html#fire",
                                       "https://docs.kalo-render.example/volumegrid/rendering.html#smoke-color",
                                       "https://docs.kalo-render.example/volumegrid/rendering.html#smoke-opacity"};
  return rollout >= 0 && rollout < 3 ? pages[rollout] : "";
}

// Entries 0 and 1 are the lower limits and 2 and 3 the upper ones. The first axis is open both
// ways, while the second is held to -0.1 to 1.1, a little beyond the range 0 to 1, so points at 0
// and 1 stay clear of the border.
RenderRolloutDialogProc::RenderRolloutDialogProc(int r, const char* arg, bool curve, bool gradient, const char* text,
                                                 int evaluationMode)
    : rollout(r), argument(arg), hasCurve(curve), hasGradient(gradient), caption(text) {
  lookRecord.viewLimits[0] = lookRecord.pointClamps[0] = -kHuge;
  lookRecord.viewLimits[1] = lookRecord.pointClamps[1] = -0.1f;
  lookRecord.viewLimits[2] = lookRecord.pointClamps[2] = kHuge;
  lookRecord.viewLimits[3] = lookRecord.pointClamps[3] = 1.1f;
  lookRecord.evaluationMode = evaluationMode;
}

// Usually WM_DESTROY has closed everything already; close() then finds only null pointers and does
// nothing.
RenderRolloutDialogProc::~RenderRolloutDialogProc() { close(); }

GenWnd* RenderRolloutDialogProc::placeholderWindow() const { return placeholder; }

// The updates test this first, since they use the component, the control and the placeholder
// without further checks.
bool RenderRolloutDialogProc::ready() const { return comp && curveControl && placeholder; }

void RenderRolloutDialogProc::Update(TimeValue t, Interval& valid, IParamMap2* map) {
  (void)valid;
  update(t, map);
}

INT_PTR RenderRolloutDialogProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                         LPARAM lParam) {
  (void)lParam;
  // Stored before anything else because open() looks for its placeholder item in this window.
  dialog = hWnd;
  // Looked up on the first message and again after close() has cleared it, so a rollout opened for
  // another grid finds its own component.
  if (!comp) {
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block ? block->GetOwner() : nullptr;
    comp = owner ? static_cast<RendComponentMax*>(owner->GetInterface(kComponentInterfaceId)) : nullptr;
    if (!comp) return 0;
  }
  const MapID id = map ? map->GetMapID() : MapID(-1);
  // Maps 1, 2 and 3 use view records 0, 1 and 2. Any other map gets -1, which means the floating
  // window's place is neither restored nor recorded.
  mapRecord = id == 1 ? 0 : id == 2 ? 1 : id == 3 ? 2 : -1;
  switch (msg) {
    case WM_INITDIALOG: open(t, map); break;
    case WM_DESTROY: close(); break;
    case WM_PAINT:
      if (placeholder) placeholder->repaint();
      break;
    case WM_CLOSE: recordFloating(); break;
    case WM_COMMAND:
      if (LOWORD(wParam) == kResetItem) reset();
      if (LOWORD(wParam) == kHelpItem) {
        helpPage = helpAddress(rollout);
        const MSTR address = MSTR::FromUTF8(helpPage);
        ShellExecuteW(hWnd, u"open", address.data(), nullptr, nullptr, SW_SHOWNORMAL);
      }
      break;
    case WM_USER:
      // WM_USER and WM_USER + 1 come from the integrator below, with the edit's code in wParam. A
      // rollout without that editor ignores its message.
      if (hasCurve) undoable(int(wParam), [&] { writeCurve(t); });
      break;
    case WM_USER + 1:
      if (hasGradient) undoable(int(wParam), [&] { writeGradient(t); });
      break;
    default: break;
  }
  return 0;
}

// Code 0 opens the undo step, 2 closes it and 3 does both; other codes just write. A drag sent as
// 0, 1, 1, 2 thus writes four times but leaves a single undo entry. A step that is already open is
// joined, not nested.
template <class Write>
void RenderRolloutDialogProc::undoable(int code, Write&& write) {
  if (!curveControl) return;
  if ((code == 0 || code == 3) && !theHold.Holding()) theHold.Begin();
  write();
  if ((code == 2 || code == 3) && theHold.Holding()) theHold.Accept(u"Parameter Change");
}

void RenderRolloutDialogProc::open(TimeValue t, IParamMap2* map) {
  if (!theGui) theGui = startGui();
  // An existing control means the rollout is already open, so a second call changes nothing.
  if (!theGui || curveControl) return;
  HWND slot = GetDlgItem(dialog, kPlaceholderItem);
  if (!slot) return;
  RECT client{};
  GetClientRect(slot, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  placeholder = new DiagramPlaceholder(this);
  placeholder->attachNative(theGui, slot, 0);
  if (!placeholder->getNativeWindow()) {
    // Tied elsewhere already (or no window): nothing to show in.
    DiagramPlaceholder* p = placeholder;
    placeholder = nullptr;
    // The link is cut before the delete so that nothing done while the surface goes can reach this
    // object through it.
    p->proc = nullptr;
    delete p;
    return;
  }
  frame = new HiddenFrame();
  // Shown (the editors capture the mouse while they drag, which a hidden
  // window cannot), but far off the screen.
  frame->createNative(theGui, nullptr, caption, 0x1, 0, 0, -20000, -20000, width, height);
  frame->show(0);
  curveControl = new QX_GUI::TorvinCurveControl();
  // The control owns its allocator.
  curveControl->create(theGui, caption, frame, 0, 0, width, height, hasCurve ? 1 : 0, hasGradient ? 1 : 0,
                       new QX_GUI::TorvinCurveControlExpandAllocator3dsMax(KaloHostEntry::moduleHandle()), nullptr);
  // The strip exists only for rollouts with a gradient. The picker is a member, so it has to
  // outlive the control's use of it.
  if (hasGradient && curveControl->gradientStrip()) curveControl->gradientStrip()->setColorSelector(&picker);
  bool expand = false;
  if (mapRecord >= 0) {
    const RendComponentMax::DiagramView& v = comp->diagramViews[mapRecord];
    // The view record keeps the rectangle as floats, the control as ints; recordFloating converts
    // the other way.
    for (int i = 0; i < 4; i++) lookRecord.floatingRect[i] = int(v.rect[i]);
    expand = v.expanded != 0;
  }
  // The look carries the remembered rectangle, so it must be set before toggleExpand brings up the
  // floating window.
  curveControl->setLook(lookRecord);
  if (expand) curveControl->toggleExpand();
  // Comes last because update returns at once unless the control and the placeholder exist.
  update(t, map);
}

// The control's current rectangle is stored into its look before the look is read; otherwise a
// window the user has moved would be recorded at its old place. When it is not expanded, the last
// known rectangle is kept.
void RenderRolloutDialogProc::recordFloating() {
  if (mapRecord < 0 || !comp || !curveControl) return;
  if (curveControl->expandInterface()) curveControl->storeFloatingRect();
  const CurveControlLook& l = curveControl->getLook();
  RendComponentMax::DiagramView& v = comp->diagramViews[mapRecord];
  for (int i = 0; i < 4; i++) v.rect[i] = float(l.floatingRect[i]);
  v.expanded = curveControl->expandInterface() ? 1 : 0;
}

// The order protects against calls back into this object: the placeholder loses its link before
// its window is destroyed, and the control loses its listeners before the frame goes. Clearing
// comp makes the next message look the component up again.
void RenderRolloutDialogProc::close() {
  if (placeholder) {
    DiagramPlaceholder* p = placeholder;
    placeholder = nullptr;
    p->proc = nullptr;
    p->destroyNative();
  }
  if (curveControl) curveControl->clearListeners();
  curveControl = nullptr;
  if (frame) frame->destroyNative();
  frame = nullptr;
  comp = nullptr;
}

// Opens and accepts its own undo step, so one undo brings back everything the reset changed. The
// step's name is indexed by the rollout number, in the same order as the help pages.
void RenderRolloutDialogProc::reset() {
  static const char16_t* const names[3] = {u"Reset emissive", u"Reset diffuse", u"Reset transparency"};
  theHold.Begin();
  if (rollout == kFire) comp->resetFireCurves(-1);
  if (rollout == kSmokeColor) comp->resetSmokeColorCurves(-1);
  if (rollout == kSmokeOpacity) comp->resetSmokeOpacityCurves(-1);
  theHold.Accept(names[rollout]);
}

// The curve is read back from the control, not taken from the message. Index 0 is fire and 2 smoke
// opacity, and `arg` is the argument chosen now; both must match what update passes to
// getPowerCurve, or the edit would land in another curve.
void RenderRolloutDialogProc::writeCurve(TimeValue t) {
  if (!comp || !curveControl || !curveControl->getCurve()) return;
  const int arg = comp->getInt(argument.c_str(), t);
  writePowerCurve(*comp, t, rollout == kFire ? 0 : 2, arg, *curveControl->getCurve());
}

void RenderRolloutDialogProc::writeGradient(TimeValue t) {
  if (!comp || !curveControl || !curveControl->getGradient()) return;
  const int arg = comp->getInt(argument.c_str(), t);
  // Here 0 is the fire gradient and 1 the smoke color, the same indices the updates read with.
  writeColorCurve(*comp, t, rollout == kFire ? 0 : 1, arg, *curveControl->getGradient());
}

void RenderRolloutDialogProc::refreshDomain() {
  int channels[3] = {-1, -1, -1};
  comp->getArgChannels(channels);
  // Starts as an empty range, low above high, and stays so when the argument has no channel, no
  // frame is loaded or the channel has no limits. A channel of 0 or less counts as none.
  float domain[2] = {kHuge, -kHuge};
  const int channel = channels[rollout];
  float lo = 0, hi = 0;
  if (channel > 0 && comp->frame && comp->frame->getChannelMinMax(channel, lo, hi)) {
    domain[0] = lo;
    domain[1] = hi;
  }
  const CurveControlLook& now = curveControl->getLook();
  // Leaving early when nothing changed spares the control a new look on every update.
  if (now.domain[0] == domain[0] && now.domain[1] == domain[1]) return;
  CurveControlLook l = now;
  l.domain[0] = domain[0];
  l.domain[1] = domain[1];
  curveControl->setLook(l);
}

void RenderRolloutDialogProc::enableParam(IParamMap2* map, const char* name, bool on) {
  if (!map || !comp) return;
  IParamBlock2* block = nullptr;
  const ParamID id = comp->lookupParam(name, block);
  // Enables a control only if the parameter was found in the block this map shows; the same name
  // in another block is left alone.
  if (block && block == map->GetParamBlock()) map->Enable(id, on ? TRUE : FALSE);
}

void RenderRolloutDialogProc::present(const CurveData* curve, const ColorCurveData* gradient) {
  // Each editor the rollout has must have its data, otherwise all of them are emptied and
  // disabled. An editor it lacks may be given null.
  const bool ok = (!hasCurve || curve) && (!hasGradient || gradient);
  if (ok) {
    const CurveData* shownCurve = curveControl->getCurve();
    const ColorCurveData* shownGradient = curveControl->getGradient();
    // Data equal to what is shown is not set again. After an edit has been written, the update
    // that follows finds the same curve and leaves the editor undisturbed.
    if (hasCurve && (!shownCurve || !curve->equals(*shownCurve))) curveControl->setCurve(*curve, true);
    if (hasGradient && (!shownGradient || !gradient->equals(*shownGradient))) curveControl->setGradient(*gradient);
    integrator.dialog = dialog;
    // Clearing first keeps the integrator registered once, however often this runs.
    curveControl->clearListeners();
    curveControl->addListener(&integrator);
    curveControl->enable(1);
  } else {
    // The listeners go before the editors are emptied, so the empty curve cannot come back as an
    // edit and overwrite the parameters.
    curveControl->clearListeners();
    if (hasCurve) curveControl->setCurve(CurveData(), false);
    if (hasGradient) curveControl->setGradient(ColorCurveData());
    curveControl->enable(0);
  }
  curveControl->redraw(true, true, true);
  placeholder->repaint();
}

void RenderRolloutDialogProc::bringDisplayGammaIn() {
  // With gamma handling switched off in the host, 1.0 is used, which leaves the colors unchanged.
  const float gamma = gammaMgr.IsEnabled() ? gammaMgr.GetDisplayGamma() : 1.0f;
  const CurveControlLook& now = curveControl->getLook();
  if (now.displayGamma == gamma) return;
  CurveControlLook l = now;
  l.displayGamma = gamma;
  curveControl->setLook(l);
  placeholder->repaint();
}

void RenderRolloutDialogProc::MyDiagramIntegrator::curveChanged(const CurveData*, int code) {
  // SendMessageW returns only after the dialog has handled the message, so the parameters are
  // written while the control still holds the edited data.
  if (dialog) SendMessageW(dialog, WM_USER, WPARAM(code), 0);
}

void RenderRolloutDialogProc::MyDiagramIntegrator::gradientChanged(const ColorCurveData*, int code) {
  if (dialog) SendMessageW(dialog, WM_USER + 1, WPARAM(code), 0);
}

FireRolloutDialogProc::FireRolloutDialogProc()
    : RenderRolloutDialogProc(kFire, "earg", true, true, "Fire Diagram", 1) {}

// Reads both the curve and the gradient for the chosen argument and needs both: if either fails,
// present gets null for each and the two editors are disabled together.
void FireRolloutDialogProc::update(TimeValue t, IParamMap2* map) {
  if (!ready()) return;
  refreshDomain();
  RendComponentMax* c = component();
  const int arg = c->getInt("earg", t);
  CurveData curve;
  ColorCurveData gradient;
  const bool curveRead = c->getPowerCurve(curve, t, 0, arg);
  const bool gradientRead = c->getColorCurve(gradient, t, 0, arg);
  // The texture is usable when the argument itself is 4 or when the modulation switch is on; the
  // two smoke rollouts follow the same rule.
  enableParam(map, "etxt", arg == 4 || c->getInt("mod_e", t) != 0);
  HWND dlg = map ? map->GetHWnd() : nullptr;
  // Mode 2 gives fire an opacity of its own, so the caption changes and three more dialog items
  // appear; in the other modes they are hidden.
  const bool withOpacity = c->getInt("fire_opacity_mode", t) == 2;
  const char* mode = withOpacity ? "Color and Opacity" : "Color and Intensity";
  if (dlg) {
    SetDlgItemTextW(dlg, 1281, MSTR::FromUTF8(mode).data());
    for (int item : {1286, 1132, 1133})
      if (HWND w = GetDlgItem(dlg, item)) ShowWindow(w, withOpacity ? SW_SHOW : SW_HIDE);
  }
  control()->setTextAlongChain((std::string("Fire ") + mode).c_str());
  const bool ok = curveRead && gradientRead;
  present(ok ? &curve : nullptr, ok ? &gradient : nullptr);
  if (ok) bringDisplayGammaIn();
}

SmokeColorRolloutDialogProc::SmokeColorRolloutDialogProc()
    : RenderRolloutDialogProc(kSmokeColor, "darg", false, true, "Smoke Color Diagram", 2) {}

void SmokeColorRolloutDialogProc::update(TimeValue t, IParamMap2* map) {
  if (!ready()) return;
  refreshDomain();
  RendComponentMax* c = component();
  const int arg = c->getInt("darg", t);
  enableParam(map, "dtxt", arg == 4 || c->getInt("mod_d", t) != 0);
  ColorCurveData gradient;
  const bool read = c->getColorCurve(gradient, t, 1, arg);
  // There is no curve in this rollout, so the null curve does not count as missing.
  present(nullptr, read ? &gradient : nullptr);
}

SmokeOpacityRolloutDialogProc::SmokeOpacityRolloutDialogProc()
    : RenderRolloutDialogProc(kSmokeOpacity, "targ", true, false, "Smoke Opacity Diagram", 2) {}

void SmokeOpacityRolloutDialogProc::update(TimeValue t, IParamMap2* map) {
  if (!ready()) return;
  refreshDomain();
  RendComponentMax* c = component();
  const int arg = c->getInt("targ", t);
  enableParam(map, "ttxt", arg == 4 || c->getInt("mod_t", t) != 0);
  // The simple transparency value is open for editing only while the argument is 0.
  enableParam(map, "smoketransp", arg == 0);
  CurveData curve;
  const bool read = c->getPowerCurve(curve, t, 2, arg);
  present(read ? &curve : nullptr, nullptr);
}

}  // namespace KaloVolumeGridPlugin
