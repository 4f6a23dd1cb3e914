/*
 * Stores a render's messages, progress, text and abort flag, and passes progress and titles on to
 * the host's progress bar. One mutex guards the stored state, a second one the host pointer and
 * the calls made through it; where both are needed, the host's is taken first. Messages are stored
 * whatever their level, and a chosen range of levels is also echoed to stderr. The free functions
 * at the end hand out the current callback, with a process-wide log as the fallback.
 */
#include "krender/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace KUtils {

KaloLog::KaloLog() = default;
KaloLog::~KaloLog() = default;

int KaloLog::firstQuery() { return 0; }
int KaloLog::secondQuery() { return 0; }
void KaloLog::setTotal(int t) {
  std::lock_guard<std::mutex> g(lock);
  total = t;
}
int KaloLog::getTotal() {
  std::lock_guard<std::mutex> g(lock);
  return total;
}
void KaloLog::setProgress(int p) {
  int t = 0;
  {
    // The state lock is let go before the host is called: setAbort below takes it again, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> g(lock);
    progress = p;
    t = total;
  }
  std::lock_guard<std::mutex> h(hostLock);
  // A stop the user asked for on the host's bar is the render's abort.
  if (hostProgress && hostProgress->Progress(p, t) == RENDPROG_ABORT) setAbort(1);
}
int KaloLog::getProgress() {
  std::lock_guard<std::mutex> g(lock);
  return progress;
}
void KaloLog::notify1() {}
void KaloLog::setText(const char* t) {
  {
    std::lock_guard<std::mutex> g(lock);
    text = t ? t : "";
  }
  std::lock_guard<std::mutex> h(hostLock);
  if (hostProgress) hostProgress->SetTitle(MSTR::FromUTF8(t ? t : "").data());
}

void KaloLog::setHostProgress(RendProgressCallback* host) {
  // Host calls run under this same lock, so once this returns no call through the earlier pointer
  // is still under way.
  std::lock_guard<std::mutex> h(hostLock);
  hostProgress = host;
}
int KaloLog::getAbort() {
  std::lock_guard<std::mutex> g(lock);
  return abortFlag;
}
int KaloLog::queryAbort() { return getAbort(); }
void KaloLog::setAbort(int a) {
  std::lock_guard<std::mutex> g(lock);
  abortFlag = a;
}
int KaloLog::needsUpdates() { return 0; }
void KaloLog::update() {}
int KaloLog::thirdQuery() { return 0; }
void KaloLog::notify2() {}
void KaloLog::notify3() {}
void KaloLog::notify4() {}
void KaloLog::threadsStarting() {}
void KaloLog::threadsFinished() {}
void KaloLog::notify5() {}
void KaloLog::notify6() {}

void KaloLog::message(int category, int level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and the writing pass gets
  // the untouched one.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string s;
  if (n > 0) {
    // One more than the length, for the terminator vsnprintf writes; the second resize cuts it off
    // again. A failed or empty format leaves s empty, and the message is still stored.
    s.resize(std::size_t(n) + 1);
    std::vsnprintf(&s[0], s.size(), format, args);
    s.resize(std::size_t(n));
  }
  va_end(args);
  bool echo = false;
  {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(Message{category, level, s});
    // Once a text: the same cause met again (every shading point of a
    // shader that fails, every thread) says nothing new.
    echo = echoLevel >= 0 && level <= echoLevel && echoed.insert(s).second;
    // Written under the lock: two threads' lines never interleave.
    if (echo) {
      std::fprintf(stderr, "%s", s.c_str());
      if (s.empty() || s.back() != '\n') std::fputc('\n', stderr);
    }
  }
}

void KaloLog::setEchoLevel(int level) {
  std::lock_guard<std::mutex> g(lock);
  echoLevel = level;
}

std::vector<KaloLog::Message> KaloLog::messages() const {
  std::lock_guard<std::mutex> g(lock);
  return log;
}

int KaloLog::countAtOrBelow(int level) const {
  std::lock_guard<std::mutex> g(lock);
  int n = 0;
  for (const Message& m : log)
    if (m.level <= level) n++;
  return n;
}

std::vector<std::string> KaloLog::distinctAtOrBelow(int level) const {
  std::lock_guard<std::mutex> g(lock);
  std::vector<std::string> out;
  // The set only filters; the result keeps the order in which the texts first came.
  std::unordered_set<std::string> seen;
  for (const Message& m : log)
    if (m.level <= level && seen.insert(m.text).second) out.push_back(m.text);
  return out;
}

bool KaloLog::contains(const char* t) const {
  std::lock_guard<std::mutex> g(lock);
  for (const Message& m : log)
    if (m.text.find(t) != std::string::npos) return true;
  return false;
}

void KaloLog::clear() {
  std::lock_guard<std::mutex> g(lock);
  log.clear();
  // Forgetting the echoed texts lets each be printed once more. The echo level, the text and the
  // host pointer stay as they are.
  echoed.clear();
  abortFlag = 0;
  progress = 0;
  total = 0;
}

namespace {
KaloLog& processLog() {
  static KaloLog log;
  return log;
}
std::atomic<ProgressCallback*> currentLog{nullptr};
}  // namespace

ProgressCallback* getKaloProgressCallback() {
  // Never null: with no callback set, the process-wide log is returned.
  ProgressCallback* c = currentLog.load();
  return c ? c : &processLog();
}

void setKaloProgressCallback(ProgressCallback* log) { currentLog.store(log); }

}  // namespace KUtils
