// Writes the demo's Ptex file: one triangle face per triangle of the demo's
// sphere mesh (scenes/filetex.json: 32 segments, per segment a top
// triangle, 14 quads split in two, a bottom triangle), each face 8 x 8 texels of a band colour by
// longitude and latitude, shaded across the face so that faces show.
//   kaloptexwrite OUT.ptx
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ptex/ptexture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kaloptexwrite OUT.ptx\n");
    return 2;
  }
  const int S = 32, R = S / 2;
  Ptex::PtexData d;
  d.meshType = Ptex::mt_triangle;
  d.dataType = Ptex::dt_uint8;
  d.numChannels = 3;
  const Ptex::Res res(3, 3);
  for (int s = 0; s < S; s++)
    for (int j = 0; j < 2 * (R - 1); j++) {
      const int k = j == 0 ? 0 : j == 2 * R - 3 ? R - 1 : 1 + (j - 1) / 2;  // the latitude band
      Ptex::FaceInfo info;
      info.res = res;
      d.faces.push_back(info);
      std::vector<std::uint8_t> t(std::size_t(res.size() * 3));
      const float hue = float(s) / float(S) * 6.0f;
      const float band = (k % 2) ? 0.55f : 1.0f;
      for (int v = 0; v < res.v(); v++)
        for (int u = 0; u < res.u(); u++) {
          const float shade = 0.75f + 0.25f * float(u + v) / float(res.u() + res.v() - 2);
          float rgb[3];
          for (int c = 0; c < 3; c++) {
            const float h = std::fmod(hue + float(c) * 2.0f, 6.0f);
            rgb[c] = std::fmin(1.0f, std::fmax(0.0f, std::fabs(h - 3.0f) - 1.0f)) * 0.8f + 0.2f;
          }
          for (int c = 0; c < 3; c++)
            t[std::size_t((v * res.u() + u) * 3 + c)] = std::uint8_t(std::lround(255.0f * rgb[c] * band * shade));
        }
      d.texels.push_back(std::move(t));
    }
  std::string error;
  if (!Ptex::writeFile(argv[1], d, error)) {
    std::fprintf(stderr, "kaloptexwrite: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
