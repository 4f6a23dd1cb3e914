#include "kutils/charstring.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace KUtils {

// ---- CharStringBuf ----------------------------------------------------------

CharStringBuf::CharStringBuf(int size) : data(nullptr), refCount(1) { resize(size); }

CharStringBuf::~CharStringBuf() {
  std::free(data);
  data = nullptr;
  refCount = 0;
}

char* CharStringBuf::resize(int size) {
  if (size <= 0) {
    std::free(data);
    data = nullptr;
    return nullptr;
  }
  char* grown = static_cast<char*>(data ? std::realloc(data, size) : std::malloc(size));
  if (!grown) return nullptr;  // the old storage stays as it was
  data = grown;
  return data;
}

void CharStringBuf::deleteThis() { delete this; }

void CharStringBuf::release() {
  if (--refCount == 0) deleteThis();
}

// ---- CharString -------------------------------------------------------------

CharString::CharString(const char* text) : buffer(nullptr) {
  if (!text) return;
  const std::size_t n = std::strlen(text);
  buffer = new CharStringBuf(static_cast<int>(n + 1));
  if (buffer->data) std::memcpy(buffer->data, text, n + 1);
}

CharString::CharString(const char* text, int len) : buffer(nullptr) {
  if (!text || len <= 0) return;
  buffer = new CharStringBuf(len + 1);
  if (buffer->data) copyStringBounded(buffer->data, text, len + 1);
}

CharString::CharString(const CharString& other) : buffer(other.buffer) {
  if (buffer) buffer->refCount++;
}

CharString& CharString::operator=(const CharString& other) {
  if (buffer == other.buffer) return *this;
  if (buffer) buffer->release();
  buffer = other.buffer;
  if (buffer) buffer->refCount++;
  return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
  if (this != &other) {
    CharStringBuf* taken = other.buffer;
    other.buffer = nullptr;
    if (buffer) buffer->release();
    buffer = taken;
  }
  return *this;
}

void CharString::freeMem() {
  if (buffer) buffer->release();
  buffer = nullptr;
}

int CharString::length() const {
  if (!buffer || !buffer->data) return 0;
  return static_cast<int>(std::strlen(buffer->data));
}

bool CharString::empty() const { return !buffer || !buffer->data || buffer->data[0] == '\0'; }

char* CharString::writablePtr() {
  if (!buffer) return nullptr;
  detach();
  // A copy that could not be made leaves the text shared: not writable.
  if (buffer->refCount > 1) return nullptr;
  return buffer->data;
}

CharStringBuf* CharString::reserve(int n, bool keep) {
  if (n < 0) n = 0;
  const int size = n + 1;
  if (!buffer) {
    CharStringBuf* fresh = new CharStringBuf(size);
    if (!fresh->data) {
      fresh->deleteThis();
      return nullptr;
    }
    fresh->data[0] = '\0';
    buffer = fresh;
    return buffer;
  }
  if (buffer->refCount < 2) {
    // Unshared: resized in place, the old content stays as far as it fits.
    return buffer->resize(size) ? buffer : nullptr;
  }
  CharStringBuf* fresh = new CharStringBuf(size);
  if (!fresh->data) {
    fresh->deleteThis();
    return nullptr;
  }
  fresh->data[0] = '\0';
  if (keep && buffer->data) copyStringBounded(fresh->data, buffer->data, size);
  buffer->release();
  buffer = fresh;
  return buffer;
}

void CharString::detach() {
  if (!buffer || buffer->refCount <= 1) return;
  const int len = length();
  CharStringBuf* fresh = new CharStringBuf(len + 2);
  if (!fresh->data) {
    fresh->deleteThis();
    return;
  }
  copyStringBounded(fresh->data, buffer->data ? buffer->data : "", len + 2);
  buffer->release();
  buffer = fresh;
}

