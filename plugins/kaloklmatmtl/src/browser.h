// The material file browser: the list of a file's materials and the preview
// of the material chosen in it, beside the open-file dialog's file list
// (dialog mode: names and previews fetched once per file and material while
// the browser lives), and the filling of the material's own rollout list
// (plain mode: the library is asked on every call).
#pragma once

#include <string>

#include "kutils/charstring.h"
#include "kutils/hashmap.h"
#include "rendererlibs.h"
#include "win32/resources.h"
#include "win32/types.h"

namespace KaloKLmat {

// Controls of the panel (and of the rollout's list).
constexpr int kMaterialList = 1018;
constexpr int kPreview = 1006;
constexpr int kNameLabel = 1021;
constexpr int kPreviewLabel = 1022;
constexpr int kPanelTemplate = 108;
constexpr int kPlaceholderBitmap = 109;
constexpr int kPreviewSize = 128;

class MaterialFileBrowser {
 public:
  // Material name to image index (-1: not asked yet).
  using NameMap = KUtils::HashMap<int>;

  explicit MaterialFileBrowser(RendererLibraries& libraries = RendererLibraries::process());
  ~MaterialFileBrowser();
  MaterialFileBrowser(const MaterialFileBrowser&) = delete;
  MaterialFileBrowser& operator=(const MaterialFileBrowser&) = delete;

  void clear();
  void createImageList();
  // Fills list 1018 of window with the materials of file (UTF-8) and names
  // (null: the browser's own table); selects selectName when the list has
  // it, else the first entry. The selected name (owned by the table), or
  // null for an empty list.
  const char* fillMaterialList(HWND window, const char* file, const char16_t* selectName, NameTable* names);
  // The file's cache entry, made from the library's list; null when none
  // can be made.
  NameMap* loadMaterialList(const char* file);
  void addListEntry(HWND list, const char* name);
  // Shows the preview of a material of a file (the placeholder when it has
  // none).
  void showThumbnail(HWND window, const char* file, const char* material);
  int loadThumbnail(NameMap* entry, const char* material);

  // The hook of the open-file dialog's panel.
  static INT_PTR materialBrowserHook(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  // The browser of the dialog that is open (set when it starts).
  static MaterialFileBrowser* openBrowser();

  // The dialog: a path the caller owns (4096 units, delete[]), or null when
  // the user cancels. The panel is there only when previews can be had.
  char16_t* runDialog(HWND owner, const char16_t* initialPath);

  int getDialogMode() const { return dialogMode; }
  HIMAGELIST getImageList() const { return imageList; }
  int getDefaultImage() const { return defaultImage; }
  const NameTable& getDialogNames() const { return dialogNames; }
  const char* getCurrentFile() const { return currentFile.ptr(); }
  // The image the preview control shows (-1 before the first).
  int getShownImage() const { return shownImage; }

 private:
  INT_PTR onInitDialog(HWND panel);
  INT_PTR onSelectionChange(HWND panel, HWND dialog);
  INT_PTR onListChange(HWND panel);

  RendererLibraries& libraries;
  KUtils::HashMap<NameMap*> fileCache;
  NameTable dialogNames{100};
  HIMAGELIST imageList = nullptr;
  int defaultImage = 0;
  int dialogMode = 0;
  KUtils::CharString currentFile;
  long long longestName = 0;
  int shownImage = -1;
};

}  // namespace KaloKLmat
