// What both point controls do alike through their base: the Delete key and
// the shared menu's "Delete Selected", "Fit in View", "Save to File..." and
// "Load from File..." (the file dialog each shows, the path it hands on, and
// what a cancel leaves).
#include <filesystem>
#include <functional>

#include "pointcontrol_support.h"

using pointtest::Note;
using pointtest::notes;

namespace {
// Runs each test body once per control, through the MultiPoint base. kinds() supplies what
// differs, and the tests drive the control by sending it the messages a menu or a key would cause,
// then check the point count, the notifications and the files in the fixture's directory.
class PointMenu : public pointtest::PointControls {
 protected:
  // Resizing and saving take the derived class, so each entry wraps its own downcast. The
  // static_cast holds only for a control made by the same entry's make.
  struct Kind {
    const char* name;
    std::function<MultiPoint*(PointMenu&)> make;
    std::function<void(MultiPoint*, int)> resize;
    std::function<bool(MultiPoint*, const char*)> save;
    const char16_t* filter;
    const char* extension;
  };
  static std::vector<Kind> kinds() {
    return {
        {"gradient", [](PointMenu& t) -> MultiPoint* { return t.gradient(); },
         [](MultiPoint* c, int n) { static_cast<GradientControl*>(c)->setNumMarks(n); },
         [](MultiPoint* c, const char* p) { return static_cast<GradientControl*>(c)->saveFile(p); }, u"*.grd|*.grd",
         ".grd"},
        {"diagram", [](PointMenu& t) -> MultiPoint* { return t.diagram(); },
         [](MultiPoint* c, int n) { static_cast<CDiagramControl*>(c)->setNumPoints(n); },
         [](MultiPoint* c, const char* p) { return static_cast<CDiagramControl*>(c)->saveFile(p); }, u"*.dgm|*.dgm",
         ".dgm"},
    };
  }
  // Widens byte by byte, which is right for ASCII only; the save and load test therefore adds the
  // non-ASCII letter as a literal of its own.
  std::u16string wide(const std::string& ascii) const { return std::u16string(ascii.begin(), ascii.end()); }
  static void command(MultiPoint* c, int id) { SendMessageW(c->hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  std::size_t filesInDir() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  }
};
}  // namespace

TEST_F(PointMenu, SaveAndLoadGoThroughTheirDialogWithTheControlsFilterAndAUtf8Path) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    MultiPoint* c = k.make(*this);
    const int saved = c->getNumPoints();
    // Saved without the menu first, as the reference the menu's file must match byte for byte.
    ASSERT_TRUE(k.save(c, path((std::string("direct") + k.extension).c_str()).c_str()));

    // A name beyond ASCII reaches the file system as UTF-8.
    const std::string picked = path((std::string(k.name) + "-\xC3\xBC" + k.extension).c_str());
    win32::ClearCommonDialogLog();
    // Queued before the command, since SendMessageW returns only when the control has handled it,
    // dialog included.
    win32::QueueFileAnswer(wide(dir) + u"/" + wide(k.name) + u"-\u00FC" + wide(k.extension));
    command(c, ID_MP_SAVE);
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
    const win32::CommonDialogRecord save = win32::CommonDialogLog()[0];
    EXPECT_EQ(save.kind, win32::CommonDialogRecord::Save);
    EXPECT_EQ(save.filter, k.filter);
    EXPECT_EQ(save.owner, nullptr);
    ASSERT_TRUE(std::filesystem::exists(picked));
    EXPECT_EQ(fileBytes(picked), fileBytes(path((std::string("direct") + k.extension).c_str())));

    // Two extra points make the load visible: the count must fall back from saved + 2 to saved.
    // The notes of the resize are cleared so that only the load's remain.
    k.resize(c, saved + 2);
    ASSERT_EQ(c->getNumPoints(), saved + 2);
    notes().clear();
    win32::ClearCommonDialogLog();
    win32::QueueFileAnswer(wide(dir) + u"/" + wide(k.name) + u"-\u00FC" + wide(k.extension));
    command(c, ID_MP_LOAD);
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
    const win32::CommonDialogRecord load = win32::CommonDialogLog()[0];
    EXPECT_EQ(load.kind, win32::CommonDialogRecord::Open);
    EXPECT_EQ(load.filter, k.filter);
    EXPECT_EQ(load.owner, parent) << "the open dialog belongs to the top-level window";
    EXPECT_EQ(c->getNumPoints(), saved);
    EXPECT_EQ(notes(), (std::vector<Note>{{MPN_REPLACED, 1}, {MPN_VIEWCHANGED, 0}}));
  }
}

