#pragma once
// The records that control commands (GenWnd::controlCommand) take, for the
// report list (kind 5) and the grid (kind 6). Texts are UTF-8 and are
// copied by the control; rows and columns count from 0.
#include <cstdint>
#include <vector>

namespace QX_GUI {

struct ListColumnRecord {
  int column;
  const char* heading;
  int alignment;  // 2 right, 3 centred, else left
  int width;
};

struct ListItemRecord {
  int row;
  int column;
  const char* text;  // command 6: valid until the list's next command 6
  std::intptr_t data;
  int selected;
};

struct ImageRecord {
  int width;
  int height;
  const unsigned char* pixels;  // RGB rows
};

struct GridColumnRecord {
  int column;
  int width;
  const char* label;
};

// Grid command 3 inserts a row at `row`; command 19 replaces the image of
// row `row` (a preview drawn once the row is about to be shown).
struct GridRowRecord {
  int row;
  int rowHeight;
  int imageWidth;
  int imageHeight;
  const std::vector<unsigned char>* pixels;  // RGB rows, copied
  const char* text;
};

struct BlockRecord {
  int firstRow, lastRow, firstColumn, lastColumn;
};

// Told before the grid draws a row's image cell (toolkit attribute and
// device context as opaque pointers).
class DrawNotification {
 public:
  virtual void beforeDraw(int row, void* cellAttribute, void* deviceContext) = 0;

 protected:
  ~DrawNotification() = default;
};

}  // namespace QX_GUI
