#pragma once
// The frame of every correction panel: a header with an on/off check box
// (1793), the title and a two-button toolbar (900 show/hide, 901 options),
// over a container that holds the panel's controls. Clicks become requests
// to the owner's RolloutNotify, each with the panel's kind. MenuWnd is the
// strip at the top of the column with its "Globals..." button.
#include "kfbwidgets/listeners.h"
#include "kfbwidgets/toolbar.h"
#include "kutils/charstring.h"
#include "qxgui/genwnd.h"
#include "qxgui/widgets.h"

class ColCor;

namespace KFBCorrections {

class RolloutWnd;

class TitleWnd : public QX_GUI::LabelWnd {
 public:
  explicit TitleWnd(RolloutWnd* rollout);
  // Shares the rollout's title text.
  void setLabelText(const KUtils::CharString& value);
  int onCreate() override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;

 private:
  RolloutWnd* rollout;
};

class RolloutWnd : public QX_GUI::GenWnd, public ToolBarNotify {
 public:
  class ContainerWnd : public QX_GUI::GenWnd {
   public:
    explicit ContainerWnd(RolloutWnd* r) : rollout(r) {}
    int onCommand(int code, int id) override;

   private:
    RolloutWnd* rollout;
  };

  RolloutWnd();
  ~RolloutWnd() override;

  void setTitle(const char* text);
  void setChecked(bool on);
  bool isChecked();
  int getHeight() const { return titleHeight + (expanded ? contentHeight : 0); }
  void setContentHeight(int h) { contentHeight = h; }
  bool isExpanded() const { return expanded; }
  void setExpanded(bool flag);
  void toggleExpanded();
  void setTitleHeight(int h);
  void getContentRect(QX_GUI::Rect& r);
  void setRolloutNotify(RolloutNotify* l) { notify = l; }
  void setKind(int k) { kind = k; }
  int getKind() const { return kind; }
  // The correction stage the panel is (null for none).
  virtual ColCor* getColCor() { return nullptr; }
  ContainerWnd* getContainer() const { return container; }
  ToolBar* getToolBar() const { return toolbar; }
  QX_GUI::CheckboxWnd* getCheckBox() const { return check; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  int paint(QX_GUI::PaintStruct* context) override;
  void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) override;

 protected:
  KUtils::CharString title;
  QX_GUI::CheckboxWnd* check = nullptr;
  TitleWnd* titleLabel = nullptr;
  ToolBar* toolbar = nullptr;
  ContainerWnd* container = nullptr;
  RolloutNotify* notify = nullptr;
  bool expanded = false;
  int contentHeight = 100;
  int titleHeight = 10;
  int kind = 0;
};

class MenuWnd : public QX_GUI::GenWnd {
 public:
  void setMenuNotify(MenuNotify* l) { notify = l; }
  void popup(int x, int y);
  int onCreate() override;
  int onSize(int width, int height) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onCommand(int code, int id) override;

 private:
  GenWnd* button = nullptr;
  MenuNotify* notify = nullptr;
};

}  // namespace KFBCorrections
