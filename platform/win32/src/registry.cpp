// The registry: key trees under the predefined roots, kept in memory.
#include "win32/registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "win32/driver.h"
#include "win32/text.h"

namespace {
// The data are raw bytes: text set as REG_SZ through either the wide or the narrow call is held as
// UTF-16, and only a narrow query turns it back.
struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
// Names are folded before they are stored, so the caller's spelling is not kept. A key's address
// stays put while its tree lives, which is what lets handles hold plain pointers.
struct Key {
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by lower-case name
  std::map<std::u16string, Value> values;                  // by lower-case name
};
}  // namespace

// Points into a tree without owning the key. The root travels along because write permission
// depends on it and a Key does not know where it hangs.
struct HKEY__ {
  Key* key;
  std::uintptr_t root;
  REGSAM access;
};

namespace {
// Read at each check and not copied into handles, so a change also affects handles that are
// already open.
bool elevated = false;

// Allocated once and never freed, so it outlasts other static objects. A root's tree comes into
// being on its first use.
std::map<std::uintptr_t, Key>& roots() {
  static auto* r = new std::map<std::uintptr_t, Key>();
  return *r;
}
// The handles now open. A pointer is looked up here before it is followed, so a closed or foreign
// one is refused without reading its memory.
std::set<HKEY>& handles() {
  static auto* h = new std::set<HKEY>();
  return *h;
}

// Fills id even when the answer is false; the value means a root only when it is true.
bool predefined(HKEY k, std::uintptr_t& id) {
  id = reinterpret_cast<std::uintptr_t>(k);
  return (id >= 0x80000000 && id <= 0x80000006) || id == 0x80000050 || id == 0x80000060;
}

// Only the current user's tree is the user's own.
bool userWritable(std::uintptr_t root) { return elevated || root == 0x80000001; }

// Folds ASCII letters only: 'A' (65) becomes 'a' (97), while an accented capital stays as it is
// and so names a different key than its small form.
std::u16string lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// The key a handle stands for, and its root and access.
bool resolve(HKEY k, Key*& key, std::uintptr_t& root, REGSAM& access) {
  // Must come first: a predefined handle is a number and not an address, so following it as a
  // pointer would be invalid.
  if (predefined(k, root)) {
    key = &roots()[root];
    // A predefined handle passes every access-bit test, which leaves userWritable as the only bar
    // to writing through it.
    access = KEY_ALL_ACCESS;
    return true;
  }
  if (!k || !handles().count(k)) return false;
  key = k->key;
  root = k->root;
  access = k->access;
  return true;
}

// Walks the path ('\' between names); `create` makes what is missing.
Key* walk(Key* from, const std::u16string& path, bool create, bool& created) {
  created = false;
  Key* k = from;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find(u'\\', pos);
    if (next == std::u16string::npos) next = path.size();
    const std::u16string part = lower(path.substr(pos, next - pos));
    pos = next + 1;
    if (part.empty()) {
      if (next == path.size()) break;
      continue;
    }
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) {
      // A plain lookup stops at the first missing name and leaves the tree unchanged; with create,
      // each missing level is added on the way down.
      if (!create) return nullptr;
      it = k->subkeys.emplace(part, std::make_unique<Key>()).first;
      created = true;
    }
    k = it->second.get();
  }
  return k;
}

HKEY newHandle(Key* k, std::uintptr_t root, REGSAM access) {
  auto* h = new HKEY__{k, root, access};
  handles().insert(h);
  return h;
}

constexpr REGSAM kWriteBits = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// The common path of the four open and create calls. Every success yields a new handle, even for a
// key that is already open, and each needs its own RegCloseKey.
LSTATUS open(HKEY key, const std::u16string& sub, REGSAM access, PHKEY result, bool create, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Key* base;
  std::uintptr_t root;
  REGSAM baseAccess;
  if (!resolve(key, base, root, baseAccess)) return ERROR_INVALID_HANDLE;
  // Asking for write access fails here, at opening, even if the caller would never write.
  if ((access & kWriteBits) && !userWritable(root)) return ERROR_ACCESS_DENIED;
  bool created = false;
  // Looks without creating first, so that a create call for an existing key works as a plain open
  // under a root the user may not write.
  Key* k = walk(base, sub, false, created);
  if (!k && create) {
    if (!userWritable(root)) return ERROR_ACCESS_DENIED;
    k = walk(base, sub, true, created);
  }
  if (!k) return ERROR_FILE_NOT_FOUND;
  // A null disposition is allowed. REG_CREATED_NEW_KEY means that walk had to add at least the
  // last key of the path.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = newHandle(k, root, access);
  return ERROR_SUCCESS;
}

