// The options element: the options text (DWA level and its clamps, other
// compressions, metadata, under a comma locale), the compression code, and
// what registration writes into the renderer (text pointer, flags, deep
// merge settings), registering no channel.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "kalo/core.h"
#include "kalo/outputoptions.h"
#include "max/max.h"
#include "optionre.h"
#include "win32/driver.h"

namespace {

using namespace KaloOptionRE;

TEST(OptionRE, CompressionCode) {
  const int cases[][2] = {{0, 1}, {2, 3}, {9, 10}, {10, 0}, {11, 0}, {-1, 0}, {-5, 0}, {1000, 0}};
  for (const auto& c : cases) EXPECT_EQ(compressionCode(c[0]), c[1]) << c[0];
}

TEST(OptionRE, OptionsText) {
  struct Case {
    int code;
    bool dwa;
    float level;
    const char* meta;
    const char* text;
  };
  const Case cases[] = {
      {10, true, 45.0f, "", "dwaCompressionLevel=4.50000000e+01;"},
      {9, true, 45.0f, "", "dwaCompressionLevel=4.50000000e+01;"},
      {10, true, 2e6f, "", "dwaCompressionLevel=1.00000000e+06;"},
      {10, true, -3.0f, "", "dwaCompressionLevel=0.00000000e+00;"},
      {4, true, 45.0f, "", ""},
      {10, false, 45.0f, "", ""},
      {4, true, 45.0f, "owner=Kalo;", "owner=Kalo;"},
      {10, true, 0.5f, "caf\xc3\xa9=1;", "dwaCompressionLevel=5.00000000e-01;caf\xc3\xa9=1;"},
  };
  for (const Case& c : cases) EXPECT_EQ(optionsText(c.code, c.dwa, c.level, c.meta), c.text) << c.code;
}

TEST(OptionRE, OptionsTextUnderACommaLocale) {
  // A locale with a decimal comma, where the machine has one; the text
  // keeps its point, and the process's locale is left as it was.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"})
    if ((comma = std::setlocale(LC_NUMERIC, name))) break;
  std::string text;
  std::thread t([&text] { text = optionsText(10, true, 45.0f, ""); });
  t.join();
  EXPECT_EQ(text, "dwaCompressionLevel=4.50000000e+01;");
  const char* now = std::setlocale(LC_NUMERIC, nullptr);
  if (comma) {
    EXPECT_STREQ(now, comma);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

struct Registration : ::testing::Test {
  Registration() {
    element = static_cast<KaloOptionREElement*>(static_cast<Animatable*>(optionClassDesc()->Create(FALSE)));
  }
  ~Registration() override { element->DeleteMe(); }
  IParamBlock2* pb() { return element->GetParamBlock(0); }
  KUtils::KaloSequenceData& seq() { return *core.getSequenceData(); }
  KaloOptionREElement* element;
  KUtils::KaloCore core;
};

TEST_F(Registration, Defaults) {
  EXPECT_EQ(pb()->GetInt(KaloElements::kFilterOn, 0), 0);
  EXPECT_EQ(pb()->GetInt(kExrCompression, 0), 2);
  EXPECT_EQ(pb()->GetFloat(kDwaCompressionLevel, 0), 45.0f);
  const int before = core.getChannelCount();
  EXPECT_EQ(element->registerChannel(&core, 0), -1);
  EXPECT_EQ(core.getChannelCount(), before) << "no channel";
  EXPECT_EQ(seq().exrCompression, 3);
  EXPECT_EQ(seq().exrOptionsText, nullptr) << "nothing set: null";
  EXPECT_EQ(seq().outputFlags, unsigned(KUtils::kOutputDeepAlphaMono));
  EXPECT_EQ(seq().unfilteredFragmentMode, 0);
}

TEST_F(Registration, WritesTheRendererSettings) {
  pb()->SetValue(kExrCompression, 0, 9);
  pb()->SetValue(kUseDwaCompressionLevel, 0, 1);
  pb()->SetValue(kDwaCompressionLevel, 0, 45.0f);
  pb()->SetValue(kExrMetadata, 0, u"note=\u00e9;");
  pb()->SetValue(kExrAutoDataWindow, 0, 1);
  pb()->SetValue(kExrMultipart, 0, 1);
  pb()->SetValue(kUnfilteredFragmentMode, 0, 1);
  pb()->SetValue(kDeepMergeFragmentMode, 0, 1);
  pb()->SetValue(kDeepMergeZDepthThreshold, 0, 0.25f);
  pb()->SetValue(kDeepAlphaColors, 0, 2);
  element->registerChannel(&core, 0);
  EXPECT_EQ(seq().exrCompression, 10);
  ASSERT_NE(seq().exrOptionsText, nullptr);
  EXPECT_STREQ(seq().exrOptionsText, "dwaCompressionLevel=4.50000000e+01;note=\xc3\xa9;");
  EXPECT_EQ(seq().exrOptionsText, element->getOptionsText().c_str());
  EXPECT_EQ(seq().outputFlags, unsigned(0x200 | 0x2000 | 0x800 | 0x1000));
  EXPECT_EQ(seq().unfilteredFragmentMode, 1);
  EXPECT_EQ(core.deepMerge.fragmentMode, 1);
  EXPECT_EQ(core.deepMerge.zDepthThreshold, 0.25f);
  // RGB alone clears the mono bit; the data-window and multi-part flags
  // stay once set.
  pb()->SetValue(kDeepAlphaColors, 0, 1);
  pb()->SetValue(kExrAutoDataWindow, 0, 0);
  pb()->SetValue(kExrCompression, 0, 3);
  pb()->SetValue(kExrMetadata, 0, u"");
  element->registerChannel(&core, 0);
  EXPECT_EQ(seq().outputFlags, unsigned(0x200 | 0x2000 | 0x1000));
  EXPECT_EQ(seq().exrOptionsText, nullptr) << "ZIP with a level: no text";
  // Compression 10 or more by script: code 0.
  pb()->SetValue(kExrCompression, 0, 12);
  element->registerChannel(&core, 0);
  EXPECT_EQ(seq().exrCompression, 0);
  // No renderer core: nothing written, no crash.
  EXPECT_EQ(element->registerChannel(nullptr, 0), -1);
}

}  // namespace

// The rollout: the four drop-downs list the texts of the element's string
// table in item order and show the block's value; picking an item sets the
// parameter; the metadata edit box shows and takes the text.
TEST_F(Registration, TheRolloutShowsAndEditsTheDropDownsAndTheMetadata) {
  IRenderElementParamDlg* dlg = element->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  IParamMap2* map = pb()->GetMap(0);
  ASSERT_NE(map, nullptr);
  const auto controlOf = [&](ParamID id) -> HWND {
    const ParamDef* d = pb()->GetDesc()->FindParamDef(id);
    const ParamUIDef* ui = d ? d->UIFor(0) : nullptr;
    return ui && !ui->ctrl_ids.empty() ? GetDlgItem(map->GetHWnd(), ui->ctrl_ids[0]) : nullptr;
  };
  const auto textsOf = [](HWND combo) {
    std::vector<std::u16string> out;
    const int n = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      WCHAR buf[64] = {0};
      SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
      out.emplace_back(buf);
    }
    return out;
  };
  struct List {
    ParamID id;
    std::vector<std::u16string> texts;
    int selected;  // the default's item
    int pick;
  };
  const List lists[] = {
      {kUnfilteredFragmentMode, {u"Best coverage", u"Closest to camera"}, 0, 1},
      {kExrCompression, {u"None", u"RLE", u"ZIPS", u"ZIP", u"PIZ", u"PXR24", u"B44", u"B44A", u"DWAA", u"DWAB"}, 2, 9},
      {kDeepMergeFragmentMode, {u"By render ID", u"By Z-depth", u"None"}, 0, 2},
      {kDeepAlphaColors, {u"Mono", u"RGB", u"Mono + RGB"}, 0, 1},
  };
  for (const List& l : lists) {
    SCOPED_TRACE(l.id);
    HWND combo = controlOf(l.id);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(textsOf(combo), l.texts);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), l.selected);
    win32::PickComboEntry(combo, l.pick);
    EXPECT_EQ(pb()->GetInt(l.id, 0), l.pick);
  }
  // A value set by script shows in its drop-down.
  pb()->SetValue(kDeepAlphaColors, 0, 2);
  map->Invalidate(kDeepAlphaColors);
  EXPECT_EQ(SendMessageW(controlOf(kDeepAlphaColors), CB_GETCURSEL, 0, 0), 2);
  // The metadata edit box.
  HWND edit = controlOf(kExrMetadata);
  ASSERT_NE(edit, nullptr);
  win32::TypeText(edit, u"owner=kalo;");
  EXPECT_EQ(std::u16string(pb()->GetStr(kExrMetadata, 0)), u"owner=kalo;");
  pb()->SetValue(kExrMetadata, 0, u"shot=12;");
  map->Invalidate(kExrMetadata);
  WCHAR shown[64] = {0};
  GetWindowTextW(edit, shown, 64);
  EXPECT_EQ(std::u16string(shown), u"shot=12;");
  dlg->DeleteThis();
}
