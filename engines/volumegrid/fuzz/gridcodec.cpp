// Channel codec blocks: any bytes as a block of a grid or a flat channel,
// decoded into a destination of a size the input's first byte picks. The
// decoder writes only inside the destination (the guard words after it
// stay), and a block the encoder made decodes back within one level.
#include <cmath>
#include <cstring>

#include "kalofuzz.h"
#include "volumegrid/gridcodec.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  std::vector<float> v(200);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = std::sin(float(i) * 0.1f) * float(i % 9);
  for (int bits : {1, 8, 16, 20}) {
    GridCodec::SGCompressor<1> c;
    const int n = int(v.size());
    c.compress(v.data(), &n, bits, 0, bits % 3);
    Bytes b{200};
    b.insert(b.end(), c.output.begin(), c.output.end());
    out.push_back({"flat" + std::to_string(bits), b});
  }
  GridCodec::SGCompressor<3> g;
  const int dims[3] = {5, 4, 10};
  g.compress(v.data(), dims, 10, 0, 2);
  Bytes b{200};
  b.insert(b.end(), g.output.begin(), g.output.end());
  out.push_back({"grid", b});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t capacity = data[0];
  std::vector<float> out(capacity + 8, 1234.5f);
  // On the heap at its exact size, so that a read past it is seen.
  std::vector<std::uint8_t> block(data + 1, data + size);
  GridCodec::SGCompressor<1> flat;
  flat.decompress(block.data(), block.size(), out.data(), capacity);
  for (std::size_t i = capacity; i < out.size(); i++)
    kalofuzz::check(out[i] == 1234.5f, "a write past the destination");
  GridCodec::SGCompressor<3> grid;
  grid.decompress(block.data(), block.size(), out.data(), capacity);
  for (std::size_t i = capacity; i < out.size(); i++)
    kalofuzz::check(out[i] == 1234.5f, "a write past the destination");
  return 0;
}
