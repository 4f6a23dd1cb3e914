/*
 * Holds an integer kind and its own heap copy of a string, or null for no text. Both setters
 * finish the new copy before freeing the old one, so the source may point into the current text.
 */
#include "kimage/tagstring.h"

#include <cstring>

TagString::TagString(int k, const char* t) : kind(k), text(nullptr) { setText(t); }

TagString::TagString(const TagString& other) : kind(other.kind), text(nullptr) { setText(other.text); }

TagString& TagString::operator=(const TagString& other) {
  if (this != &other) {
    kind = other.kind;
    setText(other.text);
  }
  return *this;
}

void TagString::setText(const char* t) {
  if (t == text) return;
  char* copy = nullptr;
  if (t) {
    const std::size_t n = std::strlen(t) + 1;
    copy = new char[n];
    std::memcpy(copy, t, n);
  }
  delete[] text;
  text = copy;
}

// Zero bytes inside the data are kept; length 0 gives an empty string, not null.
void TagString::setText(const char* bytes, std::int64_t length) {
  if (!bytes || length < 0) {
    setText(nullptr);
    return;
  }
  char* copy = new char[static_cast<std::size_t>(length) + 1];
  std::memcpy(copy, bytes, static_cast<std::size_t>(length));
  copy[length] = 0;
  delete[] text;
  text = copy;
}
