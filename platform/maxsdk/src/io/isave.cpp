/*
 * Writes nested, length-prefixed chunks into a byte buffer and reads them back from memory. The
 * writer stacks chunk starts and patches a length in when its chunk ends. The reader stacks chunk
 * ends and stops its reads at the innermost one. Damage found while reading is reported as text
 * beside the error code, and post-load callbacks wait until they are run in priority order.
 */
#include "max/io/isave.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kHeader = 6;  // USHORT id, ULONG length
}

void MemorySave::BeginChunk(USHORT id) {
  open_.push_back(bytes_.size());
  const unsigned char h[kHeader] = {
      static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>(id >> 8), 0, 0, 0, 0};
  bytes_.insert(bytes_.end(), h, h + kHeader);
}

// A chunk begun at offset 0 with 10 payload bytes ends at 16, so 16 - 0 - 6 = 10 goes into bytes 2
// to 5, low byte first. Nested chunks count with their headers.
void MemorySave::EndChunk() {
  if (open_.empty()) return;
  const size_t start = open_.back();
  open_.pop_back();
  const ULONG len = static_cast<ULONG>(bytes_.size() - start - kHeader);
  for (int i = 0; i < 4; ++i) bytes_[start + 2 + static_cast<size_t>(i)] = static_cast<unsigned char>(len >> (8 * i));
}

IOResult MemorySave::Write(const void* buf, ULONG nbytes, ULONG* nwritten) {
  if (nwritten) *nwritten = 0;
  // failAfter_ is the number of writes still allowed: 2 lets two through and fails the rest, while
  // a negative value sets no limit.
  if (failAfter_ == 0) return IO_ERROR;
  if (failAfter_ > 0) --failAfter_;
  const auto* p = static_cast<const unsigned char*>(buf);
  if (nbytes) bytes_.insert(bytes_.end(), p, p + nbytes);
  if (nwritten) *nwritten = nbytes;
  return IO_OK;
}

// The terminating NUL is written too, so a null or empty text takes two bytes.
IOResult MemorySave::WriteWString(const MCHAR* s) {
  const std::u16string str = s ? s : u"";
  ULONG n = 0;
  return Write(str.c_str(), static_cast<ULONG>((str.size() + 1) * 2), &n);
}

IOResult MemorySave::WriteCString(const char* s) {
  const std::string str = s ? s : "";
  ULONG n = 0;
  return Write(str.c_str(), static_cast<ULONG>(str.size() + 1), &n);
}

MemoryLoad::MemoryLoad(const unsigned char* data, size_t size) : data_(data), size_(size) {}

IOResult MemoryLoad::OpenChunk() {
  const size_t end = stack_.empty() ? size_ : stack_.back().end;
  if (pos_ >= end) return IO_END;
  if (end - pos_ < kHeader) {
    ReportError(MSTR(u"truncated chunk header"));
    return IO_ERROR;
  }
  const USHORT id = static_cast<USHORT>(data_[pos_] | (data_[pos_ + 1] << 8));
  ULONG len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<ULONG>(data_[pos_ + 2 + static_cast<size_t>(i)]) << (8 * i);
  // Compared with what remains, so a huge length cannot overflow a sum: with 20 bytes left, 14 is
  // the largest length accepted.
  if (len > end - pos_ - kHeader) {
    MSTR msg;
    msg.printf(u"chunk 0x%04x claims %u bytes, only %u remain", static_cast<unsigned>(id), static_cast<unsigned>(len),
               static_cast<unsigned>(end - pos_ - kHeader));
    ReportError(msg);
    return IO_ERROR;
  }
  stack_.push_back({id, pos_ + kHeader, pos_ + kHeader + len});
  pos_ += kHeader;
  return IO_OK;
}

USHORT MemoryLoad::CurChunkID() { return stack_.empty() ? 0 : stack_.back().id; }

