// Dialog templates built in memory and the message box made from one: the
// bytes against a table worked out by hand, the box's buttons and check box
// through the stand-in, the link, and the mute bits on a test table.
#include "controls/messagedialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/mutebits.h"
#include "win32/dlgtemplate.h"
#include "win32/driver.h"
#include "win32/memory.h"

namespace {
// Copies the whole global block, so padding after the last item is compared too. The caller keeps
// ownership of the template and still has to free it.
std::vector<BYTE> bytesOf(DLGTEMPLATE* t) {
  const size_t n = GlobalSize(t);
  std::vector<BYTE> out(n);
  std::memcpy(out.data(), t, n);
  return out;
}

// A number expected at a byte offset, stored low byte first in the given count of bytes.
struct Field {
  size_t offset;
  int size;
  std::uint32_t value;
};
// A UTF-16 text expected at a byte offset. Its terminator is not listed, since unlisted bytes must
// be zero anyway.
struct Text {
  size_t offset;
  std::u16string text;
};

// Every byte of the template is accounted for: fields, texts (with their
// terminators), and zero padding everywhere else.
void expectLayout(const std::vector<BYTE>& bytes, size_t size, const std::vector<Field>& fields,
                  const std::vector<Text>& texts) {
  // A wrong length has to stop the check here, because the last loop indexes bytes up to size.
  ASSERT_EQ(bytes.size(), size);
  // Starting from zero means that a byte named by no field or text is still checked. A field whose
  // value is zero, such as the help id at 4, can therefore be left out of a table.
  std::vector<int> expect(size, 0);
  // The low byte comes first: 391 is 0x0187, so a two-byte field expects 0x87 and then 0x01.
  for (const Field& f : fields)
    for (int i = 0; i < f.size; ++i)
      expect[f.offset + static_cast<size_t>(i)] = static_cast<int>((f.value >> (8 * i)) & 0xFF);
  for (const Text& t : texts) {
    for (size_t i = 0; i < t.text.size(); ++i) {
      expect[t.offset + 2 * i] = t.text[i] & 0xFF;
      expect[t.offset + 2 * i + 1] = t.text[i] >> 8;
    }
  }
  for (size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[i], expect[i]) << "byte " << i;
}

// Queued user actions and the shell log live outside the test object, so they are emptied before
// each test. The actions are emptied afterwards as well, so that one left unused cannot act on a
// later test's box.
class MessageDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ClearUserActions();
    win32::ClearShellLog();
  }
  void TearDown() override { win32::ClearUserActions(); }
};

// A test integer table.
struct Table : MuteTable {
  std::vector<int> v;
  // Lowering this makes append fail, which is how a table that cannot grow is simulated.
  int limit = 1000;
  int count() override { return static_cast<int>(v.size()); }
  // Does no range check, so an index has to be compared with count before it is passed in.
  int get(int i) override { return v[static_cast<size_t>(i)]; }
  // A new entry is zero, meaning 32 clear bits. A refusal leaves the table as it was.
  bool append() override {
    if (count() >= limit) return false;
    v.push_back(0);
    return true;
  }
  void set(int i, int x) override { v[static_cast<size_t>(i)] = x; }
};
}  // namespace

TEST(DialogTemplate, AnEmptyTemplateStillCarriesTheFontBlock) {
  IUtilsDlgCtor t;
  t.beginTemplate(u"T", 1, 2, 3, 4, WS_POPUP, 0x10);
  DLGTEMPLATE* tmpl = t.buildTemplate();
  ASSERT_NE(tmpl, nullptr);
  // The caller passed WS_POPUP alone; the font flag is added by the builder and has to match the
  // font block that follows the title.
  EXPECT_TRUE(t.style & DS_SETFONT) << "kept after building";
  // 0 version, 2 signature, 4 help, 8 ex style, 12 style, 16 count, 18 x, 20
  // y, 22 cx, 24 cy, 26 menu, 28 class, 30 "T", 34 point size, 36 weight, 38
  // italic, 39 charset, 40 "MS Shell Dlg" (26 bytes) = 66, rounded to 68.
  expectLayout(bytesOf(tmpl), 68,
               {{0, 2, 1},
                {2, 2, 0xFFFF},
                {8, 4, 0x10},
                {12, 4, WS_POPUP | DS_SETFONT},
                {16, 2, 0},
                {18, 2, 1},
                {20, 2, 2},
                {22, 2, 3},
                {24, 2, 4},
                {34, 2, 8},
                {36, 2, 400},
                {39, 1, 1}},
               {{30, u"T"}, {40, u"MS Shell Dlg"}});
  freeDialogTemplate(tmpl);
}

