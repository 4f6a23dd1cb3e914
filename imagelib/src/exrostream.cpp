/*
 * Writes at a position the stream tracks itself through pwrite, so the descriptor's own offset is
 * neither used nor moved and seekp needs no system call.
 */
#include "exrostream.h"

#include <Iex.h>
#include <unistd.h>

#include <cerrno>

namespace KImage {

void FdOStream::write(const char c[], int n) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd, c, static_cast<std::size_t>(n), static_cast<off_t>(position));
    if (k < 0 && errno == EINTR) continue;
    // A result of 0 throws too, since retrying it could loop forever.
    if (k <= 0) throw IEX_NAMESPACE::IoExc("Error writing the EXR file.");
    c += k;
    n -= static_cast<int>(k);
    position += static_cast<std::uint64_t>(k);
  }
}

void FdOStream::seekp(std::uint64_t pos) { position = pos; }

}  // namespace KImage
