// Multi-file patterns behind one handle: the tile under the shading point
// is loaded on first use and answers the lookup.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "kbitmaps/bmpmanager.h"
#include "kbitmaps/filenametokens.h"
#include "kutils/filepath.h"
#include "testimages.h"
#include "testlog.h"
#include "testtree.h"

using namespace KUtils;

namespace {

// Drives a MultiBuffer with a scripted shading point. PointContext supplies coordinates, object,
// frame and token values; MultiFixture owns the manager, a temporary folder and a log, and turns a
// file pattern into a loaded handle. Loading the pattern reads no tile: a lookup works out the
// file name from the context, loads that tile through the manager and samples it. The tests paint
// tiles in known grey levels, so the red value shows which file answered.
class PointContext final : public BmpEvalContext {
 public:
  void getUV(float uv[2]) override { uv[0] = u, uv[1] = v; }
  int getObjectIndex() override { return object; }
  // Only "part" has a value, and only for objects entered in the map; otherwise null says the
  // token is unknown. The returned pointer refers to the map's string, so the entry must stay
  // unchanged while it is in use.
  const char* getTokenValue(const char* name) override {
    auto i = values.find(object);
    return i != values.end() && std::string(name) == "part" ? i->second.c_str() : nullptr;
  }
  void setLookupValid(int valid) override { lastValid = valid; }
  int getWrapMode() override { return 1; }
  // A negative frame means there is no frame number: the function returns 0 and leaves f alone.
  int getFrameNumber(int& f) override {
    if (frame < 0) return 0;
    f = frame;
    return 1;
  }
  float u = 0, v = 0;
  // lastValid starts at 1, so reading 0 later proves that the lookup reported a failure.
  int object = 0, frame = -1, lastValid = 1;
  std::map<int, std::string> values;
};

struct MultiFixture {
  MultiFixture() : manager(newDefaultBmpManager(0, nullptr)) {
    // Clears settings of the developer's machine, so that paths resolve against the temporary
    // folder alone.
    unsetenv("KALO_SCENE_BASE_PATH");
    unsetenv("KALO_ASSETS_PATH");
    setAssetFolderProbe(nullptr);
  }
  BmpHandle* load(const std::string& pattern, int kind = 1, int frameOffset = 0) {
    BmpLoadParams p;
    // Stores a pointer into pattern, not a copy, so pattern has to outlive the two manager calls
    // below.
    p.fileName = pattern.c_str();
    p.kind = kind;
    p.frameOffset = frameOffset;
    BmpHandle* h = manager->getBitmapHandle(p);
    EXPECT_EQ(manager->loadBitmap(h, nullptr, nullptr, &log).getCode(), 0);
    return h;
  }
  // Gives null when the handle's buffer is not a MultiBuffer, which the tests use to check that
  // the pattern was recognised.
  MultiBuffer* multi(BmpHandle* h) { return dynamic_cast<MultiBuffer*>(manager->getBuffer(h)); }
  BitmapTest::TestLog log;
  BitmapTest::TempTree tree;
  // Declared last, so it is destroyed first, while the log and the folder still exist. Tiles
  // loaded by later lookups write to that log.
  std::unique_ptr<BmpManager> manager;
};

// Grey level g/255 in red, the tile's own number in green.
void tile(const BitmapTest::TempTree& t, const std::string& name, int w, int g) {
  // The colour word has alpha on top, then red, green and blue. g goes into both red and green,
  // and blue stays 0.
  ASSERT_TRUE(BitmapTest::writeSolidPNG(t.path(name), w, w, 0xFF000000u | (g << 16) | (g << 8)));
}

float red(const AColor& c) { return c.r * 255.0f; }

}  // namespace

