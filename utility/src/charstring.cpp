/*
 * Keeps text in reference-counted buffers that copies share until one of them is written, and adds
 * bounded C string helpers and scope guards for the numeric locale. A CharString holds a
 * CharStringBuf or none; the writing functions first obtain an unshared buffer through detach,
 * reserve or makeRoom, then store the new length. A textLength of -1 means the length has to be
 * measured, since a caller may have written through a raw pointer. Capacities count the
 * terminator, so a text is limited to INT_MAX - 1 characters.
 */
#include "kutils/charstring.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "kutils/exception.h"

namespace KUtils {

// ---- CharStringBuf ----------------------------------------------------------

CharStringBuf::CharStringBuf(int size) : data(nullptr), refCount(1), capacity(0), textLength(0) { resize(size); }

CharStringBuf::~CharStringBuf() {
  std::free(data);
  data = nullptr;
  refCount = 0;
}

// Sets the storage to size bytes, terminator included, and frees it for zero or less. Null is
// returned both after such a release and when the allocation fails.
char* CharStringBuf::resize(int size) {
  if (size <= 0) {
    std::free(data);
    data = nullptr;
    capacity = 0;
    textLength = 0;
    return nullptr;
  }
  const bool fresh = !data;
  char* grown = static_cast<char*>(data ? std::realloc(data, size) : std::malloc(size));
  if (!grown) return nullptr;  // the old storage stays as it was
  data = grown;
  if (fresh) {
    data[0] = '\0';
    textLength = 0;
  } else if (size < capacity && (textLength < 0 || textLength >= size)) {
    // A smaller size cuts the text; it stays a terminated text.
    int n = static_cast<int>(strnlen(data, size));
    // With no terminator in the first size bytes, the last byte becomes one. "hello" cut from 6
    // bytes to 3 gives n = 3, so data[2] is cleared and "he" remains with length 2.
    if (n == size) data[--n] = '\0';
    textLength = n;
  }
  // Set last, because the branch above compares the new size with the old capacity.
  capacity = size;
  return data;
}

void CharStringBuf::deleteThis() { delete this; }

// Gives up one reference. The buffer may be deleted here, so the caller must not use its pointer
// afterwards.
void CharStringBuf::release() {
  if (--refCount == 0) deleteThis();
}

// ---- CharString -------------------------------------------------------------

namespace {

[[noreturn]] void tooLong(long long total) {
  throw ExceptionMsg("[CharString] A text of %lld characters is longer than a string can hold", total);
}

}  // namespace

CharString::CharString(const char* text) : buffer(nullptr) {
  if (!text) return;
  const std::size_t n = std::strlen(text);
  // One more byte is needed for the terminator, and n + 1 must still fit an int.
  if (n > static_cast<std::size_t>(INT_MAX - 1)) tooLong(static_cast<long long>(n));
  buffer = new CharStringBuf(static_cast<int>(n + 1));
  if (buffer->data) {
    std::memcpy(buffer->data, text, n + 1);
    buffer->textLength = static_cast<int>(n);
  }
}

// Takes at most len characters and stops earlier at a terminator. A null text or a len of zero or
// less leaves the string without a buffer.
CharString::CharString(const char* text, int len) : buffer(nullptr) {
  if (!text || len <= 0) return;
  // This is reached with len == INT_MAX alone; the text itself may be shorter and still fit.
  if (len > INT_MAX - 1) len = static_cast<int>(strnlen(text, static_cast<std::size_t>(len)));
  if (len > INT_MAX - 1) tooLong(len);
  buffer = new CharStringBuf(len + 1);
  // The copy's result counts the terminator: "abc" with len 10 returns 4, so the length is 3.
  if (buffer->data) buffer->textLength = copyStringBounded(buffer->data, text, len + 1) - 1;
}

CharString::CharString(const CharString& other) : buffer(other.buffer) {
  if (buffer) buffer->refCount++;
}

CharString& CharString::operator=(const CharString& other) {
  // Covers self-assignment and two handles on one buffer. Releasing first could otherwise delete
  // the very buffer that is about to be taken.
  if (buffer == other.buffer) return *this;
  if (buffer) buffer->release();
  buffer = other.buffer;
  if (buffer) buffer->refCount++;
  return *this;
}

// Moves the reference, so the taken buffer's refCount stays as it is. If both handles shared one
// buffer, the release drops its count from 2 to 1 and the buffer lives on.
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
  // Not remembered here: a caller may still write through writablePtr.
  if (buffer->textLength < 0)
    return static_cast<int>(strnlen(buffer->data, static_cast<std::size_t>(buffer->capacity)));
  return buffer->textLength;
}

