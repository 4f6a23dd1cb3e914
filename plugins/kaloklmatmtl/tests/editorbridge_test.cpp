// kalo-test: threads EditorBridgeThreads
// The material-editor bridge with a fake editor: the editor's start-up,
// callback and worker modules written into a host folder as Python files,
// the calls the host makes recorded by them and read back through the
// interpreter.
#include "editorbridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kalotest/runtimepaths.h"
#include "klmatmtl.h"
#include "klmattesting.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/ui/accelerators.h"
#include "max/ui/hostdriver.h"
#include "pytext.h"
#include "widetext.h"
#include "win32/driver.h"
#include "win32/module.h"
#include "win32/ui.h"

using namespace KaloKLmat;
using namespace KLmatTesting;

namespace {

// The fake pyCallbacks module. Each recorder appends its name and a copy of its arguments to
// calls, which the tests read back through the interpreter. app_quit writes to a file instead,
// because it runs at shutdown, when the interpreter can no longer be asked.
const char* const kCallbacks = R"(import sys
calls = []
def _record(name):
    def f(args):
        calls.append((name, list(args)))
    return f
init_renderer = _record('init_renderer')
set_current_tolmat = _record('set_current_tolmat')
select_material_url = _record('select_material_url')
show_matEd = _record('show_matEd')
def app_quit(args):
    with open(sys.kalo_quit_file, 'w') as f:
        f.write(repr(list(args)))
)";

// The defaults describe an editor that starts successfully; a test replaces the one piece it wants
// different. An empty worker means that no worker module is written.
struct EditorFiles {
  std::string tolvexInit = "import sys\nsys.tolveximported = 'True'\n";
  std::string pyKalo = "def init_kalo(name):\n    import sys\n    sys.kalo_started = name\n";
  std::string callbacks = kCallbacks;
  std::string worker;
};

// Each test gets its own host folder, with the main program's path pointing into it, so the bridge
// finds the Python files that writeEditor puts there. Tests that need the editor must write its
// files before starting the bridge.
class EditorBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ClearDebugOutput();
    win32::ClearMessageBoxLog();
    setBridgeHostYear(2016);
    host = dir.dir("host") + "/";
    win32::SetMainProgramPath(host + "3dsmax.exe");
    ::setenv(pluginFolderVariable(2016).c_str(), "/opt/kalo/plugins", 1);
    ::setenv(pluginFolderVariable(2014).c_str(), "/opt/kalo/plugins14", 1);
  }
  void TearDown() override {
    // The bridge stops first, while the program path, the variables and the temporary folder are
    // still there: app_quit may write its file into that folder during the stop.
    stopEditorBridge();
    ::unsetenv(pluginFolderVariable(2016).c_str());
    ::unsetenv(pluginFolderVariable(2014).c_str());
    win32::SetMainProgramPath("");
    setBridgeHostYear(0);
  }
  // The lib argument places the files for a host year with another Python folder, such as
  // "Python26_kalo/Lib/site-packages/".
  void writeEditor(const EditorFiles& f, const std::string& lib = "python/Lib/site-packages/") {
    dir.write("host/" + lib + "tolvexInit.py", f.tolvexInit);
    dir.write("host/" + lib + "PyKalo.py", f.pyKalo);
    dir.write("host/" + lib + "pyCallbacks.py", f.callbacks);
    // The empty __init__.py makes Tolvex a package, so that a worker module inside it can be
    // imported.
    dir.write("host/" + lib + "Tolvex/__init__.py", "");
    if (!f.worker.empty()) dir.write("host/" + lib + "Tolvex/MaterialEditorWorker.py", f.worker);
  }
  bool start() {
    // The interpreter has to exist before its lock can be taken, so a failed start returns here.
    // The quit file's name is set afterwards because app_quit reads it from sys at shutdown.
    if (!startEditorBridge()) return false;
    PyGILState_STATE g = PyGILState_Ensure();
    run(("import sys\nsys.kalo_quit_file = " + quoted(dir.file("quit.txt"))).c_str());
    PyGILState_Release(g);
    return true;
  }
  // Nothing is escaped, so the text must contain no quote and no backslash.
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }
  // Python source run in __main__; false when it raised.
  static bool run(const char* source) {
    // Taking the lock this way nests, so run works whether or not the calling thread already holds
    // it, as it does when start calls it. Every Ensure needs its Release on the same thread.
    PyGILState_STATE g = PyGILState_Ensure();
    // The module and its dictionary are borrowed references and are not released; the result r is
    // owned. Names defined by one call stay in __main__ for the next.
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* d = PyModule_GetDict(main);
    PyObject* r = PyRun_String(source, Py_file_input, d, d);
    // Printing also clears the Python error, which would otherwise still be set when the next call
    // is made.
    if (!r) PyErr_Print();
    Py_XDECREF(r);
    PyGILState_Release(g);
    return r != nullptr;
  }
  // repr() of a Python expression evaluated in __main__.
  static std::string eval(const char* expression) {
    // Py_eval_input takes a single expression and no statements, which is why the tests reach
    // modules through __import__('name') here.
    PyGILState_STATE g = PyGILState_Ensure();
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* d = PyModule_GetDict(main);
    PyObject* r = PyRun_String(expression, Py_eval_input, d, d);
    // Stays in place when the evaluation or its conversion fails, so a comparison then fails with
    // a visible text instead of an empty one.
    std::string out = "<error>";
    if (r) {
      PyObject* s = PyObject_Repr(r);
      std::u16string w;
      if (s && pyToWide(s, w)) out = MSTR(w.c_str()).ToUTF8();
      Py_XDECREF(s);
    } else {
      PyErr_Print();
    }
    Py_XDECREF(r);
    PyGILState_Release(g);
    return out;
  }
  static std::string calls() { return eval("__import__('pyCallbacks').calls"); }

  KaloTest::TempFolder dir;
  std::string host;
};

