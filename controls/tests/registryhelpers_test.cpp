// Registry helpers over the stand-in's registry: values round-trip, roots
// are taken from the path as Windows spells them, and a refused write is
// reported.
#include "controls/registryhelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "controls/debuglog.h"
#include "win32/driver.h"
#include "win32/registry.h"

namespace {
// The registry contents and the elevation are shared by the whole process, so they are reset on
// both sides of a test. Helpers therefore run with an ordinary user's rights unless the test
// raises them itself.
class RegistryHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ResetRegistry();
    win32::SetRegistryElevated(false);
  }
  void TearDown() override {
    win32::SetRegistryElevated(false);
    win32::ResetRegistry();
  }
  // Writes raw bytes through the registry calls instead of the helpers, so that a test can store
  // types and sizes the helpers would not. The size is in bytes and counts the terminator if there
  // is one. When an ASSERT leaves this function early, TearDown still takes the elevation back.
  void seed(HKEY root, const char16_t* sub, const char16_t* name, DWORD type, const void* data, DWORD size) {
    win32::SetRegistryElevated(true);
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
    win32::SetRegistryElevated(false);
  }
};
}  // namespace

TEST_F(RegistryHelpers, IntegersAndTextsRoundTripWhereTheUserMayWrite) {
  win32::SetRegistryElevated(true);  // an installer's rights: the machine-wide root
  // The negative value checks that the sign survives the round trip; the defaults asked for below
  // are 3, so a fallback cannot pass for the stored number.
  EXPECT_TRUE(writeRegistryInt("software\\dodazudizu\\MP\\GradientControl", "Mark size", -7));
  // C3 BC and C3 9F are the UTF-8 forms of U+00FC and U+00DF. The text is read back below as
  // UTF-16, so the writer must convert it.
  EXPECT_TRUE(writeRegistryString("software\\Kalo", "Name", "Gr\xC3\xBC\xC3\x9F"));
  win32::SetRegistryElevated(false);
  EXPECT_EQ(readRegistryInt("software\\dodazudizu\\MP\\GradientControl", "Mark size", 3), -7);
  // Three ways to end at the default follow: the key is missing, the value is missing, the value
  // has another type.
  EXPECT_EQ(readRegistryInt("software\\dodazudizu\\MP\\Missing", "Mark size", 3), 3);
  EXPECT_EQ(readRegistryInt("software\\dodazudizu\\MP\\GradientControl", "Other", 3), 3);
  EXPECT_EQ(readRegistryInt("software\\Kalo", "Name", 3), 3) << "a text is no number";
  WCHAR out[kRegistryTextUnits];
  // The narrow helpers take a path without a root and work under HKEY_LOCAL_MACHINE, while this
  // one expects the root in the path. That is why the same key is spelled in full here.
  readRegistryText(u"HKEY_LOCAL_MACHINE\\software\\Kalo", u"Name", out, u"none");
  EXPECT_EQ(std::u16string(out), u"Gr\u00fc\u00df");
}

TEST_F(RegistryHelpers, ARefusedWriteIsReportedAndChangesNothing) {
  // The process id keeps test processes that run side by side from sharing a log file.
  const std::string log = std::string(::testing::TempDir()) + "/kalo_reg" + std::to_string(getpid()) + ".log";
  // The path in force is copied into a string before the test sets its own, so that it can be put
  // back afterwards.
  const std::string previous = setDebugLogPath(nullptr, 0);
  setDebugLogPath(log.c_str(), 1);
  // SetUp left the elevation off, so a write under the machine-wide root is refused.
  EXPECT_FALSE(writeRegistryInt("software\\Kalo", "Mark size", 5));
  EXPECT_FALSE(writeRegistryString("software\\Kalo", "Name", "x"));
  setDebugLogPath(previous.c_str(), 0);
  // Getting the default 9 and not 5 shows that the refused write left no value behind.
  EXPECT_EQ(readRegistryInt("software\\Kalo", "Mark size", 9), 9);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Error 5 is ERROR_ACCESS_DENIED. The line must name the value and the full key, root included.
  EXPECT_NE(text.find("Registry: cannot write \"Mark size\" under HKEY_LOCAL_MACHINE\\software\\Kalo (error 5)"),
            std::string::npos)
      << text;
  std::remove(log.c_str());
}

