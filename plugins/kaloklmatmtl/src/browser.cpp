#include "browser.h"

#include <cstring>
#include <vector>

#include "materialscaffold/module.h"
#include "thumbnails.h"
#include "widetext.h"
#include "win32/commdlg.h"
#include "win32/gdi.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloKLmat {

namespace {

MaterialFileBrowser* theOpenBrowser = nullptr;

}  // namespace

MaterialFileBrowser::MaterialFileBrowser(RendererLibraries& libs) : libraries(libs) {}

MaterialFileBrowser::~MaterialFileBrowser() {
  clear();
  currentFile.freeMem();
  dialogNames.freeMem();
  if (theOpenBrowser == this) theOpenBrowser = nullptr;
}

void MaterialFileBrowser::clear() {
  for (auto it = fileCache.begin(); it != fileCache.end(); ++it) delete it->value;
  fileCache.clear();
  dialogNames.setCount(0);
  if (imageList) ImageList_Destroy(imageList);
  imageList = nullptr;
  dialogMode = 0;
}

void MaterialFileBrowser::createImageList() {
  imageList = ImageList_Create(kPreviewSize, kPreviewSize, ILC_COLOR32, 1, 1);
  HBITMAP placeholder = LoadBitmapW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(kPlaceholderBitmap));
  defaultImage = ImageList_Add(imageList, placeholder, nullptr);
  if (placeholder) DeleteObject(placeholder);
  dialogMode = 1;
}

MaterialFileBrowser* MaterialFileBrowser::openBrowser() { return theOpenBrowser; }

MaterialFileBrowser::NameMap* MaterialFileBrowser::loadMaterialList(const char* file) {
  dialogNames.setCount(0);
  if (!file || !libraries.getMaterialList) return nullptr;
  libraries.getMaterialList(file, &dialogNames);
  auto* names = new NameMap();
  for (int i = 0; i < dialogNames.count(); i++)
    if (const char* name = dialogNames[i].ptr()) names->findOrInsert(name, -1);
  const auto it = fileCache.find(file);
  if (it != fileCache.end()) {
    // An entry, once made, stays as it is.
    delete names;
    return it->value;
  }
  return fileCache.findOrInsert(file, names)->value;
}

void MaterialFileBrowser::addListEntry(HWND list, const char* name) {
  const std::u16string wide = toUtf16(name);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  if (dialogMode) longestName = std::max<long long>(longestName, static_cast<long long>(wide.size()));
}

const char* MaterialFileBrowser::fillMaterialList(HWND window, const char* file, const char16_t* selectName,
                                                  NameTable* names) {
  longestName = 0;
  if (!names) names = &dialogNames;
  names->setCount(0);
  if (dialogMode) {
    currentFile = KUtils::CharString(file);
    const auto it = file ? fileCache.find(file) : fileCache.end();
    if (it == fileCache.end()) {
      loadMaterialList(file);
    } else {
      for (auto n = it->value->begin(); n != it->value->end(); ++n) names->append(KUtils::CharString(n->key));
    }
  } else if (file && libraries.getMaterialList) {
    libraries.getMaterialList(file, names);
  }
  HWND list = GetDlgItem(window, kMaterialList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const std::string wanted = selectName ? toUtf8(selectName) : std::string();
  int selection = -1;
  for (int i = 0; i < names->count(); i++) {
    const char* name = (*names)[i].ptr();
    addListEntry(list, name ? name : "");
    if (selectName && selection < 0 && name && wanted == name) selection = i;
  }
  if (names->count() == 0) return nullptr;
  if (selection < 0) selection = 0;
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selection), 0);
  return (*names)[selection].ptr();
}

int MaterialFileBrowser::loadThumbnail(NameMap* entry, const char* material) {
  int result = defaultImage;
  char* text = nullptr;
  int length = 0;
  const char* file = nullptr;
  for (auto it = fileCache.begin(); it != fileCache.end(); ++it)
    if (it->value == entry) file = it->key;
  if (material && file && libraries.getEncodedThumbnail) text = libraries.getEncodedThumbnail(file, material, &length);
  if (text) {
    if (HBITMAP bitmap = decodeThumbnailBitmap(text, length)) {
      result = ImageList_Add(imageList, bitmap, nullptr);
      DeleteObject(bitmap);
    }
  }
  delete[] text;
  if (entry && material) {
    auto it = entry->findOrInsert(material, result);
    it->value = result;
  }
  return result;
}

void MaterialFileBrowser::showThumbnail(HWND window, const char* file, const char* material) {
  (void)window;
  int index = defaultImage;
  NameMap* entry = nullptr;
  if (file) {
    const auto it = fileCache.find(file);
    entry = it != fileCache.end() ? it->value : loadMaterialList(file);
  }
  if (entry) {
    const auto m = material ? entry->find(material) : entry->end();
    if (m != entry->end() && m->value != -1)
      index = m->value;
    else
      index = loadThumbnail(entry, material);
  }
  // The preview control shows that image of the list.
  shownImage = index;
}

