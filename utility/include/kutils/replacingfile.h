#pragma once
// The one way the suite replaces a file: the new bytes go to a temporary of
// a unique name beside the target, made with O_EXCL (no other writer, no
// planted link, can be that file), and the temporary takes the target's
// name only after it was written and closed without error. A failed or
// abandoned write never replaces a good file nor leaves a partial one, and
// writers racing for one target each leave a whole file: the last rename
// wins.
//
// A symbolic link at the target keeps pointing where it did (the temporary
// goes beside the link's target) and a replaced file keeps its permission
// bits. '\' in a target is read as '/'.
#include <cstddef>
#include <cstdio>
#include <string>

namespace KUtils {

// The file a new output takes the place of: the path itself, or where its
// chain of symbolic links ends (a relative link read from the link's folder).
// Empty with errno ELOOP for a chain that does not end.
std::string replacementTarget(const std::string& path);
// The attempt'th name for a temporary beside target (the process and the
// attempt in it). Asking for the first one (attempt 0) also removes the
// temporaries beside target that processes no longer running left, and
// makes a write past the file-size limit (SIGXFSZ) fail with EFBIG rather
// than kill the process, where the signal is at its default.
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

  // What a symbolic link at the target's name does: lead to the file that
  // is replaced (the link stays), or be replaced itself by the new file.
  enum class Links { Followed, Replaced };
  // Creates a new empty temporary (O_EXCL, not following links) in the
  // folder of the file replaced. False with errno set when it cannot: ENOENT
  // for a missing folder or an empty name, EINVAL when the file replaced
  // exists and is not a regular file, ELOOP for endless links. Failures
  // that may pass (an interrupted call, a busy file) are tried again after
  // a short wait.
  bool create(const char* target, Links links = Links::Followed);
  // The descriptor of the temporary, -1 once handed to a stream or taken.
  int descriptor() const { return fd; }
  // The descriptor for a library that closes it itself; the file stays
  // the temporary until commit.
  int takeDescriptor();
  // A C stream over the temporary (owned here, closed by closeStream or
  // commit); null when it cannot be had.
  FILE* stream();
  // Every byte of data to the temporary through its descriptor (before any
  // stream is taken); false with errno set when not all went.
  bool write(const void* data, std::size_t size);
  // Closes what is still open; false when a close reported an error (the
  // data may not have reached the file).
  bool closeStream();
  // Closes, then puts the temporary in the target's place
  // (replaceWithTemporary); with durable, the bytes are flushed to the disk
  // first, so that a crash after the rename cannot leave an empty file under
  // the name. False (and the temporary removed, errno set) when the stream
  // failed a write, or a flush, a close or the rename failed.
  bool commit(bool durable = false);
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

// Replaces the file at path with size bytes of data, durably. Empty on
// success; else why not, naming the file ("cannot write <path>: <reason>"),
// and the file at path is as it was.
std::string replaceFileContents(const std::string& path, const void* data, std::size_t size);

}  // namespace KUtils
