// The walk through a PSD file: header, colour-mode data, image resources,
// layer records with their tagged blocks and masks, where each layer channel
// lies, and the merged image.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "kimage/byteorderio.h"
#include "kimage/codechelpers.h"
#include "kimage/psdcolor.h"
#include "kimage/psdreader.h"
#include "psdinput.h"

namespace KImage {

// --- PSDString ---------------------------------------------------------------

PSDString::PSDString(const char* narrow) {
  // A null pointer leaves the string empty. Each byte becomes one unit without decoding, so text
  // holding multi-byte UTF-8 has to go through fromUTF8 instead.
  if (!narrow) return;
  for (const char* p = narrow; *p; p++) units.push_back(static_cast<unsigned char>(*p));
}

// Null compares equal to an empty string. Bytes are matched against whole units, so a string
// holding a unit above 255 equals no narrow text.
bool PSDString::operator==(const char* narrow) const {
  const std::size_t n = narrow ? std::strlen(narrow) : 0;
  if (n != units.size()) return false;
  for (std::size_t i = 0; i < n; i++)
    if (units[i] != static_cast<unsigned char>(narrow[i])) return false;
  return true;
}

// The longest prefix is tested first, because a four-byte lead also passes the shorter masks. For
// 0xE2 the first test leaves 0xE0 and fails, the second succeeds and gives 3. A continuation byte
// such as 0x80 matches none and counts as 1.
int utf8SequenceLength(unsigned char lead) {
  if ((lead & 0xF0) == 0xF0) return 4;
  if ((lead & 0xE0) == 0xE0) return 3;
  if ((lead & 0xC0) == 0xC0) return 2;
  return 1;
}

int utf8CharacterCount(const char* text) {
  int n = 0;
  if (!text) return 0;
  for (const char* p = text; *p;) {
    const int len = utf8SequenceLength(static_cast<unsigned char>(*p));
    n++;
    // A sequence cut by the end of the text ends the count there.
    for (int i = 0; i < len && *p; i++) p++;
  }
  return n;
}

PSDString PSDString::fromUTF8(const char* text) {
  PSDString s;
  if (!text) return s;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const int len = utf8SequenceLength(*p);
    // The mask strips the length bits from the lead byte, and each further byte adds six bits. The
    // pair C3 A9 gives 3 from the lead, then 3 << 6 | 0x29, which is 0xE9.
    std::uint32_t c = len == 4 ? (*p & 7u) : len == 3 ? (*p & 15u) : len == 2 ? (*p & 31u) : *p;
    p++;
    for (int i = 1; i < len && *p; i++, p++) c = c << 6 | (*p & 63u);
    s.units.push_back(c);
  }
  return s;
}

// --- PackBits ---------------------------------------------------------------

std::size_t unpackBitsInto(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t capacity) {
  // Both the input and the output are bounded, and decoding stops at whichever ends first. The
  // return value is the number of bytes written, which lets a caller recognise a row that came out
  // short.
  std::size_t i = 0, o = 0;
  while (i < length && o < capacity) {
    // The control byte is signed. From 0 to 127 it copies h + 1 literal bytes; from -1 to -127 it
    // repeats the next byte 1 - h times, so 0xFE (-2) gives three copies. The value -128 consumes
    // nothing but itself.
    const int h = static_cast<std::int8_t>(in[i++]);
    if (h >= 0) {
      for (int k = 0; k <= h && i < length && o < capacity; k++) out[o++] = in[i++];
    } else if (h != -128) {
      if (i >= length) break;
      const std::uint8_t v = in[i++];
      for (int k = 0; k < 1 - h && o < capacity; k++) out[o++] = v;
    }
  }
  return o;
}

std::vector<std::uint8_t> unpackBits(const std::uint8_t* input, std::size_t length) {
  // A repeat turns two input bytes into at most 128 output bytes and a literal never expands, so
  // this capacity cannot cut the result. The buffer is then shrunk to what was written.
  std::vector<std::uint8_t> out(128 * length);
  out.resize(unpackBitsInto(input, length, out.data(), out.size()));
  return out;
}

