// The material skeleton on a small material of its own: the class
// descriptor and its browser and compatibility parts, the common host
// operations, the viewport-shading part and the render-begin bookkeeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "kalo/core.h"
#include "materials_testing.h"
#include "materialscaffold/bsdfpools.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/module.h"
#include "materialscaffold/skeletonmtl.h"
#include "materialscaffold/viewportshading.h"
#include "max/core/interface.h"
#include "max/shading/testshadecontext.h"
#include "max/shading/viewportshading.h"
#include "win32/module.h"
#include "win32/resources.h"

namespace {

using namespace KaloMaterials;
using KaloMaterialsTesting::TestContext;

// Both skeleton parts in one small material. The overrides do no shading; they count calls and
// note arguments in public fields, so a test can see what the skeleton asked of the class.
class ScaffoldTestMtl : public SkeletonMaterial, public SkeletonViewportShading {
 public:
  static constexpr const MCHAR* kClassName = u"ScaffoldTestMtl";
  static constexpr Class_ID kClassID{0x7e570010, 0x1};
  ScaffoldTestMtl();
  ClassDesc2* classDesc() override;
  // The viewport part is asked first, and an id it does not know falls through to the material
  // skeleton. Without this override the shader manager could not be reached through the material.
  BaseInterface* GetInterface(Interface_ID id) override {
    if (BaseInterface* part = viewportInterface(id)) return part;
    return SkeletonMaterial::GetInterface(id);
  }
  // Declaring the Interface_ID overload above hides the base's ULONG one, so it is declared again
  // here and passed straight on.
  void* GetInterface(ULONG id) override { return SkeletonMaterial::GetInterface(id); }
  // Makes the cached validity FOREVER and narrows the caller's interval by it, which leaves that
  // interval as it was. The counter tells a fresh update from a cached answer.
  void Update(TimeValue, Interval& valid) override {
    updates++;
    validity = FOREVER;
    valid &= validity;
  }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext&, int) override { return nullptr; }
  void releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler*) override {}
  int updates = 0;
  // Stays -1 until beginPools runs, so a count of 0 would still be told from no call.
  int threadsAsked = -1;
  bool failPools = false;
  int poolsEnded = 0;

 protected:
  // The count is noted before the throw, so a failing start still shows how many pools were asked
  // for.
  void beginPools(int threads) override {
    threadsAsked = threads;
    if (failPools) throw KUtils::ExceptionMsg("no memory for %d pools", threads);
  }
  void endPools() override { poolsEnded++; }
  // The object is its own post-load callback, which is why tests can call proc() on it directly.
  PostLoadCallback* postLoadPart() override { return static_cast<PostLoadCallback*>(this); }
};

// Defined before the parameter block, which takes its address. Objects in one source file are
// constructed in order of definition, so the descriptor is ready by then.
KaloHostEntry::SkeletonClassDesc<ScaffoldTestMtl> theDesc;
ParamBlockDesc2 theBlock(0, u"ScaffoldTestMtl parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0,
                         [](ParamBlockDesc2& d) { d.param<TYPE_FLOAT>(0, u"amount", P_ANIMATABLE, 0).def(0.5); });

// Bases are built in the order the class lists them, so the material part exists when the viewport
// part receives *this. The parameter blocks are made last, in the body.
ScaffoldTestMtl::ScaffoldTestMtl() : SkeletonViewportShading(*this, u"test.xmsl") { makeParamBlocks(); }
ClassDesc2* ScaffoldTestMtl::classDesc() { return &theDesc; }

// A renderer reduced to its descriptor, as the compatibility check is given nothing more. Create
// answers null, so no renderer can be made from it.
class FakeRendererDesc : public ClassDesc {
 public:
  explicit FakeRendererDesc(Class_ID id) : id(id) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id; }
  const MCHAR* Category() override { return u""; }
  Class_ID id;
};

