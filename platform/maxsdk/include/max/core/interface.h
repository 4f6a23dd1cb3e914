#pragma once
// The host's core interface: time, directories, viewports, instance
// creation; and resource strings of other modules.
#include <cstddef>
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/interval.h"
#include "max/core/log.h"
#include "max/core/strings.h"
#include "win32/ui.h"

class ReferenceTarget;
class Renderer;
class Atmospheric;
class Effect;
class Texmap;
class ClassDesc;
class INode;
class Object;
class NameTab;
class ExclList;
class ViewExp;
class RendParams;
class CommandMode;
class Matrix3;
class MacroRecorder;

constexpr DWORD REDRAW_NORMAL = 0;
constexpr DWORD REDRAW_INTERACTIVE = 1;
constexpr DWORD REDRAW_BEGIN = 2;
constexpr DWORD REDRAW_END = 3;

// Hide-by-category flags.
constexpr DWORD HIDE_OBJECTS = 0x0001;
constexpr DWORD HIDE_SHAPES = 0x0002;
constexpr DWORD HIDE_LIGHTS = 0x0004;
constexpr DWORD HIDE_CAMERAS = 0x0008;
constexpr DWORD HIDE_HELPERS = 0x0010;
constexpr DWORD HIDE_WSMS = 0x0020;
constexpr DWORD HIDE_SYSTEMS = 0x0040;

// System cursors of GetSysCursor.
constexpr int SYSCUR_MOVE = 1;
constexpr int SYSCUR_ROTATE = 2;
constexpr int SYSCUR_USCALE = 3;
constexpr int SYSCUR_NUSCALE = 4;
constexpr int SYSCUR_SQUASH = 5;
constexpr int SYSCUR_SELECT = 6;
constexpr int SYSCUR_DEFARROW = 7;

// Told when the scene's current time changes (Interface::SetTime).
class TimeChangeCallback {
 public:
  virtual ~TimeChangeCallback() = default;
  virtual void TimeChanged(TimeValue t) = 0;
};

