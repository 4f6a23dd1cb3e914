// The browser over a library of our own making that counts its calls: the
// dialog's panel driven with the messages the open-file dialog sends, and
// the plain mode of the rollout list.
#include "browser.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "klmat/klmatfile.h"
#include "materialscaffold/module.h"
#include "pngtesting.h"
#include "win32/commdlg.h"
#include "win32/driver.h"
#include "win32/resources.h"
#include "win32/ui.h"

using namespace KaloKLmat;

namespace {

// Stands in for the renderer's library. RendererLibraries takes plain function pointers with no
// context argument, so the data and the counters are static. They therefore outlive a test, and
// SetUp has to reset them.
struct FakeLibrary {
  static inline std::map<std::string, std::vector<std::string>> files;
  static inline std::map<std::string, std::string> previews;  // "file|material" -> base64
  static inline int listCalls = 0;
  static inline int previewCalls = 0;

  // The call is counted before the lookup, so asking for an unknown file counts too, though it
  // adds no names. Names go out in the order given, repeats included.
  static void list(const char* file, NameTable* names) {
    listCalls++;
    const auto it = files.find(file);
    if (it == files.end()) return;
    for (const std::string& n : it->second) names->append(KUtils::CharString(n.c_str()));
  }
  // The key joins file and material, as in "/p.klmat|good". A missing preview gives null and
  // leaves *length untouched; the attempt is still counted.
  static char* preview(const char* file, const char* material, int* length) {
    previewCalls++;
    const auto it = previews.find(std::string(file) + "|" + material);
    if (it == previews.end()) return nullptr;
    char* out = new char[it->second.size() + 1];
    std::copy(it->second.begin(), it->second.end(), out);
    // The reported length includes this zero, which is the convention decodeThumbnail relies on
    // when it takes one off.
    out[it->second.size()] = 0;
    *length = static_cast<int>(it->second.size()) + 1;
    return out;
  }
  static void reset() {
    files.clear();
    previews.clear();
    listCalls = previewCalls = 0;
  }
};

// Three samples per pixel, each 200, make a plain grey picture. Its 128 by 128 size is that of the
// panel's preview field.
std::string goodPreview() {
  std::vector<std::uint16_t> samples(128 * 128 * 3, 200);
  const std::vector<std::uint8_t> png = KLmatTesting::writePng(128, 128, PNG_COLOR_TYPE_RGB, 8, samples);
  return KLmat::base64Encode(png.data(), png.size());
}

// The open-file dialog as the panel sees it: it answers CDM_GETFILEPATH with
// the path of the file selected in it.
std::u16string selectedPath;
LRESULT dialogProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == CDM_GETFILEPATH) {
    if (selectedPath.empty()) return 0;  // no file selected
    const auto needed = static_cast<LRESULT>(selectedPath.size() + 1);
    // The answer is the room needed with the terminating zero: "/a.klmat" has 8 characters and
    // needs 9. A caller can ask with no buffer first, then again with one that is large enough;
    // too small a buffer is left unwritten.
    if (!l || static_cast<LRESULT>(w) < needed) return needed;
    std::copy(selectedPath.begin(), selectedPath.end(), reinterpret_cast<char16_t*>(l));
    reinterpret_cast<char16_t*>(l)[selectedPath.size()] = 0;
    return needed;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

INT_PTR panelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return MaterialFileBrowser::materialBrowserHook(hwnd, msg, w, l);
}

