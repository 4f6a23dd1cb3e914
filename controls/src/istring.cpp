/*
 * Implements a growable byte string whose Header sits 16 bytes before the characters, so text
 * points into the middle of its allocation. Changes go mostly through assign() and append(), which
 * call ensure() for room and setLengthRaw() to keep the terminator and the stored length in step.
 * UTF-16 input is converted to UTF-8 on the way in, and wide() makes a UTF-16 copy that the header
 * owns. Lengths and positions count bytes, not characters.
 */
#include "controls/istring.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kutils/outsidefile.h"
#include "kutils/textencoding.h"

namespace {

constexpr int kHeaderSize = 16;

// The capacity a text of length n gets when its block is made.
int capacityFor(int n) {
  // Adds about an eighth as slack, so repeated appends do not reallocate each time: n = 0 gives 2,
  // n = 100 gives 100 + 117 / 8 = 114. The sum is made in 64 bits so that the limit test sees an
  // overflow instead of suffering it.
  const long long c = static_cast<long long>(n) + (static_cast<long long>(n) + 17) / 8;
  if (n < 0 || c > INT_MAX - kHeaderSize - 1) throw std::bad_alloc();
  return static_cast<int>(c);
}

char* newBlock(int capacity) {
  char* block = new char[static_cast<std::size_t>(capacity) + kHeaderSize + 1];
  return block + kHeaderSize;
}

int cLength(const char* s) {
  const std::size_t n = std::strlen(s);
  // Half of INT_MAX leaves headroom, so a length and its slack still fit an int.
  if (n > static_cast<std::size_t>(INT_MAX / 2)) throw std::bad_alloc();
  return static_cast<int>(n);
}

}  // namespace

iString::iString() : text(nullptr) {
  text = newBlock(capacityFor(0));
  *header() = Header{capacityFor(0), 0, nullptr};
  text[0] = 0;
}

// Delegating to the default constructor first gives the object a valid empty block, which assign()
// needs because it reads the header.
iString::iString(const char* s) : iString() {
  if (s) assign(s, cLength(s));
}

iString::iString(const iString& other) : iString() { assign(other.text, other.length()); }

iString::iString(const char16_t* s) : iString() {
  if (s) *this = s;
}

iString::iString(const char* prefix, const iString& rest) : iString(prefix) { append(rest.text, rest.length()); }

iString::~iString() {
  delete[] header()->wideCopy;
  delete[](text - kHeaderSize);
}

void iString::ensure(int n) {
  // Capacity excludes the terminator, and the test is strict, so after this call n is at most the
  // capacity and text[n] can be written.
  if (n < capacity()) return;
  const int cap = capacityFor(n);
  char* block = newBlock(cap);
  // Copies header, characters and terminator in one go. The wideCopy pointer moves along with the
  // header, so the old block is released without deleting the wide text.
  std::memcpy(block - kHeaderSize, text - kHeaderSize, static_cast<std::size_t>(length()) + kHeaderSize + 1);
  delete[](text - kHeaderSize);
  text = block;
  header()->capacity = cap;
}

void iString::setLengthRaw(int n) {
  text[n] = 0;
  header()->length = n;
}

void iString::assign(const char* bytes, int n) {
  // The source may be a part of this text, which a growth would free.
  if (bytes >= text && bytes < text + capacity() + 1) {
    // The ranges may overlap, hence memmove. A part of this text already fits the block, so no
    // growth is needed.
    std::memmove(text, bytes, static_cast<std::size_t>(n));
    setLengthRaw(n);
    return;
  }
  ensure(n);
  if (n > 0) std::memcpy(text, bytes, static_cast<std::size_t>(n));
  setLengthRaw(n);
}

void iString::append(const char* bytes, int n) {
  if (n <= 0) return;
  const int old = length();
  if (static_cast<long long>(old) + n > INT_MAX / 2) throw std::bad_alloc();
  if (bytes >= text && bytes < text + capacity() + 1) {
    // ensure() may free the block the bytes lie in, so they are copied out first. The second call
    // then sees a source outside the text and takes the normal path.
    const std::vector<char> copy(bytes, bytes + n);
    append(copy.data(), n);
    return;
  }
  ensure(old + n);
  std::memcpy(text + old, bytes, static_cast<std::size_t>(n));
  setLengthRaw(old + n);
}

iString& iString::operator=(const char* s) {
  if (!s) {
    setLengthRaw(0);
    return *this;
  }
  assign(s, cLength(s));
  return *this;
}

iString& iString::operator=(const char16_t* s) {
  if (!s) {
    setLengthRaw(0);
    return *this;
  }
  // The first call, with no buffer, measures the UTF-8 size and the second one converts; the
  // vector starts out zeroed, with two spare bytes.
  const int n = KUtils::utf16ToUtf8(s, nullptr, 0);
  std::vector<char> buffer(static_cast<std::size_t>(n) + 2);
  KUtils::utf16ToUtf8(s, buffer.data(), n + 2);
  return *this = buffer.data();
}

