// The curve editor's curve set and its undo history.
#include "kfbcurves/curveset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kutils/memorystream.h"

namespace {

// recordStep copies the current state and makes the copy current, so an edit belongs after the
// call; made before it, the edit would end up in the state that undo returns to.
TEST(CurveSetHistory, KeepsFiveStepsWithTheirLabelsAndRestoresTheState) {
  BezierBaseControl c;
  c.setMaxSteps(5);
  c.addCurve();
  c.currentSnapshot().selectedCurve = 0;
  c.currentSnapshot().valueX = {0.0f, 1.0f, 10.0f, 110.0f, 0.01f};
  const char* labels[] = {"Add Point", "Move", "Delete Point", "Set Type", "Move Handle", "Move Again"};
  // The start and six steps make seven states with 2 to 8 keys. The two oldest are dropped, which
  // leaves those with 4 to 8 keys at indices 0 to 4.
  for (int i = 0; i < 6; i++) {
    c.recordStep(labels[i]);
    // Each step edits its own copy: a key at its own place.
    c.curve(0)->insertPoint(0.1f * float(i + 1), 0.5f, 0, false, false);
    c.currentSnapshot().valueX.out1 = float(i + 2);
    c.currentSnapshot().selectedCurve = i % 2 ? 0 : -1;
  }
  // Six steps recorded past the first: only five kept, the fifth current.
  EXPECT_EQ(c.stepCount(), 5);
  EXPECT_EQ(c.stepIndex(), 4);
  EXPECT_STREQ(c.undoLabel(), "Move Again");
  EXPECT_STREQ(c.redoLabel(), "");
  EXPECT_EQ(c.curve(0)->count(), 8);
  c.undo();
  EXPECT_STREQ(c.undoLabel(), "Move Handle");
  EXPECT_STREQ(c.redoLabel(), "Move Again");
  EXPECT_EQ(c.curve(0)->count(), 7);
  // This state was written with i = 4: out1 is 4 + 2 and the selection -1.
  EXPECT_EQ(c.currentSnapshot().valueX.out1, 6.0f);
  EXPECT_EQ(c.currentSnapshot().selectedCurve, -1);
  // More undos than there are states; the surplus ones do nothing.
  for (int i = 0; i < 10; i++) c.undo();
  EXPECT_EQ(c.stepIndex(), 0);
  EXPECT_STREQ(c.undoLabel(), "");
  EXPECT_EQ(c.curve(0)->count(), 4);
  EXPECT_EQ(c.currentSnapshot().valueX.in1, 110.0f);
  c.redo();
  EXPECT_EQ(c.curve(0)->count(), 5);
  EXPECT_EQ(c.redoCount(), 3);
  // A new step after an undo drops what could have been redone.
  c.recordStep("Other");
  EXPECT_EQ(c.redoCount(), 0);
  // The redo above left index 1, so two states remain and the new one makes three.
  EXPECT_EQ(c.stepCount(), 3);
  c.dropCurrentStep();
  EXPECT_EQ(c.stepCount(), 2);
  EXPECT_EQ(c.stepIndex(), 1);
}

TEST(CurveSetHistory, LabelsAreCutAndMaxStepsIsAtLeastTwo) {
  BezierBaseControl c;
  c.setMaxSteps(0);
  EXPECT_EQ(c.getMaxSteps(), 2);
  // Longer than a label can be: 127 characters are kept.
  const std::string label(200, 'L');
  c.recordStep(label.c_str());
  EXPECT_EQ(std::string(c.undoLabel()), std::string(127, 'L'));
}

TEST(CurveSetHistory, ResetReturnsToTheSavedStateAsAStep) {
  BezierBaseControl c;
  c.setMaxSteps(5);
  c.addCurve();
  c.saveResetState();
  c.recordStep("Add Point");
  c.curve(0)->insertPoint(0.5f, 0.9f, 0, false, false);
  // Restoring records a step of its own, so undo brings back the three keys.
  c.restoreResetState();
  EXPECT_STREQ(c.undoLabel(), "Reset");
  EXPECT_EQ(c.curve(0)->count(), 2);
  c.undo();
  EXPECT_EQ(c.curve(0)->count(), 3);
}

TEST(CurveSet, HiddenCurvesAndRemoval) {
  BezierBaseControl c;
  for (int i = 0; i < 3; i++) c.addCurve();
  c.currentSnapshot().curves[1]->hidden = true;
  EXPECT_EQ(c.curveCount(), 2);
  // curve() counts visible curves only, while the curves vector holds hidden ones too: visible
  // position 1 is vector position 2.
  EXPECT_EQ(c.curve(1), c.currentSnapshot().curves[2].get());
  EXPECT_EQ(c.curve(2), nullptr);
  EXPECT_EQ(c.curve(-1), nullptr);
  c.currentSnapshot().selectedCurve = 2;
  // Removing a curve in front of the selected one shifts the selection from 2 to 1, so it still
  // means the same curve.
  c.removeCurve(0);
  EXPECT_EQ(c.currentSnapshot().selectedCurve, 1);
  // The position counts hidden curves: just one curve is visible now, yet position 1 exists. It is
  // the selected one, so the selection becomes -1.
  c.removeCurve(1);
  EXPECT_EQ(c.currentSnapshot().selectedCurve, -1);
  c.removeCurve(7);  // no such position: nothing
  EXPECT_EQ(c.currentSnapshot().curves.size(), 1u);
}

TEST(CurveSet, FilesReplaceTheCurvesOrKeepThem) {
  BezierBaseControl a;
  a.addCurve();
  a.addCurve();
  // The third key tells this curve from a default one after loading.
  a.curve(1)->insertPoint(0.5f, 0.2f, 1, false, false);
  PMemStream s(512);
  s.open();
  ASSERT_TRUE(a.writeBezierFile(s));
  BezierBaseControl b;
  b.addCurve();
  s.seek(0);
  ASSERT_TRUE(b.readBezierFile(s));
  ASSERT_EQ(b.curveCount(), 2);
  EXPECT_EQ(b.curve(1)->count(), 3);
  // A file cut short keeps the curves and the position.
  PMemStream cut(512);
  cut.open();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  s.read(bytes.data(), int(bytes.size()), n);
  // Five bytes short, the file ends inside the last key of the second curve.
  cut.write(bytes.data(), int(bytes.size()) - 5, n);
  cut.seek(0);
  EXPECT_FALSE(b.readBezierFile(cut));
  EXPECT_EQ(cut.tell(), 0);
  EXPECT_EQ(b.curveCount(), 2);
  // A Photoshop file replaces every curve by exactly one.
  PMemStream acv(512);
  acv.open();
  ASSERT_TRUE(a.writeAcvFile(acv));
  acv.seek(0);
  ASSERT_TRUE(b.readAcvFile(acv));
  EXPECT_EQ(b.curveCount(), 1);
  BezierBaseControl empty;
  PMemStream out(64);
  out.open();
  // Without a curve there is nothing to save, and the call reports failure.
  EXPECT_FALSE(empty.writeAcvFile(out));
}

}  // namespace
