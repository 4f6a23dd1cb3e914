#pragma once
// UTF-8 <-> UTF-16 conversion that carries invalid bytes there and back
// unchanged: a byte that is not part of a valid UTF-8 sequence travels in
// UTF-16 as the pair 0xDBC0, 0xDC00 + byte (code point U+100000 + byte), and
// the encoder turns U+100000..U+1000FF back into that byte. Wide text is
// UTF-16 in char16_t.
#include <cstdio>

namespace KUtils {

// Converts up to the source's terminator. With a null target it only counts.
// Returns the UTF-16 units written (at most targetCount - 1, then a
// terminator) or needed, without the terminator. A pair is never split.
int utf8ToUtf16(const char* source, char16_t* target, int targetCount);
// Returns the bytes written (at most targetSize - 1, then a terminator) or
// needed, without the terminator. A character is never split.
int utf16ToUtf8(const char16_t* source, char* target, int targetSize);

// fopen with UTF-8 names. File names on this system are bytes, so the name
// is used as it is.
FILE* fopenUtf8(const char* path, const char* mode);

}  // namespace KUtils