// Counts from the read position, so it shrinks as the chunk is read.
ULONG MemoryLoad::CurChunkLength() {
  if (stack_.empty()) return 0;
  return static_cast<ULONG>(stack_.back().end - std::min(pos_, stack_.back().end));
}

USHORT MemoryLoad::PeekNextChunkID() {
  const size_t end = stack_.empty() ? size_ : stack_.back().end;
  if (pos_ >= end || end - pos_ < kHeader) return 0;
  return static_cast<USHORT>(data_[pos_] | (data_[pos_ + 1] << 8));
}

IOResult MemoryLoad::CloseChunk() {
  if (stack_.empty()) return IO_ERROR;
  // Jumps to the end however much was read, which is how callers skip content they do not know.
  pos_ = stack_.back().end;
  stack_.pop_back();
  return IO_OK;
}

IOResult MemoryLoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  const size_t end = stack_.empty() ? size_ : stack_.back().end;
  const size_t avail = pos_ < end ? end - pos_ : 0;
  const size_t n = std::min<size_t>(avail, nbytes);
  // A short read still copies and consumes what is there, and reports that count before failing.
  if (n) std::memcpy(buf, data_ + pos_, n);
  pos_ += n;
  if (nread) *nread = static_cast<ULONG>(n);
  if (n < nbytes) {
    MSTR msg;
    msg.printf(u"short read in chunk 0x%04x: %u of %u bytes", static_cast<unsigned>(CurChunkID()),
               static_cast<unsigned>(n), static_cast<unsigned>(nbytes));
    ReportError(msg);
    return IO_ERROR;
  }
  return IO_OK;
}

// Takes the rest of the chunk as text; s is changed only on success.
IOResult MemoryLoad::ReadWStringChunk(MSTR& s) {
  const ULONG len = CurChunkLength();
  if (len % 2) {
    MSTR msg;
    msg.printf(u"wide text in chunk 0x%04x has an odd length (%u bytes)", static_cast<unsigned>(CurChunkID()),
               static_cast<unsigned>(len));
    ReportError(msg);
    return IO_ERROR;
  }
  std::u16string buf(len / 2, u'\0');
  ULONG n = 0;
  if (len && Read(buf.data(), len, &n) != IO_OK) return IO_ERROR;
  while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
  // A wide text is written up to its NUL: one inside comes from damage, and
  // a text kept with it would be cut there on the next save.
  if (buf.find(u'\0') != std::u16string::npos) {
    MSTR msg;
    msg.printf(u"wide text in chunk 0x%04x holds a NUL before its end", static_cast<unsigned>(CurChunkID()));
    ReportError(msg);
    return IO_ERROR;
  }
  s = MSTR(std::move(buf));
  return IO_OK;
}

IOResult MemoryLoad::ReadCStringChunk(std::string& s) {
  const ULONG len = CurChunkLength();
  s.assign(len, '\0');
  ULONG n = 0;
  if (len && Read(s.data(), len, &n) != IO_OK) return IO_ERROR;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  if (s.find('\0') != std::string::npos) {
    MSTR msg;
    msg.printf(u"text in chunk 0x%04x holds a NUL before its end", static_cast<unsigned>(CurChunkID()));
    ReportError(msg);
    s.clear();
    return IO_ERROR;
  }
  return IO_OK;
}

void MemoryLoad::RegisterPostLoadCallback(PostLoadCallback* cb, int priority) {
  if (cb) callbacks_.push_back({cb, priority, callbacks_.size()});
}

void MemoryLoad::ReportError(const MSTR& text) { errors_.push_back(text); }

void MemoryLoad::RunPostLoadCallbacks() {
  std::vector<Callback> cbs;
  // The list is emptied before the calls, so a callback registered by proc() waits for another run
  // and cannot disturb this loop. Lower priorities run first, equal ones in order of registration.
  cbs.swap(callbacks_);
  std::stable_sort(cbs.begin(), cbs.end(),
                   [](const Callback& a, const Callback& b) { return a.priority < b.priority; });
  for (const Callback& c : cbs) c.cb->proc(this);
}
