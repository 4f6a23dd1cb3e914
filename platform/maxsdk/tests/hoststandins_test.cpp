// The host services the point-editing controls use: undo of tab structure,
// tabs that grow on Resize, the colour picker in both forms with its live
// callback, display gamma and the main window.
#include <gtest/gtest.h>

#include "max/max.h"
#include "max/render/gamma.h"
#include "max/ui/hsvdlg.h"

namespace {
constexpr ParamID kFloats = 0, kColours = 1, kNodes = 2;

// Each test starts with four entries in both tabs, floats 1 to 4 and reds of the same values, and
// with an empty undo history.
class TabUndo : public ::testing::Test {
 protected:
  ParamBlockDesc2 desc{0, u"tabs", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
                         b.param<TYPE_FLOAT_TAB>(kFloats, u"floats", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_RGBA_TAB>(kColours, u"colours", P_VARIABLE_SIZE, 0);
                       }};
  IParamBlock2* pb = nullptr;
  void SetUp() override {
    theHold.ClearUndoHistory();
    pb = CreateParameterBlock2(&desc, nullptr);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
      // Append returns the index of the entry it adds, and SetValue writes to that index, so 1.0
      // lands at 0 and 4.0 at 3.
      pb->SetValue(kFloats, 0, v, pb->Append(kFloats, 1));
      pb->SetValue(kColours, 0, Color(v, 0.0f, 0.0f), pb->Append(kColours, 1));
    }
  }
  void TearDown() override {
    pb->DeleteMe();
    // The history is shared by all tests, so steps recorded here must not stay for the next one to
    // undo.
    theHold.ClearUndoHistory();
  }
  std::vector<float> floats() {
    std::vector<float> v;
    for (int i = 0; i < pb->Count(kFloats); ++i) v.push_back(pb->GetFloat(kFloats, 0, i));
    return v;
  }
};
}  // namespace

TEST_F(TabUndo, DeletionsAndInsertionsUnderTheHoldAreUndoneAndRedoneWithTheirValues) {
  // The cases run in turn on one block. Each expects to start from 1, 2, 3, 4, which the last Undo
  // of the case before it restores.
  const struct {
    const char* name;
    std::function<void(IParamBlock2*)> edit;
    std::vector<float> after;
  } cases[] = {
      {"delete two in the middle", [](IParamBlock2* b) { b->Delete(kFloats, 1, 2); }, {1, 4}},
      {"insert and set",
       [](IParamBlock2* b) {
         b->Insert(kFloats, 1, 1);
         b->SetValue(kFloats, 0, 9.0f, 1);
       },
       {1, 9, 2, 3, 4}},
      {"grow, insert, drop the surplus",
       [](IParamBlock2* b) {
         // Resize gives 1, 2, 3, 4, 0 and the insertion makes six entries. With 7 written at the
         // front, deleting index 5 drops the 0 that Resize added.
         b->Resize(kFloats, 5);
         b->Insert(kFloats, 0, 1);
         b->SetValue(kFloats, 0, 7.0f, 0);
         b->Delete(kFloats, b->Count(kFloats) - 1, 1);
       },
       {7, 1, 2, 3, 4}},
      {"set count to zero and back",
       [](IParamBlock2* b) {
         // Emptying the tab discards its values, so growing it again gives two zeros, not 1 and 2.
         // Undo must still bring back all four.
         b->SetCount(kFloats, 0);
         b->SetCount(kFloats, 2);
       },
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    theHold.Begin();
    c.edit(pb);
    theHold.Accept(u"edit");
    EXPECT_EQ(floats(), c.after);
    // Everything between Begin and Accept is one step, so a single Undo reverts several edits
    // together.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(floats(), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(floats(), c.after);
    ASSERT_TRUE(theHold.Undo());
  }
  // Colours come back as colours; outside a hold nothing is recorded.
  theHold.Begin();
  pb->Delete(kColours, 0, 1);
  theHold.Accept(u"colours");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetColor(kColours, 0, 0), Color(1.0f, 0.0f, 0.0f));
  // Counted after the undo above, so the only thing that could change the number is the deletion
  // made without Begin.
  const int steps = theHold.UndoCount();
  pb->Delete(kFloats, 0, 1);
  EXPECT_EQ(theHold.UndoCount(), steps);
}

