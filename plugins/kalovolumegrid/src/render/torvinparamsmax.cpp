/*
 * Turns named, typed reads and writes into calls on the host's parameter blocks. Each operation
 * first asks lookupParam for the block and id, then converts the time with readTick or writeTick
 * where one is given, and finally calls the block. The UTF-16 getters narrow the name and join the
 * 8-bit path. Nothing is kept between calls, so the block pointer is used only within the
 * operation that obtained it.
 */
#include "render/torvinparamsmax.h"

#include <cmath>
#include <limits>

#include "kutils/textencoding.h"
#include "max/core/strings.h"
#include "max/params/iparamb2.h"

namespace KaloVolumeGridPlugin {

int paramIdByName(IParamBlock2* block, const char* name) {
  if (!block || !name) return -1;
  ParamBlockDesc2* desc = block->GetDesc();
  if (!desc) return -1;
  // The descriptor is searched with wide text, so the converted name has to stay alive through
  // NameToIndex.
  const MSTR wide = MSTR::FromUTF8(name);
  const int index = desc->NameToIndex(wide.data());
  // The index is checked at both ends before IndextoID uses it, so a failed search never reaches
  // that call.
  if (index < 0 || index >= desc->Count()) return -1;
  return int(static_cast<short>(desc->IndextoID(index)));
}

// Adding 0.5 and flooring sends ties upward: 10.5 reads tick 11, while -2.5 reads tick -2. In
// single precision 16777217 becomes 16777216.
TimeValue readTick(double time) {
  // Single precision on purpose: beyond 2^24 ticks the float step shows,
  // as the scenes made elsewhere expect.
  const float t = std::floor(static_cast<float>(time) + 0.5f);
  // Only NaN differs from itself. It must be caught here, since the range tests below are false
  // for it and its conversion to an integer is undefined.
  if (!(t == t)) return 0;
  // 2147483520 is the largest float below 2^31, so whatever passes this test fits the integer.
  if (t >= 2147483520.0f) return std::numeric_limits<TimeValue>::max();
  if (t <= -2147483648.0f) return std::numeric_limits<TimeValue>::min();
  return static_cast<TimeValue>(t);
}

TimeValue writeTick(double time) {
  if (!(time == time)) return 0;
  // A double holds both integer limits exactly, so they can be compared directly, unlike in
  // readTick.
  if (time >= 2147483647.0) return std::numeric_limits<TimeValue>::max();
  if (time <= -2147483648.0) return std::numeric_limits<TimeValue>::min();
  return static_cast<TimeValue>(time);
}

namespace {

// A UTF-16 name as 8-bit text: on the stack for any real parameter name,
// on the heap only for a longer text.
class NarrowName {
 public:
  // A null name leaves the text empty rather than null, so the 8-bit getters receive "" for it.
  explicit NarrowName(const char16_t* name) {
    if (!name) return;
    // The first conversion has no buffer and only measures; with the two spare bytes, a length up
    // to 254 stays on the stack.
    const int needed = KUtils::utf16ToUtf8(name, nullptr, 0);
    if (needed + 2 <= int(sizeof(stack_))) {
      KUtils::utf16ToUtf8(name, stack_, int(sizeof(stack_)));
    } else {
      heap_.resize(size_t(needed) + 2);
      KUtils::utf16ToUtf8(name, heap_.data(), needed + 2);
      text_ = heap_.data();
    }
  }
  const char* get() const { return text_; }

