// Writes measured-material data files: the records of the reader's format,
// and a synthesised material (calibration, light positions, shots of
// images, direction tables) for tests, fuzz seeds and the demo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kutils/color.h"
#include "kutils/vector.h"

namespace MatScanned {

class ScanFileWriter {
 public:
  ScanFileWriter();  // magic and version 1
  void i32(std::int32_t v);
  void f32(float v);
  void raw(const void* p, std::size_t n);
  void color(const KUtils::Color& c) { raw(&c, sizeof c); }
  void tag(int t) { i32(t); }
  template <class T>
  void counted(const std::vector<T>& items) {
    i32(1);
    i32(std::int32_t(items.size()));
    if (!items.empty()) raw(items.data(), items.size() * sizeof(T));
  }
  // An image record: plain colours, or a 256-colour palette and indices
  // (the palette scrambled by the key state when given).
  void image(int w, int h, const std::vector<KUtils::Color>& pixels);
  void paletteImage(int w, int h, const std::vector<KUtils::Color>& palette, const std::vector<std::uint8_t>& idx,
                    std::uint32_t* key);
  const std::vector<std::uint8_t>& bytes() const { return data; }
  bool save(const std::string& path) const;

 private:
  std::vector<std::uint8_t> data;
};

struct SyntheticScan {
  int views = 2;
  int positions = 4;     // light positions per azimuth step
  int azimuthSteps = 4;  // a base shot follows the regular ones
  int imageSize = 4;
  // Constant colour images of this colour (scaled per shot by `shotGain`),
  // or, with `pattern`, a woven pattern lit from each shot's direction.
  KUtils::Color color{0.5f, 0.375f, 0.25f};
  bool pattern = false;
  bool palettised = false;
  // Constant images whose brightness tells the shot: colour x (0.5 + 0.05 k).
  bool shotGain = false;
  std::string key;  // a key record before the shots when not empty
  // Cells of both tables with light or view above this cosine get two
  // entries (the two nearest), the others one.
  float twoEntryAbove = 0.7f;
  bool colorImage = false;
  bool heightField = false;
  bool wideMap = false;
  std::vector<std::pair<float, float>> spectrum;
  float preset0 = 1.0f;  // clear-coat index of refraction
  int plainPreset = 0;
  float sampleSpacing = 0.01f;
  // Cell starts of both tables (cells past them list nothing): small files
  // for the damage tests.
  int tableCells = 262144;
  // The azimuth steps written (-1: the true count; 0 leaves them to the
  // reader), records written before the end, and the end tag (0 or 21;
  // -1 writes none).
  int writtenAzimuthSteps = -1;
  std::function<void(ScanFileWriter&)> extraRecords;
  int endTag = 0;
};

// The bytes of a synthesised file.
std::vector<std::uint8_t> writeSyntheticScan(const SyntheticScan& scan);

}  // namespace MatScanned
