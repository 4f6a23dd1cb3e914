/*
 * Answers questions about the Linux host and the running process, formats times and versions, and
 * measures elapsed time. The facts come from /proc, libc calls and a terminal ioctl; text goes
 * into caller buffers or into static storage filled once. Memory figures are gathered in bytes or
 * kB and mostly pass through roundUpMB. Timer stands apart: it reads the performance counter and
 * scales tick differences to the unit asked for.
 */
#include "kutils/sysinfo.h"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kutils/format.h"
#include "kutils/pathtext.h"
#include "kutils/perfcounter.h"

namespace KUtils {

namespace {

// strncpy leaves a truncated copy unterminated, hence the explicit zero.
void copyBounded(char* buffer, int size, const char* text) {
  if (!buffer || size < 1) return;
  std::strncpy(buffer, text, static_cast<std::size_t>(size) - 1);
  buffer[size - 1] = 0;
}

// A "Name: value kB" line of a /proc status file, in kB; -1 when absent.
long long readProcValueKB(const char* path, const char* name) {
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  const std::size_t n = std::strlen(name);
  while (std::fgets(line, sizeof(line), f)) {
    // The colon test keeps a name from matching a longer one that begins the same way.
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      value = std::strtoll(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// The soft limit if one is set, otherwise 2^47 bytes.
long long addressSpaceBytes() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return static_cast<long long>(limit.rlim_cur);
  return 1LL << 47;  // the user half of a 48-bit address space
}

// Drops the fraction of a megabyte, then rounds up to the multiple: 15990 MB with 16 becomes
// 16000. Results beyond int are capped at its maximum.
int roundUpMB(long long bytes, int multiple) {
  const long long mb = bytes >> 20;
  const long long rounded = (mb + multiple - 1) / multiple * multiple;
  return rounded > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(rounded);
}

bool localTime(std::int64_t time, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(time);
  // The reentrant variant fills the caller's struct, so threads do not share a result.
  return localtime_r(&t, out) != nullptr;
}

int emptyText(char* buffer, int size) {
  if (buffer && size >= 1) buffer[0] = 0;
  return 0;
}

}  // namespace

// The buffer needs at least 194 bytes: the name is cut to 31 characters and the rest to 127, and
// the two numbers take at most 11 each.
void writeOSVersion(char* buffer) {
  utsname u;
  int major = 0, minor = 0;
  if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) {
    std::strcpy(buffer, "Generic Linux");
    return;
  }
  // The release and build texts stand where the service-pack text would.
  std::string rest = std::string(u.release) + " " + u.version;
  if (rest.size() > 127) rest.resize(127);
  std::sprintf(buffer, "%.31s, version %i.%i, %s", u.sysname, major, minor, rest.c_str());
}

// The text is built once, even if several threads ask at the same moment, and the pointer stays
// valid until the program ends.
const char* getOSVersion() {
  static char text[512];
  static std::once_flag once;
  std::call_once(once, [] { writeOSVersion(text); });
  return text;
}

const char* getCommandLine() {
  static const std::string line = [] {
    std::string out;
    // The kernel ends each argument with a zero byte. They are joined with spaces, and an argument
    // that contains a space is quoted: tool and "a b" become tool "a b".
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return out;
    std::string arg;
    auto flush = [&] {
      if (!out.empty()) out += ' ';
      if (arg.find(' ') != std::string::npos)
        out += '"' + arg + '"';
      else
        out += arg;
      arg.clear();
    };
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0)
        flush();
      else
        arg += static_cast<char>(c);
    }
    // Picks up a last argument that has no closing zero.
    if (!arg.empty()) flush();
    std::fclose(f);
    return out;
  }();
  return line.c_str();
}

// The return value is 1 even on failure; an empty buffer is what tells the caller that nothing was
// found.
int getExecutablePath(char* buffer, int size) {
  if (!buffer || size < 1) return 1;
  // readlink writes no terminator and returns -1 on failure; one byte is held back for the zero.
  const ssize_t n = readlink("/proc/self/exe", buffer, static_cast<std::size_t>(size) - 1);
  buffer[n > 0 ? n : 0] = 0;
  return 1;
}

