#pragma once
// Two small services of the frame buffer's panels: the filter list of
// their open-image dialogs, and a text field inside a panel preset stream
// (int32 byte count, then the bytes without a terminator).
#include <cstdint>

class PStream;

namespace KFBWidgets {

// Pairs (description, ';'-separated patterns), ending with an empty string:
// the formats the image library reads. Static, never freed.
const char* const* imageFileFilter();

// n = the text's length (0 for none) as int32, then the n bytes.
void writePresetString(PStream& s, const char* text);
// Reads a field into buffer (capacity bytes): at most capacity - 1 bytes
// kept and terminated, the rest read and dropped so the stream ends after
// the field. A negative count reads nothing more and leaves the buffer.
// False when the count or a byte of the field could not be read.
bool readPresetString(PStream& s, int capacity, char* buffer);

}  // namespace KFBWidgets
