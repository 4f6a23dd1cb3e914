// String resources of the module: found through the stored instance handle,
// null without one or for an id the module lacks, cut to the buffer.
#include "kutils/resourcestring.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/module.h"
#include "win32/resources.h"

namespace {

std::u16string text(const WCHAR* s) { return s ? std::u16string(s) : u"<null>"; }

// A module of its own with a string table, and its handle stored as the one
// this library's strings come from; both undone afterwards.
class ResourceModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module = win32::RegisterVirtualModule("kutils_strings_test.dlu");
    long_.assign(700, u'x');
    strings[0] = {1, u"Kalo Blend"};
    strings[1] = {7, u"Gr\u00FCn \U0001F600"};
    strings[2] = {9, u""};
    strings[3] = {12, long_.c_str()};
    table.strings = strings;
    table.stringCount = 4;
    win32::RegisterResources(module, &table);
    saved = KUtils::getModuleInstance();
    KUtils::setModuleInstance(module);
  }
  void TearDown() override {
    KUtils::setModuleInstance(saved);
    win32::UnregisterResources(module, &table);
    win32::UnregisterVirtualModule(module);
  }

  HMODULE module = nullptr;
  HINSTANCE saved = nullptr;
  std::u16string long_;
  win32::StringResource strings[4] = {};
  win32::ResourceTable table = {};
};

}  // namespace

TEST_F(ResourceModule, PresentIdsGiveTheirTextInOneSharedBuffer) {
  const WCHAR* first = KUtils::GetString(1);
  EXPECT_EQ(text(first), u"Kalo Blend");
  const WCHAR* second = KUtils::GetString(7);
  EXPECT_EQ(text(second), u"Gr\u00FCn \U0001F600");
  // The next call overwrites what the last one returned.
  EXPECT_EQ(first, second);
  EXPECT_EQ(text(first), u"Gr\u00FCn \U0001F600");
}

TEST_F(ResourceModule, MissingAndEmptyIdsGiveNull) {
  EXPECT_EQ(KUtils::GetString(2), nullptr);
  EXPECT_EQ(KUtils::GetString(-1), nullptr);
  EXPECT_EQ(KUtils::GetString(9), nullptr);
}

TEST_F(ResourceModule, LongTextsAreCutToTheBuffer) {
  const WCHAR* s = KUtils::GetString(12);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(text(s), std::u16string(KUtils::kResourceStringChars - 1, u'x'));
}

TEST_F(ResourceModule, WithoutAnInstanceHandleNothingIsFound) {
  KUtils::setModuleInstance(nullptr);
  EXPECT_EQ(KUtils::GetString(1), nullptr);
  // Another module's handle finds only that module's strings.
  KUtils::setModuleInstance(win32::ThisModule());
  EXPECT_EQ(KUtils::GetString(1), nullptr);
  KUtils::setModuleInstance(module);
  EXPECT_EQ(text(KUtils::GetString(1)), u"Kalo Blend");
}