bool CharString::empty() const { return !buffer || !buffer->data || buffer->data[0] == '\0'; }

// Detaches first, so that writes through the pointer do not show in other handles.
char* CharString::writablePtr() {
  if (!buffer) return nullptr;
  detach();
  // A copy that could not be made leaves the text shared: not writable.
  if (buffer->refCount > 1) return nullptr;
  buffer->textLength = -1;
  return buffer->data;
}

// Gives this handle an unshared buffer for n characters plus terminator, shrinking a larger one as
// well. On failure the old buffer stays in place. The keep flag matters for a shared buffer, whose
// text would otherwise be left behind.
CharStringBuf* CharString::reserve(int n, bool keep) {
  if (n < 0) n = 0;
  if (n > INT_MAX - 1) tooLong(n);
  const int size = n + 1;
  if (!buffer) {
    CharStringBuf* fresh = new CharStringBuf(size);
    if (!fresh->data) {
      fresh->deleteThis();
      return nullptr;
    }
    buffer = fresh;
    buffer->textLength = -1;  // the caller writes it
    return buffer;
  }
  if (buffer->refCount < 2) {
    // Unshared: resized in place, the old content stays as far as it fits.
    if (!buffer->resize(size)) return nullptr;
    buffer->textLength = -1;
    return buffer;
  }
  CharStringBuf* fresh = new CharStringBuf(size);
  if (!fresh->data) {
    fresh->deleteThis();
    return nullptr;
  }
  // The bound includes the terminator, so at most n characters are carried over.
  if (keep && buffer->data) copyStringBounded(fresh->data, buffer->data, size);
  buffer->release();
  buffer = fresh;
  buffer->textLength = -1;
  return buffer;
}

// Replaces a shared buffer by a private copy. If the allocation fails the handle stays shared,
// which writablePtr recognises by the refCount.
void CharString::detach() {
  if (!buffer || buffer->refCount <= 1) return;
  const int len = length();
  CharStringBuf* fresh = new CharStringBuf(len + 2);
  if (!fresh->data) {
    fresh->deleteThis();
    return;
  }
  fresh->textLength = copyStringBounded(fresh->data, buffer->data ? buffer->data : "", len + 2) - 1;
  buffer->release();
  buffer = fresh;
}

// Ensures an unshared buffer for n characters plus terminator and keeps the text. On false the old
// text is still there.
bool CharString::makeRoom(int n) {
  const int size = n + 1;
  if (buffer && buffer->data && buffer->refCount < 2 && buffer->capacity >= size) return true;
  // Doubling keeps a run of appends linear in what they append.
  int grown = size;
  // With capacity 6 and 8 bytes needed this asks for 12. Above INT_MAX / 2 doubling would
  // overflow, so the maximum is taken.
  if (buffer && buffer->capacity > 0)
    grown = buffer->capacity > INT_MAX / 2 ? INT_MAX : std::max(size, buffer->capacity * 2);
  const int len = length();
  if (!buffer || !buffer->data || buffer->refCount >= 2) {
    CharStringBuf* fresh = new CharStringBuf(grown);
    if (!fresh->data) {
      fresh->deleteThis();
      return false;
    }
    if (buffer && buffer->data) {
      // This relies on n being at least the current length, as it is in appendChars; otherwise len
      // bytes might not fit.
      std::memcpy(fresh->data, buffer->data, static_cast<std::size_t>(len));
      fresh->data[len] = '\0';
      fresh->textLength = len;
    }
    if (buffer) buffer->release();
    buffer = fresh;
    return true;
  }
  buffer->textLength = len;
  if (buffer->resize(grown)) return true;
  // Not twice as much: perhaps just what is needed.
  return grown != size && buffer->resize(size);
}

void CharString::appendChars(const char* text, int len) {
  const int current = length();
  // Written as a subtraction because current + len could overflow an int.
  if (len > INT_MAX - 1 - current) tooLong(static_cast<long long>(current) + len);
  // Text from our own storage would move under us when it is reallocated.
  if (buffer && buffer->data && text >= buffer->data && text < buffer->data + buffer->capacity) {
    // The copy lies outside our storage, so the nested call takes the ordinary path below.
    CharString copy(text, len);
    if (copy.ptr()) appendChars(copy.ptr(), len);
    return;
  }
  // Without memory the append is dropped and the text stays unchanged.
  if (!makeRoom(current + len)) return;
  char* data = buffer->data;
  std::memcpy(data + current, text, static_cast<std::size_t>(len));
  data[current + len] = '\0';
  buffer->textLength = current + len;
}

