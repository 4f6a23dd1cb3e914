#pragma once
// The stamp's two small windows: the edit box that holds the template and
// the "Stamp variables window" that lists the renderer's variables (name,
// current value, description) and copies the chosen ones into the
// template ("Copy to stamp").
#include <string>
#include <vector>

#include "qxgui/genwnd.h"

class KFBWnd;

// The stamp's template box (the layer's edit-box control once created).
class StampEdit : public QX_GUI::GenWnd {
 public:
  StampEdit() { setClassName("Edit"); }
  void onDetached() override {}
  void setOwner(KFBWnd* w) { owner = w; }
  KFBWnd* getOwner() const { return owner; }
  // Handled (0) while the owner's canvas shows an image, else -1.
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onCommand(int, int) override { return -1; }
  int wantsPaint(QX_GUI::PaintStruct*) override { return 0; }

 private:
  KFBWnd* owner = nullptr;
};

// The report list of the variables window. Its rows are kept here as
// well as in the native control, so that the copy sees what was listed
// whatever the backend offers.
class VarListCtrl : public QX_GUI::GenWnd {
 public:
  using DoubleClick = void (*)(int item, int x, int y, void* data);
  VarListCtrl() { setClassName("ReportView"); }
  ~VarListCtrl() override { listener = nullptr; }
  void onDetached() override {}
  // 1 clear, 3 insert a row, 4 set a cell (a ListItemRecord*), 5 the row
  // count, 6 row a's record into b.
  std::intptr_t controlCommand(int type, std::intptr_t a, std::intptr_t b) override;
  int onRButtonDown(int, int, int, int) override { return -1; }
  int onLButtonDblClk(int x, int y, int ctrl, int shift) override;
  void setListener(DoubleClick l, void* data) { listener = l, listenerData = data; }
  // Row r's column c ("" outside the table).
  const std::string& cell(int row, int column) const;
  int rowCount() const { return static_cast<int>(rows.size()); }
  void select(int row, bool on);

 private:
  struct Row {
    std::string text[3];
    bool selected = false;
  };
  std::vector<Row> rows;
  std::string rowText;
  DoubleClick listener = nullptr;
  void* listenerData = nullptr;
};

class StampVarsWnd : public QX_GUI::GenWnd {
 public:
  static constexpr int kCopyButtonId = 4096;
  // The copied text's room, terminator included.
  static constexpr int kCopyBytes = 1024;
  StampVarsWnd() = default;
  ~StampVarsWnd() override;
  void onDetached() override {}
  void setOwner(KFBWnd* w) { owner = w; }
  int onCreate() override;
  // Hides instead of closing and releases the owner's button 501.
  int onClose() override;
  int onSize(int width, int height) override;
  // "Copy to stamp": the button's click (id 4096, code 4).
  int onCommand(int code, int id) override;
  // The list cleared and one row per variable; -1 without an owner or
  // without a variable list, else 0.
  int fill();
  int refresh() { return fill(); }
  VarListCtrl* getList() const { return list; }
  QX_GUI::GenWnd* getCopyButton() const { return copyButton; }
  // The copy itself: the chosen variables appended to the template box,
  // the box's text made the template. -1 when refused.
  int copyToStamp();

 private:
  KFBWnd* owner = nullptr;
  VarListCtrl* list = nullptr;
  QX_GUI::GenWnd* copyButton = nullptr;
  void* reserved = nullptr;
};
