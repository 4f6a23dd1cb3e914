// From a parsed PSD document to its 8-bit RGBA picture: the merged image in
// RGB, or one top-level layer group rebuilt from its layers.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kimage/byteorderio.h"
#include "kimage/psdcolor.h"
#include "kimage/psdreader.h"
#include "psdinput.h"

namespace KImage {

// --- Layers ------------------------------------------------------------------

bool PSDLayer::keyIs(const char* k) const { return std::memcmp(key, k, 4) == 0; }

// Mask coverage from 0 to 1 at a document position. Without an enabled mask everything shows;
// outside the mask's rectangle, or when its pixels could not be used, the default colour counts.
// Inversion comes last and so applies to the default too: default 0 inverted gives 1.
float PSDLayer::maskValue(std::int64_t row, std::int64_t col) const {
  if (!mask || mask->disabled) return 1.0f;
  const bool inside = mask->rect.contains(row, col) && !mask->pixels.empty();
  const float x = (inside ? mask->pixels[mask->rect.offset(row, col)] : mask->defaultColor) / 255.0f;
  return mask->invert ? 1.0f - x : x;
}

void PSDLayer::releaseData() {
  // Swapping with an empty vector gives the memory back, where clear would keep it reserved. This
  // keeps only the layers in use in memory.
  for (PSDChannel& c : channels) std::vector<std::uint8_t>().swap(c.data);
  for (auto& plane : rgba) std::vector<std::uint8_t>().swap(plane);
  if (mask) std::vector<std::uint8_t>().swap(mask->pixels);
  prepared = false;
}

namespace {

// Layer groups nest at most this deep; a deeper file is refused.
constexpr int kMaxGroupDepth = 1000;

std::uint8_t toByte(float v) {
  // Written as a negation so that NaN also ends up as 0 and never reaches the cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f);
}

// Colour channels per document mode; channels from this index on are extra ones such as alpha.
// Mode 0, one bit per pixel, returns 0 here and is handled separately by build and
// fillFromComposite.
int colorChannels(int mode) {
  switch (mode) {
    case 1:
    case 2:
    case 8: return 1;
    case 3:
    case 9: return 3;
    case 4: return 4;
    default: return 0;
  }
}

// One colour of the document's mode from its channel bytes.
void convertToRGB(int mode, const std::uint8_t* v, const std::vector<std::uint8_t>& palette, std::uint8_t out[3]) {
  switch (mode) {
    case 2:
    case 8:
      // The palette is stored in planes, 256 reds, then greens, then blues: index 5 reads bytes 5,
      // 261 and 517. With no full palette the byte is used as grey.
      if (palette.size() == 768) {
        out[0] = palette[v[0]], out[1] = palette[256 + v[0]], out[2] = palette[512 + v[0]];
        return;
      }
      out[0] = out[1] = out[2] = v[0];
      return;
    case 3: out[0] = v[0], out[1] = v[1], out[2] = v[2]; return;
    case 4: {
      float R, G, B;
      // cmykToRGB takes 1 as no ink, so a stored byte of 255 is an unprinted channel.
      cmykToRGB(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f, R, G, B);
      out[0] = static_cast<std::uint8_t>(R * 255.0f);
      out[1] = static_cast<std::uint8_t>(G * 255.0f);
      out[2] = static_cast<std::uint8_t>(B * 255.0f);
      return;
    }
    case 9: {
      float R, G, B;
      // Lightness is spread over 0 to 100, and the two colour axes are stored with an offset of
      // 128, so bytes 255, 128, 128 mean white.
      labToSRGB(v[0] * 100.0f / 255.0f, static_cast<float>(v[1] - 128), static_cast<float>(v[2] - 128), R, G, B);
      out[0] = static_cast<std::uint8_t>(R * 255.0f);
      out[1] = static_cast<std::uint8_t>(G * 255.0f);
      out[2] = static_cast<std::uint8_t>(B * 255.0f);
      return;
    }
    default: out[0] = out[1] = out[2] = v[0]; return;
  }
}

// Samples of the given depth to 8 bits: 16-bit samples keep their high byte,
// floats are scaled by 255 and clamped.
void reduceTo8Bit(std::vector<std::uint8_t>& data, int depth) {
  // Works in place, which is possible because the write position never passes the read position.
  // Each call shrinks the data again, so it may run only once on a channel's samples. A depth of 8
  // changes nothing.
  if (depth == 16) {
    for (std::size_t i = 0; 2 * i < data.size(); i++) data[i] = data[2 * i];
    data.resize(data.size() / 2);
  } else if (depth == 32) {
    for (std::size_t i = 0; 4 * i + 3 < data.size(); i++) {
      // Samples are big-endian: 3F 80 00 00 is 1.0 and becomes 255. memcpy reinterprets the bits
      // without breaking the aliasing rules.
      const std::uint32_t bits = static_cast<std::uint32_t>(data[4 * i]) << 24 |
                                 static_cast<std::uint32_t>(data[4 * i + 1]) << 16 | data[4 * i + 2] << 8 |
                                 data[4 * i + 3];
      float f;
      std::memcpy(&f, &bits, 4);
      f *= 255.0f;
      data[i] = !(f > 0.0f) ? 0 : f >= 255.0f ? 255 : static_cast<std::uint8_t>(f);
    }
    data.resize(data.size() / 4);
  }
}

// Inflates exactly out.size() bytes; PSD_READ_ERROR when the data ends
// first, PSD_BAD_FORMAT when it is damaged.
int inflateInto(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  z_stream z{};
  // A window of 15 bits with no flag added makes zlib expect its own header around the data.
  if (inflateInit2(&z, 15) != Z_OK) return PSD_INTERNAL;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  while (status == Z_OK && z.avail_in > 0 && z.avail_out > 0) status = inflate(&z, Z_PARTIAL_FLUSH);
  // A full output buffer is enough for success, even if the stream has not reached its end;
  // surplus input is ignored.
  const bool full = z.avail_out == 0;
  inflateEnd(&z);
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR) return PSD_BAD_FORMAT;
  return full ? PSD_OK : PSD_READ_ERROR;
}

// Decodes a layer channel at its stored position into exactly its
// rectangle's bytes.
void decodeChannel(PSDInput& in, PSDChannel& ch, int depth) {
  const int bytes = depth / 8;
  const std::int64_t width = ch.rect.width(), height = ch.rect.height();
  const std::size_t rowBytes = static_cast<std::size_t>(width > 0 ? width : 0) * bytes;
  const std::size_t size = static_cast<std::size_t>(ch.rect.area()) * bytes;
  ch.data.assign(size, 0);
  if (size == 0) return;
  // Marks the end of the stored bytes. It is checked against the file before seeking, and the
  // packed rows below may not run past it.
  const std::int64_t end = ch.filePosition + ch.dataLength;
  in.require(end);
  in.seek(ch.filePosition);
  switch (ch.compression) {
    case 0:
      if (ch.dataLength < size) throw PSDFailure{PSD_READ_ERROR};
      in.bytes(ch.data.data(), size);
      return;
    case 1: {
      // Each row takes at least two bytes for every 128 it unpacks to.
      const std::int64_t least = height * (2 + 2 * ((static_cast<std::int64_t>(rowBytes) + 127) / 128));
      if (least > ch.dataLength) throw PSDFailure{PSD_READ_ERROR};
      std::vector<std::uint16_t> counts(static_cast<std::size_t>(height));
      // The packed lengths of all rows come first, ahead of the data of the first row.
      for (auto& c : counts) c = in.u16();
      std::vector<std::uint8_t> packed;
      for (std::int64_t y = 0; y < height; y++) {
        const std::uint16_t n = counts[static_cast<std::size_t>(y)];
        if (in.tell() + n > end) throw PSDFailure{PSD_READ_ERROR};
        packed.resize(n);
        in.bytes(packed.data(), n);
        // A row must unpack to exactly its width, as a short one would leave zeros in the picture.
        if (unpackBitsInto(packed.data(), n, ch.data.data() + rowBytes * static_cast<std::size_t>(y), rowBytes) !=
            rowBytes)
          throw PSDFailure{PSD_READ_ERROR};
      }
      return;
    }
    case 2:
    case 3: {
      // More than deflate can ever pack into the stored bytes.
      if (size > 1100 * static_cast<std::size_t>(ch.dataLength) + 1024) throw PSDFailure{PSD_READ_ERROR};
      std::vector<std::uint8_t> packed(ch.dataLength);
      in.bytes(packed.data(), packed.size());
      const int r = inflateInto(packed, ch.data);
      if (r) throw PSDFailure{r};
      // Method 3 stores each sample as the difference from its left neighbour, so rows are summed
      // from left to right.
      if (ch.compression == 3) {
        for (std::int64_t y = 0; y < height; y++) {
          std::uint8_t* row = ch.data.data() + rowBytes * static_cast<std::size_t>(y);
          if (bytes == 1) {
            // Sums wrap at 256: stored 10, 5, 255 become 10, 15, 14.
            for (std::int64_t x = 1; x < width; x++) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
          } else if (bytes == 2) {
            for (std::int64_t x = 1; x < width; x++) {
              // Sixteen-bit samples are added whole so that the low byte carries into the high
              // one: 0x00FF plus 0x0001 gives 0x0100. Adding bytes separately would lose that
              // carry.
              const unsigned v = ((row[2 * x] << 8 | row[2 * x + 1]) + (row[2 * x - 2] << 8 | row[2 * x - 1])) & 0xFFFF;
              row[2 * x] = static_cast<std::uint8_t>(v >> 8);
              row[2 * x + 1] = static_cast<std::uint8_t>(v);
            }
          }
        }
      }
      return;
    }
    default: throw PSDFailure{PSD_UNSUPPORTED};
  }
}

}  // namespace

