#include "rendererlibs.h"

#include <algorithm>
#include <cstdlib>

#include "kutils/debugoutput.h"
#include "materialscaffold/module.h"

namespace KaloKLmat {

std::string pluginFolderVariable(int hostYear) {
  return "KALO30_RT_FOR_3DSMAX" + std::to_string(hostYear) + "_PLUGINS" + "_" + "x64";
}

bool readPluginFolder(int hostYear, std::string& folders) {
  const std::string name = pluginFolderVariable(hostYear);
  if (const char* value = std::getenv(name.c_str())) {
    folders = value;
    return true;
  }
  KUtils::debugPrintf("Could not read Kalo environment variable \"%s\". Please re-install.\n", name.c_str());
  folders.clear();
  return false;
}

namespace {
RendererLibraries* processLibraries = nullptr;
}  // namespace

RendererLibraries& RendererLibraries::process() {
  // The libraries stay loaded for the life of the module: they are
  // unloaded, and the manager deleted, when the host detaches it.
  if (!processLibraries) {
    static bool detachRegistered = false;
    if (!detachRegistered) {
      detachRegistered = true;
      KaloHostEntry::atModuleDetach([] {
        delete processLibraries;
        processLibraries = nullptr;
      });
    }
    processLibraries = new RendererLibraries();
  }
  return *processLibraries;
}

bool RendererLibraries::resetProcess() {
  if (!processLibraries) return true;
  if (processLibraries->materialInstanceCount != 0) return false;
  delete processLibraries;
  processLibraries = nullptr;
  return true;
}

RendererLibraries::~RendererLibraries() {
  release();
  if (!manager) return;
  manager->unloadAllLibraries(nullptr);
  manager->unregisterAllPluginDescs(nullptr);
  deleteDefaultPluginManager(manager);
}

void RendererLibraries::setUp(int hostYear) {
  if (manager) return;
  manager = newDefaultPluginManager();
  std::string folders;
  const std::string variable = pluginFolderVariable(hostYear);
  if (!readPluginFolder(hostYear, folders)) {
    why = variable +
          " is not set: set it to the renderer's plug-in folder (folders separated by ':' or ';'), the "
          "one that holds " +
          kMaterialLibrary;
    return;
  }
  const std::string given = folders;
  // Folders as Linux separates them, or as the Windows variable did.
  std::replace(folders.begin(), folders.end(), ':', ';');
  loadPluginsFromFolders(manager, folders.c_str(), kLibraryPattern, nullptr, nullptr);
  getMaterialList =
      reinterpret_cast<GetMaterialListFunc>(manager->getLibraryProcAddress(kMaterialLibrary, "getMaterialList"));
  getEncodedThumbnail = reinterpret_cast<GetEncodedThumbnailFunc>(
      manager->getLibraryProcAddress(kMaterialLibrary, "getEncodedThumbnail"));
  if (!getMaterialList || !getEncodedThumbnail)
    why = std::string(kMaterialLibrary) + " was not loaded from the folders " + variable + " names (\"" + given +
          "\"): it should name the renderer's plug-in folder";
}

void RendererLibraries::release() {
  if (manager) manager->deleteAllPlugins();
  for (KUtils::KaloPluginParameter* p : paramObjects) delete p;
  paramObjects.clear();
}

void RendererLibraries::keepParameter(KUtils::KaloPluginParameter* param) {
  if (!param || std::find(paramObjects.begin(), paramObjects.end(), param) != paramObjects.end()) return;
  paramObjects.push_back(param);
}

void materialCreated() {
  RendererLibraries& libs = RendererLibraries::process();
  if (!libs.isSetUp()) libs.setUp(buildHostYear());
  libs.materialInstanceCount++;
}

void materialDestroyed() {
  RendererLibraries& libs = RendererLibraries::process();
  if (--libs.materialInstanceCount == 0) libs.release();
}

}  // namespace KaloKLmat