TEST_F(TabUndo, ResizeGrowsWithDefaultsAndNeverShrinks) {
  pb->Resize(kFloats, 6);
  EXPECT_EQ(floats(), (std::vector<float>{1, 2, 3, 4, 0, 0}));
  pb->Resize(kFloats, 2);
  EXPECT_EQ(pb->Count(kFloats), 6);
}

namespace {
// Records what the picker reports through either ColorChanged overload. The -1 in accepted tells a
// ButtonUp that never came from a cancel (0) or an accept (1).
struct Heard final : HSVCallback {
  std::vector<DWORD> refs;
  std::vector<AColor> colours;
  int downs = 0, ups = 0, accepted = -1;
  void ButtonDown() override { ++downs; }
  void ButtonUp(BOOL accept) override {
    ++ups;
    accepted = accept;
  }
  void ColorChanged(DWORD c, BOOL) override { refs.push_back(c); }
  void ColorChanged(AColor c, BOOL) override { colours.push_back(c); }
};
}  // namespace

TEST(HostColourPicker, BothFormsReportLiveChangesAndKeepTheColourWhenCancelled) {
  // The checks at the end index the log from 0 and expect three entries, so earlier ones must go
  // first.
  hostdriver::ClearColourDialogLog();
  HWND owner = GetCOREInterface()->GetMAXHWnd();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(GetCOREInterface()->GetMAXHWnd(), owner) << "one main window";

  DWORD ref = 0x00112233;
  Heard a;
  // The queued pick moves through red, then blue, and accepts. Both reach the callback, and the
  // last one ends up in ref.
  hostdriver::QueueColourPick({{AColor(1.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 0.0f, 1.0f, 1.0f)}, true});
  EXPECT_EQ(HSVDlg_Do(owner, &ref, nullptr, &a, u"Pick"), 1);
  EXPECT_EQ(ref, 0x00FF0000u) << "blue in the third byte";
  EXPECT_EQ(a.refs, (std::vector<DWORD>{0x000000FFu, 0x00FF0000u}));
  EXPECT_EQ(a.downs, 1);
  EXPECT_EQ(a.accepted, 1);

  AColor colour(0.25f, 0.5f, 0.75f, 0.0f);
  Heard b;
  // The false cancels the pick: the callback still hears the grey once, but the caller's colour
  // stays as it was.
  hostdriver::QueueColourPick({{AColor(0.5f, 0.5f, 0.5f, 0.5f)}, false});
  EXPECT_EQ(HSVDlg_Do(owner, &colour, nullptr, &b, u"Gradient Color"), 0);
  EXPECT_EQ(colour, AColor(0.25f, 0.5f, 0.75f, 0.0f)) << "cancelled: unchanged";
  ASSERT_EQ(b.colours.size(), 1u);
  EXPECT_EQ(b.accepted, 0);
  // This call has neither a queued pick nor a callback, yet it still adds the third log entry.
  EXPECT_EQ(HSVDlg_Do(owner, &colour, nullptr, nullptr, u"Nobody"), 0) << "nothing queued: cancelled";

  const auto& log = hostdriver::ColourDialogLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].title, u"Pick");
  EXPECT_FALSE(log[0].alphaForm);
  EXPECT_EQ(log[1].owner, owner);
  EXPECT_TRUE(log[1].alphaForm);
  EXPECT_EQ(log[1].initial, AColor(0.25f, 0.5f, 0.75f, 0.0f));
  EXPECT_FALSE(log[1].accepted);
  hostdriver::ClearColourDialogLog();
}

TEST(HostGamma, DisplayGammaIsOffUntilEnabledAndRefusesValuesThatAreNotPositive) {
  GammaMgr g;
  EXPECT_FALSE(g.IsEnabled());
  g.Enable(TRUE);
  g.SetDisplayGamma(1.8f);
  EXPECT_EQ(g.GetDisplayGamma(), 1.8f);
  // Infinity is above zero and NaN fails every comparison, so a plain test for values at or below
  // zero would let both through.
  for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    g.SetDisplayGamma(bad);
    EXPECT_EQ(g.GetDisplayGamma(), 1.8f);
  }
}