INT_PTR MaterialFileBrowser::onInitDialog(HWND panel) {
  createImageList();
  RECT r{};
  GetClientRect(GetDlgItem(panel, kNameLabel), &r);
  MoveWindow(GetDlgItem(panel, kMaterialList), r.left, r.bottom + 5, kPreviewSize, kPreviewSize, TRUE);
  MoveWindow(GetDlgItem(panel, kPreview), r.left + 133, r.bottom + 5, kPreviewSize, kPreviewSize, TRUE);
  RECT label{};
  GetClientRect(GetDlgItem(panel, kPreviewLabel), &label);
  MoveWindow(GetDlgItem(panel, kPreviewLabel), r.left + 133, r.top, label.right - label.left, label.bottom - label.top,
             TRUE);
  RECT panelRect{};
  GetWindowRect(panel, &panelRect);
  POINT at{panelRect.left, panelRect.top};
  if (HWND parent = GetParent(panel)) ScreenToClient(parent, &at);
  MoveWindow(panel, at.x, at.y, 261, r.bottom + 133, TRUE);
  return 1;
}

INT_PTR MaterialFileBrowser::onSelectionChange(HWND panel, HWND dialog) {
  const LRESULT needed = SendMessageW(dialog, CDM_GETFILEPATH, 0, 0);
  // Any length: a longer path is never cut to another file.
  std::vector<char16_t> path(static_cast<std::size_t>(needed > 260 ? needed : 260) + 1, u'\0');
  const LRESULT got = SendMessageW(dialog, CDM_GETFILEPATH, static_cast<WPARAM>(path.size() - 1),
                                   reinterpret_cast<LPARAM>(path.data()));
  if (got <= 0) return 0;
  const std::string file = toUtf8(path.data());
  const char* selected = fillMaterialList(panel, file.c_str(), nullptr, nullptr);
  if (selected) showThumbnail(panel, file.c_str(), selected);
  return 1;
}

INT_PTR MaterialFileBrowser::onListChange(HWND panel) {
  HWND list = GetDlgItem(panel, kMaterialList);
  const LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (index == LB_ERR) return 1;
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return 1;
  std::vector<char16_t> text(static_cast<std::size_t>(std::max<long long>(length, longestName)) + 1, u'\0');
  if (SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data())) == LB_ERR)
    return 1;
  const std::string name = toUtf8(text.data());
  showThumbnail(panel, currentFile.ptr(), name.c_str());
  return 1;
}

INT_PTR MaterialFileBrowser::materialBrowserHook(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const OPENFILENAMEW*>(lParam);
    theOpenBrowser = record ? reinterpret_cast<MaterialFileBrowser*>(record->lCustData) : nullptr;
    return theOpenBrowser ? theOpenBrowser->onInitDialog(window) : 0;
  }
  MaterialFileBrowser* browser = theOpenBrowser;
  if (!browser) return 0;
  if (msg == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->code == CDN_SELCHANGE) return browser->onSelectionChange(window, header->hwndFrom);
    return 0;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == kMaterialList && HIWORD(wParam) == LBN_SELCHANGE)
    return browser->onListChange(window);
  return 0;
}

char16_t* MaterialFileBrowser::runDialog(HWND owner, const char16_t* initialPath) {
  constexpr DWORD kPathUnits = 4096;
  std::vector<char16_t> path(kPathUnits, u'\0');
  if (initialPath) {
    const std::size_t n = std::char_traits<char16_t>::length(initialPath);
    if (n < kPathUnits) std::copy(initialPath, initialPath + n, path.begin());
  }
  static const char16_t filter[] = u"KLmat materials\0*.klmat;*.tolmat;*.klscene\0";
  OPENFILENAMEW ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = KaloHostEntry::moduleHandle();
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = kPathUnits;
  ofn.lpstrTitle = u"Open KLmat material";
  if (libraries.getEncodedThumbnail) {
    ofn.Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
    ofn.lCustData = reinterpret_cast<LPARAM>(this);
    ofn.lpfnHook = reinterpret_cast<void*>(&MaterialFileBrowser::materialBrowserHook);
    ofn.lpTemplateName = MAKEINTRESOURCEW(kPanelTemplate);
  } else {
    ofn.Flags = OFN_FILEMUSTEXIST;
  }
  if (!GetOpenFileNameW(&ofn)) return nullptr;
  auto* result = new char16_t[kPathUnits];
  std::copy(path.begin(), path.end(), result);
  result[kPathUnits - 1] = 0;
  return result;
}

}  // namespace KaloKLmat
