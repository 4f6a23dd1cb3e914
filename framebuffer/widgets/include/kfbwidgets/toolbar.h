#pragma once
// The frame buffer's toolbars: a row of square icon buttons cut from one
// horizontal RGBA icon strip. A layout byte per button gives its number of
// icons; a button with two or more is a flyout button: held for 500 ms it
// opens a column of its icons, and releasing over another one makes that
// the button's choice. Clicks, keys and right presses go to the toolbar's
// ToolBarNotify. The toolbar owns its buttons, their flyouts and the icon
// copies, and frees them with itself.
#include <memory>
#include <string>
#include <vector>

#include "kfbwidgets/listeners.h"
#include "qxgui/genwnd.h"

class ToolBar;
class TBButtonInfo;

class TBFlyout : public QX_GUI::GenWnd {
 public:
  TBFlyout() { setClassName("VUZ:FLYOUT"); }
  void onDetached() override {}
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onCaptureLost() override;
  int paint(QX_GUI::PaintStruct* context) override;
  int hoveredEntry() const { return hovered; }
  bool isCaptured() const { return captured; }

 private:
  friend class ToolBar;
  friend class TBButtonInfo;
  bool opensUp = true;
  TBButtonInfo* button = nullptr;
  int entryCount = 0;
  int itemSize = 0;
  bool captured = false;
  int hovered = -1;
  std::vector<std::string> texts;
};

class TBButtonInfo : public QX_GUI::GenWnd {
 public:
  TBButtonInfo() = default;
  ~TBButtonInfo() override;
  void onDetached() override {}
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onMouseEnter(int x, int y, int ctrl, int shift) override;
  int onMouseLeave(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onKeyDown(int key) override;
  int onTimer(int id) override;
  int onSize(int width, int height) override;
  int paint(QX_GUI::PaintStruct* context) override;

  int commandId() const { return id; }
  int getState() const { return state; }
  int getHover() const { return hover; }
  int entries() const { return entryCount; }
  int chosen() const { return chosenEntry; }
  const char* toolTip() const { return tip; }
  TBFlyout* getFlyout() const { return flyout.get(); }
  bool isCaptured() const { return captured; }

 private:
  friend class ToolBar;
  friend class TBFlyout;
  void choose(int entry);
  void restoreToolTip();
  void repaint();

  ToolBarNotify* listener = nullptr;
  int id = 0;
  int kind = 0;
  int state = 0;
  int hover = 0;
  bool visible = true;
  int entryCount = 1;
  int chosenEntry = 0;
  char tip[50] = {};
  int firstIcon = 0;
  ToolBar* owner = nullptr;
  std::unique_ptr<TBFlyout> flyout;
  QX_GUI::Timer* timer = nullptr;
  bool captured = false;
  bool leaveTracking = false;
};

class ToolBar : public QX_GUI::GenWnd {
 public:
  ToolBar() { setClassName("VUZ:TOOLBAR"); }
  ~ToolBar() override;

  // layout: one byte per button, zero-terminated; strip: stripWidth x
  // stripHeight RGBA holding as many icons as the bytes add up to; texts:
  // null or one per icon.
  void setButtons(ToolBarNotify* listener, const char* layout, int buttonSize, int firstId, const unsigned char* strip,
                  int stripWidth, int stripHeight, const char* const* texts, bool flyoutsOpenUp);
  void setUniformButtons(ToolBarNotify* listener, int count, int buttonSize, int firstId, const unsigned char* strip,
                         int stripWidth, int stripHeight, const char* const* texts);
  void setButtonKind(int id, int kind);
  void setButtonState(int id, int state);
  int buttonState(int id);
  void setButtonIconIndex(int id, int index);
  int buttonIconIndex(int id);
  int setButtonVisible(int id, bool visible);
  void clearButtonHover(int id);
  int totalWidth() const;
  int buttonSize() const { return size; }
  void setButtonSize(int size);

  int buttonCount() const { return int(buttons.size()); }
  TBButtonInfo* button(int index) const { return buttons[size_t(index)].get(); }
  TBButtonInfo* find(int id) const;
  ToolBarNotify* getNotify() const { return listener; }
  // Icon k of the normal or the grey copy: iconWidth x iconHeight RGBA.
  const unsigned char* icon(int k, bool disabled) const;
  int iconW() const { return iconWidth; }
  int iconH() const { return iconHeight; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onKeyDown(int key) override;
  int wantsPaint(QX_GUI::PaintStruct*) override { return 1; }

 private:
  void placeButtons();

  ToolBarNotify* listener = nullptr;
  std::vector<std::unique_ptr<TBButtonInfo>> buttons;
  int size = 0;
  int firstId = 0;
  int iconWidth = 0, iconHeight = 0;
  std::vector<unsigned char> normalIcons, disabledIcons;
};
