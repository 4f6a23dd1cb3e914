/*
 * Gives access to regular files through POSIX descriptors, either by read and write calls or by
 * shared memory maps. Descriptors all come from openRegularFile. PFileStream relies on the
 * kernel's file offset, while PMMFileStream keeps a position of its own inside a mapped range.
 * PFileMapping holds the open file from which views are made; a view has its own mapping and stays
 * valid after the PFileMapping is closed. Operations return 0 for success and an errno value or -1
 * for failure.
 */
#include "kimage/filestream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kutils/pathtext.h"

namespace KImage {

// Returns a descriptor, or -1 with errno set: ENOENT for a null or empty path, EINVAL for
// something that is not a regular file, such as a directory or device.
int openRegularFile(const char* path, int flags, int mode) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps a FIFO without a writer from holding the open; the
  // descriptor goes back to blocking mode once it is known to be a file.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which could change errno itself.
    errno = EINVAL;
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace KImage

using namespace KImage;

namespace {

// The caller owns the copy and frees it with delete[]; null stays null.
char* copyName(const char* name) {
  if (!name) return nullptr;
  const std::size_t n = std::strlen(name) + 1;
  char* copy = new char[n];
  std::memcpy(copy, name, n);
  // Stored and user-given names may use '\' as a separator.
  KUtils::useSlashes(copy);
  return copy;
}

// Keeps a failure from being returned as 0, which callers take for success. Callers clear errno
// before an open so that no stale value is reported.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Moves all n bytes unless the file ends or the system fails; EINTR and
// partial transfers are continued.
int readAll(int fd, void* data, int n, int& done) {
  done = 0;
  auto* p = static_cast<unsigned char*>(data);
  while (done < n) {
    const ssize_t r = ::read(fd, p + done, static_cast<std::size_t>(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errnoOr(EIO);
    }
    // The end of the file is not an error: the result is 0 and done is less than n, so callers
    // compare the two.
    if (r == 0) break;
    done += static_cast<int>(r);
  }
  return 0;
}

int writeAll(int fd, const void* data, int n, int& done) {
  done = 0;
  const auto* p = static_cast<const unsigned char*>(data);
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, static_cast<std::size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errnoOr(EIO);
    }
    // No progress without an error would otherwise repeat forever.
    if (w == 0) return EIO;
    done += static_cast<int>(w);
  }
  return 0;
}

// With neither access bit set the file is opened for reading.
int openFlags(std::uint32_t access, std::uint32_t openMode) {
  int flags;
  if ((access & kGenericRead) && (access & kGenericWrite))
    flags = O_RDWR;
  else if (access & kGenericWrite)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  // Only the low two bits choose how the file is created; higher ones such as kSequentialScan are
  // handled in open. Other values add no flag, so the file must already exist.
  switch (openMode & 3) {
    case kOpenAlways: flags |= O_CREAT; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    default: break;
  }
  return flags;
}

}  // namespace

// ---------------------------------------------------------------------------
// PFileStream

PFileStream::PFileStream()
    : openCount(0), fileName(nullptr), access(kGenericRead | kGenericWrite), shareMode(kFileShareRead),
      openMode(kOpenAlways), fd(-1) {}

PFileStream::~PFileStream() {
  if (fd >= 0) ::close(fd);
  delete[] fileName;
}

// Opens the file described by setFileInfo. A descriptor still open is closed first and its count
// taken back, so reopening does not raise openCount.
int PFileStream::open() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
    if (openCount > 0) openCount--;
  }
  errno = 0;
  fd = openRegularFile(fileName, openFlags(access, openMode));
  if (fd < 0) return errnoOr(EIO);
#ifdef POSIX_FADV_SEQUENTIAL
  if (openMode & kSequentialScan) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  openCount++;
  return 0;
}

int PFileStream::close() {
  if (fd < 0) return EBADF;
  const int r = ::close(fd);
  // The descriptor is gone whatever close answered.
  fd = -1;
  // An interrupted close counts as success, because the descriptor must not be closed a second
  // time.
  if (r != 0 && errno != EINTR) return errnoOr(EIO);
  if (openCount > 0) openCount--;
  return 0;
}

// The class buffers nothing itself; fsync waits until the system has passed the file's data to the
// device.
int PFileStream::flush() {
  if (fd < 0) return -1;
  return fsync(fd) == 0 ? 0 : -1;
}

int PFileStream::write(const void* data, int size, int& written) {
  written = 0;
  if (fd < 0) return EBADF;
  if (size <= 0) return 0;
  return writeAll(fd, data, size, written);
}

// The terminating zero is not written, and null text counts as length 0, so write returns before
// touching the pointer.
int PFileStream::writeString(const char* text) {
  int written = 0;
  return write(text, text ? static_cast<int>(std::strlen(text)) : 0, written);
}

