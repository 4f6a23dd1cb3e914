/*
 * Fills an OpenEXR header from two sides: fixed camera, stamp and info attributes, and a free text
 * of "name = value" pairs separated by semicolons. The text parser picks each attribute's type
 * from the spelling of its value and inserts through a wrapper around the header. The wrapper
 * refuses names that describe the file's structure and names that the fixed inserts use, so the
 * text cannot replace either kind. Parsing cuts the text up in place, and attributes go into the
 * header as they are read.
 */
#include "kimage/exrattributes.h"

#include <ImfBoxAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "kutils/charstring.h"

namespace KImage {

namespace {

// The extra-attribute parser keeps our own names free, so an attribute of
// the same name and another type comes only from a caller's own header; it
// is left as it is (OpenEXR refuses to change an attribute's type, and its
// erase leaks the old attribute).
template <class T>
void insertReplacing(Imf::Header& header, const char* name, const T& attribute) {
  if (header.find(name) != header.end() && !header.findTypedAttribute<T>(name)) return;
  header.insert(name, attribute);
}

}  // namespace

void insertCameraAttributes(Imf::Header& header, const RawCameraInfo& c) {
  // Imath takes the sixteen values row by row: m[0] to m[3] form the first row, m[12] to m[15] the
  // last.
  const float* m = c.matrix;
  const Imath::M44f matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
                           m[14], m[15]);
  // Each name inserted here also stands in the list of isReservedEXRAttribute. A new one has to be
  // added there too, or the extra-attribute text could set it.
  insertReplacing(header, "cameraTransform", Imf::M44fAttribute(matrix));
  insertReplacing(header, "cameraProjection", Imf::IntAttribute(c.projection));
  insertReplacing(header, "cameraAperture", Imf::FloatAttribute(c.aperture));
  insertReplacing(header, "cameraFov", Imf::FloatAttribute(c.fieldOfView));
  insertReplacing(header, "cameraTargetDistance", Imf::FloatAttribute(c.targetDistance));
  insertReplacing(header, "cameraNearRange", Imf::FloatAttribute(c.nearRange));
  insertReplacing(header, "cameraFarRange", Imf::FloatAttribute(c.farRange));
  insertReplacing(header, "cameraNearClip", Imf::FloatAttribute(c.nearClip));
  insertReplacing(header, "cameraFarClip", Imf::FloatAttribute(c.farClip));
  insertReplacing(header, "cameraFocalLength", Imf::FloatAttribute(c.focalLength));
  insertReplacing(header, "cameraFNumber", Imf::FloatAttribute(c.fNumber));
}

void insertStampText(Imf::Header& header, const char* text) {
  // Null or empty text adds nothing and leaves a stampText already in the header as it is.
  if (!text || !*text) return;
  insertReplacing(header, "stampText", Imf::StringAttribute(text));
}

void insertInfoAttributes(Imf::Header& header, const InfoMap& info) {
  for (InfoMap::Iterator it = info.begin(); it != info.end(); ++it) {
    const char* value = it->value.ptr();
    // The prefix keeps info keys apart from other attributes: a key "host" is stored as
    // "kaloInfo/host", which cannot collide with a structural name.
    const std::string name = std::string("kaloInfo/") + (*it ? *it : "");
    insertReplacing(header, name.c_str(), Imf::StringAttribute(value ? value : ""));
  }
}