// Encodes alternating runs and literals in the form unpackBitsInto reads. The bytes 5 5 5 7 8
// become FE 05 for the run of three, then 01 07 08 for the two literals.
std::vector<std::uint8_t> packBits(const std::uint8_t* in, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * n + 2);
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 127 && in[i + run] == in[i]) run++;
    if (run >= 2) {
      // A run of 2 to 127 gives a control value of -1 to -126, so it never collides with -128,
      // which the decoder treats as a no-op.
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // A literal stretch up to the next pair of equal bytes.
    std::size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && in[i + lit] == in[i + lit + 1])) lit++;
    if (i + lit == n && lit > 128) lit = 128;
    // The literal length is 1 to 128 here, which stores as 0 to 127 and therefore stays
    // non-negative when the decoder reads it as signed.
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), in + i, in + i + lit);
    i += lit;
  }
  return out;
}

// --- Parsing ------------------------------------------------------------------

namespace {

// The result is also the index of the first alpha plane, since those follow the colour planes.
// Modes 2 and 8 count one channel because their samples are indexes into doc.palette.
int colorChannelsOfMode(int mode) {
  switch (mode) {
    case 0:
    case 1:
    case 2:
    case 8: return 1;
    case 3:
    case 9: return 3;
    case 4:
    case 7: return 4;
    default: return 0;
  }
}

// Tests each field on its own; combinations such as depth against mode are left to PSDParser::run.
// The limits on size and channel count bound the buffer arithmetic done later.
bool headerAcceptable(const PSDDocument::Header& h, std::uint32_t signature) {
  if (!MatchFourCC(signature, "8BPS") || h.version != 1) return false;
  if (h.height < 1 || h.height > 30000 || h.width < 1 || h.width > 30000) return false;
  if (h.channels < 1 || h.channels > 56) return false;
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return false;
  const int m = h.mode;
  return m == 0 || m == 1 || m == 2 || m == 3 || m == 4 || m == 7 || m == 8 || m == 9;
}

// Values are assembled byte by byte, most significant first, so the result does not depend on the
// byte order of the machine. The buffer must hold 26 bytes; bytes 6 to 11 are not looked at.
void decodeHeader(const unsigned char* b, PSDDocument::Header& h, std::uint32_t& signature) {
  const auto be16 = [&](int i) { return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]); };
  const auto be32 = [&](int i) {
    return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
           static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3];
  };
  signature = be32(0);
  h.version = be16(4);
  h.channels = be16(12);
  h.height = be32(14);
  h.width = be32(18);
  h.depth = be16(22);
  h.mode = be16(24);
}

// Rectangles beyond this are not layers of any document of 30000 pixels a
// side.
constexpr std::int64_t kMaxLayerSide = 300000;
// The side limit alone would let huge areas through: 40000 by 40000 passes it, but its 1.6 billion
// pixels exceed the 1073741824 allowed here.
constexpr std::int64_t kMaxLayerArea = std::int64_t{1} << 30;

// Zero width or height passes, so empty layers and masks are accepted; a bottom above the top or a
// right edge before the left is refused.
void checkRect(const PSDRect& r) {
  if (r.width() < 0 || r.height() < 0 || r.width() > kMaxLayerSide || r.height() > kMaxLayerSide ||
      r.area() > kMaxLayerArea)
    throw PSDFailure{PSD_BAD_FORMAT};
}

// The file order is top, left, bottom, right. The coordinates are signed because a layer may begin
// outside the canvas: 0xFFFFFFF6 is read as -10.
PSDRect readRect(PSDInput& in) {
  PSDRect r;
  r.top = static_cast<std::int32_t>(in.u32());
  r.left = static_cast<std::int32_t>(in.u32());
  r.bottom = static_cast<std::int32_t>(in.u32());
  r.right = static_cast<std::int32_t>(in.u32());
  return r;
}

}  // namespace

// Reads from the current position and leaves the stream 26 bytes further on. Once the bytes are
// read, width and height are set even if the header is then refused, so callers must check the
// result before using them.
int probePSDHeader(FILE* file, int& width, int& height) {
  unsigned char b[26];
  if (!file || std::fread(b, 1, 26, file) != 26) return PSD_BAD_FORMAT;
  PSDDocument::Header h;
  std::uint32_t signature = 0;
  decodeHeader(b, h, signature);
  width = static_cast<int>(h.width);
  height = static_cast<int>(h.height);
  return headerAcceptable(h, signature) ? PSD_OK : PSD_BAD_FORMAT;
}

// Reads the sections in file order, filling the document as it goes. Each section starts with its
// length, and the reader moves to the computed end afterwards, so a helper need not consume
// everything. Errors leave as PSDFailure, which PSDDocument::parse turns into a code.
class PSDParser {
 public:
  PSDParser(PSDDocument& d, PSDInput& i) : doc(d), in(i) {}

