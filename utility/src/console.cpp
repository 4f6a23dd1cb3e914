/*
 * Prints text with embedded colour sequences to a replaceable console. kutils_cprint formats and
 * hands over to kutils_cputs, which splits the text at escape sequences and sends plain runs and
 * attribute changes to the current ConsoleOutput. The standard implementation turns attributes
 * back into terminal sequences. The attributes found at the start of a call are kept in globals,
 * serve the reset sequence and are set again at the end.
 */
#include "kutils/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KUtils {

namespace {

// Attributes of a console nobody has coloured yet: white on black.
constexpr std::uint16_t kPlainAttributes = 7;

// Standard output. Attributes are kept here and shown as terminal colours;
// where standard output is no terminal there is no console to colour, as a
// redirected Windows console has none.
class StandardConsole : public ConsoleOutput {
 public:
  // The query fails on a closed descriptor, so this tests that standard output is open, not that
  // it is a terminal.
  bool isValid() override { return fcntl(STDOUT_FILENO, F_GETFL) != -1; }

  bool getAttributes(std::uint16_t* attributes) override {
    if (!isatty(STDOUT_FILENO)) {
      *attributes = 0;
      return false;
    }
    *attributes = current;
    return true;
  }

  void setAttributes(std::uint16_t attributes) override {
    // Keeps escape sequences out of redirected output.
    if (!isatty(STDOUT_FILENO)) return;
    current = attributes;
    char sgr[32];
    if (attributes == kPlainAttributes) {
      std::strcpy(sgr, "\x1b[0m");
    } else {
      // Console bits are blue 1, green 2, red 4; terminal colours red 1,
      // green 2, blue 4.
      auto ansi = [](unsigned bits) { return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0); };
      const unsigned fg = attributes & 0x0F, bg = (attributes >> 4) & 0x0F;
      // Attribute 4 gives ESC[0;31m. Attribute 11 has the intensity bit and colour bits 3, which
      // map to 6, giving ESC[0;1;36m.
      int n = std::snprintf(sgr, sizeof(sgr), "\x1b[0;%s3%d", (fg & 8) ? "1;" : "", ansi(fg & 7));
      // The leading 0 has already reset the background, so value 0 needs no code. The mask drops
      // the background's intensity bit.
      if (bg) n += std::snprintf(sgr + n, sizeof(sgr) - static_cast<std::size_t>(n), ";4%d", ansi(bg & 7));
      std::snprintf(sgr + n, sizeof(sgr) - static_cast<std::size_t>(n), "m");
    }
    write(sgr, std::strlen(sgr));
  }

  void write(const char* text, std::size_t length) override {
    // Through the C library's stream, so that the text keeps its place among
    // the program's other output.
    if (length) std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
  }

 private:
  std::uint16_t current = kPlainAttributes;
};

// Null selects the standard console. The object is borrowed: nothing here deletes it.
ConsoleOutput* g_console = nullptr;

// The console state of the last call, shared by the whole deliverable.
std::uint16_t g_savedAttributes = 0;
std::uint16_t g_savedBackground = 0;

struct ColourEntry {
  const char* sequence;
  std::uint16_t attributes;
};
const ColourEntry kColours[] = {
    {"\x1b[0;31m", 4},  {"\x1b[0;32m", 2}, {"\x1b[0;33m", 6}, {"\x1b[0;34m", 3},
    {"\x1b[1;34m", 11}, {"\x1b[0;35m", 5}, {"\x1b[0m", 7},
};
// Index of the reset sequence in kColours; it has to follow any change in the table's order.
constexpr int kResetEntry = 6;
constexpr int kEscapeLimit = 64;

// Applies a known sequence and ignores others. Colours keep the background found at the start:
// with 0x17 saved, red becomes 4 | 0x10 = 0x14.
void applySequence(ConsoleOutput* out, const char* escape) {
  for (int i = 0; i < static_cast<int>(sizeof(kColours) / sizeof(kColours[0])); ++i) {
    const std::size_t n = std::strlen(kColours[i].sequence);
    if (std::strncmp(escape, kColours[i].sequence, n) != 0) continue;
    if (i == kResetEntry)
      out->setAttributes(g_savedAttributes);
    else
      out->setAttributes(static_cast<std::uint16_t>(kColours[i].attributes | g_savedBackground));
    return;
  }
}

}  // namespace

ConsoleOutput* getStandardConsole() {
  static StandardConsole console;
  return &console;
}

void setConsoleOutput(ConsoleOutput* output) { g_console = output; }

ConsoleOutput* getConsoleOutput() { return g_console ? g_console : getStandardConsole(); }

}  // namespace KUtils

using namespace KUtils;

void kutils_cputs(bool colour, const char* text) {
  if (!text || !*text) return;
  ConsoleOutput* out = getConsoleOutput();
  std::uint16_t attributes = 0;
  out->getAttributes(&attributes);
  g_savedAttributes = attributes;
  g_savedBackground = attributes & 0xF0;
  if (!out->isValid()) {
    std::puts("kutils_cprint: Invalid handle!");
    return;
  }
  const std::size_t length = std::strlen(text);
  // Removing sequences can only shorten the text, so its own length is enough room.
  char* pending = static_cast<char*>(std::malloc(length + 1));
  if (!pending) return;
  std::size_t n = 0;

  if (!colour) {
    // Skips from ESC to the next 'm', which the loop's own step then passes. A sequence without an
    // 'm' swallows the rest of the text.
    for (const char* p = text; *p; ++p) {
      if (*p == 27) {
        while (*p && *p != 'm') ++p;
        if (!*p) break;
        continue;
      }
      pending[n++] = *p;
    }
    out->write(pending, n);
    std::free(pending);
    return;
  }

  // The length is at most 63 before a character is added, so an 'm' may be the 64th and the
  // terminator takes the last byte.
  char escape[kEscapeLimit + 1];
  int escapeLength = 0;
  bool inSequence = false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == 27) {
      inSequence = true;
      escape[escapeLength++] = c;
    } else if (!inSequence) {
      pending[n++] = c;
      continue;
    } else if (c == 'm') {
      escape[escapeLength++] = c;
      escape[escapeLength] = 0;
      // Text before the sequence goes out in the old colour.
      out->write(pending, n);
      n = 0;
      applySequence(out, escape);
      inSequence = false;
      escapeLength = 0;
      continue;
    } else {
      escape[escapeLength++] = c;
    }
    // An overlong sequence ends the output: text collected before it is still written below, the
    // remainder is dropped.
    if (escapeLength >= kEscapeLimit) {
      std::puts("kutils_cprint: Incorrect ESC length!");
      break;
    }
  }
  if (n) out->write(pending, n);
  std::free(pending);
  // Undoes colours that the text left switched on.
  out->setAttributes(g_savedAttributes);
}

void kutils_cprint(bool colour, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  // Measuring uses up an argument list, so it works on a copy and the original serves the real
  // formatting.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return;
  }
  char stackBuffer[2048];
  // Texts of up to 2047 characters fit the stack buffer with their terminator; longer ones go to
  // the heap.
  char* text = static_cast<std::size_t>(length) + 1 <= sizeof(stackBuffer)
                   ? stackBuffer
                   : static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (text) {
    std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, args);
    kutils_cputs(colour, text);
    if (text != stackBuffer) std::free(text);
  }
  va_end(args);
}
