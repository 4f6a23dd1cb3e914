// The colour texture's chunks (host base, the shared swatch gamma) as a
// scene file hands them to its Load: a load that succeeds saves again and
// loads back to the same gamma settings.
#include "colortex.h"
#include "kalofuzz.h"
#include "max/io/isave.h"

using namespace KaloColorTex;

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto* t = new KaloColor();
  MemorySave now;
  if (t->Save(&now) != IO_OK) kalofuzz::fail("the colour texture cannot be saved");
  out.push_back({"color_current", now.Bytes()});
  t->DeleteMe();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* t = new KaloColor();
  MemoryLoad in(data, size);
  if (t->Load(&in) == IO_OK) {
    const int mode = gammaModeGlobal;
    const float value = gammaValueGlobal;
    MemorySave again;
    kalofuzz::check(t->Save(&again) == IO_OK, "a loaded colour texture cannot be saved");
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    kalofuzz::check(t->Load(&in2) == IO_OK, "a saved colour texture does not load");
    kalofuzz::check(gammaModeGlobal == mode, "the gamma mode changes over a save");
    kalofuzz::check(gammaValueGlobal == value || (value != value && gammaValueGlobal != gammaValueGlobal),
                    "the gamma value changes over a save");
  }
  t->DeleteMe();
  return 0;
}
