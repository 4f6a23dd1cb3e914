#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qxgui/layout.h"
#include "recordinghandler.h"

using GuiTest::RecordingHandler;
using QX_GUI::GenWnd;
using QX_GUI::Layout;

namespace {

// Windows with native windows on the recording backend, each answering a
// client size of its own.
struct Fixture {
  RecordingHandler h;
  std::vector<std::unique_ptr<GenWnd>> windows;
  GenWnd* add(int w, int ht) {
    windows.push_back(std::make_unique<GenWnd>());
    GenWnd* g = windows.back().get();
    g->createNative(&h, nullptr, "", 0, 0, 1, 0, 0, w, ht);
    h.clientSizes[g] = {w, ht};
    return g;
  }
  ~Fixture() {
    for (auto& w : windows) w->destroyNative();
  }
};

TEST(Layouts, EmptyLayoutTouchesNothing) {
  Fixture f;
  Layout l(0, "Main", nullptr);
  f.h.log.clear();
  EXPECT_EQ(l.arrange(0, 0, 100, 100), 0);
  EXPECT_TRUE(f.h.log.empty());
  EXPECT_EQ(l.getKind(), 14);
}

TEST(Layouts, RowSharesWidthEquallyWithoutStretching) {
  Fixture f;
  Layout row(1, "AutoRow", nullptr);
  GenWnd* w[3] = {f.add(10, 5), f.add(10, 5), f.add(10, 5)};
  for (GenWnd* g : w) row.addChild(g);
  EXPECT_EQ(row.arrange(0, 0, 100, 20), 20);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.h.rects[w[i]].x, 33 * i);
    EXPECT_EQ(f.h.rects[w[i]].width, 33);
    EXPECT_EQ(f.h.rects[w[i]].height, 20);
  }
  EXPECT_EQ(f.h.count("invalidate"), 3);
  // A width too small to share: the preferred widths.
  f.h.rects.clear();
  row.arrange(0, 0, 2, 20);
  EXPECT_EQ(f.h.rects[w[1]].x, 10);
  EXPECT_EQ(f.h.rects[w[1]].width, 10);
}

TEST(Layouts, ColumnStretchesAndMargins) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  GenWnd* fixed = f.add(10, 30);
  GenWnd* stretch = f.add(10, 5);
  col.setRowSpacing(2);
  col.addChild(fixed);
  auto& e = col.addChild(stretch);
  e.flags = 3;
  Layout::setMargins(e, 4);
  EXPECT_EQ(col.arrange(10, 20, 100, 100), 100 + 2);
  EXPECT_EQ(f.h.rects[fixed].y, 20);
  EXPECT_EQ(f.h.rects[fixed].height, 30);
  EXPECT_EQ(f.h.rects[fixed].width, 100);
  // (100 - (30 + 2)) / 1 = 68, inside margins of 4.
  EXPECT_EQ(f.h.rects[stretch].x, 14);
  EXPECT_EQ(f.h.rects[stretch].y, 20 + 32 + 4);
  EXPECT_EQ(f.h.rects[stretch].width, 92);
  EXPECT_EQ(f.h.rects[stretch].height, 60);
}

// A row with one stretching entry: the fixed ones keep their preferred
// width (at least minWidth), spacing follows each entry, the stretching one
// takes what is left.
TEST(Layouts, RowStretchWithSpacingAndMinWidth) {
  Fixture f;
  Layout row(1, "AutoRow", nullptr);
  row.setColumnSpacing(5);
  row.setMinWidth(15);
  GenWnd* narrow = f.add(10, 5);  // raised to minWidth 15
  GenWnd* wide = f.add(20, 5);
  GenWnd* s = f.add(1, 5);
  row.addChild(narrow);
  row.addChild(wide);
  row.addChild(s).flags = 1;
  EXPECT_EQ(row.arrange(0, 0, 100, 12), 12);
  EXPECT_EQ(f.h.rects[narrow].width, 15);
  EXPECT_EQ(f.h.rects[wide].x, 20);
  EXPECT_EQ(f.h.rects[wide].width, 20);
  // 100 - (15 + 5) - (20 + 5) = 55
  EXPECT_EQ(f.h.rects[s].x, 45);
  EXPECT_EQ(f.h.rects[s].width, 55);
  EXPECT_EQ(f.h.rects[s].height, 12);
}

