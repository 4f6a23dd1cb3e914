#pragma once
// The coloured console printer. A small fixed set of ANSI colour sequences in
// the text changes the console's text attributes (Windows console colour
// bits: blue 1, green 2, red 4, intensity 8; background in bits 4-7); every
// other sequence is removed. Each call leaves the console in the colours it
// found.
#include <cstddef>
#include <cstdint>

namespace KUtils {

// Where the printer's text and attribute changes go. The library's own
// writes to standard output and shows attributes as terminal colours while
// standard output is a terminal; tests install their own.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() {}
  virtual bool isValid() = 0;
  // False when there is no console to ask (attributes then read 0).
  virtual bool getAttributes(std::uint16_t* attributes) = 0;
  virtual void setAttributes(std::uint16_t attributes) = 0;
  virtual void write(const char* text, std::size_t length) = 0;
};

ConsoleOutput* getStandardConsole();
// Null restores the standard console. Not thread-safe: for tests.
void setConsoleOutput(ConsoleOutput* output);
ConsoleOutput* getConsoleOutput();

}  // namespace KUtils

// Formats the text (no length limit) and prints it like kutils_cputs.
void kutils_cprint(bool colour, const char* format, ...) __attribute__((format(printf, 2, 3)));
// With colour, the colour sequences change the attributes; without, every
// sequence (ESC up to and including the next 'm') is removed.
void kutils_cputs(bool colour, const char* text);
