/*
 * Holds the host side of viewport shading: the display manager that callers query, the creator
 * that tracks shader managers, and the string resources of the main program and the Slate editor.
 * The hostdriver functions change the file's shared state, and GetIDisplayManager reflects it at
 * the next call.
 */
#include "max/shading/viewportshading.h"

#include <algorithm>

#include "win32/module.h"
#include "win32/resources.h"

namespace MaxSDK {
namespace Graphics {
namespace {
class DisplayManager : public IDisplayManager {
 public:
  bool IsRetainedModeEnabled() const override { return retained; }
  int GetDeviceType() const override { return deviceType; }
  bool retained = true;
  int deviceType = GFX_DEVICE_D3D11;
};
DisplayManager displayManager;
// Starts in step with DisplayManager::retained; SetDisplayManager must go on changing both
// together.
hostdriver::DisplayManagerState state = hostdriver::DisplayManagerState::RetainedMode;
}  // namespace

IDisplayManager* GetIDisplayManager() {
  // In state None callers get null, so they have to test the result before using it.
  return state == hostdriver::DisplayManagerState::None ? nullptr : &displayManager;
}

IShaderManagerCreator::IShaderManagerCreator()
    : FPStaticInterface(ISHADER_MANAGER_CREATOR_INTERFACE_ID, u"IShaderManagerCreator", 0, nullptr, FP_CORE) {}

IShaderManager* IShaderManagerCreator::CreateShaderManager(int kind, const MCHAR* className, const MCHAR* file,
                                                           ReferenceTarget* owner) {
  auto* m = new IShaderManager();
  m->kind = kind;
  m->className = className ? className : u"";
  m->shaderFile = file ? file : u"";
  m->owner = owner;
  // The creator keeps each live manager in this list, and DeleteShaderManager relies on it.
  // created_ is not lowered on deletion, so it counts creations, not live objects.
  live_.push_back(m);
  ++created_;
  return m;
}

void IShaderManagerCreator::DeleteShaderManager(IShaderManager* m) {
  auto it = std::find(live_.begin(), live_.end(), m);
  // The pointer is only compared, not dereferenced, so null, foreign or already deleted managers
  // are ignored.
  if (it == live_.end()) return;
  live_.erase(it);
  delete m;
}

namespace {
IShaderManagerCreator creator;
}
}  // namespace Graphics
}  // namespace MaxSDK

namespace hostdriver {
void SetDisplayManager(DisplayManagerState s) {
  MaxSDK::Graphics::state = s;
  MaxSDK::Graphics::displayManager.retained = s == DisplayManagerState::RetainedMode;
}

void SetDisplayDeviceType(int type) { MaxSDK::Graphics::displayManager.deviceType = type; }

namespace {
// The host's own string resources: the Slate editor's category texts and
// the main program's.
const WCHAR kMaterials[] = u"Materials";
const WCHAR kMaps[] = u"Maps";
// The counts in the tables below must match the lengths of these arrays.
const win32::StringResource smeStrings[] = {{432, kMaterials}, {433, kMaps}};
const win32::ResourceTable smeTable = {smeStrings, 2, nullptr, 0, nullptr, 0};
const win32::StringResource mainStrings[] = {{60063, kMaterials}};
const win32::ResourceTable mainTable = {mainStrings, 1, nullptr, 0, nullptr, 0};
HMODULE sme = nullptr;

struct MainStrings {
  // A null module name means the running executable, so these strings are registered with it
  // during static initialization.
  MainStrings() { win32::RegisterResources(GetModuleHandleW(nullptr), &mainTable); }
} mainStringsAtLoad;
}  // namespace

void SetSlateEditorLoaded(bool loaded) {
  // A non-null sme marks the editor as loaded, which makes repeated calls with the same value do
  // nothing.
  if (loaded && !sme) {
    sme = win32::RegisterVirtualModule("sme.gup");
    win32::RegisterResources(sme, &smeTable);
  } else if (!loaded && sme) {
    // The resources go first, while the module handle they were registered under is still valid.
    win32::UnregisterResources(sme, &smeTable);
    win32::UnregisterVirtualModule(sme);
    sme = nullptr;
  }
}
}  // namespace hostdriver