  void run(const PSDString& layer, const PSDString& channel) {
    readHeader();
    // An empty layer name and "Composite" both ask for the merged picture. The layer records are
    // then skipped entirely, and several modes and depths are accepted that are refused for a
    // single layer.
    const bool composite = layer.isEmpty() || layer == "Composite";
    if (doc.header.mode == 7) throw PSDFailure{PSD_UNSUPPORTED};
    if (doc.header.mode == 8 && !composite) throw PSDFailure{PSD_UNSUPPORTED};
    if (doc.header.depth == 32 && !composite) throw PSDFailure{PSD_UNSUPPORTED};
    // Packed bits belong to bitmap documents only, and bitmap documents are
    // nothing but packed bits.
    if ((doc.header.depth == 1) != (doc.header.mode == 0)) throw PSDFailure{PSD_BAD_FORMAT};
    if (doc.header.mode == 0 && !composite) throw PSDFailure{PSD_UNSUPPORTED};
    // From here on, each colour index of the mode is below header.channels, which the merged image
    // reader relies on.
    if (doc.header.channels < colorChannelsOfMode(doc.header.mode)) throw PSDFailure{PSD_BAD_FORMAT};
    readColorModeData();
    readImageResources();
    const std::int64_t length = in.u32();
    const std::int64_t start = in.tell();
    in.require(start + length);
    if (!composite) readLayerAndMaskInfo(start, start + length);
    // The merged image begins right after this section, wherever the layer reader stopped. It is
    // visited for layer requests too, because the requested alpha channel may be stored there.
    in.seek(start + length);
    readMergedImage(composite, channel, layer);
  }

 private:
  void readHeader() {
    unsigned char b[26];
    in.bytes(b, 26);
    std::uint32_t signature = 0;
    decodeHeader(b, doc.header, signature);
    if (!headerAcceptable(doc.header, signature)) throw PSDFailure{PSD_BAD_FORMAT};
  }

  void readColorModeData() {
    const std::int64_t length = in.u32();
    // An indexed document must carry exactly 256 entries of three components. Other modes skip
    // this data; a duotone palette is built later from image resource 1066.
    if (doc.header.mode == 2) {
      if (length != 768) throw PSDFailure{PSD_BAD_FORMAT};
      doc.palette.resize(768);
      in.bytes(doc.palette.data(), 768);
    } else {
      in.skip(length);
    }
  }

  void readImageResources() {
    const std::int64_t length = in.u32();
    const std::int64_t end = in.tell() + length;
    in.require(end);
    // Four or fewer leftover bytes cannot hold an entry and are passed over. Anything longer must
    // start with a valid signature.
    while (end - in.tell() > 4) {
      if (!MatchFourCC(in.u32(), "8BIM")) throw PSDFailure{PSD_READ_ERROR};
      const int id = in.u16();
      const int nameLength = in.u8();
      // The length byte and the name take an even number of bytes.
      in.skip(nameLength + ((nameLength + 1) % 2));
      const std::int64_t size = in.u32();
      const std::int64_t data = in.tell();
      // Resource data is padded to an even size, so 5 bytes occupy 6. The bounds test uses the
      // unpadded size, and the seek below is clamped, which allows the last resource to lack its
      // padding byte.
      const std::int64_t next = data + size + (size % 2);
      if (data + size > end) throw PSDFailure{PSD_READ_ERROR};
      if (id == 1045) readAlphaNames(size);
      if (id == 1066) readDuotoneColors(size);
      in.seek(std::min(next, end));
    }
    in.seek(end);
  }

