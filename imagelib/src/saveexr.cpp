// EXR savers of single images: packed pixels as half RGBA, and one channel
// of a pixel source with the render's camera, information and extra
// attributes.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "exrostream.h"
#include "kalo/regionchannelcallback.h"
#include "kimage/exrattributes.h"
#include "kimage/exrhalf.h"
#include "kimage/exrhelpers.h"
#include "kimage/imagelibcore.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

Imf::Compression exrCompressionOf(int setting) {
  return (setting >= 1 && setting <= 10) ? static_cast<Imf::Compression>(setting - 1) : Imf::ZIP_COMPRESSION;
}

}  // namespace

KUtils::ErrorCode SavePackedEXRFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePackedEXRFile";
  if (!pixels || info.width <= 0 || info.height <= 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  initEXRLibrary();
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  RgbaArray rgba;
  if (n > 0x7FFFFFFF || !rgba.resize(static_cast<int>(n))) return saverError(source, KUtils::IMGERR_MEMORY);
  for (std::size_t i = 0; i < n; i++) {
    const std::uint32_t p = pixels[i];
    rgba[static_cast<int>(i)] =
        Imf::Rgba(static_cast<float>((p >> 16) & 0xFF) / 255.0f, static_cast<float>((p >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(p & 0xFF) / 255.0f, static_cast<float>(p >> 24) / 255.0f);
  }
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  try {
    FdOStream stream(out.descriptor(), out.temporaryPath().c_str());
    Imf::Header header(info.width, info.height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::PIZ_COMPRESSION);
    Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, Imf::globalThreadCount());
    file.setFrameBuffer(rgba.get(), 1, static_cast<std::size_t>(info.width));
    file.writePixels(info.height);
  } catch (...) {
    out.abandon();
    return saverError(source, KUtils::IMGERR_WRITE);
  }
  return commitOutput(out, source);
}

KUtils::ErrorCode SaveEXRFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha, int flags,
                                 float pixelAspect) {
  static const char* const source = "SaveEXRFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  initEXRLibrary();
  PixelRowReader rows(pb, channel, alpha, 0, 3, true);
  const int width = rows.width(), height = rows.height();
  const bool hasAlpha = alpha >= 0;
  std::vector<float> floatRow;
  std::vector<std::uint32_t> intRow;
  try {
    floatRow.resize(static_cast<std::size_t>(width) * 4);
    intRow.resize(static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  const ImageSaveSettings& settings = imageSaveSettings();
  ReplacingFile out;
  if (!openOutput(out, name, source, error)) return error;
  try {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
    Imf::Header header(window, window, pixelAspect, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                       exrCompressionOf(settings.exrCompression));
    if (!settings.exrExtraAttributes.empty()) {
      std::string text(settings.exrExtraAttributes.ptr());
      KUtils::ErrorCode parsed = WriteEXRExtraAttributes(header, text.data());
      if (parsed.getHead()) {
        char message[512];
        parsed.getErrorString(message, sizeof message);
        std::fprintf(stderr, "%s\n", message);
      }
    }
    if (settings.exrCamera.present) insertCameraAttributes(header, settings.exrCamera.camera);
    insertInfoAttributes(header, settings.renderInfo);

    const Imf::PixelType type = settings.exrBitsPerChannel == 32 ? Imf::FLOAT : Imf::HALF;
    KUtils::PixelChannelInfo description{0, nullptr, 0};
    const bool integer =
        (flags & 0x40) && pb->getChannelInfo(channel, &description) && description.type == KUtils::kChannelTypeInt;
    // Rows land in a one-row buffer: each slice is based one row up per
    // line written. Half samples are made in place, in the float slots.
    std::string integerName = integer && description.name && *description.name ? description.name : "ID";
    static const char* const colorNames[4] = {"R", "G", "B", "A"};
    const int components = hasAlpha ? 4 : 3;
    if (integer)
      header.channels().insert(integerName, Imf::Channel(Imf::UINT));
    else
      for (int k = 0; k < components; k++) header.channels().insert(colorNames[k], Imf::Channel(type));
    FdOStream stream(out.descriptor(), out.temporaryPath().c_str());
    Imf::OutputFile file(stream, header, Imf::globalThreadCount());
    for (int y = 0; y < height; y++) {
      Imf::FrameBuffer frame;
      if (integer) {
        if (!rows.read(y, KUtils::kPixelGrayInt32, width * 4, intRow.data())) throw KUtils::IMGERR_WRITE;
        char* base = reinterpret_cast<char*>(intRow.data()) - static_cast<std::ptrdiff_t>(y) * width * 4;
        frame.insert(integerName, Imf::Slice(Imf::UINT, base, 4, static_cast<std::size_t>(width) * 4));
      } else {
        if (!rows.read(y, KUtils::kPixelRGBAFloat, width * 16, floatRow.data())) throw KUtils::IMGERR_WRITE;
        if (type == Imf::HALF) convertFloatsToHalf(floatRow.data(), floatRow.size());
        char* base = reinterpret_cast<char*>(floatRow.data()) - static_cast<std::ptrdiff_t>(y) * width * 16;
        for (int k = 0; k < components; k++)
          frame.insert(colorNames[k], Imf::Slice(type, base + 4 * k, 16, static_cast<std::size_t>(width) * 16));
      }
      file.setFrameBuffer(frame);
      file.writePixels(1);
    }
  } catch (KUtils::ImgErrorCode code) {
    out.abandon();
    return saverError(source, code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    out.abandon();
    return saverError(source, KUtils::IMGERR_WRITE);
  } catch (...) {
    out.abandon();
    return saverError(source, KUtils::IMGERR_WRITE);
  }
  return commitOutput(out, source);
}

}  // namespace KImage
