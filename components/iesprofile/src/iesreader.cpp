// The LM-63 reader: header lines up to TILT=, the tilt block skipped, the
// ten and three numbers, the angle tables (with their coarse index when
// long) and the candela table. Every count is checked against the bytes
// the file holds before anything is allocated for it.
#include <cmath>
#include <cstring>
#include <new>

#include "coarseindex/coarseindex.h"
#include "iesprofile/iesprofile.h"
#include "kutils/charstring.h"
#include "kutils/outsidefile.h"

namespace KaloIESLight {
namespace {

constexpr char kFormatError[] = "Error in IES profile format \"%s\"";

// Closes the file on each early return of parse. After a full read parse closes it itself and
// nulls f, so it is not closed twice.
struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Skips one whole line, whatever its length; a lone carriage return ends
// it too.
void skipLine(std::FILE* f) {
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') return;
    if (c == '\r') {
      // CR LF counts as one line end; another character after the CR is pushed back as the first
      // of the next line.
      const int n = std::fgetc(f);
      if (n != '\n' && n != EOF) std::ungetc(n, f);
      return;
    }
  }
}

}  // namespace

// fgets stops at LF only, so a file with lone carriage returns arrives as a block of several
// lines. The block is cut after its first CR and the file moved back over the rest: ab, CR, cd, LF
// returns ab and CR, and seeks back 3. The seek also clears the end-of-file mark, which would
// otherwise end parse's loop early. A line longer than size - 1 characters comes in pieces over
// several calls.
bool readProfileLine(char* buffer, int size, std::FILE* file) {
  if (!buffer || size < 2 || !file) return false;
  if (!std::fgets(buffer, size, file)) return false;
  for (char* p = buffer; *p; p++) {
    if (*p != '\r') continue;
    const char next = p[1];
    if (next == '\n' || next == '\0') continue;
    const long rest = static_cast<long>(std::strlen(p + 1));
    std::fseek(file, -rest, SEEK_CUR);
    p[1] = '\0';
    break;
  }
  return true;
}

IESProfile::IESProfile() = default;
IESProfile::~IESProfile() = default;

// Runs before each parse, so a failed load leaves nothing of the previous table. The raw pointers
// refer into the blocks and must be nulled with them; a null candela makes the lookups answer 1.
void IESProfile::reset() {
  horizontalBlock.reset();
  verticalBlock.reset();
  candelaBlock.reset();
  horizontalAngles = verticalAngles = candela = nullptr;
  flags = 2;
  horizontalCount = horizontalPad = verticalCount = verticalPad = 0;
  lumens = 0.0f;
  width = length = height = 0.0f;
}

// fscanf reads the decimal point by the current numeric locale, so the guard has to live until
// parse has returned.
KUtils::ErrorCode IESProfile::load(const char* path) {
  KUtils::NumericLocaleGuard guard;
  return parse(path);
}

