// The Ptex reader on any bytes: a file it takes writes back and reads again
// to the same faces; one it refuses says why.
#include <cstring>

#include "kalofuzz.h"
#include "ptex/ptexture.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (int dt = 0; dt < 4; dt++) {
    Ptex::PtexData d;
    d.dataType = Ptex::DataType(dt);
    d.meshType = dt % 2 ? Ptex::mt_triangle : Ptex::mt_quad;
    d.numChannels = 2;
    for (int f = 0; f < 3; f++) {
      Ptex::FaceInfo info;
      info.res = d.meshType == Ptex::mt_triangle ? Ptex::Res(f, f) : Ptex::Res(f, 1);  // triangles are square
      d.faces.push_back(info);
      std::vector<std::uint8_t> t(std::size_t(info.res.size() * 2 * Ptex::dataSize(d.dataType)));
      for (std::size_t i = 0; i < t.size(); i++) t[i] = std::uint8_t(i * 7 + std::size_t(f));
      d.texels.push_back(t);
    }
    const float p[] = {0, 1, 2};
    Ptex::addMeta(d, "PtexVertPositions", p, 3);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (Ptex::serialize(d, bytes, error)) out.push_back({"ptex_" + std::to_string(dt), bytes});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Ptex::PtexData d;
  std::string error;
  if (!Ptex::parse(data, size, d, error)) {
    kalofuzz::check(!error.empty(), "a refused Ptex file gave no reason");
    return 0;
  }
  std::vector<std::uint8_t> again;
  // Meta data keys the writer refuses (over 254 characters) cannot be read.
  kalofuzz::check(Ptex::serialize(d, again, error), "a Ptex file read could not be written");
  Ptex::PtexData back;
  kalofuzz::check(Ptex::parse(again.data(), again.size(), back, error), "a written Ptex file could not be read");
  kalofuzz::check(back.texels == d.texels, "a Ptex file changed its texels through the writer");
  return 0;
}
