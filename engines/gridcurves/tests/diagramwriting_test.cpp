// Edited diagrams written back into the parameter lists: only what differs.
#include "gridcurves/diagramwriting.h"

#include <gtest/gtest.h>

#include "max/core/hold.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Lists by name, every write noted as "name[index]".
struct Lists : TorvinParams {
  // A name belongs in one of the three maps only: getCount answers from the first map that has it,
  // in the order f, n, p3.
  std::map<std::string, std::vector<float>> f;
  std::map<std::string, std::vector<int>> n;
  std::map<std::string, std::vector<std::vector<float>>> p3;
  std::vector<std::string> writes;
  // The map's operator[] creates an empty list for an unknown name, and at() then throws, so a bad
  // name or index fails the test instead of reading garbage.
  int getInt(const char* name, double, int i) override { return n[name].at(size_t(i)); }
  float getFloat(const char* name, double, int i) override { return f[name].at(size_t(i)); }
  void getPoint3(const char* name, double, float out[3], int i) override {
    for (int c = 0; c < 3; ++c) out[c] = p3[name].at(size_t(i))[size_t(c)];
  }
  int getCount(const char* name) override {
    if (f.count(name)) return int(f[name].size());
    if (n.count(name)) return int(n[name].size());
    return int(p3[name].size());
  }
  void setInt(const char* name, int v, double, int i) override {
    n[name].at(size_t(i)) = v;
    writes.push_back(std::string(name) + "[" + std::to_string(i) + "]");
  }
  void setFloat(const char* name, float v, double, int i) override {
    f[name].at(size_t(i)) = v;
    writes.push_back(std::string(name) + "[" + std::to_string(i) + "]");
  }
  void setPoint3(const char* name, const float* v, double, int i) override {
    p3[name].at(size_t(i)) = {v[0], v[1], v[2]};
    writes.push_back(std::string(name) + "[" + std::to_string(i) + "]");
  }
  int setCount(const char* name, int count) override {
    // resize keeps the front and cuts or zero-fills the tail, so removing a middle element takes
    // further writes to move the later ones down.
    if (f.count(name)) f[name].resize(size_t(count), 0);
    if (n.count(name)) n[name].resize(size_t(count), 0);
    if (p3.count(name)) p3[name].resize(size_t(count), {0, 0, 0});
    // Logged even when the count stays the same, and without brackets, so a search for "[0]"
    // matches element writes only.
    writes.push_back(std::string(name) + " count " + std::to_string(count));
    return 1;
  }
};

// P and V are keys into f, K into n; writePowerCurve refuses the three lists when their lengths
// differ.
const char* const P = "tpower_t.tpower_t_p";
const char* const V = "tpower_t.tpower_t_v";
const char* const K = "tpower_t.tpower_t_i";

TEST(DiagramWriting, DeletingAPointShrinksTheListsAndRewritesFromThere) {
  Lists l;
  l.f[P] = {0, 0.25f, 0.5f, 1};
  l.f[V] = {0, 0.5f, 0.7f, 1};
  l.n[K] = {1, 1, 1, 1};
  CurveData edited;
  ASSERT_TRUE(l.getPowerCurve(edited, 0, 2, 1));
  // Point 1 (0.25, 0.5) goes, so (0.5, 0.7) moves to index 1 and (1, 1) to index 2.
  edited.selected[1] = 1;
  edited.deleteSelected();
  ASSERT_TRUE(writePowerCurve(l, 0, 2, 1, edited));
  EXPECT_EQ(l.f[P], (std::vector<float>{0, 0.5f, 1}));
  EXPECT_EQ(l.f[V], (std::vector<float>{0, 0.7f, 1}));
  EXPECT_EQ(l.n[K].size(), 3u);
  for (const std::string& w : l.writes) {
    EXPECT_EQ(w.find("[0]"), std::string::npos) << "before the deleted point: " << w;
  }
  // From the deleted index on, what moved down is written; the kinds, all
  // linear, stay.
  const std::vector<std::string> want{
      std::string(P) + " count 3", std::string(V) + " count 3", std::string(K) + " count 3", std::string(P) + "[1]",
      std::string(V) + "[1]",      std::string(P) + "[2]",      std::string(V) + "[2]"};
  // The order is checked too: the three counts first, then point by point, P before V.
  EXPECT_EQ(l.writes, want);
}