void CharString::appendChars(const char* text, int len) {
  // Text from our own storage would move under us when it is reallocated.
  if (buffer && buffer->data && text >= buffer->data && text <= buffer->data + length()) {
    CharString copy(text, len);
    if (copy.ptr()) appendChars(copy.ptr(), len);
    return;
  }
  if (!buffer) {
    if (!reserve(len, false)) return;
    std::memcpy(buffer->data, text, len);
    buffer->data[len] = '\0';
    return;
  }
  const int newLength = len + length();
  if (!reserve(newLength, true)) return;
  char* data = buffer->data;
  const int end = static_cast<int>(strnlen(data, newLength + 1));
  int n = newLength - end;
  if (n > len) n = len;
  if (n < 0) n = 0;
  std::memcpy(data + end, text, n);
  data[end + n] = '\0';
}

void CharString::append(const char* text) {
  if (!text) return;
  appendChars(text, static_cast<int>(std::strlen(text)));
}

void CharString::append(const CharString& other) {
  if (!other.buffer || !other.buffer->data) return;
  if (&other == this) {
    CharString copy(other.ptr());
    append(copy);
    return;
  }
  appendChars(other.buffer->data, other.length());
}

void CharString::append(const char* text, int len) {
  if (!text) return;
  if (len < 0) len = 0;
  if (!buffer && len == 0) return;
  appendChars(text, static_cast<int>(strnlen(text, len)));
}

void CharString::set(const char* text) {
  if (!text) {
    freeMem();
    return;
  }
  if (buffer && text == buffer->data) return;
  set(text, static_cast<int>(std::strlen(text)));
}

void CharString::set(const char* text, int len) {
  if (!text || len <= 0) {
    freeMem();
    return;
  }
  if (buffer && buffer->data && text >= buffer->data && text <= buffer->data + length()) {
    *this = CharString(text, len);
    return;
  }
  if (!reserve(len, false)) return;
  copyStringBounded(buffer->data, text, len + 1);
}

// ---- bounded C strings ------------------------------------------------------

int copyStringBounded(char* destination, const char* source, int n) {
  if (n < 1) return 0;
  int i = 0;
  if (source)
    for (; i < n - 1 && source[i]; i++) destination[i] = source[i];
  destination[i] = '\0';
  return i + 1;
}

int strLength(const char* text, int n) {
  if (!text || n <= 0) return 0;
  return static_cast<int>(strnlen(text, n));
}

int strAppend(char* buffer, const char* source, int n) {
  if (n < 1) return 0;
  const char* end = static_cast<const char*>(std::memchr(buffer, 0, n));
  if (!end) return 0;
  int pos = static_cast<int>(end - buffer);
  int copied = 0;
  if (source)
    for (; pos < n - 1 && source[copied]; pos++, copied++) buffer[pos] = source[copied];
  buffer[pos] = '\0';
  return copied + 1;
}

// ---- numeric locale ---------------------------------------------------------

namespace {

bool decimalPointIsDot() {
  const std::lconv* conv = std::localeconv();
  return conv && conv->decimal_point && std::strcmp(conv->decimal_point, ".") == 0;
}

}  // namespace

NumericLocaleGuard::NumericLocaleGuard() : restore(false) {
  savedName[0] = '\0';
  const char* name = std::setlocale(LC_NUMERIC, nullptr);
  if (name) copyStringBounded(savedName, name, sizeof(savedName));
  if (!decimalPointIsDot() && savedName[0] && std::setlocale(LC_NUMERIC, "C")) restore = true;
}

NumericLocaleGuard::~NumericLocaleGuard() {
  if (restore) std::setlocale(LC_NUMERIC, savedName);
}

NumericLocaleGuardString::NumericLocaleGuardString() : restore(false) {
  savedName.set(std::setlocale(LC_NUMERIC, nullptr));
  if (!decimalPointIsDot() && !savedName.empty() && std::setlocale(LC_NUMERIC, "C")) restore = true;
}

NumericLocaleGuardString::~NumericLocaleGuardString() {
  if (restore) std::setlocale(LC_NUMERIC, savedName.ptr());
}

}  // namespace KUtils