// --- The compositor -----------------------------------------------------------

class PSDCompositor {
 public:
  // Holds the document by reference, so it must outlive the compositor. Building changes the
  // document: it fills output, links the layers and frees their pixels as they are used.
  explicit PSDCompositor(PSDDocument& d) : doc(d), in(d.file, d.fileSize) {}

  // Fills doc.output with the merged image or with one named top-level group, and returns a PSD
  // code. If either name is empty both fall back to their defaults. The alpha channel is looked up
  // by name among the document's extra channels, and stays -1 when there is none to apply.
  int build(const PSDString& layerName, const PSDString& channelName) {
    const bool useDefaults = layerName.isEmpty() || channelName.isEmpty();
    const PSDString layerSel = useDefaults ? PSDString("Composite") : layerName;
    const PSDString channelSel = useDefaults ? PSDString("Transparency") : channelName;
    int alpha = -1;
    for (std::size_t i = 0; i < doc.alphaNames.size(); i++)
      if (doc.alphaNames[i] == channelSel) {
        // Extra channels follow the colours: in mode 3 the first alpha name belongs to merged
        // channel 3.
        alpha = colorChannels(doc.header.mode) + static_cast<int>(i);
        if (doc.header.mode == 0) alpha = 1 + static_cast<int>(i);
        break;
      }
    // The list of names may be longer than the list of channels.
    if (alpha >= static_cast<int>(doc.merged.channels.size())) alpha = -1;
    const bool defaultAlpha = channelSel == "Default";
    if (layerSel == "Composite") {
      setupOutput(doc.merged.rect);
      fillFromComposite(alpha);
      if (defaultAlpha || channelName.isEmpty()) {
        std::fill(doc.output.rgba[3].begin(), doc.output.rgba[3].end(), 255);
      } else if (alpha >= 0) {
        multiplyAlphaByChannel(alpha);
      }
      return PSD_OK;
    }
    // Must come before the search, which relies on parent to tell top-level groups from nested
    // ones.
    buildLayerTree();
    PSDLayer* group = nullptr;
    for (PSDLayer& l : doc.layers)
      if (l.name == layerSel && !l.parent && l.kind == 1) {
        group = &l;
        break;
      }
    if (!group) return PSD_READ_ERROR;
    // A group asked for by name is shown even if the document hides it; its layers keep their own
    // visibility.
    group->visible = true;
    computeGroupBounds(*group);
    // Dissolve is not applied to the requested group itself, which is drawn as a normal one.
    if (group->keyIs("diss")) std::memcpy(group->key, "norm", 4);
    setupOutput(group->bounds);
    compositeGroup(*group, doc.output);
    // Has to happen before the alpha step: merged channels cover the whole canvas, and
    // multiplyAlphaByChannel pairs bytes by plain index.
    expandOutputToImage();
    if (alpha >= 0) reduceTo8Bit(doc.merged.channels[static_cast<std::size_t>(alpha)].data, doc.header.depth);
    if (!defaultAlpha) {
      // Only "Default" keeps the group's own transparency. Otherwise alpha is made opaque first
      // and then comes from the chosen channel alone.
      flattenTransparency();
      if (alpha >= 0) multiplyAlphaByChannel(alpha);
    }
    return PSD_OK;
  }

