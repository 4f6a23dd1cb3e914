/*
 * Reads and writes gzip streams whose uncompressed data begins with a fixed signature. The open
 * calls all end in openMode, which writes the signature to a new file or checks it when read
 * access was asked for; seek and tell count from the byte behind it. An object holds one stream at
 * a time, so opening again closes the one before.
 */
#include "shademap/pzfilestream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

const unsigned char PZFileStream::kSignature[PZFileStream::kSignatureSize] = {'P', 'Z', 'F', 'I', 'L', 'E', 'S',
                                                                              'T', 'R', 'E', 'A', 'M', 0};

namespace {
gzFile handle(void* gz) { return static_cast<gzFile>(gz); }
}  // namespace

PZFileStream::PZFileStream() : accessMask(0), share(0), creation(2), gz(nullptr) { name[0] = 0; }

PZFileStream::~PZFileStream() {
  if (gz) close();
}

int PZFileStream::setFileInfo(const char* newName, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t openMode) {
  std::size_t n = newName ? std::strlen(newName) : 0;
  if (n > sizeof(name) - 1) n = sizeof(name) - 1;
  if (n) std::memcpy(name, newName, n);
  name[n] = 0;
  accessMask = access;
  share = shareMode;
  creation = openMode;
  return 0;
}

int PZFileStream::openFile(const char* newName, std::uint32_t access, std::uint32_t shareMode, std::uint32_t openMode) {
  setFileInfo(newName, access, shareMode, openMode);
  return open();
}

int PZFileStream::open() {
  if (gz) close();
  if (accessMask & KImage::kGenericRead) return openMode("rb", true);
  // Read access wins when both are set. openForWriting stores 3 or 0 as creation, so a later
  // open() picks "wb" or "ab" just as it did.
  if (accessMask & KImage::kGenericWrite) return openMode((creation & 3) ? "wb" : "ab", false);
  return openMode("rb", false);
}

int PZFileStream::openForWriting(const char* newName, int flags) {
  setFileInfo(newName, KImage::kGenericWrite, 0, (flags & 1) ? 0 : 3);
  if (gz) close();
  return openMode((flags & 1) ? "ab" : "wb", false);
}

int PZFileStream::openMode(const char* mode, bool checkSignature) {
  // Appending needs an existing file, since O_CREAT comes with 'w' alone, and it writes no second
  // signature.
  int flags = O_RDONLY;
  if (mode[0] == 'w')
    flags = O_RDWR | O_CREAT | O_TRUNC;
  else if (mode[0] == 'a')
    flags = O_RDWR | O_APPEND;
  // Regular files only: a FIFO or a device would block or never end.
  const int fd = KImage::openRegularFile(name, flags, 0600);
  if (fd < 0) return -1;
  gzFile file = gzdopen(fd, mode);
  // gzdopen takes over the descriptor only if it succeeds.
  if (!file) {
    ::close(fd);
    return -1;
  }
  // Set before the signature is handled, so that close() can undo a failed open.
  gz = file;
  ++openCount;
  if (mode[0] == 'w') {
    if (gzwrite(file, kSignature, kSignatureSize) != kSignatureSize) {
      close();
      return -1;
    }
  } else if (checkSignature) {
    unsigned char head[kSignatureSize];
    // gzread passes data that is not gzip through unchanged, so an uncompressed file with the
    // signature is accepted too.
    if (gzread(file, head, kSignatureSize) != kSignatureSize || std::memcmp(head, kSignature, kSignatureSize) != 0) {
      close();
      return -1;
    }
  }
  return 0;
}

int PZFileStream::close() {
  if (!gz) return -1;
  const int result = gzclose(handle(gz));
  gz = nullptr;
  if (openCount > 0) --openCount;
  return result;
}

int PZFileStream::flush() {
  if (!gz) return -1;
  const int result = gzflush(handle(gz), Z_SYNC_FLUSH);
  return (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) ? 0 : result;
}

int PZFileStream::write(const void* data, int size, int& written) {
  written = 0;
  if (!gz || size < 0) return -1;
  // gzwrite returns 0 on an error, so an empty write must not get that far.
  if (size == 0) return 0;
  const int result = gzwrite(handle(gz), data, static_cast<unsigned>(size));
  written = result > 0 ? result : 0;
  return result <= 0 ? -1 : 0;
}

int PZFileStream::writeString(const char* text) {
  int written = 0;
  return write(text, static_cast<int>(std::strlen(text)), written);
}

int PZFileStream::read(void* data, int size, int& read) {
  read = 0;
  if (!gz || size < 0) return -1;
  const int result = gzread(handle(gz), data, static_cast<unsigned>(size));
  if (result < 0) return -1;
  // A short count, down to 0 at the end of the data, is still a success.
  read = result;
  return 0;
}

int PZFileStream::seek(std::int64_t position) {
  if (!gz || position < 0) return -1;
  // Position 0 is the first byte behind the signature. Going back in a read stream makes zlib
  // decompress from the start again; a write stream can only move forward, the gap filled with
  // zeros.
  return gzseek(handle(gz), static_cast<z_off_t>(position + kSignatureSize), SEEK_SET) < 0 ? -1 : 0;
}

int PZFileStream::seekRelative(std::int64_t delta) {
  if (!gz) return -1;
  return gzseek(handle(gz), static_cast<z_off_t>(delta), SEEK_CUR) < 0 ? -1 : 0;
}

std::int64_t PZFileStream::tell() {
  if (!gz) return -1;
  const z_off_t p = gztell(handle(gz));
  return p < 0 ? -1 : static_cast<std::int64_t>(p) - kSignatureSize;
}

// gzeof turns true once a read has asked for more than was left, not on reading the last byte.
int PZFileStream::eof() { return gz && gzeof(handle(gz)) ? 1 : 0; }

// Read access makes open() check the signature; a file that cannot be opened gives 0 as well.
int isPZFileStream(const char* fileName) {
  PZFileStream s;
  if (s.openFile(fileName, KImage::kGenericRead, KImage::kFileShareRead, KImage::kOpenExisting) != 0) return 0;
  s.close();
  return 1;
}