TEST_F(EditorBridge, StartUpSetsTheSearchPathsAndTellsTheEditorTheRenderer) {
  struct Case {
    int year;
    const char* lib;
    const char* zip;
  } cases[] = {{2016, "python/", "python.zip"}, {2014, "Python26_kalo/", "Python26_kalo.zip"}};
  // Both layouts run in one process, so the second round also shows that the bridge can start
  // again after a stop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    setBridgeHostYear(c.year);
    writeEditor({}, std::string(c.lib) + "Lib/site-packages/");
    ASSERT_TRUE(start());
    EXPECT_TRUE(editorBridgeRunning());
    const std::string lib = host + c.lib;
    // The whole list is compared, so both the order and the absence of further entries count:
    // DLLs, site-packages, Lib, the zip and last the host folder.
    EXPECT_EQ(eval("__import__('sys').path"), "['" + lib + "DLLs', '" + lib + "Lib/site-packages', '" + lib +
                                                  "Lib', '" + host + c.zip + "', '" + host + "']");
    // Only the first entry of PATH is checked; the rest comes from the machine running the test.
    EXPECT_EQ(eval("__import__('os').environ['PATH'].split(__import__('os').pathsep)[0]"), "'" + host + "'");
    const std::string folder = c.year == 2014 ? "/opt/kalo/plugins14" : "/opt/kalo/plugins";
    // The host sends init_renderer one argument, the plugin folder from that year's variable
    // followed by the file pattern. It must be the only call so far.
    EXPECT_EQ(calls(), "[('init_renderer', ['" + folder + "/kalo_*.so'])]");
    EXPECT_EQ(eval("__import__('sys').kalo_started"), "'Kalo Standalone'");
    EXPECT_EQ(eval("__import__('TolmatPythonBridge').main_folder()"), "'" + lib + "Lib/site-packages'");
    EXPECT_EQ(eval("__import__('TolmatPythonBridge').get_site_packages_folder()"), "'" + lib + "Lib/site-packages'");
    EXPECT_EQ(eval("int(__import__('TolmatPythonBridge').get_ui_parent_window())"), "0");
    EXPECT_EQ(eval("int(__import__('TolmatPythonBridge').get_plugman())"), "0");
    // A second start-up while running sends nothing again.
    EXPECT_TRUE(startEditorBridge());
    EXPECT_EQ(eval("len(__import__('pyCallbacks').calls)"), "1");
    stopEditorBridge();
    EXPECT_FALSE(editorBridgeRunning());
    // The file is read after the stop, since app_quit writes it during the shutdown.
    std::ifstream quit(dir.file("quit.txt"));
    std::string said((std::istreambuf_iterator<char>(quit)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "['NA']") << "app_quit at shutdown";
  }
}