iString& iString::operator=(const iString& other) {
  if (this != &other) assign(other.text, other.length());
  return *this;
}

iString& iString::operator+=(const iString& other) {
  append(other.text, other.length());
  return *this;
}

iString& iString::operator+=(const char* s) {
  if (s) append(s, cLength(s));
  return *this;
}

iString& iString::operator+=(char c) {
  append(&c, 1);
  return *this;
}

iString iString::operator+(const char* s) const {
  iString r(*this);
  r += s;
  return r;
}

bool iString::operator==(const char* other) const {
  // Null counts as equal to an empty string.
  if (!other) return length() == 0;
  return std::strcmp(text, other) == 0;
}

bool iString::startsWith(const iString& prefix) const {
  const int n = prefix.length();
  return n <= length() && std::memcmp(text, prefix.text, static_cast<std::size_t>(n)) == 0;
}

int iString::find(char c, int start) const {
  for (int i = start < 0 ? 0 : start; i < length(); i++)
    if (text[i] == c) return i;
  return -1;
}

int iString::find(const char* pattern, int start) const {
  if (!pattern) return -1;
  const int n = cLength(pattern);
  // Positions past length() - n are not tried, so the compare stays inside the text. A pattern
  // longer than the text makes that bound negative and gives -1.
  for (int i = start < 0 ? 0 : start; i <= length() - n; i++)
    if (std::memcmp(text + i, pattern, static_cast<std::size_t>(n)) == 0) return i;
  return -1;
}

char iString::lastChar() const { return isEmpty() ? 0 : text[length() - 1]; }

char16_t iString::lastWideChar() {
  // Returns the last UTF-16 unit, so a character stored as a surrogate pair yields its second
  // half. The call replaces the wide copy, which ends the life of a pointer got from wide()
  // earlier.
  if (isEmpty()) return 0;
  const char16_t* w = wide();
  int n = 0;
  while (w[n]) n++;
  return n ? w[n - 1] : 0;
}

const char16_t* iString::wide() {
  // Converts anew on each call, since edits do not touch the old copy. The pointer belongs to the
  // string and lasts until the next wide() or the destructor; later changes to the text do not
  // show in it.
  Header* h = header();
  delete[] h->wideCopy;
  // Cleared before the allocation, so that if new throws the destructor does not delete the old
  // copy a second time.
  h->wideCopy = nullptr;
  // Counted first: a byte that is not UTF-8 travels as two units.
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  h->wideCopy = new char16_t[static_cast<std::size_t>(n) + 1];
  KUtils::utf8ToUtf16(text, h->wideCopy, n + 1);
  return h->wideCopy;
}

iString iString::substr(int start, int count) const {
  if (start < 0) start = 0;
  iString r;
  if (count <= 0 || start >= length()) return r;
  // Compared by subtraction, because start + count could overflow when a caller passes INT_MAX to
  // mean the rest.
  if (count > length() - start) count = length() - start;
  r.assign(text + start, count);
  return r;
}

iString iString::right(int n) const {
  // A negative n puts the start past the end, where substr() returns an empty string.
  if (n > length()) n = length();
  return substr(length() - n, n);
}

iString iString::mid(int start) const {
  if (start < 0) start = 0;
  return substr(start, length() - start);
}

void iString::setLength(int position) {
  // -1 takes the length from the first zero byte, for a buffer that was written to directly. Other
  // values are clamped to 0..capacity and set as the length, without growing the block.
  if (position == -1) {
    header()->length = static_cast<int>(strnlen(text, static_cast<std::size_t>(capacity())));
    text[header()->length] = 0;
    return;
  }
  if (position < 0) position = 0;
  if (position > capacity()) position = capacity();
  setLengthRaw(position);
}

void iString::truncate(int newLength) {
  if (newLength < 0) newLength = 0;
  if (newLength < length()) setLengthRaw(newLength);
}

void iString::removeLast() {
  if (!isEmpty()) setLengthRaw(length() - 1);
}

void iString::reserve(int n) {
  if (n < capacity()) return;
  ensure(n);
}

void iString::trimLeft() {
  int i = 0;
  while (i < length() && iStringIsBlank(text[i])) i++;
  if (i == 0) return;
  const int n = length() - i;
  std::memmove(text, text + i, static_cast<std::size_t>(n));
  setLengthRaw(n);
}

void iString::trimRight() {
  int last = length() - 1;
  while (last >= 1 && iStringIsBlank(text[last])) last--;
  if (last < 1) last = 0;
  if (length() > 0 && last + 1 < length()) setLengthRaw(last + 1);
}

