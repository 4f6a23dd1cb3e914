// One tweak: a typed shader-parameter value with its names, mirrored from
// the tweak slot of its group's tweak block; a group of them; and the
// reader that hands all values on in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glslexec/valueiterator.h"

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
  std::vector<TweakInfo> records;
  void readAll(IParamBlock2* block);
  void writeAll(IParamBlock2* block) const;
};

// All values of the groups in order: for each record its name, then its
// components (ints for booleans and integers, floats for the rest), the
// text of a string, or (flagged) the texture's name followed by its map.
// A record of an unsupported type stops it (its validity drops).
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
  std::vector<Item> items;
  std::size_t at = 0;
  bool valid = true;
  std::string scratch;
};

}  // namespace KaloTweaks
