// Internal: an OpenEXR output stream over a file descriptor, so that the
// EXR writers write into the temporary of a ReplacingFile. A failed write
// or seek throws Iex::IoExc, which the writers catch.
#pragma once

#include <ImfIO.h>

#include <cstdint>

namespace KImage {

class FdOStream : public Imf::OStream {
 public:
  FdOStream(int fd, const char* name) : Imf::OStream(name), fd(fd) {}

  void write(const char c[], int n) override;
  std::uint64_t tellp() override { return position; }
  void seekp(std::uint64_t pos) override;

 private:
  int fd;
  std::uint64_t position = 0;
};

}  // namespace KImage