  // A name's position in the list matters: alphaIndex adds it to the number of colour channels.
  // Empty names must therefore be stored as well. The caller has already checked size against the
  // section end, before this allocation.
  void readAlphaNames(std::int64_t size) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    in.bytes(data.data(), data.size());
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
      const std::uint32_t n =
          static_cast<std::uint32_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
      at += 4;
      // The count is in two-byte units. Halving the remaining bytes, rather than doubling n, keeps
      // a huge count from wrapping: with 10 bytes left, at most 5 units are accepted.
      if (n > (data.size() - at) / 2) throw PSDFailure{PSD_READ_ERROR};
      PSDString name;
      // The last unit is the terminating zero.
      for (std::uint32_t k = 0; k + 1 < n; k++) name.units.push_back(data[at + 2 * k] << 8 | data[at + 2 * k + 1]);
      doc.alphaNames.push_back(std::move(name));
      at += 2 * static_cast<std::size_t>(n);
    }
  }

  void readDuotoneColors(std::int64_t size) {
    const std::int64_t end = in.tell() + size;
    // Checks against the end of this resource before reading, so that a bad count cannot pull in
    // bytes of the next one.
    const auto need = [&](std::int64_t n) {
      if (in.tell() + n > end) throw PSDFailure{PSD_READ_ERROR};
    };
    need(2);
    if (in.u16() != 1) throw PSDFailure{PSD_READ_ERROR};
    need(2);
    const int c = in.u16();
    need(10 * static_cast<std::int64_t>(c));
    in.skip(10 * static_cast<std::int64_t>(c));
    need(2);
    const int d = in.u16();
    need(3 * static_cast<std::int64_t>(d));
    // Entries beyond the d supplied ones stay black. The table is planar: 256 reds, then 256
    // greens, then 256 blues.
    doc.palette.assign(768, 0);
    for (int k = 0; k < d; k++) {
      // The three declarators are evaluated from left to right, which keeps the reads in file
      // order. Moving them into the arguments of one call would lose that guarantee.
      const int Lb = in.u8(), ab = in.u8(), bb = in.u8();
      // Only 256 entries fit; more are read past.
      if (k >= 256) continue;
      float R, G, B;
      labToSRGB(static_cast<float>((Lb * 100) >> 8), static_cast<float>(ab - 128), static_cast<float>(bb - 128), R, G,
                B);
      doc.palette[k] = static_cast<std::uint8_t>(R * 255.0f);
      doc.palette[256 + k] = static_cast<std::uint8_t>(G * 255.0f);
      doc.palette[512 + k] = static_cast<std::uint8_t>(B * 255.0f);
    }
  }

  void readLayerAndMaskInfo(std::int64_t start, std::int64_t end) {
    if (end - start >= 4) {
      readLayerInfo(end);
      if (end - in.tell() >= 4) {
        const std::int64_t maskLength = in.u32();
        if (in.tell() + maskLength > end) throw PSDFailure{PSD_READ_ERROR};
        in.skip(maskLength);
      }
    }
    // A block header takes 12 bytes: signature, key and length. An unknown signature ends the scan
    // quietly, while a block running past the section is an error.
    while (end - in.tell() > 12) {
      if (!MatchFourCC(in.u32(), "8BIM")) break;
      char key[4];
      in.bytes(key, 4);
      const std::int64_t at = in.tell();
      const std::int64_t length = in.u32();
      if (!std::memcmp(key, "Lr16", 4) || !std::memcmp(key, "Lr32", 4)) {
        // readLayerInfo reads the length itself, so the position goes back to it. Layers found
        // here replace those stored from the ordinary layer info.
        in.seek(at);
        readLayerInfo(end);
        continue;
      }
      const bool four = !std::memcmp(key, "LMsk", 4) || !std::memcmp(key, "Layr", 4) || !std::memcmp(key, "Mt16", 4) ||
                        !std::memcmp(key, "Mtrn", 4) || !std::memcmp(key, "Alph", 4);
      // Some keys pad their data to four bytes, the rest to two: a length of 5 takes 8 bytes or 6.
      const std::int64_t padded = four ? (length + 3) / 4 * 4 : (length + 1) / 2 * 2;
      if (in.tell() + padded > end) throw PSDFailure{PSD_READ_ERROR};
      in.skip(padded);
    }
  }

  void readLayerInfo(std::int64_t sectionEnd) {
    const std::int64_t length = in.u32();
    if (length == 0) return;
    const std::int64_t start = in.tell();
    const std::int64_t end = start + length;
    if (end > sectionEnd) throw PSDFailure{PSD_READ_ERROR};
    // The count is signed and its magnitude gives the number of layers: 0xFFFD is -3, so three
    // records follow.
    const int stored = static_cast<std::int16_t>(in.u16());
    const int count = stored < 0 ? -stored : stored;
    // The smallest layer record takes 34 bytes.
    if (static_cast<std::int64_t>(count) * 34 > length) throw PSDFailure{PSD_READ_ERROR};
    // The count has just been bounded by the section length, so a small file cannot demand a vast
    // array. All records come first, followed by the channel data of each layer in the same order,
    // hence the two separate loops.
    std::vector<PSDLayer> read(static_cast<std::size_t>(count));
    for (PSDLayer& layer : read) readLayerRecord(layer, end);
    for (PSDLayer& layer : read)
      for (PSDChannel& ch : layer.channels) {
        // Colour and transparency planes cover the layer's rectangle, whereas channel -2 covers
        // that of the mask. Other ids, and -2 without a decoded mask, keep the default rectangle.
        if (ch.id >= -1)
          ch.rect = layer.rect;
        else if (ch.id == -2 && layer.mask)
          ch.rect = layer.mask->rect;
        if (in.tell() + 2 > end) throw PSDFailure{PSD_READ_ERROR};
        ch.compression = in.u16();
        // Pixels are not read here. The position after the compression word and the data length
        // are recorded, so that the plane can be fetched later from the open file.
        ch.filePosition = in.tell();
        if (ch.filePosition + ch.dataLength > end) throw PSDFailure{PSD_READ_ERROR};
        in.skip(ch.dataLength);
      }
    // Stored only once every record and channel has been checked; a failure before this leaves
    // doc.layers as it was.
    doc.layers = std::move(read);
    // The length is rounded up to a multiple of four, so 10 takes 12 bytes, but the position never
    // passes the section end.
    in.seek(std::min(start + (length + 3) / 4 * 4, sectionEnd));
  }

  void readLayerRecord(PSDLayer& layer, std::int64_t end) {
    const auto need = [&](std::int64_t n) {
      if (in.tell() + n > end) throw PSDFailure{PSD_READ_ERROR};
    };
    need(18);
    layer.rect = readRect(in);
    checkRect(layer.rect);
    const int channels = in.u16();
    if (channels > 56) throw PSDFailure{PSD_BAD_FORMAT};
    // Six bytes per channel, plus 16 for the blend signature and key, the four single-byte fields
    // and the length of the extra data.
    need(6 * static_cast<std::int64_t>(channels) + 16);
    layer.channels.resize(static_cast<std::size_t>(channels));
    for (PSDChannel& ch : layer.channels) {
      ch.id = static_cast<std::int16_t>(in.u16());
      const std::uint32_t stored = in.u32();
      // The stored length counts the compression word.
      if (stored < 2) throw PSDFailure{PSD_BAD_FORMAT};
      ch.dataLength = stored - 2;
    }
    if (!MatchFourCC(in.u32(), "8BIM")) throw PSDFailure{PSD_BAD_FORMAT};
    in.bytes(layer.key, 4);
    layer.opacity = in.u8();
    layer.clipping = in.u8();
    // The bit with value 2 marks a hidden layer, hence the inverted test.
    layer.visible = (in.u8() & 2) == 0;
    in.u8();
    const std::int64_t extra = in.u32();
    const std::int64_t extraEnd = in.tell() + extra;
    if (extraEnd > end) throw PSDFailure{PSD_READ_ERROR};
    const auto needExtra = [&](std::int64_t n) {
      if (in.tell() + n > extraEnd) throw PSDFailure{PSD_READ_ERROR};
    };
    needExtra(4);
    const std::int64_t maskSize = in.u32();
    const std::int64_t maskEnd = in.tell() + maskSize;
    if (maskEnd > extraEnd) throw PSDFailure{PSD_READ_ERROR};
    // Mask records of other sizes are skipped and layer.mask stays null. Of the 36-byte form only
    // the leading fields are used; the seek to maskEnd passes the rest.
    if (maskSize == 20 || maskSize == 36) {
      layer.mask = std::make_unique<PSDLayerMask>();
      layer.mask->rect = readRect(in);
      checkRect(layer.mask->rect);
      const int color = in.u8();
      if (color != 0 && color != 255) throw PSDFailure{PSD_BAD_FORMAT};
      layer.mask->defaultColor = static_cast<std::uint8_t>(color);
      const int flags = in.u8();
      layer.mask->disabled = (flags & 2) != 0;
      layer.mask->invert = (flags & 4) != 0;
    }
    in.seek(maskEnd);
    needExtra(4);
    const std::int64_t ranges = in.u32();
    needExtra(ranges);
    in.skip(ranges);
    needExtra(1);
    const int nameLength = in.u8();
    // The length byte and the name together fill a multiple of four bytes. A name of 5 makes 6 and
    // needs 2 more; a name of 3 needs none. The name itself is skipped, as layer.name comes from
    // the "luni" block.
    const int namePad = (4 - (nameLength + 1) % 4) % 4;
    needExtra(nameLength + namePad);
    in.skip(nameLength + namePad);
    while (extraEnd - in.tell() > 12) {
      const std::uint32_t signature = in.u32();
      if (!MatchFourCC(signature, "8BIM") && !MatchFourCC(signature, "8B64")) break;
      char key[4];
      in.bytes(key, 4);
      const std::int64_t length = in.u32();
      const std::int64_t blockStart = in.tell();
      const std::int64_t blockEnd = blockStart + length;
      if (blockEnd > extraEnd) throw PSDFailure{PSD_READ_ERROR};
      const auto needBlock = [&](std::int64_t n) {
        if (in.tell() + n > blockEnd) throw PSDFailure{PSD_READ_ERROR};
      };
      if (!std::memcmp(key, "luni", 4)) {
        needBlock(4);
        const std::int64_t n = in.u32();
        needBlock(2 * n);
        layer.name.units.clear();
        for (std::int64_t k = 0; k < n; k++) layer.name.units.push_back(in.u16());
      } else if (!std::memcmp(key, "iOpa", 4)) {
        needBlock(1);
        const int fill = in.u8();
        // The fill opacity is folded into the layer opacity read earlier, and the fraction is
        // dropped: fill 128 with opacity 200 gives 100.
        layer.opacity = static_cast<std::uint8_t>(static_cast<float>(fill) / 255.0f * layer.opacity);
      } else if (!std::memcmp(key, "lsct", 4)) {
        needBlock(4);
        const std::uint32_t kind = in.u32();
        layer.kind = (kind == 1 || kind == 2) ? 1 : kind == 3 ? 2 : 0;
        // The longer form carries its own blend key, which replaces the one from the layer record.
        if (length >= 12) {
          if (!MatchFourCC(in.u32(), "8BIM")) throw PSDFailure{PSD_BAD_FORMAT};
          in.bytes(layer.key, 4);
        }
      }
      // Moves on by the stated length, so unknown keys and unread remainders of known ones are
      // stepped over alike.
      in.seek(blockEnd);
    }
    in.seek(extraEnd);
  }

  // Only the channels the request shows are kept: the colour channels of a
  // composite request and the alpha channel of either.
  void readMergedImage(bool composite, const PSDString& channel, const PSDString& layer) {
    const Header& h = doc.header;
    PSDLayer& m = doc.merged;
    m.rect = {0, 0, static_cast<std::int32_t>(h.height), static_cast<std::int32_t>(h.width)};
    m.channels.resize(h.channels);
    const bool bitmap = h.mode == 0;
    // Bitmap rows are rounded up to whole bytes, so 10 pixels take 2. Other depths take one, two
    // or four bytes per sample.
    const std::size_t rowBytes = bitmap ? (h.width + 7) / 8 : static_cast<std::size_t>(h.width) * (h.depth / 8);
    const std::size_t channelBytes = rowBytes * h.height;
    // No file this size describes a larger picture.
    if (static_cast<std::int64_t>(h.width) * h.height > 128 * doc.fileSize + 65536) throw PSDFailure{PSD_READ_ERROR};
    // With no matching name this is -1, and the loop below then marks no alpha channel. An index
    // beyond the header's channel count has the same effect.
    const int alpha = alphaIndex(layer, channel);
    const int colors = colorChannelsOfMode(h.mode);
    std::vector<bool> wanted(h.channels, false);
    for (int c = 0; c < h.channels; c++) {
      m.channels[static_cast<std::size_t>(c)].id = static_cast<std::int16_t>(c);
      m.channels[static_cast<std::size_t>(c)].rect = m.rect;
      wanted[static_cast<std::size_t>(c)] = (composite && c < colors) || c == alpha;
    }
    if (in.tell() + 2 > doc.fileSize) throw PSDFailure{PSD_READ_ERROR};
    // One compression word serves the whole merged image, unlike layers, where each channel has
    // its own.
    const int compression = in.u16();
    if (compression == 2 || compression == 3) throw PSDFailure{PSD_UNSUPPORTED};
    if (compression > 3) {
      // No pixel data to read: the picture is transparent black.
      for (int c = 0; c < h.channels; c++)
        if (wanted[static_cast<std::size_t>(c)]) m.channels[static_cast<std::size_t>(c)].data.assign(channelBytes, 0);
      return;
    }
    const std::int64_t base = in.tell();
    if (compression == 0) {
      for (int c = 0; c < h.channels; c++) {
        if (!wanted[static_cast<std::size_t>(c)]) continue;
        std::vector<std::uint8_t>& data = m.channels[static_cast<std::size_t>(c)].data;
        // Raw planes lie one after another with equal sizes, so a wanted one is reached directly
        // and the others are never read.
        in.seek(base + static_cast<std::int64_t>(channelBytes) * c);
        in.require(in.tell() + static_cast<std::int64_t>(channelBytes));
        data.resize(channelBytes);
        in.bytes(data.data(), channelBytes);
      }
      return;
    }
    // The packed row lengths of all channels precede the data. Those of unwanted channels are
    // needed too, since their sum tells where the next channel starts.
    const std::size_t rows = static_cast<std::size_t>(h.channels) * h.height;
    in.require(base + 2 * static_cast<std::int64_t>(rows));
    std::vector<std::uint16_t> counts(rows);
    for (std::size_t r = 0; r < rows; r++) counts[r] = in.u16();
    std::int64_t at = in.tell();
    std::vector<std::uint8_t> packed;
    for (int c = 0; c < h.channels; c++) {
      const bool keep = wanted[static_cast<std::size_t>(c)];
      std::vector<std::uint8_t>& data = m.channels[static_cast<std::size_t>(c)].data;
      if (keep) data.assign(channelBytes, 0);
      for (std::uint32_t y = 0; y < h.height; y++) {
        const std::uint16_t n = counts[static_cast<std::size_t>(c) * h.height + y];
        if (keep) {
          in.seek(at);
          packed.resize(n);
          in.bytes(packed.data(), n);
          // Each row is packed separately and must fill its whole width. Surplus input is ignored
          // because decoding stops at the row's capacity; a short row is an error.
          if (unpackBitsInto(packed.data(), n, data.data() + rowBytes * y, rowBytes) != rowBytes)
            throw PSDFailure{PSD_READ_ERROR};
        }
        // Advances for skipped rows as well, otherwise later channels would be read from the wrong
        // place.
        at += n;
      }
    }
    // Covers the trailing rows of channels that were skipped, whose bytes have not been read.
    in.require(at);
  }

  int alphaIndex(const PSDString& layer, const PSDString& channel) const {
    // The requested channel name counts only when a layer is named too; otherwise "Transparency"
    // is looked up. The first match wins: in an RGB document the second name selects channel 3 + 1
    // = 4.
    const PSDString selector = layer.isEmpty() || channel.isEmpty() ? PSDString("Transparency") : channel;
    for (std::size_t i = 0; i < doc.alphaNames.size(); i++)
      if (doc.alphaNames[i] == selector) return colorChannelsOfMode(doc.header.mode) + static_cast<int>(i);
    return -1;
  }

  using Header = PSDDocument::Header;
  PSDDocument& doc;
  PSDInput& in;
};

