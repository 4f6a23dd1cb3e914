// Photoshop documents written by the tests from the format's description:
// header, colour-mode data, image resources (alpha-channel names), layer
// records with masks and tagged blocks ("luni", "iOpa", "lsct"), channel
// data raw, PackBits or deflate, the layer information in "Lr16" for 16-bit
// documents, and the merged image raw or PackBits.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace psdfixtures {

using Bytes = std::vector<unsigned char>;

inline void be16(Bytes& b, unsigned v) {
  b.push_back((v >> 8) & 255);
  b.push_back(v & 255);
}
inline void be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((v >> (8 * i)) & 255);
}
inline void text(Bytes& b, const char* s) {
  for (; *s; s++) b.push_back(static_cast<unsigned char>(*s));
}
inline void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * (3 - i))) & 255;
}

// PackBits as the format describes it: runs of 3 to 128 equal bytes as
// (1 - n, byte), everything else as literal stretches of up to 128 bytes.
inline Bytes packBitsRow(const Bytes& row) {
  Bytes out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) run++;
    if (run >= 3) {
      out.push_back(static_cast<unsigned char>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t lit = 0;
    while (i + lit < row.size() && lit < 128) {
      if (i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
      lit++;
    }
    out.push_back(static_cast<unsigned char>(lit - 1));
    out.insert(out.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + lit));
    i += lit;
  }
  return out;
}

struct Rect {
  int top = 0, left = 0, bottom = 0, right = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Channel {
  int id;
  Bytes samples;  // rectangle's samples, 1 or 2 (big-endian) bytes each
};

struct Layer {
  Rect rect;
  std::string name;  // "luni" block, ASCII
  std::string key = "norm";
  int opacity = 255;
  int fill = -1;  // "iOpa" when set
  int clipping = 0;
  bool hidden = false;
  int section = 0;         // "lsct" kind when non-zero: 1 open folder, 3 divider
  std::string sectionKey;  // the 12-byte "lsct" form's blend key
  std::vector<Channel> channels;
  bool mask = false;
  Rect maskRect;
  int maskDefault = 0;
  int maskFlags = 0;
  int compression = 0;  // 0 raw, 1 PackBits, 2 deflate, 3 deflate with prediction
};

struct Document {
  int width = 4, height = 2, channels = 3, depth = 8, mode = 3;
  Bytes palette;              // indexed documents: 768 bytes
  std::vector<Bytes> merged;  // one plane per channel
  int mergedCompression = 0;  // 0 raw, 1 PackBits, else stored as given
  std::vector<std::string> alphaNames;
  std::vector<Layer> layers;  // bottom to top, as in the file
};

inline Bytes channelData(const Layer& l, const Channel& c, int bytesPerSample) {
  Bytes out;
  const Rect r = c.id == -2 ? l.maskRect : l.rect;
  const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * bytesPerSample;
  be16(out, l.compression);
  if (l.compression == 0) {
    out.insert(out.end(), c.samples.begin(), c.samples.end());
  } else if (l.compression == 1) {
    std::vector<Bytes> rows;
    for (int y = 0; y < r.height(); y++)
      rows.push_back(packBitsRow(Bytes(c.samples.begin() + static_cast<long>(rowBytes * y),
                                       c.samples.begin() + static_cast<long>(rowBytes * (y + 1)))));
    for (const Bytes& row : rows) be16(out, static_cast<unsigned>(row.size()));
    for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  } else {
    Bytes data = c.samples;
    if (l.compression == 3)  // horizontal differences, row by row
      for (int y = 0; y < r.height(); y++)
        for (int x = r.width() - 1; x > 0; x--) {
          unsigned char* row = &data[rowBytes * y];
          if (bytesPerSample == 1) {
            row[x] = static_cast<unsigned char>(row[x] - row[x - 1]);
          } else {
            const unsigned v = ((row[2 * x] << 8 | row[2 * x + 1]) - (row[2 * x - 2] << 8 | row[2 * x - 1])) & 0xFFFF;
            row[2 * x] = v >> 8, row[2 * x + 1] = v & 255;
          }
        }
    uLongf size = compressBound(data.size());
    Bytes z(size);
    compress2(z.data(), &size, data.data(), data.size(), 9);
    out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(size));
  }
  return out;
}

