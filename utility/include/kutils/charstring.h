#pragma once
// 8-bit text shared between holders: copying a string only shares its
// buffer, and a holder takes a private copy just before it changes shared
// text. Reference counts are plain integers: strings that share a buffer
// belong to one thread at a time.
//
// The buffer knows its size and, after the string's own changes, the text's
// length, so appends cost what they append. Texts hold at most INT_MAX - 1
// characters: an append past that throws ExceptionMsg.
#include <cstddef>

namespace KUtils {

class CharStringBuf {
 public:
  explicit CharStringBuf(int size);
  CharStringBuf(const CharStringBuf&) = delete;
  CharStringBuf& operator=(const CharStringBuf&) = delete;

  // Reallocates the storage to size bytes keeping the old content as far as
  // it fits (a text cut by a smaller size stays terminated; new storage
  // holds the empty text); size 0 frees it. Returns the new storage (null
  // for size 0 or when the allocation failed, in which case the old storage
  // stays). An override calls this one for the storage.
  virtual char* resize(int size);
  virtual void deleteThis();

  // Drops one reference; the last one deletes the buffer.
  void release();

  char* data;
  int refCount;
  // Bytes of data.
  int capacity;
  // Characters before the terminator, or -1 once the text may have been
  // written from outside (writablePtr, reserve).
  int textLength;

 protected:
  virtual ~CharStringBuf();
};

class CharString {
 public:
  CharString() : buffer(nullptr) {}
  CharString(const char* text);
  CharString(const char* text, int len);
  CharString(const CharString& other);
  CharString(CharString&& other) noexcept : buffer(other.buffer) { other.buffer = nullptr; }
  ~CharString() { freeMem(); }

  CharString& operator=(const CharString& other);
  CharString& operator=(CharString&& other) noexcept;

  void freeMem();

  // The text, or null when the string has no buffer.
  const char* ptr() const { return buffer ? buffer->data : nullptr; }
  // The text for writing (private copy first); null without buffer. Write
  // only up to the terminator; the pointer is good until the string next
  // changes.
  char* writablePtr();
  int length() const;
  bool empty() const;

  // Makes sure the string has a buffer of its own with room for n characters
  // and the terminator, for the caller to write. With keep set, shared text
  // is copied over. Null when the storage could not be had.
  CharStringBuf* reserve(int n, bool keep);
  // Copy on write: a shared buffer is replaced by a private copy.
  void detach();

  void append(const char* text);
  void append(const CharString& other);
  // At most len characters of text. A few characters that fit the room the
  // string has are copied here as they are measured, without a call.
  void append(const char* text, int len) {
    CharStringBuf* b = buffer;
    if (text && b && static_cast<unsigned>(len) <= shortAppend && b->refCount < 2 && b->textLength >= 0 &&
        len <= b->capacity - 1 - b->textLength && (text < b->data || text >= b->data + b->capacity)) {
      char* end = b->data + b->textLength;
      int n = 0;
      for (; n < len && text[n]; ++n) end[n] = text[n];
      end[n] = '\0';
      b->textLength += n;
      return;
    }
    // Text from the string's own storage, too, which is copied first.
    appendBounded(text, len);
  }

  void set(const char* text);
  void set(const char* text, int len);

  // The buffer, for callers that look at its sharing.
  const CharStringBuf* getBuffer() const { return buffer; }

 private:
  static constexpr unsigned shortAppend = 16;
  void appendChars(const char* text, int len);
  // append (text, len) where it does not fit the room at hand.
  void appendBounded(const char* text, int len);
  // A buffer of its own with room for n characters, growing geometrically
  // and keeping the text; false when the storage could not be had.
  bool makeRoom(int n);

  CharStringBuf* buffer;
};

// Bounded C-string helpers: none writes beyond n bytes.

// Copies at most n-1 characters and the terminator; returns the bytes
// written including the terminator, 0 (and nothing written) for n < 1.
int copyStringBounded(char* destination, const char* source, int n);
// Characters before the terminator, counting at most n.
int strLength(const char* text, int n);
// Appends as much of source as fits before the last byte of an n-byte
// buffer; returns the characters copied plus one, or 0 when the buffer holds
// no terminator within its first n bytes.
int strAppend(char* buffer, const char* source, int n);

// Makes the C runtime print and parse numbers with a '.' decimal point for
// the guard's lifetime, whatever the user's locale.
class NumericLocaleGuard {
 public:
  NumericLocaleGuard();
  ~NumericLocaleGuard();
  NumericLocaleGuard(const NumericLocaleGuard&) = delete;
  NumericLocaleGuard& operator=(const NumericLocaleGuard&) = delete;

  bool changed() const { return restore; }

 private:
  char savedName[256];
  bool restore;
};

// The same guard keeping the saved locale name without a length limit.
class NumericLocaleGuardString {
 public:
  NumericLocaleGuardString();
  ~NumericLocaleGuardString();
  NumericLocaleGuardString(const NumericLocaleGuardString&) = delete;
  NumericLocaleGuardString& operator=(const NumericLocaleGuardString&) = delete;

  bool changed() const { return restore; }

 private:
  CharString savedName;
  bool restore;
};

}  // namespace KUtils