class KMAX_API Interface {
 public:
  Interface();
  virtual ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  virtual TimeValue GetTime() { return time_; }
  // A change of time tells every registered callback, in the order they
  // registered; setting the time it already is tells none.
  virtual void SetTime(TimeValue t, BOOL redraw = TRUE) {
    (void)redraw;
    if (t == time_) return;
    time_ = t;
    const std::vector<TimeChangeCallback*> told = timeCallbacks_;
    for (TimeChangeCallback* cb : told) cb->TimeChanged(t);
  }
  // Registering one twice registers it once.
  virtual void RegisterTimeChangeCallback(TimeChangeCallback* cb) {
    if (!cb) return;
    for (TimeChangeCallback* c : timeCallbacks_)
      if (c == cb) return;
    timeCallbacks_.push_back(cb);
  }
  virtual void UnRegisterTimeChangeCallback(TimeChangeCallback* cb) {
    for (size_t i = 0; i < timeCallbacks_.size(); i++)
      if (timeCallbacks_[i] == cb) {
        timeCallbacks_.erase(timeCallbacks_.begin() + std::ptrdiff_t(i));
        return;
      }
  }
  // Frames: ticks per frame (160 = 30 frames a second); a count that does
  // not divide a second into whole frames of at least one tick is refused.
  virtual int GetTicksPerFrame() { return ticksPerFrame_; }
  virtual void SetTicksPerFrame(int n) {
    if (n >= 1 && n <= TIME_TICKSPERSEC) ticksPerFrame_ = n;
  }
  virtual int GetFrameRate() { return TIME_TICKSPERSEC / ticksPerFrame_; }
  // False (nothing changes) for a rate that gives no whole ticks per frame.
  virtual BOOL SetFrameRate(int fps) {
    if (fps < 1 || fps > TIME_TICKSPERSEC || TIME_TICKSPERSEC % fps != 0) return FALSE;
    ticksPerFrame_ = TIME_TICKSPERSEC / fps;
    return TRUE;
  }
  // The animation range (frames 0 to 100 until set); an end before the
  // start is refused.
  virtual Interval GetAnimRange() { return animRange_; }
  virtual BOOL SetAnimRange(Interval range) {
    if (range.Empty() || range.End() < range.Start()) return FALSE;
    animRange_ = range;
    return TRUE;
  }
  // The scene's root node (made on first use when the host has set none).
  virtual INode* GetRootNode();
  // A new node showing `obj`, under the root node, named by the object
  // (announced as created and added to the scene).
  virtual INode* CreateObjectNode(Object* obj);
  // Deletes a scene node. Inside a hold the deletion is undoable: the node
  // leaves the scene and what referenced it lets go, an undo puts both
  // back, and the node goes when the last record naming it goes. Outside
  // one it is INode::Delete.
  virtual void DeleteNode(INode* node, BOOL redraw = TRUE, BOOL overrideSlaves = FALSE);
  // The first node of the scene's tree (depth first from the root, the
  // root left out) called `name`; null when there is none.
  virtual INode* GetINodeByName(const MCHAR* name);
  // Replaces `excl` by the nodes that the names of `nt` name now, with its
  // flags; names of no node are dropped.
  virtual void ConvertNameTabToExclList(const NameTab* nt, ExclList* excl);
  // Host: the root node of the scene now open (null: none).
  void SetRootNode(INode* root) { root_ = root; }
  // Directory `which`; empty when none is set.
  virtual const MCHAR* GetDir(int which);
  virtual void SetDir(int which, const MSTR& dir);
  // Viewport redraws are counted (nothing is drawn).
  virtual void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL, ReferenceTarget* change = nullptr);
  virtual void ForceCompleteRedraw(BOOL doDisabled = TRUE);
  int RedrawCount() const { return redraws_; }
  int CompleteRedrawCount() const { return completeRedraws_; }
  // The host's main window (made on first use).
  virtual HWND GetMAXHWnd();
  // A plug-in's modeless window that keeps the host's shortcuts working
  // while it has the focus: registered once (1), 0 for null or a window
  // registered already; unregistering answers 1 for a registered one.
  virtual int RegisterDlgWnd(HWND hDlg) {
    if (!hDlg || IsDialogWndRegistered(hDlg)) return 0;
    dialogWindows_.push_back(hDlg);
    return 1;
  }
  virtual int UnRegisterDlgWnd(HWND hDlg) {
    for (size_t i = 0; i < dialogWindows_.size(); i++)
      if (dialogWindows_[i] == hDlg) {
        dialogWindows_.erase(dialogWindows_.begin() + static_cast<std::ptrdiff_t>(i));
        return 1;
      }
    return 0;
  }
  bool IsDialogWndRegistered(HWND hDlg) const {
    for (HWND h : dialogWindows_)
      if (h == hDlg) return true;
    return false;
  }
  virtual BOOL GetQuietMode(BOOL checkServerMode = TRUE) {
    (void)checkServerMode;
    return quiet_;
  }
  void SetQuietMode(BOOL q) { quiet_ = q; }
  // The open scene's file (empty for a scene never saved).
  virtual MSTR GetCurFilePath() { return curFilePath_; }
  void SetCurFilePath(const MSTR& path) { curFilePath_ = path; }
  // A new object of the class, through the class directory; null when the
  // class is unknown.
  virtual void* CreateInstance(SClass_ID superID, Class_ID classID);
  // The render parameters of a render of `rendType` (RENDTYPE_*) from
  // `vpt` (null: none): the host's output size and frame length.
  virtual void SetupRendParams(RendParams& rp, ViewExp* vpt, int rendType = 0);
  // The renderer the scene renders with (null: the host's own).
  virtual ClassDesc* GetCurrentRendererClassDesc() { return renderer_; }
  // Changing the class lets go of a production renderer the host made.
  void SetCurrentRendererClassDesc(ClassDesc* cd);
  // The production renderer: the one assigned (not owned), else the one the
  // host made of the current renderer class; with createIfMissing and none
  // yet, the host makes one (null without a renderer class).
  virtual Renderer* GetProductionRenderer(bool createIfMissing = true);
  void SetProductionRenderer(Renderer* r);
  // The system log.
  virtual LogSys* Log() { return &log_; }
  // The scene's atmospheric effects, in the order they render (not owned).
  virtual int NumAtmospheric() { return static_cast<int>(atmospherics_.size()); }
  virtual Atmospheric* GetAtmospheric(int i) {
    return i >= 0 && i < NumAtmospheric() ? atmospherics_[static_cast<size_t>(i)] : nullptr;
  }
  virtual void AddAtmosphere(Atmospheric* atmos) {
    if (atmos) atmospherics_.push_back(atmos);
  }
  virtual void DeleteAtmosphere(int i) {
    if (i >= 0 && i < NumAtmospheric()) atmospherics_.erase(atmospherics_.begin() + i);
  }
  // The environment slot: the map rays that leave the scene see while its
  // use is on. The slot holds a reference to the map (an undo hold records
  // a change), so a map no one else references goes when it is replaced.
  virtual Texmap* GetEnvironmentMap();
  virtual void SetEnvironmentMap(Texmap* map);
  virtual BOOL GetUseEnvironmentMap() { return useEnvironment_; }
  virtual void SetUseEnvironmentMap(BOOL onOff) { useEnvironment_ = onOff ? TRUE : FALSE; }
  // The scene's render effects, in their order (not owned).
  virtual int NumEffects() { return static_cast<int>(effects_.size()); }
  virtual Effect* GetEffect(int i) { return i >= 0 && i < NumEffects() ? effects_[static_cast<size_t>(i)] : nullptr; }
  virtual void AddEffect(Effect* e) {
    if (e) effects_.push_back(e);
  }
  virtual void DeleteEffect(int i) {
    if (i >= 0 && i < NumEffects()) effects_.erase(effects_.begin() + i);
  }
  // The render output's image aspect, width over height (4:3 until set); a
  // value that is not positive and finite is refused.
  virtual float GetRendImageAspect() { return rendImageAspect_; }
  BOOL SetRendImageAspect(float aspect) {
    if (!(aspect > 0.0f) || aspect > 1e30f) return FALSE;
    rendImageAspect_ = aspect;
    return TRUE;
  }
  // The system unit: metres in one scene unit (inches until set); a
  // length that is not positive and finite is refused.
  float GetMasterScaleMetres() const { return masterScaleMetres_; }
  BOOL SetMasterScaleMetres(float metres) {
    if (!(metres > 0.0f) || metres > 1e30f) return FALSE;
    masterScaleMetres_ = metres;
    return TRUE;
  }

  // Viewports: top, front, left and perspective (the active one) until the
  // host sets others. Each has its window (GetHWnd).
  virtual int getNumViewports();
  virtual ViewExp& GetViewExpAt(int i);  // i clamped to the views there are
  // The view of `hwnd`; the active view for a window that is none.
  virtual ViewExp& GetViewExp(HWND hwnd);
  virtual ViewExp& GetActiveViewExp();
  virtual ViewExp* GetViewport(HWND hwnd) { return &GetViewExp(hwnd); }
  virtual void ReleaseViewport(ViewExp*) {}
  // Makes the view of `hwnd` active: TRUE when another view was active.
  virtual BOOL SetActiveViewport(HWND hwnd);
  // Whether the construction plane is edge-on in the active view.
  virtual BOOL IsCPEdgeOnInView();
  // The viewport menu of `hwnd` (a view's window or an extended viewport
  // the host opened) at `pt` in its client coordinates; the picked command
  // is done before it returns (max/ui/viewwindow.h lists them).
  virtual void PutUpViewMenu(HWND hwnd, POINT pt);
  // Host: replaces the views by `n` new ones (at least one), view 0 active.
  void ResetViewports(int n = 4);

  // Command modes: the mode on top receives the viewports' mouse. Pushing
  // leaves the old top (ExitMode) for the new one (EnterMode); SetCommandMode
  // replaces the top; DeleteMode takes every entry of `m` off the stack
  // (null: the mode on top), the new top entering when the top went.
  virtual void PushCommandMode(CommandMode* m);
  virtual void SetCommandMode(CommandMode* m);
  virtual void PopCommandMode();
  virtual void DeleteMode(CommandMode* m);
  virtual CommandMode* GetCommandMode();
  virtual int GetCommandStackSize();
  // Entry 0 is the top; null out of range.
  virtual CommandMode* GetCommandStackEntry(int entry);
  // How often a mode becoming current changed the foreground.
  int ForegroundChanges() const;

  // Selection, in the order nodes were selected.
  virtual void SelectNode(INode* node, int clearSel = 1);
  virtual void DeSelectNode(INode* node);
  virtual void ClearNodeSelection(BOOL redraw = TRUE);
  virtual int GetSelNodeCount();
  virtual INode* GetSelNode(int i);

  virtual DWORD GetHideByCategoryFlags();
  virtual void SetHideByCategoryFlags(DWORD f);

  // Creation: the look-at node looks at the target through a look-at
  // controller; a node placed by `mat` relative to the construction plane
  // of the active view; a finished light handed to the scene's lights.
  virtual void BindToTarget(INode* laNode, INode* targNode);
  virtual void SetNodeTMRelConstPlane(INode* node, Matrix3& mat);
  virtual void AddLightToScene(INode* node);
  int LightsAdded() const;
  virtual HCURSOR GetSysCursor(int id);

  // The include/exclude dialog for a light's list: the scene's nodes, the
  // list's nodes, include or exclude, and (with doShadows) illumination,
  // shadow casting or both. TRUE when the user confirms it (the list then
  // holds what the dialog showed); cancelled, the list is untouched.
  virtual BOOL DoExclusionListDialog(ExclList* nl, BOOL doShadows = TRUE);

 private:
  TimeValue time_ = 0;
  std::vector<TimeChangeCallback*> timeCallbacks_;
  int ticksPerFrame_ = 160;
  Interval animRange_{0, 100 * 160};
  INode* root_ = nullptr;
  int redraws_ = 0;
  int completeRedraws_ = 0;
  BOOL quiet_ = TRUE;
  MSTR curFilePath_;
  std::vector<HWND> dialogWindows_;
  ClassDesc* renderer_ = nullptr;
  Renderer* production_ = nullptr;
  Renderer* madeProduction_ = nullptr;
  void releaseMadeProduction();
  float masterScaleMetres_ = 0.0254f;
  float rendImageAspect_ = 4.0f / 3.0f;
  LogSys log_;
  struct Dir {
    int which;
    MSTR path;
  };
  std::vector<Dir> dirs_;
  std::vector<Atmospheric*> atmospherics_;
  std::vector<Effect*> effects_;
  class EnvironmentSlot;
  EnvironmentSlot* environment_ = nullptr;
  BOOL useEnvironment_ = FALSE;
  struct Ui;
  Ui& ui();
  Ui* ui_ = nullptr;
};

