#pragma once
// Error chains: a cheap, shareable handle to a list of error entries, newest
// first. Each caller on the way up may add its own entry before handing the
// chain on; an empty handle means success. Entries never change once linked,
// so handles may share tails. Counts are plain integers: a chain and every
// handle sharing part of it belong to one thread at a time.
#include <cstdarg>
#include <cstdint>

#include "kutils/charstring.h"

namespace KUtils {

struct ErrorChain {
  static constexpr int kMessageSize = 512;

  const char* source;  // not owned; callers pass string literals
  char message[kMessageSize];
  std::int32_t code;
  ErrorChain* next;  // older entry, one reference owned by this entry
  std::int32_t refCount;
};

// Codes of the image library, with fixed texts (getImgErrorText).
enum ImgErrorCode : std::int32_t {
  IMGERR_NONE = 0,
  IMGERR_OPEN = 1,
  IMGERR_READ = 2,
  IMGERR_FORMAT = 3,
  IMGERR_MEMORY = 4,
  IMGERR_UNSUPPORTED = 5,
  IMGERR_INTERNAL = 6,
  IMGERR_WRITE = 7,
};

class ErrorCode {
 public:
  ErrorCode() : head(nullptr) {}
  // One new entry; a null format gives an empty message. Yields an empty
  // handle when the entry cannot be allocated.
  ErrorCode(const char* source, int code, const char* format, ...);
  ErrorCode(const ErrorCode& other);
  ErrorCode(ErrorCode&& other) noexcept : head(other.head) { other.head = nullptr; }
  ~ErrorCode();

  ErrorCode& operator=(const ErrorCode& other);
  ErrorCode& operator=(ErrorCode&& other) noexcept;

  // Takes over other's chain (other is left empty) and puts a new entry in
  // front of it.
  static ErrorCode wrap(ErrorCode& other, const char* source, int code, const char* format, ...);
  ;

  // Puts a new entry in front; on allocation failure the chain is unchanged.
  void addError(const char* source, int code, const char* format, ...);
  void addErrorV(const char* source, int code, const char* format, va_list args);

  // Code of the entry at depth (newest = 0); 0 when there is none.
  int getCode(int depth = 0) const;

  // The whole chain as one line, bounded by size and always terminated;
  // "No error" for an empty chain. Nothing is written when size < 1.
  void getErrorString(char* buffer, int size) const;
  CharString getErrorString() const;

  // Fixed image-error text of the newest entry's code.
  const char* getCodeText() const;

  // The newest entry, or null when empty.
  const ErrorChain* getHead() const { return head; }

 private:
  static void releaseEntry(ErrorChain* entry);

  ErrorChain* head;
};

const char* getImgErrorText(int code);
// Empty chain for code 0, otherwise one entry holding the code's text.
ErrorCode makeImgError(int code);
// One entry whose message is the formatted text, taken unchanged.
ErrorCode makeImgErrorMsg(const char* source, int code, const char* format, ...);

}  // namespace KUtils
