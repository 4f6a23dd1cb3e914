#pragma once
// Moving a channel's pixels between its chunked storage and flat memory or a
// stream, one transfer per chunk piece. Element ranges must lie inside the
// buffer's capacity; a range that does not is refused (-1, nothing moved).
#include "kimage/pstream.h"
#include "kutils/chunkedbuffer.h"

namespace KImage {

inline bool isEmpty(const KUtils::ChunkedBuffer& b) { return b.getCapacity() == 0; }

// Elements 0 .. n-1 from or to contiguous memory. False for a range outside
// the capacity.
bool copyIn(KUtils::ChunkedBuffer& b, const void* source, int n);
// Elements first .. first+n-1 from contiguous memory, or set to zero bytes.
bool copyIn(KUtils::ChunkedBuffer& b, int first, const void* source, int n);
bool clearRange(KUtils::ChunkedBuffer& b, int first, int n);
bool copyOut(const KUtils::ChunkedBuffer& b, void* destination, int n);

// Elements first .. first+n-1 from or to the stream's position. Returns 0, or
// the status of the first transfer that failed and moved fewer bytes than
// asked; transferred counts the whole elements moved.
int readFrom(KUtils::ChunkedBuffer& b, PStream& stream, int first, int n, int& transferred);
int writeTo(const KUtils::ChunkedBuffer& b, PStream& stream, int first, int n, int& transferred);

}  // namespace KImage
