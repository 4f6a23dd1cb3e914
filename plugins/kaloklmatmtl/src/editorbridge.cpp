#include "editorbridge.h"

#include <cstdlib>
#include <cstring>

#include "kaloxml.h"
#include "klmatmtl.h"
#include "kutils/textencoding.h"
#include "pytext.h"
#include "qtxml/qdom.h"
#include "rendererlibs.h"
#include "widetext.h"
#include "win32/module.h"
#include "win32/ui.h"

namespace KaloKLmat {

namespace {

constexpr std::size_t kTextLimit = 1000;
const char16_t* const kOverflow = u"<string overflow>";

struct BridgeState {
  bool running = false;
  // The interpreter was started here (and is finalised here).
  bool ownInterpreter = false;
  PyThreadState* mainThread = nullptr;
  std::u16string hostFolder;
  PyObject* callbackModule = nullptr;
  PyObject* callbackDict = nullptr;
  PyObject* readHandler = nullptr;
  TolmatMaterial* currentMaterial = nullptr;
  bool windowClaimed = false;
  std::map<std::u16string, std::shared_ptr<Callback>> registry;
};

BridgeState& state() {
  static BridgeState s;
  return s;
}

// The lock of the interpreter for one scope.
class Gil {
 public:
  Gil() : s(PyGILState_Ensure()) {}
  ~Gil() { PyGILState_Release(s); }
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

 private:
  PyGILState_STATE s;
};

void debugLine(const std::u16string& text) { OutputDebugStringW(text.c_str()); }

// A UTF-8 text as the editor gets it: 1000 bytes or more are too long.
std::u16string limited(const std::string& utf8) {
  return utf8.size() >= kTextLimit ? std::u16string(kOverflow) : toUtf16(utf8.c_str());
}

// The Python error, if any, onto the debugger output and cleared; a script
// that asks to leave the program does not take the host with it.
void dropError() {
  if (!PyErr_Occurred()) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  std::u16string text = u"Python error";
  if (value) {
    std::u16string v;
    if (pyToWide(value, v)) text += u": " + v;
    PyErr_Clear();
  }
  debugLine(text + u"\n");
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
}

bool runText(const char* source) {
  PyObject* main = PyImport_AddModule("__main__");
  if (!main) return dropError(), false;
  PyObject* globals = PyModule_GetDict(main);
  PyObject* result = PyRun_String(source, Py_file_input, globals, globals);
  if (!result) return dropError(), false;
  Py_DECREF(result);
  return true;
}

// --- the host callbacks ----------------------------------------------------

// A name the editor sends carries one leading character the host drops.
bool dropLead(const std::u16string& in, std::u16string& out) {
  if (in.empty()) return false;
  out = in.substr(1);
  return true;
}

struct InvalidCallback : Callback {
  InvalidCallback() : Callback(u"Invalid") {}
  void call(const CallbackArgs&) override {}
};

struct NoOpCallback : Callback {
  using Callback::Callback;
  void call(const CallbackArgs&) override {}
};

struct AttachMaterialToSceneCallback : Callback {
  AttachMaterialToSceneCallback() : Callback(u"attach_material_to_native_scene") {}
  void call(const CallbackArgs& a) override {
    std::u16string name;
    TolmatMaterial* m = state().currentMaterial;
    if (m && a.size() == 3 && dropLead(a[0], name)) m->onMaterialAdded(name.c_str());
  }
};

struct MaterialRemovedCallback : Callback {
  MaterialRemovedCallback() : Callback(u"materialRemovedCallback") {}
  void call(const CallbackArgs& a) override {
    std::u16string name;
    TolmatMaterial* m = state().currentMaterial;
    if (m && a.size() == 2 && dropLead(a[0], name)) m->onMaterialRemoved(name.c_str());
  }
};

struct RenameMaterialCallback : Callback {
  RenameMaterialCallback() : Callback(u"renameMaterialCallback") {}
  void call(const CallbackArgs& a) override {
    std::u16string from, to;
    TolmatMaterial* m = state().currentMaterial;
    if (m && a.size() == 3 && dropLead(a[0], from) && dropLead(a[1], to))
      m->onMaterialNameChanged(from.c_str(), to.c_str());
  }
};

struct TolmatSavedCallback : Callback {
  TolmatSavedCallback() : Callback(u"tolmat_saved") {}
  void call(const CallbackArgs& a) override {
    TolmatMaterial* m = state().currentMaterial;
    if (m && a.size() == 2) m->onMaterialFileSaved(a[0].c_str());
  }
};

// --- TolmatPythonBridge ----------------------------------------------------

bool pyText(PyObject* o, std::u16string& out) { return pyToWide(o, out); }

PyObject* bridgeSend(PyObject*, PyObject* args) {
  PyObject* text;
  std::u16string xml;
  if (!PyArg_ParseTuple(args, "O", &text) || !pyText(text, xml)) return nullptr;
  dispatchMessageDocument(xml);
  return PyLong_FromLong(1);
}

PyObject* bridgeSendDirect(PyObject*, PyObject* args) {
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 2) {
    PyErr_BadArgument();
    return nullptr;
  }
  PyObject* nameObject = PyTuple_GET_ITEM(args, 0);
  PyObject* list = PyTuple_GET_ITEM(args, 1);
  std::u16string name;
  if (PyUnicode_Check(nameObject)) {
    if (!pyText(nameObject, name)) return nullptr;
  } else if (PyBytes_Check(nameObject)) {
    const std::string bytes(PyBytes_AS_STRING(nameObject), static_cast<std::size_t>(PyBytes_GET_SIZE(nameObject)));
    name = limited(bytes);
  } else {
    PyErr_BadArgument();
    return nullptr;
  }
  CallbackArgs converted;
  if (PyList_Check(list) || PyTuple_Check(list)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; i++) {
      PyObject* item = PySequence_Fast_GET_ITEM(list, i);
      if (!item) continue;
      std::u16string s;
      if (!pyText(item, s)) return nullptr;
      converted.push_back(std::move(s));
    }
  }
  findCallback(name)->call(converted);
  Py_RETURN_NONE;
}