TEST(DiagramWriting, OneMovedValueIsOneWrite) {
  Lists l;
  l.f[P] = {0, 0.5f, 1};
  l.f[V] = {0, 0.5f, 1};
  l.n[K] = {1, 1, 1};
  CurveData edited;
  l.getPowerCurve(edited, 0, 2, 1);
  edited.y[1] = 0.6f;
  ASSERT_TRUE(writePowerCurve(l, 0, 2, 1, edited));
  EXPECT_EQ(l.writes, (std::vector<std::string>{std::string(V) + "[1]"}));
  l.writes.clear();
  // The first call stored 0.6 in the list, so the same curve now compares equal.
  ASSERT_TRUE(writePowerCurve(l, 0, 2, 1, edited));
  EXPECT_TRUE(l.writes.empty()) << "nothing differs";
  // A channel without curves, or lists of unequal length: nothing written.
  EXPECT_FALSE(writePowerCurve(l, 0, 2, 4, edited));
  // K now has four entries against three in P and V.
  l.n[K].push_back(1);
  EXPECT_FALSE(writePowerCurve(l, 0, 2, 1, edited));
  EXPECT_TRUE(l.writes.empty());
}

TEST(DiagramWriting, ColourCurvesWriteChangedKeysOnly) {
  Lists l;
  const char* pos = "ecolor_t.ecolor_tp";
  const char* col = "ecolor_t.ecolor_tc";
  l.f[pos] = {0, 1};
  l.p3[col] = {{0, 0, 0}, {1, 1, 1}};
  ColorCurveData edited;
  ASSERT_TRUE(l.getColorCurve(edited, 0, 0, 1));
  edited.green.knots[1].value = 0.5f;
  ASSERT_TRUE(writeColorCurve(l, 0, 0, 1, edited));
  // A colour is written whole: changing green alone gives one write of {1, 0.5, 1}.
  EXPECT_EQ(l.writes, (std::vector<std::string>{std::string(col) + "[1]"}));
  EXPECT_EQ(l.p3[col][1], (std::vector<float>{1, 0.5f, 1}));
  l.writes.clear();
  edited.insertPoint(0.5f, Rgb{0.2f, 0.3f, 0.4f});
  ASSERT_TRUE(writeColorCurve(l, 0, 0, 1, edited));
  EXPECT_EQ(l.f[pos], (std::vector<float>{0, 0.5f, 1}));
  // Three positions and three colours make the six, key 0 included although its values did not
  // change.
  EXPECT_EQ(l.writes.size(), 2u + 6u) << "two counts, then every element";
}

}  // namespace

namespace {

// Lists whose writes are undoable, as the host's parameter blocks are.
struct UndoableLists : Lists {
  struct Undoable : RestoreObj {
    // Points at the vector inside the map, which stays put when other names are added, but must
    // not be used after the lists are gone.
    std::vector<float>* list;
    size_t i;
    float before, after;
    // Writes straight into the vector, so undoing neither records a new step nor adds to writes.
    void Restore(int) override { (*list)[i] = before; }
    void Redo() override { (*list)[i] = after; }
  };
  void setFloat(const char* name, float v, double t, int i) override {
    auto* r = new Undoable();
    r->list = &f[name];
    r->i = size_t(i);
    // Must be read before Lists::setFloat below overwrites the element.
    r->before = f[name].at(size_t(i));
    r->after = v;
    theHold.Put(r);
    Lists::setFloat(name, v, t, i);
  }
};

TEST(DiagramUndo, AWholeDragIsOneStepAndUndoRestoresTheList) {
  // theHold is global, so steps left by other tests would spoil the counts below.
  theHold.ClearUndoHistory();
  UndoableLists l;
  l.f[P] = {0, 0.5f, 1};
  l.f[V] = {0, 0.5f, 1};
  l.n[K] = {1, 1, 1};
  CurveData edited;
  l.getPowerCurve(edited, 0, 2, 1);
  DiagramUndoStep step;
  // Code 0 opens the step, the 1s continue it and 2 closes it. Five writes take the value from 0.5
  // to about 0.75, each with its own record, so undo must end on the oldest one's 0.5.
  for (int code : {0, 1, 1, 1, 2}) {
    edited.y[1] += 0.05f;
    step.change(code, [&] { writePowerCurve(l, 0, 2, 1, edited); });
  }
  EXPECT_FALSE(step.isOpen());
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Parameter Change"));
  // A copy, since Undo changes the list in place.
  const std::vector<float> after = l.f[V];
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(l.f[V], (std::vector<float>{0, 0.5f, 1})) << "exactly the table before the drag";
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(l.f[V], after);
  // A one-step change (an insertion's code 3) is one step of its own.
  edited.y[2] = 0.9f;
  // The redone list matches edited except at index 2, so only that value is written.
  step.change(3, [&] { writePowerCurve(l, 0, 2, 1, edited); });
  EXPECT_EQ(theHold.UndoCount(), 2);
  // Codes 1 and 2 alone open nothing.
  step.change(1, [] {});
  step.change(2, [] {});
  EXPECT_EQ(theHold.UndoCount(), 2);
  // The records point into l, so they have to go before l is destroyed at the end of the test.
  theHold.ClearUndoHistory();
}

}  // namespace