// Reads in file order. candela is set only once the whole table is in, so every error return
// leaves it null.
KUtils::ErrorCode IESProfile::parse(const char* path) {
  reset();
  if (!path) return KUtils::ErrorCode(nullptr, -1, "No IES profile specified");
  // A FIFO or a device would block or never end: a regular file, or the
  // reason beside the name.
  std::string why;
  std::uint64_t bytes = 0;
  FileCloser file{KUtils::openOutsideFile(path, KUtils::kAnyFileSize, why, &bytes)};
  if (!file.f) return KUtils::ErrorCode(nullptr, -1, "Cannot open IES profile \"%s\": %s", path, why.c_str());
  const long long fileSize = static_cast<long long>(bytes);
  std::FILE* f = file.f;

  int version = getVersion();
  char line[512];
  bool tilt = false;
  while (!std::feof(f) && readProfileLine(line, sizeof line, f)) {
    if (std::strstr(line, "LM-63-2002")) version = 1;
    if (std::strncmp(line, "TILT=", 5) == 0) {
      tilt = true;
      break;
    }
  }
  if (!tilt) return KUtils::ErrorCode(nullptr, -1, "File \"%s\" does not contain photometric data", path);

  const char* word = line + 5;
  while (*word == ' ' || *word == '\t') word++;
  size_t wordLength = 0;
  while (word[wordLength] && !std::strchr(" \t\r\n\f\v", word[wordLength])) wordLength++;
  // Only the exact word INCLUDE puts tilt lines into this file; after NONE or a file name the
  // numbers follow directly. The length test keeps a longer word such as INCLUDED from matching.
  if (wordLength == 7 && std::strncmp(word, "INCLUDE", 7) == 0) {
    for (int i = 0; i < 4; i++) skipLine(f);
    if (std::feof(f) || std::ferror(f)) return KUtils::ErrorCode(nullptr, -1, kFormatError, path);
  }

  int lamps = 1, vCount = 0, hCount = 0, type = 0, units = 1;
  float lumensPerLamp = 0.0f, multiplier = 1.0f, w = 0.0f, l = 0.0f, h = 0.0f;
  // Line ends count as white space here, so the ten numbers may be spread over several lines.
  if (std::fscanf(f, "%i %f %f %i %i %i %i %f %f %f", &lamps, &lumensPerLamp, &multiplier, &vCount, &hCount, &type,
                  &units, &w, &l, &h) < 10)
    return KUtils::ErrorCode(nullptr, -1, kFormatError, path);
  setVersion(version);
  setPhotometricType(type);
  // A type outside 1-3 keeps the bits the empty profile had, so that every
  // lookup answers 1.
  if (type < 1 || type > 3) flags = (flags & ~3u) | 0u;
  width = w;
  length = l;
  height = h;
  // A negative length on its own is moved to width before the shape is worked out: 0, -0.5, 0
  // becomes -0.5, 0, 0.
  if (width == 0.0f && height == 0.0f && length < 0.0f) {
    width = length;
    length = 0.0f;
  }
  lumens = static_cast<float>(lamps) * lumensPerLamp;
  if (units == 1) setUnits(1);
  updateShape();

  float ballast = 1.0f, ballastLamp = 1.0f, watts = 0.0f;
  if (std::fscanf(f, "%f %f %f", &ballast, &ballastLamp, &watts) < 3)
    return KUtils::ErrorCode(nullptr, -1, kFormatError, path);

  // Every angle and candela value takes at least one character and a
  // separator: counts the file cannot hold are refused before anything is
  // allocated for them (and a table needs at least one angle).
  const long long values =
      static_cast<long long>(vCount) + hCount + static_cast<long long>(vCount) * static_cast<long long>(hCount);
  // Three vertical angles and one horizontal need 3 + 1 + 3 = 7 values. The product is formed in
  // 64 bits, so 1000000000 by 1000000 is seen as about 1e15 and refused instead of wrapping.
  if (vCount < 1 || hCount < 1 || values > fileSize / 2 + 1) return KUtils::ErrorCode(nullptr, -1, kFormatError, path);

  // Reads one angle table into a block that holds the coarse index first, if there is one, and the
  // angles after it. findAngleBracket steps back from the angles to reach the index, so both must
  // stay in one allocation.
  const auto readTable = [&](int count, int& padOut, std::unique_ptr<float[]>& block, float*& angles,
                             const char* what) -> KUtils::ErrorCode {
    const int pad = count > kCoarseIndexThreshold ? kCoarseIndexSize : 0;
    block.reset(new (std::nothrow) float[static_cast<size_t>(count) + static_cast<size_t>(pad)]());
    if (!block)
      return KUtils::ErrorCode(nullptr, -1, "Could not allocate memory for %i %s angles for IES profile \"%s\"",
                               count + pad, what, path);
    padOut = pad;
    angles = block.get() + pad;
    for (int i = 0; i < count; i++)
      if (std::fscanf(f, "%f", &angles[i]) != 1) return KUtils::ErrorCode(nullptr, -1, kFormatError, path);
    if (pad) KUtils::fillCoarseIndex(block.get(), kCoarseIndexSize, angles, count);
    return KUtils::ErrorCode();
  };

  verticalCount = vCount;
  if (KUtils::ErrorCode e = readTable(vCount, verticalPad, verticalBlock, verticalAngles, "vertical"); e.getHead())
    return e;
  horizontalCount = hCount;
  if (KUtils::ErrorCode e = readTable(hCount, horizontalPad, horizontalBlock, horizontalAngles, "horizontal");
      e.getHead())
    return e;

  const float first = horizontalAngles[0], last = horizontalAngles[hCount - 1];
  lastHorizontalAngle = last;
  firstHorizontalAngle = first;
  horizontalOffset = 0.0f;
  // The span of the planes tells the symmetry. For type 1, a table ending by 90 folds both axes,
  // one ending by 180 folds y, and one from 90 to 270 folds x; a table from 0 to 350 gets no fold.
  // A single plane at 0 falls under the first case.
  const int t = getPhotometricType();
  if (t == 1) {
    if (last < 90.001f) {
      setFoldY(true);
      setFoldX(true);
    } else if (last < 180.001f) {
      setFoldY(true);
    } else if (std::fabs(last - 270.0f) < 1e-6f && std::fabs(first - 90.0f) < 0.001f) {
      setFoldX(true);
      horizontalOffset = 90.0f;
    }
  } else if (t == 2 || t == 3) {
    if (std::fabs(first) < 1e-5f && last <= 90.0001f) setFoldY(true);
  }

  const size_t cells = static_cast<size_t>(hCount) * static_cast<size_t>(vCount);
  candelaBlock.reset(new (std::nothrow) float[cells]());
  if (!candelaBlock)
    return KUtils::ErrorCode(nullptr, -1, "Could not allocate memory for %i candela values for IES profile \"%s\"",
                             static_cast<int>(cells), path);
  const float factor = multiplier * ballast;
  // The file gives all vertical values of one plane, then those of the next, so cell i *
  // verticalCount + j is plane i, vertical angle j.
  for (size_t i = 0; i < cells; i++) {
    float c;
    if (std::fscanf(f, " %f ", &c) != 1) {
      // Half a table is no table: the lookups answer as for the empty profile.
      candelaBlock.reset();
      return KUtils::ErrorCode(nullptr, -1, kFormatError, path);
    }
    candelaBlock[i] = c * factor;
  }
  candela = candelaBlock.get();
  std::fclose(file.f);
  file.f = nullptr;
  // A flux of zero or less, as from -1 lumens per lamp, is replaced by the integral. It comes last
  // because computeLumens looks up directions through candela, the counts and the folds.
  if (lumens <= 0.0f) lumens = computeLumens(false);
  return KUtils::ErrorCode();
}

