#pragma once
// The base of the point-editing custom controls (the gradient and the
// diagram): a list of points with a current one and a selection, selection
// by click, Ctrl-click and box, the start and end of a drag, zoom while Alt
// and a mouse button are held, the shared context menu, the mark size kept
// in the registry per control class, the labels of the visible range, and
// the notifications by which a control tells its parent what the user did
// (WM_NOTIFY carrying a code and a 64-bit value the parent may answer in).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/ciwnd.h"
#include "controls/iarray.h"

// Notification codes.
constexpr UINT MPN_BEGINEDIT = 1;
constexpr UINT MPN_ENDEDIT = 2;
constexpr UINT MPN_MOVED = 3;
constexpr UINT MPN_ADDED = 4;
constexpr UINT MPN_DELETED = 5;
constexpr UINT MPN_VIEWCHANGED = 6;
constexpr UINT MPN_REPLACED = 7;
constexpr UINT MPN_VALUEEDITED = 8;
constexpr UINT MPN_BEGINTRANSFORM = 9;
constexpr UINT MPN_ENDTRANSFORM = 10;
constexpr UINT MPN_CURRENTCHANGED = 11;
constexpr UINT MPN_PICKCOLOR = 101;
constexpr UINT MPN_EDITMARKCOLOR = 102;

// The record a notification's lParam points at.
struct MPNotify {
  NMHDR hdr;
  std::uint64_t value;
};

// Context-menu commands.
constexpr int ID_MP_DELETE_SELECTED = 0xF000;
constexpr int ID_MP_FIT_IN_VIEW = 0xF001;
constexpr int ID_MP_CLEAR_ALL = 0xF002;
constexpr int ID_MP_EDIT_MARK = 0xF003;
constexpr int ID_MP_ADD_MARK = 0xF004;
constexpr int ID_MP_SAVE = 0xF005;
constexpr int ID_MP_LOAD = 0xF006;
constexpr int ID_MP_MARK_SIZE = 0xF007;

// The Alt-zoom timer.
constexpr UINT_PTR kMultiPointZoomTimer = 64052;
constexpr int kMaxMarkSize = 100;

class MultiPoint : public CIWnd {
 public:
  // Bits of modeFlags.
  static constexpr std::uint8_t kAltZoom = 1;
  static constexpr std::uint8_t kBoxSelect = 2;
  static constexpr std::uint8_t kDragging = 4;

  std::uint8_t modeFlags = 0;
  int current = -1;
  MultiPoint* notifyTarget = this;  // the control that reports changes of `current`
  int markSize = 9;
  POINT anchor{0, 0};
  POINT pressPos{0, 0};
  POINT menuPos{0, 0};
  // One flag per point: 0 not selected, 1 selected, 2 inside a box that is
  // still being dragged.
  iArray<int, int, 0> selection{0, 4};
  // x low, x high, y low, y high; 0 means no label.
  int rangeLabelIds[4] = {0, 0, 0, 0};

  MultiPoint() = default;
  ~MultiPoint() override = default;

  // The operations of a point-editing control.
  virtual int hitTest(POINT p) = 0;
  virtual int getNumPoints() = 0;
  virtual POINT getMarkPos(int index) = 0;
  virtual void addMenuItems(HMENU) {}
  virtual void getRange(int axis, float& low, float& high) {
    (void)axis;
    (void)low;
    (void)high;
  }
  virtual void setRange(int axis, float low, float high, int notify, int transform) {
    (void)axis;
    (void)low;
    (void)high;
    (void)notify;
    (void)transform;
  }
  virtual void setHighlight(float from, float to) {
    (void)from;
    (void)to;
  }
  virtual void fitInView() {}
  virtual void deleteSelected() {}

  // Sends MPN_CURRENTCHANGED first when the index changes.
  void setCurrent(int index);
  int getPointFlag(int i) const { return i >= 0 && i < selection.count ? selection[i] : 0; }
  // One 0 per point.
  void resetPointFlags();
  int countSelected() const;
  bool anySelected() const { return countSelected() != 0; }
  void updateRangeLabels();
  // The registry key of this control's class.
  void markSizeKey(char* key, int size);

  void onCreate(CREATESTRUCTW* cs) override;
  void onLButtonDown(POINT p, WPARAM keys) override;
  void onLButtonUp(POINT p, WPARAM keys) override;
  void onMouseMove(POINT p, WPARAM keys) override;
  void onRButtonDown(POINT p, WPARAM keys) override;
  // Delete (unless a drag holds the mouse) deletes the selected points.
  void onKeyDown(std::uint32_t key, std::uint32_t data) override;
  void onCommand(int id) override;
  int preTranslate(UINT& msg, WPARAM& w, LPARAM& l) override;

 protected:
  // The client size, at least 1 so that it can divide.
  int width() const { return backBuffer.width > 0 ? backBuffer.width : 1; }
  int height() const { return backBuffer.height > 0 ? backBuffer.height : 1; }
  // Marks the buffer dirty and has the window painted again.
  void repaint(bool erase);
  // The file dialog of "Save to File..." (save) or "Load from File...":
  // filter and extension are the dialog's; path is the pick as UTF-8.
  // False when the user cancelled.
  bool pickPointFile(bool save, const WCHAR* filter, const WCHAR* extension, std::string& path);
  // Reads the point file at path and has decode parse it. When either
  // fails, the selection is cleared (if the file was read), failMessage is
  // shown and false comes back.
  bool readPointFileInto(const char* path, const char* failMessage,
                         const std::function<bool(const std::vector<unsigned char>&)>& decode);
  static bool ctrlDown(WPARAM keys);
  // The box selection's part of a mouse move; true while one runs.
  bool moveBoxSelection(POINT p);
};