 private:
  char stack_[256] = {};
  std::string heap_;
  // Points into this object's own storage, so a copy would still refer to the source's buffer.
  const char* text_ = stack_;
};

}  // namespace

// The temporary NarrowName lives until the whole return expression is done, which keeps its text
// valid during the 8-bit call. The other UTF-16 getters rely on the same rule.
int TorvinParamsMax::getIntW(const char16_t* name, double time, int tabIndex) {
  return getInt(NarrowName(name).get(), time, tabIndex);
}
float TorvinParamsMax::getFloatW(const char16_t* name, double time, int tabIndex) {
  return getFloat(NarrowName(name).get(), time, tabIndex);
}
Point3 TorvinParamsMax::getColorW(const char16_t* name, double time, int tabIndex) {
  return getColor(NarrowName(name).get(), time, tabIndex);
}
Texmap* TorvinParamsMax::getTexmapW(const char16_t* name, double time, int tabIndex) {
  return getTexmap(NarrowName(name).get(), time, tabIndex);
}
INode* TorvinParamsMax::getNodeW(const char16_t* name, double time, int tabIndex) {
  return getNode(NarrowName(name).get(), time, tabIndex);
}
int TorvinParamsMax::getCountW(const char16_t* name) { return getCount(NarrowName(name).get()); }

int TorvinParamsMax::getInt(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  // The block, not the id, tells whether the name was found, because an unknown name also yields
  // id 0.
  return pb ? pb->GetInt(id, readTick(time), tabIndex) : 0;
}

float TorvinParamsMax::getFloat(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  return pb ? pb->GetFloat(id, readTick(time), tabIndex) : 0.0f;
}

Point3 TorvinParamsMax::getColor(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  return pb ? pb->GetPoint3(id, readTick(time), tabIndex) : Point3(0, 0, 0);
}

void TorvinParamsMax::getPoint3(const char* name, double time, float out[3], int tabIndex) {
  // Goes through the virtual getColor, so a subclass that overrides it changes this read too.
  const Point3 p = getColor(name, time, tabIndex);
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

std::string TorvinParamsMax::getString(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  const MCHAR* s = pb ? pb->GetStr(id, readTick(time), tabIndex) : nullptr;
  // The text is copied into the result, so the caller holds nothing that belongs to the block.
  return s ? MSTR(s).ToUTF8() : std::string();
}

Texmap* TorvinParamsMax::getTexmap(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  return pb ? pb->GetTexmap(id, readTick(time), tabIndex) : nullptr;
}

INode* TorvinParamsMax::getNode(const char* name, double time, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  return pb ? pb->GetINode(id, readTick(time), tabIndex) : nullptr;
}

int TorvinParamsMax::getCount(const char* name) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  return pb ? pb->Count(id) : 0;
}

namespace {
// T selects the block's SetValue overload, so each public setter has to pass exactly the type it
// means to store.
template <class T>
int setThrough(TorvinParamsMax& p, const char* name, double time, T value, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = p.lookupParam(name, pb);
  if (!pb) return 0;
  return pb->SetValue(id, writeTick(time), value, tabIndex) ? 1 : 0;
}
}  // namespace

int TorvinParamsMax::setValue(const char* name, double time, INode* value, int tabIndex) {
  return setThrough(*this, name, time, value, tabIndex);
}
int TorvinParamsMax::setValue(const char* name, double time, Texmap* value, int tabIndex) {
  return setThrough(*this, name, time, value, tabIndex);
}
int TorvinParamsMax::setValue(const char* name, double time, const char* value, int tabIndex) {
  // Null is stored as empty text. The converted string must outlive the call, since only its
  // pointer is passed on.
  const MSTR wide = MSTR::FromUTF8(value ? value : "");
  return setThrough(*this, name, time, wide.data(), tabIndex);
}
int TorvinParamsMax::setValue(const char* name, double time, const Point3& value, int tabIndex) {
  const Point3 copy = value;
  return setThrough(*this, name, time, copy, tabIndex);
}
int TorvinParamsMax::setValue(const char* name, double time, float value, int tabIndex) {
  return setThrough(*this, name, time, value, tabIndex);
}
int TorvinParamsMax::setValue(const char* name, double time, int value, int tabIndex) {
  return setThrough(*this, name, time, value, tabIndex);
}

int TorvinParamsMax::setCount(const char* name, int count) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  if (!pb) return 0;
  // A negative count empties the table and still answers 1.
  pb->SetCount(id, count < 0 ? 0 : count);
  return 1;
}

int TorvinParamsMax::deleteElements(const char* name, int start, int count) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  if (!pb) return 0;
  const int n = pb->Count(id);
  if (start < 0 || count <= 0 || start >= n) return 0;
  // With 5 elements, start 3 and count 10, only the last 2 go. Comparing with n - start avoids the
  // overflow that start + count could cause.
  pb->Delete(id, start, count > n - start ? n - start : count);
  return 1;
}

namespace {
// Appends one or more elements after the last and writes them; 1 when the
// block grew by them.
template <class T>
int appendValues(TorvinParamsMax& p, const char* name, int count, const T* values) {
  IParamBlock2* pb = nullptr;
  const ParamID id = p.lookupParam(name, pb);
  if (!pb || count <= 0 || !values) return 0;
  // Taken before Append so that the growth can be checked afterwards.
  const int before = pb->Count(id);
  const int first = pb->Append(id, count);
  // Unless the table grew by exactly count, no value is written and the answer is 0.
  if (first < 0 || pb->Count(id) != before + count) return 0;
  // Values go in at time 0, from the index Append returned: appending 2 to a table of 3 with first
  // = 3 fills elements 3 and 4.
  for (int i = 0; i < count; i++) pb->SetValue(id, 0, values[i], first + i);
  return 1;
}
}  // namespace

int TorvinParamsMax::append(const char* name, int count, INode* const* nodes) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  if (!pb || count <= 0 || !nodes) return 0;
  // Nodes go to the block in a single call, without the separate write per element that
  // appendValues makes; a negative index means failure.
  return pb->Append(id, count, nodes) >= 0 ? 1 : 0;
}
int TorvinParamsMax::append(const char* name, int count, Texmap* const* maps) {
  return appendValues(*this, name, count, maps);
}
int TorvinParamsMax::append(const char* name, int count, const char* value) {
  if (count != 1) return 0;
  const MSTR wide = MSTR::FromUTF8(value ? value : "");
  // appendValues expects an array, so a single text is passed as the address of its pointer.
  const MCHAR* text = wide.data();
  return appendValues(*this, name, 1, &text);
}
int TorvinParamsMax::append(const char* name, int count, const Point3& value) {
  return count == 1 ? appendValues(*this, name, 1, &value) : 0;
}
int TorvinParamsMax::append(const char* name, int count, float value) {
  return count == 1 ? appendValues(*this, name, 1, &value) : 0;
}
int TorvinParamsMax::append(const char* name, int count, int value) {
  return count == 1 ? appendValues(*this, name, 1, &value) : 0;
}

void TorvinParamsMax::resetParam(const char* name, int tabIndex) {
  IParamBlock2* pb = nullptr;
  const ParamID id = lookupParam(name, pb);
  if (pb) pb->Reset(id, tabIndex, TRUE, TRUE);
}

}  // namespace KaloVolumeGridPlugin
