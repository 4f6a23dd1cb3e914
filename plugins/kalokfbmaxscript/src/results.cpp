// The values a kfbControl call's commands leave, and the script value built
// from them.
#include <cstdlib>
#include <cstring>

#include "kfbcontrol.h"
#include "kutils/textencoding.h"
#include "win32/module.h"

namespace KaloKFBScript {

// Runs for copies too: build() copies float and int entries, so their names are told once for the
// copy and again for the stored entry. Strings behind char* entries are not freed here;
// stringValue() or ~CommandResults() does that.
template <class T>
NamedResult<T>::~NamedResult() {
  const MSTR line = name + MSTR(u"\n");
  OutputDebugStringW(line.data());
  values.freeMem();
}

// The destructor is defined in this file, so other files can link only the element types
// instantiated here. A further element type needs its own line.
template struct NamedResult<std::int32_t>;
template struct NamedResult<float>;
template struct NamedResult<char*>;

namespace {
// Gives the first entry of that name, or -1; when a keyword came twice, its later entry is never
// reached.
template <class T>
int findByName(const std::deque<NamedResult<T>>& table, const MSTR& name) {
  for (int i = 0; i < int(table.size()); i++)
    if (table[i].name == name) return i;
  return -1;
}

// Converts in two passes, the first only to learn the length without the terminator. "é" is two
// UTF-8 bytes and one UTF-16 unit, so n is 1, the buffer 2 units, and the resize drops the
// terminator. The slot is freed and set to null, so a later free of it does nothing.
Value* stringValue(char*& utf8) {
  const int n = KUtils::utf8ToUtf16(utf8, nullptr, 0);
  std::u16string wide(std::size_t(n) + 1, u'\0');
  KUtils::utf8ToUtf16(utf8, wide.data(), n + 1);
  wide.resize(std::size_t(n));
  std::free(utf8);
  utf8 = nullptr;
  return new String(wide.c_str());
}
}  // namespace

// The body runs before the members are destroyed, so the string pointers can still be read from
// their tables.
CommandResults::~CommandResults() {
  // Strings no result took (a keyword's later entries) are freed here.
  for (NamedResult<char*>& r : strings)
    for (int k = 0; k < r.values.count(); k++) std::free(r.values[k]);
}

void CommandResults::addInt(int value, const MSTR& name) {
  NamedResult<std::int32_t>& r = ints.emplace_back(name);
  r.values.append(value);
}

void CommandResults::addFloat(float value, const MSTR& name) {
  NamedResult<float>& r = floats.emplace_back(name);
  r.values.append(value);
}

// Null is stored as an empty string. If no copy can be made the entry stays without values, and
// build() appends nothing for it.
void CommandResults::addString(const char* utf8, const MSTR& name) {
  NamedResult<char*>& r = strings.emplace_back(name);
  if (char* copy = KUtils::kfbStringCopy(utf8 ? utf8 : "")) r.values.append(copy);
}

void CommandResults::addIntArray(const std::vector<int>& values, const MSTR& name) {
  NamedResult<std::int32_t>& r = ints.emplace_back(name);
  for (int v : values) r.values.append(v);
}

void CommandResults::addFloatArray(const std::vector<float>& values, const MSTR& name) {
  NamedResult<float>& r = floats.emplace_back(name);
  for (float v : values) r.values.append(v);
}

// The caller fills the list through this reference. It stays valid while more results are added,
// because a deque's emplace_back does not move existing elements.
KUtils::KFBStringList& CommandResults::addStringList(const MSTR& name) {
  NamedResult<char*>& r = strings.emplace_back(name);
  return r.values;
}

int CommandResults::findInt(const MSTR& name) const { return findByName(ints, name); }
int CommandResults::findFloat(const MSTR& name) const { return findByName(floats, name); }
int CommandResults::findString(const MSTR& name) const { return findByName(strings, name); }

// Looks for each name among the floats, then the ints, then the strings, and takes the first hit.
// One value goes in bare, several as a nested array, none adds nothing; so an entry without values
// still gives an array, possibly an empty one, and not OK.
Value* CommandResults::build(const std::vector<MSTR>& names) {
  const int sum = total();
  if (sum < 1) return ScriptOk();
  // Slot 0 holds the result and slot 1 the list being filled, so a collection set off by making
  // further values cannot take them.
  ValueLocalScope locals(2);
  auto* result = new Array(sum);
  locals[0] = result;
  for (const MSTR& name : names) {
    Value* item = nullptr;
    int at;
    if ((at = findFloat(name)) >= 0) {
      const NamedResult<float> entry = floats[std::size_t(at)];
      if (entry.values.count() == 1) {
        item = Float::make(entry.values[0]);
      } else if (entry.values.count() > 1) {
        auto* list = new Array(entry.values.count());
        locals[1] = list;
        for (int k = 0; k < entry.values.count(); k++) list->append(Float::make(entry.values[k]));
        item = list;
      }
    } else if ((at = findInt(name)) >= 0) {
      const NamedResult<std::int32_t> entry = ints[std::size_t(at)];
      if (entry.values.count() == 1) {
        item = Integer::make(entry.values[0]);
      } else if (entry.values.count() > 1) {
        auto* list = new Array(entry.values.count());
        locals[1] = list;
        for (int k = 0; k < entry.values.count(); k++) list->append(Integer::make(entry.values[k]));
        item = list;
      }
    } else if ((at = findString(name)) >= 0) {
      // The strings are converted from the entry itself, which gives each
      // up as it is freed.
      KUtils::Table<char*>& values = strings[std::size_t(at)].values;
      if (values.count() == 1) {
        item = stringValue(values[0]);
      } else if (values.count() > 1) {
        auto* list = new Array(values.count());
        locals[1] = list;
        for (int k = 0; k < values.count(); k++) list->append(stringValue(values[k]));
        item = list;
      }
      // The slots are null by now; emptying the table leaves the destructor nothing to visit.
      values.setCount(0);
    }
    if (item) result->append(item);
    // From the append on, the result itself holds the list, so the slot is free for the next name.
    locals[1] = nullptr;
  }
  return locals.ProtectedReturn(result);
}

}  // namespace KaloKFBScript