TEST(Layouts, ColumnLimitsPreferredHeights) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  col.setMaxHeight(30);
  col.setMinHeight(8);
  GenWnd* tall = f.add(10, 90);
  GenWnd* small = f.add(10, 3);
  col.addChild(tall);
  col.addChild(small);
  EXPECT_EQ(col.arrange(0, 0, 40, 0), 30 + 8);
  EXPECT_EQ(f.h.rects[tall].height, 30);
  EXPECT_EQ(f.h.rects[small].y, 30);
  EXPECT_EQ(f.h.rects[small].height, 8);
}

TEST(Layouts, OverfullColumnRaisesStretchingEntriesToMinHeight) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  col.setMinHeight(12);
  GenWnd* a = f.add(10, 80);
  GenWnd* s = f.add(10, 5);
  col.addChild(a);
  col.addChild(s).flags = 2;
  col.arrange(0, 0, 50, 50);  // share 50 - 80 < 0
  EXPECT_EQ(f.h.rects[s].height, 12);
  EXPECT_EQ(f.h.rects[s].y, 80);
}

// The stretch share is what the fixed entries leave at the heights they are
// given: a fixed entry below the minimum height takes the minimum out of the
// share, not its own smaller preferred height.
TEST(Layouts, StretchShareCountsFixedEntriesAtTheMinimumHeight) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  col.setMinHeight(8);
  col.setRowSpacing(1);
  GenWnd* small = f.add(10, 3);
  GenWnd* s = f.add(10, 5);
  col.addChild(small);
  col.addChild(s).flags = 2;
  col.arrange(0, 0, 40, 50);
  EXPECT_EQ(f.h.rects[small].height, 8);
  EXPECT_EQ(f.h.rects[s].y, 8 + 1);
  // 50 - (8 + 1) = 41
  EXPECT_EQ(f.h.rects[s].height, 41);
}

TEST(Layouts, NestedLayoutAdvancesByReportedHeight) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  col.setMaxHeight(100);
  Layout* row = Layout::newAutoRow(&col);
  EXPECT_STREQ(row->getName().ptr(), "AutoRow@Main");
  EXPECT_EQ(row->getMaxHeight(), 100);
  GenWnd* inRow = f.add(10, 7);
  row->addChild(inRow);
  col.entry(0).preferredHeight = 40;  // the cell is 40 high
  GenWnd* after = f.add(10, 9);
  col.addChild(after);
  EXPECT_EQ(col.arrange(0, 0, 60, 0), 40 + 9);  // the row reports its height, 40
  EXPECT_EQ(f.h.rects[after].y, 40);
  // A row with a smaller min height nested: it reports H (its cell).
  row->setRowSpacing(3);
  f.h.rects.clear();
  EXPECT_EQ(col.arrange(0, 0, 60, 0), 43 + 9);
  EXPECT_EQ(f.h.rects[after].y, 43);
}

TEST(Layouts, EntriesWithoutNativeWindowAskAgain) {
  Fixture f;
  Layout col(0, "Main", nullptr);
  GenWnd bare;  // never created: answers nothing
  col.addChild(&bare);
  col.arrange(0, 0, 10, 10);
  EXPECT_EQ(col.entry(0).preferredHeight, 0);
  GenWnd* real = f.add(10, 25);
  col.addChild(real);
  col.arrange(0, 0, 10, 10);
  EXPECT_EQ(col.entry(1).preferredHeight, 25);
  f.h.clientSizes[real] = {10, 99};  // cached: no asking again
  f.h.rects.clear();
  col.arrange(0, 0, 10, 10);
  EXPECT_EQ(f.h.rects[real].height, 25);
}

TEST(Layouts, NamesAndOwnership) {
  Layout l(0, "Main", nullptr);
  Layout* col = Layout::newAutoCol(&l);
  Layout* inner = Layout::newAutoRow(col);
  EXPECT_STREQ(inner->getName().ptr(), "AutoRow@AutoCol@Main");
  EXPECT_EQ(col->getOrientation(), 0);
  l.setName(nullptr);
  EXPECT_EQ(l.getName().length(), 0);
  l.setName("x");
  EXPECT_STREQ(l.getName().ptr(), "x");
  // The nested layouts go with l (a leak here fails the sanitizer build).
}

// A window deleted before its layout: the layout's end touches only its
// own nested layouts (the sanitizer build sees any other touch).
TEST(Layouts, OutlivedWindowsAreNotTouched) {
  auto* l = new Layout(0, "Main", nullptr);
  auto* w = new GenWnd();
  l->addChild(w);
  Layout::newAutoRow(l);
  delete w;
  delete l;
}

}  // namespace
