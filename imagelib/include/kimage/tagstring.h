#pragma once
// A kind and an owned, zero-terminated text: the scene information of a raw
// render image.
#include <cstdint>

class TagString {
 public:
  TagString() : kind(0), text(nullptr) {}
  TagString(int kind, const char* text);
  TagString(const TagString& other);
  TagString& operator=(const TagString& other);
  ~TagString() { delete[] text; }

  // Frees the old text and stores a copy of the new one (null: none).
  void setText(const char* newText);
  // The first length bytes, terminated (the bytes may hold a terminator of
  // their own earlier).
  void setText(const char* bytes, std::int64_t length);
  const char* getText() const { return text; }

  std::int32_t kind;

 private:
  char* text;
};
