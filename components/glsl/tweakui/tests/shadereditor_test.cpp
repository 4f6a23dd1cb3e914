// The quick shader editor's logic against a text control of the test's:
// enable rules, compile with and without keeping tweaks, the shortcuts,
// the caret status, files loaded and the context menu's states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "glsltweakui/shadereditor.h"
#include "kalotest/tempfolder.h"
#include "tweak_fixtures.h"
#include "win32/clipboard.h"
#include "win32/ui.h"

namespace KaloTweaks {
namespace {

// Holds the text as one string with '\n' as the line break, so string offsets are the character
// positions EditControl asks for. It never calls the ShaderEditor back: a test that changes the
// text has to call onChange itself.
class FakeEdit : public EditControl {
 public:
  std::u16string text() override { return t; }
  // The caret returns to 0, so a test places it after setting the text.
  void setText(const std::u16string& s) override {
    t = s;
    selStart = selEnd = 0;
  }
  void getSel(int& s, int& e) override { s = selStart, e = selEnd; }
  void setSel(int s, int e) override {
    selStart = s;
    // A negative end means the end of the text, which is what the select-all and clear-all
    // commands pass.
    selEnd = e < 0 ? static_cast<int>(t.size()) : e;
  }
  void clearSelection() override {
    // The start must not lie after the end, because the difference is converted to an unsigned
    // length. An empty selection erases nothing.
    t.erase(static_cast<std::size_t>(selStart), static_cast<std::size_t>(selEnd - selStart));
    selEnd = selStart;
  }
  int lineCount() override {
    // Counting from 1 gives an empty text one line, and "ab\ncd\n" three, the last of them empty.
    int n = 1;
    for (char16_t c : t) n += c == u'\n';
    return n;
  }
  int lineFromChar(int pos) override {
    int n = 0;
    for (int i = 0; i < pos && i < static_cast<int>(t.size()); i++) n += t[static_cast<std::size_t>(i)] == u'\n';
    return n;
  }
  int lineIndex(int line) override {
    if (line < 0) line = lineFromChar(selEnd);
    int at = 0;
    for (int l = 0; l < line; l++) at = static_cast<int>(t.find(u'\n', static_cast<std::size_t>(at))) + 1;
    return at;
  }
  int lineLength(int pos) override {
    const int start = lineIndex(lineFromChar(pos));
    const std::size_t end = t.find(u'\n', static_cast<std::size_t>(start));
    // The last line has no break and is measured to the end of the text.
    return static_cast<int>((end == std::u16string::npos ? t.size() : end) - static_cast<std::size_t>(start));
  }
  void enable(bool on) override { enabled = on; }
  bool canUndo() override { return false; }
  bool canRedo() override { return false; }
  void undo() override {}
  void redo() override {}
  void cut() override {}
  void copy() override {}
  void paste() override {}
  void focus() override { focused++; }
  void type(const std::u16string& s) {
    // Inserts at the end of the selection without replacing what is selected.
    t.insert(static_cast<std::size_t>(selEnd), s);
    selStart = selEnd = selEnd + static_cast<int>(s.size());
  }

