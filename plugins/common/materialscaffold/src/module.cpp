#include "materialscaffold/module.h"

#include "win32/module.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloMaterials {
namespace {
HINSTANCE storedHandle = nullptr;
bool controlsInitialised = false;
// Constant-initialised: descriptors take identifiers during static
// initialisation, before any dynamic initialiser of this file could run.
constinit int nextControlId = 100;
} // namespace

HINSTANCE moduleHandle() { return storedHandle ? storedHandle : win32::ThisModule(); }

BOOL moduleEntry(HINSTANCE instance, DWORD) {
	storedHandle = instance;
	if (!controlsInitialised) {
		controlsInitialised = true;
		InitCommonControls();
	}
	return TRUE;
}

const MCHAR *resourceString(int id) {
	const WCHAR *text = nullptr;
	const int n = LoadStringW(moduleHandle(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
	// Resource texts are zero-terminated in the module's table.
	return n > 0 && text ? text : u"";
}

int takeControlIds(int count) {
	const int first = nextControlId;
	nextControlId += count;
	return first;
}

} // namespace KaloMaterials