void CharString::append(const char* text) {
  if (!text) return;
  const std::size_t n = std::strlen(text);
  // Makes the cast to int valid; appendChars then checks the combined length.
  if (n > static_cast<std::size_t>(INT_MAX)) tooLong(static_cast<long long>(n));
  appendChars(text, static_cast<int>(n));
}

void CharString::append(const CharString& other) {
  if (!other.buffer || !other.buffer->data) return;
  if (&other == this) {
    const int n = length();
    if (n > INT_MAX - 1 - n) tooLong(2LL * n);
    const CharString copy(other.ptr(), n);
    if (copy.ptr()) appendChars(copy.ptr(), copy.length());
    return;
  }
  // A different handle on the same buffer also arrives here; the own-storage test in appendChars
  // deals with it.
  appendChars(other.buffer->data, other.length());
}

void CharString::appendBounded(const char* text, int len) {
  if (!text) return;
  if (len < 0) len = 0;
  // Adding nothing to a string without a buffer does not create one.
  if (!buffer && len == 0) return;
  appendChars(text, static_cast<int>(strnlen(text, static_cast<std::size_t>(len))));
}

void CharString::set(const char* text) {
  if (!text) {
    freeMem();
    return;
  }
  // The text is already in place, and freeing or resizing the buffer would invalidate the source.
  if (buffer && text == buffer->data) return;
  const std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(INT_MAX - 1)) tooLong(static_cast<long long>(n));
  set(text, static_cast<int>(n));
}

// Replaces the text with at most len characters. An empty text ends in freeMem as well, so the
// string then has no buffer.
void CharString::set(const char* text, int len) {
  if (!text || len <= 0) {
    freeMem();
    return;
  }
  // A source inside our own storage is copied out before the buffer is replaced, since reserve
  // could move or release it.
  if (buffer && buffer->data && text >= buffer->data && text < buffer->data + buffer->capacity) {
    *this = CharString(text, len);
    return;
  }
  if (len > INT_MAX - 1) len = static_cast<int>(strnlen(text, static_cast<std::size_t>(len)));
  // The old text need not be kept, as it is overwritten next. If there is no memory it remains
  // unchanged.
  if (!reserve(len, false)) return;
  buffer->textLength = copyStringBounded(buffer->data, text, len + 1) - 1;
}

// ---- bounded C strings ------------------------------------------------------

int copyStringBounded(char* destination, const char* source, int n) {
  // Below 1 there is no room even for a terminator, so nothing is written. Otherwise the result
  // counts the terminator: "hello" with n = 4 stores "hel" and returns 4.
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

// Here n is the size of the whole buffer, not the room left. Appending "cdef" to "ab" with n = 5
// gives "abcd" and returns 3, the two copied characters plus one.
int strAppend(char* buffer, const char* source, int n) {
  if (n < 1) return 0;
  const char* end = static_cast<const char*>(std::memchr(buffer, 0, n));
  // Without a terminator in the first n bytes there is no end to append to, and the buffer is left
  // untouched.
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

// Copies the name at once, because a later setlocale call may overwrite the string it returned.
// The locale belongs to the whole process, so other threads see the switch too.
NumericLocaleGuard::NumericLocaleGuard() : restore(false) {
  savedName[0] = '\0';
  const char* name = std::setlocale(LC_NUMERIC, nullptr);
  if (name) copyStringBounded(savedName, name, sizeof(savedName));
  // The restore flag is set after a successful switch alone, so the destructor undoes nothing that
  // this guard did not do.
  if (!decimalPointIsDot() && savedName[0] && std::setlocale(LC_NUMERIC, "C")) restore = true;
}

NumericLocaleGuard::~NumericLocaleGuard() {
  if (restore) std::setlocale(LC_NUMERIC, savedName);
}

// Works like NumericLocaleGuard but keeps the name in a CharString, whose size follows the name. A
// null name leaves it empty, and then no switch is made.
NumericLocaleGuardString::NumericLocaleGuardString() : restore(false) {
  savedName.set(std::setlocale(LC_NUMERIC, nullptr));
  if (!decimalPointIsDot() && !savedName.empty() && std::setlocale(LC_NUMERIC, "C")) restore = true;
}

NumericLocaleGuardString::~NumericLocaleGuardString() {
  if (restore) std::setlocale(LC_NUMERIC, savedName.ptr());
}

}  // namespace KUtils