 private:
  // Layers and groups larger than the file could describe (deflate packs
  // at most about 1030 bytes into one) are refused before any plane is made
  // for them; the canvas itself was held to its merged image's size.
  void budget(std::int64_t area) const {
    // A file of 1000 bytes may ask for at most 1100 * 1000 + 65536 = 1165536 pixels in one area.
    if (area > 1100 * doc.fileSize + 65536) throw PSDFailure{PSD_READ_ERROR};
  }

  void setupOutput(const PSDRect& r) {
    budget(r.area());
    doc.output.rect = doc.output.bounds = r;
    for (auto& plane : doc.output.rgba) plane.assign(static_cast<std::size_t>(r.area()), 0);
  }

  // Moves the group's picture onto a canvas-sized one. Parts outside the canvas are cut off, and
  // canvas not covered by the group stays transparent black.
  void expandOutputToImage() {
    PSDLayer& o = doc.output;
    const PSDRect image{0, 0, static_cast<std::int32_t>(doc.header.height),
                        static_cast<std::int32_t>(doc.header.width)};
    budget(image.area());
    std::vector<std::uint8_t> planes[4];
    for (auto& p : planes) p.assign(static_cast<std::size_t>(image.area()), 0);
    for (std::int64_t y = std::max<std::int64_t>(o.rect.top, 0);
         y < std::min<std::int64_t>(o.rect.bottom, image.bottom); y++)
      for (std::int64_t x = std::max<std::int64_t>(o.rect.left, 0);
           x < std::min<std::int64_t>(o.rect.right, image.right); x++)
        for (int k = 0; k < 4; k++) planes[k][image.offset(y, x)] = o.rgba[k][o.rect.offset(y, x)];
    for (int k = 0; k < 4; k++) o.rgba[k].swap(planes[k]);
    o.rect = o.bounds = image;
  }

