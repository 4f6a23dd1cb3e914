#pragma once
// zlib streams to and from byte blocks.
#include "controls/iarray.h"

// Appends the zlib stream (level 9) of the source to the array, after what
// it holds. False when the array could not grow (it is then empty, as a
// failed growth leaves it) or zlib failed.
bool compressToArray(const void* source, int size, iArray<char, int, 0>& out);

// 1 when the whole stream inflated into the destination in one call; 0 for
// a damaged or truncated stream or one larger than the destination.
int inflateBuffer(const void* source, int sourceSize, void* destination, int destinationSize);
