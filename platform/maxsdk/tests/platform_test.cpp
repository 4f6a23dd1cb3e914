// The Windows-side models the host stands on: dialog templates, modules and
// their resources, and the shading context's defaults.
#include <gtest/gtest.h>

#include "max/io/assetmanagement.h"
#include "max/max.h"
#include "max/shading/testshadecontext.h"
#include "win32/dlgtemplate.h"
#include "win32/driver.h"
#include "win32/module.h"
#include "win32/resources.h"

namespace {
// Shared by both DialogTemplates tests. One item uses a class that has a predefined atom, the
// other a class that is stored by name, so both encodings are covered. The tests look the controls
// up by the ids 1643 and 1061, and the item order matters because the round trip indexes items[0]
// and items[1].
win32::DialogTemplate sampleTemplate() {
  win32::DialogTemplate t;
  t.style = 0x40;
  t.cx = 217;
  t.cy = 68;
  t.title = u"Rollout";
  t.typeface = u"MS Sans Serif";
  t.pointSize = 8;
  win32::DialogItem check;
  check.id = 1643;
  check.className = u"Button";
  check.title = u"On";
  check.style = 0x3;
  win32::DialogItem button;
  button.id = 1061;
  button.className = u"CustButton";
  button.title = u"None";
  // Creation data on one item only, so a reader that ignores its length would either lose these
  // three bytes or give the check box some it never had.
  button.extra = {1, 2, 3};
  t.items = {check, button};
  return t;
}
}  // namespace

// Besides the round trip, this pins that the built bytes end exactly where the parser stops
// needing them. Padding added after the last item would make the longest cut parse successfully
// and fail the loop.
TEST(DialogTemplates, BuildParseRoundTripAndEveryTruncationFails) {
  const std::vector<BYTE> bytes = win32::BuildDialogTemplate(sampleTemplate());
  win32::DialogTemplate back;
  std::string err;
  ASSERT_TRUE(win32::ParseDialogTemplate(bytes.data(), bytes.size(), back, err)) << err;
  // Fatal on purpose, because the lines below index both items.
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.title, u"Rollout");
  EXPECT_EQ(back.typeface, u"MS Sans Serif");
  EXPECT_EQ(back.items[0].className, u"Button");  // stored as the predefined atom
  EXPECT_EQ(back.items[1].className, u"CustButton");
  EXPECT_EQ(back.items[1].id, 1061u);
  EXPECT_EQ(back.items[1].extra, (std::vector<BYTE>{1, 2, 3}));
  // Covers each proper prefix, starting with the empty one at n = 0. The full length is left out
  // because it is the case that must succeed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    win32::DialogTemplate t;
    EXPECT_FALSE(win32::ParseDialogTemplate(bytes.data(), n, t, err)) << "cut at " << n;
  }
}

TEST(DialogTemplates, ADialogFromAnInMemoryTemplateHasItsControls) {
  const DLGTEMPLATE* tmpl = win32::NewDialogTemplate(win32::BuildDialogTemplate(sampleTemplate()));
  // Static because the dialog procedure has to convert to a plain function pointer, which a lambda
  // with captures cannot do.
  static int inits = 0;
  HWND dlg = CreateDialogIndirectParamW(
      nullptr, tmpl, nullptr,
      [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) ++inits;
        return FALSE;
      },
      0);
  // The template is released before any control is looked up, so the dialog and its children may
  // not keep pointers into it.
  win32::ReleaseDialogTemplate(tmpl);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(inits, 1);
  HWND check = GetDlgItem(dlg, 1643);
  ASSERT_NE(check, nullptr);
  // The dialog procedure returns FALSE for each message, so the change of state has to come from
  // the control itself.
  win32::Click(check);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1643), BST_CHECKED);
  EnableWindow(check, FALSE);
  // The box is already checked, so a click that got through would clear it and the expectation
  // below would see the difference.
  win32::Click(check);  // a disabled control ignores the user
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1643), BST_CHECKED);
  ICustButton* b = GetICustButton(GetDlgItem(dlg, 1061));
  EXPECT_NE(b, nullptr);
  // The interface is handed back while its window still exists; DestroyWindow comes after.
  ReleaseICustButton(b);
  DestroyWindow(dlg);
  // Only the dialog was destroyed. The child handle has to become invalid along with its parent.
  EXPECT_FALSE(IsWindow(check));
}

