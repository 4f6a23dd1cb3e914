/*
 * Turns progress calls into a status text with percentage, elapsed time and an estimate of what is
 * left. SetTitle and Progress store their values under the mutex, then show decides whether output
 * is due and line builds the text. A terminal has one line redrawn in place, which the destructor
 * ends; other output gets whole lines, spaced by the given period. Neither show nor line locks, so
 * callers must hold the mutex.
 */
#include "kalohost/progressbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kalohost {
namespace {
// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and 3725 gives "1:02:05".
std::string clockText(double seconds) {
  const long s = long(std::max(0.0, std::floor(seconds + 0.5)));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}
}  // namespace

ConsoleProgress::ConsoleProgress(bool term, Clock c, Write w, double q, double e)
    : terminal(term), clock(std::move(c)), write(std::move(w)), quiet(q), every(e) {
  if (!clock) {
    const auto t0 = std::chrono::steady_clock::now();
    clock = [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  }
  if (!write)
    write = [](const std::string& s) {
      std::fputs(s.c_str(), stderr);
      std::fflush(stderr);
    };
  start = clock();
}

ConsoleProgress::~ConsoleProgress() {
  std::lock_guard<std::mutex> g(lock);
  if (redrawn) write("\n");
}

void ConsoleProgress::SetTitle(const MCHAR* t) {
  std::lock_guard<std::mutex> g(lock);
  const std::string now = MSTR(t ? t : u"").ToUTF8();
  if (now == title) return;
  title = now;
  show(true);
}

// With an unchanged total the larger count wins: 5 of 10 arriving after 7 of 10 leaves 7. A new
// total starts a new count, which may be lower.
int ConsoleProgress::Progress(int d, int t) {
  std::lock_guard<std::mutex> g(lock);
  // Threads finishing out of order never move the bar back.
  done = t == total ? std::max(done, d) : d;
  total = t;
  show(false);
  return RENDPROG_CONTINUE;
}

std::string ConsoleProgress::line() const {
  const double elapsed = clock() - start;
  std::string s = title.empty() ? std::string("Rendering") : title;
  if (total > 0) {
    const double part = std::clamp(double(done) / double(total), 0.0, 1.0);
    s += ": " + std::to_string(int(std::floor(part * 100.0))) + "%, " + clockText(elapsed) + " elapsed";
    // Assumes a steady pace: 30 seconds at 25% gives 30 * 0.75 / 0.25, "about 1:30 left". The 1%
    // floor also keeps the division away from zero.
    if (part >= 0.01 && part < 1.0) s += ", about " + clockText(elapsed * (1.0 - part) / part) + " left";
  } else {
    s += ": " + clockText(elapsed) + " elapsed";
  }
  return s;
}

void ConsoleProgress::show(bool titleChanged) {
  const double now = clock();
  if (now - start < quiet) return;
  if (terminal) {
    // A few redraws a second are as much as an eye reads.
    if (now - lastShown < 0.2 && !titleChanged) return;
    std::string s = line();
    const std::size_t width = s.size();
    // A carriage return erases nothing, so a shorter text is padded with blanks over the tail of
    // the previous one.
    if (width < lastWidth) s.append(lastWidth - width, ' ');
    lastWidth = width;
    write("\r" + s);
    redrawn = true;
  } else {
    // A pass's title changes many times a minute: a file gets a line in
    // its own time, whatever changed.
    if (now - lastShown < every) return;
    write(line() + "\n");
  }
  lastShown = now;
}

}  // namespace kalohost
