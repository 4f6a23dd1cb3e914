#pragma once
// Streams over files: PFileStream reads and writes a file through its
// descriptor, PMMFileStream through a mapped view that PFileMapping makes.
//
// Access, share and open-mode words keep the values callers have always
// passed (the access bits of GENERIC_READ and GENERIC_WRITE; open mode bits
// 0-1: 2 open or create, 3 create or empty, 0 and 1 open an existing file;
// bit 2 sequential access). Share modes are accepted and stored; files are
// not locked against other processes.
//
// Only regular files are opened: a FIFO, a device such as /dev/zero or a
// folder is refused with EINVAL before any byte is read, and opening never
// blocks. Failures of the system return its errno value (never 0).
#include <cstdint>

#include "kimage/pstream.h"

namespace KImage {
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 1;
constexpr std::uint32_t kFileShareWrite = 2;
// Open-mode values.
constexpr std::uint32_t kOpenExisting = 0;
constexpr std::uint32_t kOpenAlways = 2;
constexpr std::uint32_t kCreateAlways = 3;
constexpr std::uint32_t kSequentialScan = 4;

// Opens a regular file with open(2) flags (O_CLOEXEC is added). Returns the
// descriptor, or -1 with errno set (EINVAL for anything but a regular file).
int openRegularFile(const char* path, int flags, int mode = 0666);
}  // namespace KImage

class PFileStream : public PStream {
 public:
  PFileStream();
  ~PFileStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int writeString(const char* text) override;
  int read(void* data, int size, int& read) override;
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  // Moves to the file size plus offset.
  int seekToEnd(std::int64_t offset) override;
  std::int64_t getSize() override;
  // Ends the file at the position.
  int truncate() override;
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override;

  virtual int openFile(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t openMode);
  // Size of the named file without opening it; -1 when there is none.
  virtual std::int64_t fileSize(const char* name);
  virtual int setFileInfo(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t openMode);
  // Opens the name (a null name keeps the stored one) for reading and
  // writing: mode & 3 == 1 keeps the file and continues at its end, anything
  // else creates or empties it.
  virtual int create(const char* name, int mode);
  // Creates a file that must not exist yet, for reading and writing (EEXIST
  // when it does); the name is stored.
  int createExclusive(const char* name);

  const char* getFileName() const { return fileName; }
  int getDescriptor() const { return fd; }

 protected:
  int openCount;
  char* fileName;
  std::uint32_t access;
  std::uint32_t shareMode;
  std::uint32_t openMode;
  int fd;  // -1 while closed
};

class PFileMapping;

// A window of a file mapped into memory. Reads and writes stay inside the
// view: one that would pass its end moves nothing and fails with -1.
class PMMFileStream : public PFileStream {
 public:
  PMMFileStream();
  ~PMMFileStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int read(void* data, int size, int& read) override;
  // 0 <= position < view size.
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  // Moves to view size - offset.
  int seekToEnd(std::int64_t offset) override;
  std::int64_t getSize() override;
  int truncate() override { return -1; }
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override;
  std::int64_t fileSize(const char*) override { return -1; }
  int create(const char*, int) override { return -1; }

  // Maps size bytes of the file from offset (size 0: to the end of the
  // file). The view must lie inside the file as it is now: touching mapped
  // pages past the end of a file is fatal, so such a view is refused with
  // EINVAL.
  int mapView(const PFileMapping& mapping, std::int64_t offset, std::int64_t size, bool readOnly);

  const unsigned char* viewData() const { return view ? view + viewOffset : nullptr; }

 private:
  unsigned char* view;  // start of the mapping (page aligned); null while unmapped
  std::int64_t mappedBytes;
  std::int64_t position;
  std::int64_t viewOffset;  // of the requested first byte inside the mapping
  std::int64_t viewSize;
};

class PFileMapping {
 public:
  PFileMapping() : fd(-1), readOnly(1), copyOnWrite(0), size(0) {}
  ~PFileMapping() { close(); }
  PFileMapping(const PFileMapping&) = delete;
  PFileMapping& operator=(const PFileMapping&) = delete;

  // Opens the named file for mapping; read-only unless access has
  // kGenericWrite. Returns 0 or an errno value.
  int open(const char* name, std::uint32_t access, bool shared);
  void close();
  bool isValid() const { return fd >= 0; }
  // A new stream over the view, or null when the mapping is not valid or the
  // view cannot be made. The caller deletes the stream.
  PMMFileStream* createView(std::int64_t offset, std::int64_t size) const;

  int getDescriptor() const { return fd; }
  bool isReadOnly() const { return readOnly != 0; }
  // Writes to a read-only mapping's view stay in memory.
  bool isCopyOnWrite() const { return copyOnWrite != 0; }
  std::int64_t getFileSize() const { return size; }

 private:
  int fd;
  unsigned char readOnly;
  unsigned char copyOnWrite;
  std::int64_t size;
};