// The layer information: count, records, channel data, padded to 4 bytes.
inline Bytes layerInfo(const Document& d) {
  const int bps = d.depth / 8;
  Bytes b;
  be16(b, static_cast<unsigned>(d.layers.size()));
  std::vector<std::vector<Bytes>> data;
  for (const Layer& l : d.layers) {
    std::vector<Bytes> chans;
    for (const Channel& c : l.channels) chans.push_back(channelData(l, c, bps));
    data.push_back(chans);
    be32(b, l.rect.top), be32(b, l.rect.left), be32(b, l.rect.bottom), be32(b, l.rect.right);
    be16(b, static_cast<unsigned>(l.channels.size()));
    for (std::size_t k = 0; k < l.channels.size(); k++) {
      be16(b, static_cast<unsigned>(l.channels[k].id) & 0xFFFF);
      be32(b, static_cast<std::uint32_t>(chans[k].size()));
    }
    text(b, "8BIM");
    text(b, l.key.c_str());
    b.push_back(static_cast<unsigned char>(l.opacity));
    b.push_back(static_cast<unsigned char>(l.clipping));
    b.push_back(l.hidden ? 2 : 0);
    b.push_back(0);
    Bytes extra;
    if (l.mask) {
      be32(extra, 20);
      be32(extra, l.maskRect.top), be32(extra, l.maskRect.left), be32(extra, l.maskRect.bottom),
          be32(extra, l.maskRect.right);
      extra.push_back(static_cast<unsigned char>(l.maskDefault));
      extra.push_back(static_cast<unsigned char>(l.maskFlags));
      extra.push_back(0), extra.push_back(0);
    } else {
      be32(extra, 0);
    }
    be32(extra, 0);  // blending ranges
    // Pascal name padded to a multiple of 4 (length byte included).
    const std::string legacy = l.name.substr(0, 31);
    extra.push_back(static_cast<unsigned char>(legacy.size()));
    text(extra, legacy.c_str());
    for (std::size_t pad = (4 - (legacy.size() + 1) % 4) % 4; pad > 0; pad--) extra.push_back(0);
    if (!l.name.empty()) {
      text(extra, "8BIMluni");
      Bytes block;
      be32(block, static_cast<std::uint32_t>(l.name.size()));
      for (char ch : l.name) be16(block, static_cast<unsigned char>(ch));
      if (block.size() % 4) be16(block, 0);
      be32(extra, static_cast<std::uint32_t>(block.size()));
      extra.insert(extra.end(), block.begin(), block.end());
    }
    if (l.fill >= 0) {
      text(extra, "8BIMiOpa");
      be32(extra, 4);
      extra.push_back(static_cast<unsigned char>(l.fill));
      extra.push_back(0), extra.push_back(0), extra.push_back(0);
    }
    if (l.section) {
      text(extra, "8BIMlsct");
      be32(extra, l.sectionKey.empty() ? 4 : 12);
      be32(extra, static_cast<std::uint32_t>(l.section));
      if (!l.sectionKey.empty()) {
        text(extra, "8BIM");
        text(extra, l.sectionKey.c_str());
      }
    }
    be32(b, static_cast<std::uint32_t>(extra.size()));
    b.insert(b.end(), extra.begin(), extra.end());
  }
  for (const auto& chans : data)
    for (const Bytes& c : chans) b.insert(b.end(), c.begin(), c.end());
  while (b.size() % 4) b.push_back(0);
  return b;
}

