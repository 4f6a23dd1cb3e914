// The colour and font choosers and the popup menu shown for real: the
// toolkit's own dialogs and menus, answered from inside their modal loops
// through GTK as a user's click would, and the same choosers answered by a
// dialog provider.
#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

#include "qxgui/guihandler.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// Runs `act` from the toolkit's timer, which fires inside a modal loop.
class Later : public wxTimer {
 public:
  explicit Later(std::function<void()> a) : act(std::move(a)) {}
  void Notify() override { act(); }
  std::function<void()> act;
};

// Notes the dialog the toolkit is about to show.
class SeenDialog : public wxModalDialogHook {
 public:
  wxDialog* dialog = nullptr;
  int Enter(wxDialog* d) override {
    dialog = d;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

// The toolkit's colour dialog is GTK's colour selection dialog.
void setChooserColour(GtkWidget* dialog, const GdkRGBA& c) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GtkWidget* sel = gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(dialog));
  gtk_color_selection_set_current_rgba(GTK_COLOR_SELECTION(sel), &c);
#pragma GCC diagnostic pop
}

struct Top : GenWnd {
  std::vector<std::pair<int, int>> commands;
  void onDetached() override {}
  int onCommand(int code, int id) override {
    commands.emplace_back(code, id);
    return -1;
  }
};

class Choosers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr) << "no display: the toolkit did not start";
    ASSERT_EQ(top.createNative(gui(), nullptr, "Choosers", 0x1 | 0x200, 0, 0, 20, 20, 300, 200), 0);
    top.show(0);
    ASSERT_TRUE(pumpUntil([&] { return QX_GUI::toolkitWindow(&top)->IsShownOnScreen(); }));
    seen.Register();
  }
  void TearDown() override {
    seen.Unregister();
    gui()->setDialogProvider(nullptr);
    top.destroyNative();
    pumpUntil([&] { return !top.getNativeWindow(); });
  }
  // Answers the dialog shown next from inside its loop: `answer` gets its
  // GTK widget, then the dialog is given `response`.
  void answerNext(std::function<void(GtkWidget*)> answer, int response) {
    timer = std::make_unique<Later>([this, answer, response] {
      if (!seen.dialog || !seen.dialog->GetHandle()) {
        timer->StartOnce(20);  // not shown yet
        return;
      }
      GtkWidget* w = static_cast<GtkWidget*>(seen.dialog->GetHandle());
      answer(w);
      gtk_dialog_response(GTK_DIALOG(w), response);
    });
    timer->StartOnce(50);
  }
  Top top;
  SeenDialog seen;
  std::unique_ptr<Later> timer;
};

struct Provider : QX_GUI::DialogProvider {
  int modal = QX_GUI::answerShow;
  std::vector<std::string> captions;
  int answerModal(const char* c) override {
    captions.emplace_back(c ? c : "");
    return modal;
  }
  int saveDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*, const char*) override {
    return 0;
  }
  int openDialog(GenWnd*, char*, int, const char*, const char*, int, const char*, const char*, const char*) override {
    return 0;
  }
  int chooseFolder(GenWnd*, char*, int, const char*, int, const char*) override { return 0; }
};

TEST_F(Choosers, ColourChosenInTheToolkitsDialog) {
  answerNext(
      [](GtkWidget* w) {
        const GdkRGBA c{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1.0};
        setChooserColour(w, c);
      },
      GTK_RESPONSE_OK);
  std::uint32_t colour = 0x00FF0000;
  EXPECT_EQ(gui()->chooseColor(&top, &colour), 0);
  EXPECT_NE(seen.dialog, nullptr);
  EXPECT_EQ(colour, 0x00123456u);
}

TEST_F(Choosers, ColourDialogCancelledKeepsTheColour) {
  answerNext(
      [](GtkWidget* w) {
        const GdkRGBA c{0, 1, 0, 1};
        setChooserColour(w, c);
      },
      GTK_RESPONSE_CANCEL);
  std::uint32_t colour = 0x00ABCDEF;
  EXPECT_EQ(gui()->chooseColor(&top, &colour), 0);
  EXPECT_EQ(colour, 0x00ABCDEFu);
  EXPECT_EQ(gui()->chooseColor(&top, nullptr), 0);
}

