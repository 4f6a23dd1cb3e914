#pragma once
// Rows and columns of window objects inside a rectangle. A layout is a
// window object of kind 14 that never has a native window, so layouts nest;
// it owns the nested layouts among its entries, never other windows.
#include "kutils/charstring.h"
#include "kutils/table.h"
#include "qxgui/genwnd.h"

namespace QX_GUI {

struct LayoutEntry {
  GenWnd* window = nullptr;
  // Bit 0: stretches in width; bit 1: stretches in height.
  std::uint32_t flags = 0;
  // Below 1 (width) or 0 (height): asked of the window on first use.
  int preferredWidth = 0;
  int preferredHeight = 0;
  int reserved = 1;
  int marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  // A nested layout, noted when the entry was made: the layout deletes it,
  // and never touches its other windows when it goes (they may be gone).
  bool ownedLayout = false;
};

class Layout : public GenWnd {
 public:
  // Orientation 1: a row (left to right); 0: a column (top to bottom).
  Layout(int orientation, const char* name, Layout* parent);
  ~Layout() override;

  LayoutEntry& addChild(GenWnd* window);
  static Layout* newAutoRow(Layout* parent);
  static Layout* newAutoCol(Layout* parent);
  static void setMargins(LayoutEntry& entry, int value);
  int entryPreferredWidth(LayoutEntry& entry);
  int entryPreferredHeight(LayoutEntry& entry);
  // Places the entries; the height used (a column's total, a row's last
  // entry's).
  int arrange(int x, int y, int width, int height);

  int entryCount() const { return entries.count(); }
  LayoutEntry& entry(int i) { return entries[i]; }
  int getOrientation() const { return orientation; }
  void setOrientation(int v) { orientation = v; }
  int getMinHeight() const { return minHeight; }
  void setMinHeight(int v) { minHeight = v; }
  int getMinWidth() const { return minWidth; }
  void setMinWidth(int v) { minWidth = v; }
  int getMaxHeight() const { return maxHeight; }
  void setMaxHeight(int v) { maxHeight = v; }
  int getRowSpacing() const { return rowSpacing; }
  void setRowSpacing(int v) { rowSpacing = v; }
  int getColumnSpacing() const { return columnSpacing; }
  void setColumnSpacing(int v) { columnSpacing = v; }
  KUtils::CharString getName() const { return name; }
  void setName(const char* text);
  int getExtent() const { return extent; }

 private:
  KUtils::CharString name;
  int orientation;
  KUtils::Table<LayoutEntry> entries{100};
  int minHeight = 0;
  int minWidth = 0;
  int maxHeight = 0;
  int rowSpacing = 0;
  int columnSpacing = 0;
  int extent = 0;
};

}  // namespace QX_GUI
