#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "kalohost/host.h"
#include "max/core/hostversion.h"
#include "max/render/atmospheric.h"
#include "win32/libraryfile.h"
#include "win32/module.h"

namespace kalohost {
namespace {
const char* const kSuffixes[] = {".dlt", ".dlo", ".dlr", ".dlm", ".dlv", ".dlx", ".dlu"};

bool isPluginFile(const std::string& name) {
  for (const char* s : kSuffixes) {
    const size_t n = std::strlen(s);
    if (name.size() > n && name.compare(name.size() - n, n, s) == 0) return true;
  }
  return false;
}

std::string hex(ULONG v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
  return b;
}
}  // namespace

PluginLoader::~PluginLoader() { UnloadAll(); }

int PluginLoader::LoadFolder(const std::string& dir, std::vector<std::string>& messages) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    messages.push_back("cannot open plug-in folder " + dir + ": " + std::strerror(errno));
    return 0;
  }
  std::vector<std::string> names, builds;
  const std::string year = std::to_string(KALO_HOST_VERSION);
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (isPluginFile(entry)) {
      names.push_back(entry);
    } else if (entry != "." && entry != "..") {
      // A deliverable whose builds share one file name keeps each host
      // version's in a folder of that year: this host's is loaded too.
      struct stat st;
      const std::string own = dir + "/" + entry, sub = own + "/" + year;
      if (entry == year && stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        builds.push_back(entry);
      else if (stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        builds.push_back(entry + "/" + year);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  std::sort(builds.begin(), builds.end());
  int n = 0;
  for (const auto& name : names)
    if (LoadModule(dir + "/" + name, messages)) ++n;
  for (const auto& sub : builds) {
    DIR* b = opendir((dir + "/" + sub).c_str());
    if (!b) continue;
    std::vector<std::string> inner;
    while (dirent* e = readdir(b))
      if (isPluginFile(e->d_name)) inner.push_back(e->d_name);
    closedir(b);
    std::sort(inner.begin(), inner.end());
    for (const auto& name : inner)
      if (LoadModule(dir + "/" + sub + "/" + name, messages)) ++n;
  }
  return n;
}

bool PluginLoader::LoadModule(const std::string& path, std::vector<std::string>& messages) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // Read by nothing before it is known to be a whole library file: a pipe
  // would block the scan and a device read without end.
  std::string bad;
  if (win32::CheckLibraryFile(path.c_str(), bad) != 0) {
    messages.push_back(name + ": cannot be loaded (" + bad + ")");
    return false;
  }
  // A module linked against another version's host library is refused
  // before it is loaded: it would bring that second host into the process.
  const std::string ours = "libkalo_maxsdk" + std::to_string(KALO_HOST_VERSION) + ".so";
  for (const std::string& lib : NeededLibraries(path))
    if (lib.rfind("libkalo_maxsdk", 0) == 0 && lib != ours) {
      messages.push_back(name + ": built for another host version (needs " + lib + ")");
      return false;
    }
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) {
    messages.push_back(name + ": cannot be loaded (" + win32::LastLoadErrorText() + ")");
    return false;
  }
  // The module's entry point runs first, as the system loader would run it.
  auto dllMain = reinterpret_cast<DllMainFn>(GetProcAddress(h, "DllMain"));
  if (dllMain) dllMain(h, DLL_PROCESS_ATTACH, nullptr);
  auto reject = [&](const std::string& why) {
    messages.push_back(name + ": " + why);
    if (dllMain) dllMain(h, DLL_PROCESS_DETACH, nullptr);
    FreeLibrary(h);
    return false;
  };
  auto desc = reinterpret_cast<LibDescriptionFn>(GetProcAddress(h, "LibDescription"));
  auto count = reinterpret_cast<LibNumberClassesFn>(GetProcAddress(h, "LibNumberClasses"));
  auto classDesc = reinterpret_cast<LibClassDescFn>(GetProcAddress(h, "LibClassDesc"));
  auto version = reinterpret_cast<LibVersionFn>(GetProcAddress(h, "LibVersion"));
  if (!desc || !count || !classDesc || !version) return reject("not a plug-in (entry points missing)");
  LoadedModule m;
  m.path = path;
  m.name = name;
  m.handle = h;
  m.version = version();
  m.description = MSTR(desc());
  if (m.version != VERSION_3DSMAX) return reject("built for another host version (" + hex(m.version) + ")");
  if (auto init = reinterpret_cast<LibInitializeFn>(GetProcAddress(h, "LibInitialize"))) {
    if (!init()) messages.push_back(name + ": LibInitialize reported failure");
  }
  const int n = count();
  for (int i = 0; i < n; ++i) {
    ClassDesc* cd = classDesc(i);
    if (!cd) continue;
    if (!ClassDirectory::GetInstance().AddClass(cd, MSTR::FromUTF8(name))) {
      // The host's rule for a second class of a known id: reported, skipped.
      messages.push_back(name + ": class " + MSTR(cd->ClassName()).ToUTF8() + " (" + hex(cd->ClassID().PartA()) + ", " +
                         hex(cd->ClassID().PartB()) + ") is already provided by another module; skipped");
      continue;
    }
    m.classes.push_back(cd);
  }
  modules_.push_back(m);
  return true;
}

