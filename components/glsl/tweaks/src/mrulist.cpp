/*
 * Keeps a short list of names, oldest first, and shares it between hosts through a text file with
 * one name per line. A name enters through add, which also notes it as new; readFile drops those
 * notes, and writeFile replays them over whatever the file holds by then. The file is read again
 * and replaced under a lock on its folder, so names another host saved meanwhile are merged in,
 * unless cleared is set and the entries in memory replace them.
 */
#include "glsltweaks/mrulist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kutils/replacingfile.h"

namespace KaloTweaks {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The cast matters: tolower is undefined for negative values, which a plain char past 127 can
  // have.
  for (std::size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

constexpr int kLineBuffer = 2000;

std::string fromEnv(const char* name) {
  const char* v = std::getenv(name);
  // A relative path counts as unset, so mruStateFolder moves on to its next choice.
  return v && *v == '/' ? std::string(v) : std::string();
}

}  // namespace

void MRUList::add(const std::string& name) {
  // A line break inside a name would come back from the file as two entries.
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return;
  for (const auto& e : entries)
    if (sameIgnoringCase(e, name)) return;
  // The oldest entry makes room only after the duplicate test, so a repeat never costs an entry.
  // With cap 3, a, b, c plus d becomes b, c, d.
  if (count() >= cap) entries.erase(entries.begin());
  entries.push_back(name);
  added.push_back(name);
}

void MRUList::load(std::FILE* in) {
  if (!in) return;
  char buf[kLineBuffer];
  for (int lines = 0; lines < cap; lines++) {
    if (!std::fgets(buf, sizeof buf, in)) break;
    std::size_t n = std::strlen(buf);
    if (n && buf[n - 1] == '\n') buf[--n] = 0;
    if (n && buf[n - 1] == '\r') buf[--n] = 0;
    add(buf);
  }
}

void MRUList::save(std::FILE* out) const {
  if (!out) return;
  for (const auto& e : entries) std::fprintf(out, "%s\n", e.c_str());
}

bool MRUList::readFile(const std::string& path) {
  // O_NONBLOCK: a FIFO at the name must not hang the host's start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Tests the open descriptor, not the path, so the file checked is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::FILE* f = fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    return false;
  }
  load(f);
  std::fclose(f);
  // load goes through add, which also filled added; names from the file must not be replayed by
  // writeFile as new ones.
  added.clear();
  cleared = false;
  return true;
}

bool MRUList::writeFile(const std::string& path, std::string* why) const {
  auto failed = [&](const std::string& reason) {
    if (why) *why = "cannot write " + path + ": " + reason;
    return false;
  };
  if (path.empty()) return failed("no file name");
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return failed(ec.message());
  }
  // The folder is locked from reading what is there to the rename, so that
  // two hosts shutting down at once take turns (and no lock file is left).
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return failed(std::strerror(errno));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  MRUList merged(cap);
  if (cleared) {
    merged.entries = entries;
  } else {
    // The result is ignored: with no file yet, merged stays empty and takes just the added names.
    merged.readFile(path);
    for (const std::string& name : added) merged.add(name);
  }
  KUtils::ReplacingFile out;
  bool ok = out.create(path.c_str(), KUtils::ReplacingFile::Links::Replaced);
  std::FILE* f = ok ? out.stream() : nullptr;
  if (f) {
    merged.save(f);
    // Flushing here brings out a full disk before commit replaces the old file.
    ok = std::fflush(f) == 0 && std::ferror(f) == 0;
  }
  ok = f && ok && out.commit();
  // Saved at once, because abandon and close may change errno.
  const int e = errno;
  out.abandon();
  ::close(lock);
  if (!ok) return failed(std::strerror(e ? e : EIO));
  return true;
}

MRUList& getMRUList() {
  static MRUList list(20);
  return list;
}

std::string mruStateFolder() {
  std::string base = fromEnv("XDG_STATE_HOME");
  const std::string home = fromEnv("HOME");
  if (base.empty() && !home.empty()) base = home + "/.local/state";
  if (base.empty()) base = fromEnv("XDG_CACHE_HOME");
  if (base.empty()) return std::string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/kalo";
}

std::string mruFilePath(const char* prefix, const char* fileName) {
  const std::string folder = mruStateFolder();
  const std::string name = std::string(prefix ? prefix : "") + (fileName ? fileName : "");
  return folder.empty() ? std::string() : folder + "/" + name;
}

// Index 0 gives "&1. ", index 9 gives "1&0. " with 0 as the mnemonic, and index 10 gives "11. "
// without one.
std::string formatMRUMenuEntry(const std::string& text, int index) {
  char mnemonic[16];
  if (index >= 0 && index < 9)
    std::snprintf(mnemonic, sizeof mnemonic, "&%d", index + 1);
  else if (index == 9)
    std::snprintf(mnemonic, sizeof mnemonic, "1&0");
  else
    std::snprintf(mnemonic, sizeof mnemonic, "%d", index + 1);
  return std::string(mnemonic) + ". " + text;
}

}  // namespace KaloTweaks
