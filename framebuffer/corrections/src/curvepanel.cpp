/*
 * Puts a curve editor inside a rollout panel: onCreate builds and configures it, and onSize fits
 * it to the content rectangle, so onCreate has to leave editor either fully created or null.
 */
#include "kfbcorrections/curvepanel.h"

#include "qxgui/layout.h"

namespace KFBCorrections {

CurveWnd::CurveWnd() { setClassName("VUZ:CURVE"); }

int CurveWnd::onCreate() {
  RolloutWnd::onCreate();
  setTitle("Curve");
  editor = new BezierControl;
  editor->resetCurves(true);
  editor->addCurve();
  const std::uint32_t system7 = getSystemColor(7);
  if (BezierCurve* c = editor->curve(0)) {
    c->lineColor = system7;
    c->lineWidth = 2;
    c->setStep(0.0001f);
  }
  editor->snapToGrid = 0;
  editor->gridColor = editor->majorGridColor = editor->xGridColor = system7;
  editor->yLabelColor = editor->xLabelColor = system7;
  editor->saveResetState();
  // A window object without a native window is not deleted by the GUI
  // thread: the panel drops it itself.
  if (container) editor->setBackgroundColour(static_cast<std::int32_t>(container->getBackgroundColor()));
  // The container test comes first so that create is never given a null parent. editor is cleared
  // after deletion because onSize tests that pointer.
  if (!container || editor->create(getHandler(), container, 24, 0, 0, 0, 0, "") != 0) {
    delete editor;
    editor = nullptr;
    return -1;
  }
  editor->setBackgroundColour(static_cast<std::int32_t>(container->getBackgroundColor()));
  editor->layout();
  editor->fitAll();
  return -1;
}

int CurveWnd::onSize(int width, int height) {
  RolloutWnd::onSize(width, height);
  // Without a native window there is nothing to arrange, so only the base class resizing takes
  // effect.
  if (!editor || !editor->getNativeWindow()) return 0;
  QX_GUI::Rect r;
  getContentRect(r);
  QX_GUI::Layout contents(0, "Contents", nullptr);
  contents.addChild(editor).flags = 2;
  contents.arrange(r.x, r.y, r.width, r.height);
  return 0;
}

}  // namespace KFBCorrections
