// The measured-data format: a header of "Key: values" lines, then one line
// of numbers per measured grid point; the points are centred, normalised
// by the screen's half diagonal and rotated so that the grid's axes line
// up with the expected ones.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "physcamera/measureddistortion.h"

namespace KUtils {

namespace {

const char* const kSource = "KUtils::MeasuredCameraDistortion::readLensProfile";
constexpr int kMaxDataItems = 60;

// Splits at white space; a line holds at most 1023 bytes, so at most 512
// tokens.
void tokens(const char* s, std::vector<std::string>& out) {
  out.clear();
  while (*s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) s++;
    const char* start = s;
    while (*s && !std::isspace(static_cast<unsigned char>(*s))) s++;
    if (s > start) out.emplace_back(start, std::size_t(s - start));
  }
}

// A token counts when a number can be read from its beginning (strtod
// reads what "%lf" does, without scanf's per-call set-up).
bool number(const std::string& token, double& v) {
  const char* s = token.c_str();
  char* end = nullptr;
  const double x = std::strtod(s, &end);
  if (end == s) return false;
  v = x;
  return true;
}

// Drops the fraction; a value outside the integer's range keeps its end.
std::int32_t truncated(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return std::int32_t(v);
}

}  // namespace

ErrorCode MeasuredCameraDistortion::readLensProfile(const char* path, LensDataPoints& points) {
  std::string bytes;
  ErrorCode e = readLensFileBytes(path, kSource, -1, "Cannot open input file `%s'", bytes);
  if (e.getHead()) return e;
  return parseLensProfile(bytes.data(), bytes.size(), points);
}