// Each test builds its browser from libs after SetUp has filled in the fake functions. A test that
// wants a function missing must clear it before it constructs the browser.
class KLmatBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeLibrary::reset();
    libs.getMaterialList = &FakeLibrary::list;
    libs.getEncodedThumbnail = &FakeLibrary::preview;
    WNDCLASSW wc;
    wc.lpfnWndProc = dialogProc;
    wc.lpszClassName = u"KLmatTestOpenDialog";
    RegisterClassW(&wc);
    dialog = CreateWindowExW(0, u"KLmatTestOpenDialog", u"", 0, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // The panel is the dialog's child and goes first. It stays null in a test that never calls
    // open.
    if (panel) DestroyWindow(panel);
    DestroyWindow(dialog);
  }
  // The dialog starts: the panel is made from its template with the hook.
  void open(MaterialFileBrowser& browser) {
    // This structure lives on the stack, so its address is good only until open returns.
    // CreateDialogParamW sends WM_INITDIALOG before it returns, and that message carries the
    // address.
    OPENFILENAMEW ofn;
    ofn.lCustData = reinterpret_cast<LPARAM>(&browser);
    panel = CreateDialogParamW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(kPanelTemplate), dialog, panelProc,
                               reinterpret_cast<LPARAM>(&ofn));
    ASSERT_NE(panel, nullptr);
  }
  INT_PTR selectFile(const std::string& utf8) {
    // The path has to be in place before the notification goes out, because the notification
    // itself carries none; the hook fetches it from dialogProc with CDM_GETFILEPATH.
    selectedPath = MSTR::FromUTF8(utf8).data();
    NMHDR h{dialog, 0, CDN_SELCHANGE};
    return SendMessageW(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&h));
  }
  INT_PTR selectEntry(int index) {
    HWND list = GetDlgItem(panel, kMaterialList);
    // LB_SETCURSEL does not notify the parent as a user's click would, so the LBN_SELCHANGE is
    // sent by hand after it.
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return SendMessageW(panel, WM_COMMAND, MAKEWPARAM(kMaterialList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Reads the control itself, not the browser's data, so the result has the order and the
    // repeats that a user would see.
    HWND list = GetDlgItem(panel, kMaterialList);
    const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
      char16_t text[2048] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.push_back(MSTR(text).ToUTF8());
    }
    return out;
  }
  LRESULT selection() { return SendMessageW(GetDlgItem(panel, kMaterialList), LB_GETCURSEL, 0, 0); }

  RendererLibraries libs;
  HWND dialog = nullptr;
  HWND panel = nullptr;
};

}  // namespace

TEST_F(KLmatBrowser, EachFileIsListedOnceThenFromTheCache) {
  // Three selections, a, b and a again, must cost two library calls.
  FakeLibrary::files["/a.klmat"] = {"one", "two", "three", "four", "five"};
  FakeLibrary::files["/b.klmat"] = {"x"};
  MaterialFileBrowser browser(libs);
  open(browser);
  EXPECT_EQ(browser.getDialogMode(), 1);
  EXPECT_EQ(MaterialFileBrowser::openBrowser(), &browser);
  // The panel's layout: the list and the preview side by side, 128 pixels
  // square, below the label.
  RECT list{}, preview{};
  GetClientRect(GetDlgItem(panel, kMaterialList), &list);
  GetClientRect(GetDlgItem(panel, kPreview), &preview);
  EXPECT_EQ(list.right - list.left, 128);
  EXPECT_EQ(list.bottom - list.top, 128);
  EXPECT_EQ(preview.right - preview.left, 128);
  EXPECT_EQ(selectFile("/a.klmat"), 1);
  const std::vector<std::string> first = listed();
  EXPECT_EQ(first, FakeLibrary::files["/a.klmat"]);  // the library's order
  EXPECT_EQ(selection(), 0);
  selectFile("/b.klmat");
  EXPECT_EQ(listed(), std::vector<std::string>{"x"});
  const int calls = FakeLibrary::listCalls;
  EXPECT_EQ(calls, 2);
  // The third listing asks the library nothing; the names are the same
  // set, in the cache's order.
  selectFile("/a.klmat");
  EXPECT_EQ(FakeLibrary::listCalls, calls);
  const std::vector<std::string> third = listed();
  EXPECT_EQ(std::set<std::string>(third.begin(), third.end()), std::set<std::string>(first.begin(), first.end()));
  // A set hides repeats, so the sizes are compared as well.
  EXPECT_EQ(third.size(), first.size());
}

