// The renderer's plug-in libraries as this deliverable uses them: the
// folder list of its environment variable, the plug-in manager the
// libraries are loaded into (once per process, by the first material), the
// two functions bound from the material library, and the parameter objects
// handed to renderer plug-ins, which are kept until the last material goes.
#pragma once

#include <string>
#include <vector>

#include "kalo/rendererplugin.h"
#include "kplugin/pluginmanager.h"
#include "kutils/charstring.h"
#include "kutils/table.h"

namespace KaloKLmat {

using NameTable = KUtils::Table<KUtils::CharString>;
using GetMaterialListFunc = void (*)(const char* file, NameTable* names);
using GetEncodedThumbnailFunc = char* (*)(const char* file, const char* material, int* length);

// Libraries of the renderer's plug-in folders, and the one the two
// functions come from (matched by its whole file name, case-sensitive).
inline constexpr const char* kLibraryPattern = "/kalo_*.so";
inline constexpr const char* kMaterialLibrary = "kalo_mtlklmat.so";

// "KALO30_RT_FOR_3DSMAX<year>_PLUGINS_x64".
std::string pluginFolderVariable(int hostYear);
// The variable's value; false (and a line on the debugger output) when it
// is not set.
bool readPluginFolder(int hostYear, std::string& folders);
// The host year of this build.
int buildHostYear();

class RendererLibraries {
 public:
  RendererLibraries() = default;
  // Unloads what it loaded. The set of the process is never destroyed: its
  // libraries stay loaded for the life of the module.
  ~RendererLibraries();
  RendererLibraries(const RendererLibraries&) = delete;
  RendererLibraries& operator=(const RendererLibraries&) = delete;

  // The set of the process (of this loaded module).
  static RendererLibraries& process();
  // Unloads the set of the process so that the next material sets it up
  // again from the variable as it is then (a changed installation, or a
  // test that needs its own folders). Refused, returning false, while a
  // material lives: its render plug-in and parameters belong to the set.
  static bool resetProcess();

  bool isSetUp() const { return manager != nullptr; }
  // Makes the manager and loads the libraries of every folder of the
  // variable (folders separated by ';' or ':'); binds the functions.
  void setUp(int hostYear);
  // The manager's plug-ins and every kept parameter object are deleted; the
  // manager, its libraries and the bound functions stay.
  void release();
  // Takes ownership of a parameter object; one already kept is not added
  // again.
  void keepParameter(KUtils::KaloPluginParameter* param);
  int keptParameterCount() const { return static_cast<int>(paramObjects.size()); }
  const std::vector<KUtils::KaloPluginParameter*>& keptParameters() const { return paramObjects; }

  DefaultPluginManager* getManager() const { return manager; }
  // Why the material library could not be had, naming the variable and what
  // it should hold; empty once the functions are bound (or before set-up).
  const std::string& problem() const { return why; }

  GetMaterialListFunc getMaterialList = nullptr;
  GetEncodedThumbnailFunc getEncodedThumbnail = nullptr;
  int materialInstanceCount = 0;

 private:
  DefaultPluginManager* manager = nullptr;
  std::vector<KUtils::KaloPluginParameter*> paramObjects;
  std::string why;
};

// What a material does when it is made and when it goes: the first one
// sets the process's libraries up, the last one releases them.
void materialCreated();
void materialDestroyed();

}  // namespace KaloKLmat