TEST_F(EditorBridge, FailedStartUpsAnswerFalseAndAreTriedAgain) {
  const EditorFiles good;
  // Each case is the good editor with one thing broken, so a failure can have no other cause.
  auto withInit = [&](const char* text) {
    EditorFiles f = good;
    f.tolvexInit = text;
    return f;
  };
  auto withKalo = [&](const char* text) {
    EditorFiles f = good;
    f.pyKalo = text;
    return f;
  };
  struct Case {
    const char* what;
    EditorFiles files;
    bool unsetVariable;
  } cases[] = {
      {"no renderer variable", good, true},
      {"editor not imported", withInit("import sys\nsys.tolveximported = 'no'\n"), false},
      {"no start-up flag", withInit("x = 1\n"), false},
      {"init_kalo raises", withKalo("def init_kalo(name):\n    raise RuntimeError('no')\n"), false},
      // A script that asks to leave does not end the host.
      {"init_kalo exits", withKalo("import sys\ndef init_kalo(name):\n    sys.exit(3)\n"), false},
      {"start-up module missing", withInit(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case keeps modules written by an earlier case from being imported by a
    // later one. It replaces the host folder that SetUp made.
    KaloTest::TempFolder fresh;
    host = fresh.dir("host") + "/";
    win32::SetMainProgramPath(host + "3dsmax.exe");
    // The empty text of the last case means that no file is written at all, so the import itself
    // fails.
    if (*c.files.tolvexInit.c_str()) {
      fresh.write("host/python/Lib/site-packages/tolvexInit.py", c.files.tolvexInit);
    }
    fresh.write("host/python/Lib/site-packages/PyKalo.py", c.files.pyKalo);
    fresh.write("host/python/Lib/site-packages/pyCallbacks.py", c.files.callbacks);
    if (c.unsetVariable) ::unsetenv(pluginFolderVariable(2016).c_str());
    EXPECT_FALSE(startEditorBridge());
    EXPECT_FALSE(editorBridgeRunning());
    // The second attempt shows that a failed start is not remembered as a running bridge: it has
    // to fail too instead of answering true.
    EXPECT_FALSE(startEditorBridge()) << "tried again, failing again";
    ::setenv(pluginFolderVariable(2016).c_str(), "/opt/kalo/plugins", 1);
    stopEditorBridge();
  }
}

TEST_F(EditorBridge, AHostMessageWithoutAnEditorFunctionIsReported) {
  EditorFiles f;
  // init_renderer must be present because the start calls it. show_matEd is left out, so the call
  // below finds no function and the bridge writes the message to the debug output.
  f.callbacks = "def init_renderer(args):\n    pass\n";
  writeEditor(f);
  ASSERT_TRUE(start());
  callEditor(u"show_matEd", {u"NA"});
  EXPECT_NE(win32::DebugOutput().find("We could not find a callback called 'show_matEd'\n"), std::string::npos);
}

TEST_F(EditorBridge, TextsOfAThousandBytesGoAsTheOverflowMarker) {
  writeEditor({});
  ASSERT_TRUE(start());
  // The limit sits between these two: 999 bytes arrive unchanged, 1000 are replaced by the marker.
  for (std::size_t length : {999u, 1000u}) {
    SCOPED_TRACE(length);
    // A readable file whose path is exactly `length` bytes.
    std::string path = dir.dir("long" + std::to_string(length));
    // Adds folders of 200 characters, slash included, as long as more than 201 are still to go.
    // That leaves a last name of 1 to 200 characters, which a file system will take, and the
    // assertion below checks the exact total. The substr turns the full path back into one
    // relative to the temporary folder, as dir.dir expects.
    while (path.size() + 1 + 200 < length)
      path = dir.dir(path.substr(dir.file("").size()) + "/" + std::string(199, 'd'));
    path += "/" + std::string(length - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), length);
    std::ofstream(path) << "x";
    // Empties the list, dropping init_renderer and the previous length's call, so the comparison
    // sees just one message.
    run("import pyCallbacks\ndel pyCallbacks.calls[:]");
    EXPECT_TRUE(setCurrentMaterialFile(path.c_str(), nullptr));
    EXPECT_EQ(calls(), "[('set_current_tolmat', ['" + (length < 1000 ? path : "<string overflow>") + "'])]");
  }
}

TEST_F(EditorBridge, BridgeFunctionsCheckTheirArguments) {
  writeEditor({});
  ASSERT_TRUE(start());
  // The helper returns the exception's text, or None when nothing was raised. A name or list of a
  // wrong kind raises in some cases and is ignored in others: the number 5 as a name raises, while
  // an unregistered name, or a string where the list belongs, gives None. send answers 1 even for
  // text that is not XML.
  EXPECT_TRUE(run(R"(
import TolmatPythonBridge as B
def raises(kind, f, *a):
    try:
        f(*a)
    except kind as e:
        return str(e)
    return None
assert raises(TypeError, B.send_direct_message, 'x') is not None
assert raises(TypeError, B.send_direct_message, 5, []) is not None
assert B.send_direct_message('not registered', ['a']) is None
assert B.send_direct_message(b'renameMaterialCallback', 'not a list') is None
assert raises(TypeError, B.add_read_handler, 3) == 'parameter must be callable'
assert B.add_read_handler(len) is None
assert B.send('<not xml') == 1
assert B.send_error(u'editor says hi') is None
assert isinstance(B.get_common_appdata(), str)
)"));
  // SetUp cleared the debug output, so the text can only come from this test.
  EXPECT_NE(win32::DebugOutput().find("editor says hi"), std::string::npos);
}

// The editor's messages drive the material whose file it shows.
class EditorMessages : public EditorBridge {
 protected:
  void SetUp() override {
    // The base class must run first: it sets the host year and folder that writeEditor and start
    // use here.
    EditorBridge::SetUp();
    file = writeMaterials(dir, "lib.klmat",
                          {material("Alpha", KLmat::Kind::diffuse), material("Beta", KLmat::Kind::metal),
                           material("Gamma", KLmat::Kind::glass)});
    other = writeMaterials(dir, "other.klmat", {material("Zeta", KLmat::Kind::mirror)});
    m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
    dlg = m->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
    m->setMaterialFile(MSTR::FromUTF8(file.c_str()).data(), nullptr);
    writeEditor({});
    ASSERT_TRUE(start());
    // Makes m the material that the editor's messages act on; the bridge has to be running by then
    // for the file to reach the editor.
    setCurrentMaterialFile(m->fileName().ptr(), m);
  }
  void TearDown() override {
    // The dialog was made by the material and goes before it. The undo history is cleared after
    // both, and the base class stops the bridge last.
    if (dlg) dlg->DeleteThis();
    m->DeleteMe();
    theHold.ClearUndoHistory();
    EditorBridge::TearDown();
  }
  std::string names() {
    // Joins the entry names in table order, so one comparison checks names, order and count.
    std::string out;
    for (int i = 0; i < m->names().count(); i++) out += std::string(i ? "," : "") + m->names()[i].ptr();
    return out;
  }
  bool send(const std::string& xml) {
    // send answers 1 for malformed text as well, so true means that the call went through, not
    // that a message was carried out.
    return run(("import TolmatPythonBridge\nassert TolmatPythonBridge.send(" + pyString(xml) + ") == 1").c_str());
  }
  // Triple quotes let the XML keep single quotes around its attributes. The text must not end in a
  // quote, and a backslash would be read as a Python escape.
  static std::string pyString(const std::string& s) { return "'''" + s + "'''"; }

  ProcessLibraries libraries{KALO_MTLKLMAT_DIR};
  std::string file, other;
  TolmatMaterial* m = nullptr;
  ParamDlg* dlg = nullptr;
  RecordingMtlParams imp;
};

TEST_F(EditorMessages, DirectMessagesRenameAddAndRemoveByNamesWithoutTheirLead) {
  ASSERT_EQ(names(), "Alpha,Beta,Gamma");
  // The steps build on one another, each starting from the names the one before left. Names lose
  // their first character, so '/Alpha' means Alpha. A rename or an attach takes effect with three
  // arguments and a removal with two; with one fewer nothing changes.
  struct Step {
    const char* call;
    const char* after;
  } steps[] = {
      {"('renameMaterialCallback', ['/Alpha', '/Omega', 'x'])", "Omega,Beta,Gamma"},
      {"('renameMaterialCallback', ['/Beta', '/Nope'])", "Omega,Beta,Gamma"},  // two arguments: nothing
      {"('attach_material_to_native_scene', ['/Delta', 'a', 'b'])", "Omega,Beta,Gamma,Delta"},
      {"('attach_material_to_native_scene', ['/Eta', 'a'])", "Omega,Beta,Gamma,Delta"},
      {"('materialRemovedCallback', ['/Beta', 'x'])", "Omega,Gamma,Delta"},
      {"('materialRemovedCallback', ['/Gamma'])", "Omega,Gamma,Delta"},
      {"('materialRemovedCallback', ['', 'x'])", "Omega,Gamma,Delta"},  // no name to take
      {"('applyMaterialToSelection', ['/Omega', 'x'])", "Omega,Gamma,Delta"},
      {"(u'renameMaterialCallback', ('/Gamma', '/G2', None))", "Omega,G2,Delta"},  // a tuple works too
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.call);
    ASSERT_TRUE(run(
        (std::string("import TolmatPythonBridge\nTolmatPythonBridge.send_direct_message(*") + s.call + ")").c_str()));
    EXPECT_EQ(names(), s.after);
  }
  // The material is no longer current once destroyed or moved to a file.
  m->setMaterialFile(MSTR::FromUTF8(other.c_str()).data(), nullptr);
  // setMaterialFile alone is enough to end the link to the editor, so the rename that follows has
  // no material to act on and Zeta keeps its name.
  EXPECT_EQ(currentEditorMaterial(), nullptr);
  run("import TolmatPythonBridge\nTolmatPythonBridge.send_direct_message('renameMaterialCallback', ['/Zeta', '/Z', "
      "'x'])");
  EXPECT_EQ(names(), "Zeta");
}

TEST_F(EditorMessages, DocumentsDispatchOneMessagePerEventInTheEventsOrder) {
  // Same event twice: only the first counts.
  ASSERT_TRUE(
      send("<Doc><Message event='renameMaterialCallback'><Arg>/Alpha</Arg><Arg>/One</Arg><Arg/></Message>"
           "<Message event='renameMaterialCallback'><Arg>/Alpha</Arg><Arg>/Two</Arg><Arg/></Message></Doc>"));
  // The empty Arg counts as the third argument that a rename needs. Had the later message won, the
  // first name would be Two.
  EXPECT_EQ(names(), "One,Beta,Gamma");
  // In document order Beta would go and come back at the end; by the
  // events' names it is added (already there), then removed.
  ASSERT_TRUE(
      send("<x><deep><Message event='materialRemovedCallback'><Arg>/Beta</Arg><Arg>q</Arg></Message></deep>"
           "<Message event='attach_material_to_native_scene'><Arg>/Beta</Arg><w><Arg>1</Arg></w><Arg>2</Arg>"
           "</Message><Message><Arg>no event</Arg></Message><Message event='unknown'/></x>"));
  // Carrying the messages out in document order would give "One,Gamma,Beta" instead.
  EXPECT_EQ(names(), "One,Gamma");
  // Not well-formed: nothing.
  ASSERT_TRUE(send("<x><Message event='materialRemovedCallback'><Arg>/One</Arg><Arg>q</Arg></Message>"));
  // The outer x is never closed, so even the complete Message inside it is not carried out.
  EXPECT_EQ(names(), "One,Gamma");
  // A saved file moves the material to it.
  ASSERT_TRUE(send("<r><Message event='tolmat_saved'><Arg>" + other + "</Arg><Arg>x</Arg></Message></r>"));
  EXPECT_EQ(names(), "Zeta");
  // The path is taken whole, while entry names in the other messages lose their first character.
  EXPECT_EQ(std::string(m->fileName().ptr()), other);
}

TEST_F(EditorMessages, OpeningTheEditorSendsTheFileTheEntryAndShowsIt) {
  // With three entries, index 1 selects Beta, while -1 and 3 lie outside the table and send no
  // selection. An unreadable file is sent as an empty path, yet the entry is still selected and
  // the editor shown. Each want begins in the middle of the list's text, because the comparison
  // puts the common first call in front of it.
  struct Case {
    int index;
    bool readable;
    const char* want;
  } cases[] = {
      {1, true, "select_material_url', ['Beta']), ('show_matEd', ['NA'])]"},
      {-1, true, "show_matEd', ['NA'])]"},
      {3, true, "show_matEd', ['NA'])]"},
      {0, false, "select_material_url', ['Alpha']), ('show_matEd', ['NA'])]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    run("import pyCallbacks\ndel pyCallbacks.calls[:]");
    // Without this the material would still be current from SetUp or the previous case, and the
    // last check of the loop would prove nothing.
    forgetMaterial(m);
    // Renaming makes the file unreadable for the length of one call; it is moved back at once for
    // the checks and cases after it.
    if (!c.readable) std::filesystem::rename(file, file + ".gone");
    m->openMaterialEditor(c.index);
    if (!c.readable) std::filesystem::rename(file + ".gone", file);
    const std::string sent = c.readable ? file : "";
    EXPECT_EQ(calls(), "[('set_current_tolmat', ['" + sent + "']), ('" + c.want);
    EXPECT_EQ(currentEditorMaterial(), m);
  }
  EXPECT_TRUE(win32::MessageBoxLog().empty());
}

TEST_F(EditorBridge, TheEditorsWindowTurnsTheHostsShortcutsOffWhileFocused) {
  // An ordinary edit control plays the editor's window: the bridge needs just a window handle,
  // which the worker module below reports.
  HWND editor = CreateWindowExW(0, u"Edit", u"editor", 0, 0, 0, 100, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(editor, nullptr);
  EditorFiles f;
  // The handle is written into the Python source as a number and returned from __int__, so the
  // bridge has to convert the object that winId returns to an integer.
  f.worker = "class _Id:\n    def __int__(self):\n        return " +
             std::to_string(reinterpret_cast<LONG_PTR>(editor)) +
             "\nclass _Dialog:\n    def winId(self):\n        return _Id()\n"
             "class MaterialEditorWorker:\n    material_editor_dialog = _Dialog()\n"
             "    @classmethod\n    def getInstance(cls):\n        return cls()\n";
  writeEditor(f);
  auto* m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  // No start call comes before this: opening the editor starts the bridge by itself.
  m->openMaterialEditor(-1);
  ASSERT_TRUE(editorBridgeRunning());
  // Checked beforehand, since the focus test below means something only if the shortcuts were on.
  ASSERT_TRUE(AcceleratorsEnabled());
  ASSERT_NE(GetCOREInterface()->GetMAXHWnd(), nullptr);
  // For a top-level window this value is the owner, not a parent.
  EXPECT_EQ(GetWindowLongPtrW(editor, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(GetCOREInterface()->GetMAXHWnd()))
      << "the host's main window owns the editor";
  // The focus messages are sent directly, so the test does not depend on which window the desktop
  // really gives the focus to.
  SendMessageW(editor, WM_SETFOCUS, 0, 0);
  EXPECT_FALSE(AcceleratorsEnabled());
  SendMessageW(editor, WM_KILLFOCUS, 0, 0);
  EXPECT_TRUE(AcceleratorsEnabled());
  // Everything else still reaches the window's own procedure.
  SetWindowTextW(editor, u"changed");
  char16_t text[32] = {};
  GetWindowTextW(editor, text, 32);
  EXPECT_EQ(std::u16string(text), u"changed");
  // Taken once: a second opening puts nothing more in front.
  const LONG_PTR proc = GetWindowLongPtrW(editor, GWLP_WNDPROC);
  m->openMaterialEditor(-1);
  EXPECT_EQ(GetWindowLongPtrW(editor, GWLP_WNDPROC), proc);
  m->DeleteMe();
  DestroyWindow(editor);
}

TEST_F(EditorBridge, AnEditorThatCannotNameItsWindowStillOpens) {
  EditorFiles f;
  // Raising in getInstance stands for any failure to obtain the window handle. It must cost only
  // the window handling and not the messages to the editor.
  f.worker =
      "class MaterialEditorWorker:\n    @classmethod\n    def getInstance(cls):\n        raise RuntimeError('x')\n";
  writeEditor(f);
  auto* m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  m->openMaterialEditor(-1);
  EXPECT_TRUE(editorBridgeRunning());
  // The file is empty because the material was never given one, and index -1 selects no entry.
  EXPECT_EQ(calls(),
            "[('init_renderer', ['/opt/kalo/plugins/kalo_*.so']), ('set_current_tolmat', ['']), "
            "('show_matEd', ['NA'])]");
  m->DeleteMe();
}

// Messages to the editor from many threads: each takes the interpreter's
// lock, none is lost.
class EditorBridgeThreads : public EditorBridge {};

TEST_F(EditorBridgeThreads, HostMessagesFromManyThreadsAllArrive) {
  writeEditor({});
  ASSERT_TRUE(start());
  std::vector<std::thread> threads;
  // Thread t sends t * 100 + i with i below 50, so the ranges don't overlap and all 400 texts
  // differ.
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; i++) callEditor(u"show_matEd", {toUtf16(std::to_string(t * 100 + i).c_str())});
    });
  // This thread must not hold the interpreter's lock while it waits, or the senders could never
  // take it and the join would not end.
  for (auto& th : threads) th.join();
  // 8 * 50 = 400 messages and the init_renderer of the start make 401. The count of distinct texts
  // below shows that none arrived twice in place of another.
  EXPECT_EQ(eval("len(__import__('pyCallbacks').calls)"), "401");
  EXPECT_EQ(eval("len(set(a[0] for n, a in __import__('pyCallbacks').calls if n == 'show_matEd'))"), "400");
}

TEST_F(EditorBridge, OpeningFailsWithTheMessageBoxEachTime) {
  writeEditor({});
  ::unsetenv(pluginFolderVariable(2016).c_str());
  auto* m = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  m->openMaterialEditor(0);
  m->openMaterialEditor(0);
  // The missing variable makes each start fail. Two boxes for two openings show that the failure
  // is reported again and not just the first time.
  ASSERT_EQ(win32::MessageBoxLog().size(), 2u);
  EXPECT_EQ(win32::MessageBoxLog()[0].text, u"Failed to initialize Python editor");
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"Error");
  EXPECT_FALSE(editorBridgeRunning());
  // The 2017 build has no editor at all.
  setBridgeHostYear(2017);
  m->openMaterialEditor(0);
  // Still two: for that year the call returns without trying to start the editor and without a
  // message box.
  EXPECT_EQ(win32::MessageBoxLog().size(), 2u);
  m->DeleteMe();
}