// The boundary where parser exceptions become return codes. Parts stored before a failure stay in
// the document, so its contents are complete only after PSD_OK.
int PSDDocument::parse(const PSDString& layer, const PSDString& channel) {
  if (!file) return PSD_CANNOT_OPEN;
  PSDInput in(file, fileSize);
  try {
    PSDParser(*this, in).run(layer, channel);
  } catch (const PSDFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return PSD_INTERNAL;
  }
  return PSD_OK;
}

// The document owns its file and keeps it open after parsing, since the recorded layer channel
// positions refer to it.
PSDDocument::~PSDDocument() {
  if (file) std::fclose(file);
}

int readPSDFile(const char* name, const PSDString& layer, const PSDString& channel, PSDDocument& document) {
  // A document used again closes its earlier file first. When a later step fails, the new file
  // stays open until the next call or the destructor.
  if (document.file) std::fclose(document.file);
  document.file = name ? openFileWithRetry(name, "rb") : nullptr;
  if (!document.file) return PSD_CANNOT_OPEN;
  struct stat st {};
  // The size reported here becomes the limit for the parser's bounds checks, and parsing seeks
  // back and forth, so pipes and devices are refused.
  if (fstat(fileno(document.file), &st) != 0 || !S_ISREG(st.st_mode)) return PSD_CANNOT_OPEN;
  document.fileSize = static_cast<std::int64_t>(st.st_size);
  const int parsed = document.parse(layer, channel);
  if (parsed) return parsed;
  return document.buildImage(layer, channel);
}

}  // namespace KImage