  std::u16string t;
  int selStart = 0, selEnd = 0;
  bool enabled = true;
  int focused = 0;
};

// A store that records its compiles; its text lives in the main block.
struct Store : MtlTweaks {
  // The block is created here and deleted in the destructor, so each test starts with a fresh one.
  // Parameter 11 holds the shader text.
  Store() : MtlTweaks(0, 12) { pblock = CreateParameterBlock2(&TweakTesting::mainDesc(), nullptr); }
  ~Store() override { pblock->DeleteMe(); }
  const MCHAR* getQuickShaderText() override {
    // The member keeps a copy, so the pointer handed out stays valid after the return, until the
    // next call.
    text = MSTR(pblock->GetStr(11, 0));
    return text.data();
  }
  void setQuickShaderText(const MCHAR* t) override { pblock->SetValue(11, 0, t); }
  // Records the keep flag instead of compiling, so tests can compare both the number of compiles
  // and their flags.
  void recompileQuickShader(int keep) override { compiles.push_back(keep); }
  MSTR text;
  std::vector<int> compiles;
};

struct EditorTest : ::testing::Test {
  FakeEdit edit;
  Store store;
  // Declared after edit and store, so it is destroyed before the objects it points to.
  ShaderEditor ed{&edit};
};

TEST_F(EditorTest, EnableRulesFollowTheSwitchAndTheText) {
  ed.setThing(&store);
  EXPECT_FALSE(edit.enabled);
  EXPECT_FALSE(ed.compileEnabled);
  EXPECT_EQ(ed.status, u"[1:1] : 1");
  store.setUseQuickShader(1);
  // Turning the switch in the store does not reach the editor, so the test passes the new state on
  // by hand.
  ed.enableControls(true);
  EXPECT_TRUE(edit.enabled);
  EXPECT_FALSE(ed.compileEnabled);  // no text yet
  edit.type(u"v");
  ed.onChange();
  EXPECT_TRUE(ed.compileEnabled);
  edit.setSel(0, -1);
  edit.clearSelection();
  ed.onChange();
  EXPECT_FALSE(ed.compileEnabled);
  edit.type(u"x");
  store.setUseQuickShader(0);
  ed.onChange();  // with the switch off typing changes nothing
  EXPECT_FALSE(ed.compileEnabled);
  ed.enableControls(false);
  EXPECT_FALSE(edit.enabled);
  ed.setThing(nullptr);  // keeps the store
  EXPECT_EQ(ed.store, &store);
}

TEST_F(EditorTest, CompileKeepsTweaksUnlessShiftIsHeld) {
  ed.setThing(&store);
  // The editor is empty here, yet both calls compile: the check for text belongs to Ctrl+Enter,
  // not to onCompile.
  ed.onCompile(false);
  ed.onCompile(true);
  EXPECT_EQ(store.compiles, (std::vector<int>{1, 0}));
}

TEST_F(EditorTest, CtrlEnterStoresAndCompilesOnlyWithText) {
  ed.setThing(&store);
  EXPECT_TRUE(ed.onKeyDown(VK_RETURN, true, false));  // taken, no line break
  EXPECT_TRUE(store.compiles.empty());
  EXPECT_TRUE(edit.t.empty());
  edit.type(u"void main(){}");
  EXPECT_TRUE(ed.onKeyDown(VK_RETURN, true, true));
  EXPECT_EQ(store.compiles, std::vector<int>{0});
  EXPECT_EQ(MSTR(store.pblock->GetStr(11, 0)), MSTR(u"void main(){}"));
  EXPECT_EQ(edit.focused, 1);
  EXPECT_FALSE(ed.onKeyDown(VK_RETURN, false, false));  // a plain Enter goes to the control
  EXPECT_FALSE(ed.onKeyDown(0x44, true, false));        // Ctrl+D clears, and passes on
  EXPECT_TRUE(edit.t.empty());
}

TEST_F(EditorTest, TheCaretStatus) {
  struct Case {
    std::u16string text;
    int caret;
    const char16_t* status;
  };
  const Case cases[] = {
      {u"", 0, u"[1:1] : 1\n"},         {u"ab\nc", 4, u"[2:2] : 2\n"}, {u"ab\nc", 3, u"[2:1] : 2\n"},
      {u"ab\ncd\n", 6, u"[3:1] : 3\n"}, {u"abc", 2, u"[1:3] : 1\n"},
  };
  for (const Case& c : cases) {
    edit.setText(c.text);
    edit.setSel(c.caret, c.caret);
    ed.updateCaretStatus();
    EXPECT_EQ(ed.status, c.status) << c.caret;
  }
  edit.setSel(0, 2);  // a selection keeps what the line showed
  ed.updateCaretStatus();
  // This is the status left by the last case of the table, so changing the order of the cases
  // changes the expected value.
  EXPECT_EQ(ed.status, u"[1:3] : 1\n");
  edit.setText(u"ab\nc");
  // Neither setText nor setSel touches the status, so the new value below can come only from the
  // key press.
  edit.setSel(1, 1);
  EXPECT_FALSE(ed.onKeyDown(0x28, false, false));  // an arrow key
  EXPECT_EQ(ed.status, u"[1:2] : 2\n");
}

TEST_F(EditorTest, FilesLoadIntoTheEditorAndTheStore) {
  KaloTest::TempFolder folder("editor");
  ed.setThing(&store);
  const std::string file = folder.write("a.glsl", "void main() { /* \xc3\xa9 */ }");
  EXPECT_TRUE(ed.openFile(file));
  // The two bytes c3 a9 are one UTF-8 character and arrive as the single unit U+00E9.
  EXPECT_EQ(edit.t, u"void main() { /* \u00e9 */ }");
  EXPECT_EQ(MSTR(store.pblock->GetStr(11, 0)), MSTR(u"void main() { /* \u00e9 */ }"));
  const std::string fifo = folder.file("pipe.glsl");
  // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& bad :
       {fifo, std::string("/dev/zero"), folder.file("missing.glsl"), folder.path, std::string()}) {
    EXPECT_FALSE(ed.openFile(bad)) << bad;
    // Each rejected path must leave the text loaded earlier in place.
    EXPECT_EQ(edit.t, u"void main() { /* \u00e9 */ }") << bad;
  }
  std::u16string big;
  const std::string large = folder.write("big.glsl", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes fail against 99 and pass against 100.
  EXPECT_FALSE(readShaderSource(large, big, 99));
  EXPECT_TRUE(readShaderSource(large, big, 100));
}

TEST_F(EditorTest, ContextMenuStatesAndCommands) {
  ed.setThing(&store);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Emptied first so that the paste state does not depend on what an earlier user of the clipboard
  // left there.
  EmptyClipboard();
  CloseClipboard();
  EditMenuState s = ed.editMenuState();
  EXPECT_FALSE(s.paste);
  EXPECT_FALSE(s.selectAll);
  EXPECT_FALSE(s.cut);
  edit.type(u"abc");
  edit.setSel(0, 2);
  s = ed.editMenuState();
  EXPECT_TRUE(s.cut && s.copy && s.del && s.selectAll && s.clearAll);
  ed.onCommand(editcmd::del);
  // Deleting the selection 0 to 2 of "abc" leaves one character, which is why selecting all then
  // ends at 1.
  EXPECT_EQ(edit.t, u"c");
  ed.onCommand(editcmd::selectAll);
  EXPECT_EQ(edit.selEnd, 1);
  ed.onCommand(editcmd::clearAll);
  EXPECT_TRUE(edit.t.empty());
}

TEST_F(EditorTest, FocusTakesTheHostShortcutsAndStoresTheText) {
  ed.setThing(&store);
  ed.onSetFocus();
  EXPECT_FALSE(ed.hostAccelerators);
  edit.type(u"x");
  // The parameter is still unset, since typing writes nothing to the store; the loss of focus
  // below does.
  EXPECT_TRUE(MSTR(store.pblock->GetStr(11, 0)).isNull());  // not on each key
  ed.onKillFocus();
  EXPECT_TRUE(ed.hostAccelerators);
  EXPECT_EQ(MSTR(store.pblock->GetStr(11, 0)), MSTR(u"x"));
}

}  // namespace
}  // namespace KaloTweaks