TEST(SkeletonClassDesc, DescribesTheClassToTheHost) {
  EXPECT_EQ(theDesc.IsPublic(), 1);
  EXPECT_EQ(theDesc.SuperClassID(), MATERIAL_CLASS_ID);
  EXPECT_EQ(MSTR(theDesc.Category()), MSTR(u""));
  EXPECT_EQ(MSTR(theDesc.ClassName()), MSTR(u"ScaffoldTestMtl"));
  EXPECT_EQ(MSTR(theDesc.InternalName()), MSTR(u"ScaffoldTestMtl"));
  EXPECT_EQ(theDesc.ClassID(), ScaffoldTestMtl::kClassID);
  EXPECT_EQ(theDesc.HInstance(), KaloHostEntry::moduleHandle());
  // Creates through the descriptor as the host would. A parameter block at index 0 shows that the
  // constructor ran makeParamBlocks.
  auto* m = static_cast<ScaffoldTestMtl*>(theDesc.Create(TRUE));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ClassID(), ScaffoldTestMtl::kClassID);
  EXPECT_NE(m->GetParamBlock(0), nullptr);
  m->DeleteMe();

  FPInterface* browser = theDesc.GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(std::u16string(dynamic_cast<IMaterialBrowserEntryInfo*>(browser)->GetEntryCategory()), u"Materials\\Kalo");
  auto* compat = dynamic_cast<IMtlRender_Compatibility_MtlBase*>(
      theDesc.GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
  ASSERT_NE(compat, nullptr);
  EXPECT_EQ(compat->internal_name, MSTR(u"IMtlRender_Compability_MtlBase"));
  // The third id shares its first half with the first and differs by one in the second, 0x77f8fd0d
  // against 0x77f8fd0c, so a check of the first half alone would wrongly accept it.
  FakeRendererDesc ours(Class_ID(0x73bab286, 0x77f8fd0c)), scanline(Class_ID(1, 0)),
      nearly(Class_ID(0x73bab286, 0x77f8fd0d));
  EXPECT_TRUE(IsMtlRenderCompatible(theDesc, ours));
  EXPECT_FALSE(IsMtlRenderCompatible(theDesc, scanline));
  EXPECT_FALSE(IsMtlRenderCompatible(theDesc, nearly));
}

TEST(SkeletonClassDesc, BrowserIconsComeFromTheModuleStrip) {
  HIMAGELIST list = nullptr, again = nullptr;
  int a = -1, b = -1, c = -1;
  // The three indices start at -1, a value no image has, so 0, 1 and 2 can come only from the
  // call.
  ASSERT_TRUE(theDesc.GetCustomMtlBrowserIcon(list, a, b, c));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  // A second request must hand out the same list rather than load the strip again; again starts
  // null, so equality also proves that it was written.
  ASSERT_TRUE(theDesc.GetCustomMtlBrowserIcon(again, a, b, c));
  EXPECT_EQ(again, list);
}

// A category text of the editor's own, which the fallback cannot give.
const win32::StringResource kSlateStrings[] = {{432, u"Slate Mats"}};
const win32::ResourceTable kSlateTable = {kSlateStrings, 1, nullptr, 0, nullptr, 0};

