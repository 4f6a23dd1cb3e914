#pragma once
// How every reader opens a file a user, a scene or a script named: a
// regular file or a refusal with its reason. A FIFO, a device, a folder or
// a socket is refused without blocking (opening a FIFO for reading waits
// for a writer, /dev/zero never ends); a file larger than the reader's
// limit is refused before a byte is read, where the format has a natural
// one. The reason is a short text for a message that also names the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KUtils {

// No limit on the file's size.
constexpr std::uint64_t kAnyFileSize = ~std::uint64_t(0);

// The file opened for reading in binary mode, or null with `why` set
// ("no such file", "not a regular file", "larger than 64 MB", ...).
// `size`, when given, receives the file's size in bytes.
std::FILE* openOutsideFile(const char* path, std::uint64_t maxBytes, std::string& why, std::uint64_t* size = nullptr);

// The whole file, or false with `why` set (also for a read error or a
// file that changed size while it was read).
bool readOutsideFile(const char* path, std::uint64_t maxBytes, std::vector<unsigned char>& bytes, std::string& why);

}  // namespace KUtils
