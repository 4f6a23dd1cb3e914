#include "kimage/exrinputstream.h"

#include <Iex.h>
#include <ImfHeader.h>
#include <ImfVersion.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "kimage/exrhelpers.h"
#include "kimage/filestream.h"

namespace KImage {

namespace {
constexpr std::size_t kReadAhead = 64 * 1024;

// A name of the header, null-terminated; false for the empty name that
// ends a header.
bool readName(Imf::IStream& in, int longest, std::string& name) {
  name.clear();
  for (;;) {
    char c;
    in.read(&c, 1);
    if (c == 0) return !name.empty();
    if (static_cast<int>(name.size()) >= longest) throw Iex::InputExc("An attribute name of the header is too long.");
    name += c;
  }
}

// Walks the attributes of every header (one, or each part's and the empty
// header after them) before OpenEXR reads one: OpenEXR sizes an attribute's
// value from its declared length alone, so each length must fit in what is
// left of the file.
void checkAttributeSizes(Imf::IStream& in, int version, std::int64_t fileSize) {
  const int longest = (version & Imf::LONG_NAMES_FLAG) ? 255 : 31;
  const bool multi = Imf::isMultiPart(version);
  std::string name, type;
  for (int part = 0;; part++) {
    int attributes = 0;
    while (readName(in, longest, name)) {
      attributes++;
      if (!readName(in, longest, type)) throw Iex::InputExc("Attribute \"" + name + "\" has no type.");
      unsigned char b[4];
      in.read(reinterpret_cast<char*>(b), 4);
      const std::int64_t size = static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24);
      const std::int64_t at = static_cast<std::int64_t>(in.tellg());
      if (size < 0 || size > fileSize - at)
        throw Iex::InputExc("Attribute \"" + name + "\" declares " + std::to_string(size) + " bytes, the file holds " +
                            std::to_string(fileSize - at) + " after it.");
      in.seekg(static_cast<std::uint64_t>(at + size));
    }
    if (!multi || attributes == 0) return;
  }
}
}  // namespace

EXRInputStream::EXRInputStream(const char* name) : Imf::IStream(name ? name : "") {
  fd = name ? openRegularFile(name, O_RDONLY) : -1;
  if (fd < 0) {
    const int e = name ? errno : EINVAL;
    throw Iex::InputExc(std::string("Cannot open image file \"") + (name ? name : "") + "\". " + std::strerror(e) +
                        ".");
  }
  struct stat st {};
  fileSize = fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  // The header of a single-part file is looked at before OpenEXR sizes its
  // buffers from it.
  char magic[8];
  if (fileSize >= 8) try {
      read(magic, 8);
      const int version = static_cast<unsigned char>(magic[4]) | static_cast<unsigned char>(magic[5]) << 8 |
                          static_cast<unsigned char>(magic[6]) << 16 | static_cast<unsigned char>(magic[7]) << 24;
      if (Imf::isImfMagic(magic)) {
        checkAttributeSizes(*this, version, fileSize);
        seekg(8);
      }
      if (Imf::isImfMagic(magic) && !Imf::isMultiPart(version) && !Imf::isNonImage(version)) {
        Imf::Header header;
        int v = version;
        header.readFrom(*this, v);
        checkEXRLimits(header, fileSize);
      }
      seekg(0);
    } catch (...) {
      // The destructor does not run for a constructor that throws.
      ::close(fd);
      fd = -1;
      throw;
    }
}

EXRInputStream::~EXRInputStream() {
  if (fd >= 0) ::close(fd);
}

bool EXRInputStream::read(char c[], int n) {
  if (n < 0) throw Iex::InputExc("Negative read size.");
  std::size_t want = static_cast<std::size_t>(n);
  while (want > 0) {
    if (position >= bufferStart && position < bufferStart + bufferFill) {
      const std::size_t at = static_cast<std::size_t>(position - bufferStart);
      const std::size_t take = std::min(want, bufferFill - at);
      std::memcpy(c, buffer.get() + at, take);
      c += take;
      want -= take;
      position += take;
      continue;
    }
    if (want >= kReadAhead) {
      // Large chunks go straight to the caller.
      const ssize_t got = pread(fd, c, want, static_cast<off_t>(position));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw Iex::InputExc(std::string("Early end of file: read ") + fileName() + " failed.");
      c += got;
      want -= static_cast<std::size_t>(got);
      position += static_cast<std::uint64_t>(got);
      continue;
    }
    // No more than the file holds, and never cleared first: most files
    // read here are far smaller than the read-ahead.
    if (!buffer) {
      const std::int64_t room = std::min<std::int64_t>(kReadAhead, std::max<std::int64_t>(fileSize, 1));
      buffer.reset(new char[static_cast<std::size_t>(room)]);
      bufferCapacity = static_cast<std::size_t>(room);
    }
    const ssize_t got = pread(fd, buffer.get(), bufferCapacity, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      bufferFill = 0;
      throw Iex::InputExc(std::string("Early end of file: read ") + fileName() + " failed.");
    }
    bufferStart = position;
    bufferFill = static_cast<std::size_t>(got);
  }
  return position < static_cast<std::uint64_t>(fileSize);
}

}  // namespace KImage
