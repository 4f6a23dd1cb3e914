// Measured-material data files: whatever bytes come, the reader refuses them
// or loads a holder that evaluates without reading outside what it holds.
#include "scanned/scanfile.h"
#include "kalofuzz.h"
#include "scanned/scanwriter.h"

// Builds three small synthesised scans as starting inputs, then loads each input it is given and
// evaluates the result. The scans share one tiny base and differ in their optional records. A
// refused input ends the run early; an accepted one goes through both the blending and the
// single-pick lookup.
void kalofuzz::seeds(std::vector<Seed>& out) {
  using MatScanned::SyntheticScan;
  auto add = [&](const char* name, SyntheticScan s) {
    s.tableCells = 64;
    out.push_back({name, MatScanned::writeSyntheticScan(s)});
  };
  SyntheticScan s;
  s.positions = 2;
  s.azimuthSteps = 2;
  s.imageSize = 2;
  add("plain", s);
  SyntheticScan all = s;
  all.palettised = true;
  all.key = "key";
  all.heightField = true;
  all.wideMap = true;
  all.colorImage = true;
  all.spectrum = {{0.5f, 1.0f}, {4.0f, 2.0f}};
  add("every-record", all);
  SyntheticScan grain = s;
  grain.extraRecords = [](MatScanned::ScanFileWriter& w) {
    MatScanned::PresetValue p[16];
    MatScanned::DataHolder::defaultPreset(p);
    p[13].f = 2.0f;
    p[15].i = 3;
    w.tag(12);
    w.i32(64);
    // The count before it is in bytes: 16 presets of 4 bytes make 64.
    w.raw(p, 64);
    w.tag(23);
    for (int i = 0; i < 16; i++) {
      w.i32(2);
      w.i32(2);
      w.raw("\x10\x20\x30\x40", 4);
    }
  };
  grain.heightField = true;
  add("grain-horizon", grain);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MatScanned::DataHolder h;
  if (!MatScanned::load(h, kalofuzz::asFile(data, size))) return 0;
  // The extra one is the base shot: 201 shots pass, 202 fail.
  kalofuzz::check(h.shots.count >= 1 && h.shots.count <= MatScanned::kMaxRegularShots + 1,
                  "a loaded file outside the shot limits");
  using KUtils::Vector;
  const Vector dirs[] = {Vector(0, 0, 1), normalize(Vector(0.7f, -0.2f, 0.3f)), normalize(Vector(-1, 0.1f, 0.02f))};
  MatScanned::Color out;
  for (const Vector& l : dirs)
    for (const Vector& v : dirs)
      for (int flags : {0, 1, 2, 4, 12}) {
        h.evalBTF(out, 0.37f, -2.5f, l, v, flags);
        h.sampleBTF(out, 0.37f, -2.5f, l, v, flags, 0.61f);
      }
  return 0;
}