  void fillFromComposite(int alpha) {
    PSDLayer& m = doc.merged;
    const int mode = doc.header.mode;
    const std::size_t n = static_cast<std::size_t>(m.rect.area());
    if (mode == 0) {
      const std::vector<std::uint8_t>& bits = m.channels[0].data;
      // Rows are padded to whole bytes: 10 pixels take 2, and pixel 9 is bit 6 of the second. A
      // set bit is black, and bits past the end of the data read as white.
      const std::size_t rowBytes = (doc.header.width + 7) / 8;
      for (std::uint32_t y = 0; y < doc.header.height; y++)
        for (std::uint32_t x = 0; x < doc.header.width; x++) {
          const std::size_t at = rowBytes * y + x / 8;
          const bool set = at < bits.size() && (bits[at] >> (7 - x % 8)) & 1;
          const std::size_t o = static_cast<std::size_t>(y) * doc.header.width + x;
          for (int k = 0; k < 3; k++) doc.output.rgba[k][o] = set ? 0 : 255;
          doc.output.rgba[3][o] = 255;
        }
      if (alpha >= 0) reduceTo8Bit(m.channels[static_cast<std::size_t>(alpha)].data, 8);
      return;
    }
    const int colors = colorChannels(mode);
    // Colour and alpha channels are brought to one byte per sample first, so that the loop below
    // can use the pixel number as index for all depths.
    for (int c = 0; c < colors; c++) reduceTo8Bit(m.channels[static_cast<std::size_t>(c)].data, doc.header.depth);
    if (alpha >= 0) reduceTo8Bit(m.channels[static_cast<std::size_t>(alpha)].data, doc.header.depth);
    std::uint8_t v[4] = {0, 0, 0, 0}, rgb[3];
    for (std::size_t i = 0; i < n; i++) {
      for (int c = 0; c < colors; c++) {
        const std::vector<std::uint8_t>& d = m.channels[static_cast<std::size_t>(c)].data;
        // A channel shorter than the image reads as 0 past its end.
        v[c] = i < d.size() ? d[i] : 0;
      }
      convertToRGB(mode, v, doc.palette, rgb);
      for (int k = 0; k < 3; k++) doc.output.rgba[k][i] = rgb[k];
      doc.output.rgba[3][i] = 255;
    }
  }