// Run in a child of its own, as the category is built once per process.
TEST(SkeletonClassDescDeathTest, CategoryFollowsTheSlateEditorsText) {
  // In this style the child runs the test program afresh, so no category text built by an earlier
  // test in this process is carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each exit code names the step that failed: 3 the fallback before the editor's module exists, 4
  // the text once it is registered, 5 the text after it is gone. The fallback must not be kept,
  // while the editor's text, once found, must be.
  EXPECT_EXIT(
      {
        if (std::u16string(browserCategory()) != u"Materials\\Kalo") std::exit(3);
        HMODULE sme = win32::RegisterVirtualModule("sme.gup");
        win32::RegisterResources(sme, &kSlateTable);
        if (std::u16string(browserCategory()) != u"Slate Mats\\Kalo") std::exit(4);
        win32::UnregisterResources(sme, &kSlateTable);
        win32::UnregisterVirtualModule(sme);
        std::exit(std::u16string(browserCategory()) == u"Slate Mats\\Kalo" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// Starts each test in a legacy viewport and puts retained mode back afterwards, since the display
// manager's state is shared by the tests of the process.
class Skeleton : public ::testing::Test {
 protected:
  void SetUp() override { hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::Legacy); }
  void TearDown() override {
    if (mtl) mtl->DeleteMe();
    hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode);
  }
  // The fixture deletes just the last material made. A test that deletes it itself must set mtl to
  // null, or TearDown would delete it a second time.
  ScaffoldTestMtl* make() { return mtl = new ScaffoldTestMtl(); }
  ScaffoldTestMtl* mtl = nullptr;
};

TEST_F(Skeleton, ShadingUnderAnotherRendererIsBlack) {
  make();
  TestShadeContext sc;
  // Starts from white and a foreign id, so black afterwards proves that Shade wrote both colours.
  sc.out.c = ::Color(1.0f, 1.0f, 1.0f);
  sc.out.t = ::Color(1.0f, 1.0f, 1.0f);
  sc.out.gbufId = 9;
  mtl->Shade(sc);
  EXPECT_EQ(sc.out.c, ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.t, ::Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(sc.out.gbufId, 9);  // the material's id is 0: left alone
  mtl->SetGBufID(4);
  mtl->Shade(sc);
  EXPECT_EQ(sc.out.gbufId, 4);
}

TEST_F(Skeleton, SavesItsBaseDataInOneChunkAndSkipsOthersOnLoad) {
  make();
  mtl->SetName(u"Shiny");
  mtl->SetGBufID(12);
  MemorySave out;
  ASSERT_EQ(mtl->Save(&out), IO_OK);
  // Appends a chunk the material does not know after its own data. Load must step over it and
  // still report IO_OK.
  out.BeginChunk(0x7777);
  const int junk = 5;
  ULONG n = 0;
  out.Write(&junk, sizeof junk, &n);
  out.EndChunk();
  ASSERT_TRUE(out.Balanced());

  auto* loaded = new ScaffoldTestMtl();
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  EXPECT_EQ(loaded->Load(&in), IO_OK);
  EXPECT_EQ(loaded->GetName(), MSTR(u"Shiny"));
  EXPECT_EQ(loaded->GetGBufID(), 12);
  loaded->DeleteMe();

  // A chunk header that lies about its length fails the load.
  std::vector<unsigned char> bad = out.Bytes();
  // Overwrites two bytes of the first header's length in a copy of the stream, so that the length
  // no longer fits the data behind it.
  bad[2] = 0xFF;
  bad[3] = 0xFF;
  auto* broken = new ScaffoldTestMtl();
  MemoryLoad badIn(bad.data(), bad.size());
  EXPECT_EQ(broken->Load(&badIn), IO_ERROR);
  broken->DeleteMe();
}

TEST_F(Skeleton, ChangesEmptyTheValidityAndMarkForeignTargets) {
  make();
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  EXPECT_FALSE(mtl->cachedValidity().Empty());
  PartID part = 0;
  // A change in the material's own parameter block empties the cache but leaves part alone; the
  // same message from a foreign target adds the foreign mark.
  mtl->NotifyRefChanged(FOREVER, mtl->GetParamBlock(0), part, REFMSG_CHANGE, TRUE);
  EXPECT_TRUE(mtl->cachedValidity().Empty());
  EXPECT_EQ(part, 0u);
  KaloMaterialsTesting::TestHostMtl foreign;
  mtl->NotifyRefChanged(FOREVER, &foreign, part, REFMSG_CHANGE, TRUE);
  EXPECT_EQ(part, PART_FOREIGN_TARGET);
  part = 0;
  // The deletion of a target is no change of its content, so part stays 0 even for a foreign one.
  EXPECT_EQ(mtl->NotifyRefChanged(FOREVER, &foreign, part, REFMSG_TARGET_DELETED, TRUE), REF_SUCCEED);
  EXPECT_EQ(part, 0u);
  // Validity(t) updates first.
  EXPECT_EQ(mtl->Validity(0), FOREVER);
  // One update is the direct call at the top, the other is made by Validity.
  EXPECT_EQ(mtl->updates, 2);
}

TEST_F(Skeleton, RenderBeginAsksForOnePoolPerThread) {
  make();
  KUtils::KaloCore core;
  core.setNumThreads(6);
  mtl->renderBegin(0, &core);
  EXPECT_EQ(mtl->threadsAsked, 6);
  EXPECT_TRUE(mtl->isRenderBegun());
  mtl->addRenderChannel(3);
  mtl->renderEnd(&core);
  EXPECT_FALSE(mtl->isRenderBegun());
  // Capacity rather than count: the end of the render must give the channel list's memory back,
  // not just empty it.
  EXPECT_EQ(mtl->getRenderChannels().capacity(), 0);
  // The ULONG cast picks the overload that returns void*. The cast back is valid only if the
  // pointer was stored as a KRenderMtl*, because bases of one object may lie at different
  // addresses.
  EXPECT_EQ(static_cast<KUtils::KRenderMtl*>(mtl->GetInterface(ULONG(0x13072005))),
            static_cast<KUtils::KRenderMtl*>(mtl));
}

// The render start is a host boundary: pools that cannot be made are logged,
// dropped again, and the material is left outside the render.
TEST_F(Skeleton, RenderBeginThatCannotMakeItsPoolsIsLoggedNotThrown) {
  make();
  // The log is shared by the process; clearing it lets the test demand exactly one entry.
  GetCOREInterface()->Log()->Clear();
  KUtils::KaloCore core;
  core.setNumThreads(3);
  mtl->failPools = true;
  EXPECT_NO_THROW(mtl->renderBegin(0, &core));
  EXPECT_FALSE(mtl->isRenderBegun());
  // endPools must run even though beginPools threw, so pools made before the failure are not left
  // behind.
  EXPECT_EQ(mtl->poolsEnded, 1);
  const auto& log = GetCOREInterface()->Log()->Entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].type, SYSLOG_ERROR);
  EXPECT_EQ(log[0].text.ToUTF8(), "renderBegin: no memory for 3 pools");
}

TEST_F(Skeleton, ShadingModelsOfALegacyViewport) {
  make();
  EXPECT_TRUE(mtl->IsShadingModelSupported(0));
  EXPECT_FALSE(mtl->IsShadingModelSupported(1));
  const ULONG flags = mtl->GetMtlFlags();
  // Model 2 is refused outright, and the flags must come through the refusal unchanged.
  EXPECT_FALSE(mtl->SetCurrentShadingModel(2));
  EXPECT_EQ(mtl->GetMtlFlags(), flags);
  // The redraw counter runs on across tests, so only the difference from this value is checked.
  const int redraws = GetCOREInterface()->CompleteRedrawCount();
  // The setter takes model 1 although the legacy viewport reports it as unsupported, sets the
  // hardware flag and redraws once.
  EXPECT_TRUE(mtl->SetCurrentShadingModel(1));
  EXPECT_EQ(mtl->GetCurrentShadingModel(), 1);
  EXPECT_TRUE(mtl->TestMtlFlag(kMtlHardwareShading));
  EXPECT_EQ(GetCOREInterface()->CompleteRedrawCount(), redraws + 1);
  EXPECT_TRUE(mtl->SetCurrentShadingModel(0));
  EXPECT_EQ(mtl->GetCurrentShadingModel(), 0);
  EXPECT_EQ(mtl->GetSupportedMapLevels(), 1);
}

TEST_F(Skeleton, RetainedModeViewportOffersHardwareShading) {
  // Replaces the legacy state chosen by SetUp before the material is made.
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode);
  make();
  EXPECT_TRUE(mtl->IsShadingModelSupported(1));
  // Loading keeps the flags in a retained-mode viewport.
  mtl->SetMtlFlag(kMtlHardwareShading | kMtlTextureDisplay);
  mtl->proc(nullptr);
  EXPECT_TRUE(mtl->TestMtlFlag(kMtlHardwareShading));
}

