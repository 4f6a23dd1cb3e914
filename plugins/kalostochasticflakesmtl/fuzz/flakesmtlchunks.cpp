// The stochastic-flakes material's own chunks, as a scene file hands them
// to its Load: a load that succeeds leaves the conversion flag 0 or 1 after
// the post-load procedures (a flag read from the file is kept as read),
// saves again and loads back to the same flag.
#include "kalofuzz.h"
#include "max/io/isave.h"
#include "stochasticflakesmtl.h"

namespace {

using KaloStochasticFlakes::StochasticFlakesMtl;

StochasticFlakesMtl* fresh() {
  return static_cast<StochasticFlakesMtl*>(KaloStochasticFlakes::flakesClassDesc().Create(FALSE));
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  StochasticFlakesMtl* m = fresh();
  MemorySave now;
  if (m->Save(&now) != IO_OK) kalofuzz::fail("the material cannot be saved");
  out.push_back({"flakes_current", now.Bytes()});
  MemorySave old;
  old.BeginChunk(0x4000);
  static_cast<MtlBase*>(m)->MtlBase::Save(&old);
  old.EndChunk();
  out.push_back({"flakes_older", old.Bytes()});
  m->DeleteMe();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StochasticFlakesMtl* m = fresh();
  MemoryLoad in(data, size);
  if (m->Load(&in) == IO_OK) {
    in.RunPostLoadCallbacks();
    const int flag = m->flakeCountConverted;
    MemorySave again;
    kalofuzz::check(m->Save(&again) == IO_OK, "a loaded material cannot be saved");
    StochasticFlakesMtl* back = fresh();
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    kalofuzz::check(back->Load(&in2) == IO_OK, "a saved material does not load");
    kalofuzz::check(back->flakeCountConverted == flag, "a saved material loads another flag");
    back->DeleteMe();
  }
  m->DeleteMe();
  return 0;
}
