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

// A name of the header, null-terminated and at most 255 bytes (what
// OpenEXR reads, whatever the version's long-names flag says); false for
// the empty name that ends a header.
bool readName(Imf::IStream& in, std::string& name) {
  name.clear();
  for (;;) {
    char c;
    in.read(&c, 1);
    if (c == 0) return !name.empty();
    if (name.size() >= 255) throw Iex::InputExc("A name of the header is too long.");
    name += c;
  }
}

std::uint32_t readUInt(Imf::IStream& in) {
  unsigned char b[4];
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Bytes OpenEXR reads for a value of a type whose size is fixed, whatever
// the size the attribute declares; -1 for the others.
int fixedValueBytes(const std::string& type) {
  static const std::pair<const char*, int> sizes[] = {
      {"box2i", 16},      {"box2f", 16},
      {"compression", 1}, {"lineOrder", 1},
      {"envmap", 1},      {"deepImageState", 1},
      {"float", 4},       {"double", 8},
      {"int", 4},         {"v2i", 8},
      {"v2f", 8},         {"v2d", 16},
      {"v3i", 12},        {"v3f", 12},
      {"v3d", 24},        {"m33f", 36},
      {"m33d", 72},       {"m44f", 64},
      {"m44d", 128},      {"chromaticities", 32},
      {"keycode", 28},    {"timecode", 8},
      {"rational", 8},    {"tiledesc", 9},
  };
  for (const auto& [name, bytes] : sizes)
    if (type == name) return bytes;
  return -1;
}

// Walks the attributes of every header (one, or each part's and the empty
// header after them) before OpenEXR reads one, following the bytes as
// OpenEXR consumes them: the values of fixed-size types take their own
// size, a channel list runs to its empty name, a preview holds its
// pixels, any other value (a string, a vector, an unknown type) the size it
// declares. OpenEXR makes room for a value from those figures alone, so
// each must fit in what is left of the file.
void checkAttributeSizes(Imf::IStream& in, int version, std::int64_t fileSize) {
  const bool multi = Imf::isMultiPart(version);
  std::string name, type, channel;
  const auto left = [&] { return fileSize - static_cast<std::int64_t>(in.tellg()); };
  const auto refuse = [&](std::int64_t bytes) {
    throw Iex::InputExc("Attribute \"" + name + "\" needs " + std::to_string(bytes) + " bytes, the file holds " +
                        std::to_string(left()) + " after it.");
  };
  for (;;) {
    int attributes = 0;
    while (readName(in, name)) {
      attributes++;
      if (!readName(in, type)) throw Iex::InputExc("Attribute \"" + name + "\" has no type.");
      const std::int64_t size = static_cast<std::int32_t>(readUInt(in));
      if (size < 0) refuse(size);
      const std::int64_t at = static_cast<std::int64_t>(in.tellg());
      const int fixed = fixedValueBytes(type);
      if (fixed >= 0) {
        if (fixed > left()) refuse(fixed);
        in.seekg(static_cast<std::uint64_t>(at + fixed));
      } else if (type == "chlist") {
        // name, then type, linearity, three reserved bytes and the two
        // sampling factors: 16 bytes.
        while (readName(in, channel)) {
          if (left() < 16) refuse(16);
          in.seekg(in.tellg() + 16);
        }
      } else if (type == "preview") {
        if (left() < 8) refuse(8);
        const std::int64_t w = readUInt(in), h = readUInt(in);
        // Four bytes a pixel, compared without forming a product that could
        // overflow.
        if (w != 0 && h > left() / 4 / w) refuse(4 * w);
        in.seekg(in.tellg() + static_cast<std::uint64_t>(w * h * 4));
      } else if (type == "stringvector") {
        // Strings of their own declared lengths until the size is reached
        // (or passed).
        if (size > left()) refuse(size);
        for (std::int64_t read = 0; read < size;) {
          if (left() < 4) refuse(4);
          const std::int64_t length = static_cast<std::int32_t>(readUInt(in));
          if (length < 0 || length > left()) refuse(length);
          in.seekg(in.tellg() + static_cast<std::uint64_t>(length));
          read += 4 + length;
        }
      } else if (type == "floatvector") {
        if (size > left()) refuse(size);
        in.seekg(static_cast<std::uint64_t>(at + size / 4 * 4));
      } else {
        if (size > left()) refuse(size);
        in.seekg(static_cast<std::uint64_t>(at + size));
      }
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