// Cuts the path after its last separator and keeps that separator: /opt/app/tool becomes
// /opt/app/.
int getExecutableFolder(char* buffer, int size) {
  getExecutablePath(buffer, size);
  if (!buffer || size < 1 || !buffer[0]) return 1;
  int i = static_cast<int>(std::strlen(buffer)) - 1;
  while (i > 0 && buffer[i] != '/' && buffer[i] != '\\') --i;
  buffer[i + 1] = 0;
  return 1;
}

// Tries TMPDIR, then the C library's default, then /tmp; an empty setting counts as missing.
void getTempPath(char* buffer, int size) {
  if (!buffer || size < 1) return;
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = P_tmpdir;
  if (!tmp || !*tmp) tmp = "/tmp";
  copyBounded(buffer, size, tmp);
  stripTrailingSlashes(buffer, size);
}

// On entry *size is the buffer's capacity; on success it becomes the length including the
// terminator, on failure 0. A host called Node1 gives node1 and 6.
int getComputerName(char* buffer, unsigned* size) {
  char name[256];
  if (!buffer || !size || gethostname(name, sizeof(name)) != 0) {
    if (size) *size = 0;
    return -1;
  }
  // gethostname need not terminate a name it had to cut.
  name[sizeof(name) - 1] = 0;
  const std::size_t n = std::strlen(name);
  if (n + 1 > *size) {
    *size = 0;
    return -1;
  }
  // tolower is undefined for negative values, so each char passes through unsigned char. The loop
  // runs to n inclusive to copy the terminator.
  for (std::size_t i = 0; i <= n; ++i) buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  *size = static_cast<unsigned>(n + 1);
  return 0;
}

void syncEnvironment() {}

int getConsoleSize(int* columns, int* rows) {
  winsize ws;
  // Fails when standard output is not a terminal; the outputs are then left alone, which is how
  // getConsoleWidth keeps its default of 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 0;
  if (columns) *columns = ws.ws_col;
  if (rows) *rows = ws.ws_row;
  return 1;
}

int getConsoleWidth() {
  int columns = 80, rows = 0;
  getConsoleSize(&columns, &rows);
  return columns;
}

// Returns 0 when the system does not report the figure.
int getTotalPhysicalMemoryMB() {
  const long long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return roundUpMB(pages * page, 16);
}

int getTotalVirtualMemoryMB() { return roundUpMB(addressSpaceBytes(), 4); }

// The smaller of free physical memory and unused address space, as a process can run out of either
// first.
int getAvailableMemoryMB() {
  long long physical = readProcValueKB("/proc/meminfo", "MemAvailable");
  if (physical < 0) {
    // Fallback for kernels without MemAvailable: counts free pages only.
    const long long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    physical = pages > 0 && page > 0 ? pages * page : 0;
  } else {
    physical *= 1024;
  }
  // If the process size cannot be read, it counts as 0.
  const long long used = readProcValueKB("/proc/self/status", "VmSize");
  long long virtualFree = addressSpaceBytes() - (used > 0 ? used * 1024 : 0);
  if (virtualFree < 0) virtualFree = 0;
  return roundUpMB(physical < virtualFree ? physical : virtualFree, 16);
}

std::int64_t getWorkingSetMB() {
  const long long kb = readProcValueKB("/proc/self/status", "VmRSS");
  // A right shift by 10 turns kB into MB, rounding down; -1 means unknown.
  return kb < 0 ? -1 : kb >> 10;
}

int getWorkingSetText(char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  const std::int64_t mb = getWorkingSetMB();
  if (mb < 0) return 0;
  if (safeSnprintf(buffer, size, "Working set: %lld MB", static_cast<long long>(mb)) < 0) {
    buffer[0] = 0;
    return 0;
  }
  return 1;
}

// Local time, not UTC. A time that cannot be converted gives an empty text and 0.
int formatTime(char* buffer, int size, std::int64_t time) {
  std::tm t;
  if (!localTime(time, &t)) return emptyText(buffer, size);
  return safeSnprintf(buffer, size, "%02i:%02i:%02i", t.tm_hour, t.tm_min, t.tm_sec);
}

