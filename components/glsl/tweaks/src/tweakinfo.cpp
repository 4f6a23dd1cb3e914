/*
 * Moves tweak values between TweakInfo records and a parameter block, and hands the same records
 * to a shader as a flat walk of names and values. A record's type code picks its parameter,
 * control and component count, while its position in the TweakSet picks the slot.
 * TweakInfoIterator lists its items up front and then steps through them. Its valid flag drops for
 * good once the walk ends or the caller asks for the wrong kind of item.
 */
#include "glsltweaks/tweakinfo.h"

#include "kutils/textencoding.h"
#include "max/params/iparamb2.h"

namespace KaloTweaks {

namespace {

// Both tables are indexed by the type code, so their order must follow the type enum. Type 9, for
// example, has 4 components and control kind 1.
constexpr int kComponents[16] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 3, 4, 1, 1};
constexpr int kControlKinds[16] = {0, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 6, 5, 7};

bool inTable(int t) { return t >= 0 && t < 16; }
bool isIntVector(int t) { return t == kInt || t == kInt2 || t == kInt3 || t == kInt4; }
bool isBoolVector(int t) { return t == kBool2 || t == kBool3 || t == kBool4; }
bool isFloatKind(int t) { return t == kFloat || t == kFloat2 || t == kFloat3 || t == kFloat4; }

std::u16string wide(const std::string& s) {
  // UTF-8 never has fewer bytes than the same text has UTF-16 units, so the size plus one leaves
  // room for a terminator.
  std::u16string out(s.size() + 1, u'\0');
  const int n = KUtils::utf8ToUtf16(s.c_str(), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string narrow(const MCHAR* s) {
  if (!s) return {};
  std::size_t len = 0;
  while (s[len]) len++;
  // One UTF-16 unit takes at most three UTF-8 bytes, so four per unit plus one is ample.
  std::string out(4 * len + 1, '\0');
  const int n = KUtils::utf16ToUtf8(reinterpret_cast<const char16_t*>(s), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

int TweakInfo::componentCount() const { return inTable(type) ? kComponents[type] : 0; }
int TweakInfo::controlKind() const { return inTable(type) ? kControlKinds[type] : -1; }

// Slots lie ten ids apart and the type picks the offset: a kFloat3 in slot 2 uses 520 + 3 = 523. A
// type that matches nothing gives -1.
int TweakInfo::paramId(int index) const {
  const int base = 500 + 10 * index;
  if (type == kBool) return base;
  if (isBoolVector(type)) return base + 1;
  if (isIntVector(type)) return base + 2;
  if (isFloatKind(type)) return base + 3;
  if (type == kColor) return base + 4;
  if (type == kColorAlpha) return base + 7;
  if (type == kTexture) return base + 6;
  if (type == kString) return base + 8;
  return -1;
}

// A negative kind means the record's own kind. For kinds 1 to 3, parts 0 and 1 are the two ids of
// one component's pair and part 2 is one id shared by all components. Slot 1, kind 3, component 2,
// part 1 gives 1050 + 17 + 4 + 2 = 1073. Whatever fits no case gives 0xffff.
int TweakInfo::controlId(int index, int kind, int component, int part) const {
  if (kind < 0) kind = controlKind();
  const int base = 1000 + 50 * index;
  const int spinnerBase[4] = {0, 1, 9, 17};
  if (kind >= 1 && kind <= 3) {
    const int first = spinnerBase[kind];
    if (part == 0) return base + first + component;
    if (part == 1) return base + first + 4 + component;
    if (part == 2) return 60000 + base + first;
    return 0xffff;
  }
  switch (kind) {
    case 0: return base;
    case 4: return base + 25;
    case 5: return base + 27;
    case 6: return base + 28;
    case 7: return base + 29;
    default: return 0xffff;
  }
}

// Built on the first call and then cached, so a later change of label or name does not show unless
// captionMade is cleared.
const std::string& TweakInfo::caption() {
  if (!captionMade) {
    captionText = label.empty() ? name : label;
    for (char& c : captionText)
      if (c == '_') c = ' ';
    captionText.append(94, '.');
    captionMade = true;
  }
  return captionText;
}

// When a bool or numeric tweak has options, currentOption is searched again from the fresh value
// and becomes -1 if no option matches it.
void TweakInfo::readValue(IParamBlock2* b, int index) {
  if (!b || !inTable(type)) return;
  const int id = paramId(index), n = componentCount();
  if (type == kBool) {
    value.i[0] = b->GetInt(id, 0);
    if (hasOptions()) currentOption = findOptionInt(value.i[0]);
  } else if (isIntVector(type) || isBoolVector(type)) {
    for (int j = 0; j < n; j++) value.i[j] = b->GetInt(id, 0, j);
    if (hasOptions()) {
      if (type == kInt) {
        currentOption = findOptionInt(value.i[0]);
      } else {
        // The tab searches compare sizes first, so only the n components in use are passed on.
        const std::vector<int> tab(value.i, value.i + n);
        currentOption = findOptionIntTab(&tab);
      }
    }
  } else if (isFloatKind(type)) {
    for (int j = 0; j < n; j++) value.f[j] = b->GetFloat(id, 0, j);
    if (hasOptions()) {
      if (type == kFloat) {
        currentOption = findOptionFloat(value.f[0]);
      } else {
        const std::vector<float> tab(value.f, value.f + n);
        currentOption = findOptionFloatTab(&tab);
      }
    }
  } else if (type == kColor) {
    const Color c = b->GetColor(id, 0);
    value.f[0] = c.r, value.f[1] = c.g, value.f[2] = c.b;
  } else if (type == kColorAlpha) {
    const AColor c = b->GetAColor(id, 0);
    value.f[0] = c.r, value.f[1] = c.g, value.f[2] = c.b, value.f[3] = c.a;
  } else if (type == kTexture) {
    texture = b->GetTexmap(id, 0);
  } else {
    // narrow turns a null string into an empty one.
    text = narrow(b->GetStr(id, 0));
  }
}

void TweakInfo::writeValue(IParamBlock2* b, int index) const {
  if (!b || !inTable(type)) return;
  const int id = paramId(index), n = componentCount();
  // A tweak beyond the block's slots has no parameter to write.
  if (b->IDtoIndex(static_cast<ParamID>(id)) < 0) return;
  if (type == kBool) {
    b->SetValue(id, 0, value.i[0]);
  } else if (isIntVector(type) || isBoolVector(type)) {
    for (int j = 0; j < n; j++) b->SetValue(id, 0, value.i[j], j);
  } else if (isFloatKind(type)) {
    for (int j = 0; j < n; j++) b->SetValue(id, 0, value.f[j], j);
  } else if (type == kColor) {
    b->SetValue(id, 0, Color(value.f[0], value.f[1], value.f[2]));
  } else if (type == kColorAlpha) {
    b->SetValue(id, 0, AColor(value.f[0], value.f[1], value.f[2], value.f[3]));
  } else if (type == kTexture) {
    b->SetValue(id, 0, texture);
  } else {
    b->SetValue(id, 0, wide(text).c_str());
  }
}

void TweakSet::readAll(IParamBlock2* block) {
  if (!block) return;
  // The slot number is the position in tweaks, so inserting, removing or reordering records moves
  // the later ones onto other parameters.
  for (std::size_t i = 0; i < tweaks.size(); i++) tweaks[i].readValue(block, static_cast<int>(i));
}

void TweakSet::writeAll(IParamBlock2* block) const {
  if (!block) return;
  for (std::size_t i = 0; i < tweaks.size(); i++) tweaks[i].writeValue(block, static_cast<int>(i));
}

// ---------------------------------------------------------------- iterator

TweakInfoIterator::TweakInfoIterator(const std::vector<TweakSet>& groups) {
  // The items keep pointers to the records, so groups must outlive the iterator and its tweak
  // vectors must not be resized meanwhile.
  for (const TweakSet& g : groups)
    for (const TweakInfo& r : g.tweaks) {
      items.push_back({Item::Name, &r, 0});
      if (!inTable(r.type)) {
        // Nothing past an unsupported record reaches the shader.
        items.push_back({Item::Int, nullptr, -1});
        // Two items are just a name and the null marker, which means the very first record was
        // unsupported and there is nothing to walk.
        valid = items.size() > 2;
        return;
      }
      if (r.type == kTexture) {
        items.push_back({Item::TextureName, &r, 0});
        items.push_back({Item::Map, &r, 0});
      } else if (r.type == kString) {
        items.push_back({Item::Text, &r, 0});
      } else {
        const bool ints = r.type == kBool || isIntVector(r.type) || isBoolVector(r.type);
        for (int j = 0; j < r.componentCount(); j++) items.push_back({ints ? Item::Int : Item::Float, &r, j});
      }
    }
  // Nothing to hand out, or a first record of no supported type: not valid
  // from the start.
  valid = items.size() > 1 && items[1].record != nullptr;
}

bool TweakInfoIterator::hasMore() { return valid && at < items.size(); }

void TweakInfoIterator::skip() {
  if (at < items.size()) at++;
  if (at >= items.size()) valid = false;
}

const TweakInfoIterator::Item* TweakInfoIterator::take(Item::Kind want) {
  if (!valid) return nullptr;
  if (at >= items.size() || !items[at].record || items[at].kind != want) {
    // Asked for what the record does not hold: the walk ends here.
    valid = false;
    return nullptr;
  }
  // The pointer survives the step because items does not change after construction.
  const Item* it = &items[at++];
  // The last value handed out ends the walk; the value itself still counts.
  if (at >= items.size()) valid = false;
  return it;
}

// Zero is either the stored value or the result of a failed take, which also ends the walk.
int TweakInfoIterator::nextInt() {
  const Item* it = take(Item::Int);
  return it ? it->record->value.i[it->component] : 0;
}

float TweakInfoIterator::nextFloat() {
  const Item* it = take(Item::Float);
  return it ? it->record->value.f[it->component] : 0.0f;
}

const char* TweakInfoIterator::name(bool* special) {
  if (special) *special = false;
  if (!valid || at >= items.size() || !items[at].record) {
    valid = false;
    return "";
  }
  switch (items[at].kind) {
    case Item::Name: {
      // No end check is needed after this step, since a name is always followed by a value item or
      // the null marker.
      const Item& it = items[at++];
      return it.record->name.c_str();
    }
    case Item::Text: {
      // An empty string value is none at all.
      const Item* it = take(Item::Text);
      // The checks above have already established a live Text item, so take cannot return null
      // here.
      return it->record->text.empty() ? nullptr : it->record->text.c_str();
    }
    case Item::TextureName: {
      const Item& it = items[at++];
      if (special) *special = true;
      // The map's name is the lookup key the shader's string carries.
      scratch = it.record->text.empty() ? it.record->name : it.record->text;
      // The pointer leads into scratch, so it holds only until the next texture name is asked for
      // or the iterator is destroyed.
      return scratch.c_str();
    }
    default: valid = false; return "";
  }
}

void* TweakInfoIterator::nextTexture() {
  const Item* it = take(Item::Map);
  return it ? it->record->texture : nullptr;
}

}  // namespace KaloTweaks