int PFileStream::read(void* data, int size, int& read) {
  read = 0;
  if (fd < 0) return EBADF;
  if (size <= 0) return 0;
  return readAll(fd, data, size, read);
}

int PFileStream::seek(std::int64_t position) {
  if (fd < 0) return EBADF;
  if (position < 0) return EINVAL;
  return lseek(fd, position, SEEK_SET) < 0 ? errnoOr(EIO) : 0;
}

int PFileStream::seekRelative(std::int64_t delta) {
  if (fd < 0) return EBADF;
  return lseek(fd, delta, SEEK_CUR) < 0 ? errnoOr(EIO) : 0;
}

// The offset is added to the end, so -10 stands ten bytes before it. PMMFileStream::seekToEnd
// counts the other way.
int PFileStream::seekToEnd(std::int64_t offset) {
  if (fd < 0) return EBADF;
  return lseek(fd, offset, SEEK_END) < 0 ? errnoOr(EIO) : 0;
}

std::int64_t PFileStream::getSize() {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

// Makes the current position the new end of the file, which cuts it or, after a seek past the end,
// extends it with zeros.
int PFileStream::truncate() {
  if (fd < 0) return EBADF;
  const off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) return errnoOr(EIO);
  return ftruncate(fd, p) == 0 ? 0 : errnoOr(EIO);
}

std::int64_t PFileStream::tell() {
  if (fd < 0) return -1;
  const off_t p = lseek(fd, 0, SEEK_CUR);
  return p < 0 ? -1 : p;
}

// Compares position and size, so it is true at the end before a read has failed, and at once for
// an empty file. A closed stream also answers true, which ends a read loop.
int PFileStream::eof() {
  const std::int64_t p = tell();
  const std::int64_t s = getSize();
  return p < 0 || s < 0 || p >= s;
}

int PFileStream::isOpen() { return openCount; }

int PFileStream::openFile(const char* name, std::uint32_t acc, std::uint32_t share, std::uint32_t mode) {
  setFileInfo(name, acc, share, mode);
  return open();
}

std::int64_t PFileStream::fileSize(const char* name) {
  if (!name) return -1;
  char* path = copyName(name);
  struct stat st;
  const int r = stat(path, &st);
  delete[] path;
  if (r != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

// Only stores the settings; they take effect at the next open, and a descriptor already open is
// left alone.
int PFileStream::setFileInfo(const char* name, std::uint32_t acc, std::uint32_t share, std::uint32_t mode) {
  delete[] fileName;
  fileName = copyName(name);
  access = acc;
  shareMode = share;
  openMode = mode;
  return 0;
}

// Null reuses the stored name. When the low two bits of mode are 1 the content is kept and the
// position set to the end once; O_APPEND is not used, so a later seek can still lead to
// overwriting.
int PFileStream::create(const char* name, int mode) {
  if (name) {
    delete[] fileName;
    fileName = copyName(name);
  }
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
    if (openCount > 0) openCount--;
  }
  const bool append = (mode & 3) == 1;
  errno = 0;
  const int newFd = openRegularFile(fileName, O_RDWR | O_CREAT | (append ? 0 : O_TRUNC));
  if (newFd < 0) return errnoOr(EIO);
  if (append && lseek(newFd, 0, SEEK_END) < 0) {
    const int e = errnoOr(EIO);
    ::close(newFd);
    return e;
  }
  fd = newFd;
  openCount++;
  return 0;
}

// O_EXCL makes the open fail with EEXIST if the name is taken, so an existing file is not changed.
// A null name replaces the stored one and fails with ENOENT.
int PFileStream::createExclusive(const char* name) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
    if (openCount > 0) openCount--;
  }
  delete[] fileName;
  fileName = copyName(name);
  errno = 0;
  const int newFd = openRegularFile(fileName, O_RDWR | O_CREAT | O_EXCL);
  if (newFd < 0) return errnoOr(EIO);
  fd = newFd;
  openCount++;
  return 0;
}

// ---------------------------------------------------------------------------
// PFileMapping

int PFileMapping::open(const char* name, std::uint32_t acc, bool shared) {
  (void)shared;
  close();
  // Write access opens the file for reading as well, since a shared writable mapping needs a
  // descriptor with both.
  readOnly = (acc & kGenericWrite) ? 0 : 1;
  copyOnWrite = acc == kGenericRead;
  char* path = copyName(name);
  errno = 0;
  const int newFd = openRegularFile(path, readOnly ? O_RDONLY : O_RDWR);
  delete[] path;
  if (newFd < 0) return errnoOr(EIO);
  struct stat st;
  if (fstat(newFd, &st) != 0) {
    const int e = errnoOr(EIO);
    ::close(newFd);
    return e;
  }
  fd = newFd;
  size = st.st_size;
  return 0;
}

void PFileMapping::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  size = 0;
}