// Needs the legacy viewport of SetUp. Only rows with the hardware flag change: with texture
// display they end as plain texture display, with plain texture display they end with no flags,
// and the last two rows pass through untouched.
TEST_F(Skeleton, HardwareShadedMaterialsLoadAsPlainTextureDisplay) {
  struct Case {
    ULONG before, after;
  } cases[] = {
      {kMtlHardwareShading | kMtlTextureDisplay, kMtlPlainTextureDisplay},
      {kMtlHardwareShading | kMtlPlainTextureDisplay, 0},
      {kMtlPlainTextureDisplay, kMtlPlainTextureDisplay},
      {kMtlTextureDisplay, kMtlTextureDisplay},
  };
  make();
  for (const Case& c : cases) {
    // Clears every flag so that a row does not inherit the result of the row before.
    mtl->ClearMtlFlag(0xFFFFFFFFu);
    mtl->SetMtlFlag(c.before);
    mtl->proc(nullptr);
    EXPECT_EQ(mtl->GetMtlFlags(), c.after) << std::hex << c.before;
  }
}

// An attribute that answers to the shading-model id. A true CheckState means it refuses changes,
// and state stays -1 until a model reaches it.
class ModelAttribute : public CustAttrib {
 public:
  BaseInterface* GetInterface(Interface_ID id) override { return id == kShadingModelAttribute ? this : nullptr; }
  bool CheckState() override { return locked; }
  void SetState(int s) override { state = s; }
  bool locked = false;
  int state = -1;
};