bool isStructuralEXRAttribute(const char* name) {
  static const char* const names[] = {"channels",
                                      "compression",
                                      "dataWindow",
                                      "displayWindow",
                                      "lineOrder",
                                      "tiles",
                                      "type",
                                      "name",
                                      "version",
                                      "chunkCount",
                                      "maxSamplesPerPixel",
                                      "pixelAspectRatio",
                                      "screenWindowCenter",
                                      "screenWindowWidth"};
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// Covers the structural names, the names the fixed inserts use, and whatever starts with the nine
// characters of "kaloInfo/". The comparison is case-sensitive, and name must not be null.
bool isReservedEXRAttribute(const char* name) {
  static const char* const names[] = {"cameraTransform",      "cameraProjection",  "cameraAperture", "cameraFov",
                                      "cameraTargetDistance", "cameraNearRange",   "cameraFarRange", "cameraNearClip",
                                      "cameraFarClip",        "cameraFocalLength", "cameraFNumber",  "stampText"};
  if (isStructuralEXRAttribute(name) || std::strncmp(name, "kaloInfo/", 9) == 0) return true;
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

namespace {

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsNumber(char c) { return c == '-' || c == '+' || isDigit(c); }

// An optional sign or a digit, then digits only. Empty text fails, because its terminator does not
// start a number.
bool isIntegerText(const char* s) {
  if (!startsNumber(*s)) return false;
  for (const char* p = s + 1; *p; p++)
    if (!isDigit(*p)) return false;
  return true;
}

// Checks characters, not grammar: signs are accepted in later places so that 1.5e-3 passes.
// Integer text passes as well, so callers have to try isIntegerText first.
bool isFloatText(const char* s) {
  if (!startsNumber(*s)) return false;
  for (const char* p = s + 1; *p; p++)
    if (!startsNumber(*p) && *p != '.' && *p != 'e') return false;
  return true;
}

int toInt(const char* s) {
  // strtol saturates at the range of long, and the clamp then narrows to int, so 3000000000 gives
  // 2147483647 whatever the width of long.
  const long v = std::strtol(s, nullptr, 10);
  return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}
float toFloat(const char* s) { return static_cast<float>(std::strtod(s, nullptr)); }

// The adapter the parser inserts through.
class ExrHeaderWrapper {
 public:
  explicit ExrHeaderWrapper(Imf::Header& h) : header(h) {}

  // 0 inserted, 1 refused (structural, or another type under the name).
  template <class T>
  int insert(const char* name, const T& attribute) {
    if (isReservedEXRAttribute(name)) return 1;
    // A repeated name with the same type overwrites: "a=1; a=2" leaves 2. With another type it is
    // refused: "a=1; a=x" keeps 1.
    if (header.find(name) != header.end() && !header.findTypedAttribute<T>(name)) return 1;
    try {
      // OpenEXR reports a bad insert by throwing; turning that into a refusal lets the parser go
      // on with the next attribute.
      header.insert(name, attribute);
    } catch (const std::exception&) {
      return 1;
    }
    // The DWA level is also the writer's own setting of the header, which
    // the DWA compressor reads besides the attribute.
    if constexpr (std::is_same_v<T, Imf::FloatAttribute>)
      if (std::strcmp(name, "dwaCompressionLevel") == 0) header.dwaCompressionLevel() = attribute.value();
    return 0;
  }

 private:
  Imf::Header& header;
};

// Needs from Target only an insert that returns 0 or 1, and keeps no parse state between calls.
template <class Target>
class AttrParser {
 public:
  explicit AttrParser(Target& t) : target(t) {}

  KUtils::ErrorCode WriteEXRExtraAttributes(char* text);

 private:
  static constexpr const char* kSource = "<unnamed>::AttrParser<<unnamed>::ExrHeaderWrapper>::WriteEXRExtraAttributes";

  // Inserts one attribute; 1 when the target refused it.
  int insertValue(const char* name, char* value);
  // The tuple's type inserted; -1 when the value is not a tuple.
  int insertTuple(const char* name, char* value);

  Target& target;
};

// Handles values such as "(1, 2.5, 3)": two commas make three elements, 2.5 is no integer, so the
// whole tuple becomes a V3f. Each -1 is returned before anything is inserted, which lets the
// caller fall back to a string. The buffer is changed on the way, even when the result is -1.
template <class Target>
int AttrParser<Target>::insertTuple(const char* name, char* value) {
  if (value[0] != '(') return -1;
  char* close = std::strchr(value, ')');
  if (!close) return -1;
  for (const char* p = close + 1; *p; p++)
    if (!isSpace(*p)) return -1;
  int n = 1;
  for (const char* p = value + 1; p < close; p++)
    if (*p == ',') n++;
  // These are the sizes that have an attribute type below; the test also keeps the count within
  // elements[16].
  if (n != 1 && n != 2 && n != 3 && n != 4 && n != 9 && n != 16) return -1;
  *close = 0;
  const char* elements[16];
  char* p = value + 1;
  for (int i = 0; i < n; i++) {
    char* end = std::strchr(p, ',');
    if (end) *end = 0;
    while (isSpace(*p)) p++;
    char* tail = p + std::strlen(p);
    while (tail > p && isSpace(tail[-1])) *--tail = 0;
    // An empty element, as in "(1,,3)", makes the value ordinary text.
    if (!*p) return -1;
    elements[i] = p;
    p = end ? end + 1 : tail;
  }
  // Integer types exist here only up to four elements. Nine or sixteen values become a float
  // matrix even when all are written as integers.
  bool integers = n <= 4, floats = true;
  for (int i = 0; i < n; i++) {
    integers = integers && isIntegerText(elements[i]);
    floats = floats && isFloatText(elements[i]);
  }
  if (integers) {
    int v[4];
    for (int i = 0; i < n; i++) v[i] = toInt(elements[i]);
    switch (n) {
      case 1: return target.insert(name, Imf::IntAttribute(v[0]));
      case 2: return target.insert(name, Imf::V2iAttribute(Imath::V2i(v[0], v[1])));
      case 3: return target.insert(name, Imf::V3iAttribute(Imath::V3i(v[0], v[1], v[2])));
      // Four values are the minimum corner, then the maximum: "(0,0,1919,1079)" runs from (0,0) to
      // (1919,1079).
      default:
        return target.insert(name, Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(v[0], v[1]), Imath::V2i(v[2], v[3]))));
    }
  }
  if (!floats) return -1;
  float f[16];
  for (int i = 0; i < n; i++) f[i] = toFloat(elements[i]);
  switch (n) {
    case 1: return target.insert(name, Imf::FloatAttribute(f[0]));
    case 2: return target.insert(name, Imf::V2fAttribute(Imath::V2f(f[0], f[1])));
    case 3: return target.insert(name, Imf::V3fAttribute(Imath::V3f(f[0], f[1], f[2])));
    case 4:
      return target.insert(name, Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(f[0], f[1]), Imath::V2f(f[2], f[3]))));
    case 9:
      return target.insert(name, Imf::M33fAttribute(Imath::M33f(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8])));
    default:
      return target.insert(name, Imf::M44fAttribute(Imath::M44f(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                                                                f[9], f[10], f[11], f[12], f[13], f[14], f[15])));
  }
}

