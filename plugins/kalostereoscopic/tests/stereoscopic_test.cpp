// The stereoscopic helper: its block as the render side reads it, the deep
// output flag, the script interface, the scene chunks of new and older
// scenes, the clone, and its settings part in front of a pinhole camera
// (eye choice, eye placement, output sizes, what the render end restores).
#include "stereoscopic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kalo/camera.h"
#include "kalo/cameratypes.h"
#include "kalo/imagefilters.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/scene/camera.h"
#include "max/scene/camerarig.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace KaloStereoscopic {
namespace {

StereoscopicHelper* fresh() {
  return static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
}

// A helper deleted at the end of its test; placed in the scene, by its
// node's deletion.
struct Helper {
  StereoscopicHelper* h = fresh();
  IParamBlock2* pb = h->GetParamBlock(0);
  INode* node = nullptr;
  explicit Helper(bool inScene = false) {
    if (inScene) node = GetCOREInterface()->CreateObjectNode(h);
  }
  ~Helper() {
    if (node)
      node->Delete(0);
    else if (h)
      h->DeleteMe();
  }
};

TEST(StereoscopicHelper, ClassIdentityAndBlockDefaultsAsTheRenderSideReadsThem) {
  Helper x;
  EXPECT_EQ(x.h->ClassID(), Class_ID(0x778103a1, 0x3b985164));
  EXPECT_EQ(x.h->SuperClassID(), SClass_ID(0x50));
  MSTR name;
  x.h->InitNodeName(name);
  EXPECT_EQ(name, MSTR(u"KaloStereoscopic"));
  EXPECT_EQ(x.h->SubAnimName(0), MSTR(u"KaloStereoscopic Parameters"));
  EXPECT_EQ(x.h->SubAnimName(1), MSTR(u"<?}"));
  EXPECT_EQ(x.h->SubAnim(0), x.pb);
  EXPECT_EQ(x.h->SubAnim(1), nullptr);
  KaloStereoscopicParametersBase& p = x.h->params();
  EXPECT_EQ(x.pb->GetInt(kEnabled), TRUE);
  EXPECT_FLOAT_EQ(p.getEyeDistance(0), 6.5f);
  EXPECT_FLOAT_EQ(p.getFocusDistance(0), 200.0f);
  EXPECT_EQ(p.getSpecifyFocus(0), 0);
  EXPECT_EQ(p.getKlstCompression(0), 1);
  EXPECT_EQ(p.getExrCompression(0), 2);
  EXPECT_FLOAT_EQ(p.getDepthSensitivity(0), 1.0f);
  EXPECT_NEAR(p.getTopMergeAngle(0), 1.0471976f, 1e-6f);
  EXPECT_NEAR(p.getBottomMergeAngle(0), 1.0471976f, 1e-6f);
  EXPECT_EQ(p.getLeftShiftX(0), 0.0f);
  // Each getter reads its own parameter.
  struct Case {
    ParamID id;
    int value;
    int (KaloStereoscopicParametersBase::*get)(double);
  } cases[] = {{kFocusMethod, 2, &KaloStereoscopicParametersBase::getFocusMethod},
               {kInterocularMethod, 1, &KaloStereoscopicParametersBase::getInterocularMethod},
               {kView, 2, &KaloStereoscopicParametersBase::getView},
               {kOutputLayout, 1, &KaloStereoscopicParametersBase::getOutputLayout},
               {kAdjustResolution, 1, &KaloStereoscopicParametersBase::getAdjustResolution},
               {kShadeMapMode, 2, &KaloStereoscopicParametersBase::getShadeMapMode},
               {kFloatOutput, 1, &KaloStereoscopicParametersBase::getFloatOutput},
               {kSpecifyFocus, 1, &KaloStereoscopicParametersBase::getSpecifyFocus},
               {kKlstCompression, 0, &KaloStereoscopicParametersBase::getKlstCompression},
               {kExrCompression, 1, &KaloStereoscopicParametersBase::getExrCompression}};
  for (const Case& c : cases) {
    x.pb->SetValue(c.id, 0, c.value);
    EXPECT_EQ((p.*c.get)(0), c.value) << c.id;
  }
  x.pb->SetValue(kEyeDistance, 0, 3.25f);
  EXPECT_FLOAT_EQ(p.getEyeDistance(0), 3.25f);
}

// The eye distance has a range (once it had none, and 1e20 aborted the
// render in the ray tracer): values beyond it are clamped, typed, set by a
// script or read from a scene alike, as every setter goes through the block.
TEST(StereoscopicHelper, TheEyeDistanceIsKeptWithinItsRange) {
  Helper x;
  KaloStereoscopicParametersBase& p = x.h->params();
  const struct {
    float set, kept;
  } cases[] = {{1e30f, 1e6f}, {-1e30f, -1e6f}, {1e20f, 1e6f}, {-3.0f, -3.0f}, {1e6f, 1e6f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    x.pb->SetValue(kEyeDistance, 0, c.set);
    EXPECT_EQ(p.getEyeDistance(0), c.kept) << c.set;
  }
}

TEST(StereoscopicHelper, ShadeMapFileIsCutToTheBufferAndAlwaysTerminated) {
  Helper x;
  KaloStereoscopicParametersBase& p = x.h->params();
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(p.getShadeMapFile(buf, 8, 0), 0);  // no name
  EXPECT_EQ(buf[0], 0);
  x.pb->SetValue(kShadeMapFile, 0, u"maps/take7.klsm");
  EXPECT_EQ(p.getShadeMapFile(buf, 0, 0), -1);
  EXPECT_EQ(p.getShadeMapFile(buf, -3, 0), -1);
  EXPECT_EQ(p.getShadeMapFile(nullptr, 8, 0), 0);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(p.getShadeMapFile(buf, 1, 0), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(p.getShadeMapFile(buf, 8, 0), 7);
  EXPECT_STREQ(buf, "maps/ta");
  char whole[64];
  EXPECT_EQ(p.getShadeMapFile(whole, 64, 0), 15);
  EXPECT_STREQ(whole, "maps/take7.klsm");
  // A name beyond ASCII comes as UTF-8.
  x.pb->SetValue(kShadeMapFile, 0, u"\u00e9.klsm");
  EXPECT_EQ(p.getShadeMapFile(whole, 64, 0), 7);
  EXPECT_STREQ(whole, "\xc3\xa9.klsm");
}

TEST(StereoscopicHelper, DeepOutputFollowsTheModeAndTheLastExtension) {
  Helper x;
  struct Case {
    int mode;
    const char16_t* file;
    int deep;
  } cases[] = {{1, u"a.KLST", 1}, {1, u"b.Exr", 1}, {1, u"c.klsm", 0},    {1, u"noext", 0}, {1, u"d.klst.bak", 0},
               {0, u"e.klst", 0}, {2, u"f.exr", 0}, {1, u"dir.exr/g", 0}, {1, u"h.exr", 1}, {1, u"", 0}};
  for (const Case& c : cases) {
    // Either order of setting the two parameters updates the flag.
    x.pb->SetValue(kShadeMapMode, 0, 0);
    x.pb->SetValue(kShadeMapFile, 0, c.file);
    x.pb->SetValue(kShadeMapMode, 0, c.mode);
    EXPECT_EQ(x.h->deepOutput(), c.deep) << ToUTF8(c.file) << " mode " << c.mode;
    EXPECT_EQ(x.h->params().getDeepOutput(0), c.deep);
    x.pb->SetValue(kShadeMapFile, 0, u"z.klsm");
    x.pb->SetValue(kShadeMapFile, 0, c.file);
    EXPECT_EQ(x.h->deepOutput(), c.deep) << ToUTF8(c.file);
  }
}

INode* node(const MCHAR* name) {
  INode* n = GetCOREInterface()->CreateObjectNode(new TriObject());
  n->SetName(name);
  return n;
}

FPValue nodeTable(std::initializer_list<INode*> nodes) {
  FPValue t;
  t.type = TYPE_INODE_TAB;
  for (INode* n : nodes) t.tab.push_back(FPValue::Pointer(TYPE_INODE, n));
  return t;
}

TEST(StereoscopicHelper, ScriptInterfaceGetsAndSetsTheListOfItsKind) {
  Helper x;
  auto* fp = static_cast<FPInterface*>(x.h->GetInterface(kHelperInterface));
  ASSERT_NE(fp, nullptr);
  ASSERT_NE(fp->GetDesc(), nullptr);
  EXPECT_EQ(fp->GetDesc()->internal_name, MSTR(u"KaloStereoscopicHelper"));
  ASSERT_EQ(fp->GetDesc()->props.size(), 2u);
  EXPECT_EQ(fp->GetDesc()->props[0].internal_name, MSTR(u"excludeList"));
  EXPECT_EQ(fp->GetDesc()->props[1].getter_ID, 2);
  EXPECT_EQ(fp->GetDesc()->props[1].setter_ID, 3);
  EXPECT_EQ(x.h->GetInterface(Interface_ID(0x75c43a0e, 0x5a007128)), nullptr);
  INode* a = node(u"stereo a");
  INode* b = node(u"stereo b");
  FPParams set;
  set.params.push_back(nodeTable({a, b}));
  FPValue r;
  EXPECT_EQ(fp->Invoke(1, 0, r, &set), FPS_OK);  // excludeList
  EXPECT_EQ(r.i, 1);
  EXPECT_FALSE(x.h->handles.list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(fp->Invoke(0, 0, r, nullptr), FPS_OK);
  ASSERT_EQ(r.tab.size(), 2u);
  EXPECT_EQ(r.tab[0].ptr, a);
  EXPECT_EQ(r.tab[1].ptr, b);
  EXPECT_EQ(fp->Invoke(2, 0, r, nullptr), FPS_OK);  // includeList of an exclude list
  EXPECT_EQ(r.type, TYPE_VOID);
  EXPECT_TRUE(r.tab.empty());
  FPParams one;
  one.params.push_back(nodeTable({b}));
  EXPECT_EQ(fp->Invoke(3, 0, r, &one), FPS_OK);
  EXPECT_TRUE(x.h->handles.list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(x.h->handles.list.Count(), 1);
  EXPECT_EQ(fp->Invoke(0, 0, r, nullptr), FPS_OK);
  EXPECT_EQ(r.type, TYPE_VOID);
  EXPECT_EQ(fp->Invoke(2, 0, r, nullptr), FPS_OK);
  ASSERT_EQ(r.tab.size(), 1u);
  EXPECT_EQ(r.tab[0].ptr, b);
  // A setter without a table leaves the list and still succeeds.
  FPParams missing;
  FPValue none;
  none.type = TYPE_INODE_TAB;
  none.tabMissing = true;
  missing.params.push_back(none);
  EXPECT_EQ(fp->Invoke(1, 0, r, &missing), FPS_OK);
  EXPECT_EQ(r.i, 1);
  EXPECT_TRUE(x.h->handles.list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(x.h->handles.list.Count(), 1);
  EXPECT_EQ(fp->Invoke(4, 0, r, nullptr), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(fp->Invoke(-2, 0, r, nullptr), FPS_NO_SUCH_FUNCTION);
  a->Delete(0);
  b->Delete(0);
}

TEST(StereoscopicHelper, CloneKeepsValuesAndTheList) {
  Helper x;
  INode* a = node(u"stereo clone");
  x.h->handles.list.AddNode(a);
  x.h->handles.list.SetFlag(NT_INCLUDE);
  x.pb->SetValue(kEyeDistance, 0, 2.0f);
  x.pb->SetValue(kShadeMapFile, 0, u"x.exr");
  x.pb->SetValue(kShadeMapMode, 0, 1);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<StereoscopicHelper*>(x.h->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(copy->params().getEyeDistance(0), 2.0f);
  EXPECT_EQ(copy->handles.list.Count(), 1);
  EXPECT_EQ(copy->handles.list[0], a);
  EXPECT_TRUE(copy->handles.list.TestFlag(NT_INCLUDE));
  EXPECT_EQ(copy->deepOutput(), 1);
  copy->DeleteMe();
  a->Delete(0);
}

struct Loaded {
  StereoscopicHelper* h = fresh();
  IOResult result = IO_OK;
  Loaded(const std::vector<unsigned char>& bytes) {
    MemoryLoad load(bytes.data(), bytes.size());
    result = h->Load(&load);
    load.RunPostLoadCallbacks();
  }
  ~Loaded() { h->DeleteMe(); }
};

TEST(StereoscopicHelper, SavedChunksComeBackAndOlderScenesAdjustTheResolution) {
  Helper x;
  x.h->handles.list.SetFlag(NT_INCLUDE);
  x.pb->SetValue(kShadeMapMode, 0, 2);
  MemorySave save;
  ASSERT_EQ(x.h->Save(&save), IO_OK);
  ASSERT_TRUE(save.Balanced());
  const std::vector<unsigned char>& bytes = save.Bytes();
  // Chunk 0x1001 first with the version 1, then 0x1002.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 0x1001);
  int v = 0;
  std::memcpy(&v, bytes.data() + 6, 4);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(bytes[10] | (bytes[11] << 8), 0x1002);
  {
    Loaded l(bytes);
    EXPECT_EQ(l.result, IO_OK);
    EXPECT_EQ(l.h->version(), 1);
    EXPECT_TRUE(l.h->handles.list.TestFlag(NT_INCLUDE));
    // A current scene keeps adjust_resolution as saved.
    EXPECT_EQ(l.h->GetParamBlock(0)->GetInt(kAdjustResolution), FALSE);
  }
  // An older scene: the list chunk with no version chunk around, in a
  // non-zero mode.
  struct Case {
    int mode;
    bool withVersion;
    int version;
    int adjust;
  } cases[] = {{2, false, 0, TRUE}, {0, false, 0, FALSE}, {1, true, 0, TRUE}, {1, true, 1, FALSE}};
  for (const Case& c : cases) {
    MemorySave old;
    if (c.withVersion) {
      old.BeginChunk(kChunkVersion);
      ULONG n = 0;
      old.Write(&c.version, 4, &n);
      old.EndChunk();
      old.BeginChunk(kChunkData);
    }
    old.BeginChunk(kChunkExclList);
    ExclList list;
    list.SetFlag(NT_INCLUDE);
    list.Save(&old);
    old.EndChunk();
    if (c.withVersion) old.EndChunk();
    StereoscopicHelper* h = fresh();
    h->GetParamBlock(0)->SetValue(kShadeMapMode, 0, c.mode);
    MemoryLoad load(old.Bytes().data(), old.Bytes().size());
    EXPECT_EQ(h->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
    EXPECT_EQ(h->version(), c.version);
    EXPECT_EQ(h->GetParamBlock(0)->GetInt(kAdjustResolution), c.adjust) << c.mode << " " << c.withVersion;
    EXPECT_TRUE(h->handles.list.TestFlag(NT_INCLUDE));
    h->DeleteMe();
  }
}

TEST(StereoscopicHelper, AnOldNameTableLoadsAsTheNodeList) {
  INode* a = node(u"stereo named a");
  INode* b = node(u"stereo named b");
  MemorySave old;
  old.BeginChunk(kChunkNameTab);
  old.BeginChunk(0x4d01);
  const ULONG flags = NT_INCLUDE | NT_AFFECT_ILLUM;
  ULONG n = 0;
  old.Write(&flags, 4, &n);
  old.EndChunk();
  for (const MCHAR* name : {u"stereo named b", u"stereo named a"}) {
    old.BeginChunk(0x4d02);
    old.WriteWString(name);
    old.EndChunk();
  }
  old.EndChunk();
  StereoscopicHelper* h = fresh();
  MemoryLoad load(old.Bytes().data(), old.Bytes().size());
  EXPECT_EQ(h->Load(&load), IO_OK);
  load.RunPostLoadCallbacks();
  ASSERT_EQ(h->handles.list.Count(), 2);
  EXPECT_EQ(h->handles.list[0], b);
  EXPECT_EQ(h->handles.list[1], a);
  EXPECT_TRUE(h->handles.list.TestFlag(NT_INCLUDE));
  h->DeleteMe();
  a->Delete(0);
  b->Delete(0);
}

TEST(StereoscopicHelper, DamagedChunksEndTheLoadWithAnError) {
  MemorySave bad;
  bad.BeginChunk(kChunkVersion);
  bad.Write("\x01", 1, nullptr);  // 1 byte where 4 belong
  bad.EndChunk();
  StereoscopicHelper* h = fresh();
  MemoryLoad load(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_NE(h->Load(&load), IO_OK);
  h->DeleteMe();
  // A stream cut inside a chunk header.
  const unsigned char cut[] = {0x01, 0x10, 0x20};
  StereoscopicHelper* g = fresh();
  MemoryLoad load2(cut, sizeof cut);
  EXPECT_NE(g->Load(&load2), IO_OK);
  g->DeleteMe();
}

// A renderer's sequence with a pinhole camera as its camera.
struct Render {
  KUtils::KaloSequenceData seq;
  KUtils::KaloFrameData frame;
  KUtils::KaloPinholeCamera pinhole;
  KUtils::KaloTriangleFilter filter;
  struct R final : KUtils::KaloRenderer {
    Render* r;
    KUtils::KaloSequenceData* getSequenceData() override { return &r->seq; }
    KUtils::KaloFrameData* getFrameData() override { return &r->frame; }
  } renderer;
  Render(int w, int h) {
    renderer.r = this;
    pinhole.setup(KUtils::Vector(1, 2, 3), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.9f, w, h);
    seq.camera = &pinhole;
    seq.cameraType = 0;
    seq.imageFilter = &filter;
    frame.width = w;
    frame.height = h;
  }
  // What the core does at the start of a frame.
  void beginFrame(StereoscopicHelper& h) {
    h.adjustFrameSize(frame);
    seq.camera->width = frame.width;
    seq.camera->height = frame.height;
    seq.camera->frameSetup(&renderer, seq, frame);
    seq.camera->frameBegin(&renderer);
  }
};

KUtils::KaloScreenRay ray(KUtils::KaloCamera& c, double x, double y) {
  KUtils::KaloScreenRay r;
  EXPECT_EQ(c.getScreenRay(x, y, 0.0, 0.5f, 0.5f, r), 1);
  return r;
}

// The pinhole moved by `dx` along its own x axis (the world's x here).
KUtils::KaloScreenRay moved(double dx, int w, int h, double x, double y) {
  KUtils::KaloPinholeCamera c;
  c.setup(KUtils::Vector(float(1 + dx), 2, 3), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.9f, w, h);
  return ray(c, x, y);
}

void expectSameRay(const KUtils::KaloScreenRay& a, const KUtils::KaloScreenRay& b, const char* what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(a.origin[i], b.origin[i], 1e-5) << what << " origin " << i;
  EXPECT_NEAR(a.dir.x, b.dir.x, 1e-6f) << what;
  EXPECT_NEAR(a.dir.y, b.dir.y, 1e-6f) << what;
  EXPECT_NEAR(a.dir.z, b.dir.z, 1e-6f) << what;
}

TEST(StereoscopicRender, SideBySideGivesEachHalfItsEyeAndTheEndRestoresTheSequence) {
  Helper x(true);
  x.pb->SetValue(kEyeDistance, 0, 0.5f);
  Render r(1280, 480);
  x.h->setupSequence(r.seq);
  EXPECT_NE(r.seq.camera, &r.pinhole);
  r.beginFrame(*x.h);
  // No size changes without adjust; each eye 640 wide.
  EXPECT_EQ(r.frame.width, 1280);
  EXPECT_EQ(r.pinhole.width, 640);
  EXPECT_EQ(r.pinhole.height, 480);
  KUtils::KaloCamera& c = *r.seq.camera;
  expectSameRay(ray(c, 100.5, 200.5), moved(-0.25, 640, 480, 100.5, 200.5), "left");
  expectSameRay(ray(c, 639.9, 10.0), moved(-0.25, 640, 480, 639.9, 10.0), "639.9 left");
  expectSameRay(ray(c, 640.0, 10.0), moved(0.25, 640, 480, 0.0, 10.0), "640 right at 0");
  expectSameRay(ray(c, 1000.5, 479.5), moved(0.25, 640, 480, 360.5, 479.5), "right");
  KUtils::KaloCamera3* stereo = r.seq.camera;
  x.h->RenderEnd(0);
  EXPECT_EQ(r.seq.camera, &r.pinhole);
  EXPECT_EQ(r.seq.imageFilter, &r.filter);
  EXPECT_EQ(r.seq.cameraType, 0);
  // The camera left behind makes no rays of a camera it no longer holds.
  KUtils::KaloScreenRay none;
  EXPECT_EQ(stereo->getScreenRay(10, 10, 0, 0.5f, 0.5f, none), 0);
  // A second render end does nothing.
  r.seq.camera = nullptr;
  x.h->RenderEnd(0);
  EXPECT_EQ(r.seq.camera, nullptr);
}

TEST(StereoscopicRender, TopBottomAndOneEyeAndTheExportsCentreCamera) {
  struct Case {
    int view, layout, mode;
    double x, y;
    double dx;      // the eye's offset
    double ex, ey;  // the position in the eye's view
    int eyeW, eyeH;
  } cases[] = {
      {0, 1, 0, 50.5, 100.5, -0.25, 50.5, 100.5, 1280, 240},  // top: left eye
      {0, 1, 0, 50.5, 239.9, -0.25, 50.5, 239.9, 1280, 240},  // still the top
      {0, 1, 0, 50.5, 240.0, 0.25, 50.5, 0.0, 1280, 240},     // y = 240 of 480: right eye at 0
      {1, 0, 0, 900.5, 10.5, -0.25, 900.5, 10.5, 1280, 480},  // left only, whole width
      {2, 0, 0, 10.5, 10.5, 0.25, 10.5, 10.5, 1280, 480},     // right only
      {0, 0, 1, 600.5, 10.5, 0.0, 600.5, 10.5, 640, 480},     // export: the centre camera everywhere
  };
  for (const Case& c : cases) {
    Helper x(true);
    x.pb->SetValue(kEyeDistance, 0, 0.5f);
    x.pb->SetValue(kView, 0, c.view);
    x.pb->SetValue(kOutputLayout, 0, c.layout);
    x.pb->SetValue(kShadeMapMode, 0, c.mode);
    Render r(1280, 480);
    x.h->setupSequence(r.seq);
    r.beginFrame(*x.h);
    EXPECT_EQ(r.pinhole.width, c.eyeW) << c.view << c.layout << c.mode;
    EXPECT_EQ(r.pinhole.height, c.eyeH);
    expectSameRay(ray(*r.seq.camera, c.x, c.y), moved(c.dx, c.eyeW, c.eyeH, c.ex, c.ey), "case");
    x.h->RenderEnd(0);
  }
}

TEST(StereoscopicRender, OutputSizesFollowAdjustAndDeepOutputChangesNone) {
  struct Case {
    int adjust, layout, mode;
    const char16_t* file;
    int ownFrameBuffer;
    int width, height;
  } cases[] = {
      {1, 0, 0, u"", 0, 2560, 480},       {1, 1, 0, u"", 0, 1280, 960},      {0, 0, 1, u"a.klsm", 0, 640, 480},
      {0, 1, 1, u"a.klsm", 0, 1280, 240}, {0, 0, 1, u"a.exr", 0, 1280, 480}, {1, 0, 1, u"a.klst", 0, 1280, 480},
      {1, 0, 0, u"", 1, 1280, 480},       {0, 0, 0, u"", 0, 1280, 480},
  };
  for (const Case& c : cases) {
    Helper x(true);
    x.pb->SetValue(kAdjustResolution, 0, c.adjust);
    x.pb->SetValue(kOutputLayout, 0, c.layout);
    x.pb->SetValue(kShadeMapFile, 0, c.file);
    x.pb->SetValue(kShadeMapMode, 0, c.mode);
    Render r(1280, 480);
    r.seq.ownFrameBuffer = c.ownFrameBuffer;
    x.h->setupSequence(r.seq);
    r.beginFrame(*x.h);
    EXPECT_EQ(r.frame.width, c.width) << c.adjust << c.layout << c.mode << ToUTF8(c.file);
    EXPECT_EQ(r.frame.height, c.height) << c.adjust << c.layout << c.mode << ToUTF8(c.file);
    // Later frames, described afresh, keep the first frame's size.
    r.frame.width = 1280;
    r.frame.height = 480;
    r.beginFrame(*x.h);
    EXPECT_EQ(r.frame.width, c.width);
    EXPECT_EQ(r.frame.height, c.height);
    x.h->RenderEnd(0);
  }
}

TEST(StereoscopicRender, RenderEndPutsBackWhatTheRenderChangedOfTheSequence) {
  Helper x(true);
  Render r(64, 32);
  r.seq.cameraType = 2;
  x.h->setupSequence(r.seq);
  r.beginFrame(*x.h);
  // What the render changes meanwhile (an export's box filter, the camera
  // type a frame decides).
  KUtils::KaloGaussianFilter other;
  r.seq.imageFilter = &other;
  r.seq.cameraType = 1;
  x.h->RenderEnd(0);
  EXPECT_EQ(r.seq.camera, &r.pinhole);
  EXPECT_EQ(r.seq.cameraType, 2);
  EXPECT_EQ(r.seq.imageFilter, &r.filter);
}

// Every mode's hooks come out again at render end: the region-done chain,
// the pre-shades and after-shades, the image filter and depth of field are
// as the sequence had them.
TEST(StereoscopicRender, RenderEndTakesEveryModesHooksOutAgain) {
  struct PreShade final : KUtils::KaloIntersectionShader2 {
    int preShade(KUtils::KaloContext&) override { return 1; }
  };
  struct AfterShade final : KUtils::KaloAfterShadeCallback {
    void afterShade(KUtils::KaloContext&) override {}
  };
  struct Link final : KUtils::KaloRegionDoneCallback {};
  struct Case {
    int mode;
    const char16_t* file;
    bool exports, deep, reuses;
  } const cases[] = {
      {0, u"", false, false, false},
      {1, u"m.klsm", true, false, false},
      {1, u"m.exr", true, true, false},
      {2, u"m.klsm", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << ToUTF8(c.file));
    Helper x(true);
    x.pb->SetValue(kShadeMapMode, 0, c.mode);
    x.pb->SetValue(kShadeMapFile, 0, c.file);
    ASSERT_EQ(x.h->deepOutput(), c.deep ? 1 : 0);
    Render r(64, 32);
    PreShade theirs;
    AfterShade after;
    Link link;
    r.seq.intersectionShaders.shaders.push_back(&theirs);
    r.seq.intersectionShaders.afterShade.push_back(&after);
    r.seq.regionDone.push_back(&link);
    r.seq.dofOn = 1;
    const auto shaders = r.seq.intersectionShaders.shaders;
    const auto afters = r.seq.intersectionShaders.afterShade;
    const auto chain = r.seq.regionDone;
    x.h->setupSequence(r.seq);
    r.beginFrame(*x.h);
    // What each mode puts in for the render.
    EXPECT_EQ(r.seq.regionDone.size(), chain.size() + (c.exports ? 1 : 0));
    EXPECT_EQ(r.seq.regionDone.front() != &link, c.exports) << "the export first in the chain";
    EXPECT_EQ(r.seq.intersectionShaders.shaders.size(), shaders.size() + ((c.deep || c.reuses) ? 1 : 0));
    EXPECT_EQ(r.seq.intersectionShaders.afterShade.size(), afters.size() + (c.deep ? 1 : 0));
    EXPECT_EQ(r.seq.imageFilter != &r.filter, c.exports && !c.deep) << "the export's box filter";
    EXPECT_EQ(r.seq.dofOn, c.exports && !c.deep ? 0 : 1);
    x.h->RenderEnd(0);
    EXPECT_EQ(r.seq.camera, &r.pinhole);
    EXPECT_EQ(r.seq.cameraType, 0);
    EXPECT_EQ(r.seq.imageFilter, &r.filter);
    EXPECT_EQ(r.seq.dofOn, 1);
    EXPECT_EQ(r.seq.regionDone, chain);
    EXPECT_EQ(r.seq.intersectionShaders.shaders, shaders);
    EXPECT_EQ(r.seq.intersectionShaders.afterShade, afters);
  }
}

// A pinhole that counts the life-cycle calls it is given.
struct CountingCamera final : KUtils::KaloPinholeCamera {
  int renderBegins = 0, renderEnds = 0, frameBegins = 0, frameEnds = 0, setups = 0, setupWidth = 0;
  void renderBegin(KUtils::KaloRenderer*) override { renderBegins++; }
  void renderEnd(KUtils::KaloRenderer*) override { renderEnds++; }
  void frameBegin(KUtils::KaloRenderer*) override { frameBegins++; }
  void frameEnd(KUtils::KaloRenderer*) override { frameEnds++; }
  void frameSetup(KUtils::KaloRenderer*, KUtils::KaloSequenceData&, KUtils::KaloFrameData& f) override {
    setups++;
    setupWidth = f.width;
  }
  KUtils::Color getExposure() override { return KUtils::Color(0.5f, 0.25f, 2.0f); }
};

// Once each, whether the renderer's camera makes the rays (type 0) or a
// sampler (type 1) or the fallback (type 5) stands in front of it; its
// exposure is the render's.
TEST(StereoscopicRender, TheCameraBehindGetsEveryLifeCycleCallForOneEyesView) {
  for (int type : {0, 1, 5}) {
    SCOPED_TRACE(type);
    Helper x(true);
    Render r(200, 100);
    CountingCamera counting;
    counting.setup(KUtils::Vector(0, 0, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.9f, 200, 100);
    r.seq.camera = &counting;
    r.seq.cameraType = type;
    x.h->setupSequence(r.seq);
    KUtils::KaloCamera3& c = *r.seq.camera;
    c.renderBegin(&r.renderer);
    r.beginFrame(*x.h);
    c.frameEnd(&r.renderer);
    c.renderEnd(&r.renderer);
    EXPECT_EQ(counting.renderBegins, 1);
    EXPECT_EQ(counting.frameBegins, 1);
    EXPECT_EQ(counting.frameEnds, 1);
    EXPECT_EQ(counting.renderEnds, 1);
    EXPECT_EQ(counting.setups, 1);
    EXPECT_EQ(counting.setupWidth, 100);  // one eye of two side by side
    EXPECT_EQ(counting.width, 100);
    EXPECT_EQ(c.getExposure(), KUtils::Color(0.5f, 0.25f, 2.0f));
    // The stereo camera stands where the centre camera stands.
    EXPECT_EQ(c.position, counting.position);
    EXPECT_EQ(c.forward, counting.forward);
    EXPECT_EQ(c.width, 200);
    x.h->RenderEnd(0);
  }
}

TEST(StereoscopicRender, AHelperInNoSceneLeavesTheSequenceAlone) {
  Helper x;  // kept only by, say, the undo system
  Render r(64, 32);
  x.h->setupSequence(r.seq);
  EXPECT_EQ(r.seq.camera, &r.pinhole);
  x.h->adjustFrameSize(r.frame);
  EXPECT_EQ(r.frame.width, 64);
  EXPECT_EQ(r.pinhole.width, 64);
  // Placed in the scene, the same kind of helper stands in front.
  Helper y(true);
  Render q(64, 32);
  y.h->setupSequence(q.seq);
  EXPECT_NE(q.seq.camera, &q.pinhole);
  y.h->RenderEnd(0);
}

// A frame whose camera-to-world transform puts the camera where the
// render's pinhole stands: at (1, 2, 3), looking along +y, z up.
void placeFrame(KUtils::KaloFrameData& frame) {
  frame.camToWorld.m = KUtils::Matrix(KUtils::Vector(1, 0, 0), KUtils::Vector(0, 0, 1), KUtils::Vector(0, -1, 0));
  frame.camToWorld.offs[0] = 1.0;
  frame.camToWorld.offs[1] = 2.0;
  frame.camToWorld.offs[2] = 3.0;
}

// The pinhole moved by `dx` along its x axis, of field of view `fov`.
KUtils::KaloScreenRay movedAt(float fov, double dx, int w, int h, double x, double y) {
  KUtils::KaloPinholeCamera c;
  c.setup(KUtils::Vector(float(1 + dx), 2, 3), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), fov, w, h);
  return ray(c, x, y);
}

// Without a camera the renderer's default sampler (its pinhole) makes the
// rays of both eyes; the render end deletes it once and gives the sequence
// back its none, and the helper's destructor deletes nothing more. A
// render that never ends leaves its sampler to the destructor.
TEST(StereoscopicRender, WithoutACameraTheRenderersSamplerMakesTheRaysAndIsDeletedOnce) {
  const int before = KUtils::liveDefaultCameraSamplers();
  {
    Helper x(true);
    x.pb->SetValue(kEyeDistance, 0, 0.5f);
    Render r(1280, 480);
    r.seq.camera = nullptr;
    placeFrame(r.frame);
    x.h->setupSequence(r.seq);
    ASSERT_EQ(KUtils::liveDefaultCameraSamplers(), before + 1);
    ASSERT_EQ(r.seq.camera, &x.h->camera());
    EXPECT_TRUE(x.h->camera().ownsSampler);
    r.beginFrame(*x.h);
    KUtils::KaloCamera& c = *r.seq.camera;
    expectSameRay(ray(c, 100.5, 200.5), movedAt(0.785398f, -0.25, 640, 480, 100.5, 200.5), "left");
    expectSameRay(ray(c, 640.0, 10.0), movedAt(0.785398f, 0.25, 640, 480, 0.0, 10.0), "640 right at 0");
    x.h->RenderEnd(0);
    EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before);
    EXPECT_EQ(r.seq.camera, nullptr);
    EXPECT_FALSE(x.h->camera().ownsSampler);
    EXPECT_EQ(x.h->camera().target, nullptr);
    EXPECT_EQ(r.seq.imageFilter, &r.filter);
    // The next render makes its own; this one never ends.
    r.seq.camera = nullptr;
    x.h->setupSequence(r.seq);
    EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before + 1);
  }
  EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before);
  {
    Helper x(true);
    Render r(64, 32);
    r.seq.camera = nullptr;
    x.h->setupSequence(r.seq);
    x.h->RenderEnd(0);
    x.h->RenderEnd(0);
  }
  EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before);
}

// The camera that makes the rays for each camera type: the renderer's
// camera for type 0; its default sampler for another type it knows (an
// orthographic one for an orthographic render camera node); the fallback
// pinhole, set up from the frame, where the renderer has no sampler.
TEST(StereoscopicRender, ACameraOfAnotherTypeRendersThroughTheSamplerOfItsType) {
  enum Maker { theirs, sampler, fallback };
  struct Case {
    const char* what;
    bool camera;
    int type;
    bool orthoNode;
    Maker maker;
    bool parallel;
    bool panorama;  // the eyes' offsets turn with the ray
  } const cases[] = {
      {"pinhole type 0", true, 0, false, theirs, false, false},
      {"none, perspective node", false, 0, false, sampler, false, false},
      {"none, orthographic node", false, 0, true, sampler, true, false},
      {"orthographic type", true, KUtils::cameratype::kOrthographic, false, sampler, true, false},
      {"spherical panorama type 1", true, 1, false, fallback, false, true},
      {"unknown type 5", true, 5, false, fallback, false, false},
      {"panorama type 9", true, 9, false, fallback, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = KUtils::liveDefaultCameraSamplers();
    Helper x(true);
    x.pb->SetValue(kEyeDistance, 0, 0.5f);
    x.pb->SetValue(kView, 0, 1);  // the left eye only
    GenCamera* cam = NewDefaultCamera(FREE_CAMERA);
    cam->SetOrtho(c.orthoNode);
    INode* node = GetCOREInterface()->CreateObjectNode(cam);
    Render r(64, 32);
    // Without a camera the frame says where the camera stands; else the
    // renderer's camera does (the frame's transform is the identity).
    if (!c.camera) placeFrame(r.frame);
    r.seq.cameraNode = node;
    r.seq.cameraType = c.type;
    if (!c.camera) r.seq.camera = nullptr;
    x.h->setupSequence(r.seq);
    EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before + (c.maker == sampler ? 1 : 0));
    EXPECT_EQ(r.seq.cameraType, 0) << "the stereo camera is of type 0";
    HelperCamera& stereo = x.h->camera();
    EXPECT_EQ(stereo.target == &r.pinhole, c.maker == theirs);
    EXPECT_EQ(stereo.target == &stereo.fallback, c.maker == fallback);
    EXPECT_EQ(stereo.ownsSampler, c.maker == sampler);
    r.beginFrame(*x.h);
    KUtils::KaloScreenRay a = ray(*r.seq.camera, 3.5, 4.5), b = ray(*r.seq.camera, 60.5, 28.5);
    EXPECT_EQ(a.dir == b.dir, c.parallel);
    if (!c.parallel) {
      // Where the render's pinhole (or the frame, without one) stands, of
      // its field of view, moved to the left eye.
      const float fov = c.camera ? 0.9f : 0.785398f;
      const KUtils::KaloScreenRay ea = movedAt(fov, -0.25, 64, 32, 3.5, 4.5),
                                  eb = movedAt(fov, -0.25, 64, 32, 60.5, 28.5);
      if (c.panorama) {
        EXPECT_NEAR(a.dir.x, ea.dir.x, 1e-6f);
        EXPECT_NEAR(b.dir.z, eb.dir.z, 1e-6f);
      } else {
        expectSameRay(a, ea, "a");
        expectSameRay(b, eb, "b");
      }
    }
    x.h->RenderEnd(0);
    EXPECT_EQ(KUtils::liveDefaultCameraSamplers(), before);
    EXPECT_EQ(r.seq.camera, c.camera ? &r.pinhole : nullptr);
    EXPECT_EQ(r.seq.cameraType, c.type);
    node->Delete(0);
  }
}

// A render through the core: one eye at no eye distance renders the
// picture of the renderer's camera, whether that camera makes the rays
// itself (type 0) or the fallback pinhole stands in for a type the
// renderer has no sampler of.
TEST(StereoscopicRender, TheFallbackPinholeRendersThePictureOfTheRenderersCamera) {
  constexpr int W = 48, H = 32;
  auto render = [&](int type, bool stereo) {
    KUtils::testing::RenderSetup f;
    KUtils::testing::BallOnGround scene(f);
    KUtils::KaloPinholeCamera pinhole;
    pinhole.setup(KUtils::Vector(0, -6, 3), KUtils::Vector(0, 6, -2), KUtils::Vector(0, 0, 1), 0.8f, W, H);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.camera = &pinhole;
    seq.cameraType = type;
    Helper x(true);
    x.pb->SetValue(kEyeDistance, 0, 0.0f);
    x.pb->SetValue(kView, 0, 1);
    KUtils::KaloFrameData frame;
    frame.width = W;
    frame.height = H;
    if (stereo) {
      x.h->setupSequence(seq);
      x.h->adjustFrameSize(frame);
      EXPECT_EQ(x.h->camera().target == &x.h->camera().fallback, type == 5);
    }
    std::vector<float> image;
    if (f.session.begin(f.scene, 0) == 1) {
      if (f.session.frame(f.scene, frame)) image = KUtils::testing::imageRGBA(f.core);
      f.session.end();
    }
    if (stereo) x.h->RenderEnd(0);
    seq.camera = nullptr;
    return image;
  };
  const std::vector<float> plain = render(0, false);
  ASSERT_EQ(plain.size(), std::size_t(W * H * 4));
  float brightest = 0.0f;
  for (float v : plain) brightest = std::max(brightest, v);
  ASSERT_GT(brightest, 0.05f) << "the ball and the ground are lit";
  for (int type : {0, 5}) {
    SCOPED_TRACE(type);
    const std::vector<float> picture = render(type, true);
    ASSERT_EQ(picture.size(), plain.size());
    double diff = 0.0;
    for (std::size_t i = 0; i < plain.size(); i++) diff = std::max(diff, double(std::fabs(picture[i] - plain[i])));
    EXPECT_LT(diff, 1e-3);
  }
}

TEST(StereoscopicRender, TheRenderCameraIsOrthographicOnlyForANodeThatShowsAnOrthographicCamera) {
  Helper x(true);
  EXPECT_EQ(x.h->isRenderCameraOrtho(), 0) << "outside a render";
  GenCamera* ortho = NewDefaultCamera(FREE_CAMERA);
  ortho->SetOrtho(TRUE);
  GenCamera* perspective = NewDefaultCamera(FREE_CAMERA);
  Interface* ip = GetCOREInterface();
  INode* nodes[] = {nullptr, ip->CreateObjectNode(ortho), ip->CreateObjectNode(perspective),
                    ip->CreateObjectNode(CreateNewTriObject())};
  const int expected[] = {0, 1, 0, 0};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    Render r(64, 32);
    r.seq.cameraNode = nodes[i];
    x.h->setupSequence(r.seq);
    EXPECT_EQ(x.h->isRenderCameraOrtho(), expected[i]);
    x.h->RenderEnd(0);
    EXPECT_EQ(x.h->isRenderCameraOrtho(), 0) << "after the render";
  }
  for (INode* n : nodes)
    if (n) n->Delete(0);
}

// A camera's object transform at `at`, looking along (sin yaw, cos yaw, 0)
// (its -z), up the world's z.
Matrix3 cameraTM(const Point3& at, float yaw) {
  Matrix3 m;
  m.SetRow(0, Point3(std::cos(yaw), -std::sin(yaw), 0.0f));
  m.SetRow(1, Point3(0.0f, 0.0f, 1.0f));
  m.SetRow(2, Point3(-std::sin(yaw), -std::cos(yaw), 0.0f));
  m.SetRow(3, at);
  return m;
}

// The pinhole of the render's eye size at a camera's object transform.
KUtils::KaloScreenRay rayFrom(const Matrix3& tm, int w, int h, double x, double y) {
  KUtils::KaloPinholeCamera c;
  const Point3 p = tm.GetTrans(), f = -tm.GetRow(2), u = tm.GetRow(1);
  c.setup(KUtils::Vector(p.x, p.y, p.z), KUtils::Vector(f.x, f.y, f.z), KUtils::Vector(u.x, u.y, u.z), 0.9f, w, h);
  return ray(c, x, y);
}

// A camera rig whose node stands where the render's pinhole does (at (1, 2,
// 3), looking along +y) and names two cameras that stand apart from it,
// each turned its own way and neither half the eye distance off.
struct Rig {
  Interface* ip = GetCOREInterface();
  INode* centre = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  INode* left = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  INode* right = ip->CreateObjectNode(NewDefaultCamera(FREE_CAMERA));
  INode* mesh = ip->CreateObjectNode(CreateNewTriObject());
  Control* rig = CreateCameraRigControl();
  const Matrix3 leftTM = cameraTM(Point3(0.2f, 2.1f, 3.0f), 0.05f);
  const Matrix3 rightTM = cameraTM(Point3(1.9f, 1.8f, 3.3f), -0.08f);
  Rig() {
    centre->SetTMController(rig);
    centre->SetNodeTM(0, cameraTM(Point3(1.0f, 2.0f, 3.0f), 0.0f));
    left->SetNodeTM(0, leftTM);
    right->SetNodeTM(0, rightTM);
    name(left, right);
  }
  void name(INode* l, INode* r) {
    rig->GetParamBlock(0)->SetValue(kCameraRigLeft, 0, l);
    rig->GetParamBlock(0)->SetValue(kCameraRigRight, 0, r);
  }
  ~Rig() {
    for (INode* n : {centre, left, right, mesh}) n->Delete(0);
  }
};

TEST(StereoscopicRender, ARigsCamerasAreTheEyesWhereverTheyStandAtTheFramesTime) {
  Helper x(true);
  x.pb->SetValue(kEyeDistance, 0, 0.5f);
  x.pb->SetValue(kFocusMethod, 0, 1);  // a rig's eyes are its cameras' own: no toe-in of the helper's
  Rig rig;
  ASSERT_EQ(rig.rig->ClassID(), Class_ID(0x9005057, 0x369f0e90));
  INode *l = nullptr, *r = nullptr;
  ASSERT_TRUE(rigCameras(rig.centre, l, r));
  EXPECT_EQ(l, rig.left);
  EXPECT_EQ(r, rig.right);
  Render render(1280, 480);
  render.seq.cameraNode = rig.centre;
  x.h->setupSequence(render.seq);
  render.beginFrame(*x.h);
  KUtils::KaloCamera& c = *render.seq.camera;
  expectSameRay(ray(c, 100.5, 200.5), rayFrom(rig.leftTM, 640, 480, 100.5, 200.5), "left");
  expectSameRay(ray(c, 639.9, 10.0), rayFrom(rig.leftTM, 640, 480, 639.9, 10.0), "639.9 left");
  expectSameRay(ray(c, 640.0, 10.0), rayFrom(rig.rightTM, 640, 480, 0.0, 10.0), "640 right at 0");
  expectSameRay(ray(c, 1000.5, 479.5), rayFrom(rig.rightTM, 640, 480, 360.5, 479.5), "right");

  // The eyes follow the rig's cameras from frame to frame, at each frame's
  // time.
  const Matrix3 later = cameraTM(Point3(-3.0f, 2.5f, 2.0f), 0.3f);
  AnimateOn();
  rig.left->SetNodeTM(0, rig.leftTM);
  rig.left->SetNodeTM(4800, later);
  AnimateOff();
  render.frame.time = 4800.0;
  render.beginFrame(*x.h);
  expectSameRay(ray(c, 100.5, 200.5), rayFrom(later, 640, 480, 100.5, 200.5), "left at 4800");
  expectSameRay(ray(c, 1000.5, 479.5), rayFrom(rig.rightTM, 640, 480, 360.5, 479.5), "right at 4800");
  render.frame.time = 0.0;
  render.beginFrame(*x.h);
  expectSameRay(ray(c, 100.5, 200.5), rayFrom(rig.leftTM, 640, 480, 100.5, 200.5), "left at 0 again");
  x.h->RenderEnd(0);

  // One eye alone is that camera's view over the whole image.
  x.pb->SetValue(kView, 0, 2);
  Render one(1280, 480);
  one.seq.cameraNode = rig.centre;
  x.h->setupSequence(one.seq);
  one.beginFrame(*x.h);
  expectSameRay(ray(*one.seq.camera, 100.5, 200.5), rayFrom(rig.rightTM, 1280, 480, 100.5, 200.5), "right only");
  x.h->RenderEnd(0);
}

TEST(StereoscopicRender, WithoutAWholeRigTheEyesComeFromTheEyeDistance) {
  struct Case {
    const char* what;
    int named;  // 0 both cameras, 1 the right one a mesh, 2 the left one missing, 3 no rig controller
    bool node;  // the sequence names the rig's node
  } const cases[] = {
      {"the render looks through no node", 0, false},
      {"a rig's right node shows no camera", 1, true},
      {"a rig names one camera", 2, true},
      {"the node's transform is no rig", 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Helper x(true);
    x.pb->SetValue(kEyeDistance, 0, 0.5f);
    Rig rig;
    if (k.named == 1) rig.name(rig.left, rig.mesh);
    if (k.named == 2) rig.name(nullptr, rig.right);
    if (k.named == 3) rig.centre->SetTMController(NewDefaultMatrix3Controller());
    if (k.named != 0) {
      INode *l = rig.left, *r = rig.right;
      EXPECT_FALSE(rigCameras(rig.centre, l, r));
      EXPECT_EQ(l, nullptr);
      EXPECT_EQ(r, nullptr);
    }
    Render render(1280, 480);
    if (k.node) render.seq.cameraNode = rig.centre;
    x.h->setupSequence(render.seq);
    render.beginFrame(*x.h);
    expectSameRay(ray(*render.seq.camera, 100.5, 200.5), moved(-0.25, 640, 480, 100.5, 200.5), "left");
    expectSameRay(ray(*render.seq.camera, 1000.5, 20.5), moved(0.25, 640, 480, 360.5, 20.5), "right");
    x.h->RenderEnd(0);
  }
}

}  // namespace
}  // namespace KaloStereoscopic