TEST_F(KLmatBrowser, ANameListedTwiceIsCachedOnce) {
  FakeLibrary::files["/d.klmat"] = {"same", "other", "same"};
  FakeLibrary::previews["/d.klmat|same"] = goodPreview();
  MaterialFileBrowser browser(libs);
  open(browser);
  selectFile("/d.klmat");
  // The first listing comes straight from the library and keeps both rows called "same". Row 2 is
  // the second of them and must show the image already made for row 0.
  EXPECT_EQ(listed().size(), 3u);
  const int shown = browser.getShownImage();
  selectEntry(2);
  EXPECT_EQ(browser.getShownImage(), shown);  // the same preview
  // Moving to another file, here one the library doesn't know, makes the next selection of
  // /d.klmat a fresh listing. It comes from the cache, which holds one entry per name, so two rows
  // remain.
  selectFile("/e.klmat");
  selectFile("/d.klmat");
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(KLmatBrowser, PreviewsAreAskedForOnceEvenWhenTheyFail) {
  FakeLibrary::files["/p.klmat"] = {"good", "bad", "none"};
  FakeLibrary::previews["/p.klmat|good"] = goodPreview();
  // These 16 characters are a multiple of 4, and those outside the alphabet count as 0, so
  // base64Decode yields 12 bytes. It is the PNG step that fails.
  FakeLibrary::previews["/p.klmat|bad"] = "not a png at all";
  MaterialFileBrowser browser(libs);
  open(browser);
  // Taken after open, so images the browser adds for itself are already in the count.
  const int before = ImageList_GetImageCount(browser.getImageList());
  selectFile("/p.klmat");  // shows the first entry's preview
  EXPECT_EQ(FakeLibrary::previewCalls, 1);
  const int good = browser.getShownImage();
  EXPECT_NE(good, browser.getDefaultImage());
  EXPECT_EQ(ImageList_GetImageCount(browser.getImageList()), before + 1);
  selectEntry(1);
  EXPECT_EQ(browser.getShownImage(), browser.getDefaultImage());
  selectEntry(2);
  EXPECT_EQ(browser.getShownImage(), browser.getDefaultImage());
  // One request came from selecting the file and two from the entries. The failed ones must be
  // remembered as well, or the second round below would raise this count.
  EXPECT_EQ(FakeLibrary::previewCalls, 3);
  // Again: nothing more is asked, and the same images show.
  selectEntry(1);
  selectEntry(0);
  EXPECT_EQ(browser.getShownImage(), good);
  selectEntry(2);
  EXPECT_EQ(FakeLibrary::previewCalls, 3);
  // Of the three materials one gave a picture; the failures show the default image and add none.
  EXPECT_EQ(ImageList_GetImageCount(browser.getImageList()), before + 1);
}

TEST_F(KLmatBrowser, APathOfAnyLengthIsReadWhole) {
  // 1 + 300 + 1 + 300 + 6 = 608 characters, well past the 260 of MAX_PATH, so a fixed buffer of
  // that size would cut the path.
  const std::string longPath = "/" + std::string(300, 'd') + "/" + std::string(300, 'f') + ".klmat";
  FakeLibrary::files[longPath] = {"deep"};
  MaterialFileBrowser browser(libs);
  open(browser);
  EXPECT_EQ(selectFile(longPath), 1);
  EXPECT_STREQ(browser.getCurrentFile(), longPath.c_str());
  EXPECT_EQ(listed(), std::vector<std::string>{"deep"});
}

TEST_F(KLmatBrowser, AFileWithoutMaterialsEmptiesTheListAndKeepsThePreview) {
  FakeLibrary::files["/a.klmat"] = {"one"};
  FakeLibrary::previews["/a.klmat|one"] = goodPreview();
  MaterialFileBrowser browser(libs);
  open(browser);
  selectFile("/a.klmat");
  const int shown = browser.getShownImage();
  selectFile("/empty.klmat");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(selection(), LB_ERR);
  EXPECT_EQ(browser.getShownImage(), shown);
  // The dialog answering no path: the hook answers 0 and nothing changes.
  selectFile("/a.klmat");
  selectedPath.clear();
  // Sent directly rather than through selectFile, which would set a path again. With selectedPath
  // empty, dialogProc answers 0.
  NMHDR h{dialog, 0, CDN_SELCHANGE};
  EXPECT_EQ(SendMessageW(panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&h)), 0);
  EXPECT_EQ(listed(), std::vector<std::string>{"one"});
  EXPECT_STREQ(browser.getCurrentFile(), "/a.klmat");
  // No list selection to read: nothing.
  SendMessageW(GetDlgItem(panel, kMaterialList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  const int calls = FakeLibrary::previewCalls;
  // The hook still answers 1 for the message, but with no row selected it must not ask for a
  // preview.
  EXPECT_EQ(SendMessageW(panel, WM_COMMAND, MAKEWPARAM(kMaterialList, LBN_SELCHANGE), 0), 1);
  EXPECT_EQ(FakeLibrary::previewCalls, calls);
}

TEST_F(KLmatBrowser, WithoutTheListFunctionThePanelListsNothing) {
  // Cleared before the browser is constructed. The file does exist in the fake, so an empty list
  // together with a zero count shows that the fake was not reached.
  libs.getMaterialList = nullptr;
  FakeLibrary::files["/a.klmat"] = {"one"};
  MaterialFileBrowser browser(libs);
  open(browser);
  selectFile("/a.klmat");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(FakeLibrary::listCalls, 0);
}

TEST_F(KLmatBrowser, PlainModeSelectsTheGivenNameOrTheFirst) {
  FakeLibrary::files["/m.klmat"] = {"Alpha", "beta", "Gamma"};
  struct Case {
    const char16_t* select;
    int expected;
  };
  // Matching is case-sensitive: "BETA" does not find "beta" and falls back to row 0, as do an
  // unknown name and a null one.
  const Case cases[] = {{u"beta", 1}, {u"Gamma", 2}, {u"delta", 0}, {nullptr, 0}, {u"BETA", 0}};
  MaterialFileBrowser dialogBrowser(libs);
  open(dialogBrowser);  // a panel window to fill
  for (const Case& c : cases) {
    MaterialFileBrowser plain(libs);
    NameTable names;
    const char* got = plain.fillMaterialList(panel, "/m.klmat", c.select, &names);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(selection(), c.expected);
    // The returned name must be the one at the selected row, not the name that was asked for:
    // "delta" returns "Alpha".
    EXPECT_STREQ(got, FakeLibrary::files["/m.klmat"][static_cast<std::size_t>(c.expected)].c_str());
    EXPECT_EQ(names.count(), 3);
  }
  // Plain mode caches nothing: the library is asked every time.
  EXPECT_EQ(FakeLibrary::listCalls, 5);
  MaterialFileBrowser plain(libs);
  NameTable names;
  // With no names to show, for an unknown file or a null path, the result is null and the list is
  // left without a selection.
  EXPECT_EQ(plain.fillMaterialList(panel, "/none.klmat", u"x", &names), nullptr);
  EXPECT_EQ(plain.fillMaterialList(panel, nullptr, u"x", &names), nullptr);
  EXPECT_EQ(selection(), LB_ERR);
}

TEST_F(KLmatBrowser, TheDialogHasItsPanelOnlyWithPreviews) {
  win32::ClearCommonDialogLog();
  {
    MaterialFileBrowser browser(libs);
    // One answer is queued for two dialogs. The first takes it, and the second finds none and so
    // counts as cancelled.
    win32::QueueFileAnswer(u"/chosen.klmat");
    char16_t* path = browser.runDialog(nullptr, u"/start.klmat");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::u16string(path), u"/chosen.klmat");
    // The path comes back as an array that the caller must delete.
    delete[] path;
  }
  libs.getEncodedThumbnail = nullptr;
  {
    MaterialFileBrowser browser(libs);
    EXPECT_EQ(browser.runDialog(nullptr, nullptr), nullptr);  // cancelled
  }
  const auto& log = win32::CommonDialogLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].flags, 0x880860u);
  EXPECT_EQ(log[0].title, u"Open KLmat material");
  EXPECT_EQ(log[0].initialFile, u"/start.klmat");
  EXPECT_EQ(log[0].filter, u"KLmat materials|*.klmat;*.tolmat;*.klscene");
  EXPECT_EQ(log[1].flags, static_cast<DWORD>(OFN_FILEMUSTEXIST));
}
