/*
 * Turns the text of a shader file into a Shader and answers its channels at a shading point.
 * loadShaderFile reads the bytes and hands them to parseShader, which walks the lines through a
 * header, then tweak entries and Channel lines. A Channel line can name only a tweak declared
 * above it, because the name is resolved to an index at once. evaluate relies on what parsing has
 * checked, such as positive sizes and valid indices, and only reads the shader, so calls share no
 * state.
 */
#include "dte/dtsfile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dte {
namespace {

// A fixed set that does not depend on the locale and, unlike isspace, takes negative char values.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string> tokensOf(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isWhite(line[i])) i++;
    const std::size_t start = i;
    while (i < line.size() && !isWhite(line[i])) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A whole token as a finite float.
bool numberOf(const std::string& token, float& out) {
  // strtof consumes nothing from an empty string, which would pass the end test below and count as
  // 0.
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(token.c_str(), &end);
  // The whole token must be used, so "1.5x" is refused, as are "inf", "nan" and an overflowing
  // "1e99". A refusal leaves out untouched, which lets callers preset a default.
  if (end != token.c_str() + token.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The text after the first ':' of a line, without the spaces after it and
// the line end; false when the line has no ':'.
bool afterColon(const std::string& line, std::string& out) {
  // Only the first colon separates: "Name: a:b" gives "a:b". The trimming at the end also removes
  // the '\r' of a CRLF file.
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::size_t i = colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  std::size_t end = line.size();
  while (end > i && isWhite(line[end - 1])) end--;
  out = line.substr(i, end - i);
  return true;
}

int typeOfKeyword(const std::string& k) {
  if (k == "IF_INT") return kTweakInt;
  if (k == "IF_BOOL") return kTweakBool;
  if (k == "IF_FLOAT") return kTweakFloat;
  if (k == "IF_BUMP") return kTweakBump;
  if (k == "IF_PERCENT") return kTweakPercent;
  if (k == "IF_COLOR") return kTweakColor;
  return kTweakUnknown;
}

std::string lineError(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// Reads `n` numbers from tokens[at...]; false when they are not there.
bool numbers(const std::vector<std::string>& t, std::size_t& at, int n, float* out) {
  for (int i = 0; i < n; i++) {
    if (at >= t.size() || !numberOf(t[at], out[i])) return false;
    at++;
  }
  return true;
}

bool parseChannel(const std::vector<std::string>& t, Shader& s, std::size_t lineNo, std::string& error) {
  float number = 0.0f;
  // The number is read as a float, so "3.0" is channel 3 while "3.5" is refused. The range is
  // tested before the conversion to int, which is undefined for values an int cannot hold.
  if (t.size() < 3 || !numberOf(t[1], number) || number != std::floor(number) || number < 0.0f ||
      number >= float(kChannelCount)) {
    error = lineError(lineNo, "a Channel line needs a channel number from 0 to 22 and a pattern");
    return false;
  }
  const int c = int(number);
  if (s.defined[c]) {
    error = lineError(lineNo, "channel " + std::to_string(c) + " is given twice");
    return false;
  }
  // The channel's width decides how many values a pattern takes: a checker on channel 0 needs a
  // size and two colours, seven numbers, but on channel 3 only three.
  const int n = channelSize(c);
  Pattern p;
  std::size_t at = 3;
  const std::string& kind = t[2];
  bool ok = true;
  if (kind == "constant") {
    p.kind = Pattern::kConstant;
    ok = numbers(t, at, n, p.a);
  } else if (kind == "tweak") {
    p.kind = Pattern::kTweak;
    ok = at < t.size();
    if (ok) {
      // The index stays valid because tweaks are only ever appended while parsing.
      p.tweak = s.findTweak(t[at++]);
      if (p.tweak < 0) {
        error = lineError(lineNo, "channel " + std::to_string(c) + " reads a tweak the file does not declare");
        return false;
      }
    }
  } else if (kind == "checker") {
    p.kind = Pattern::kChecker;
    // A positive size is required since evaluate divides by it.
    ok = numbers(t, at, 1, &p.size) && p.size > 0.0f && numbers(t, at, n, p.a) && numbers(t, at, n, p.b);
  } else if (kind == "gradient") {
    p.kind = Pattern::kGradient;
    float axis = 0.0f;
    ok = numbers(t, at, 1, &axis) && (axis == 0.0f || axis == 1.0f || axis == 2.0f) && numbers(t, at, n, p.a) &&
         numbers(t, at, n, p.b);
    // A refused axis may be any float: only an accepted one is converted.
    p.axis = ok ? int(axis) : 0;
  } else if (kind == "bumps" && c == 21) {
    p.kind = Pattern::kBumps;
    ok = numbers(t, at, 1, &p.amount) && numbers(t, at, 1, &p.size) && p.size > 0.0f;
  } else {
    error = lineError(lineNo, "unknown pattern \"" + kind.substr(0, 32) + "\" for channel " + std::to_string(c));
    return false;
  }
  // Leftover tokens are refused like missing ones. "Channel 21 bumps 0.5 1" has five tokens, and
  // at stands at 5 after the two numbers.
  if (!ok || at != t.size()) {
    error = lineError(lineNo, "the " + kind + " pattern of channel " + std::to_string(c) + " has wrong values");
    return false;
  }
  s.defined[c] = true;
  s.channels[c] = p;
  return true;
}

// Counts up from the floor, so -0.25 gives 0.75 and a gradient repeats in the same direction below
// zero.
float fractOf(float v) { return v - std::floor(v); }

}  // namespace

// Case-sensitive search. The index found also serves as the access tag callers use in a
// TweakValue.
int Shader::findTweak(const std::string& name) const {
  for (std::size_t i = 0; i < tweaks.size(); i++)
    if (tweaks[i].name == name) return int(i);
  return -1;
}

int unitCode(const std::string& word) {
  // The order must follow the Unit enum, because the position is the code: "cm" is at 4,
  // kCentimetres.
  static const char* const names[] = {"in", "ft", "mi", "mm", "cm", "m", "km"};
  for (int i = 0; i < 7; i++)
    if (word == names[i]) return i;
  return kInches;
}

bool parseShader(const char* data, std::size_t size, Shader& out, std::string& error) {
  // A refused text leaves the caller with a default Shader, never a half-read one: the lines go
  // into a local that is moved out only at the end.
  out = Shader();
  if (size > kMaxFileBytes) {
    error = "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  if (const void* nul = std::memchr(data, 0, size)) {
    error = "the file holds a NUL byte at offset " + std::to_string(static_cast<const char*>(nul) - data);
    return false;
  }
  Shader s;
  bool header = true;
  int pendingType = kTweakUnknown;  // a tweak whose name line comes next
  int stage = 0;                    // 1: name read, default line next
  Tweak entry;
  std::size_t lineNo = 0, pos = 0;
  while (pos < size) {
    const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
    const std::size_t end = nl ? std::size_t(nl - data) : size;
    const std::string line(data + pos, end - pos);
    pos = end + 1;
    lineNo++;
    const std::vector<std::string> t = tokensOf(line);
    // Until a line starts with "Tweaker", only the three settings below count and other lines are
    // skipped, Channel lines included. A text without that line is accepted and defines no
    // channel.
    if (header) {
      if (t.empty()) continue;
      if (t[0] == "Tweaker") {
        header = false;
      } else if (t[0] == "Scale:") {
        float v = 0.0f;
        if (t.size() < 2 || !numberOf(t[1], v) || !(v > 0.0f)) {
          error = lineError(lineNo, "Scale: needs a positive number");
          return false;
        }
        s.scale = v;
      } else if (t[0] == "Unit_Scale:") {
        s.unit = unitCode(t.size() > 1 ? t[1] : std::string());
      } else if (t[0] == "Shader_Type:") {
        const std::string w = t.size() > 1 ? t[1] : std::string();
        // A word other than these two, or none, gives 1; without a Shader_Type line the type stays
        // kTypeMaterial.
        s.type = w == "material" ? kTypeMaterial : w == "texture" ? kTypeTexture : 1;
      }
      continue;
    }
    if (pendingType != kTweakUnknown) {
      std::string text;
      // Such a line is not lost: it goes on to the tests below, so a Channel line right after a
      // cut-short entry is still read.
      if (!afterColon(line, text)) {
        // An entry cut short: this line begins anew.
        pendingType = kTweakUnknown;
        stage = 0;
      } else if (stage == 0) {
        if (text.size() > kMaxNameBytes) {
          error = lineError(lineNo, "a tweak name is longer than 255 bytes");
          return false;
        }
        entry.name = text;
        stage = 1;
        continue;
      } else {
        const std::vector<std::string> v = tokensOf(text);
        // Joining the tokens drops the spaces around the commas: "255 , 128 , 0" becomes
        // "255,128,0" and then splits into three parts. A part that is missing or no number keeps
        // its default of 0.
        std::string joined;
        for (const std::string& x : v) joined += x;
        if (entry.type == kTweakColor) {
          // "r , g , b" or "r,g,b"
          for (char& ch : joined)
            if (ch == ',') ch = ' ';
          const std::vector<std::string> parts = tokensOf(joined);
          for (std::size_t i = 0; i < 3 && i < parts.size(); i++) numberOf(parts[i], entry.defaults[i]);
        } else if (!v.empty()) {
          numberOf(v[0], entry.defaults[0]);
        }
        // The first declaration of a name wins; a repeat is dropped and does not count towards the
        // limit.
        if (s.findTweak(entry.name) < 0) {
          if (s.tweaks.size() >= kMaxTweaks) {
            error = lineError(lineNo, "more than " + std::to_string(kMaxTweaks) + " tweaks");
            return false;
          }
          s.tweaks.push_back(entry);
        }
        pendingType = kTweakUnknown;
        stage = 0;
        continue;
      }
    }
    if (t.size() >= 3 && t[0] == "Tweak" && t[1] == ":") {
      const int type = typeOfKeyword(t[2]);
      // An entry of unknown type is passed over, and its name and default lines then match neither
      // test here.
      if (type == kTweakUnknown) continue;
      entry = Tweak();
      entry.type = type;
      pendingType = type;
      stage = 0;
    } else if (!t.empty() && t[0] == "Channel") {
      if (!parseChannel(t, s, lineNo, error)) return false;
    }
  }
  out = std::move(s);
  error.clear();
  return true;
}

bool loadShaderFile(const std::string& path, Shader& out, std::string& error) {
  // Non-blocking: a FIFO opens without a writer and is then refused as no
  // regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds for the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "\"" + path + "\" is not a regular file";
    return false;
  }
  // Tested before the buffer is allocated, so the file's size cannot demand more than the limit.
  if (std::uint64_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    error = "\"" + path + "\" is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  std::string bytes(std::size_t(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
    // A signal that interrupts the read is no failure; the same piece is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  // A file that shrank while it was read is what it is now.
  bytes.resize(got);
  if (!parseShader(bytes.data(), bytes.size(), out, error)) {
    error = "\"" + path + "\": " + error;
    return false;
  }
  return true;
}

void evaluate(const Shader& shader, const Input& in, const TweakValue* tweaks, int count, float* out) {
  const int c = in.channel;
  const int n = channelSize(c);
  // An unknown channel leaves out untouched, and c is a valid index from here on.
  if (n == 0) return;
  float v[3] = {0.0f, 0.0f, 0.0f};
  // Answers for a channel the file leaves out: grey 0.8 for channel 0, the incoming normal for
  // channel 21, and 0 where no case applies.
  if (!shader.defined[c]) {
    switch (c) {
      case 0: v[0] = v[1] = v[2] = 0.8f; break;
      case 3:
      case 9:
      case 18:
      case 22: v[0] = 1.0f; break;
      case 16: v[0] = 1.55f; break;
      case 21:
        for (int i = 0; i < 3; i++) v[i] = in.normal[i];
        break;
      default: break;
    }
  } else {
    const Pattern& p = shader.channels[c];
    switch (p.kind) {
      case Pattern::kConstant:
        for (int i = 0; i < n; i++) v[i] = p.a[i];
        break;
      case Pattern::kTweak: {
        const Tweak& t = shader.tweaks[std::size_t(p.tweak)];
        const void* value = nullptr;
        // The last entry with a matching tag wins. No list, no match or a null value falls back to
        // the file's default.
        for (int i = 0; tweaks && i < count; i++)
          if (tweaks[i].tag == p.tweak) value = tweaks[i].value;
        float got[3] = {0.0f, 0.0f, 0.0f};
        // Current colours are used as they come, while file defaults are scaled down from 0..255:
        // 255, 128, 0 gives 1, about 0.502 and 0.
        if (t.type == kTweakColor) {
          if (value)
            std::memcpy(got, value, sizeof got);
          else
            for (int i = 0; i < 3; i++) got[i] = t.defaults[i] / 255.0f;
        } else if (t.type == kTweakInt || t.type == kTweakBool) {
          // For these two types the value must point to 32 bits of integer, a bool included.
          // memcpy sets no alignment demand on the caller's pointer.
          std::int32_t k = std::int32_t(t.defaults[0]);
          if (value) std::memcpy(&k, value, sizeof k);
          got[0] = got[1] = got[2] = float(k);
        } else {
          got[0] = t.defaults[0];
          if (value) std::memcpy(&got[0], value, sizeof(float));
          got[1] = got[2] = got[0];
        }
        // A colour read by a one-float channel becomes its mean: 1, 0.502, 0 gives about 0.5.
        if (n == 1 && t.type == kTweakColor) got[0] = (got[0] + got[1] + got[2]) / 3.0f;
        for (int i = 0; i < n; i++) v[i] = got[i];
        break;
      }
      case Pattern::kChecker: {
        // Adds the cell numbers of the three axes; an odd sum takes b. With size 0.5, x = 0.7 lies
        // in cell 1 and x = -0.1 in cell -1, both odd when y and z are in cell 0. Flooring keeps
        // the cells at zero as wide as the others.
        const double k = std::floor(double(in.point[0]) / p.size) + std::floor(double(in.point[1]) / p.size) +
                         std::floor(double(in.point[2]) / p.size);
        const bool odd = std::fmod(std::fabs(k), 2.0) >= 1.0;
        for (int i = 0; i < n; i++) v[i] = odd ? p.b[i] : p.a[i];
        break;
      }
      case Pattern::kGradient: {
        const float f = fractOf(in.point[p.axis]);
        for (int i = 0; i < n; i++) v[i] = p.a[i] + (p.b[i] - p.a[i]) * f;
        break;
      }
      case Pattern::kBumps: {
        // A sine of wavelength p.size tilts each component of the normal. With amount 0.5, size 1,
        // bumpFactor 1, point (0.3, 0, 0) and normal (0, 0, 1), m is about (0.476, 0, 1) and the
        // result about (0.429, 0, 0.903).
        const float k = 6.2831853f / p.size, h = p.amount * in.bumpFactor;
        float m[3];
        for (int i = 0; i < 3; i++) m[i] = in.normal[i] + h * std::sin(k * in.point[i]);
        const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // When the tilt nearly cancels the normal there is no direction left to scale, so the
        // incoming normal is returned.
        for (int i = 0; i < 3; i++) v[i] = len > 1e-12f ? m[i] / len : in.normal[i];
        break;
      }
    }
  }
  for (int i = 0; i < n; i++) {
    // Infinite or NaN input can still reach this point. Each bad float is replaced on its own: by
    // 0, or by 1 for the third float of channel 21, so a wholly bad normal becomes (0, 0, 1).
    if (!std::isfinite(v[i])) v[i] = c == 21 ? (i == 2 ? 1.0f : 0.0f) : 0.0f;
    out[i] = v[i];
  }
}

}  // namespace Dte
