// The registry model: values round-trip under the user's own root, the
// machine-wide roots refuse a normal user's writes, and reads check sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "win32/driver.h"
#include "win32/registry.h"

namespace {
// Checks a registry model through its wide and narrow calls: creating keys, storing and reading
// values, and refusing access. The store and the elevated flag are shared by the whole process, so
// the fixture resets both before and after each test. Tests create a key, close it and open it
// again with fewer rights, because the rights asked for at opening decide what the handle may do.
// Elevation is switched on only to prepare a machine-wide key.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ResetRegistry();
    win32::SetRegistryElevated(false);
  }
  // Also runs after a failed ASSERT, so a test that stops while elevated does not pass that state
  // on.
  void TearDown() override {
    win32::SetRegistryElevated(false);
    win32::ResetRegistry();
  }
};
}  // namespace

TEST_F(Registry, ValuesRoundTripUnderTheCurrentUserWithWideAndNarrowNames) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalo\\Test", 0, nullptr, 0, KEY_WRITE | KEY_QUERY_VALUE,
                            nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD n = 0xDEADBEEF;
  ASSERT_EQ(RegSetValueExW(k, u"Mark size", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_SUCCESS);
  // The same type with a length of 2 is refused, as a REG_DWORD takes 4 bytes.
  EXPECT_EQ(RegSetValueExW(k, u"Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 2), ERROR_INVALID_PARAMETER);
  const char utf8[] = "Gr\xC3\xBC\xC3\x9F";  // four characters
  // sizeof gives 7: six bytes of UTF-8 and the terminator. The value is stored as UTF-16, so its
  // size differs when it is read back.
  ASSERT_EQ(RegSetValueExA(k, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8), sizeof(utf8)), ERROR_SUCCESS);
  RegCloseKey(k);

  // Paths and names ignore case; the narrow form reads the same key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\KALO\\test", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  // size is the buffer's capacity on the way in and the value's length on the way out, so it has
  // to be set again before each read into a buffer.
  DWORD type = 0, got = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "mark SIZE", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, n);
  WCHAR wide[8];
  size = sizeof(wide);
  ASSERT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Four characters and the terminator are 5 units of 2 bytes.
  EXPECT_EQ(size, 10u) << "stored as UTF-16 with its terminator";
  EXPECT_EQ(std::u16string(wide), u"Gr\u00fc\u00df");
  char narrow[16];
  size = sizeof(narrow);
  ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  // The narrow read converts the stored UTF-16 back to the UTF-8 bytes that were written.
  EXPECT_STREQ(narrow, utf8);

  // A buffer that is too small is left alone and told the size it needs.
  WCHAR small[2] = {u'x', u'y'};
  // The buffer offers 4 bytes where 10 are needed.
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(small[0], u'x');
  size = 0;
  // Without a buffer the call only asks for the length, which succeeds even though size came in as
  // 0.
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Opened for reading: writes are refused.
  EXPECT_EQ(RegSetValueExW(k, u"Mark size", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // k still holds the old handle value, which must be refused once it is closed.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(k, u"Name", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, MachineWideRootsRefuseANormalUsersWrites) {
  const HKEY protectedRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG,
                                 HKEY_PERFORMANCE_DATA};
  const DWORD v = 7;
  for (HKEY root : protectedRoots) {
    // Starts as a non-null value, so finding null afterwards proves that the failed call cleared
    // it.
    HKEY k = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExA(root, "software\\dodazudizu\\MP", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(k, nullptr);
    // The root itself serves as the key here, so the refusal cannot depend on a handle from an
    // earlier open.
    EXPECT_EQ(RegSetValueExA(root, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  }
  // Set up as an administrator would; a normal user then reads it, but
  // cannot open it for writing.
  win32::SetRegistryElevated(true);
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kalo", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(k);
  // Back to a normal user before reopening: access is judged when the key is opened, so KEY_WRITE
  // fails while KEY_QUERY_VALUE succeeds on the same key.
  win32::SetRegistryElevated(false);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kalo", 0, KEY_WRITE, &k), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kalo", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 7u);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_QUERY_VALUE, &k), ERROR_FILE_NOT_FOUND);
  // 0x1234 is neither a root nor an open key, which is reported differently from a path that is
  // missing under a valid root.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_QUERY_VALUE, &k), ERROR_INVALID_HANDLE);
}
