// A region's bytes as a client receives them from a render server: whatever
// their trailer claims, the export reads no byte outside the buffer, hands
// the region behind it no more than it was given, and writes into its map
// only a tile inside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/fragment.h"
#include "kalo/regionchannelcallback.h"
#include "kalofuzz.h"
#include "stereocamera/shademapexport.h"

namespace {

using namespace KUtils;

// Answers the same path for every frame number and always reports success, so each frame the
// export begins has a file name to work with.
struct Source : KaloStereo::ShadeMapSource {
  std::string path;
  int getDeepOutput() override { return 0; }
  bool getShadeMapPath(int, std::string& out) override {
    out = path;
    return true;
  }
  int getFloatOutput() override { return 1; }
  int getKlstCompression() override { return 0; }
  int getExrCompression() override { return 2; }
};

// Stands in the chain behind the export and records what reaches it. `from` stays null until
// setBuffer is called, which lets a caller tell "never handed on" from "handed on with 0 bytes".
struct Behind : OutputRegion {
  std::size_t given = 0;
  const unsigned char* from = nullptr;
  Fragment* newFragment() override { return nullptr; }
  int deleteFragment(Fragment*) override { return 0; }
  void getRegion(RegionRect*) override {}
  void setRegion(const RegionRect*) override {}
  void storeFragments(int, int, FragmentList*) override {}
  void clearBuffers() override {}
  int resetPools() override { return 0; }
  int getBuffer(void* out, int size) override {
    // A null buffer asks for the size alone, 16 bytes here. Otherwise exactly `size` bytes are
    // zeroed, so the caller must own that many.
    if (!out) return 16;
    std::memset(out, 0, std::size_t(size));
    return 1;
  }
  ErrorCode setBuffer(const void* in, std::size_t size) override {
    // Keeps the pointer without reading or copying, so it is only good while the caller's buffer
    // lives.
    from = static_cast<const unsigned char*>(in);
    given = size;
    return ErrorCode();
  }
};

// One 16 x 16 frame of one tile.
struct Client {
  KaloSequenceData seq;
  Source source;
  // Declared after `seq` and `source`, whose addresses setup receives, so it is destroyed before
  // them.
  KaloStereo::ShadeMapExport exporter;
  Behind behind;
  KaloFrameData frame;
  OutputRegion* plug = nullptr;
  Client(int server, const std::string& path) {
    source.path = path;
    exporter.setup(&seq, &source, -1);
    // The role has to be set before beginFrame, since it decides whether the frame's tiles stay in
    // memory.
    exporter.setServer(server);
    frame.width = frame.height = 16;
    exporter.beginFrame(frame);
    plug = exporter.newOutputRegion(behind, 0);
    exporter.regionStart(RegionRect{0, 0, 16, 16, 16, 16}, 0);
  }
  ~Client() {
    // The region wraps `behind` and belongs to the exporter, so it goes back before the frame ends
    // and before either member is destroyed.
    exporter.releaseOutputRegion(plug, 0);
    exporter.endFrame(frame);
  }
};

std::string tempFile(const char* name) {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_region_" + name;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  Client server(1, tempFile("server.klsm"));
  // The stored values come through getValue; getResult answers zeros and the pointer getters null.
  struct Sample : Fragment {
    float weight = 1.0f;
    int getID() const override { return id; }
    void setID(int i) override { id = i; }
    void accumulate(const Fragment&, const float*, int) override {}
    void scale(const float*, int) override {}
    void setColor(const float*) override {}
    void getValueByIndex(int, void*) const override {}
    void setValueByIndex(int, const void*) override {}
    void* getValuePtrByIndex(int) override { return nullptr; }
    // The built-in channels at their own sizes: one value of weight, depth
    // and render id, a colour of the others.
    void getValue(int alias, void* o) const override {
      const float colour[3] = {0.25f, 0.5f, 0.75f};
      const float depth = 3.0f;
      const std::int32_t renderId = 2;
      if (alias == kAliasWeight)
        std::memcpy(o, &weight, 4);
      else if (alias == kAliasDepth)
        std::memcpy(o, &depth, 4);
      else if (alias == kAliasRenderID)
        std::memcpy(o, &renderId, 4);
      else
        std::memcpy(o, colour, 12);
    }
    void setValue(int, const void*) override {}
    void* getValuePtr(int) override { return nullptr; }
    void clear(int) override {}
    void applyColorMapping(ColorMapper*, int, double, void*) override {}
    void getResult(float o[4]) const override { o[0] = o[1] = o[2] = o[3] = 0; }
  } sample;
  sample.id = 2;
  FragmentList list;
  list.first = &sample;
  // Pixel (3, 4) lies inside the 16 x 16 region started for slot 0. The list points at a local,
  // and Behind's deleteFragment frees nothing.
  server.plug->storeFragments(3, 4, &list);
  // The first call only measures, the second fills. A result of 0 or less leaves an empty seed.
  const int need = server.plug->getBuffer(nullptr, 0);
  kalofuzz::Bytes bytes(std::size_t(need > 0 ? need : 0));
  if (need > 0) server.plug->getBuffer(bytes.data(), need);
  out.push_back({"server_region", bytes});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = tempFile("client.klsm");
  // A fresh client per input keeps one input's state from reaching the next.
  Client client(0, path);
  client.plug->setBuffer(data, size);
  kalofuzz::check(client.behind.given <= size, "more handed on than given");
  // With a non-empty input this also fails when setBuffer never reached `behind`, as `from` is
  // then still null: even a malformed trailer must not stop the region. An empty input has no
  // bytes to locate, so its pointer is not compared.
  kalofuzz::check(size == 0 || client.behind.from == data, "the region's bytes moved");
  return 0;
}