TEST(DialogTemplate, TheMessageBoxTemplateMatchesTheTableWorkedOutByHand) {
  IUtilsDlgCtor t;
  const char* customs[5] = {"A", nullptr, "Bc", nullptr, nullptr};  // 63 and 65
  // The URL comes without a link text and no link control results: the five items are two buttons,
  // the check box, the icon and the message.
  buildMessageTemplate(t, "Hi", kMessageCustom | kMessageWarning, nullptr, "http://x", true, customs);
  DLGTEMPLATE* tmpl = t.buildTemplate();
  ASSERT_NE(tmpl, nullptr);
  // Counted from an item's start, the style is at 8, the position at 12, the id at 20, the class
  // at 24 and the text at 28, followed by a two-byte size of extra data. Button "Bc" starts at 88,
  // so its text is at 116 and takes six bytes with the terminator; two more bytes end it at 124,
  // where the next item begins.
  const std::vector<Field> fields{// Header: five controls, 391 x 102, the style with DS_SETFONT.
                                  {0, 2, 1},
                                  {2, 2, 0xFFFF},
                                  {12, 4, 0x80C00848},
                                  {16, 2, 5},
                                  {22, 2, 391},
                                  {24, 2, 102},
                                  // Font block after "Kalo Warning" (30 + 26 = 56).
                                  {56, 2, 8},
                                  {58, 2, 400},
                                  {61, 1, 1},
                                  // Button 65 "Bc", the first from the right: x = 384 - 71 = 313. Starts at
                                  // 88 (after "MS Shell Dlg" at 62); its id at 108, padded to 112 for
                                  // the class atom.
                                  {96, 4, 0x10010001},
                                  {100, 2, 313},
                                  {102, 2, 82},
                                  {104, 2, 70},
                                  {106, 2, 14},
                                  {108, 2, 65},
                                  {112, 2, 0xFFFF},
                                  {114, 2, 0x0080},
                                  // Button 63 "A" at 124: x = 384 - 142 = 242.
                                  {132, 4, 0x10010001},
                                  {136, 2, 242},
                                  {138, 2, 82},
                                  {140, 2, 70},
                                  {142, 2, 14},
                                  {144, 2, 63},
                                  {148, 2, 0xFFFF},
                                  {150, 2, 0x0080},
                                  // The check box at 160 (158 aligned).
                                  {168, 4, 0x10010003},
                                  {172, 2, 7},
                                  {174, 2, 85},
                                  {176, 2, 126},
                                  {178, 2, 10},
                                  {180, 2, 4284},
                                  {184, 2, 0xFFFF},
                                  {186, 2, 0x0080},
                                  // The icon at 252, a static.
                                  {260, 4, 0x10000003},
                                  {264, 2, 7},
                                  {266, 2, 7},
                                  {268, 2, 20},
                                  {270, 2, 20},
                                  {272, 2, 4283},
                                  {276, 2, 0xFFFF},
                                  {278, 2, 0x0082},
                                  // The message at 284.
                                  {292, 4, 0x10000000},
                                  {296, 2, 48},
                                  {298, 2, 7},
                                  {300, 2, 336},
                                  {302, 2, 47},
                                  {304, 2, 4282},
                                  {308, 2, 0xFFFF},
                                  {310, 2, 0x0082}};
  // The total follows from the last item: "Hi" at 312 takes six bytes with its terminator, and the
  // two-byte extra size brings it to 320.
  expectLayout(bytesOf(tmpl), 320, fields,
               {{30, u"Kalo Warning"},
                {62, u"MS Shell Dlg"},
                {116, u"Bc"},
                {152, u"A"},
                {188, u"Do not show this message again"},
                {312, u"Hi"}});
  // The stand-in reads it back as the same dialog.
  win32::DialogTemplate parsed;
  std::string error;
  ASSERT_TRUE(
      win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), win32::DialogTemplateSize(tmpl), parsed, error))
      << error;
  // Has to hold before the index below is used. Items keep the order they were written in, so the
  // message comes last.
  ASSERT_EQ(parsed.items.size(), 5u);
  EXPECT_EQ(parsed.items[4].title, u"Hi");
  freeDialogTemplate(tmpl);
}

