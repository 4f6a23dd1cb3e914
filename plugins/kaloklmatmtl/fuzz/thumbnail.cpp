// The material previews' base64 decoder and the PNG reader behind it, on
// any text: the decoder writes no more than the room it is given and
// answers what it promises; bytes encoded by the material file's writer
// decode back to themselves; a preview decodes or is refused.
#include <cstring>
#include <string>
#include <vector>

#include "kalofuzz.h"
#include "klmat/klmatfile.h"
#include "thumbnails.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  // A one-pixel PNG (grey, 8 bits) as the renderer's library encodes it,
  // behind each first byte.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
      0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
      0xe5, 0x27, 0xde, 0xfc, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const std::string text = KLmat::base64Encode(png, sizeof png);
  for (unsigned char mode = 0; mode < 3; mode++) {
    Bytes b{mode, '+', '/', '='};
    b.insert(b.end(), text.begin(), text.end());
    out.push_back({"preview_" + std::to_string(mode), b});
  }
  out.push_back({"rfc", Bytes{0, '-', '_', '=', 'Z', 'm', '9', 'v', 'Y', 'g', '=', '='}});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const int mode = data[0] % 3;
  const char c62 = static_cast<char>(data[1]), c63 = static_cast<char>(data[2]), pad = static_cast<char>(data[3]);
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const int length = static_cast<int>(text.size());
  if (mode == 0) {
    // Exactly the room asked for, in a buffer of its own so that a write
    // past it is seen.
    const int room = KaloKLmat::base64DecodedSize(length);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(room));
    const int n = KaloKLmat::base64Decode(text.data(), length, room ? out.data() : nullptr, room, c62, c63, pad);
    kalofuzz::check(n == -1 || (n >= 0 && n <= room), "the decoder answered more bytes than its room");
    kalofuzz::check((n == -1) == (length % 4 != 0), "the decoder refused a whole text or took a cut one");
    // One byte too little room is refused.
    if (room > 0) {
      std::vector<std::uint8_t> small(static_cast<std::size_t>(room - 1));
      kalofuzz::check(KaloKLmat::base64Decode(text.data(), length, small.data(), room - 1, c62, c63, pad) == -1,
                      "the decoder took too little room");
    }
  } else if (mode == 1) {
    // The bytes as data: what the writer encodes decodes back.
    const std::string coded = KLmat::base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const int room = KaloKLmat::base64DecodedSize(static_cast<int>(coded.size()));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(room));
    const int n = KaloKLmat::base64Decode(coded.data(), static_cast<int>(coded.size()), room ? out.data() : nullptr,
                                          room, '+', '/', '=');
    // (memcmp is given no null pointer, not even for no bytes.)
    kalofuzz::check(n == length && (text.empty() || std::memcmp(out.data(), text.data(), text.size()) == 0),
                    "encoded bytes did not decode back");
  } else {
    // A preview: its length counts the terminating zero.
    KaloKLmat::PngBuffer into;
    if (KaloKLmat::decodeThumbnail(text.c_str(), length + 1, into))
      kalofuzz::check(into.pixels && into.width > 0 && into.height > 0, "a decoded preview has no pixels");
  }
  return 0;
}