inline Bytes psdBytes(const Document& d) {
  Bytes b;
  text(b, "8BPS");
  be16(b, 1);
  for (int i = 0; i < 6; i++) b.push_back(0);
  be16(b, d.channels);
  be32(b, d.height);
  be32(b, d.width);
  be16(b, d.depth);
  be16(b, d.mode);
  be32(b, static_cast<std::uint32_t>(d.palette.size()));
  b.insert(b.end(), d.palette.begin(), d.palette.end());
  Bytes resources;
  if (!d.alphaNames.empty()) {
    Bytes names;
    for (const std::string& n : d.alphaNames) {
      be32(names, static_cast<std::uint32_t>(n.size() + 1));
      for (char c : n) be16(names, static_cast<unsigned char>(c));
      be16(names, 0);
    }
    text(resources, "8BIM");
    be16(resources, 1045);
    be16(resources, 0);  // empty name: length byte and one pad byte
    be32(resources, static_cast<std::uint32_t>(names.size()));
    resources.insert(resources.end(), names.begin(), names.end());
    if (names.size() % 2) resources.push_back(0);
  }
  be32(b, static_cast<std::uint32_t>(resources.size()));
  b.insert(b.end(), resources.begin(), resources.end());
  Bytes section;
  if (!d.layers.empty()) {
    const Bytes info = layerInfo(d);
    if (d.depth == 16) {
      be32(section, 0);  // no ordinary layer information
      be32(section, 0);  // no global mask information
      text(section, "8BIMLr16");
      be32(section, static_cast<std::uint32_t>(info.size()));
      section.insert(section.end(), info.begin(), info.end());
    } else {
      be32(section, static_cast<std::uint32_t>(info.size()));
      section.insert(section.end(), info.begin(), info.end());
      be32(section, 0);
    }
  }
  be32(b, static_cast<std::uint32_t>(section.size()));
  b.insert(b.end(), section.begin(), section.end());
  be16(b, d.mergedCompression);
  const std::size_t rowBytes = d.mode == 0 ? (d.width + 7) / 8 : static_cast<std::size_t>(d.width) * (d.depth / 8);
  if (d.mergedCompression == 1) {
    std::vector<Bytes> rows;
    for (const Bytes& plane : d.merged)
      for (int y = 0; y < d.height; y++)
        rows.push_back(packBitsRow(Bytes(plane.begin() + static_cast<long>(rowBytes * y),
                                         plane.begin() + static_cast<long>(rowBytes * (y + 1)))));
    for (const Bytes& r : rows) be16(b, static_cast<unsigned>(r.size()));
    for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
  } else {
    for (const Bytes& plane : d.merged) b.insert(b.end(), plane.begin(), plane.end());
  }
  return b;
}

// A plane of one value over a rectangle (1 or 2 bytes a sample).
inline Bytes flat(const Rect& r, unsigned value, int bytesPerSample = 1) {
  Bytes b;
  for (int i = 0; i < r.width() * r.height(); i++) {
    if (bytesPerSample == 2) b.push_back(value >> 8);
    b.push_back(value & 255);
  }
  return b;
}

// An ordinary layer of one RGB colour and alpha.
inline Layer solidLayer(const std::string& name, Rect r, unsigned red, unsigned green, unsigned blue,
                        unsigned alpha = 255) {
  Layer l;
  l.name = name;
  l.rect = r;
  l.channels = {{-1, flat(r, alpha)}, {0, flat(r, red)}, {1, flat(r, green)}, {2, flat(r, blue)}};
  return l;
}

// The records that open (above its children) and close (below them) a
// group, as Photoshop stores them.
inline Layer groupLayer(const std::string& name, const std::string& key, int opacity) {
  Layer l;
  l.name = name;
  l.section = 1;
  l.sectionKey = key;
  l.key = key;
  l.opacity = opacity;
  l.channels = {{-1, {}}, {0, {}}, {1, {}}, {2, {}}};
  return l;
}
inline Layer groupEnd() {
  Layer l;
  l.name = "</Layer group>";
  l.section = 3;
  l.channels = {{-1, {}}, {0, {}}, {1, {}}, {2, {}}};
  return l;
}

}  // namespace psdfixtures