TEST(DialogTemplate, TextsAndCountsAreBounded) {
  IUtilsDlgCtor t;
  const std::u16string longText(600, u'x');
  // Sizes are clamped to 16 bits and not wrapped: 100000 becomes 32767, where plain truncation
  // would give -31072.
  t.beginTemplate(longText.c_str(), 0, 0, 100000, -100000, 0, 0);
  EXPECT_EQ(std::u16string(t.title).size(), 511u);
  EXPECT_EQ(t.cx, INT16_MAX);
  EXPECT_EQ(t.cy, INT16_MIN);
  // The result is the index of the new control, 0 for the first and 1 for the next.
  EXPECT_EQ(t.addControl(IUtilsDlgCtor::Edit, 0x12345, longText.c_str(), 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(std::u16string(t.controls[0].text).size(), 511u);
  // An unknown kind still takes a slot, so the indexes of later controls do not shift.
  EXPECT_EQ(t.addControl(99, 1, u"", 0, 0, 0, 1, 1), 1);
  EXPECT_EQ(t.controls[1].classAtom, 0u) << "an unknown kind has no class";
  DLGTEMPLATE* tmpl = t.buildTemplate();
  win32::DialogTemplate parsed;
  std::string error;
  ASSERT_TRUE(
      win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), win32::DialogTemplateSize(tmpl), parsed, error))
      << error;
  EXPECT_EQ(parsed.items[0].id, 0x2345u) << "the low 16 bits";
  freeDialogTemplate(tmpl);
  // One builder can serve several templates, because beginning again drops the controls of the
  // previous one.
  t.beginTemplate(u"", 0, 0, 1, 1, 0, 0);
  EXPECT_EQ(t.controls.count, 0) << "begun again empty";
}

TEST_F(MessageDialog, TheBoxAnswersItsButtonAndTheCheckBox) {
  // One round with the box: what the user does, the answer expected, and the button that should be
  // the default when the box opens. The custom round leaves slot 1 empty, so its ids are 63 and
  // 65.
  struct Case {
    unsigned flags;
    int press;  // the button's id, or 0 for Escape
    bool tick;
    int answer;
    int defId;
  } cases[] = {{kMessageOk | kMessageError, IDOK, true, IDOK, IDOK},
               {kMessageYesNo | kMessageQuestion, IDNO, false, IDNO, IDYES},
               {kMessageAbortRetryIgnore, IDIGNORE, true, IDIGNORE, IDRETRY},
               {kMessageCustom, 65, true, 65, 63},
               {kMessageYesNo, 0, true, 0, IDYES}};
  const char* customs[5] = {"One", nullptr, "Three", nullptr, nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Stays -1 if the queued action never ran, which no expected default id equals.
    int seenDefault = -1;
    std::u16string title;
    // Queued before the box exists, because runMessageDialog does not return until the box is
    // closed. The captured locals outlive the action, as the call ends within the same round.
    win32::QueueUserAction([&] {
      HWND box = win32::ModalDialog();
      ASSERT_NE(box, nullptr);
      WCHAR buf[64];
      GetWindowTextW(box, buf, 64);
      title = buf;
      // DM_GETDEFID puts the id in the low word and a flag in the high word, so the flag has to be
      // cut off before comparing.
      seenDefault = LOWORD(static_cast<std::uintptr_t>(SendMessageW(box, DM_GETDEFID, 0, 0)));
      EXPECT_NE(SendDlgItemMessageW(box, kMessageIconId, STM_GETICON, 0, 0), 0);
      // The tick must come first, since the button or Escape closes the box.
      if (c.tick) win32::Click(GetDlgItem(box, kMessageCheckId));
      if (c.press)
        win32::Click(GetDlgItem(box, c.press));
      else
        win32::PressKey(VK_ESCAPE, box);
    });
    // Starts at -1 so that an expected 0 proves the call wrote the value. In the last round the
    // box is ticked but closed with Escape, and the result is 0.
    int doNotShow = -1;
    EXPECT_EQ(runMessageDialog(nullptr, "Something happened", c.flags, nullptr, nullptr, &doNotShow, customs),
              c.answer);
    EXPECT_EQ(seenDefault, c.defId);
    EXPECT_EQ(doNotShow, c.press && c.tick ? 1 : 0) << "Escape leaves it clear";
    // The mask keeps just the icon bits of the flags. Among these rounds the error one alone
    // changes the title; the question keeps the plain name.
    EXPECT_EQ(title, (c.flags & 0x70) == kMessageError ? u"Kalo Error" : u"Kalo");
  }
}