// The editor's XML types, driven from Python as the editor drives them.
class KaloXml : public EditorBridge {
 protected:
  void SetUp() override {
    EditorBridge::SetUp();
    writeEditor({});
    ASSERT_TRUE(start());
    // These names go into __main__, where every later run of the same test finds them. The
    // interpreter is new for each test, so they have to be defined each time.
    ASSERT_TRUE(run(R"(
from KaloXML import QDomNode, QDomDocument, QXmlStreamReader, TokenType
def raises(kind, f, *a):
    try:
        f(*a)
    except kind:
        return True
    return False
)"));
  }
};

TEST_F(KaloXml, NodesReadAndEditTheirDocument) {
  // A search for one child that fails returns a null node, not None, so calls can be chained.
  // elementsByTagName gives an empty list on an element without matches but None on a text node.
  // Likewise, reading an attribute of a text node gives None, while setting one raises TypeError.
  EXPECT_TRUE(run(R"(
d = QDomDocument(u'<r a="1" xmlns:p="urn:p" p:q="2"><m event="e"><Arg>one</Arg><Arg>two</Arg></m><m/>text</r>')
r = d.documentElement()
assert r.nodeName() == 'r'
assert r.getAttribute('a') == '1' and r.getAttribute('zz') is None
m = r.firstChildElement()
assert m.getAttribute('event') == 'e'
assert r.firstChildElement('m').nodeName() == 'm'
assert r.firstChildElement('nope').isNull()
empty = r.childNodes()[1]
assert empty.firstChildElement().isNull() and not empty.hasChildNodes()
text = r.childNodes()[2]
assert text.isText() and text.nodeValue() == 'text'
assert text.elementsByTagName('m') is None
assert text.getAttribute('a') is None and text.getAttributeNS('', 'a') is None
assert r.elementsByTagName('none') == []
args = r.elementsByTagName('Arg')
assert [a.firstChild().nodeValue() for a in args] == ['one', 'two']
assert d.elementsByTagName('Arg')[1].firstChild().nodeValue() == 'two'
# Two wrappers of one node see one node.
args[0].setAttributeNS('', 'k', 'v')
assert d.elementsByTagName('Arg')[0].getAttribute('k') == 'v'
# A namespace finds nothing without an attribute of the plain name.
assert r.getAttributeNS('urn:p', 'q') is None
assert r.getAttributeNS('', 'a') == '1'
r.setAttributeNS('urn:x', 'x:z', 'zz')
assert r.getAttributeNS('urn:x', 'z') is None and r.getAttribute('x:z') == 'zz'
assert raises(TypeError, text.setAttributeNS, '', 'a', 'b')
)"));
}

TEST_F(KaloXml, TreeEditsAndCopies) {
  EXPECT_TRUE(run(R"(
d = QDomDocument()
root = d.createElementNS('', 'root')
d.appendChild(root)
a = d.createElementNS('urn:k', 'k:a')
b = d.createElementNS('', 'b')
root.appendChild(a)
root.insertBefore(b, a)
assert [n.nodeName() for n in root.childNodes()] == ['b', 'k:a']
t = d.createTextNode(u'h\u00e9 & <')
a.appendChild(t)
c = d.createElementNS('', 'c')
root.replaceChild(c, b)
assert [n.nodeName() for n in root.childNodes()] == ['c', 'k:a']
root.removeChild(c)
assert [n.nodeName() for n in root.childNodes()] == ['k:a']
back = QDomDocument(d.toString())
assert back.documentElement().firstChildElement().firstChild().nodeValue() == u'h\u00e9 & <'
assert '<k:a>' in a.toString() or '<k:a' in a.toString()
# Deep unless the argument is the object False.
assert a.cloneNode().hasChildNodes()
assert a.cloneNode(0).hasChildNodes()
assert a.cloneNode(None).hasChildNodes()
assert a.cloneNode(True).hasChildNodes()
assert not a.cloneNode(False).hasChildNodes()
copy = a.cloneNode()
copy.firstChild()
root.appendChild(copy)
assert len(root.childNodes()) == 2 and len(a.childNodes()) == 1
# Nodes only: a document or a string is refused.
assert raises(TypeError, root.appendChild, 'x')
assert raises(TypeError, root.appendChild, d)
assert raises(TypeError, d.appendChild, 3)
assert raises(TypeError, root.insertBefore, a)
assert raises(TypeError, root.getAttribute)
# A node of its own making starts null.
assert QDomNode().isNull() and QDomNode().toString() == ''
d.setContent('<broken')
assert d.documentElement().isNull()
)"));
}

TEST_F(KaloXml, TypesAreFinalAndTokenKindsAreTheToolkits) {
  // The position in the list is the expected number, so StartElement at index 4 must be 4 and the
  // last one 10. Inside the loop, assert False raises AssertionError, which the except clause does
  // not catch, so a type that allows subclassing fails the test.
  EXPECT_TRUE(run(R"(
import KaloXML
assert TokenType.StartElement == 4
kinds = ['NoToken', 'Invalid', 'StartDocument', 'EndDocument', 'StartElement', 'EndElement', 'Characters',
         'Comment', 'DTD', 'EntityReference', 'ProcessingInstruction']
assert [getattr(TokenType, k) for k in kinds] == list(range(11))
for t in (QDomNode, QDomDocument, QXmlStreamReader):
    try:
        type('Sub', (t,), {})
        assert False, t
    except TypeError:
        pass
assert QDomNode.__name__ == 'QDomNode' and QDomNode.__module__ == 'KaloXML'
assert QDomNode.isNull.__doc__ == 'Returns whether this node is null or not'
)"));
}

TEST_F(KaloXml, TheReaderReadsAddedTextAndFiles) {
  const std::string path = dir.write("doc.xml", "<list><item n=\"1\" m=\"x\">first</item><item n=\"2\"/></list>");
  // The paths become Python variables first, because the raw string below is fixed text and cannot
  // take them in.
  EXPECT_TRUE(run(("path = " + quoted(path) + "\nmissing = " + quoted(dir.file("none.xml"))).c_str()));
  // The five tokens are start of document, element start, characters, element end and end of
  // document. In the file loop the attributes must be read before the text: the tuple is evaluated
  // from left to right, and readElementText moves the reader on past the element. The empty second
  // item gives '' and not None. A missing file and an endless device both raise IOError.
  EXPECT_TRUE(run(R"(
r = QXmlStreamReader()
assert r.tokenType() == TokenType.NoToken
r.addData('<a x="1">hi</a>')
seen = []
while not r.atEnd():
    r.readNext()
    seen.append(r.tokenType())
    if r.tokenType() == TokenType.StartElement:
        assert r.qualifiedName() == 'a' and r.getAttributes() == {'x': '1'}
    if r.tokenType() == TokenType.Characters:
        assert r.text() == 'hi'
assert seen == [2, 4, 6, 5, 3], seen
f = QXmlStreamReader(path)
items = []
while not f.atEnd():
    f.readNext()
    if f.tokenType() == TokenType.StartElement and f.qualifiedName() == 'item':
        items.append((f.getAttributes(), f.readElementText()))
assert items == [({'n': '1', 'm': 'x'}, 'first'), ({'n': '2'}, '')], items
assert raises(IOError, QXmlStreamReader, missing)
assert raises(IOError, QXmlStreamReader, '/dev/zero')
)"));
}

TEST(EditorButton, OnForEveryFileButAScene) {
  // The last extension decides, in any case of letters, so "a.klscene.bak" is no scene. Neither is
  // ".klscene", which has nothing before its dot.
  struct Case {
    const char16_t* path;
    bool on;
  } cases[] = {{u"lib.klmat", true},  {u"C:\\x\\a.tolmat", true}, {u"set.klscene", false},  {u"SET.KLSCENE", false},
               {u"s.KlScene", false}, {u".klscene", true},        {u"a.klscene.bak", true}, {u"", true}};
  // For 2017 the expected value is false for every path, since that year has no editor.
  for (int year : {2014, 2016, 2017}) {
    setBridgeHostYear(year);
    for (const Case& c : cases)
      EXPECT_EQ(editorButtonEnabled(c.path), c.on && year < 2017) << year << " " << MSTR(c.path).ToUTF8();
  }
  setBridgeHostYear(0);
}

}  // namespace