// The interfaces handed to objects being edited and created: the core
// interface is both.
class KMAX_API IObjParam : public Interface {};
class KMAX_API IObjCreate : public IObjParam {};

// The core interface (an IObjCreate).
KMAX_API Interface* GetCOREInterface();
KMAX_API IObjCreate* GetCOREInterfaceCreate();
inline TimeValue GetTicksPerFrame() { return GetCOREInterface()->GetTicksPerFrame(); }

// Unit types of GetMasterScale.
constexpr int UNITS_INCHES = 1;
constexpr int UNITS_FEET = 2;
constexpr int UNITS_MILES = 3;
constexpr int UNITS_MILLIMETERS = 4;
constexpr int UNITS_METERS = 5;
constexpr int UNITS_CENTIMETERS = 6;
constexpr int UNITS_KILOMETERS = 7;

// One scene unit in units of `type` (in metres for an unknown type).
inline double GetMasterScale(int type) {
  const double m = GetCOREInterface()->GetMasterScaleMetres();
  switch (type) {
    case UNITS_INCHES: return m / 0.0254;
    case UNITS_FEET: return m / 0.3048;
    case UNITS_MILES: return m / 1609.344;
    case UNITS_MILLIMETERS: return m * 1000.0;
    case UNITS_CENTIMETERS: return m * 100.0;
    case UNITS_KILOMETERS: return m / 1000.0;
    default: return m;
  }
}

namespace MaxSDK {
// String resource `id` of module `hInst` (empty when absent).
KMAX_API MSTR GetResourceStringAsMSTR(HINSTANCE hInst, UINT id);
}  // namespace MaxSDK