TEST_F(MessageDialog, TheLinkOpensOnlyWebAddressesAndKeepsTheBoxOpen) {
  for (const char* url : {"https://kalo.example/help", "file:///etc/passwd", "calc.exe"}) {
    // Without this the entry left by the https round would make the following rounds fail.
    win32::ClearShellLog();
    win32::QueueUserAction([] {
      HWND box = win32::ModalDialog();
      win32::Click(GetDlgItem(box, kMessageLinkId));
      // Following the link must not end the dialog, so OK is still there to be clicked and gives
      // the answer.
      EXPECT_TRUE(IsWindow(box));
      win32::Click(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(runMessageDialog(nullptr, "See the help", kMessageOk, "Help", url, nullptr, nullptr), IDOK);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (std::string(url).rfind("https", 0) == 0) {
      ASSERT_EQ(win32::ShellLog().size(), 1u);
      EXPECT_EQ(win32::ShellLog()[0].verb, u"open");
      EXPECT_EQ(win32::ShellLog()[0].file, u"https://kalo.example/help");
    } else {
      EXPECT_TRUE(win32::ShellLog().empty()) << url;
    }
  }
  // Without a URL there is no link.
  win32::QueueUserAction([] {
    EXPECT_EQ(GetDlgItem(win32::ModalDialog(), kMessageLinkId), nullptr);
    // The check box is missing because the call below passes no place to store its state.
    EXPECT_EQ(GetDlgItem(win32::ModalDialog(), kMessageCheckId), nullptr);
  });
  EXPECT_EQ(runMessageDialog(nullptr, "x", kMessageOk, "Help", "", nullptr, nullptr), 0) << "closed by nobody";
}

TEST(MuteBits, BitsLiveInEntriesOfThirtyTwoAndTablesGrowToHoldThem) {
  Table t;
  t.v = {0};
  int shown = 0;
  // Takes the place of the dialog: it counts how often it is asked, ticks the box and answers OK.
  auto show = [&](unsigned flags, int* dns) {
    ++shown;
    EXPECT_EQ(flags, 0x30u) << "a warning with OK";
    *dns = 1;
    return IDOK;
  };
  // Bit 40 lies beyond the single entry, and a bit the table does not hold reads as not muted.
  EXPECT_FALSE(messageMuted(&t, 40));
  EXPECT_EQ(t.v.size(), 1u) << "asking does not grow the table";
  EXPECT_EQ(messageOnce(&t, 40, 1, "careful", show), IDOK);
  ASSERT_EQ(t.v.size(), 2u) << "a second entry for bit 40";
  // 40 / 32 = 1 picks the entry and 40 % 32 = 8 the bit within it.
  EXPECT_EQ(t.v[1], 1 << 8);
  EXPECT_TRUE(messageMuted(&t, 40));
  EXPECT_FALSE(messageMuted(&t, 41));
  // 2 is the answer when nothing is shown, so a caller can tell it from the OK the callback
  // returns.
  EXPECT_EQ(messageOnce(&t, 40, 1, "careful", show), 2) << "muted";
  EXPECT_EQ(shown, 1);
  // A missing table counts as muted for any bit: the message is not shown, and asking answers
  // true.
  EXPECT_EQ(messageOnce(nullptr, 40, 1, "careful", show), 2);
  EXPECT_TRUE(messageMuted(nullptr, 3));
  // Bit 31 is the sign bit of its entry; a negative bit is never shown.
  EXPECT_EQ(messageOnce(&t, 31, 1, "top", show), IDOK);
  EXPECT_EQ(t.v[0], static_cast<int>(0x80000000u));
  EXPECT_EQ(messageOnce(&t, -1, 1, "odd", show), 2);
  Table full;
  // Bit 64 needs a third entry (64 / 32 = 2), but this empty table may grow to one only.
  full.limit = 1;
  EXPECT_EQ(messageOnce(&full, 64, 1, "no room", show), 2) << "a bit that cannot be kept stays quiet";
  // Types pick the icon.
  for (const auto& [t_, i_] : {std::pair{2, 0x10u}, {1, 0x30u}, {0, 0x40u}, {7, 0x40u}}) {
    // Copies the lambda can capture: clang 14 refuses to capture bindings.
    const int type = t_;
    const unsigned icon = i_;
    // A fresh table for each type, so that no earlier round can have muted bit 0.
    Table u;
    messageOnce(&u, 0, type, "m", [&](unsigned flags, int*) {
      EXPECT_EQ(flags, icon) << type;
      return IDOK;
    });
    EXPECT_EQ(u.v, std::vector<int>{0}) << "not ticked: not muted";
  }
}

TEST(MuteBits, QuestionsRememberTheTickedAnswer) {
  Table mute, answers;
  int shown = 0;
  // Builds a question callback with a fixed answer and tick. Both are captured by value because
  // the parameters are gone when the callback runs, while the counter is shared by reference.
  auto answer = [&](int id, int tick) {
    return [&shown, id, tick](unsigned flags, int* dns) {
      ++shown;
      // Yes and No buttons (4) combined with the question icon (0x20).
      EXPECT_EQ(flags, 0x24u);
      *dns = tick;
      return id;
    };
  };
  // Bit 33 is bit 1 of entry 1, so each table grows to two entries, but without a tick neither
  // keeps anything.
  EXPECT_EQ(yesNoOnce(&mute, &answers, 33, answer(IDNO, 0)), IDNO);
  EXPECT_EQ(mute.v, (std::vector<int>{0, 0}));
  EXPECT_EQ(answers.v, (std::vector<int>{0, 0})) << "both tables extended";
  EXPECT_EQ(yesNoOnce(&mute, &answers, 33, answer(IDYES, 1)), IDYES);
  // The callback would say No; getting Yes shows that the answer came from the table.
  EXPECT_EQ(yesNoOnce(&mute, &answers, 33, answer(IDNO, 1)), IDYES) << "remembered, not asked";
  EXPECT_EQ(shown, 2);
  // Unmuted again (as a reset would), then ticked with No: No is what stays.
  mute.v[1] = 0;
  // The answer bit still holds the earlier Yes, so a ticked No has to clear it. Otherwise the next
  // call, which is muted, would return Yes.
  EXPECT_EQ(yesNoOnce(&mute, &answers, 33, answer(IDNO, 1)), IDNO);
  EXPECT_EQ(yesNoOnce(&mute, &answers, 33, answer(IDYES, 1)), IDNO);
  // Without a mute table the question is not asked, and the result is the same 2 as for a message.
  EXPECT_EQ(yesNoOnce(nullptr, &answers, 33, answer(IDYES, 1)), 2);
  EXPECT_EQ(yesNoOnce(&mute, &answers, 5, answer(0, 0)), 0) << "closed";
  EXPECT_FALSE(messageMuted(&mute, 5));
}