PyObject* bridgeSendError(PyObject*, PyObject* args) {
  PyObject* text;
  std::u16string s;
  if (!PyArg_ParseTuple(args, "O", &text) || !pyText(text, s)) return nullptr;
  debugLine(s);
  Py_RETURN_NONE;
}

PyObject* bridgeAddReadHandler(PyObject*, PyObject* args) {
  PyObject* handler;
  if (!PyArg_ParseTuple(args, "O", &handler)) return nullptr;
  if (!PyCallable_Check(handler)) {
    PyErr_SetString(PyExc_TypeError, "parameter must be callable");
    return nullptr;
  }
  Py_INCREF(handler);
  Py_XDECREF(state().readHandler);
  state().readHandler = handler;
  Py_RETURN_NONE;
}

std::u16string sitePackages() {
  return state().hostFolder +
         (bridgeHostYear() == 2014 ? u"Python26_kalo/Lib/site-packages" : u"python/Lib/site-packages");
}

PyObject* bridgeMainFolder(PyObject*, PyObject*) { return wideToPy(sitePackages()); }

// An opaque handle: the address it wraps, readable as an integer only.
struct HandleObject {
  PyObject_HEAD void* address;
};
PyObject* handleInt(PyObject* o) { return PyLong_FromVoidPtr(reinterpret_cast<HandleObject*>(o)->address); }
void handleFree(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  type->tp_free(o);
  Py_DECREF(type);
}
PyType_Slot handleSlots[] = {{Py_nb_int, reinterpret_cast<void*>(handleInt)},
                             {Py_tp_dealloc, reinterpret_cast<void*>(handleFree)},
                             {0, nullptr}};
PyType_Spec handleTypeSlots = {"TolmatPythonBridge.Handle", sizeof(HandleObject), 0, Py_TPFLAGS_DEFAULT, handleSlots};
PyTypeObject* handleType = nullptr;

