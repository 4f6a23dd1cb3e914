// The logic of the quick shader editor, the rollout in which the shader's
// source is typed: it keeps the editor's text and the tweak store in step,
// enables the editor and the Compile button by the quick-shader switch,
// compiles (keeping the tweaks, or with Shift restarting them), takes the
// keyboard shortcuts Ctrl+Enter and Ctrl+D, carries out the context menu's
// commands, loads files and shows the caret's line and column.
//
// The text control is reached through EditControl, so that the logic runs
// against any control (the host's rich edit, or a test's).
#pragma once

#include <string>

#include "glsltweaks/mtltweaks.h"

namespace KaloTweaks {

// What the editor needs of its text control. Positions are characters;
// lines are separated by one line-break character.
class EditControl {
 public:
  virtual ~EditControl() = default;
  virtual std::u16string text() = 0;
  virtual void setText(const std::u16string& t) = 0;
  virtual void getSel(int& start, int& end) = 0;
  virtual void setSel(int start, int end) = 0;
  // Deletes the selection.
  virtual void clearSelection() = 0;
  virtual int lineCount() = 0;
  virtual int lineFromChar(int pos) = 0;
  // The first character of a line; -1: the caret's line.
  virtual int lineIndex(int line) = 0;
  // The length of the line holding pos, without its break.
  virtual int lineLength(int pos) = 0;
  virtual void enable(bool on) = 0;
  virtual bool canUndo() = 0;
  virtual bool canRedo() = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void cut() = 0;
  virtual void copy() = 0;
  virtual void paste() = 0;
  virtual void focus() = 0;
};

namespace editcmd {
enum : int {
  undo = 40006,
  redo = 40007,
  cut = 40008,
  copy = 40009,
  paste = 40010,
  selectAll = 40011,
  del = 40012,
  clearAll = 40013,
};
}

// The grey state of each context-menu item.
struct EditMenuState {
  bool undo, redo, cut, copy, paste, del, clearAll, selectAll;  // true: enabled
};

class ShaderEditor {
 public:
  explicit ShaderEditor(EditControl* editor) : editor(editor) {}

  // Adopts the store of the edited object (null: the previous one stays)
  // and shows its text.
  void setThing(MtlTweaks* store);
  // toStore: the editor's text into the store; else the store's text into
  // the editor, the controls enabled by the switch and the status reset.
  void syncText(bool toStore);
  void enableControls(bool enable);
  void updateCaretStatus();
  // The Compile button: keeps the tweaks unless Shift is held.
  void onCompile(bool shiftHeld);
  void onChange();
  void onSetFocus();
  void onKillFocus();
  // A context-menu command (40006 to 40013).
  void onCommand(int id);
  // A key going down in the editor; true when it is taken (not passed on).
  bool onKeyDown(int virtualKey, bool ctrlHeld, bool shiftHeld);
  // Loads a file into the editor (message 0x902 and dropped files): true
  // when it was read; the text then reaches the store.
  bool openFile(const std::string& path);
  EditMenuState editMenuState();

  EditControl* editor;
  MtlTweaks* store = nullptr;
  bool compileEnabled = false;
  std::u16string status = u"[333:777] : 666";
  // The host's keyboard shortcuts; off while the editor has the focus.
  bool hostAccelerators = true;
  bool acceleratorsTaken = false;
};

// The file's bytes as the editor's text (8-bit text read as UTF-8). Only a
// regular file of at most maxBytes is read; false otherwise.
bool readShaderSource(const std::string& path, std::u16string& out, std::size_t maxBytes = 16u << 20);

}  // namespace KaloTweaks
