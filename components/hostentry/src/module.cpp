#include "hostentry/module.h"

#include <vector>

#include "kutils/resourcestring.h"
#include "win32/module.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloHostEntry {
namespace {
bool controlsInitialised = false;

std::vector<void (*)()>& detachHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
}  // namespace

// The utility library keeps the module's handle, so that its string lookups
// and ours read one value.
HINSTANCE moduleHandle() {
  HINSTANCE stored = KUtils::getModuleInstance();
  return stored ? stored : win32::ThisModule();
}

void atModuleDetach(void (*fn)()) {
  if (fn) detachHooks().push_back(fn);
}

BOOL moduleEntry(HINSTANCE instance, DWORD reason) {
  if (reason == DLL_PROCESS_DETACH) {
    std::vector<void (*)()> hooks;
    hooks.swap(detachHooks());
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  }
  KUtils::setModuleInstance(instance);
  if (!controlsInitialised) {
    controlsInitialised = true;
    InitCommonControls();
  }
  return TRUE;
}

const MCHAR* resourceString(int id) {
  const WCHAR* text = nullptr;
  const int n = LoadStringW(moduleHandle(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  // Resource texts are zero-terminated in the module's table.
  return n > 0 && text ? text : u"";
}

}  // namespace KaloHostEntry
