// The node strip in a real window: picking, dragging with and without
// clamping, adding and removing, and the one-value form.
#include <memory>
#include <vector>

#include "kfbwidgets/nodeswnd.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Moves : NodesChange {
  struct Move {
    int index;
    float position;
    int dragging;
  };
  std::vector<Move> moves;
  int added = 0, removed = 0;
  int nodeMoved(int index, float position, float, int flag) override {
    moves.push_back({index, position, flag});
    return 0;
  }
  int nodeAdded(int, float, float) override { return ++added; }
  int nodeRemoved(int) override { return ++removed; }
};

struct Strip : KFBWidgets::NodesWnd {
  void onDetached() override {}
};
struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

class NodeStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Nodes", 0x1 | 0x200 | 0x4, 0, 0, 10, 10, 300, 100), 0);
    frame.show(0);
  }
  void TearDown() override {
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
  }
  // A 200 x 20 strip over 0 .. 1 with nodes at the given positions.
  void make(std::vector<GColorNode> list, int editable) {
    for (const GColorNode& n : list) strip.appendNode(&n);
    strip.setListener(&log, 0.0f, 1.0f, editable);
    ASSERT_EQ(strip.createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 200, 20), 0);
    strip.onSize(200, 20);
  }
  Kept frame;
  Strip strip;
  Moves log;
};

TEST_F(NodeStrip, OverlappingMarkersPickTheHigherIndexAndSizesFollowTheHeight) {
  make({{0.50f, 0, 0, 0, 1, 1, 5}, {0.52f, 1, 1, 1, 1, 1, 5}, {0.9f, 1, 1, 1, 1, 1, 5}}, 1);
  EXPECT_EQ(strip.markerSize(), 17);
  EXPECT_EQ(strip.markerHalf(), 8);
  EXPECT_EQ(strip.nodeAt(101), 1);  // pixels 100 and 104
  EXPECT_EQ(strip.nodeAt(90), 0);   // 100 - 8 - 2: only node 0 reaches
  EXPECT_EQ(strip.nodeAt(89), -1);
  EXPECT_EQ(strip.nodeAt(180 + 10), 2);
  EXPECT_EQ(strip.nodeAt(180 + 11), -1);
  strip.onLButtonDown(101, 5, 0, 0);
  EXPECT_EQ(strip.selected(), 1);
  EXPECT_TRUE(strip.isDragging());
  strip.onMouseMove(150, 5, 0, 0);
  strip.onLButtonUp(160, 5, 0, 0);
  ASSERT_EQ(log.moves.size(), 2u);
  EXPECT_EQ(log.moves[0].index, 1);
  EXPECT_EQ(log.moves[0].dragging, 1);
  EXPECT_FLOAT_EQ(log.moves[0].position, 0.75f);
  EXPECT_EQ(log.moves[1].dragging, 0);
  EXPECT_FLOAT_EQ(strip.nodePosition(1), 0.8f);
  EXPECT_FLOAT_EQ(strip.nodePosition(0), 0.5f);
}

TEST_F(NodeStrip, ClampModeHoldsDragsInsideTheRange) {
  make({{0.5f, 0, 0, 0, 1, 0, 5}}, 1);
  for (int clamp : {0, 1}) {
    SCOPED_TRACE(clamp);
    strip.setRange(0.0f, 1.0f, clamp);
    strip.moveNodeTo(0, 100);
    strip.onLButtonDown(100, 5, 0, 0);
    strip.onMouseMove(-100, 5, 0, 0);
    EXPECT_FLOAT_EQ(strip.nodePosition(0), clamp ? 0.0f : -0.5f);
    strip.onLButtonUp(400, 5, 0, 0);
    EXPECT_FLOAT_EQ(strip.nodePosition(0), clamp ? 1.0f : 2.0f);
  }
}

TEST_F(NodeStrip, FixedNodesStayAndOnlyRemovableOnesGo) {
  make({{0.2f, 0, 0, 0, 0, 0, 5}, {0.8f, 1, 1, 1, 1, 1, 5}}, 1);
  strip.onLButtonDown(40, 5, 0, 0);
  EXPECT_EQ(strip.selected(), 0);
  strip.onMouseMove(120, 5, 0, 0);
  strip.onLButtonUp(120, 5, 0, 0);
  EXPECT_FLOAT_EQ(strip.nodePosition(0), 0.2f);
  EXPECT_TRUE(log.moves.empty());
  strip.onLButtonDown(40, 5, 0, 1);  // Shift on the fixed node
  EXPECT_EQ(strip.nodeCount(), 2);
  strip.onLButtonDown(100, 5, 1, 0);  // Ctrl between: a node at 0.5
  ASSERT_EQ(strip.nodeCount(), 3);
  EXPECT_FLOAT_EQ(strip.nodePosition(1), 0.5f);
  EXPECT_EQ(strip.getNodes()[1].removable, 1);
  strip.onLButtonDown(100, 5, 0, 1);
  EXPECT_EQ(strip.nodeCount(), 2);
  EXPECT_EQ(log.removed, 1);
  // The list's own editing flag off: neither adds nor removes.
  strip.setEditable(0);
  strip.onLButtonDown(100, 5, 1, 0);
  strip.onLButtonDown(160, 5, 0, 1);
  EXPECT_EQ(strip.nodeCount(), 2);
}

