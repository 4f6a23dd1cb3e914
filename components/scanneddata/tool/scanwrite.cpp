// kaloscanwrite FILE: writes the synthesised measured material the demo
// renders (a woven sample lit from 16 directions, two views).
#include <cstdio>

#include <string>

#include "scanned/scanwriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kaloscanwrite FILE.klscan\n");
    return 2;
  }
  MatScanned::SyntheticScan s;
  s.pattern = true;
  s.imageSize = 64;
  s.positions = 6;
  s.azimuthSteps = 8;
  s.views = 3;
  s.color = KUtils::Color(0.75f, 0.42f, 0.18f);
  s.preset0 = 1.5f;
  s.spectrum = {{0.05f, 1.0f}, {1.0f, 4.0f}, {20.0f, 1.0f}};
  MatScanned::ScanFileWriter w;
  const auto bytes = MatScanned::writeSyntheticScan(s);
  // The bytes go to a sibling file with ".tmp" appended, so an existing FILE keeps its old content
  // until the new one is complete.
  std::FILE* f = std::fopen((std::string(argv[1]) + ".tmp").c_str(), "wb");
  // The order matters: the rename is reached only after fwrite took every byte and fclose reported
  // the buffered rest as written.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0 ||
      std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "kaloscanwrite: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
