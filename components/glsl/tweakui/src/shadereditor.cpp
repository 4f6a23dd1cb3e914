/*
 * Text moves between the control and the store through syncText: out of the store when an object
 * is adopted, into it on loss of focus, on Ctrl+Enter and after a file is loaded. Typing refreshes
 * just the Compile state and the status, so between those moments the store can hold older text
 * than the editor.
 */
#include "glsltweakui/shadereditor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "win32/clipboard.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace KaloTweaks {

namespace {
constexpr int kVkD = 0x44;
constexpr int kVkPageUp = 0x21;
constexpr int kVkDown = 0x28;
}  // namespace

void ShaderEditor::setThing(MtlTweaks* s) {
  if (!s) return;
  store = s;
  syncText(false);
}

void ShaderEditor::syncText(bool toStore) {
  if (!editor || !store) return;
  if (toStore) {
    const std::u16string t = editor->text();
    store->setQuickShaderText(t.c_str());
    return;
  }
  // The text goes in before enableControls, which reads it back to decide compileEnabled. A null
  // text leaves the editor's content as it was.
  if (const MCHAR* t = store->getQuickShaderText()) editor->setText(t);
  enableControls(store->getUseQuickShader() != 0);
  status = u"[1:1] : 1";
}

void ShaderEditor::enableControls(bool enable) {
  if (!editor) return;
  editor->enable(enable);
  compileEnabled = enable && !editor->text().empty();
}

void ShaderEditor::updateCaretStatus() {
  if (!editor) return;
  const int lines = editor->lineCount();
  int start = 0, end = 0;
  editor->getSel(start, end);
  if (start != end) return;
  int line = editor->lineFromChar(end);
  const int length = editor->lineLength(end);
  const int lineStart = editor->lineIndex(line);
  int column = 0;
  // For "ab\nc" with the caret at 4, the line is 1, starts at 3 and has length 1; 3 + 1 >= 4
  // holds, so the column is 4 - 3 = 1 and the status reads [2:2] : 2. A line ending before the
  // caret puts the caret at the start of the next one.
  if (end == 0 || lineStart + length >= end)
    column = end - editor->lineIndex(-1);
  else
    line++;
  MSTR s;
  s.printf(u"[%i:%i] : %i\n", line + 1, column + 1, lines);
  status = s.str();
}

void ShaderEditor::onCompile(bool shiftHeld) {
  if (store) store->recompileQuickShader(shiftHeld ? 0 : 1);
}

void ShaderEditor::onChange() {
  if (editor && store && store->getUseQuickShader()) compileEnabled = !editor->text().empty();
  updateCaretStatus();
}

void ShaderEditor::onSetFocus() {
  // acceleratorsTaken records that the editor itself switched the shortcuts off. If the host had
  // them off already, onKillFocus leaves them off.
  if (hostAccelerators) {
    hostAccelerators = false;
    acceleratorsTaken = true;
  }
}

void ShaderEditor::onKillFocus() {
  if (acceleratorsTaken) {
    hostAccelerators = true;
    acceleratorsTaken = false;
  }
  syncText(true);
}

void ShaderEditor::onCommand(int id) {
  if (!editor) return;
  switch (id) {
    case editcmd::undo: editor->undo(); break;
    case editcmd::redo: editor->redo(); break;
    case editcmd::cut: editor->cut(); break;
    case editcmd::copy: editor->copy(); break;
    case editcmd::paste: editor->paste(); break;
    case editcmd::selectAll: editor->setSel(0, -1); break;
    case editcmd::del: editor->clearSelection(); break;
    case editcmd::clearAll:
      editor->setSel(0, -1);
      editor->clearSelection();
      break;
    default: break;
  }
}

bool ShaderEditor::onKeyDown(int vk, bool ctrl, bool shift) {
  if (ctrl && vk == kVkD) {
    onCommand(editcmd::clearAll);
    onChange();
    return false;
  }
  // The text is stored before compiling, since onCompile passes no text along. With an empty
  // editor the key is still taken, so no line break gets in.
  if (ctrl && vk == VK_RETURN) {
    if (editor && !editor->text().empty()) {
      syncText(true);
      onCompile(shift);
      editor->focus();
    }
    return true;
  }
  if (vk >= kVkPageUp && vk <= kVkDown) updateCaretStatus();
  return false;
}

bool ShaderEditor::openFile(const std::string& path) {
  if (path.empty() || !editor) return false;
  std::u16string text;
  // Reading goes into a local string first, so a failed read leaves both editor and store
  // unchanged.
  if (!readShaderSource(path, text)) return false;
  editor->setText(text);
  syncText(true);
  return true;
}

EditMenuState ShaderEditor::editMenuState() {
  EditMenuState s{};
  if (!editor) return s;
  int start = 0, end = 0;
  editor->getSel(start, end);
  const bool selection = start != end;
  const bool hasText = !editor->text().empty();
  bool paste = false;
  if (OpenClipboard(nullptr)) {
    paste = IsClipboardFormatAvailable(CF_TEXT) || IsClipboardFormatAvailable(CF_UNICODETEXT);
    CloseClipboard();
  }
  s.undo = editor->canUndo();
  s.redo = editor->canRedo();
  s.cut = s.copy = s.del = selection;
  s.paste = paste;
  s.clearAll = s.selectAll = hasText;
  return s;
}

bool readShaderSource(const std::string& path, std::u16string& out, std::size_t maxBytes) {
  // O_NONBLOCK: a FIFO at the name is refused at once, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return false;
  }
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    bytes.append(buf, static_cast<std::size_t>(n));
    // The size is checked again because a file can grow after fstat, or report a smaller size than
    // it delivers.
    if (bytes.size() > maxBytes) break;
  }
  ::close(fd);
  if (n < 0 || bytes.size() > maxBytes) return false;
  out = Utf8ToUtf16(bytes);
  return true;
}

}  // namespace KaloTweaks
