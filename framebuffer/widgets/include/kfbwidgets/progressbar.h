#pragma once
// A caption and a horizontal bar that a long task drives through the
// utility's progress interface. Messages sent to it are dropped; the bar's
// filled part shows only while a run is in progress (between beginProgress
// and endProgress), so a finished or never started bar is an empty frame.
#include "kutils/progress.h"
#include "qxgui/genwnd.h"
#include "qxgui/widgets.h"

namespace KFBWidgets {

class ProgressBar : public QX_GUI::GenWnd, public KUtils::ProgressCallback {
 public:
  ProgressBar() { setClassName("VUZ:PROGRESSBAR"); }

  int firstQuery() override { return 1; }
  int secondQuery() override { return 1; }
  void setTotal(int n) override { total = n; }
  int getTotal() override { return total; }
  void setProgress(int n) override;
  int getProgress() override { return progress; }
  void notify1() override {}
  void setText(const char* text) override;
  int getAbort() override { return auxiliary; }
  int queryAbort() override { return auxiliary; }
  void setAbort(int n) override { auxiliary = n; }
  int needsUpdates() override { return 1; }
  void update() override {}
  int thirdQuery() override { return 0; }
  void notify2() override {}
  void message(int, int, const char*, ...) override {}
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  void beginProgress() override;
  void endProgress() override;

  bool isActive() const { return active != 0; }
  QX_GUI::LabelWnd* getCaption() const { return caption; }
  // The caption's text as last set.
  const char* captionText() const { return captionValue.ptr() ? captionValue.ptr() : ""; }
  // The bar's filled width for a bar `barWidth` pixels wide (0 when idle).
  int filledWidth(int barWidth) const;

  int enable(int flag) override;
  int onCreate() override;
  int onSize(int width, int height) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  void repaintNow();
  void setCaption(const char* text);

  int total = 0;
  int progress = 0;
  int auxiliary = 0;
  QX_GUI::LabelWnd* caption = nullptr;
  int enabled = 1;
  int frameColour = 0x505050;
  int fillColour = 0xA0FAA0;
  int active = 0;
  KUtils::CharString captionValue{"Update Control"};
};

}  // namespace KFBWidgets
