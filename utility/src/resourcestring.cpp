/*
 * Loads strings from the module set beforehand into one shared buffer, so a returned text lasts
 * only until the next successful GetString(); without a module or string it returns null.
 */
#include "kutils/resourcestring.h"

#include "win32/resources.h"

namespace KUtils {

namespace {
HINSTANCE moduleInstance = nullptr;
WCHAR resourceText[kResourceStringChars];
}  // namespace

void setModuleInstance(HINSTANCE instance) { moduleInstance = instance; }

HINSTANCE getModuleInstance() { return moduleInstance; }

WCHAR* GetString(int id) {
  if (!moduleInstance) return nullptr;
  const int n = LoadStringW(moduleInstance, static_cast<UINT>(id), resourceText, kResourceStringChars);
  return n > 0 ? resourceText : nullptr;
}

}  // namespace KUtils