// The order of the tests decides the type: 12 is an int, 12.0 a float, (1,2) a V2i, and what
// remains is a string. Quotes force a string, since '12' fails the number tests and is stored
// without its quotes.
template <class Target>
int AttrParser<Target>::insertValue(const char* name, char* value) {
  if (isIntegerText(value)) return target.insert(name, Imf::IntAttribute(toInt(value)));
  if (isFloatText(value)) return target.insert(name, Imf::FloatAttribute(toFloat(value)));
  // The tuple test cuts the value up; a value that is no tuple is kept whole.
  std::string copy(value);
  const int tuple = insertTuple(name, copy.data());
  if (tuple >= 0) return tuple;
  std::size_t n = std::strlen(value);
  if (n >= 1 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
    // A lone quote is both first and last character, so there is no pair to strip; it becomes the
    // empty string.
    if (n == 1) {
      value[0] = 0;
    } else {
      value[n - 1] = 0;
      value++;
    }
  }
  return target.insert(name, Imf::StringAttribute(value));
}

// A syntax error ends the parse at once, but attributes inserted before it stay in the header. A
// refused attribute does not end it: the rest is still read, and the first refusal is reported at
// the end unless a syntax error comes later. Empty text counts as an unexpected end.
template <class Target>
KUtils::ErrorCode AttrParser<Target>::WriteEXRExtraAttributes(char* text) {
  if (!text) return KUtils::ErrorCode(kSource, -3, "Unexpected end of stream at position %d", 0);
  char* p = text;
  while (isSpace(*p)) p++;
  // Reported positions count from the first character that is not white space.
  const char* base = p;
  auto at = [&](const char* q) { return static_cast<int>(q - base); };
  int refusedAt = -1;
  char refusedName[128] = {};
  for (;;) {
    char* nameStart = p;
    while (*p != '=') {
      if (*p == 0) return KUtils::ErrorCode(kSource, -3, "Unexpected end of stream at position %d", at(p));
      if (*p == ';') return KUtils::ErrorCode(kSource, -4, "Unexpected token '%c' at position %d", ';', at(p));
      p++;
    }
    char* nameEnd = p;
    while (nameEnd > nameStart && isSpace(nameEnd[-1])) nameEnd--;
    if (nameEnd == nameStart)
      return KUtils::ErrorCode(kSource, -1, "attribute name expected at position %d", at(nameStart));
    p++;
    while (isSpace(*p)) p++;
    char* valueStart = p;
    // Quotes are not looked at here, so a value cannot contain ';' or '=' even inside them.
    while (*p && *p != ';') {
      if (*p == '=') return KUtils::ErrorCode(kSource, -4, "Unexpected token '%c' at position %d", '=', at(p));
      p++;
    }
    char* valueEnd = p;
    while (valueEnd > valueStart && isSpace(valueEnd[-1])) valueEnd--;
    if (valueEnd == valueStart)
      return KUtils::ErrorCode(kSource, -2, "attribute value expected at position %d", at(valueStart));
    // Has to be read before the terminators are written: in "a=1;b=2" valueEnd equals p, and the
    // zero replaces the semicolon.
    const bool last = *p == 0;
    *nameEnd = 0;
    *valueEnd = 0;
    if (insertValue(nameStart, valueStart) != 0 && refusedAt < 0) {
      refusedAt = at(nameStart);
      std::snprintf(refusedName, sizeof refusedName, "%s", nameStart);
    }
    // Skips runs of separators, so "a=1;;" ends normally instead of expecting another name.
    if (!last) {
      p++;
      while (isSpace(*p) || *p == ';') p++;
    }
    if (*p == 0) break;
  }
  if (refusedAt >= 0)
    return KUtils::ErrorCode(kSource, -5, "attribute '%s' at position %d may not be set here", refusedName, refusedAt);
  return KUtils::ErrorCode();
}

}  // namespace

KUtils::ErrorCode WriteEXRExtraAttributes(Imf::Header& header, char* text) {
  // strtod takes its decimal separator from the numeric locale; with a comma locale, 1.5 would be
  // read as 1. The guard therefore lives until the parse returns.
  KUtils::NumericLocaleGuard locale;
  ExrHeaderWrapper wrapper(header);
  AttrParser<ExrHeaderWrapper> parser(wrapper);
  return parser.WriteEXRExtraAttributes(text);
}

}  // namespace KImage