TEST_F(NodeStrip, AOneValueStripJumpsToEveryClick) {
  make({{0.5f, 0, 0, 0, 1, 0, 5}}, 0);
  strip.setRange(-5.0f, 5.0f, 1);
  strip.onLButtonDown(20, 5, 0, 0);  // far from the node
  ASSERT_EQ(log.moves.size(), 1u);
  EXPECT_FLOAT_EQ(log.moves[0].position, -4.0f);
  EXPECT_EQ(log.moves[0].dragging, 0);
  EXPECT_FALSE(strip.isDragging());
  // Ctrl adds nothing here: a plain click, now on the node, which starts a
  // drag as well.
  strip.onLButtonDown(24, 5, 1, 0);
  EXPECT_EQ(strip.nodeCount(), 1);
  ASSERT_EQ(log.moves.size(), 2u);
  EXPECT_FLOAT_EQ(log.moves[1].position, -3.8f);
  EXPECT_TRUE(strip.isDragging());
  strip.onLButtonUp(24, 5, 0, 0);
  EXPECT_EQ(log.moves.size(), 3u);
}

TEST_F(NodeStrip, MarkersArePaintedAtTheirNodes) {
  make({{0.25f, 0, 0, 0, 1, 0, 5}, {0.75f, 1, 1, 1, 1, 0, 6}}, 1);
  strip.setShowValues(0);
  strip.setBackgroundColour(0xFFFFFF);
  pump(5);
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(200, 20);
  ASSERT_NE(ctx, nullptr);
  strip.paint(ctx);
  std::vector<unsigned char> px(200 * 20 * 3);
  ctx->readPixels(px.data(), 200, 20);
  gui()->endPaint(ctx);
  auto dark = [&](int x, int y) { return px[size_t(y * 200 + x) * 3] == 5; };
  // Up marker at 50: its tip at the top, wide at the bottom.
  EXPECT_TRUE(dark(50, 1));
  EXPECT_FALSE(dark(44, 1));
  EXPECT_TRUE(dark(44, 15));
  // Down marker at 150: wide at the top, its tip at the bottom.
  EXPECT_TRUE(dark(140, 1));
  EXPECT_FALSE(dark(140, 15));
  EXPECT_TRUE(dark(150, 15));
  EXPECT_FALSE(dark(100, 10));
}

// A node's value is drawn right of its marker, or left of it where the
// strip's end would cut the text.
TEST_F(NodeStrip, ValuesAtTheRightEndAreDrawnWholeLeftOfTheirMarker) {
  for (float at : {0.0f, 1.0f}) {
    SCOPED_TRACE(at);
    Strip one;
    for (const GColorNode& n : {GColorNode{at, 0, 0, 0, 1, 0, 5}}) one.appendNode(&n);
    one.setListener(&log, 0.0f, 1.0f, 1);
    ASSERT_EQ(one.createNative(gui(), &frame, "", 24, 0, 0, 0, 0, 200, 20), 0);
    one.onSize(200, 20);
    one.setShowValues(1);
    one.setBackgroundColour(0xFFFFFF);
    pump(5);
    QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(200, 20);
    ASSERT_NE(ctx, nullptr);
    one.paint(ctx);
    std::vector<unsigned char> px(200 * 20 * 3);
    ctx->readPixels(px.data(), 200, 20);
    gui()->endPaint(ctx);
    // Text pixels in the strip's middle third of its free side: left of the
    // marker at the right end, right of it at the left end.
    int text = 0;
    for (int y = 0; y < 20; y++)
      for (int x = at > 0.5f ? 140 : 20; x < (at > 0.5f ? 180 : 60); x++) text += px[size_t(y * 200 + x) * 3] < 128;
    EXPECT_GT(text, 10) << "the value's text stands inside the strip";
    one.destroyNative();
  }
}

}  // namespace
