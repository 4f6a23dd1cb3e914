// The volume grid's library: three classes, the host notifications the
// grids need, the container window class, the grid-import libraries and the
// worker pool. The module entry point only stores the handle: the rest runs
// in LibInitialize and LibShutdown, outside the system loader's lock.
#include "library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/mtjobs.h"
#include "gpupreview.h"
#include "hostcontrols/dgmanager.h"
#include "hostentry/module.h"
#include "krender/pluginexports.h"
#include "kutils/threadmanager.h"
#include "paramblocks.h"
#include "volumegrid/gridimport.h"
#include "volumegrid/previewgather.h"
#include "volumegridobject.h"
#include "win32/module.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {

namespace {

constexpr const WCHAR* kContainerClass = u"TorvinFDDiagramContainerClass";
bool theInitialised = false;
bool theClassRegistered = false;

std::vector<Registration>& table() {
  static std::vector<Registration> t = {
      {107, onNodeAdded},    {58, onNodeAdded},      {67, onNodeAdded},       {68, onNodePreDelete},
      {1, onUnitsChanged},   {73, onSystemShutdown}, {20, onPreRender},       {21, onPostRender},
      {57, onRenderPreEval}, {22, onPreRenderFrame}, {23, onPostRenderFrame},
  };
  return t;
}

void initialise() {
  if (theInitialised) return;
  theInitialised = true;
  for (const Registration& r : table()) RegisterNotification(r.proc, nullptr, r.code);
  HINSTANCE module = KaloHostEntry::moduleHandle();
  DGManager::registerControlClasses(module);
  WNDCLASSW wc;
  wc.style = 0x23;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = module;
  wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(140));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kContainerClass;
  theClassRegistered = RegisterClassW(&wc) != 0;
  // The module's folder is told now, while the current folder is the
  // host's start-up one (the toolkit is loaded from there later).
  const std::string own = moduleFolder();
  std::string& folder = gridImportFolder();
  if (folder.empty()) folder = own;
  CacheIO::deferGridImportLibraries(CacheIO::kField3D | CacheIO::kOpenVDB, folder.c_str(), "kalo", 1);
  KUtils::ThreadManager*& pool = workerPool();
  if (!pool) pool = KUtils::newThreadManager();
  logPrintf("KVG::MAX::DLL_PROCESS_ATTACH setGlobalThreadManager\n");
  setGlobalThreadManager(pool);
  CacheIO::setGridImportThreadManager(pool);
  // The GPU preview is offered as an extended viewport from the start.
  registerGpuPreview();
}

void shutdown() {
  if (!theInitialised) return;
  theInitialised = false;
  unregisterGpuPreview();
  ::KaloVolumeGrid::releasePreviewGatherer();
  // The grid atmospheric this module made for the scene is its own: it
  // leaves the host's list and goes before the module does.
  if (Interface* ip = GetCOREInterface())
    for (int i = ip->NumAtmospheric() - 1; i >= 0; --i)
      if (Atmospheric* a = ip->GetAtmospheric(i); a && a->ClassID() == kAtmosClassId) {
        ip->DeleteAtmosphere(i);
        a->DeleteMe();
      }
  logPrintf("KVG::MAX::DLL_PROCESS_DETACH releaseGlobalThreadManager\n");
  releaseGlobalThreadManager();
  CacheIO::releaseGridImportThreadManager();
  KUtils::ThreadManager*& pool = workerPool();
  KUtils::deleteThreadManager(pool);
  pool = nullptr;
  // Nothing of the host may call into this module once it is gone.
  for (const Registration& r : table()) UnRegisterNotification(r.proc, nullptr, r.code);
  if (theClassRegistered) UnregisterClassW(kContainerClass, KaloHostEntry::moduleHandle());
  theClassRegistered = false;
  DGManager::unregisterControlClasses(KaloHostEntry::moduleHandle());
  CacheIO::unloadGridImportLibraries();
}

}  // namespace

namespace {
std::string findModuleFolder() {
  WCHAR buffer[4096];
  const DWORD n = GetModuleFileNameW(win32::ThisModule(), buffer, DWORD(sizeof(buffer) / sizeof(buffer[0])));
  std::string file;
  if (n > 0 && n < sizeof(buffer) / sizeof(buffer[0])) file = MSTR(std::u16string(buffer, n).c_str()).ToUTF8();
  if (file.empty() || file[0] != '/') {
    static const char marker = 0;
    Dl_info info{};
    if (dladdr(&marker, &info) && info.dli_fname) file = info.dli_fname;
  }
  for (char& c : file)
    if (c == '\\') c = '/';
  // A module loaded by a relative path (a host given a relative plug-in
  // folder) is found where it lies now, at start-up.
  if (!file.empty() && file[0] != '/')
    if (char* whole = realpath(file.c_str(), nullptr)) {
      file = whole;
      std::free(whole);
    }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos || file[0] != '/' ? std::string() : file.substr(0, slash);
}
}  // namespace

std::string moduleFolder() {
  // Told at initialisation, before the current folder can move.
  static const std::string folder = findModuleFolder();
  return folder;
}

KUtils::ThreadManager*& workerPool() {
  static KUtils::ThreadManager* pool = nullptr;
  return pool;
}

const std::vector<Registration>& notificationTable() { return table(); }

std::string& gridImportFolder() {
  static std::string folder;
  return folder;
}

}  // namespace KaloVolumeGridPlugin

KALO_HOST_LIBRARY(u"KaloVolumeGrid", KaloVolumeGridPlugin::gridClassDesc(), KaloVolumeGridPlugin::atmosClassDesc(),
                  KaloVolumeGridPlugin::lightClassDesc())

KALO_PLUGIN_EXPORT int LibInitialize() {
  return KaloHostEntry::hostGuard("LibInitialize", 1, [] {
    KaloVolumeGridPlugin::initialise();
    return 1;
  });
}

KALO_PLUGIN_EXPORT int LibShutdown() {
  return KaloHostEntry::hostGuard("LibShutdown", 1, [] {
    KaloVolumeGridPlugin::shutdown();
    return 1;
  });
}

// Deferred loading is the renderer's host plug-in's decision.
KALO_PLUGIN_EXPORT ULONG CanAutoDefer() { return krenderCanAutoDefer(); }
