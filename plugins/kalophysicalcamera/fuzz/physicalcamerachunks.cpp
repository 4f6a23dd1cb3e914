// The physical camera's own chunk, as a scene file hands it to its Load: a
// load that succeeds saves again and loads back to the same file version.
#include "camera.h"
#include "kalofuzz.h"
#include "max/io/isave.h"

namespace {

using KaloPhysicalCamera::KaloCamera;

KaloCamera* fresh() {
  return static_cast<KaloCamera*>(static_cast<GenCamera*>(KaloPhysicalCamera::cameraClassDesc()->Create(FALSE)));
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  KaloCamera* c = fresh();
  MemorySave now;
  if (c->Save(&now) != IO_OK) kalofuzz::fail("the camera cannot be saved");
  out.push_back({"physicalcamera_current", now.Bytes()});
  c->DeleteMe();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KaloCamera* c = fresh();
  MemoryLoad in(data, size);
  if (c->Load(&in) == IO_OK) {
    in.RunPostLoadCallbacks();
    const int version = c->fileVersion;
    MemorySave again;
    kalofuzz::check(c->Save(&again) == IO_OK, "a loaded camera cannot be saved");
    KaloCamera* back = fresh();
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    kalofuzz::check(back->Load(&in2) == IO_OK, "a saved camera does not load");
    kalofuzz::check(back->fileVersion == version, "a saved camera loads another file version");
    back->DeleteMe();
  }
  c->DeleteMe();
  return 0;
}