// Whether the module is loaded is state shared by the whole process, so the test sets it
// explicitly at the start and leaves it unloaded at the end. In between, lookups must find the
// same handle whatever the case of the name, and also without its extension.
TEST(Modules, TheSlateEditorModuleAndItsStrings) {
  hostdriver::SetSlateEditorLoaded(false);
  EXPECT_EQ(GetModuleHandleW(u"sme.gup"), nullptr);
  hostdriver::SetSlateEditorLoaded(true);
  HMODULE sme = GetModuleHandleW(u"SME.GUP");
  ASSERT_NE(sme, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"sme"), sme);
  EXPECT_EQ(MaxSDK::GetResourceStringAsMSTR(sme, 432), MSTR(u"Materials"));
  EXPECT_EQ(MaxSDK::GetResourceStringAsMSTR(sme, 433), MSTR(u"Maps"));
  // An id without a string yields an empty string rather than an error.
  EXPECT_EQ(MaxSDK::GetResourceStringAsMSTR(sme, 999), MSTR());
  // A null name gives the handle of the main module, whose strings are numbered separately: the
  // same text is 432 in one module and 60063 in the other.
  EXPECT_EQ(MaxSDK::GetResourceStringAsMSTR(GetModuleHandleW(nullptr), 60063), MSTR(u"Materials"));
  // Room for four characters and the terminator, so the nine of "Materials" become "Mate" and the
  // returned count is 4, without the terminator.
  WCHAR buf[5];
  EXPECT_EQ(LoadStringW(sme, 432, buf, 5), 4);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(buf), u"Mate");
  hostdriver::SetSlateEditorLoaded(false);
  EXPECT_EQ(GetModuleHandleW(u"sme.gup"), nullptr);
  EXPECT_EQ(LoadLibraryA("/nonexistent/module.dlt"), nullptr);
}

TEST(Modules, FileNamesComeBackAsUtf16) {
  // The name goes in as UTF-8, 11 bytes that become 9 UTF-16 units because two letters take two
  // bytes each. The final e is written as an escape since a plain e after \x9F would be read as
  // another hex digit. The capital G comes back in lower case.
  HMODULE h = win32::RegisterVirtualModule("Gr\xC3\xBC\xC3\x9F\x65.gup");  // "Grüße.gup"
  WCHAR buf[32];
  EXPECT_EQ(GetModuleFileNameW(h, buf, 32), 9u);
  EXPECT_EQ(std::u16string(buf), u"grüße.gup");
  EXPECT_EQ(GetModuleHandleW(u"grüße.gup"), h);
  EXPECT_EQ(GetModuleFileNameW(h, buf, 4), 3u);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(buf), u"grü");
  // The module table outlives the test, so the entry has to be taken out again.
  win32::UnregisterVirtualModule(h);
}