void iString::toLower() {
  // Changes ASCII letters alone; the bytes of multi-byte UTF-8 characters lie outside this range
  // and stay as they are.
  for (int i = 0; i < length(); i++)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
}

void iString::toUpper() {
  for (int i = 0; i < length(); i++)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
}

int iString::replace(const char* pattern, const char* replacement) {
  if (!pattern || !*pattern || !replacement) return 0;
  const int p = cLength(pattern);
  const int r = cLength(replacement);
  // Equal lengths need no move, so each match is overwritten in place. Searching goes on behind
  // the match, which keeps a replacement that contains the pattern from being replaced again.
  if (p == r) {
    int count = 0;
    for (int i = find(pattern, 0); i >= 0; i = find(pattern, i + p)) {
      std::memcpy(text + i, replacement, static_cast<std::size_t>(r));
      count++;
    }
    return count;
  }
  int count = 0;
  for (int i = find(pattern, 0); i >= 0; i = find(pattern, i + p)) count++;
  if (count == 0) return 0;
  // Replacing "," by "; " in "a,b,c" gives 5 + 2 * (2 - 1) = 7. The result is built in a separate
  // buffer, so the text that find() reads stays unchanged until the end.
  const long long newLength = static_cast<long long>(length()) + static_cast<long long>(count) * (r - p);
  if (newLength > INT_MAX / 2) throw std::bad_alloc();
  std::vector<char> out;
  out.reserve(static_cast<std::size_t>(newLength) + 1);
  int from = 0;
  for (int i = find(pattern, 0); i >= 0; i = find(pattern, i + p)) {
    out.insert(out.end(), text + from, text + i);
    out.insert(out.end(), replacement, replacement + r);
    from = i + p;
  }
  out.insert(out.end(), text + from, text + length());
  assign(out.data(), static_cast<int>(out.size()));
  return count;
}

const char* iString::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // A va_list can be walked once, and the format is run twice: first to measure, then to write.
  va_copy(measure, args);
  const int n = format ? std::vsnprintf(nullptr, 0, format, measure) : -1;
  va_end(measure);
  if (n < 0) {
    va_end(args);
    setLength(-1);
    return nullptr;
  }
  ensure(n);
  std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, args);
  va_end(args);
  // vsnprintf has already written the terminator at n, so the length is all that is left to set.
  header()->length = n;
  return text;
}

void iString::vprintf(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int n = format ? std::vsnprintf(nullptr, 0, format, measure) : -1;
  va_end(measure);
  if (n < 0) {
    setLength(-1);
    return;
  }
  ensure(n);
  va_list use;
  // Works on copies, so the caller's args are left unread.
  va_copy(use, args);
  std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, use);
  va_end(use);
  header()->length = n;
}

bool iString::write(FILE* f) const {
  const std::uint32_t n = static_cast<std::uint32_t>(length());
  // The length goes out low byte first whatever the machine's order, and without a terminator: 300
  // is written as 2C 01 00 00, followed by 300 bytes.
  const unsigned char bytes[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  if (std::fwrite(bytes, 1, 4, f) != 4) return false;
  return n == 0 || std::fwrite(text, 1, n, f) == n;
}

bool iString::read(FILE* f) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, 4, f) != 4) return false;
  const std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | (bytes[1] << 8) |
                                                   (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24));
  if (n < 0 || n > INT_MAX / 2) return false;
  // Read in pieces, so a length the file does not back costs no more memory
  // than the file holds.
  std::vector<char> got;
  constexpr std::size_t kPiece = 65536;
  while (got.size() < static_cast<std::size_t>(n)) {
    const std::size_t want = std::min(kPiece, static_cast<std::size_t>(n) - got.size());
    const std::size_t at = got.size();
    got.resize(at + want);
    if (std::fread(got.data() + at, 1, want, f) != want) return false;
  }
  // Reached only with all n bytes in hand, so a failed read leaves the old text as it was.
  assign(got.data(), n);
  return true;
}

bool iString::loadFile(const char* path) {
  // A FIFO is refused without waiting for a writer, a device or a folder
  // without reading it.
  std::string why;
  std::uint64_t bytes = 0;
  FILE* f = KUtils::openOutsideFile(path, INT_MAX / 2, why, &bytes);
  if (!f) return false;
  const int size = static_cast<int>(bytes);
  reserve(size);
  const std::size_t got = size ? std::fread(text, 1, static_cast<std::size_t>(size), f) : 0;
  std::fclose(f);
  // The old text has been overwritten by now, so a short read leaves an empty string; a file that
  // could not be opened leaves the text alone.
  if (got != static_cast<std::size_t>(size)) {
    setLengthRaw(0);
    return false;
  }
  setLengthRaw(size);
  return true;
}
