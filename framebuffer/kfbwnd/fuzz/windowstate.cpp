// The window-state stream on any bytes: loaded into a window made as the
// renderer's frame buffer makes it (over the frame buffer's own GUI
// handler, no display), so that the record is applied and the blob read
// into the panels. A refused state changes nothing; an accepted one saves
// again without reading past what it holds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kalofuzz.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "krender/kfbguihandler.h"
#include "kutils/memorystream.h"

namespace {

struct Window : KFBWnd {
  void onDetached() override {}
};

kalofuzz::Bytes contents(PMemStream& s) {
  kalofuzz::Bytes out(static_cast<std::size_t>(s.getSize()));
  s.open();
  int n = 0;
  if (!out.empty()) s.read(out.data(), static_cast<int>(out.size()), n);
  return out;
}

Window& window() {
  static std::unique_ptr<GUIHandler> gui = KaloRenderer::createFrameBufferGuiHandler();
  static Window* w = [] {
    auto* made = new Window();
    made->create(gui.get(), nullptr, "Kalo frame buffer", 0x27);
    return made;
  }();
  return *w;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  Window& w = window();
  PMemStream s(1000);
  w.saveState(&s);
  out.push_back({"saved_v14", contents(s)});
  w.stamp.setText("Frame %frame");
  KFBLensSettings lens;
  lens.glareImage = "glare.png";
  lens.glareOn = 1;
  if (LensEffectsWnd* panel = w.getLensPanel()) panel->setSettings(lens);
  PMemStream t(1000);
  w.saveState(&t);
  out.push_back({"saved_stamp_lens", contents(t)});
  // An older record: the first eleven fields and an empty blob.
  kalofuzz::Bytes v3(12 * 4, 0);
  v3[0] = 3;
  out.push_back({"v3", v3});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Window& w = window();
  std::vector<unsigned char> copy(data, data + size);
  PBufStream in;
  in.setBuffer(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
  in.open();
  const KFBStateRecord before = w.stateRecord;
  w.loadState(&in);
  kalofuzz::check(in.tell() <= std::int64_t(size), "the reader stays within the stream");
  std::int32_t version = 0;
  if (size >= 4) std::memcpy(&version, data, 4);
  if (size > 0 && version > KFBWnd::kStateVersion)
    kalofuzz::check(before.windowX == w.stateRecord.windowX && before.savedFlags == w.stateRecord.savedFlags &&
                        before.version == w.stateRecord.version && before.geometryValid == w.stateRecord.geometryValid,
                    "a newer record changes nothing");
  PMemStream again(1000);
  w.saveState(&again);
  return 0;
}