// A null name becomes the empty one: for a value that is the key's unnamed value, for a path the
// base key itself.
std::u16string wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }
std::u16string fromUtf8(LPCSTR s) { return s ? Utf8ToUtf16(s) : std::u16string(); }

// The common path of both queries. With a size but no data it only reports the bytes needed, so
// callers can ask first and allocate then.
LSTATUS query(HKEY key, const std::u16string& name, DWORD* type, BYTE* data, DWORD* size, bool narrow) {
  Key* k;
  std::uintptr_t root;
  REGSAM access;
  if (!resolve(key, k, root, access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto it = k->values.find(lower(name));
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  // A copy, because the narrow form below rewrites the bytes and the stored value has to stay
  // UTF-16.
  std::vector<BYTE> bytes = it->second.data;
  // Trailing nulls go and exactly one comes back: "ab" stored as 6 bytes with its null is returned
  // as 3. Other types are passed on as raw bytes.
  if (narrow && it->second.type == REG_SZ) {
    std::u16string w(bytes.size() / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
    while (!w.empty() && w.back() == 0) w.pop_back();
    const std::string u = Utf16ToUtf8(w);
    bytes.assign(u.begin(), u.end());
    bytes.push_back(0);
  }
  if (type) *type = it->second.type;
  // Without a size there is no way to bound a copy, so data must be null too; the type has been
  // delivered by then.
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(bytes.size());
  if (data) {
    // A short buffer is left untouched and the caller learns the size to come back with.
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, bytes.data(), need);
  }
  *size = need;
  return ERROR_SUCCESS;
}

LSTATUS set(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size, bool narrow) {
  Key* k;
  std::uintptr_t root;
  REGSAM access;
  if (!resolve(key, k, root, access)) return ERROR_INVALID_HANDLE;
  // Both must hold: the handle was opened for setting values, and its root is writable at this
  // moment.
  if (!(access & KEY_SET_VALUE) || !userWritable(root)) return ERROR_ACCESS_DENIED;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  Value v;
  v.type = type;
  // The caller may count the terminating null or not: "ab" with size 2 or 3 is stored as the same
  // 6 bytes, since resize supplies the zero unit at the end.
  if (narrow && type == REG_SZ) {
    std::string s(reinterpret_cast<const char*>(data), size);
    while (!s.empty() && s.back() == 0) s.pop_back();
    const std::u16string w = Utf8ToUtf16(s);
    v.data.resize((w.size() + 1) * 2, 0);
    if (!w.empty()) std::memcpy(v.data.data(), w.data(), w.size() * 2);
  } else if (size) {
    v.data.assign(data, data + size);
  }
  // Replaces the type and data of a value whose folded name is the same.
  k->values[lower(name)] = std::move(v);
  return ERROR_SUCCESS;
}
}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD, REGSAM access, PHKEY result) {
  return open(key, wide(sub), access, result, false, nullptr);
}
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub, DWORD, REGSAM access, PHKEY result) {
  return open(key, fromUtf8(sub), access, result, false, nullptr);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM access, const void*, PHKEY result,
                        DWORD* disposition) {
  return open(key, wide(sub), access, result, true, disposition);
}
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub, DWORD, char*, DWORD, REGSAM access, const void*, PHKEY result,
                        DWORD* disposition) {
  return open(key, fromUtf8(sub), access, result, true, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  std::uintptr_t id;
  if (predefined(key, id)) return ERROR_SUCCESS;
  // The handle leaves the set before it is freed, so closing it a second time is refused.
  if (!key || !handles().erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return query(key, wide(name), type, data, size, false);
}
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return query(key, fromUtf8(name), type, data, size, true);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return set(key, wide(name), type, data, size, false);
}
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return set(key, fromUtf8(name), type, data, size, true);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  Key* k;
  std::uintptr_t root;
  REGSAM access;
  if (!resolve(key, k, root, access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE) || !userWritable(root)) return ERROR_ACCESS_DENIED;
  return k->values.erase(lower(wide(name))) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace win32 {
void SetRegistryElevated(bool e) { elevated = e; }
// Open handles keep pointing into the old trees' keys, so they are closed
// first: a test starts from an empty registry.
void ResetRegistry() {
  // Predefined handles stay usable, as their trees are made again on demand. The elevated flag is
  // not reset here.
  for (HKEY h : handles()) delete h;
  handles().clear();
  roots().clear();
}
}  // namespace win32
