#pragma once
// Chunked save and load streams. A chunk is a 16-bit id and a 32-bit length;
// chunks nest. The loader checks every length against its parent's end, so
// damaged data ends a load with IO_ERROR, never an overrun.
#include <vector>

#include "max/core/constants.h"
#include "max/core/strings.h"

class ILoad;
class ReferenceTarget;

class KMAX_API PostLoadCallback {
 public:
  virtual ~PostLoadCallback() = default;
  virtual void proc(ILoad* iload) = 0;
  virtual int Priority() { return 5; }
};

class KMAX_API ISave {
 public:
  virtual ~ISave() = default;
  virtual void BeginChunk(USHORT id) = 0;
  virtual void EndChunk() = 0;
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwritten) = 0;
  virtual IOResult WriteWString(const MCHAR* s) = 0;
  virtual IOResult WriteCString(const char* s) = 0;
  // Index of an object in the file being written (-1 for null).
  virtual int GetRefID(ReferenceTarget* target) = 0;
};

class KMAX_API ILoad {
 public:
  virtual ~ILoad() = default;
  // IO_OK and the next chunk open, IO_END when the current level holds no
  // more, IO_ERROR when the chunk header is damaged.
  virtual IOResult OpenChunk() = 0;
  virtual USHORT CurChunkID() = 0;
  virtual ULONG CurChunkLength() = 0;
  // The id of the chunk OpenChunk would open next (0 when there is none),
  // for base classes that read their own chunk ahead of a derived class's.
  virtual USHORT PeekNextChunkID() { return 0; }
  // Skips whatever of the chunk was not read.
  virtual IOResult CloseChunk() = 0;
  // IO_ERROR (and *nread short) when the chunk holds fewer bytes.
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  // IO_ERROR for a text with a NUL inside (a written text ends at its NUL).
  virtual IOResult ReadWStringChunk(MSTR& s) = 0;
  virtual IOResult ReadCStringChunk(std::string& s) = 0;
  // Bytes of the whole stream after the read position, past the current
  // chunk's end: what bounds a count read from the file whose items are
  // stored further on (a tab of references), before anything is allocated.
  virtual size_t BytesLeft() = 0;
  virtual void RegisterPostLoadCallback(PostLoadCallback* cb, int priority = 5) = 0;
  // The object with the given index in the file being read (null when
  // absent or not yet created).
  virtual ReferenceTarget* GetObjectByRefID(int id) = 0;
  // A message for the load's error report (names the object being read).
  virtual void ReportError(const MSTR& text) = 0;
};

// Chunk streams over memory, used by the scene file and by tests.
class KMAX_API MemorySave : public ISave {
 public:
  void BeginChunk(USHORT id) override;
  void EndChunk() override;
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwritten) override;
  IOResult WriteWString(const MCHAR* s) override;
  IOResult WriteCString(const char* s) override;
  int GetRefID(ReferenceTarget*) override { return -1; }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  bool Balanced() const { return open_.empty(); }
  // Makes the next `n` writes fail (tests of failed writes).
  void FailWritesAfter(long n) { failAfter_ = n; }

 protected:
  std::vector<unsigned char> bytes_;
  std::vector<size_t> open_;
  long failAfter_ = -1;
};

class KMAX_API MemoryLoad : public ILoad {
 public:
  MemoryLoad(const unsigned char* data, size_t size);
  IOResult OpenChunk() override;
  USHORT CurChunkID() override;
  ULONG CurChunkLength() override;
  USHORT PeekNextChunkID() override;
  IOResult CloseChunk() override;
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override;
  IOResult ReadWStringChunk(MSTR& s) override;
  IOResult ReadCStringChunk(std::string& s) override;
  size_t BytesLeft() override { return pos_ < size_ ? size_ - pos_ : 0; }
  void RegisterPostLoadCallback(PostLoadCallback* cb, int priority = 5) override;
  ReferenceTarget* GetObjectByRefID(int) override { return nullptr; }
  void ReportError(const MSTR& text) override;
  // Post-load callbacks in priority order, then registration order.
  void RunPostLoadCallbacks();
  const std::vector<MSTR>& Errors() const { return errors_; }
  size_t Position() const { return pos_; }
  size_t Depth() const { return stack_.size(); }

 protected:
  struct Open {
    USHORT id;
    size_t begin, end;
  };
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<Open> stack_;
  struct Callback {
    PostLoadCallback* cb;
    int priority;
    size_t order;
  };
  std::vector<Callback> callbacks_;
  std::vector<MSTR> errors_;
};
