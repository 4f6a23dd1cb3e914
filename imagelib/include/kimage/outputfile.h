#pragma once
// A file written under a temporary name beside its target and put in place
// only after it was written and closed without error, so a failed or
// abandoned save never replaces a good file nor leaves a partial one. The
// savers write through the stream or the descriptor, or let a library open
// the temporary by name.
#include <cstdio>
#include <string>

namespace KImage {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  // Abandons a file that was not committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates a new empty temporary in the target's folder ('\' read as '/').
  // False with errno set when it cannot: ENOENT for a missing folder or an
  // empty name, EINVAL when the target exists and is not a regular file.
  // Failures that may pass (an interrupted call, a busy file) are tried
  // again as the other savers' opens are.
  bool create(const char* target);
  // The descriptor of the temporary, -1 once handed to a stream or taken.
  int descriptor() const { return fd; }
  // The descriptor for a library that closes it itself; the file stays
  // the temporary until commit.
  int takeDescriptor();
  // A C stream over the temporary (owned here, closed by closeStream or
  // commit); null when it cannot be had.
  FILE* stream();
  // Closes what is still open; false when a close reported an error (the
  // data may not have reached the file).
  bool closeStream();
  // Closes, then renames the temporary over the target. False (and the
  // temporary removed, errno set) when a close or the rename failed.
  bool commit();
  // Closes and removes the temporary; the target stays as it was.
  void abandon();

  const std::string& temporaryPath() const { return temporary; }
  const std::string& targetPath() const { return target; }
  bool isOpen() const { return !temporary.empty(); }

 private:
  std::string target;
  std::string temporary;
  int fd = -1;
  FILE* file = nullptr;
  bool closeFailed = false;
};

}  // namespace KImage