PyObject* newHandle(void* address) {
  if (!handleType) return PyErr_NoMemory();
  PyObject* o = handleType->tp_alloc(handleType, 0);
  if (!o) return PyErr_NoMemory();
  reinterpret_cast<HandleObject*>(o)->address = address;
  return o;
}

// The editor's window gets no parent from the bridge.
PyObject* bridgeUiParent(PyObject*, PyObject*) { return newHandle(nullptr); }
// Nothing in the host hands the editor a plug-in manager.
PyObject* bridgePlugman(PyObject*, PyObject*) { return newHandle(nullptr); }

// The system's folder of data every user shares: the first of the data
// folders the desktop names, else the usual one.
PyObject* bridgeCommonAppdata(PyObject*, PyObject*) {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
  if (first.empty()) first = "/usr/local/share";
  return wideToPy(toUtf16(first.c_str()));
}

PyMethodDef bridgeMethods[] = {
    {"send", bridgeSend, METH_VARARGS, "Send a message off to host app."},
    {"send_direct_message", bridgeSendDirect, METH_VARARGS,
     "Send a message off to hostapp that bypasses the xml msg format."},
    {"send_error", bridgeSendError, METH_VARARGS, "Send an error message off to host app."},
    {"add_read_handler", bridgeAddReadHandler, METH_VARARGS, "Change the name of the read handler."},
    {"main_folder", bridgeMainFolder, METH_NOARGS,
     "Lets us know where our main folder is located ( where this shared library is)"},
    {"get_site_packages_folder", bridgeMainFolder, METH_NOARGS,
     "Lets us know where the site-packages folder is located"},
    {"get_ui_parent_window", bridgeUiParent, METH_NOARGS,
     "Gets the handle that we should use as our parent for our qt ui"},
    {"get_plugman", bridgePlugman, METH_NOARGS, "Passes host app plugin manager to python environment"},
    {"get_common_appdata", bridgeCommonAppdata, METH_NOARGS,
     "Lets us find the Documents and Setting\\All Users\\Application Data folder or the ProgramData folder depending "
     "on "
     "windows platform"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef bridgeModule = {
    PyModuleDef_HEAD_INIT, "TolmatPythonBridge", nullptr, -1, bridgeMethods, nullptr, nullptr, nullptr, nullptr};

bool addToSysModules(const char* name, PyObject* module) {
  if (!module) return false;
  const bool ok = PyDict_SetItemString(PyImport_GetModuleDict(), name, module) == 0;
  Py_DECREF(module);
  return ok;
}

PyObject* createBridgeModule() {
  PyObject* module = PyModule_Create(&bridgeModule);
  if (!module) return nullptr;
  PyObject* type = PyType_FromSpec(&handleTypeSlots);
  if (!type || PyModule_AddObject(module, "Handle", type) != 0) {
    Py_XDECREF(type);
    Py_DECREF(module);
    return nullptr;
  }
  handleType = reinterpret_cast<PyTypeObject*>(type);
  return module;
}

// The steps of the start-up after the interpreter runs, under its lock.
bool startUnderLock() {
  BridgeState& s = state();
  char16_t program[4096];
  const DWORD n = GetModuleFileNameW(nullptr, program, 4096);
  // The host's program file name (3dsmax.exe) is 10 characters.
  if (n <= 10 || n >= 4095) return false;
  s.hostFolder = std::u16string(program, n - 10);
  for (char16_t& c : s.hostFolder)
    if (c == u'\\') c = u'/';
  // The host folder leads the process's search path. The folder goes in
  // as a value, never as program text.
  if (!runText("import os")) return false;
  {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* folder = wideToPy(s.hostFolder);
    const bool ok = main && folder && PyDict_SetItemString(PyModule_GetDict(main), "_kalo_host_folder", folder) == 0;
    Py_XDECREF(folder);
    if (!ok || !runText("os.environ['PATH'] = _kalo_host_folder + os.pathsep + os.environ.get('PATH', '')\n"
                        "del _kalo_host_folder"))
      return false;
  }
  PyObject* path = PySys_GetObject("path");
  if (!path || !PyList_Check(path) || PyList_SetSlice(path, 0, PyList_GET_SIZE(path), nullptr) != 0)
    return dropError(), false;
  const bool old = bridgeHostYear() == 2014;
  const std::u16string entries[] = {s.hostFolder, s.hostFolder + (old ? u"Python26_kalo.zip" : u"python.zip"),
                                    s.hostFolder + (old ? u"Python26_kalo/Lib" : u"python/Lib"), sitePackages(),
                                    s.hostFolder + (old ? u"Python26_kalo/DLLs" : u"python/DLLs")};
  for (const std::u16string& e : entries) {
    PyObject* v = wideToPy(e);
    const bool ok = v && PyList_Insert(path, 0, v) == 0;
    Py_XDECREF(v);
    if (!ok) return dropError(), false;
  }
  if (!addToSysModules("KaloXML", createKaloXmlModule()) ||
      !addToSysModules("TolmatPythonBridge", createBridgeModule()))
    return dropError(), false;
  if (!runText("import tolvexInit")) return false;
  {
    PyObject* flag = PySys_GetObject("tolveximported");
    std::u16string text;
    if (!flag || !pyToWide(flag, text)) return dropError(), false;
    for (char16_t& c : text)
      if (c < 128) c = static_cast<char16_t>(std::tolower(c));
    if (text != u"true") return false;
  }
  Py_XDECREF(s.callbackDict);
  Py_XDECREF(s.callbackModule);
  s.callbackDict = nullptr;
  s.callbackModule = PyImport_ImportModule("pyCallbacks");
  if (s.callbackModule) {
    s.callbackDict = PyModule_GetDict(s.callbackModule);
    Py_XINCREF(s.callbackDict);
  } else {
    dropError();
  }
  registerCallbacks();
  if (!runText("import PyKalo\nPyKalo.init_kalo(\"Kalo Standalone\")")) return false;
  std::string folders;
  const char* value = std::getenv(pluginFolderVariable(bridgeHostYear()).c_str());
  if (!value) return false;
  folders = value;
  s.running = true;
  callEditor(u"init_renderer", {limited(folders + kLibraryPattern)});
  return true;
}

}  // namespace

bool editorBridgeRunning() { return state().running; }
TolmatMaterial* currentEditorMaterial() { return state().currentMaterial; }

void registerCallbacks() {
  std::shared_ptr<Callback> all[] = {std::make_shared<InvalidCallback>(),
                                     std::make_shared<AttachMaterialToSceneCallback>(),
                                     std::make_shared<NoOpCallback>(u"applyMaterialToSelection"),
                                     std::make_shared<MaterialRemovedCallback>(),
                                     std::make_shared<NoOpCallback>(u"selectObjectsByMaterial"),
                                     std::make_shared<RenameMaterialCallback>(),
                                     std::make_shared<NoOpCallback>(u"materialNameGiven"),
                                     std::make_shared<TolmatSavedCallback>(),
                                     std::make_shared<NoOpCallback>(u"preview_started"),
                                     std::make_shared<NoOpCallback>(u"preview_finished")};
  for (auto& c : all) state().registry.emplace(c->name, c);
}

std::shared_ptr<Callback> findCallback(const std::u16string& name) {
  auto it = state().registry.find(name);
  return it != state().registry.end() ? it->second : std::make_shared<InvalidCallback>();
}

void dispatchMessageDocument(const std::u16string& xml) {
  qtxml::QDomDocument doc;
  doc.setContent(xml);
  // One message per event name, the first; dispatched in the names' order.
  std::map<std::u16string, CallbackArgs> messages;
  for (const qtxml::QDomNode& m : doc.elementsByTagName(u"Message")) {
    CallbackArgs args;
    for (const qtxml::QDomNode& a : m.elementsByTagName(u"Arg")) {
      std::u16string text;
      for (const qtxml::QDomNode& t : a.childNodes())
        if (t.isText()) text += t.nodeValue();
      args.push_back(std::move(text));
    }
    messages.emplace(m.attribute(u"event"), std::move(args));
  }
  for (const auto& [event, args] : messages) findCallback(event)->call(args);
}

bool startEditorBridge() {
  BridgeState& s = state();
  if (s.running) return true;
  if (!Py_IsInitialized()) {
    Py_InitializeEx(0);
    if (!Py_IsInitialized()) return false;
    s.ownInterpreter = true;
    // The lock is let go here and taken by each use, from any thread.
    s.mainThread = PyEval_SaveThread();
  }
  Gil lock;
  const bool ok = startUnderLock();
  if (!ok) dropError();
  return ok;
}

void stopEditorBridge() {
  BridgeState& s = state();
  if (!Py_IsInitialized()) return;
  if (s.running) callEditor(u"app_quit", {u"NA"});
  {
    // A start-up that failed late holds these too.
    Gil lock;
    Py_CLEAR(s.callbackDict);
    Py_CLEAR(s.callbackModule);
    Py_CLEAR(s.readHandler);
  }
  s.running = false;
  s.windowClaimed = false;
  if (s.ownInterpreter) {
    PyEval_RestoreThread(s.mainThread);
    releaseKaloXmlModule();
    s.mainThread = nullptr;
    s.ownInterpreter = false;
    handleType = nullptr;
    Py_FinalizeEx();
  }
}

void callEditor(const std::u16string& name, const CallbackArgs& args) {
  BridgeState& s = state();
  if (!s.running) return;
  Gil lock;
  PyObject* list = PyList_New(0);
  for (const std::u16string& a : args) {
    PyObject* v = wideToPy(a);
    if (list && v) PyList_Append(list, v);
    Py_XDECREF(v);
  }
  PyObject* f = s.callbackDict ? PyDict_GetItemString(s.callbackDict, toUtf8(name.c_str()).c_str()) : nullptr;
  if (f && list) {
    PyObject* result = PyObject_CallOneArg(f, list);
    Py_XDECREF(result);
    dropError();
  } else {
    debugLine(u"We could not find a callback called '" + name + u"'\n");
  }
  Py_XDECREF(list);
  dropError();
}

bool setCurrentMaterialFile(const char* pathUtf8, TolmatMaterial* material) {
  const std::string path = pathUtf8 ? pathUtf8 : "";
  FILE* f = path.empty() ? nullptr : KUtils::fopenUtf8(path.c_str(), "rb");
  if (f) std::fclose(f);
  callEditor(u"set_current_tolmat", {f ? limited(path) : std::u16string()});
  state().currentMaterial = material;
  return f != nullptr;
}

void selectEditorMaterial(const std::u16string& name) { callEditor(u"select_material_url", {name}); }

void showEditor() {
  if (state().running) callEditor(u"show_matEd", {u"NA"});
}

void forgetMaterial(TolmatMaterial* material) {
  if (state().currentMaterial == material) state().currentMaterial = nullptr;
}

bool claimEditorWindow() {
  if (state().windowClaimed) return false;
  state().windowClaimed = true;
  return true;
}

long getEditorWindow() {
  if (!Py_IsInitialized()) return 0;
  Gil lock;
  long handle = 0;
  PyObject* module = PyImport_ImportModule("Tolvex.MaterialEditorWorker");
  PyObject* cls = module ? PyObject_GetAttrString(module, "MaterialEditorWorker") : nullptr;
  PyObject* worker = cls ? PyObject_CallMethod(cls, "getInstance", nullptr) : nullptr;
  PyObject* dialog = worker ? PyObject_GetAttrString(worker, "material_editor_dialog") : nullptr;
  PyObject* id = dialog ? PyObject_CallMethod(dialog, "winId", nullptr) : nullptr;
  PyObject* number = id ? PyObject_CallMethod(id, "__int__", nullptr) : nullptr;
  if (number) handle = PyLong_AsLong(number);
  for (PyObject* o : {number, id, dialog, worker, cls, module}) Py_XDECREF(o);
  dropError();
  return handle;
}

}  // namespace KaloKLmat
