// EXR files read back through the render-image reader: the channel groups
// and every group's pixels, whatever the data window says.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kalofuzz.h"
#include "kimage/exrfile.h"
#include "kimage/exrinputstream.h"
#include "kutils/chunkedbuffer.h"

namespace {

kalofuzz::Bytes fileBytes(const std::string& path) { return kalofuzz::takeFile(path); }

kalofuzz::Bytes seedEXR(Imf::Compression compression, bool offsetWindow) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".exr";
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(11, 6));
  const Imath::Box2i data = offsetWindow ? Imath::Box2i(Imath::V2i(-2, 3), Imath::V2i(15, 9)) : display;
  Imf::Header h(display, data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
  const char* names[] = {"R", "G", "B", "A", "Z", "diffuse.R", "diffuse.G", "diffuse.B", "N.X", "N.Y", "id"};
  for (const char* n : names) h.channels().insert(n, Imf::Channel(n[0] == 'i' ? Imf::UINT : Imf::FLOAT));
  const int w = data.max.x - data.min.x + 1, rows = data.max.y - data.min.y + 1;
  std::vector<float> v(static_cast<std::size_t>(w) * rows);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = static_cast<float>(i) * 0.25f;
  std::vector<unsigned> ids(v.size(), 7);
  {
    Imf::OutputFile out(path.c_str(), h);
    Imf::FrameBuffer fb;
    char* base = reinterpret_cast<char*>(v.data()) - (static_cast<std::ptrdiff_t>(data.min.y) * w + data.min.x) * 4;
    char* idBase = reinterpret_cast<char*>(ids.data()) - (static_cast<std::ptrdiff_t>(data.min.y) * w + data.min.x) * 4;
    for (const char* n : names)
      fb.insert(n, n[0] == 'i' ? Imf::Slice(Imf::UINT, idBase, 4, 4 * w) : Imf::Slice(Imf::FLOAT, base, 4, 4 * w));
    out.setFrameBuffer(fb);
    out.writePixels(rows);
  }
  return fileBytes(path);
}

// Every delivered buffer must hold what it says it holds.
struct Receiver : RIFileCallback {
  int setImageInfo(int w, int h, float) override {
    width = w;
    height = h;
    return 1;
  }
  int setChannelCount(int n) override {
    count = n;
    return 1;
  }
  int addChannel(int index, int, int, const char*) override {
    kalofuzz::check(index >= 0 && index < count, "a channel index outside the count");
    return 1;
  }
  int addRegionData(const KUtils::ChunkedBuffer& data, int bytes, int index, int, int, int w, int h, int,
                    int) override {
    kalofuzz::check(index >= 0 && index < count, "pixels of a channel outside the count");
    kalofuzz::check(w == width && h == height, "pixels of another size than the image");
    kalofuzz::check(static_cast<long long>(data.getCapacity()) * data.getElementSize() >= bytes,
                    "fewer pixels than announced");
    // Touching every element of a four-megapixel image through the
    // instrumented accessor cost seconds an input; the last element, the
    // first and a sparse stride over each chunk catch a short buffer as well.
    const int n = w * h;
    unsigned sum = 0;
    if (n > 0) sum += *data.element(0) + *data.element(n - 1);
    for (int i = 0; i < n; i += 4093) sum += *data.element(i);
    (void)sum;
    return 1;
  }
  int width = 0, height = 0, count = 0;
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"exr_zip", seedEXR(Imf::ZIP_COMPRESSION, false)});
  out.push_back({"exr_none_offset", seedEXR(Imf::NO_COMPRESSION, true)});
  out.push_back({"exr_piz", seedEXR(Imf::PIZ_COMPRESSION, false)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  // Images beyond a few million pixels are refused by the fuzzing buffer
  // budget, not by the reader. The header is looked at through the
  // reader's own stream, which refuses what the file cannot hold before
  // OpenEXR allocates for it (OpenEXR's own stream would take an
  // attribute's declared size at its word, a long time for nothing).
  try {
    KImage::EXRInputStream stream(path);
    Imf::InputFile probe(stream, 1);
    const Imath::Box2i d = probe.header().displayWindow();
    const long long area =
        (static_cast<long long>(d.max.x) - d.min.x + 1) * (static_cast<long long>(d.max.y) - d.min.y + 1);
    if (area > (1LL << 22)) return 0;
  } catch (...) {
    return 0;
  }
  ExrFile f(ExrFile::kScanLine);
  if (f.Open(path, nullptr).getHead()) return 0;
  Receiver receiver;
  f.Read(&receiver);
  return 0;
}
