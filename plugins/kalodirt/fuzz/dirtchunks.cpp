// The dirt texture's chunks (host base, node lists, marker) as a scene file
// hands them to its Load: a load that succeeds saves again and loads back
// with the same marker.
#include "dirt.h"
#include "kalofuzz.h"
#include "max/io/isave.h"

using KaloDirt::KaloDirtTex;

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto* t = new KaloDirtTex();
  MemorySave now;
  if (t->Save(&now) != IO_OK) kalofuzz::fail("the dirt texture cannot be saved");
  out.push_back({"dirt_current", now.Bytes()});
  t->DeleteMe();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* t = new KaloDirtTex();
  MemoryLoad in(data, size);
  if (t->Load(&in) == IO_OK) {
    in.RunPostLoadCallbacks();
    MemorySave again;
    kalofuzz::check(t->Save(&again) == IO_OK, "a loaded dirt texture cannot be saved");
    auto* back = new KaloDirtTex();
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    kalofuzz::check(back->Load(&in2) == IO_OK, "a saved dirt texture does not load");
    in2.RunPostLoadCallbacks();
    kalofuzz::check(back->loadVersion == t->loadVersion, "a saved dirt texture loads another marker");
    back->DeleteMe();
  }
  t->DeleteMe();
  return 0;
}