void IESProfile::getShape(KUtils::Vector& dimensions, int& shape) const {
  shape = getShapeCode();
  const float k = getUnits() == 1 ? 0.3048f : 1.0f;
  dimensions = KUtils::Vector(width * k, length * k, height * k);
}

// Takes metres, as getShape gives them, and stores the profile's own unit. Version 0 makes
// updateShape use the older sign table, which leaves the sizes as given.
void IESProfile::setDimensions(const KUtils::Vector& d) {
  if (getUnits() == 1) {
    width = d.x / 0.3048f;
    length = d.y / 0.3048f;
    height = d.z / 0.3048f;
  } else {
    width = d.x;
    length = d.y;
    height = d.z;
  }
  setVersion(0);
  updateShape();
}

namespace {

int sign(float v) { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }

// The older rules, by the signs of width and length (rows) and height
// (columns -1, 0, +1).
constexpr int kOlderShapes[3][3][3] = {
    // width -1: length -1, 0, +1
    {{0, 0, 0}, {3, 2, 4}, {9, 7, 7}},
    // width 0
    {{0, 0, 0}, {0, 0, 16}, {5, 1, 16}},
    // width +1
    {{10, 8, 8}, {6, 1, 16}, {0, 1, 16}},
};

}  // namespace

// Derives the shape code from the sizes and the version, so both must be set first. The 2002 rules
// may also rewrite the signs of width and length, to suit the halving in sampleShapePoint. The
// older table only looks up signs: -1, 0, 0 gives entry [0][1][1], code 2.
void IESProfile::updateShape() {
  if (getVersion() == 0) {
    setShapeCode(kOlderShapes[sign(width) + 1][sign(length) + 1][sign(height) + 1]);
    return;
  }
  int code = 0;
  if (height > 0.0f) {
    if (width >= 0.0f) {
      code = kShapeBox;
      length = std::fabs(length);
    } else if (width == length) {
      code = kShapeVerticalCylinder;
    } else {
      code = kShapeVerticalEllipticCylinder;
      length = -std::fabs(length);
    }
  } else if (height == 0.0f) {
    if (width < 0.0f) {
      if (width == length) {
        code = kShapeDisc;
      } else {
        code = kShapeEllipse;
        length = std::fabs(length);
      }
    } else if (width == 0.0f) {
      code = kShapePoint;
    } else {
      code = kShapeRectangle;
      length = std::fabs(length);
    }
  } else {
    if (length == 0.0f) {
      if (width == height) {
        code = kShapeVerticalDisc;
      } else {
        code = kShapeVerticalEllipse;
        width = -std::fabs(width);
      }
    } else if (width >= 0.0f) {
      code = length == height ? kShapeHorizontalCylinderWidth : kShapeHorizontalEllipticCylinderWidth;
    } else if (length < 0.0f) {
      if (width == length && length == height) {
        code = kShapeSphere;
      } else {
        code = kShapeEllipsoid;
        length = std::fabs(length);
      }
    } else {
      code = width == height ? kShapeHorizontalCylinderLength : kShapeHorizontalEllipticCylinderLength;
    }
  }
  setShapeCode(code);
}

// Averages a million directions. Even steps in z cut the sphere into bands of equal area, so a
// plain mean is enough. getIntensity divides by pi, hence the factor 4 pi squared: a constant 100
// candela averages 100 / pi and gives 400 pi, about 1257.
float IESProfile::computeLumens(bool cutUpper) const {
  double sum = 0.0;
  for (int i = 0; i < 1000; i++) {
    const float z = 2.0f * static_cast<float>(i) / 1000.0f - 1.0f;
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    for (int j = 0; j < 1000; j++) {
      const float phi = 2.0f * 3.1415927f * static_cast<float>(j) / 1000.0f;
      sum += getIntensity(KUtils::Vector(r * std::cos(phi), r * std::sin(phi), z), kModeBilinear, cutUpper);
    }
  }
  return static_cast<float>(sum / 1000000.0 * 39.47841980153157);
}

}  // namespace KaloIESLight
