// A null backend that records what reaches it: the operations by name, the
// rectangles given to windows, and client sizes it answers per window.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "qxgui/dllappvoid.h"
#include "qxgui/genwnd.h"

namespace GuiTest {

// Execution, creation and destruction are logged and then passed to the null backend; the other
// overrides end here. The maps use window addresses as keys without owning the windows, and
// destroyNative leaves their entries in place, so an entry can outlast its window.
class RecordingHandler : public DLLAppVoid {
 public:
  // Operation names in call order; tests clear it to look at one step alone.
  std::vector<std::string> log;
  // The last rectangle per window. Reading with [] adds a zero rectangle for a window that was
  // never placed, so a zero may mean no setRect call.
  std::map<const QX_GUI::GenWnd*, QX_GUI::Rect> rects;
  std::map<const QX_GUI::GenWnd*, std::pair<int, int>> clientSizes;
  std::map<const QX_GUI::GenWnd*, std::int32_t> backgrounds, texts;
  bool attachGivesNoWindow = false;

  // Matches whole names: "execute" does not count "executeAsync".
  int count(const std::string& op) const {
    int n = 0;
    for (const auto& s : log) n += s == op;
    return n;
  }

  int execute(ExecuteCallback* c, int f) override {
    // Logged before the callback runs inline, so the entry precedes anything the callback itself
    // logs.
    log.push_back("execute");
    return DLLAppVoid::execute(c, f);
  }
  void executeAsync(ExecuteCallback* c) override {
    log.push_back("executeAsync");
    DLLAppVoid::executeAsync(c);
  }
  int createNative(GenWnd* w, GenWnd* p, const char* t, std::uint32_t s, std::uint32_t e, int id, int x, int y, int wd,
                   int ht, int mw, int mh) override {
    log.push_back("createNative");
    // The kind is set before the base call, because that call runs the window's onCreate, which
    // may already look at it.
    w->setKind(kindFor(w));
    return DLLAppVoid::createNative(w, p, t, s, e, id, x, y, wd, ht, mw, mh);
  }
  int destroyNative(GenWnd* w) override {
    log.push_back("destroyNative");
    return DLLAppVoid::destroyNative(w);
  }
  int show(GenWnd*) override {
    log.push_back("show");
    return 0;
  }
  int hide(GenWnd*) override {
    log.push_back("hide");
    return 0;
  }
  int reparent(GenWnd*, GenWnd*) override {
    log.push_back("reparent");
    return 0;
  }
  int attachNative(GenWnd*, void*) override {
    log.push_back("attachNative");
    return 0;
  }
  int setRect(GenWnd* w, int x, int y, int wd, int ht) override {
    log.push_back("setRect");
    rects[w] = QX_GUI::Rect{x, y, wd, ht};
    return 0;
  }
  int invalidate(GenWnd*, Rect*, int) override {
    log.push_back("invalidate");
    return 0;
  }
  int getClientSize(GenWnd* w, int* wd, int* ht) override {
    log.push_back("getClientSize");
    auto it = clientSizes.find(w);
    // A window without an entry leaves both outputs as the caller set them, though the result is
    // still 0.
    if (it != clientSizes.end()) *wd = it->second.first, *ht = it->second.second;
    return 0;
  }
  // Shares the sizes and the log name of getClientSize, so count("getClientSize") includes these
  // calls.
  int getClientArea(GenWnd* w, int* wd, int* ht) override { return getClientSize(w, wd, ht); }
  int setBackgroundColour(GenWnd* w, std::int32_t c) override {
    log.push_back("setBackgroundColour");
    backgrounds[w] = c;
    return 0;
  }
  int setTextColour(GenWnd* w, std::int32_t c) override {
    log.push_back("setTextColour");
    texts[w] = c;
    return 0;
  }
  // Leaves the colour output unwritten, so callers keep their preset value.
  int getSystemColor(int, std::uint32_t*) override {
    log.push_back("getSystemColor");
    return 0;
  }
  int showModal(GenWnd*) override {
    log.push_back("showModal");
    return 0;
  }
  struct Bar {
    int position = 0, thumb = 0, range = 0, refresh = 0;
  };
  // Kept per handler, not per window: two windows setting the same orientation overwrite each
  // other.
  std::map<int, Bar> bars;  // by orientation (1 horizontal, 0 vertical)
  std::vector<int> scrolled;
  int setScrollbar(GenWnd*, int orientation, int position, int thumb, int range, int refresh) override {
    log.push_back("setScrollbar");
    // Any orientation other than 1 is filed as vertical, and getScrollInfo maps it the same way.
    bars[orientation == 1 ? 1 : 0] = Bar{position, thumb, range, refresh};
    return 0;
  }
  int getScrollInfo(GenWnd*, int orientation, int* position, int* thumb, int* range) override {
    // A bar not set before reads as all zeros. This query is not logged.
    const Bar b = bars[orientation == 1 ? 1 : 0];
    *position = b.position, *thumb = b.thumb, *range = b.range;
    return 0;
  }
  int scrollBy(GenWnd*, int, int dy) override {
    // Only the vertical distance is kept, in its own list and not in the log.
    scrolled.push_back(dy);
    return 0;
  }
  // The same number for every window, whatever id createNative was given, so a test can tell that
  // the answer came from the backend.
  int getId(GenWnd*) override {
    log.push_back("getId");
    return 77;
  }

 private:
  // Maps the class name to the kind number stored at creation; a name not listed gives 1.
  static int kindFor(GenWnd* w) {
    const std::string c = w->getClassName();
    if (c == "Dialog") return 12;
    if (c == "Static") return 11;
    if (c == "Button") return 7;
    if (c == "EditBox") return 3;
    if (c == "CheckBox") return 4;
    if (c == "ComboBox") return 2;
    return 1;
  }
};

}  // namespace GuiTest