void PluginLoader::UnloadAll() {
  // Undo records may hold objects of the modules; they go first, and the
  // environment slot's map, which a module made, with them.
  theHold.ClearUndoHistory();
  if (!modules_.empty()) GetCOREInterface()->SetEnvironmentMap(nullptr);
  while (!modules_.empty()) {
    LoadedModule m = modules_.back();
    modules_.pop_back();
    for (ClassDesc* cd : m.classes) ClassDirectory::GetInstance().RemoveClass(cd);
    if (auto shutdown = reinterpret_cast<LibShutdownFn>(GetProcAddress(m.handle, "LibShutdown"))) shutdown();
    if (auto dllMain = reinterpret_cast<DllMainFn>(GetProcAddress(m.handle, "DllMain")))
      dllMain(m.handle, DLL_PROCESS_DETACH, nullptr);
    FreeLibrary(m.handle);
  }
}

Scene::~Scene() { Clear(); }

RefTargetHandle Scene::GetReference(int i) {
  if (i == Count()) return root_;
  return i >= 0 && i < Count() ? roots_[static_cast<size_t>(i)].obj : nullptr;
}

void Scene::SetReference(int i, RefTargetHandle t) {
  if (i == Count() && root_) {
    root_ = dynamic_cast<INode*>(t);
    GetCOREInterface()->SetRootNode(root_);
    return;
  }
  if (i >= 0 && i < Count()) roots_[static_cast<size_t>(i)].obj = t;
}

INode* Scene::RootNode() {
  if (!root_) {
    auto* n = new INode();
    n->SetName(u"Scene Root");
    n->SetIsRootNode(TRUE);
    SetRootNode(n);
  }
  return root_;
}

void Scene::SetRootNode(INode* root) {
  if (root == root_) return;
  if (root_) root_->DeleteMe();  // the old tree goes, as in Clear
  if (!root) return;
  // The slot exists while root_ is set: make it, then reference the node.
  root_ = root;
  root->HostAddDependent(this);
  HostAddMadeRef(root);
  GetCOREInterface()->SetRootNode(root);
}

INode* Scene::FindNode(const MSTR& name) const {
  std::vector<INode*> todo;
  if (root_) todo.push_back(root_);
  while (!todo.empty()) {
    INode* n = todo.front();
    todo.erase(todo.begin());
    if (n != root_ && MSTR(n->GetName()) == name) return n;
    for (int i = 0; i < n->NumberOfChildren(); ++i) todo.push_back(n->GetChildNode(i));
  }
  return nullptr;
}

bool Scene::Add(const MSTR& name, ReferenceTarget* obj) {
  if (Find(name) || name.str().find(u'\0') != std::u16string::npos) return false;
  roots_.push_back({name, nullptr});
  ReplaceReference(Count() - 1, obj);
  // An atmospheric effect of the scene renders with it (a class may name
  // the atmospheric super class without being one).
  if (obj && obj->SuperClassID() == ATMOSPHERIC_CLASS_ID)
    if (auto* effect = dynamic_cast<Atmospheric*>(obj)) GetCOREInterface()->AddAtmosphere(effect);
  // A render effect joins the host's effects list, applied after each render.
  if (obj && obj->SuperClassID() == RENDER_EFFECT_CLASS_ID)
    if (auto* effect = dynamic_cast<Effect*>(obj)) GetCOREInterface()->AddEffect(effect);
  return true;
}

ReferenceTarget* Scene::Find(const MSTR& name) const {
  for (const Root& r : roots_)
    if (r.name == name) return r.obj;
  return nullptr;
}

void Scene::Clear() {
  // The scene's atmospherics leave the host's list before they go.
  Interface* core = GetCOREInterface();
  for (const Root& r : roots_) {
    for (int k = core->NumAtmospheric() - 1; k >= 0; --k)
      if (static_cast<ReferenceTarget*>(core->GetAtmospheric(k)) == r.obj) core->DeleteAtmosphere(k);
    for (int k = core->NumEffects() - 1; k >= 0; --k)
      if (static_cast<ReferenceTarget*>(core->GetEffect(k)) == r.obj) core->DeleteEffect(k);
  }
  // The scene owns its node tree: the tree goes with it even while one of
  // its own nodes still references the root (a node looking at it), which
  // would otherwise keep the whole tree, and all it holds, alive for good.
  // The root's dependents, the scene among them, let go of it first; each
  // node below goes with its parent.
  if (root_) root_->DeleteMe();
  DeleteAllRefsFromMe();
  if (root_) GetCOREInterface()->SetRootNode(nullptr);
  root_ = nullptr;
  roots_.clear();
}

}  // namespace kalohost
