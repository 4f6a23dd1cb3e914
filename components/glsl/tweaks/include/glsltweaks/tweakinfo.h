// One tweak: a typed shader-parameter value with its names, mirrored from
// the tweak slot of its group's tweak block; a group of them; and the
// reader that hands all values on in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glslexec/valueiterator.h"
#include "max/core/ifnpub.h"

class IParamBlock2;
class Texmap;

namespace KaloTweaks {

enum TweakType : std::int32_t {
  kUnsupported = -1,
  kBool = 0,
  kInt = 1,
  kFloat = 2,
  kBool2 = 3,
  kInt2 = 4,
  kFloat2 = 5,
  kBool3 = 6,
  kInt3 = 7,
  kFloat3 = 8,
  kBool4 = 9,
  kInt4 = 10,
  kFloat4 = 11,
  kColor = 12,
  kColorAlpha = 13,
  kTexture = 14,
  kString = 15,
};

// One entry of a tweak's option list: the label the drop-down list shows
// and the value it stands for, typed as the tweak's value (an integer, a
// float, an integer or float table, a point or colour, a map pointer).
struct TweakOption {
  std::string label;
  FPValue value;
};

// Flag bit of a tweak whose value is chosen from its option list.
constexpr std::uint32_t kHasOptions = 1;

struct TweakInfo {
  std::int32_t type = kUnsupported;
  std::int32_t hideTag = -1;
  std::string name, displayName, description, label;
  std::uint32_t flags = 0;
  std::int32_t defaultOption = -1, currentOption = -1;
  union {
    std::int32_t i[4];
    float f[4];
  } value{{0, 0, 0, 0}};
  Texmap* texture = nullptr;
  std::string text;
  std::vector<TweakOption> options;

  bool hasOptions() const { return (flags & kHasOptions) != 0; }
  // Replaces the option list (nothing for an empty one), marks the tweak as
  // having options and selects the option that equals the current value.
  void addOptions(const std::vector<TweakOption>& entries);
  // The option equal to the current value, by the tweak's kind; -1 for
  // none and for textures and texts.
  void updateDefaultOptionIndex();

  // The first option equal to the argument, -1 for none. Integers and
  // single floats compare exactly; float tables within 2^-23 per element.
  // A null table matches nothing; an option whose table is missing is
  // skipped.
  int findOptionInt(int v) const;
  int findOptionFloat(float v) const;
  int findOptionIntTab(const std::vector<int>* tab) const;
  int findOptionFloatTab(const std::vector<float>* tab) const;
  int findOptionPoint3(const float v[3]) const;
  int findOptionPoint4(const float v[4]) const;
  int findOptionPtr(const void* p) const;
  // Labels compared with ASCII letters in either case; -1 for a null or
  // empty text.
  int findOptionString(const char* text) const;

  int componentCount() const;
  // 0 check box, 1 boolean spinners, 2 integer spinners, 3 float spinners,
  // 4 colour swatch, 5 texture-map button, 6 colour swatch with alpha,
  // 7 edit box; -1 for no control.
  int controlKind() const;
  // The parameter of the value in the group's tweak block, -1 for none.
  int paramId(int index) const;
  // kind -1: the record's own; part 0 edit box, 1 spinner, 2 drop-down.
  int controlId(int index, int kind, int component, int part) const;
  // The label (or the name), underscores as blanks, then 94 dots; made once.
  const std::string& caption();
  // From and to the block at time 0; nothing for a null block or a type
  // outside the table.
  void readValue(IParamBlock2* block, int index);
  void writeValue(IParamBlock2* block, int index) const;

 private:
  std::string captionText;
  bool captionMade = false;
};

struct TweakSet {
  std::string name;
  std::vector<TweakInfo> tweaks;
  void readAll(IParamBlock2* block);
  void writeAll(IParamBlock2* block) const;
  // The first record of that name (byte-wise, case-sensitive); -1 for none
  // and for a null or empty name.
  int findTweak(const char* tweakName) const;
};
using TweakGroup = TweakSet;

// The first group of that name; -1 for none and for a null or empty name.
int findGroupByName(const std::vector<TweakSet>& groups, const char* groupName);

// All values of the groups in order: for each record its name, then its
// components (ints for booleans and integers, floats for the rest), the
// text of a string, or (flagged) the texture's name followed by its map.
// A getter of the wrong kind, or a record of an unsupported type, ends the
// walk (its validity drops); so does the last value handed out.
class TweakInfoIterator final : public KUtils::ValueIteratorInterface {
 public:
  explicit TweakInfoIterator(const std::vector<TweakSet>& groups);
  int nextInt() override;
  float nextFloat() override;
  const char* name(bool* special) override;
  void* nextTexture() override;
  bool hasMore() override;
  bool isValid() override { return valid; }
  void skip() override;

 private:
  struct Item {
    enum Kind { Name, Int, Float, Text, TextureName, Map } kind;
    const TweakInfo* record;
    int component;
  };
  // The item at the position when it is of the kind asked for (moving on),
  // else null with the walk ended.
  const Item* take(Item::Kind want);
  std::vector<Item> items;
  std::size_t at = 0;
  bool valid = true;
  std::string scratch;
};

}  // namespace KaloTweaks