TEST(MultiBuffer, UDIMTilesFollowTheShadingPoint) {
  MultiFixture f;
  tile(f.tree, "wood.1001.png", 8, 10);
  tile(f.tree, "wood.1002.png", 4, 20);
  tile(f.tree, "wood.1011.png", 4, 30);
  tile(f.tree, "wood.9991.png", 4, 40);
  BmpHandle* h = f.load(f.tree.path("wood.<UDIM>.png"));
  EXPECT_EQ(f.manager->isMultiBitmap(h), kTilesUDIM);
  MultiBuffer* m = f.multi(h);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(f.log.count("Bitmap file \"" + f.tree.path("wood.1002.png") + "\" loaded."), 0) << "no tile read yet";

  struct Row {
    // The tile is 1001 + floor(u) + 10 x floor(v): (0.25, 1.75) gives 1011 and (0.5, 899.5) gives
    // 9991. A negative expect marks a failure: u past the ten columns, a negative v, or tile 1056,
    // which has no file.
    float u, v;
    float expect;  // red * 255; 0 with the lookup marked invalid
  } rows[] = {{0.5f, 0.5f, 10},  {1.5f, 0.25f, 20}, {0.25f, 1.75f, 30}, {0.5f, 899.5f, 40},
              {10.2f, 0.5f, -1}, {0.5f, -0.1f, -1}, {5.5f, 5.5f, -1}};
  for (const Row& r : rows) {
    PointContext ctx;
    ctx.u = r.u, ctx.v = r.v;
    AColor c;
    m->lookupNearestCtx(c, TexUV{r.u, r.v}, &ctx);
    if (r.expect < 0) {
      EXPECT_EQ(c.a, 0.0f) << r.u << "," << r.v;
      EXPECT_EQ(ctx.lastValid, 0) << r.u << "," << r.v;
    } else {
      EXPECT_NEAR(red(c), r.expect, 1e-3) << r.u << "," << r.v;
      EXPECT_EQ(ctx.lastValid, 1);
    }
  }
  EXPECT_EQ(f.log.levelOf("Bitmap file \"" + f.tree.path("wood.1002.png") + "\" loaded."), 30000)
      << "tiles load quietly";
  // The coordinates inside the tile: (1.5, 0.25) reads tile 1002 at (0.5, 0.25).
  PointContext ctx;
  ctx.u = 1.5f, ctx.v = 0.25f;
  float uv[2] = {1.5f, 0.25f};
  // uv is rewritten in place to the position inside the tile, and the returned buffer is the
  // tile's own, 4 wide.
  BmpFloatBuf* b = f.manager->getBitmap(h, uv, &ctx);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getWidth(), 4);
  EXPECT_FLOAT_EQ(uv[0], 0.5f);
  EXPECT_FLOAT_EQ(uv[1], 0.25f);
  // Without a context: tile 1001, whose size is the buffer's.
  EXPECT_EQ(m->getWidth(), 8);
  AColor c;
  EXPECT_NEAR(red(m->getNearestColor(c, TexUV{0.5f, 0.5f}, 0)), 10, 1e-3);
}

TEST(MultiBuffer, FramesAndUserTokens) {
  MultiFixture f;
  tile(f.tree, "seq.107.png", 4, 7);
  tile(f.tree, "seq.108.png", 4, 8);
  // The offset 100 is added to the context's frame, so frames 7 and 8 read files 107 and 108.
  BmpHandle* h = f.load(f.tree.path("seq.<frameNum>.png"), 1, 100);
  MultiBuffer* m = f.multi(h);
  ASSERT_NE(m, nullptr);
  PointContext ctx;
  AColor c;
  ctx.frame = 7;
  EXPECT_NEAR(red(m->lookupCtx(c, TexUV{0.5f, 0.5f}, &ctx)), 7, 1e-3);
  ctx.frame = 8;
  EXPECT_NEAR(red(m->lookupCtx(c, TexUV{0.5f, 0.5f}, &ctx)), 8, 1e-3);
  EXPECT_EQ(m->getWidthAt(7), 4);
  // getWidthAt takes the frame before the offset: 9 means file 109, which does not exist, and the
  // width is 0.
  EXPECT_EQ(m->getWidthAt(9), 0) << "a frame without file";

  tile(f.tree, "chair_1001.png", 4, 50);
  tile(f.tree, "table_1001.png", 4, 60);
  BmpHandle* t = f.load(f.tree.path("<part>_<UDIM>.png"));
  MultiBuffer* mt = f.multi(t);
  ASSERT_NE(mt, nullptr);
  PointContext a, b, neg;
  // Both points lie in tile 1001, so the object's token value alone decides between chair and
  // table.
  a.object = 1, a.values[1] = "chair", a.u = a.v = 0.5f;
  b.object = 2, b.values[2] = "table", b.u = b.v = 0.5f;
  EXPECT_NEAR(red(mt->lookupNearestCtx(c, TexUV{0.5f, 0.5f}, &a)), 50, 1e-3);
  EXPECT_NEAR(red(mt->lookupNearestCtx(c, TexUV{0.5f, 0.5f}, &b)), 60, 1e-3);
  EXPECT_NEAR(red(mt->lookupNearestCtx(c, TexUV{0.5f, 0.5f}, &a)), 50, 1e-3) << "each object keeps its file";
  // A box lookup reaches the tile too.
  EXPECT_NEAR(red(mt->lookupBoxCtx(c, TexUV{0.5f, 0.5f}, TexUV{0.1f, 0.1f}, &b)), 60, 1e-2);
}

// The change check rebuilds the tiles: a rewritten tile is read again.
TEST(MultiBuffer, ChangeCheckReloadsTiles) {
  MultiFixture f;
  tile(f.tree, "c.1001.png", 4, 10);
  BmpHandle* h = f.load(f.tree.path("c.<UDIM>.png"));
  MultiBuffer* m = f.multi(h);
  PointContext ctx;
  ctx.u = ctx.v = 0.5f;
  AColor c;
  // This first lookup loads the tile, so that the change check has something cached to replace.
  EXPECT_NEAR(red(m->lookupNearestCtx(c, TexUV{0.5f, 0.5f}, &ctx)), 10, 1e-3);
  tile(f.tree, "c.1001.png", 4, 90);
  // An explicit time makes the change visible even if both writes fall within one tick of the file
  // clock.
  setFileTime(f.tree.path("c.1001.png").c_str(), 2000000000);
  f.manager->checkForChangedFiles();
  // m is still the pointer fetched before the check, so the rebuild must keep the MultiBuffer
  // itself alive.
  EXPECT_NEAR(red(m->lookupNearestCtx(c, TexUV{0.5f, 0.5f}, &ctx)), 90, 1e-3);
}
