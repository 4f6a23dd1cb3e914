// The toon's rollout: its dialog carries every control the parameter block
// binds, with the rollout's English texts, and shows the block's values.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hostentry/module.h"
#include "max/params/iparamm2.h"
#include "max/ui/custcont.h"
#include "toon.h"
#include "win32/dlgtemplate.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace {

using namespace KaloToonFx;

// Reads the dialog from the module's resources without opening a window. Returns false if dialog
// 107 is missing or cannot be parsed; the error text is not passed on.
bool parseRollout(win32::DialogTemplate& t) {
  const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), 107);
  if (!r) return false;
  std::string error;
  // The length is worked out from the template's own contents and bounds what the parser may read.
  const size_t size = win32::DialogTemplateSize(reinterpret_cast<const ::DLGTEMPLATE*>(r->bytes));
  return win32::ParseDialogTemplate(r->bytes, size, t, error);
}

TEST(ToonRollout, TheDialogHoldsEveryBoundControlAndTheTexts) {
  win32::DialogTemplate t;
  ASSERT_TRUE(parseRollout(t));
  std::set<DWORD> ids;
  std::set<std::u16string> texts;
  for (const win32::DialogItem& i : t.items) {
    // Labels may share the id -1, which appears as 0xFFFF in its 16-bit form. These are tested
    // first and so never reach insert(). Any other id must be new, because GetDlgItem finds only
    // one control per id.
    EXPECT_TRUE(i.id == DWORD(-1) || i.id == 0xFFFF || ids.insert(i.id).second) << "control " << i.id << " twice";
    texts.insert(i.title);
  }
  ParamBlockDesc2* d = toonClassDesc()->GetParamBlockDesc(0);
  ASSERT_NE(d, nullptr);
  int bound = 0;
  // Walks parameters by index and turns each index into its id, since ids need not run from 0
  // without gaps.
  for (int k = 0; k < d->Count(); k++)
    for (const ParamUIDef& u : d->GetParamDef(d->IndextoID(k)).ui)
      for (int c : u.ctrl_ids) {
        EXPECT_TRUE(ids.count(DWORD(c))) << "parameter " << d->IndextoID(k) << " control " << c;
        bound++;
      }
  // Keeps the test from passing on a block that binds no controls, where the loops above would
  // check nothing.
  EXPECT_GT(bound, 0);
  // The list box and its buttons are the dialog procedure's, not the block's.
  for (int c : {1032, 1033, 1034, 1038}) EXPECT_TRUE(ids.count(DWORD(c))) << c;
  // Whole titles are compared, so the colon counts: "Opacity:" and "Opacity" are two different
  // texts and both must be there.
  for (const char16_t* s : {u"Basic parameters",
                            u"Line color:",
                            u"Normal threshold:",
                            u"Pixels:",
                            u"World:",
                            u"Overlap threshold:",
                            u"Do reflections/refractions",
                            u"Opacity:",
                            u"Trace bias:",
                            u"Hide inner edges",
                            u"Compensate camera exposure",
                            u"Maps",
                            u"Color",
                            u"Width",
                            u"Distortion",
                            u"Opacity",
                            u"Include/exclude objects",
                            u"Objects/Layers",
                            u"Add",
                            u"Remove",
                            u"Type:"})
    EXPECT_TRUE(texts.count(s)) << std::string(s, s + std::char_traits<char16_t>::length(s));
}

TEST(ToonRollout, OpensOnTheBlockAndShowsItsValues) {
  auto* toon = new SkeletonAtmospheric();
  // The values are written before the dialog is made, so the controls must pick them up while it
  // opens.
  toon->pblock->SetValue(linePixels, 0, 2.5f);
  toon->pblock->SetValue(hideInnerEdges, 0, TRUE);
  toon->pblock->SetValue(widthType, 0, int(kWorld));
  toon->pblock->SetValue(excludeListType, 0, 1);
  // Opened without toonDlgProc(), unlike in the list tests: what the controls show here comes from
  // the block's bindings alone.
  IParamMap2* map = CreateMParamMap2(0, toon->pblock, nullptr, KaloHostEntry::moduleHandle(), nullptr, nullptr, nullptr,
                                     107, u"KaloToon parameters", 0);
  ASSERT_NE(map, nullptr);
  HWND w = map->GetHWnd();
  ASSERT_NE(w, nullptr);
  ISpinnerControl* spin = GetISpinner(GetDlgItem(w, 1004));
  ASSERT_NE(spin, nullptr);
  EXPECT_FLOAT_EQ(spin->GetFVal(), 2.5f);
  ReleaseISpinner(spin);
  spin = GetISpinner(GetDlgItem(w, 1001));
  ASSERT_NE(spin, nullptr);
  // This test never writes a value of 0.7, so the spinner must be showing a default of the block.
  EXPECT_FLOAT_EQ(spin->GetFVal(), 0.7f);
  ReleaseISpinner(spin);
  EXPECT_EQ(IsDlgButtonChecked(w, 1037), UINT(BST_CHECKED));
  // Unchecked controls are tested next to checked ones, so a dialog that checked everything would
  // fail.
  EXPECT_EQ(IsDlgButtonChecked(w, 1007), UINT(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(w, 1031), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(w, 1030), UINT(BST_UNCHECKED));
  // The dialog is bound to the toon's block, so it is destroyed before the toon.
  DestroyMParamMap2(map);
  toon->DeleteMe();
}

}  // namespace
