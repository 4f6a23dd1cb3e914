// The profile format (.kllens): its writer and its strict reader.
#include "physcamera/lensprofile.h"

#include <locale.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kutils/replacingfile.h"
#include "kutils/textencoding.h"

namespace KUtils {

namespace {

const char* const kSaveSource = "KUtils::saveDistortionProfile";
const char* const kLoadSource = "KUtils::loadDistortionProfile";

// Numbers are read in the C locale whatever the host set, so that a file
// reads the same everywhere.
locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// An optional sign, decimal digits, optionally "." and more digits, and
// nothing else: no exponent, no blank. The value must not be empty; a lone
// sign or point counts as nothing (zero). The digits are read to the
// nearest double, so that what the writer printed reads back as the value
// that prints the same; a number beyond the double's range is refused as
// any other bad value is.
bool parsePlainNumber(const char* s, double& out) {
  if (!*s) return false;
  const char* p = s;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  bool digits = false;
  while (*p >= '0' && *p <= '9') p++, digits = true;
  if (*p == '.') {
    p++;
    while (*p >= '0' && *p <= '9') p++, digits = true;
  }
  if (*p) return false;
  if (!digits) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  const locale_t c = cLocale();
  if (!c) return false;
  char* end = nullptr;
  const double v = strtod_l(s, &end, c);
  if (end != p || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The focal length as the float it is held in: beyond the float's range
// it is refused (such a double converted to float is no number at all).
bool toFocalLength(double v, float& out) {
  if (!(std::fabs(v) <= double(FLT_MAX))) return false;
  out = float(v);
  return true;
}

// Why a record cannot be written so that it reads back as it is, or null:
// a value that prints as no plain number, a name that would end its line.
const char* unwritable(const CalibrationPhoto& r) {
  if (!std::isfinite(r.focalLength)) return "its focal length is not a finite number";
  for (int k = 0; k < DistortionParams::kCount; k++)
    if (!std::isfinite(r.params[k])) return "a distortion parameter is not a finite number";
  // A carriage return inside the name reads back as it is; one at its end
  // would be taken for half a line end.
  int c = 0;
  for (; c < CalibrationPhoto::kNameSize - 1 && r.calibrationPhotoFile[c]; c++)
    if (r.calibrationPhotoFile[c] == '\n') return "its calibration photo name holds a line break";
  if (c > 0 && r.calibrationPhotoFile[c - 1] == '\r') return "its calibration photo name ends in a carriage return";
  return nullptr;
}

// The C locale for this thread while it lives: the host may have set one
// that prints a decimal comma.
class CNumbers {
 public:
  CNumbers() : before(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
  ~CNumbers() {
    if (before) uselocale(before);
  }
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  locale_t before;
};

// The key followed at once by "=": the value after it, else null.
const char* valueOf(const char* line, const char* key) {
  const std::size_t n = std::strlen(key);
  return std::strncmp(line, key, n) == 0 && line[n] == '=' ? line + n + 1 : nullptr;
}

}  // namespace

ErrorCode parseDistortionProfile(const char* data, std::size_t size, DistortionProfile& profile) {
  profile.setCount(0);
  LensTextLines lines(data, size);
  int major = 42, minor = 5;
  if (!lines.next() || std::sscanf(lines.line(), "version %d.%d", &major, &minor) != 2 || major > 0) {
    // A number the scan did not read shows as 42 (major) and 5 (minor).
    return ErrorCode(kLoadSource, 102, "Unsupported .kllens file format - it is version %d.%d, expected %d.x", major,
                     minor, 0);
  }
  CalibrationPhoto* current = nullptr;
  int currentIndex = -1;
  for (int lineNumber = 1; lines.next(); lineNumber++) {
    const char* line = lines.line();
    int blockNumber = 0;
    char word[1024];
    if (std::sscanf(line, "# Calibration photo #%d %1023s", &blockNumber, word) == 2) {
      if (std::strcmp(word, "begin") == 0) {
        profile.append(CalibrationPhoto());
        currentIndex = profile.count() - 1;
      } else if (std::strcmp(word, "end") == 0) {
        currentIndex = -1;
      }
      continue;
    }
    current = currentIndex >= 0 ? &profile[currentIndex] : nullptr;
    if (!current) continue;
    if (const char* name = valueOf(line, "calibrationPhotoFile")) {
      std::strncpy(current->calibrationPhotoFile, name, CalibrationPhoto::kNameSize - 1);
      current->calibrationPhotoFile[CalibrationPhoto::kNameSize - 1] = '\0';
      // A name cut to its field may end in a carriage return that the line
      // did not: the name ends as a line would.
      for (std::size_t n = std::strlen(current->calibrationPhotoFile);
           n > 0 && current->calibrationPhotoFile[n - 1] == '\r';)
        current->calibrationPhotoFile[--n] = '\0';
      continue;
    }
    static const char* const keys[] = {"focalLength", "flags", "k0", "k1", "k2", "squeeze", "lambda_x", "lambda_y"};
    for (int k = 0; k < 8; k++) {
      const char* text = valueOf(line, keys[k]);
      if (!text) continue;
      double v = 0.0;
      if (!parsePlainNumber(text, v)) return ErrorCode(kLoadSource, 103, "Bad format on line %d", lineNumber);
      if (k == 0) {
        if (!toFocalLength(v, current->focalLength))
          return ErrorCode(kLoadSource, 103, "Bad format on line %d", lineNumber);
      } else if (k == 1) {
        // Towards zero; a value beyond the integer's range keeps its end.
        current->flags = v >= 2147483647.0 ? 2147483647 : (v <= -2147483648.0 ? INT32_MIN : std::int32_t(v));
      } else {
        current->params[k - 2] = v;
      }
      break;
    }
  }
  return ErrorCode();
}

ErrorCode loadDistortionProfile(const char* path, DistortionProfile& profile) {
  profile.setCount(0);
  std::string bytes;
  ErrorCode e = readLensFileBytes(path, kLoadSource, 101, "Cannot open lens file `%s'", bytes);
  if (e.getHead()) return e;
  return parseDistortionProfile(bytes.data(), bytes.size(), profile);
}

ErrorCode saveDistortionProfile(const char* path, const DistortionProfile& profile) {
  if (profile.count() == 0) return ErrorCode(kSaveSource, 201, "Empty profile");
  const char* shown = path ? path : "";
  if (!path || !*path) return ErrorCode(kSaveSource, 202, "Cannot open file `%s' for writing", shown);
  // What the reader would refuse or read otherwise is not written: saving
  // over the original must never lose it.
  for (int i = 0; i < profile.count(); i++)
    if (const char* why = unwritable(profile[i]))
      return ErrorCode(kSaveSource, 203, "Cannot write record %d to `%s': %s", i, shown, why);
  // Written beside the target and renamed over it only when whole, so that
  // a failed write leaves the old profile as it was.
  ReplacingFile out;
  FILE* f = out.create(path) ? out.stream() : nullptr;
  if (!f) return ErrorCode(kSaveSource, 202, "Cannot open file `%s' for writing", shown);
  const CNumbers numbers;
  bool ok = std::fprintf(f, "version %d.%d\n", 0, 2) > 0;
  for (int i = 0; i < profile.count() && ok; i++) {
    const CalibrationPhoto& r = profile[i];
    char name[CalibrationPhoto::kNameSize];
    std::memcpy(name, r.calibrationPhotoFile, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    ok = std::fprintf(f, "# Calibration photo #%d begin\n", i) > 0 &&
         std::fprintf(f, "calibrationPhotoFile=%s\n", name) > 0 &&
         std::fprintf(f, "focalLength=%.3f\n", double(r.focalLength)) > 0 &&
         std::fprintf(f, "k0=%.7lf\n", r.params.k0) > 0 && std::fprintf(f, "k1=%.7lf\n", r.params.k1) > 0 &&
         std::fprintf(f, "k2=%.7lf\n", r.params.k2) > 0 && std::fprintf(f, "squeeze=%.7lf\n", r.params.squeeze) > 0 &&
         std::fprintf(f, "lambda_x=%.7lf\n", r.params.lambda_x) > 0 &&
         std::fprintf(f, "lambda_y=%.7lf\n", r.params.lambda_y) > 0 && std::fprintf(f, "flags=%d\n", r.flags) > 0 &&
         std::fprintf(f, "# Calibration photo #%d end\n\n", i) > 0;
  }
  ok = std::fflush(f) == 0 && ok;
  if (!ok || !out.commit()) {
    out.abandon();
    return ErrorCode(kSaveSource, 202, "Cannot open file `%s' for writing", shown);
  }
  return ErrorCode();
}

}  // namespace KUtils