TEST_F(PointMenu, ACancelledOrOverlongPickWritesAndLoadsNothing) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    MultiPoint* c = k.make(*this);
    const int points = c->getNumPoints();
    const std::size_t before = filesInDir();
    // The dialog's buffer holds 255 units: a path of 255 does not fit.
    const std::string stem = dir + "/";
    // Fills the path to exactly 254 units whatever the directory's length: with a stem of 30
    // characters, 224 letters follow. The stem must not be longer than 254, or the unsigned
    // subtraction wraps.
    const std::string fits = stem + std::string(254 - stem.size(), 'f');
    const std::string overlong = stem + std::string(255 - stem.size(), 'o');
    struct Pick {
      const char* what;
      bool cancel;
      std::string path;
    };
    for (const Pick& p : {Pick{"cancelled", true, ""}, Pick{"overlong", false, overlong}}) {
      SCOPED_TRACE(p.what);
      for (int id : {ID_MP_SAVE, ID_MP_LOAD}) {
        notes().clear();
        if (p.cancel)
          win32::QueueFileCancel();
        else
          win32::QueueFileAnswer(wide(p.path));
        command(c, id);
        EXPECT_EQ(filesInDir(), before);
        EXPECT_EQ(c->getNumPoints(), points);
        EXPECT_TRUE(notes().empty());
      }
    }
    win32::QueueFileAnswer(wide(fits));
    command(c, ID_MP_SAVE);
    EXPECT_TRUE(std::filesystem::exists(fits)) << "254 units and the terminator fit";
    // Removed so that the next control's check proves a write of its own and not this one's.
    std::filesystem::remove(fits);
  }
}

TEST_F(PointMenu, TheDeleteKeyAndDeleteSelectedRemoveTheSelectedPointsButNotDuringADrag) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    MultiPoint* c = k.make(*this);
    k.resize(c, 4);
    // Clears the flags first so that point i alone is selected, and drops earlier notes so that
    // the lists below hold only what the deletion sends.
    auto select = [c](int i) {
      c->resetPointFlags();
      c->selection[i] = 1;
      notes().clear();
    };
    select(1);
    // Holding the mouse capture is what stands for a drag here; the same key press works once it
    // is released, which also shows that the refused one kept the selection.
    SetCapture(c->hwnd);
    SendMessageW(c->hwnd, WM_KEYDOWN, VK_DELETE, 0);
    ReleaseCapture();
    EXPECT_EQ(c->getNumPoints(), 4) << "a drag holds the mouse";
    SendMessageW(c->hwnd, WM_KEYDOWN, VK_BACK, 0);
    EXPECT_EQ(c->getNumPoints(), 4) << "another key";
    EXPECT_TRUE(notes().empty());

    SendMessageW(c->hwnd, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(c->getNumPoints(), 3);
    // The value of MPN_DELETED is the index the point had: 1 here, 0 for the second deletion
    // below.
    EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINEDIT, 0}, {MPN_DELETED, 1}, {MPN_ENDEDIT, 0}}));

    select(0);
    command(c, ID_MP_DELETE_SELECTED);
    EXPECT_EQ(c->getNumPoints(), 2);
    EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINEDIT, 0}, {MPN_DELETED, 0}, {MPN_ENDEDIT, 0}}));
  }
}

TEST_F(PointMenu, FitInViewFromTheMenuFitsTheViewAsTheControlDoes) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    MultiPoint* c = k.make(*this);
    k.resize(c, 3);
    auto range = [c] {
      float low = 0, high = 0;
      c->getRange(0, low, high);
      return std::pair<float, float>(low, high);
    };
    c->setRange(0, 50.0f, 60.0f, 0, 0);
    ASSERT_EQ(range(), (std::pair<float, float>(50.0f, 60.0f)));
    c->fitInView();
    const auto fitted = range();
    // Guards the last check: if fitting gave 50 to 60 itself, a menu command that did nothing
    // would pass.
    ASSERT_NE(fitted, (std::pair<float, float>(50.0f, 60.0f)));
    c->setRange(0, 50.0f, 60.0f, 0, 0);
    command(c, ID_MP_FIT_IN_VIEW);
    EXPECT_EQ(range(), fitted);
  }
}