ErrorCode MeasuredCameraDistortion::parseLensProfile(const char* data, std::size_t size, LensDataPoints& points) {
  LensTextLines lines(data, size);
  if (!lines.next()) return ErrorCode(kSource, -2, "Short read");
  if (!std::strstr(lines.line(), "LensProfile")) return ErrorCode(kSource, -3, "Format not recognized");
  // Room for a point a line at once: the table grows by a fixed step, so
  // growing it point by point would copy it over and over (quadratic in the
  // points of a large file). Its capacity stays when the count goes back.
  std::size_t lineCount = 1;
  for (const char* c = static_cast<const char*>(std::memchr(data, '\n', size)); c;
       c = static_cast<const char*>(std::memchr(c + 1, '\n', size - std::size_t(c + 1 - data))))
    lineCount++;
  if (lineCount > std::size_t(points.capacity()) && lineCount < std::size_t(INT_MAX))
    points.setCount(int(lineCount), true);
  points.setCount(0);
  // Column of X, Y, scrPosX, scrPosY, dstPosX, dstPosY.
  int column[6] = {-1, -1, -1, -1, -1, -1};
  static const char* const names[6] = {"X", "Y", "scrPosX", "scrPosY", "dstPosX", "dstPosY"};
  int dataItems = 0;
  bool haveFormat = false, header = true;
  double screen[4] = {0.0, 0.0, 0.0, 0.0};
  std::vector<std::string> words;
  std::vector<double> values;
  double row[kMaxDataItems];
  for (int lineNumber = 2; lines.next(); lineNumber++) {
    const char* line = lines.line();
    const char* colon = header ? std::strchr(line, ':') : nullptr;
    if (colon) {
      const std::string key(line, std::size_t(colon - line));
      tokens(colon + 1, words);
      if (key == "Format" || key == "Arry") {
        values.assign(words.size(), 0.0);
        for (std::size_t i = 0; i < words.size(); i++)
          if (!number(words[i], values[i]))
            return ErrorCode(kSource, -8, "Bad floating-point number in `Format:' line");
        if (key == "Format") {
          if (values.size() != 4) return ErrorCode(kSource, -5, "Bad format of `Format:' line");
          for (int i = 0; i < 4; i++) screen[i] = values[std::size_t(i)];
          haveFormat = true;
          if (screen[0] != 0.0 || screen[1] != 0.0) log("top-left of screen is not (0, 0)!\n");
        } else if (values.size() == 4) {
          // First X, first Y, last X, last Y in the file; first X, last X,
          // first Y, last Y in the object.
          border[0] = truncated(values[0]);
          border[2] = truncated(values[1]);
          border[1] = truncated(values[2]);
          border[3] = truncated(values[3]);
        }
      } else if (key == "Data") {
        for (std::size_t i = 0; i < words.size(); i++)
          for (int c = 0; c < 6; c++)
            if (words[i] == names[c]) column[c] = int(i);
        dataItems = int(words.size());
        if (dataItems > kMaxDataItems) return ErrorCode(kSource, -12, "Too many dataItems: %d\n", dataItems);
      } else {
        log("Unrecognized field: %s\n", key.c_str());
      }
      continue;
    }
    if (header) {
      header = false;
      // A later Data line with fewer columns leaves positions of an earlier
      // one beyond the data items: those are no columns of the data either.
      for (int c = 0; c < 6; c++)
        if (column[c] < 0 || column[c] >= dataItems)
          return ErrorCode(kSource, -4, "Bad format, `Data:' line contains insufficient info!");
      if (!haveFormat) return ErrorCode(kSource, -5, "Bad format, `Format:' line was not present");
    }
    // The tokens read in place (a large file has hundreds of thousands of
    // lines): each must begin with a number; the first data items are kept.
    int count = 0;
    for (const char* t = line; *t;) {
      while (*t && std::isspace(static_cast<unsigned char>(*t))) t++;
      if (!*t) break;
      char* end = nullptr;
      const double v = std::strtod(t, &end);
      if (end == t) return ErrorCode(kSource, -8, "Bad floating-point number at line #%d", lineNumber);
      if (count < kMaxDataItems) row[count] = v;
      count++;
      t = end;
      while (*t && !std::isspace(static_cast<unsigned char>(*t))) t++;
    }
    if (count != dataItems)
      return ErrorCode(kSource, -13, "Error on line %d: expected %d doubles, got %d", lineNumber, dataItems, count);
    const double* values = row;
    LensDataPoint p;
    p.gridX = truncated(values[column[0]]);
    p.gridY = truncated(values[column[1]]);
    p.scrPos[0] = values[column[2]];
    p.scrPos[1] = values[column[3]];
    p.dstPos[0] = values[column[4]];
    p.dstPos[1] = values[column[5]];
    points.append(p);
  }
  const int n = points.count();
  if (n < 5) return ErrorCode(kSource, -14, "Too little data points given");
  log("Got %d data points\n", n);

  int central = -1;
  for (int i = 0; i < n && central < 0; i++)
    if (points[i].gridX == 0 && points[i].gridY == 0) central = i;
  if (central < 0) return ErrorCode(kSource, -15, "The central grid point (0, 0) was not present");
  const double c[2] = {(screen[0] + screen[2]) * 0.5, (screen[1] + screen[3]) * 0.5};
  const double expected[2] = {points[central].dstPos[0], points[central].dstPos[1]};
  if (expected[0] != c[0] || expected[1] != c[1])
    log("expected center (%.2lf, %.2lf) does not coincide with center-of-screen. Something strange happens "
        "probably\n",
        expected[0], expected[1]);
  std::vector<double> column0, row0;
  for (int i = 0; i < n; i++) {
    if (points[i].gridX == 0) column0.push_back(points[i].scrPos[0]);
    if (points[i].gridY == 0) row0.push_back(points[i].scrPos[1]);
  }
  const double distorted[2] = {median(column0.data(), int(column0.size())), median(row0.data(), int(row0.size()))};
  double offset[2] = {expected[0] - distorted[0], expected[1] - distorted[1]};
  log("applying expected-to-distorted centers offset of (%.2lf, %.2lf) to all data points.\n", offset[0], offset[1]);
  for (int i = 0; i < n; i++) {
    points[i].scrPos[0] += offset[0];
    points[i].scrPos[1] += offset[1];
  }
  const double h = std::sqrt((screen[2] - c[0]) * (screen[2] - c[0]) + (screen[3] - c[1]) * (screen[3] - c[1]));
  if (h == 0.0) return ErrorCode(kSource, -21, "Screen size is zero");
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 2; k++) {
      points[i].scrPos[k] = (points[i].scrPos[k] - c[k]) / h;
      points[i].dstPos[k] = (points[i].dstPos[k] - c[k]) / h;
    }
  centreOffset[0] = offset[0] / h;
  centreOffset[1] = offset[1] / h;
  std::vector<double> turns;
  for (int i = 0; i < n; i++) {
    const LensDataPoint& p = points[i];
    if (p.dstPos[0] == 0.0 && p.dstPos[1] == 0.0) continue;
    turns.push_back(std::atan2(p.dstPos[1], p.dstPos[0]) - std::atan2(p.scrPos[1], p.scrPos[0]));
  }
  const double r = median(turns.data(), int(turns.size()));
  log("applying norming rotation of %.3lf degrees\n", r / 3.1415927410125732 * 180.0);
  const double cr = std::cos(r), sr = std::sin(r);
  for (int i = 0; i < n; i++) {
    const double x = points[i].scrPos[0], y = points[i].scrPos[1];
    points[i].scrPos[0] = x * cr - y * sr;
    points[i].scrPos[1] = x * sr + y * cr;
  }
  return ErrorCode();
}

}  // namespace KUtils
