// kaloimages images IMAGE OUTDIR [PLAYER]
//
// The image side of a render, on a picture the demo rendered: the picture is
// read back, handed to the frame buffer region by region from four threads
// and written as a raw render image and as an EXR, saved in every format the
// savers write and read back through the loaders, made into a mip-mapped
// texture and looked up, and, given the player program, shown to the image
// player through shared memory.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "floatimage.h"
#include "kalo/channels/imagechannels.h"
#include "kalopdplayer/launcher.h"
#include "kbitmaps/bitmapfactory.h"
#include "kimage/imageload.h"
#include "kimage/imagesavers.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"
#include "srgbpixels.h"

namespace fs = std::filesystem;
using kaloimages::FloatImage;
using kaloimages::srgbEncoded;
using kaloimages::SrgbPixels;

namespace {

// An error's message for printing: its text may have no buffer, and printf
// must not be given a null string.
std::string errorText(const KUtils::ErrorCode& e) {
  const KUtils::CharString text = e.getErrorString();
  return text.ptr() ? text.ptr() : "";
}

struct Channels {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  Channels() {
    list.append(&color);
    list.append(&alpha);
  }
};

// One render of the picture into the frame buffer: 64-pixel buckets from
// four threads, then the close that puts the file in place.
bool renderCycle(KFBCore& core, Channels& ch, const FloatImage& image, int outputKind, const std::string& path) {
  KFBSettings s;
  s.width = s.fileWidth = image.width;
  s.height = s.fileHeight = image.height;
  s.outputKind = outputKind;
  core.resetOutput();
  if (core.setupImage(kfbKeepImage | kfbWriteFiles, &s, &ch.list) != 0) return false;
  KUtils::ErrorCode e = core.openOutput(path.c_str(), false, 1, nullptr, nullptr, nullptr, nullptr, 4, false, false);
  if (e.getHead()) {
    std::printf("  FAILED: %s\n", errorText(e).c_str());
    return false;
  }
  const int bx = (image.width + 63) / 64, by = (image.height + 63) / 64;
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int k; (k = next++) < bx * by;) {
        const int x0 = (k % bx) * 64, y0 = (k / bx) * 64;
        const int x1 = std::min(x0 + 64, image.width), y1 = std::min(y0 + 64, image.height);
        KUtils::KLRegionData* r = new KUtils::KLRegionData();
        r->setChannels(ch.list);
        const KUtils::RegionRect rect{x0, y0, x1, y1, x1 - x0, y1 - y0};
        r->setRegion(&rect);
        r->allocateBuffers();
        for (int y = y0; y < y1; y++)
          for (int x = x0; x < x1; x++) {
            const float* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const int i = (x - x0) + (y - y0) * (x1 - x0);
            float* c = reinterpret_cast<float*>(r->getChannelBuffer(0)->element(i));
            float* a = reinterpret_cast<float*>(r->getChannelBuffer(1)->element(i));
            c[0] = p[0];
            c[1] = p[1];
            c[2] = p[2];
            a[0] = a[1] = a[2] = p[3];
          }
        if (core.SetRegion(r, 0, 0).getHead()) failures++;
        delete r;
      }
    });
  for (auto& t : threads) t.join();
  e = core.closeOutput();
  if (e.getHead() || failures) {
    std::printf("  FAILED: %s\n", e.getHead() ? errorText(e).c_str() : "a region was refused");
    return false;
  }
  std::printf("  %s: %d x %d in %d buckets from 4 threads, %lld bytes\n", path.c_str(), image.width, image.height,
              bx * by, static_cast<long long>(fs::file_size(path)));
  return true;
}

// The largest colour difference between two pictures, in 1/255 steps of
// values clamped to [0, 1] (what an 8-bit file can hold).
// Also the peak signal-to-noise ratio in dB (infinite for equal pictures).
double largestDifference(const FloatImage& a, const FloatImage& b, double& psnr) {
  psnr = 0;
  if (a.width != b.width || a.height != b.height) return 1e9;
  auto clamped = [](float v) { return std::min(std::max(v, 0.0f), 1.0f); };
  double worst = 0, squares = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i++)
    if (i % 4 != 3) {
      const double d = (clamped(a.pixels[i]) - clamped(b.pixels[i])) * 255.0;
      worst = std::max(worst, std::fabs(d));
      squares += d * d;
      n++;
    }
  psnr = squares > 0 ? 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(n))) : INFINITY;
  return worst;
}

}  // namespace

