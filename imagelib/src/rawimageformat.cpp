/*
 * Converts between the raw image format's stored form and the values the program uses. The header
 * is packed into and out of 32 little-endian bytes, region tags are tied to element sizes and
 * pixel types, and a camera's 12 floats become a 4x4 matrix and back. The functions keep no state,
 * but the paired conversions must change together.
 */
#include "kimage/rawimageformat.h"

#include <cstdio>
#include <cstring>

#include "kimage/filestream.h"
#include "kutils/byteorder.h"

#include <unistd.h>

using namespace KImage;

// Fields are placed by explicit offset, not by copying the struct, because indexOffset sits at
// byte 12, where a compiler may want padding. load must use the same offsets.
void RawImageHeader::store(unsigned char out[32]) const {
  std::memset(out, 0, 32);
  std::memcpy(out, magic, 4);
  KUtils::storeLE32(out + 4, version);
  KUtils::storeLE32(out + 8, version2);
  KUtils::storeLE64(out + 12, indexOffset);
  KUtils::storeLE32(out + 20, headerFlags);
  std::memcpy(out + 24, reserved, 8);
}

void RawImageHeader::load(const unsigned char in[32]) {
  std::memcpy(magic, in, 4);
  version = KUtils::loadLE32(in + 4);
  version2 = KUtils::loadLE32(in + 8);
  indexOffset = KUtils::loadLE64(in + 12);
  headerFlags = KUtils::loadLE32(in + 20);
  std::memcpy(reserved, in + 24, 8);
}

bool RawImageHeader::hasMagic() const { return std::memcmp(magic, "PMKL", 4) == 0; }

bool isRawImageFile(const char* path) {
  const int fd = openRegularFile(path, 0);
  if (fd < 0) return false;
  unsigned char block[32];
  std::size_t got = 0;
  // read may deliver fewer bytes than asked, so the block is gathered in steps; a file shorter
  // than 32 bytes is refused even if its first four match.
  while (got < sizeof(block)) {
    const ssize_t r = ::read(fd, block + got, sizeof(block) - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return got == sizeof(block) && std::memcmp(block, "PMKL", 4) == 0;
}

int regionTagElementSize(std::uint32_t t) {
  switch (t) {
    case kTagData3Float: return 12;
    case kTagData2Float: return 8;
    case kTagDataFloat:
    case kTagDataInt: return 4;
    case kTagData4Float: return 16;
    default: return -1;
  }
}

bool isRegionTag(std::uint32_t t) { return regionTagElementSize(t) > 0; }

// Types 2 and 5 share a tag, so the pixel type cannot be recovered from the tag alone; 0 means no
// tag fits.
std::uint32_t regionTagOfPixelType(int pixelType) {
  switch (pixelType) {
    case 1: return kTagDataFloat;
    case 2:
    case 5: return kTagData3Float;
    case 3: return kTagData2Float;
    case 4: return kTagDataInt;
    case 6: return kTagData4Float;
    default: return 0;
  }
}

void cameraTransformToMatrix(float m[16], const float t[12]) {
  for (int i = 0; i < 16; i++) m[i] = 0.0f;
  for (int k = 0; k < 3; k++) {
    m[0 + k] = t[0 + k];   // x axis
    m[4 + k] = t[6 + k];   // z axis
    m[8 + k] = -t[3 + k];  // y axis negated
    m[12 + k] = t[9 + k];  // origin
  }
  m[15] = 1.0f;
}

// Undoes cameraTransformToMatrix: a y axis of (0, 1, 0) is stored as (0, -1, 0) at m[8] and
// negated back here.
void matrixToCameraTransform(float t[12], const float m[16]) {
  for (int k = 0; k < 3; k++) {
    t[0 + k] = m[0 + k];
    t[3 + k] = -m[8 + k];
    t[6 + k] = m[4 + k];
    t[9 + k] = m[12 + k];
  }
}
