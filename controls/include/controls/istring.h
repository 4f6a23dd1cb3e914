#pragma once
// The 8-bit string of the control utilities. The text is UTF-8 (host texts
// arrive as UTF-16 and are converted on assignment) and always terminated.
// The object is one pointer to the text, which sits behind a 16-byte header
// (capacity, length, cached UTF-16 copy) in one block; blocks grow by the
// rule L + (L + 17) / 8 and never shrink. A byte is blank when, taken as a
// signed byte, it is at most 32: bytes 0x80 to 0xFF are blank too.
//
// Exhausted memory raises std::bad_alloc.
#include <cstdarg>
#include <cstdio>

class iString {
 public:
  iString();
  iString(const char* text);
  iString(const iString& other);
  iString(const char16_t* text);
  iString(const char* prefix, const iString& rest);
  ~iString();

  iString& operator=(const char* text);
  iString& operator=(const char16_t* text);
  iString& operator=(const iString& other);
  iString& operator+=(const iString& other);
  iString& operator+=(const char* text);
  iString& operator+=(char c);
  iString operator+(const char* text) const;

  int length() const { return header()->length; }
  int capacity() const { return header()->capacity; }
  bool isEmpty() const { return length() < 1; }
  const char* c_str() const { return text; }

  // Null equals exactly the empty string.
  bool operator==(const char* other) const;
  bool operator==(const iString& other) const { return *this == other.text; }
  bool operator!=(const char* other) const { return !(*this == other); }
  bool operator!=(const iString& other) const { return !(*this == other.text); }
  bool startsWith(const iString& prefix) const;
  // Index of the first match at or after start, else -1.
  int find(char c, int start = 0) const;
  int find(const char* pattern, int start = 0) const;
  // The last byte (0 when empty); the last UTF-16 unit of a fresh wide copy.
  char lastChar() const;
  char16_t lastWideChar();
  // The text as UTF-16; valid until the next wide(), lastWideChar() or the
  // destructor.
  const char16_t* wide();

  iString substr(int start, int count) const;
  iString left(int n) const { return substr(0, n); }
  iString right(int n) const;
  iString mid(int start) const;

  // -1: the C-string length of the text; otherwise the terminator is put at
  // the position (clamped to the block).
  void setLength(int position);
  void truncate(int newLength);
  void removeLast();
  void reserve(int n);
  void trimLeft();
  // Cuts after the last non-blank byte at index 1 or more; a single-byte
  // text is never changed.
  void trimRight();
  void toLower();
  void toUpper();
  // Non-overlapping, left to right; answers the number of replacements.
  int replace(const char* pattern, const char* replacement);
  // Answers the text, or null when the format cannot be measured.
  const char* printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* format, va_list args);

  // A 32-bit little-endian length, then the bytes without terminator.
  bool write(FILE* f) const;
  // False (the string unchanged) on a negative length or one the file does
  // not back.
  bool read(FILE* f);
  // The whole regular file as the text; false when it cannot be opened, is
  // not a regular file, is too large for a string or cannot be read whole.
  bool loadFile(const char* path);

 private:
  struct Header {
    int capacity;
    int length;
    char16_t* wideCopy;
  };
  static_assert(sizeof(Header) == 16, "the text sits 16 bytes into its block");

  Header* header() const { return reinterpret_cast<Header*>(text - sizeof(Header)); }
  // Makes room for a text of length n by the capacity rule (keeps the text).
  void ensure(int n);
  void assign(const char* bytes, int n);
  void append(const char* bytes, int n);
  void setLengthRaw(int n);

  char* text;
};

// Blank as the control utilities count it.
inline bool iStringIsBlank(char c) { return static_cast<signed char>(c) <= 32; }