TEST_F(Skeleton, ShadingModelReachesTheCustomAttributeUnlessItRefuses) {
  make();
  CustAttribContainer container;
  ModelAttribute attr;
  container.AppendCustAttrib(&attr);
  mtl->SetCustAttribContainer(&container);
  mtl->SetCurrentShadingModel(1);
  EXPECT_EQ(attr.state, 1);
  attr.locked = true;
  // The locked attribute keeps 1 although the material is asked for model 0.
  mtl->SetCurrentShadingModel(0);
  EXPECT_EQ(attr.state, 1);
  // The container and attribute are locals and end with this body, while TearDown deletes the
  // material later; detaching keeps it from reaching a dead container.
  mtl->SetCustAttribContainer(nullptr);
}

TEST_F(Skeleton, ShaderManagerIsMadeOnceForTheShaderFileAndHandedBack) {
  auto* creator = dynamic_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
      GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID));
  ASSERT_NE(creator, nullptr);
  GetCOREInterface()->SetDir(APP_VIEWPORT_SHADER_ROOT_DIR, u"/opt/host/shaders");
  // Managers may be alive already, so the test counts from here: one more after two requests, and
  // back to this number once the material is deleted.
  const int live = creator->LiveCount();
  make();
  auto* sm =
      static_cast<MaxSDK::Graphics::IShaderManager*>(mtl->GetInterface(MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID));
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(sm->shaderFile, MSTR(u"/opt/host/shaders/NVIDIA/shaders_3rdparty/metaSL/XMSL/test.xmsl"));
  EXPECT_EQ(sm->className, MSTR(u"ScaffoldTestMtl"));
  EXPECT_EQ(sm->owner, mtl);
  EXPECT_EQ(mtl->GetInterface(MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID), sm);
  EXPECT_EQ(creator->LiveCount(), live + 1);
  mtl->DeleteMe();
  mtl = nullptr;
  EXPECT_EQ(creator->LiveCount(), live);

  // A root longer than the path buffer is cut; so is the whole path.
  GetCOREInterface()->SetDir(APP_VIEWPORT_SHADER_ROOT_DIR, MSTR(std::u16string(600, u'd')));
  make();
  // The 600-letter root alone is over the limit, so the path ends at 511 characters with nothing
  // of the file name left.
  EXPECT_EQ(mtl->shaderPath().Length(), 511);
  // The directory belongs to the shared host interface and would otherwise carry over into later
  // tests.
  GetCOREInterface()->SetDir(APP_VIEWPORT_SHADER_ROOT_DIR, u"");
}

TEST_F(Skeleton, ViewportEventOfThisMaterialRedrawsTheViewports) {
  make();
  const int redraws = GetCOREInterface()->CompleteRedrawCount();
  BroadcastNotification(NOTIFY_VIEWPORT_SHADING_EVENT, nullptr);
  EXPECT_EQ(GetCOREInterface()->CompleteRedrawCount(), redraws);
  // The event carries a void*, so the pointer must be turned into the Mtl* base first; another
  // base of the same object could have a different address and would not match.
  BroadcastNotification(NOTIFY_VIEWPORT_SHADING_EVENT, static_cast<Mtl*>(mtl));
  EXPECT_EQ(GetCOREInterface()->CompleteRedrawCount(), redraws + 1);
  // Unregistered with the material: a later event reaches nothing.
  void* gone = static_cast<Mtl*>(mtl);
  mtl->DeleteMe();
  mtl = nullptr;
  // Sends the old address purely as a value. A handler still registered would match it and add a
  // redraw.
  BroadcastNotification(NOTIFY_VIEWPORT_SHADING_EVENT, gone);
  EXPECT_EQ(GetCOREInterface()->CompleteRedrawCount(), redraws + 1);
}

struct Pooled {
  int value = 0;
};

TEST(BSDFPools, ThreadIndexOutsideThePoolsIsRefused) {
  BSDFPools<Pooled> pools;
  TestContext ctx(2);
  // Before init there are no pools, and take answers null instead of throwing, even for index 2.
  EXPECT_EQ(pools.take(ctx), nullptr);
  pools.init(2);
  // Two pools serve threads 0 and 1, so index 2 is the first one outside and must throw.
  EXPECT_THROW(pools.take(ctx), KUtils::ExceptionMsg);
  TestContext ok(1);
  auto* p = pools.take(ok);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pools.inUse(1), 1);
  // The object goes back through the context of the thread that took it, before freeMem drops the
  // pools.
  pools.giveBack(ok, p);
  pools.freeMem();
  EXPECT_FALSE(pools.active());
}

}  // namespace
