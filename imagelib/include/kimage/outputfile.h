#pragma once
// A file written under a temporary name beside its target and put in place
// only after it was written and closed without error, so a failed or
// abandoned save never replaces a good file nor leaves a partial one. The
// savers write through the stream or the descriptor, or let a library open
// the temporary by name.
//
// Every output of the library is replaced through the functions below, so a
// symbolic link keeps pointing where it did (the temporary goes beside the
// link's target) and the replaced file keeps its permissions.
#include <cstdio>
#include <string>

namespace KImage {

// The file a new output takes the place of: the path itself, or where its
// chain of symbolic links ends (a relative link read from the link's folder).
// Empty with errno ELOOP for a chain that does not end.
std::string replacementTarget(const std::string& path);
// The attempt'th name for a temporary beside target.
std::string temporaryBeside(const std::string& target, int attempt);
// Moves temporary over target, first giving it the permission bits of the
// file it replaces (when there is one). False with errno set when it fails;
// the temporary is then left for the caller to remove.
bool replaceWithTemporary(const std::string& temporary, const std::string& target);

class ReplacingFile {
 public:
  ReplacingFile() = default;
  // Abandons a file that was not committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates a new empty temporary in the folder of the target's
  // replacementTarget ('\' read as '/'). False with errno set when it
  // cannot: ENOENT for a missing folder or an empty name, EINVAL when the
  // target exists and is not a regular file, ELOOP for endless links.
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
  // Closes, then puts the temporary in the target's place
  // (replaceWithTemporary). False (and the
  // temporary removed, errno set) when a close or the rename failed.
  bool commit();
  // Closes and removes the temporary; the target stays as it was.
  void abandon();

  const std::string& temporaryPath() const { return temporary; }
  // The file that is replaced: the resolved target.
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