TEST_F(Choosers, FontChosenInTheToolkitsDialog) {
  answerNext([](GtkWidget* w) { gtk_font_chooser_set_font(GTK_FONT_CHOOSER(w), "Monospace Bold Italic 17"); },
             GTK_RESPONSE_OK);
  QX_GUI::FontDesc f;
  gui()->getDefaultFont(0, &f);
  f.weight = 0;
  f.style = 0;
  EXPECT_EQ(gui()->chooseFont(&top, &f, 0), 1);
  EXPECT_EQ(f.pointSize, 17);
  EXPECT_EQ(f.weight, 2);  // bold
  EXPECT_EQ(f.style, 1);   // italic
  EXPECT_EQ(f.family, 6);  // teletype: the toolkit's family of a fixed-pitch face
}

TEST_F(Choosers, FontDialogCancelledLeavesTheDescription) {
  answerNext([](GtkWidget* w) { gtk_font_chooser_set_font(GTK_FONT_CHOOSER(w), "Serif 30"); }, GTK_RESPONSE_CANCEL);
  QX_GUI::FontDesc f;
  gui()->getDefaultFont(0, &f);
  const QX_GUI::FontDesc before = f;
  EXPECT_EQ(gui()->chooseFont(&top, &f, 0), 0);
  EXPECT_EQ(f.pointSize, before.pointSize);
  EXPECT_EQ(f.weight, before.weight);
  EXPECT_STREQ(f.faceName, before.faceName);
}

// With a provider the choosers are answered before they show.
TEST_F(Choosers, ProviderAnswersTheChoosers) {
  Provider p;
  gui()->setDialogProvider(&p);
  struct Case {
    int answer;
    int fontResult;
  } cases[] = {{QX_GUI::answerCancel, 0}, {QX_GUI::answerClosed, 0}, {QX_GUI::answerOk, 1}};
  for (const Case& c : cases) {
    p.modal = c.answer;
    p.captions.clear();
    std::uint32_t colour = 0x00102030;
    EXPECT_EQ(gui()->chooseColor(&top, &colour), 0);
    // Confirmed unchanged, or cancelled: the colour it was shown with.
    EXPECT_EQ(colour, 0x00102030u) << c.answer;
    QX_GUI::FontDesc f;
    gui()->getDefaultFont(0, &f);
    f.pointSize = 13;
    f.weight = 2;
    f.colour = 0x00405060;
    EXPECT_EQ(gui()->chooseFont(&top, &f, 0), c.fontResult) << c.answer;
    EXPECT_EQ(f.pointSize, 13) << c.answer;
    EXPECT_EQ(f.weight, 2) << c.answer;
    EXPECT_EQ(f.colour, 0x00405060u) << c.answer;
    EXPECT_EQ(p.captions.size(), 2u) << c.answer;
  }
  EXPECT_EQ(seen.dialog, nullptr) << "a provider's answer shows nothing";
}

// The popup menu shown for real; the item a user activates reaches the
// window as a menu command (item id, -1).
TEST_F(Choosers, PopupMenuItemReachesTheWindow) {
  QX_GUI::Menu* menu = top.createMenu();
  ASSERT_NE(menu, nullptr);
  menu->appendItem(11, "First", 0, 1);
  menu->appendItem(12, "Checked", 1, 1);
  menu->appendSeparator();
  menu->appendItem(13, "Off", 0, 0);
  menu->checkItem(12, 1);
  wxMenu* m = QX_GUI::toolkitMenu(menu);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->IsChecked(12));
  EXPECT_FALSE(m->IsEnabled(13));
  EXPECT_TRUE(m->FindItem(12)->IsCheckable());
  EXPECT_FALSE(m->FindItem(11)->IsCheckable());
  menu->enableItem(13, 1);
  EXPECT_TRUE(m->IsEnabled(13));
  EXPECT_EQ(m->GetMenuItemCount(), 4u);
  bool shown = false;
  timer = std::make_unique<Later>([&] {
    GtkWidget* w = m->m_menu;
    if (!w || !gtk_widget_get_visible(w)) {
      timer->StartOnce(20);
      return;
    }
    shown = true;
    gtk_menu_item_activate(GTK_MENU_ITEM(m->FindItem(11)->GetMenuItem()));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(w));
  });
  timer->StartOnce(50);
  top.popupMenu(menu, 10, 10);
  pump(20);
  EXPECT_TRUE(shown);
  ASSERT_EQ(top.commands.size(), 1u);
  EXPECT_EQ(top.commands[0], std::make_pair(11, -1));
  top.destroyMenu(menu);
  EXPECT_EQ(QX_GUI::toolkitMenu(nullptr), nullptr);
  EXPECT_EQ(gui()->popupMenu(&top, nullptr, 0, 0), 0);
}

}  // namespace
