/*
 * Runs a host program on a scene and reads its EXR twice, once as half-float RGBA and once channel
 * by channel as floats. renderToExr sets the picture's size before calling readChannels, which
 * sizes its buffers by it. The result's ok flag turns true only after both reads.
 */
#include "scenetests/rendered.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include <sys/wait.h>

#include <cstdio>

#include "scenetests/scenetests.h"

namespace scenetests {

namespace {

// Every channel of the file as floats, by name.
void readChannels(const std::string& path, Rendered& r) {
  Imf::InputFile in(path.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  Imf::FrameBuffer fb;
  for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) {
    std::vector<float>& v = r.channels[it.name()];
    v.assign(std::size_t(r.w) * std::size_t(r.h), 0.0f);
    // OpenEXR addresses pixels by data window coordinates, so the base is shifted back by the
    // window's corner. With min (2, 1) and width 10 it is data - 12, and pixel (2, 1) lands on
    // element 0.
    fb.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data() - dw.min.x - dw.min.y * r.w),
                                    sizeof(float), sizeof(float) * std::size_t(r.w)));
  }
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
}

}  // namespace

Rendered renderToExr(const std::string& name, const std::string& json, const std::string& environment, int exitStatus,
                     int year) {
  const std::string input = hosttest::writeTemp(name + ".json", json);
  const std::string exr = hosttest::tempPath(name + ".exr");
  // Without this, a picture left by an earlier run could be read as this one's.
  std::remove(exr.c_str());
  std::string command = host(year) + " render " + kalotest::pluginDir() + " " + input + " -o " + exr;
  if (!environment.empty()) command = environment + " " + command;
  int status = 0;
  Rendered r;
  r.log = runCommand(command, status);
  std::remove(input.c_str());
  // A host killed by a signal has no exit status, hence WIFEXITED first.
  const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == exitStatus;
  EXPECT_TRUE(ended) << "exit status " << status << "\n" << r.log;
  // The caller gets the log, with ok false and a size of 0 x 0.
  if (!ended) return r;
  Imf::RgbaInputFile in(exr.c_str());
  const Imath::Box2i dw = in.dataWindow();
  r.w = dw.max.x - dw.min.x + 1;
  r.h = dw.max.y - dw.min.y + 1;
  Imf::Array2D<Imf::Rgba> px(r.h, r.w);
  in.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * r.w, 1, std::size_t(r.w));
  in.readPixels(dw.min.y, dw.max.y);
  readChannels(exr, r);
  std::remove(exr.c_str());
  r.rgba.reserve(std::size_t(r.w) * std::size_t(r.h) * 4);
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++)
      for (float v : {float(px[y][x].r), float(px[y][x].g), float(px[y][x].b), float(px[y][x].a)}) r.rgba.push_back(v);
  r.ok = true;
  return r;
}

}  // namespace scenetests
