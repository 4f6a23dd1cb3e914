#pragma once
// The OpenEXR input of the loaders: a regular file read through its own
// descriptor. A FIFO, a device or a folder is refused when it is opened
// (OpenEXR's own file stream would wait on a FIFO forever), and a file that
// ends early raises OpenEXR's input exception.
#include <ImfIO.h>

#include <cstdint>
#include <memory>

namespace KImage {

class EXRInputStream : public Imf::IStream {
 public:
  // Throws Iex::InputExc naming the file and the system's reason.
  explicit EXRInputStream(const char* name);
  ~EXRInputStream() override;
  EXRInputStream(const EXRInputStream&) = delete;
  EXRInputStream& operator=(const EXRInputStream&) = delete;

  bool read(char c[], int n) override;
  std::uint64_t tellg() override { return position; }
  void seekg(std::uint64_t pos) override { position = pos; }
  std::int64_t size() { return fileSize; }
  // The open file, for a look at what it is (fstat).
  int descriptor() const { return fd; }

 private:
  int fd = -1;
  std::uint64_t position = 0;
  std::int64_t fileSize = 0;
  // Read-ahead for the many small reads of the header.
  std::unique_ptr<char[]> buffer;
  std::size_t bufferCapacity = 0;
  std::uint64_t bufferStart = 0;
  std::size_t bufferFill = 0;
};

}  // namespace KImage
