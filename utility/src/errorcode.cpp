/*
 * Keeps errors as linked entries, newest first, that handles share by reference count. A handle
 * without a head means no error. Adding or wrapping puts a new entry before the old head, so other
 * handles on that head still see their own chain. The text functions walk from the newest entry to
 * the oldest, and the image helpers at the end turn numeric codes into texts and handles.
 */
#include "kutils/errorcode.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace KUtils {

namespace {

// Returns an entry whose single reference belongs to the caller, or null when memory runs out. The
// message is cut to fit its array.
ErrorChain* newEntry(const char* source, int code, const char* format, va_list args) {
  ErrorChain* entry = new (std::nothrow) ErrorChain;
  if (!entry) return nullptr;
  entry->source = source;
  entry->message[0] = '\0';
  if (format) std::vsnprintf(entry->message, ErrorChain::kMessageSize, format, args);
  entry->message[ErrorChain::kMessageSize - 1] = '\0';
  entry->code = code;
  entry->next = nullptr;
  entry->refCount = 1;
  return entry;
}

}  // namespace

ErrorCode::ErrorCode(const char* source, int code, const char* format, ...) : head(nullptr) {
  va_list args;
  va_start(args, format);
  head = newEntry(source, code, format, args);
  va_end(args);
}

ErrorCode::ErrorCode(const ErrorCode& other) : head(other.head) {
  if (head) head->refCount++;
}

ErrorCode::~ErrorCode() {
  releaseEntry(head);
  head = nullptr;
}

ErrorCode& ErrorCode::operator=(const ErrorCode& other) {
  if (head != other.head) {
    // Take the new reference first: other's chain may be our own tail.
    if (other.head) other.head->refCount++;
    releaseEntry(head);
    head = other.head;
  }
  return *this;
}

// The reference moves along with the pointer, so the count is untouched and other ends up without
// an error.
ErrorCode& ErrorCode::operator=(ErrorCode&& other) noexcept {
  if (this != &other) {
    ErrorChain* taken = other.head;
    other.head = nullptr;
    releaseEntry(head);
    head = taken;
  }
  return *this;
}

void ErrorCode::releaseEntry(ErrorChain* entry) {
  // Walks only as deep as the run of entries whose last reference goes.
  while (entry) {
    // The old value 1 marks the last reference. If A leads to B and another handle also holds B, A
    // is deleted, B drops from 2 to 1 and the walk stops.
    if (entry->refCount-- != 1) return;
    // Read before the delete, as the entry is gone afterwards. The reference it held on next is
    // given up in the following round.
    ErrorChain* next = entry->next;
    delete entry;
    entry = next;
  }
}

// Takes the chain out of other, which is left empty, and puts the new entry in front of it.
ErrorCode ErrorCode::wrap(ErrorCode& other, const char* source, int code, const char* format, ...) {
  ErrorCode result;
  result.head = other.head;
  other.head = nullptr;
  va_list args;
  va_start(args, format);
  result.addErrorV(source, code, format, args);
  va_end(args);
  return result;
}

void ErrorCode::addError(const char* source, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  addErrorV(source, code, format, args);
  va_end(args);
}

void ErrorCode::addErrorV(const char* source, int code, const char* format, va_list args) {
  ErrorChain* entry = newEntry(source, code, format, args);
  // Without memory the chain stays as it was, lacking the new entry.
  if (!entry) return;
  // The new entry takes over the handle's reference to the old head.
  entry->next = head;
  head = entry;
}

// Depth 0 is the newest entry. A negative depth or one past the end gives 0, the same as no error.
int ErrorCode::getCode(int depth) const {
  if (depth < 0) return 0;
  const ErrorChain* entry = head;
  for (; entry && depth > 0; depth--) entry = entry->next;
  return entry ? entry->code : 0;
}

void ErrorCode::getErrorString(char* buffer, int size) const {
  if (size < 1) return;
  if (!head) {
    copyStringBounded(buffer, "No error", size);
    return;
  }
  // strAppend looks for a terminator to append at, so the buffer must start as an empty text.
  buffer[0] = '\0';
  // An entry "bad" from source "io" followed by "x" without a source gives "[io] bad | x". Once
  // the buffer is full, further pieces add nothing.
  for (const ErrorChain* entry = head; entry; entry = entry->next) {
    if (entry->source) {
      strAppend(buffer, "[", size);
      strAppend(buffer, entry->source, size);
      strAppend(buffer, "] ", size);
    }
    strAppend(buffer, entry->message, size);
    if (entry->next) strAppend(buffer, " | ", size);
  }
}

// Builds the same text as the buffer version, but in a string that grows instead of being cut to a
// size.
CharString ErrorCode::getErrorString() const {
  if (!head) return CharString("No error");
  CharString text("");
  for (const ErrorChain* entry = head; entry; entry = entry->next) {
    if (entry->source) {
      text.append("[");
      text.append(entry->source);
      text.append("] ");
    }
    text.append(entry->message);
    if (entry->next) text.append(" | ");
  }
  return text;
}

// Describes the newest entry alone; deeper codes are reachable through getCode.
const char* ErrorCode::getCodeText() const { return getImgErrorText(head ? head->code : 0); }

const char* getImgErrorText(int code) {
  switch (code) {
    case IMGERR_NONE: return "no error";
    case IMGERR_OPEN: return "cannot open file";
    case IMGERR_READ: return "error reading file";
    case IMGERR_FORMAT: return "error in file format";
    case IMGERR_MEMORY: return "cannot allocate memory";
    case IMGERR_UNSUPPORTED: return "format is not supported";
    case IMGERR_INTERNAL: return "internal error";
    case IMGERR_WRITE: return "error writing file";
    default: return "unknown error";
  }
}

ErrorCode makeImgError(int code) {
  // Code 0 gives an empty handle, so success does not show up as an entry.
  if (code == 0) return ErrorCode();
  return ErrorCode(nullptr, code, "%s", getImgErrorText(code));
}

// Formats into a local buffer first, because the arguments received here cannot be handed on to a
// constructor that takes its own variable arguments.
ErrorCode makeImgErrorMsg(const char* source, int code, const char* format, ...) {
  char text[ErrorChain::kMessageSize];
  std::memset(text, 0, sizeof(text));
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  // The formatted text is the message as it stands, not a second format.
  return ErrorCode(source, code, "%s", text);
}

}  // namespace KUtils