TEST_F(RegistryHelpers, TextPathsNameTheirRootExactly) {
  const char16_t v[] = u"users";
  // The same key and value exist under two roots with different texts, so the text that comes back
  // tells which root was opened.
  seed(HKEY_USERS, u"S-1\\Shell", u"Personal", REG_SZ, v, sizeof v);
  const char16_t m[] = u"machine";
  seed(HKEY_LOCAL_MACHINE, u"S-1\\Shell", u"Personal", REG_SZ, m, sizeof m);
  seed(HKEY_LOCAL_MACHINE, u"Shell", u"Personal", REG_SZ, m, sizeof m);
  const DWORD n = 5;
  seed(HKEY_LOCAL_MACHINE, u"Shell", u"Number", REG_DWORD, &n, 4);
  // The part before the first backslash is compared with the root names, case included, and the
  // rest is the key. "Software\Shell" thus opens "Shell" under the machine root, which is why that
  // key is seeded as well.
  const struct {
    const char16_t* path;
    const char16_t* value;
    const char16_t* expect;
  } cases[] = {
      {u"HKEY_USERS\\S-1\\Shell", u"Personal", u"users"},
      {u"hkey_users\\S-1\\Shell", u"Personal", u"machine"},  // an unknown root: the rest under the machine
      {u"Software\\Shell", u"Personal", u"machine"},         // the first part is lost
      {u"S-1", u"Personal", u"default"},                     // no backslash: the whole path, which has no value
      {u"HKEY_USERS\\Missing", u"Personal", u"default"},
      {u"HKEY_LOCAL_MACHINE\\Shell", u"Number", u"default"},  // not a text
  };
  for (const auto& c : cases) {
    WCHAR out[kRegistryTextUnits];
    readRegistryText(c.path, c.value, out, u"default");
    // The message shows the first four units of the path. The shortest one, "S-1", has exactly
    // four with its terminator, so a shorter path in the table would be read past its end.
    EXPECT_EQ(std::u16string(out), c.expect) << std::string(c.path, c.path + 4);
  }
  // A text too long for the buffer is not read; one without a terminator is
  // ended where its bytes end.
  const std::u16string longText(200, u'a');
  seed(HKEY_CURRENT_USER, u"Long", u"v", REG_SZ, longText.c_str(), static_cast<DWORD>((longText.size() + 1) * 2));
  // Six bytes and no terminator: the reader has to end the text itself after the third unit.
  const char16_t bare[3] = {u'a', u'b', u'c'};
  seed(HKEY_CURRENT_USER, u"Long", u"bare", REG_SZ, bare, sizeof bare);
  WCHAR out[kRegistryTextUnits];
  readRegistryText(u"HKEY_CURRENT_USER\\Long", u"v", out, u"short");
  EXPECT_EQ(std::u16string(out), u"short");
  readRegistryText(u"HKEY_CURRENT_USER\\Long", u"bare", out, u"short");
  EXPECT_EQ(std::u16string(out), u"abc");
}

TEST_F(RegistryHelpers, TheDocumentsFolderComesFromTheUsersShellFolders) {
  // The old content must be replaced by an empty text when the value does not exist, so a caller
  // does not see leftovers.
  WCHAR out[kRegistryTextUnits] = u"junk";
  getDocumentsFolder(out);
  EXPECT_EQ(std::u16string(out), u"");
  const char16_t docs[] = u"/home/kalo/Documents";
  seed(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Personal", REG_SZ,
       docs, sizeof docs);
  getDocumentsFolder(out);
  EXPECT_EQ(std::u16string(out), docs);
}
