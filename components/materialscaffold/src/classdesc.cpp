/*
 * Supplies what the suite's class descriptors tell the material browser: the category path, the
 * icons and whether an entry fits a renderer. Both GetInterface overrides answer the browser-entry
 * id with the descriptor itself and pass other ids to their base class. Both GetEntryCategory
 * methods go through categoryOf, which picks the map or the material path by super class. Each
 * path has its own cache, filled from the editor module's string resources once that module is
 * loaded.
 */
#include "materialscaffold/classdesc.h"

#include <atomic>
#include <mutex>

#include "materialscaffold/module.h"
#include "win32/module.h"

namespace KaloMaterials {

namespace {

// The editor may be loaded after the first query: only its text is kept,
// never the fallback.
struct BrowserCategory {
  std::mutex building;
  std::atomic<bool> built{false};
  MSTR category;

  const MCHAR* get(int resource, const MCHAR* fallback) {
    // The acquire load pairs with the release store below: a thread that sees built as true also
    // sees the finished text. The text is not written again after that, so the returned pointer
    // stays good without the lock.
    if (built.load(std::memory_order_acquire)) return category.data();
    HMODULE sme = GetModuleHandleW(u"sme.gup");
    if (!sme) return fallback;
    std::lock_guard<std::mutex> lock(building);
    if (!built.load(std::memory_order_relaxed)) {
      const WCHAR* text = nullptr;
      // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
      // returns its length. That text need not end in a null, so it is copied by length. If the
      // string is missing, n is 0 and the category is just the suite's suffix.
      const int n = LoadStringW(sme, resource, reinterpret_cast<LPWSTR>(&text), 0);
      MSTR s = n > 0 && text ? MSTR(std::u16string(text, static_cast<size_t>(n))) : MSTR();
      s += u"\\Kalo";
      category = s;
      built.store(true, std::memory_order_release);
    }
    return category.data();
  }
};

}  // namespace

const MCHAR* browserCategory() {
  static BrowserCategory materials;
  return materials.get(432, u"Materials\\Kalo");
}

const MCHAR* mapBrowserCategory() {
  static BrowserCategory maps;
  return maps.get(433, u"Maps\\Kalo");
}

SkeletonClassDescBase::SkeletonClassDescBase() { IMtlRender_Compatibility_MtlBase::Init(*this); }

SkeletonClassDescBase::~SkeletonClassDescBase() {
  if (iconList) ImageList_Destroy(iconList);
  iconList = nullptr;
}

const MCHAR* SkeletonClassDescBase::GetRsrcString(StringResID id) {
  return KaloHostEntry::resourceString(static_cast<int>(id));
}

FPInterface* SkeletonClassDescBase::GetInterface(Interface_ID id) {
  if (id == IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE) return static_cast<IMaterialBrowserEntryInfo*>(this);
  return ClassDesc::GetInterface(id);
}

namespace {
const MCHAR* categoryOf(const ClassDesc& desc) {
  return const_cast<ClassDesc&>(desc).SuperClassID() == TEXMAP_CLASS_ID ? mapBrowserCategory() : browserCategory();
}
}  // namespace

const MCHAR* SkeletonClassDescBase::GetEntryCategory() const { return categoryOf(*this); }

bool SkeletonClassDescBase::IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) {
  return everyRenderer || rendererClassDesc.ClassID() == kKaloRendererClassID;
}

bool SkeletonClassDescBase::GetCustomMtlBrowserIcon(HIMAGELIST& list, int& inactive, int& active, int& disabled) {
  if (!iconList) {
    HIMAGELIST fresh = ImageList_Create(11, 11, ILC_COLOR24 | ILC_MASK, 5, 0);
    if (!fresh) return false;
    HBITMAP strip = LoadBitmapW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(kBrowserIconStrip));
    HBITMAP mask = LoadBitmapW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(kBrowserIconMask));
    // The image list copies the bitmaps, so both are deleted whether or not the add worked. If
    // either bitmap failed to load, first is -1 and the list is dropped; iconList stays null, and
    // the next call tries again.
    const int first = strip && mask ? ImageList_Add(fresh, strip, mask) : -1;
    if (strip) DeleteObject(strip);
    if (mask) DeleteObject(mask);
    if (first < 0) {
      ImageList_Destroy(fresh);
      return false;
    }
    iconList = fresh;
  }
  list = iconList;
  inactive = 0;
  active = 1;
  disabled = 2;
  return true;
}

FPInterface* BrowserEntryClassDescBase::GetInterface(Interface_ID id) {
  if (id == IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE) return static_cast<IMaterialBrowserEntryInfo*>(this);
  return ClassDesc2::GetInterface(id);
}

const MCHAR* BrowserEntryClassDescBase::GetEntryCategory() const { return categoryOf(*this); }

}  // namespace KaloMaterials