// A strip 33 wide holds three images of 11, and the result of adding it is the index of the first
// new image, here 0. A strip narrower than one image, or a mask whose size differs from its
// bitmap, gives -1.
TEST(ImageLists, StripsAreCutIntoImagesAndBadSizesRefused) {
  // Sized for the wider bitmap, 33 * 11 * 3 = 1089 bytes, which leaves more than enough for the 10
  // by 11 one built from the same buffer.
  std::vector<BYTE> rgb(33 * 11 * 3, 128);
  HBITMAP strip = win32::CreateBitmapRGB(33, 11, rgb.data());
  HBITMAP narrow = win32::CreateBitmapRGB(10, 11, rgb.data());
  HIMAGELIST list = ImageList_Create(11, 11, ILC_MASK | ILC_COLOR24, 5, 0);
  // Pins the flag values themselves: 1 for the mask and 24 for the colour depth.
  EXPECT_EQ(ILC_MASK | ILC_COLOR24, 25u);
  EXPECT_EQ(ImageList_Add(list, strip, strip), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(ImageList_Add(list, narrow, nullptr), -1);
  EXPECT_EQ(ImageList_Add(list, strip, narrow), -1);
  ImageList_Destroy(list);
  // ImageList_Add copies the pixels, so destroying the list does not free the bitmaps and they are
  // deleted here.
  DeleteObject(strip);
  DeleteObject(narrow);
}

TEST(ShadeContext, HostDefaultsAndCopy) {
  // Overrides nothing, so each call below reaches the base class. It also compiles only while
  // ShadeContext has no pure virtual functions.
  struct Plain : ShadeContext {
  } sc;
  EXPECT_EQ(sc.ClassID(), Class_ID(0, 0));
  EXPECT_EQ(sc.Antialias(), 0);
  EXPECT_EQ(sc.GetIOR(), 1.0f);
  EXPECT_EQ(sc.Curve(), 0.0f);
  EXPECT_EQ(sc.GetSampleSizeScale(), 1.0f);
  EXPECT_EQ(sc.UVWNormal(), Point3(0, 0, 1));
  EXPECT_EQ(sc.SurfacePtScreen(), Point2(0, 0));
  EXPECT_EQ(sc.BarycentricCoords(), Point3(0, 0, 0));
  EXPECT_FALSE(sc.IsSuperSampleOn());
  EXPECT_EQ(sc.GetNSuperSample(), 0);
  EXPECT_EQ(sc.CamNearRange(), 0.0f);
  EXPECT_EQ(sc.GetEvalObject(), nullptr);
  EXPECT_EQ(sc.DebugFile(), nullptr);
  EXPECT_EQ(sc.Execute(1), 0);
  AColor c;
  EXPECT_FALSE(sc.GetCache(nullptr, c));
  EXPECT_EQ(sc.NRenderElements(), 0);

  TestShadeContext t;
  t.classID = KALO_SHADECONTEXT_CLASS_ID;
  t.normal = Point3(0, 1, 0);
  // A 3-4-5 triangle, so the length expected from RayDiam is exactly 5 and can be compared without
  // a tolerance.
  t.dp = Point3(3, 4, 0);
  t.mode = SCMODE_SHADOW;
  t.backFace = TRUE;
  // The id set here is read back below as out.gbufId, so it has to travel with the copied output.
  t.SetGBufferID(7);
  t.out.c = Color(1.0f, 0.5f, 0.0f);
  EXPECT_EQ(t.OrigNormal(), Point3(0, 1, 0));  // the host's default: Normal()
  EXPECT_EQ(t.RayDiam(), 5.0f);                // |DP|
  TestShadeContext copy(t);
  EXPECT_EQ(copy.ClassID(), KALO_SHADECONTEXT_CLASS_ID);
  EXPECT_EQ(copy.mode, SCMODE_SHADOW);
  EXPECT_EQ(copy.backFace, TRUE);
  EXPECT_EQ(copy.out.gbufId, 7);
  EXPECT_EQ(copy.out.c, Color(1.0f, 0.5f, 0.0f));
  // Resetting the copy's output must leave the source alone, which shows that the two do not share
  // it.
  copy.out.Reset();
  EXPECT_EQ(copy.out.c, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(t.out.gbufId, 7);
}

namespace {
constexpr Interface_ID TEST_FP_ID(0x1234, 0x5678);
// The constructor ties names to function ids and _dispatch_fn switches on the same ids. The two
// lists have to be changed together, or a name would be found and then run the wrong case.
class Adder : public FPStaticInterface {
 public:
  Adder() {
    ID = TEST_FP_ID;
    internal_name = u"Adder";
    AppendFunction(0, u"add", TYPE_INT);
    AppendFunction(1, u"scale", TYPE_FLOAT);
  }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    switch (fid) {
      case 0:
        // A missing parameter block or a wrong count fails before result is written.
        if (!p || p->Count() != 2) return FPS_FAIL;
        result = FPValue::Int(p->params[0].i + p->params[1].i);
        return FPS_OK;
      case 1: result = FPValue::Float(p->params[0].f * 2.0f); return FPS_OK;
      default: return FPS_NO_SUCH_FUNCTION;
    }
  }
};
}  // namespace

TEST(FunctionPublishing, DispatchByIdAndByName) {
  Adder adder;
  FPParams p;
  p.params = {FPValue::Int(2), FPValue::Int(40)};
  FPValue r;
  // FindFn ignores case, so "ADD" gives id 0, and 2 + 40 comes back in r. The id 12 further down
  // was never appended and ends in the default case.
  EXPECT_EQ(adder.Invoke(adder.FindFn(u"ADD"), r, &p), FPS_OK);
  EXPECT_EQ(r.i, 42);
  EXPECT_EQ(adder.Invoke(12, r, &p), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(adder.FindFn(u"missing"), FP_NO_FUNCTION);
  EXPECT_EQ(adder.GetID(), TEST_FP_ID);
  // Core interfaces are found by id; the shader-manager creator is one.
  auto* creator = dynamic_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
      GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID));
  // The cast gives null both when no interface has this id and when it is of another type, so one
  // check covers both.
  ASSERT_NE(creator, nullptr);
  auto* m = creator->CreateShaderManager(0, u"KaloBlendMtl",
                                         u"/root/NVIDIA/shaders_3rdparty/metaSL/XMSL/kaloblendmtl.xmsl", nullptr);
  EXPECT_EQ(m->shaderFile, MSTR(u"/root/NVIDIA/shaders_3rdparty/metaSL/XMSL/kaloblendmtl.xmsl"));
  // Managers go back to the creator that made them; its live count returning to 0 confirms it.
  creator->DeleteShaderManager(m);
  EXPECT_EQ(creator->LiveCount(), 0);
  // The display manager's state is global. With None there is no object to ask, so retained mode
  // is queried only under Legacy, and the last call leaves RetainedMode set for whatever runs
  // next.
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::None);
  EXPECT_EQ(MaxSDK::Graphics::GetIDisplayManager(), nullptr);
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::Legacy);
  EXPECT_FALSE(MaxSDK::Graphics::GetIDisplayManager()->IsRetainedModeEnabled());
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode);
}