  void multiplyAlphaByChannel(int index) {
    const std::vector<std::uint8_t>& c = doc.merged.channels[static_cast<std::size_t>(index)].data;
    std::vector<std::uint8_t>& a = doc.output.rgba[3];
    for (std::size_t i = 0; i < a.size() && i < c.size(); i++)
      a[i] = static_cast<std::uint8_t>(static_cast<float>(c[i]) / 255.0f * a[i]);
  }

  // Fully transparent pixels become white and everything turns opaque. Partly transparent pixels
  // keep their colour as it is, without blending towards white.
  void flattenTransparency() {
    PSDLayer& o = doc.output;
    for (std::size_t i = 0; i < o.rgba[3].size(); i++) {
      if (o.rgba[3][i] == 0) o.rgba[0][i] = o.rgba[1][i] = o.rgba[2][i] = 255;
      o.rgba[3][i] = 255;
    }
  }

  // Links layers to their groups. Records run from bottom to top with a group's own record after
  // its content, so the walk goes backwards: kind 1 opens a group and kind 2 closes it. For
  // divider, A, B, group it collects B, A, divider, which the second loop turns into A, B. The
  // links point into doc.layers, which must not be resized afterwards.
  void buildLayerTree() {
    PSDLayer* current = nullptr;
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
      PSDLayer& l = doc.layers[i];
      l.parent = current;
      if (current) current->children.push_back(&l);
      if (l.kind == 1)
        current = &l;
      else if (l.kind == 2 && current)
        current = current->parent;
    }
    for (PSDLayer& l : doc.layers) {
      if (l.children.empty()) continue;
      // The divider was met last; a group without one keeps every child.
      if (l.children.back()->kind == 2) l.children.pop_back();
      std::reverse(l.children.begin(), l.children.end());
    }
  }

  static void extendBounds(PSDRect& bounds, const PSDRect& r) {
    // An empty rectangle counts as no area at all; merging its coordinates would stretch the
    // bounds towards a place where nothing is drawn.
    if (bounds.area() == 0) {
      bounds = r;
    } else if (r.area() != 0) {
      bounds.top = std::min(bounds.top, r.top);
      bounds.left = std::min(bounds.left, r.left);
      bounds.bottom = std::max(bounds.bottom, r.bottom);
      bounds.right = std::max(bounds.right, r.right);
    }
  }

  void computeGroupBounds(PSDLayer& g, int depth = 0) {
    // Groups nest no deeper than the records a file holds; a loop of
    // parents cannot be built, but a deep chain still stops here, and the
    // file is refused rather than shown without the groups below.
    g.bounds = PSDRect{};
    if (depth > kMaxGroupDepth) throw PSDFailure{PSD_UNSUPPORTED};
    for (PSDLayer* c : g.children) {
      // A nested group contributes the bounds computed from its own children, not its stored
      // rectangle. Hidden layers count as well, so the bounds may be larger than what is drawn.
      if (c->kind == 1) {
        computeGroupBounds(*c, depth + 1);
        extendBounds(g.bounds, c->bounds);
      } else if (c->kind == 0) {
        extendBounds(g.bounds, c->rect);
      }
    }
  }

  // Decodes a layer when it is first needed and turns its channels into 8-bit RGBA planes. The
  // prepared flag makes repeated calls free until releaseData clears it. For a group only the mask
  // is loaded, and its planes are left to compositeGroup.
  void prepare(PSDLayer& l) {
    if (l.prepared) return;
    const int mode = doc.header.mode;
    const int colors = colorChannels(mode);
    // A group keeps nothing of its own but its mask.
    const bool group = l.kind != 0;
    for (PSDChannel& ch : l.channels) {
      // Id -2 is the mask channel, -1 transparency, and 0 upwards the colours. Other ids are never
      // decoded, nor is mask data for a layer without a mask.
      if (ch.id < -2 || (ch.id == -2 && !l.mask) || (group && ch.id != -2)) continue;
      decodeChannel(in, ch, doc.header.depth);
      reduceTo8Bit(ch.data, doc.header.depth);
    }
    const auto find = [&](int id) -> const PSDChannel* {
      for (const PSDChannel& ch : l.channels)
        if (ch.id == id) return &ch;
      return nullptr;
    };
    if (l.mask) {
      const PSDChannel* m = find(-2);
      l.mask->pixels = m ? m->data : std::vector<std::uint8_t>();
      // Pixels that do not match the mask's rectangle are dropped, since maskValue indexes them by
      // that rectangle. The default colour then applies everywhere.
      if (l.mask->pixels.size() != static_cast<std::size_t>(l.mask->rect.area())) l.mask->pixels.clear();
    }
    if (group) {
      for (PSDChannel& ch : l.channels) std::vector<std::uint8_t>().swap(ch.data);
      l.prepared = true;
      return;
    }
    budget(l.rect.area());
    const std::size_t n = static_cast<std::size_t>(l.rect.area());
    for (auto& plane : l.rgba) plane.assign(n, 0);
    // Channels are found by their ids; a missing transparency channel means
    // an opaque layer, a missing colour channel reads as 0.
    const PSDChannel* alpha = find(-1);
    if (alpha)
      std::copy(alpha->data.begin(), alpha->data.begin() + std::min(n, alpha->data.size()), l.rgba[3].begin());
    else
      std::fill(l.rgba[3].begin(), l.rgba[3].end(), 255);
    const PSDChannel* color[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < colors; c++) color[c] = find(c);
    std::uint8_t v[4] = {0, 0, 0, 0}, rgb[3];
    for (std::size_t i = 0; i < n; i++) {
      for (int c = 0; c < colors; c++) v[c] = color[c] && i < color[c]->data.size() ? color[c]->data[i] : 0;
      convertToRGB(mode, v, doc.palette, rgb);
      for (int k = 0; k < 3; k++) l.rgba[k][i] = rgb[k];
    }
    // The raw channels are no longer needed once the planes and the mask hold their content.
    for (PSDChannel& ch : l.channels) std::vector<std::uint8_t>().swap(ch.data);
    l.prepared = true;
  }

  // Pass-through groups are never drawn as pictures, so their masks must be applied to each layer
  // inside. The walk stops at the first ordinary group, whose mask is applied when that group is
  // itself composited.
  float maskChain(const PSDLayer& l, std::int64_t row, std::int64_t col) const {
    float m = l.maskValue(row, col);
    for (const PSDLayer* g = l.parent; g && g->keyIs("pass"); g = g->parent) m *= g->maskValue(row, col);
    return m;
  }

  static void readColor(const PSDLayer& l, std::size_t i, float c[4]) {
    for (int k = 0; k < 4; k++) c[k] = l.rgba[k][i] / 255.0f;
  }

  // Blends the layers clipped to base into its colours before base is drawn. They are the records
  // directly after it with clipping set. base must be an element of doc.layers, because its index
  // comes from its address.
  void applyClippedLayers(PSDLayer& base) {
    const std::size_t index = static_cast<std::size_t>(&base - doc.layers.data());
    for (std::size_t j = index + 1; j < doc.layers.size() && doc.layers[j].clipping != 0; j++) {
      PSDLayer& q = doc.layers[j];
      // Only pixel layers of the base's own group clip to it: a group record
      // marked as clipping ends the run (releasing it here would free the
      // group being composited into).
      if (q.kind != 0 || q.parent != base.parent) break;
      // A hidden clipped layer is passed over, but the ones after it still belong to the base.
      if (!q.visible) continue;
      prepare(q);
      const PSDBlendMode& mode = findPSDBlendMode(q.key);
      for (std::int64_t y = q.rect.top; y < q.rect.bottom; y++)
        for (std::int64_t x = q.rect.left; x < q.rect.right; x++) {
          if (!base.rect.contains(y, x)) continue;
          const std::size_t bi = base.rect.offset(y, x), qi = q.rect.offset(y, x);
          float cb[4], cs[4], out[4];
          readColor(base, bi, cb);
          cb[3] *= base.maskValue(y, x);
          readColor(q, qi, cs);
          cs[3] = cs[3] * (q.opacity / 255.0f) * q.maskValue(y, x);
          mode.blend(cb, cs, out);
          // Only colour is written. The base's alpha stays as it was, and so clipped layers can
          // never show outside its shape.
          for (int k = 0; k < 3; k++) base.rgba[k][bi] = toByte(out[k]);
        }
      // Marks the layer as used, so that the group's loop does not draw it a second time when it
      // reaches it.
      q.visible = false;
      q.releaseData();
    }
  }

  // Draws a pixel layer, or a group whose picture is finished, into target. Clipped layers go in
  // first, dissolve is then reduced to normal blending, and last each pixel is blended with the
  // target's.
  void compositeLayer(PSDLayer& l, PSDLayer& target) {
    if (!l.visible) return;
    if (l.kind == 0) {
      prepare(l);
      applyClippedLayers(l);
    }
    float f = l.opacity / 255.0f;
    if (l.keyIs("diss")) {
      // Restarts the rand sequence at the same point for every dissolved layer.
      std::srand(737893334);
      for (std::int64_t y = l.rect.top; y < l.rect.bottom; y++)
        for (std::int64_t x = l.rect.left; x < l.rect.right; x++) {
          const std::size_t i = l.rect.offset(y, x);
          std::uint8_t& a = l.rgba[3][i];
          float d = l.maskValue(y, x) * f;
          if (l.kind == 0) {
            d *= a / 255.0f;
            // Each pixel is either kept whole or dropped, with d as the chance to stay. In a pixel
            // layer alpha is part of that chance and becomes 0 or 255; a group's surviving pixels
            // keep theirs.
            a = d == 0.0f ? 0 : d == 1.0f ? 255 : (RandomFraction() < d ? 255 : 0);
          } else if (d == 0.0f) {
            a = 0;
          } else if (d != 1.0f && RandomFraction() >= d) {
            a = 0;
          }
        }
      // Mask and opacity are already part of the random choice; without these resets they would be
      // applied a second time below.
      l.mask.reset();
      std::memcpy(l.key, "norm", 4);
      f = 1.0f;
    }
    // Opacity of the pass-through groups around the layer, which have no picture of their own to
    // carry it. A layer at 255 inside two such groups at 128 gets about 0.5 * 0.5 = 0.25.
    for (const PSDLayer* g = l.parent; g && g->keyIs("pass"); g = g->parent) f *= g->opacity / 255.0f;
    const PSDBlendMode& mode = findPSDBlendMode(l.key);
    const PSDRect& tb = target.bounds;
    for (std::int64_t y = l.rect.top; y < l.rect.bottom; y++)
      for (std::int64_t x = l.rect.left; x < l.rect.right; x++) {
        // Target planes are laid out by its bounds, so anything outside would index beyond them.
        if (!tb.contains(y, x)) continue;
        const std::size_t li = l.rect.offset(y, x), ti = tb.offset(y, x);
        float cs[4], cb[4], out[4];
        readColor(l, li, cs);
        cs[3] = cs[3] * f * maskChain(l, y, x);
        readColor(target, ti, cb);
        mode.blend(cb, cs, out);
        for (int k = 0; k < 4; k++) target.rgba[k][ti] = toByte(out[k]);
      }
    if (l.kind == 0) l.releaseData();
  }

  // An ordinary group collects its children in a cleared picture of its own, which is then drawn
  // into target as one layer. A pass-through group lets its children draw straight into target, so
  // they blend with what lies below the group.
  void compositeGroup(PSDLayer& g, PSDLayer& target, int depth = 0) {
    if (depth > kMaxGroupDepth) throw PSDFailure{PSD_UNSUPPORTED};
    if (g.children.empty() || !g.visible || g.opacity == 0) return;
    // Loads the group's mask before any child is drawn, as maskChain reads it for the children of
    // a pass-through group.
    prepare(g);
    if (!g.keyIs("pass")) {
      budget(g.bounds.area());
      for (auto& plane : g.rgba) plane.assign(static_cast<std::size_t>(g.bounds.area()), 0);
      // compositeLayer reads a source by rect and writes a target by bounds. The group plays both
      // parts, so the two must be equal.
      g.rect = g.bounds;
      for (PSDLayer* c : g.children) {
        if (c->kind == 0)
          compositeLayer(*c, g);
        else if (c->kind == 1)
          compositeGroup(*c, g, depth + 1);
      }
      compositeLayer(g, target);
    } else {
      for (PSDLayer* c : g.children) {
        if (c->kind == 0)
          compositeLayer(*c, target);
        else if (c->kind == 1)
          compositeGroup(*c, target, depth + 1);
      }
    }
    // Only now is the mask free to go: the children or the group's own drawing needed it until
    // here.
    g.releaseData();
  }

  PSDDocument& doc;
  PSDInput in;
};

