// The Ptex reader on any bytes: a file it takes writes back and reads again
// to the same faces; one it refuses says why.
#include <cstring>

#include "kalofuzz.h"
#include "ptex/ptexture.h"

namespace {

// What the small seeds lack: reduced levels (an 8 x 8 face), a constant
// face, a face of 256 x 256 texels written in tiles (one constant) and
// large meta data.
void bigSeed(std::vector<kalofuzz::Seed>& out) {
  Ptex::PtexData d;
  d.numChannels = 3;
  const Ptex::Res sizes[] = {Ptex::Res(8, 8), Ptex::Res(3, 3), Ptex::Res(2, 2)};
  for (int f = 0; f < 3; f++) {
    Ptex::FaceInfo info;
    info.res = sizes[f];
    d.faces.push_back(info);
    std::vector<std::uint8_t> t(std::size_t(info.res.size()) * 3, 90);
    if (f != 2)
      for (std::size_t i = 0; i < t.size() / 2; i++) t[i] = std::uint8_t(i % 251);
    d.texels.push_back(t);
  }
  std::vector<float> big(400);
  for (std::size_t i = 0; i < big.size(); i++) big[i] = float(i);
  Ptex::addMeta(d, "PtexVertPositions", big.data(), int(big.size()));
  const std::int32_t counts[] = {4, 4, 4};
  Ptex::addMeta(d, "PtexFaceVertCounts", counts, 3);
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (Ptex::serialize(d, bytes, error)) out.push_back({"ptex_tiled", bytes});
}

}  // namespace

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
  bigSeed(out);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Ptex::PtexData d;
  std::string error;
  if (!Ptex::parse(data, size, d, error)) {
    kalofuzz::check(!error.empty(), "a refused Ptex file gave no reason");
    return 0;
  }
  std::vector<std::uint8_t> again;
  // Meta data keys the writer refuses (over 254 characters) cannot be read;
  // triangle faces that are not square the reader takes and the writer
  // refuses.
  if (!Ptex::serialize(d, again, error)) {
    kalofuzz::check(error.find("not square") != std::string::npos, "a Ptex file read could not be written");
    return 0;
  }
  Ptex::PtexData back;
  kalofuzz::check(Ptex::parse(again.data(), again.size(), back, error), "a written Ptex file could not be read");
  // A face whose texels are all the same comes back as its one texel.
  kalofuzz::check(back.texels.size() == d.texels.size(), "a Ptex file changed its faces through the writer");
  for (std::size_t f = 0; f < d.texels.size(); f++) {
    const std::vector<std::uint8_t>& a = d.texels[f];
    const std::vector<std::uint8_t>& b = back.texels[f];
    const bool same = a == b || (!b.empty() && a.size() % b.size() == 0 && [&] {
                        for (std::size_t i = 0; i < a.size(); i++)
                          if (a[i] != b[i % b.size()]) return false;
                        return true;
                      }());
    kalofuzz::check(same, "a Ptex file changed its texels through the writer");
  }
  return 0;
}