// The caller owns the returned stream. A viewSize of 0 takes everything from offset to the end of
// the file; null means the range could not be mapped.
PMMFileStream* PFileMapping::createView(std::int64_t offset, std::int64_t viewSize) const {
  if (!isValid()) return nullptr;
  auto* stream = new PMMFileStream();
  if (stream->mapView(*this, offset, viewSize, readOnly != 0) != 0) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// ---------------------------------------------------------------------------
// PMMFileStream

namespace {
std::int64_t pageSize() {
  static const std::int64_t size = [] {
    const long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::int64_t>(s) : 4096;
  }();
  return size;
}
}  // namespace

PMMFileStream::PMMFileStream() : view(nullptr), mappedBytes(0), position(0), viewOffset(0), viewSize(0) {}

PMMFileStream::~PMMFileStream() { close(); }

int PMMFileStream::mapView(const PFileMapping& mapping, std::int64_t offset, std::int64_t size, bool ro) {
  if (size < 0 || offset < 0 || !mapping.isValid()) return -1;
  close();
  struct stat st;
  if (fstat(mapping.getDescriptor(), &st) != 0) return errnoOr(EIO);
  const std::int64_t fileBytes = st.st_size;
  if (size == 0) size = fileBytes - offset;
  // Compares with the remaining bytes, so that offset + size cannot overflow. An empty range is
  // refused, as mmap accepts no zero length.
  if (offset > fileBytes || size > fileBytes - offset || size <= 0) return EINVAL;
  // mmap needs an offset that is a multiple of the page size. With pages of 4096, offset 5000 and
  // size 100, the mapping starts at 4096 and is 904 + 100 = 1004 bytes long; viewOffset 904 leads
  // back to the requested byte.
  const std::int64_t remainder = offset % pageSize();
  const std::int64_t length = size + remainder;
  void* p = mmap(nullptr, static_cast<std::size_t>(length), ro ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED,
                 mapping.getDescriptor(), offset - remainder);
  if (p == MAP_FAILED) return errnoOr(EIO);
  view = static_cast<unsigned char*>(p);
  mappedBytes = length;
  viewOffset = remainder;
  viewSize = size;
  position = 0;
  openCount++;
  return 0;
}

// Cannot map anything itself; it just tells whether mapView has succeeded.
int PMMFileStream::open() { return view ? 0 : -1; }

int PMMFileStream::close() {
  if (!view) return 0;
  // The result is not passed on, so a caller that needs to know whether the data was stored calls
  // flush first.
  flush();
  if (munmap(view, static_cast<std::size_t>(mappedBytes)) != 0) return errnoOr(EIO);
  view = nullptr;
  mappedBytes = 0;
  viewSize = 0;
  viewOffset = 0;
  if (openCount > 0) openCount--;
  position = 0;
  return 0;
}

int PMMFileStream::flush() {
  if (!view) return -1;
  return msync(view, static_cast<std::size_t>(mappedBytes), MS_SYNC) == 0 ? 0 : errnoOr(EIO);
}

// All or nothing: a request beyond the view copies no bytes and returns -1, since a mapping cannot
// make the file grow.
int PMMFileStream::write(const void* data, int size, int& written) {
  written = 0;
  if (!view || size < 0 || size > viewSize - position) return -1;
  std::memcpy(view + viewOffset + position, data, static_cast<std::size_t>(size));
  position += size;
  written = size;
  return 0;
}

// Does not shorten a request at the end as PFileStream::read does. With 10 bytes left, asking for
// 20 returns -1 and leaves the position alone.
int PMMFileStream::read(void* data, int size, int& read) {
  read = 0;
  if (!view || size < 0 || size > viewSize - position) return -1;
  std::memcpy(data, view + viewOffset + position, static_cast<std::size_t>(size));
  position += size;
  read = size;
  return 0;
}

// Accepts 0 to viewSize - 1; the end itself is reached by reading, writing or seekToEnd(0).
int PMMFileStream::seek(std::int64_t q) {
  if (!view || q < 0 || q >= viewSize) return -1;
  position = q;
  return 0;
}

// Tests d against the space on either side, so position + d cannot overflow; seek then applies its
// own limit.
int PMMFileStream::seekRelative(std::int64_t d) {
  if (!view || d > viewSize - position || d < -position) return -1;
  return seek(position + d);
}

// Counts back from the end: in a view of 100 bytes, 10 gives position 90.
int PMMFileStream::seekToEnd(std::int64_t o) {
  if (!view || o < 0 || o > viewSize) return -1;
  position = viewSize - o;
  return 0;
}

std::int64_t PMMFileStream::getSize() { return view ? viewSize : -1; }
std::int64_t PMMFileStream::tell() { return view ? position : -1; }
int PMMFileStream::eof() { return !view || position == viewSize; }
int PMMFileStream::isOpen() { return openCount; }