// Turns exceptions into return codes, so none of PSDFailure or bad_alloc leaves this call. A
// failure part way can leave output incomplete.
int PSDDocument::buildImage(const PSDString& layer, const PSDString& channel) {
  if (!file) return PSD_CANNOT_OPEN;
  try {
    return PSDCompositor(*this).build(layer, channel);
  } catch (const PSDFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return PSD_INTERNAL;
  }
}

void PSDDocument::pixelRGBA(int row, int col, float out[4]) const {
  for (int k = 0; k < 4; k++) out[k] = channelValue(row, col, k);
}

// Returns 0 for a channel outside 0 to 3, for a position outside the picture, and for planes not
// yet filled.
float PSDDocument::channelValue(int row, int col, int channel) const {
  if (channel < 0 || channel > 3 || !output.rect.contains(row, col)) return 0.0f;
  const std::vector<std::uint8_t>& plane = output.rgba[channel];
  const std::size_t i = output.rect.offset(row, col);
  return i < plane.size() ? plane[i] / 255.0f : 0.0f;
}

void PSDDocument::exportRGBA8(std::vector<std::uint8_t>& buffer) const {
  // A buffer that already holds data is left untouched, so the caller must pass an empty one to
  // get the picture.
  if (!buffer.empty()) return;
  const std::size_t w = header.width, h = header.height;
  buffer.assign(w * h * 4, 0);
  for (std::size_t r = 0; r < h; r++)
    for (std::size_t c = 0; c < w; c++) {
      if (!output.rect.contains(static_cast<std::int64_t>(r), static_cast<std::int64_t>(c))) continue;
      const std::size_t i = output.rect.offset(static_cast<std::int64_t>(r), static_cast<std::int64_t>(c));
      // Rows are written bottom first: with a height of 3, picture row 0 goes to buffer row 2.
      // Canvas pixels outside output.rect keep the zeros from above.
      for (int k = 0; k < 4; k++) buffer[((h - 1 - r) * w + c) * 4 + k] = output.rgba[k][i];
    }
}

}  // namespace KImage
