#pragma once
// Adobe Photoshop documents (version 1), read only: the merged picture or one
// named top-level layer group rebuilt from its layers (masks, clipping,
// pass-through and isolated groups, opacity, fill, dissolve and the 24 blend
// modes), flattened to 8-bit RGBA and optionally given a named alpha channel
// as transparency. Every length, offset and count of the file is checked
// against the file and its enclosing section before it is used; channel data
// is decoded into buffers of exactly the size its rectangle asks for.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace KImage {

// Result codes of the reader.
enum PSDResult {
  PSD_OK = 0,
  PSD_CANNOT_OPEN = 1,
  PSD_READ_ERROR = 2,  // short data, a failed seek, a missing layer group
  PSD_WRITE_ERROR = 3,
  PSD_BAD_FORMAT = 4,  // not a supported header, a broken record
  PSD_UNSUPPORTED = 5,
  PSD_INTERNAL = 6,  // no memory
};

// 32-bit character units: layer names from UTF-16 (surrogates kept as they
// are), selectors from UTF-8 (whole code points).
struct PSDString {
  std::vector<std::uint32_t> units;
  PSDString() = default;
  explicit PSDString(const char* narrow);
  static PSDString fromUTF8(const char* text);
  bool isEmpty() const { return units.empty(); }
  bool operator==(const PSDString& o) const { return units == o.units; }
  bool operator==(const char* narrow) const;
};
// Bytes of the UTF-8 sequence its lead byte starts, and the characters of a
// text counted by lead bytes.
int utf8SequenceLength(unsigned char lead);
int utf8CharacterCount(const char* text);

struct PSDRect {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::int64_t width() const { return static_cast<std::int64_t>(right) - left; }
  std::int64_t height() const { return static_cast<std::int64_t>(bottom) - top; }
  std::int64_t area() const { return width() > 0 && height() > 0 ? width() * height() : 0; }
  bool contains(std::int64_t row, std::int64_t col) const {
    return top <= row && row < bottom && left <= col && col < right;
  }
  std::size_t offset(std::int64_t row, std::int64_t col) const {
    return static_cast<std::size_t>((row - top) * width() + (col - left));
  }
};

struct PSDChannel {
  std::int16_t id = 0;
  PSDRect rect;
  std::uint16_t compression = 0;
  std::uint32_t dataLength = 0;  // stored bytes after the compression word
  std::int64_t filePosition = 0;
  std::vector<std::uint8_t> data;  // decoded, 8 bits a sample once reduced
};

struct PSDLayerMask {
  PSDRect rect;
  std::uint8_t defaultColor = 0;
  bool disabled = false;
  bool invert = false;
  std::vector<std::uint8_t> pixels;  // over rect, once prepared
};

struct PSDLayer {
  std::vector<PSDChannel> channels;  // as stored
  PSDRect rect;
  PSDRect bounds;  // of a group: the union of its children
  char key[4] = {'n', 'o', 'r', 'm'};
  std::uint8_t opacity = 255;
  bool visible = true;
  std::uint8_t clipping = 0;
  PSDString name;
  int kind = 0;  // 0 layer, 1 group, 2 end of a group
  PSDLayer* parent = nullptr;
  std::vector<PSDLayer*> children;  // bottom to top
  std::unique_ptr<PSDLayerMask> mask;
  // Red, green, blue and alpha over rect once prepared.
  std::vector<std::uint8_t> rgba[4];
  bool prepared = false;

  float maskValue(std::int64_t row, std::int64_t col) const;
  bool keyIs(const char* k) const;
  void releaseData();
};

// A blend of source over backdrop (red, green, blue, alpha each); the result
// alpha is ab + as - ab as.
using PSDBlendFunction = void (*)(const float backdrop[4], const float source[4], float out[4]);
struct PSDBlendMode {
  char key[5];
  PSDBlendFunction blend;
};
constexpr int kPSDBlendModeCount = 24;
extern const PSDBlendMode PSDBlendModes[kPSDBlendModeCount];
// The entry of a four-character key; "norm" for keys not in the table.
const PSDBlendMode& findPSDBlendMode(const char key[4]);

class PSDDocument {
 public:
  PSDDocument() = default;
  ~PSDDocument();
  PSDDocument(const PSDDocument&) = delete;
  PSDDocument& operator=(const PSDDocument&) = delete;

  int parse(const PSDString& layer, const PSDString& channel);
  int buildImage(const PSDString& layer, const PSDString& channel);
  // The output picture's bytes / 255.
  void pixelRGBA(int row, int col, float out[4]) const;
  float channelValue(int row, int col, int channel) const;
  // width x height x 4 bytes, rows bottom-up; filled only when empty.
  void exportRGBA8(std::vector<std::uint8_t>& buffer) const;

  int width() const { return static_cast<int>(header.width); }
  int height() const { return static_cast<int>(header.height); }
  int colorMode() const { return header.mode; }
  int depth() const { return header.depth; }
  const std::vector<PSDLayer>& getLayers() const { return layers; }

  struct Header {
    std::uint16_t version = 0, channels = 0, depth = 0, mode = 0;
    std::uint32_t height = 0, width = 0;
  };

 private:
  friend int readPSDFile(const char*, const PSDString&, const PSDString&, PSDDocument&);
  friend class PSDParser;
  friend class PSDCompositor;

  Header header;
  std::vector<PSDLayer> layers;
  std::vector<std::uint8_t> palette;  // 768 bytes or empty
  PSDLayer merged;
  std::vector<PSDString> alphaNames;
  PSDLayer output;
  FILE* file = nullptr;
  std::int64_t fileSize = 0;
};

// Opens the file, parses it and builds the picture; the first non-zero
// result or 0. The file stays open in the document.
int readPSDFile(const char* name, const PSDString& layer, const PSDString& channel, PSDDocument& document);
// The 26-byte header only; 0 or PSD_BAD_FORMAT. The size read is always
// reported.
int probePSDHeader(FILE* file, int& width, int& height);

// PackBits: the output holds 128 x the input length for unpackBits, twice
// it for packBits.
std::vector<std::uint8_t> unpackBits(const std::uint8_t* input, std::size_t length);
std::vector<std::uint8_t> packBits(const std::uint8_t* input, std::size_t length);
// The bounded form the reader decodes rows with: at most capacity bytes out,
// the count produced answered.
std::size_t unpackBitsInto(const std::uint8_t* input, std::size_t length, std::uint8_t* out, std::size_t capacity);

}  // namespace KImage