int formatDate(char* buffer, int size, std::int64_t time) {
  // A fixed table keeps month names in English whatever the locale.
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t;
  if (!localTime(time, &t)) return emptyText(buffer, size);
  const int m = t.tm_mon < 0 ? 0 : (t.tm_mon > 11 ? 11 : t.tm_mon);
  return safeSnprintf(buffer, size, "%i/%s/%i", t.tm_year + 1900, months[m], t.tm_mday);
}

// Packs of one byte per field, printed in hexadecimal: 0x020A05 becomes 2.0a.05. Bits above the
// lowest 24 are ignored.
int formatVersion(int version, char* buffer, int size) {
  return safeSnprintf(buffer, size, "%x.%02x.%02x", (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

// 3723400 ms is 3723.4 s, which splits into 1 h, 2 min and 3.4 s. Fields are padded with blanks so
// that columns line up.
void formatDuration(int milliseconds, char* buffer) {
  const float s = static_cast<float>(milliseconds) * 0.001f;
  const int hours = static_cast<int>(std::floor(s / 3600.0f));
  const int minutes = static_cast<int>(std::floor(std::fmod(s / 60.0f, 60.0f)));
  const float seconds = std::fmod(s, 60.0f);
  std::sprintf(buffer, "%2ih %2im %4.1fs", hours, minutes, static_cast<double>(seconds));
}

// ---------------------------------------------------------------------------

Timer::Timer() : frequency(0), start(0), lastLap(0) {
  std::int64_t now = 0;
  if (!queryPerformanceFrequency(&frequency) || !queryPerformanceCounter(&now)) frequency = 0;
  start = lastLap = now;
}

// Trusts the caller's frequency in place of asking for it, so it must match the rate of
// queryPerformanceCounter.
Timer::Timer(std::int64_t counterFrequency)
    : frequency(counterFrequency < 0 ? 0 : counterFrequency), start(0), lastLap(0) {
  std::int64_t now = 0;
  if (!queryPerformanceCounter(&now)) frequency = 0;
  start = lastLap = now;
}

// Finest unit the counter can resolve: 0 seconds, 1 milliseconds, 2 microseconds, 3 nanoseconds.
int Timer::getResolution() const {
  if (frequency > 999999999) return 3;
  if (frequency > 999999) return 2;
  if (frequency > 999) return 1;
  return 0;
}

// Whole nanoseconds: 10 MHz gives 100, and a counter faster than 1 GHz gives 0.
std::int64_t Timer::getTickNanoseconds() const { return frequency ? 1000000000 / frequency : 0; }

// Multiplies before dividing, in 128 bits: a nanosecond counter times 10^9
// would pass 64 bits after nine seconds.
std::int64_t Timer::convert(std::int64_t d, int unit) const {
  if (!frequency) return 0;
  __int128 scale;
  switch (unit) {
    case timerMilliseconds: scale = 1000; break;
    case timerMicroseconds: scale = 1000000; break;
    case timerNanoseconds: scale = 1000000000; break;
    default: return 0;
  }
  // Truncates: 12345 ticks at 10 MHz are 1 ms.
  return static_cast<std::int64_t>(static_cast<__int128>(d) * scale / frequency);
}

std::int64_t Timer::elapsed(int unit) const {
  std::int64_t now = 0;
  queryPerformanceCounter(&now);
  return convert(now - start, unit);
}

// Time since the previous lap, or since the start for the first one. One reading both ends this
// lap and begins the next, so no ticks fall between them.
std::int64_t Timer::lap(int unit) {
  std::int64_t now = 0;
  queryPerformanceCounter(&now);
  const std::int64_t r = convert(now - lastLap, unit);
  lastLap = now;
  return r;
}

// Returns the time since the start and moves both start and lap mark to the same reading.
std::int64_t Timer::restart(int unit) {
  std::int64_t now = 0;
  queryPerformanceCounter(&now);
  const std::int64_t r = convert(now - start, unit);
  start = lastLap = now;
  return r;
}

}  // namespace KUtils
