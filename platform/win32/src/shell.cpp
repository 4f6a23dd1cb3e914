// Shell launches: recorded, never started.
#include "win32/shell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "win32/driver.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace {
std::vector<win32::ShellRecord>& log() {
  static std::vector<win32::ShellRecord> l;
  return l;
}

// "scheme:" of a URL: a letter, then letters, digits, '+', '-' or '.', at
// least two characters (one letter and a colon is a drive).
bool urlScheme(const std::u16string& file, std::u16string& scheme) {
  const size_t colon = file.find(u':');
  // A colon at index 0 or 1 is no scheme, so "C:\a" counts as a path.
  if (colon == std::u16string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = file[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    const bool letter = c >= u'a' && c <= u'z';
    // A failure here can leave the leading characters in scheme, so callers may read it only after
    // a true result.
    if (!(letter || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))) return false;
    scheme.push_back(c);
  }
  return true;
}

// Only a scheme other than http and https is refused: "mailto:x" is, while a plain path has no
// scheme and passes. The comparison works for "HTTP:" too because urlScheme lowers the letters.
HINSTANCE launch(std::u16string verb, std::u16string file, std::u16string parameters) {
  std::u16string scheme;
  const bool refused = urlScheme(file, scheme) && scheme != u"http" && scheme != u"https";
  // Recorded before the result is chosen, so refused launches and those with an empty file appear
  // in the log as well.
  log().push_back({verb, file, parameters, refused});
  if (file.empty()) return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
  // ShellExecute reports success by a value above 32; 42 serves as one.
  return reinterpret_cast<HINSTANCE>(refused ? SE_ERR_ACCESSDENIED : 42);
}
}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int) {
  return launch(verb ? verb : u"", file ? file : u"", parameters ? parameters : u"");
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  return launch(verb ? Utf8ToUtf16(verb) : u"", file ? Utf8ToUtf16(file) : u"",
                parameters ? Utf8ToUtf16(parameters) : u"");
}

struct HDROP__ {
  std::vector<std::u16string> files;
};

namespace {
// The window property that marks a window as taking drops. Its value only has to be non-null for
// DropFiles to see it.
constexpr const char16_t* kAcceptsFiles = u"KaloAcceptsFiles";
}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  if (accept)
    SetPropW(hwnd, kAcceptsFiles, reinterpret_cast<HANDLE>(1));
  else
    RemovePropW(hwnd, kAcceptsFiles);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
  if (!drop) return 0;
  // This index asks for the number of files and must be tested before the range check, which would
  // turn it away.
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::u16string& f = drop->files[index];
  // Without a buffer the answer is the length, not counting the null, so the caller has to
  // allocate one more.
  if (!file) return static_cast<UINT>(f.size());
  if (size == 0) return 0;
  // Size 0 has returned already, so size - 1 cannot wrap. A name of 10 characters into size 4 is
  // cut to 3 plus the null, and 3 is returned.
  const std::size_t n = std::min<std::size_t>(f.size(), size - 1);
  std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), file);
  file[n] = 0;
  return static_cast<UINT>(n);
}

// Nothing to free: DropFiles owns the drop and keeps it on its stack.
void DragFinish(HDROP) {}

namespace win32 {
bool DropFiles(HWND hwnd, const std::vector<std::u16string>& files) {
  if (!hwnd || !GetPropW(hwnd, kAcceptsFiles)) return false;
  HDROP__ drop{files};
  // The drop lives only as long as this call, so a handler must copy the names it wants and not
  // keep the handle.
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
  return true;
}

const std::vector<ShellRecord>& ShellLog() { return log(); }
void ClearShellLog() { log().clear(); }
}  // namespace win32

// The recycle bin: files move into a folder of ours, under a name that
// never replaces an earlier one.
namespace {
// The lock guards the other members. The counter is not set back when the records are cleared, so
// numbering goes on.
struct RecycleBin {
  std::mutex lock;
  std::string folder;
  std::vector<win32::RecycleRecord> records;
  unsigned long next = 0;
};
RecycleBin& bin() {
  static RecycleBin b;
  return b;
}

std::string defaultRecycleFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return base + "/kalo_recycle_" + std::to_string(static_cast<long>(getpid()));
}

int recycleOne(std::string path, WORD flags) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::error_code ec;
  const std::filesystem::path source(path);
  // Looks at the entry itself and does not follow links, so a symbolic link can be recycled even
  // when its target is gone. Directories are answered as not found.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(source, ec)) &&
      !std::filesystem::is_symlink(std::filesystem::symlink_status(source, ec)))
    return DE_FILE_NOT_FOUND;
  RecycleBin& b = bin();
  // Held to the end, so that choosing a free name, moving the file and recording it are one step
  // for other threads here.
  std::lock_guard<std::mutex> g(b.lock);
  if (b.folder.empty()) b.folder = defaultRecycleFolder();
  std::filesystem::create_directories(b.folder, ec);
  std::filesystem::path target;
  // The number in front keeps equal names apart: two files called a.txt can become 1_a.txt and
  // 2_a.txt. Numbers whose name is already taken in the folder are passed over.
  do {
    target = std::filesystem::path(b.folder) / (std::to_string(++b.next) + "_" + source.filename().string());
  } while (std::filesystem::exists(std::filesystem::symlink_status(target, ec)));
  std::filesystem::rename(source, target, ec);
  if (ec) {
    // Another file system: copy, then remove the original only once the
    // copy is whole.
    std::error_code copyError;
    std::filesystem::copy_file(source, target, copyError);
    if (copyError) return DE_ACCESS_DENIED;
    std::filesystem::remove(source, copyError);
    if (copyError) {
      // The original could not be removed, so the copy is taken back and the file does not end up
      // in both places.
      std::filesystem::remove(target, copyError);
      return DE_ACCESS_DENIED;
    }
  }
  // Reached only after a completed move; path is recorded with its slashes already turned.
  b.records.push_back({path, target.string(), flags});
  return 0;
}
}  // namespace

int SHFileOperationA(SHFILEOPSTRUCTA* op) {
  if (!op) return DE_INVALID_FUNCTION;
  op->fAnyOperationsAborted = FALSE;
  // Deleting with undo is the one operation handled; everything else is refused before a file is
  // touched.
  if (op->wFunc != FO_DELETE || !(op->fFlags & FOF_ALLOWUNDO) || !op->pFrom) return DE_INVALID_FUNCTION;
  // pFrom is a run of null-terminated names ended by an empty one: "a\0b\0\0" gives a, then b. The
  // first failure ends the loop, and files moved before it stay in the bin.
  for (const char* p = op->pFrom; *p; p += std::strlen(p) + 1) {
    const int r = recycleOne(p, op->fFlags);
    if (r != 0) return r;
  }
  return 0;
}

namespace win32 {
// An empty name brings the default folder back at its next use. Files already moved stay where
// they are.
void SetRecycleFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(bin().lock);
  bin().folder = folder;
}
std::string RecycleFolder() {
  std::lock_guard<std::mutex> g(bin().lock);
  if (bin().folder.empty()) bin().folder = defaultRecycleFolder();
  return bin().folder;
}
std::vector<RecycleRecord> RecycleLog() {
  std::lock_guard<std::mutex> g(bin().lock);
  // Returns a copy made under the lock, so the caller can read it while other threads recycle.
  return bin().records;
}
void ClearRecycleLog() {
  std::lock_guard<std::mutex> g(bin().lock);
  bin().records.clear();
}
}  // namespace win32