TEST(CoreInterface, TimeDirectoriesRedrawsAndInstances) {
  Interface* ip = GetCOREInterface();
  // Time is in ticks: at 160 ticks per frame, 320 is frame 2.
  ip->SetTime(320);
  EXPECT_EQ(ip->GetTime(), 320);
  EXPECT_EQ(ip->GetTicksPerFrame(), 160);
  EXPECT_EQ(ip->GetFrameRate(), 30);
  ip->SetDir(APP_VIEWPORT_SHADER_ROOT_DIR, MSTR(u"/opt/host"));
  EXPECT_EQ(MSTR(ip->GetDir(APP_VIEWPORT_SHADER_ROOT_DIR)), MSTR(u"/opt/host"));
  // A directory that was never set reads as an empty string.
  EXPECT_EQ(MSTR(ip->GetDir(77)), MSTR());
  // The counter belongs to the shared interface and may already have a value, so only the
  // difference is tested.
  const int before = ip->CompleteRedrawCount();
  ip->ForceCompleteRedraw();
  EXPECT_EQ(ip->CompleteRedrawCount(), before + 1);
  EXPECT_EQ(ip->CreateInstance(MATERIAL_CLASS_ID, Class_ID(1, 2)), nullptr);
  auto* node = static_cast<Animatable*>(ip->CreateInstance(BASENODE_CLASS_ID, NODE_CLASS_ID));
  ASSERT_NE(node, nullptr);
  node->DeleteThis();
  ip->SetTime(0);
}

TEST(FileResolution, AbsoluteSceneFolderSearchFoldersAndMissing) {
  const std::string root = ::testing::TempDir() + "/kalo_assets";
  const std::string scene = root + "/scene", maps = root + "/maps";
  std::system(("mkdir -p " + scene + " " + maps + "/sub").c_str());
  // The duplicates give the table its meaning. a.png exists in both folders, so the order of
  // search shows. d.png also lies directly in the scene folder, so "sub\\d.png" resolving to the
  // maps folder proves that the relative folder is tried before the bare file name.
  for (const std::string& f :
       {scene + "/a.png", maps + "/b.png", maps + "/a.png", maps + "/sub/d.png", scene + "/d.png"}) {
    FILE* fp = std::fopen(f.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
  }
  IFileResolutionManager* r = IFileResolutionManager::GetInstance();
  // The manager is a single shared instance; folders left from elsewhere could answer a lookup
  // that should fail.
  r->ClearSearchFolders();
  r->SetSceneFolder(MSTR::FromUTF8(scene));
  r->AddSearchFolder(MSTR::FromUTF8(maps));
  using MaxSDK::AssetManagement::kBitmapAsset;
  // An empty out means that the file must not be found.
  const struct {
    std::string in, out;
  } table[] = {
      {maps + "/b.png", maps + "/b.png"},            // absolute and present
      {"/elsewhere/b.png", maps + "/b.png"},         // absolute, missing: found by name
      {"a.png", scene + "/a.png"},                   // the scene's folder first
      {"C:\\textures\\a.png", scene + "/a.png"},     // a Windows path's file name
      {"sub\\d.png", maps + "/sub/d.png"},           // a Windows-made relative path keeps its folder
      {maps + "\\sub\\d.png", maps + "/sub/d.png"},  // '\\' separates in an absolute path too
      {"\\elsewhere\\b.png", maps + "/b.png"},       // rooted, missing: found by name
      {"c.png", ""},                                 // nowhere
      {"", ""},
  };
  for (const auto& row : table)
    EXPECT_EQ(r->GetFullFilePath(MSTR::FromUTF8(row.in).data(), kBitmapAsset).ToUTF8(), row.out) << row.in;
  r->ClearSearchFolders();
  r->SetSceneFolder(MSTR());
}
