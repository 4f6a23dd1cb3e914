// LM-63 files made up for the tests (and the fuzz target's seeds): a
// header, the tilt line, the numbers and the tables, with the line ends
// asked for.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace IESFiles {

struct FileDesc {
  std::vector<std::string> header{"IESNA:LM-63-1995", "[TEST] synthesised"};
  std::string tilt = "NONE";
  std::vector<std::string> tiltLines;  // after TILT=INCLUDE
  int lamps = 1;
  float lumensPerLamp = 1000.0f;
  float multiplier = 1.0f;
  int type = 1;
  int units = 2;
  float width = 0.0f, length = 0.0f, height = 0.0f;
  float ballast = 1.0f;
  std::vector<float> vertical{0.0f, 90.0f, 180.0f};
  std::vector<float> horizontal{0.0f};
  std::vector<float> candela;  // horizontal-major; empty: all 100
  std::string eol = "\r\n";
};

inline std::string num(float v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  return b;
}

inline std::string text(const FileDesc& s) {
  std::string t;
  for (const auto& h : s.header) t += h + s.eol;
  t += "TILT=" + s.tilt + s.eol;
  for (const auto& l : s.tiltLines) t += l + s.eol;
  t += std::to_string(s.lamps) + " " + num(s.lumensPerLamp) + " " + num(s.multiplier) + " " +
       std::to_string(s.vertical.size()) + " " + std::to_string(s.horizontal.size()) + " " + std::to_string(s.type) +
       " " + std::to_string(s.units) + " " + num(s.width) + " " + num(s.length) + " " + num(s.height) + s.eol;
  t += num(s.ballast) + " 1 100" + s.eol;
  for (size_t i = 0; i < s.vertical.size(); i++) t += num(s.vertical[i]) + (i + 1 < s.vertical.size() ? " " : "");
  t += s.eol;
  for (size_t i = 0; i < s.horizontal.size(); i++) t += num(s.horizontal[i]) + (i + 1 < s.horizontal.size() ? " " : "");
  t += s.eol;
  const size_t cells = s.vertical.size() * s.horizontal.size();
  for (size_t h = 0; h < s.horizontal.size(); h++) {
    for (size_t v = 0; v < s.vertical.size(); v++) {
      const size_t k = h * s.vertical.size() + v;
      t += num(s.candela.size() == cells ? s.candela[k] : 100.0f) + (v + 1 < s.vertical.size() ? " " : "");
    }
    t += s.eol;
  }
  return t;
}

// Angles from a to b in n even steps (n + 1 values).
inline std::vector<float> range(float a, float b, int n) {
  std::vector<float> r;
  for (int i = 0; i <= n; i++) r.push_back(a + (b - a) * static_cast<float>(i) / static_cast<float>(n));
  return r;
}

}  // namespace IESFiles
