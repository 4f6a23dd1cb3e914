#pragma once
// The frame buffer's tooltip texts: each copied into a 100-byte block with
// a word replaced (the host application's name put into the toolbar's
// tooltips), cut at 99 characters.
#include <vector>

namespace KFBWidgets {

class TooltipStrings {
 public:
  static constexpr int kBlock = 100;
  TooltipStrings() = default;
  virtual ~TooltipStrings();
  TooltipStrings(const TooltipStrings&) = delete;
  TooltipStrings& operator=(const TooltipStrings&) = delete;

  // Makes room for n texts and copies each with every `find` replaced by
  // `replace` (both counted up to 256 characters; an empty or null find
  // copies the texts unchanged). Returns n, or 0 when n is below 1.
  int set(const char* const* texts, int n, const char* find, const char* replace);
  int count() const { return number; }
  const char* text(int i) const { return i >= 0 && i < number ? strings[static_cast<std::size_t>(i)] : nullptr; }

 private:
  std::vector<const char*> strings;
  std::vector<char> blocks;
  int number = 0;
};

}  // namespace KFBWidgets