int imagesCommand(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kaloimages images IMAGE OUTDIR [PLAYER]\n");
    return 2;
  }
  const std::string input = argv[2], out = argv[3];
  const char* player = argc > 4 ? argv[4] : nullptr;
  int rc = 0;

  FloatImage picture(true);
  IMGINFO info;
  KUtils::ErrorCode e = KImage::LoadImageFile(input.c_str(), picture, &info);
  if (e.getHead()) {
    std::fprintf(stderr, "kaloimages images: %s\n", errorText(e).c_str());
    return 1;
  }
  std::printf("Image %s: %d x %d, %d channels, %d bits per pixel\n", input.c_str(), info.width, info.height,
              info.channels, info.bitsPerPixel);
  fs::create_directories(out + "/images");

  std::printf("Frame buffer:\n");
  Channels ch;
  KFBCore core;
  // A previous run's files go first: a write that fails now must not leave
  // an older file to be read back as this run's.
  const std::string rawPath = out + "/framebuffer.klimg", exrOut = out + "/framebuffer.exr";
  std::error_code gone;
  fs::remove(rawPath, gone);
  fs::remove(exrOut, gone);
  const bool rawWritten = renderCycle(core, ch, picture, 0, rawPath);
  if (!rawWritten) rc = 1;
  if (!renderCycle(core, ch, picture, 1, exrOut)) rc = 1;
  if (rawWritten) {
    KFBCore reader;
    reader.loadRawImage(rawPath.c_str());
    std::printf("  read back: %d x %d, %d channels\n", reader.getImageWidth(), reader.getImageHeight(),
                reader.hasImage() ? reader.acquireImage()->channelCount() : 0);
    reader.releaseImage();
  } else {
    std::printf("  read back: skipped, %s was not written\n", rawPath.c_str());
  }

  std::printf("Savers and loaders:\n");
  KUtils::KLRegionData* image = core.acquireImage();
  // The 8-bit files hold what a display shows (sRGB, as the render's own
  // pictures and the PNG's sRGB chunk say); the float files the linear
  // values.
  struct Format {
    const char* ext;
    KUtils::ErrorCode (*save)(const char*, KUtils::PixelBufferInterface*, int, int, int);
    bool display;
  } formats[] = {{"png", KImage::SavePNGFile_pb, true}, {"tif", KImage::SaveTIFFile_pb, true},
                 {"jpg", KImage::SaveJPGFile_pb, true}, {"tga", KImage::SaveTGAFile_pb, true},
                 {"bmp", KImage::SaveBMPFile_pb, true}, {"sgi", KImage::SaveSGIFile_pb, true},
                 {"pic", KImage::SavePICFile_pb, true}, {"hdr", KImage::SaveHDRFile_pb, false}};
  SrgbPixels shown(*image, 0);
  std::vector<std::pair<std::string, bool>> saved;
  for (const Format& f : formats) {
    const std::string path = out + "/images/framebuffer." + f.ext;
    fs::remove(path, gone);
    e = f.save(path.c_str(), f.display ? static_cast<KUtils::PixelBufferInterface*>(&shown) : image, 0, 1, 0);
    if (!e.getHead())
      saved.emplace_back(path, f.display);
    else {
      std::printf("  %s: FAILED %s\n", f.ext, errorText(e).c_str());
      rc = 1;
    }
  }
  const std::string exrPath = out + "/images/framebuffer.exr";
  fs::remove(exrPath, gone);
  e = KImage::SaveEXRFile_pb(exrPath.c_str(), image, 0, 1, 0, 1.0f);
  if (!e.getHead()) {
    saved.emplace_back(exrPath, false);
  } else {
    std::printf("  exr: FAILED %s\n", errorText(e).c_str());
    rc = 1;
  }
  core.releaseImage();
  // The picture as the 8-bit files should hold it.
  FloatImage pictureShown = picture;
  for (std::size_t i = 0; i < pictureShown.pixels.size(); i++)
    if (i % 4 != 3) pictureShown.pixels[i] = srgbEncoded(pictureShown.pixels[i]);
  for (const auto& [path, display] : saved) {
    FloatImage back(false);
    IMGINFO backInfo;
    e = KImage::LoadImageFile(path.c_str(), back, &backInfo);
    if (e.getHead()) {
      std::printf("  %s: FAILED to read back: %s\n", path.c_str(), errorText(e).c_str());
      rc = 1;
      continue;
    }
    double psnr;
    const double worst = largestDifference(display ? pictureShown : picture, back, psnr);
    std::printf("  %-34s %7lld bytes, read back %d x %d, largest difference %6.2f/255, PSNR %5.1f dB\n", path.c_str(),
                static_cast<long long>(fs::file_size(path)), back.width, back.height, worst, psnr);
  }

  std::printf("Texture:\n");
  const std::string texturePath = out + "/images/framebuffer.png";
  KUtils::MipMapBmpFloatBuf* texture = KUtils::createBitmapBuffer(nullptr, nullptr, texturePath.c_str());
  if (!texture || texture->load(texturePath.c_str(), nullptr, nullptr, 0).getHead()) {
    std::printf("  FAILED to load %s as a texture\n", texturePath.c_str());
    rc = 1;
  } else {
    texture->prepareMipMaps(1);
    char name[64];
    std::printf("  %s: %s, %d x %d, %d levels\n", texturePath.c_str(), texture->getName(name, sizeof(name)),
                texture->getWidth(), texture->getHeight(), texture->getLevelCount());
    const KUtils::TexUV centre{0.5f, 0.5f};
    const float du[] = {0.0f, 0.01f, 0.1f};
    for (float d : du) {
      KUtils::AColor c;
      texture->getFilteredColor(c, centre, KUtils::TexUV{d, 0}, KUtils::TexUV{0, d}, 1);
      std::printf("  filtered at the centre, footprint %.2f: (%.4f, %.4f, %.4f, %.4f)\n", d, c.r, c.g, c.b, c.a);
    }
  }
  delete texture;

  if (player) {
    std::printf("Image player:\n");
    const std::string shown = out + "/player";
    fs::remove_all(shown);
    fs::create_directories(shown);
    const std::string launcher =
        KaloPDPlayer::writeLauncher(fs::absolute(player).string(), fs::absolute(shown).string());
    core.setPlayerPath(launcher.c_str());
    e = core.linkPDPlayer(1);
    if (e.getHead()) {
      std::printf("  FAILED: %s\n", errorText(e).c_str());
      rc = 1;
    } else {
      const std::string report = shown + "/report.txt";
      for (int i = 0; i < 200 && !fs::exists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(report);
      std::string line;
      bool any = false;
      while (std::getline(in, line)) {
        std::printf("  %s\n", line.c_str());
        any = true;
      }
      if (!any) {
        std::printf("  FAILED: the player wrote no report\n");
        rc = 1;
      }
    }
    core.unlinkPDPlayer();
  }
  return rc;
}
