// EXR savers of single images: packed pixels as half RGBA, and one channel
// of a pixel source with the render's camera, information and extra
// attributes.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <algorithm>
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

// Turns two kinds of pixel input into EXR files. Packed 8-bit pixels are expanded to half RGBA in
// memory and written in one call, with fixed PIZ compression and no settings read. A pixel source
// is read in batches of rows, so memory stays bounded for tall images, and its compression, depth
// and attributes come from the save settings. Both paths call initEXRLibrary before other EXR
// work, write through a stream on the opened output's descriptor, and end in commitOutput on
// success or abandon after a failed write.
Imf::Compression exrCompressionOf(int setting) {
  // The setting counts from 1 and the library's enum from 0: setting 4 gives value 3, which is
  // ZIP. Settings outside 1 to 10, such as 0 or 11, fall back to ZIP, so the cast cannot produce a
  // value beyond the enum's first ten.
  return (setting >= 1 && setting <= 10) ? static_cast<Imf::Compression>(setting - 1) : Imf::ZIP_COMPRESSION;
}

}  // namespace

KUtils::ErrorCode SavePackedEXRFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePackedEXRFile";
  if (!pixels || info.width <= 0 || info.height <= 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  initEXRLibrary();
  // Widened before multiplying, since 65536 x 65536 would overflow an int; the next check then
  // refuses counts that the array's int size cannot hold.
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  RgbaArray rgba;
  if (n > 0x7FFFFFFF || !rgba.resize(static_cast<int>(n))) return saverError(source, KUtils::IMGERR_MEMORY);
  for (std::size_t i = 0; i < n; i++) {
    const std::uint32_t p = pixels[i];
    // Alpha is the top byte, then red, green and blue. 0x80FF0000 becomes red 1.0, green and blue
    // 0, alpha 128/255, about 0.502. The bytes are only scaled; no transfer curve is undone.
    rgba[static_cast<int>(i)] =
        Imf::Rgba(static_cast<float>((p >> 16) & 0xFF) / 255.0f, static_cast<float>((p >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(p & 0xFF) / 255.0f, static_cast<float>(p >> 24) / 255.0f);
  }
  return writeRgbaEXRFile(name, source, info.width, info.height, rgba);
}

KUtils::ErrorCode writeRgbaEXRFile(const char* name, const char* source, int width, int height, RgbaArray& rgba) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  try {
    // The stream is declared before the EXR file, so it is destroyed after it: the file's
    // destructor still writes its line offset table through the stream. Both are gone when the try
    // block ends, before commitOutput runs.
    FdOStream stream(out.descriptor(), out.temporaryPath().c_str());
    Imf::Header header(width, height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::PIZ_COMPRESSION);
    Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, Imf::globalThreadCount());
    // Strides here count pixels, not bytes: 1 to the next column, width to the next row.
    file.setFrameBuffer(rgba.get(), 1, static_cast<std::size_t>(width));
    file.writePixels(height);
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
  // A negative alpha index means no alpha. Rows are still read as four floats per pixel; the A
  // channel is just not declared or written.
  const bool hasAlpha = alpha >= 0;
  const ImageSaveSettings& settings = imageSaveSettings();
  const Imf::Compression compression = exrCompressionOf(settings.exrCompression);
  // Rows are handed over in batches of whole compression chunks, one chunk
  // per OpenEXR thread, so that the chunks are compressed side by side.
  static const int chunkLines[10] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  const int threads = Imf::globalThreadCount() > 0 ? Imf::globalThreadCount() : 1;
  // The table is indexed by the enum value. ZIP has 16 lines a chunk, so 8 threads give 128 rows.
  // The loop below halves this while the rows exceed 16 MiB: at width 16384, 128 rows take 32 MiB,
  // so 64 are used.
  int batch = chunkLines[static_cast<int>(compression) % 10] * threads;
  while (batch > 1 && static_cast<std::size_t>(batch) * width * 16 > (std::size_t{16} << 20)) batch /= 2;
  if (batch > height) batch = height;
  std::vector<float> floatRows;
  std::vector<std::uint32_t> intRows;
  try {
    // Both buffers are allocated before the output is opened, so running out of memory here leaves
    // nothing to abandon.
    floatRows.resize(static_cast<std::size_t>(width) * 4 * batch);
    intRows.resize(static_cast<std::size_t>(width) * batch);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  ReplacingFile out;
  if (!openOutput(out, name, source, error)) return error;
  try {
    // EXR windows include their maximum corner, hence the minus one: width 640 spans 0 to 639.
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
    Imf::Header header(window, window, pixelAspect, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    if (!settings.exrExtraAttributes.empty()) {
      // The parser is given a writable copy, so the stored setting stays as it is. A parse error
      // is printed and the save goes on.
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

    // Only a setting of exactly 32 gives full floats; other values give half.
    const Imf::PixelType type = settings.exrBitsPerChannel == 32 ? Imf::FLOAT : Imf::HALF;
    KUtils::PixelChannelInfo description{0, nullptr, 0};
    // The order of the tests matters: description is filled by getChannelInfo, so its type is
    // looked at only after that call succeeded. An integer channel is stored alone as UINT, under
    // its own name or "ID", without colour channels.
    const bool integer =
        (flags & 0x40) && pb->getChannelInfo(channel, &description) && description.type == KUtils::kChannelTypeInt;
    // Rows land in the batch buffer: its slices are based so that line y0
    // of the batch is its first row. Half samples are made in place, in the
    // float slots.
    std::string integerName = integer && description.name && *description.name ? description.name : "ID";
    static const char* const colorNames[4] = {"R", "G", "B", "A"};
    const int components = hasAlpha ? 4 : 3;
    if (integer)
      header.channels().insert(integerName, Imf::Channel(Imf::UINT));
    else
      for (int k = 0; k < components; k++) header.channels().insert(colorNames[k], Imf::Channel(type));
    FdOStream stream(out.descriptor(), out.temporaryPath().c_str());
    Imf::OutputFile file(stream, header, Imf::globalThreadCount());
    const std::size_t intRow = static_cast<std::size_t>(width) * 4, floatRow = static_cast<std::size_t>(width) * 16;
    for (int y0 = 0; y0 < height; y0 += batch) {
      // The last batch may be short: 100 rows in batches of 64 give 64, then 36.
      const int k = std::min(batch, height - y0);
      Imf::FrameBuffer frame;
      if (integer) {
        char* rows8 = reinterpret_cast<char*>(intRows.data());
        for (int t = 0; t < k; t++)
          if (!rows.read(y0 + t, KUtils::kPixelGrayInt32, width * 4, rows8 + intRow * t)) throw KUtils::IMGERR_WRITE;
        frame.insert(integerName, Imf::Slice(Imf::UINT, rows8 - static_cast<std::ptrdiff_t>(y0) * intRow, 4, intRow));
      } else {
        char* rows8 = reinterpret_cast<char*>(floatRows.data());
        for (int t = 0; t < k; t++)
          if (!rows.read(y0 + t, KUtils::kPixelRGBAFloat, width * 16, rows8 + floatRow * t)) throw KUtils::IMGERR_WRITE;
        // A half fills the first two bytes of its four-byte slot, so the channel offsets of 4 * c
        // and the 16-byte pixel stride below serve both sample types.
        if (type == Imf::HALF) convertFloatsToHalf(floatRows.data(), static_cast<std::size_t>(width) * 4 * k);
        char* base = rows8 - static_cast<std::ptrdiff_t>(y0) * floatRow;
        for (int c = 0; c < components; c++) frame.insert(colorNames[c], Imf::Slice(type, base + 4 * c, 16, floatRow));
      }
      file.setFrameBuffer(frame);
      // Continues at the line after the previous call's last, so batches must come in rising order
      // without gaps.
      file.writePixels(k);
    }
  } catch (KUtils::ImgErrorCode code) {
    // Thrown by the row reads above; this handler keeps their code, while library exceptions in
    // the handlers below are reported as write errors.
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
