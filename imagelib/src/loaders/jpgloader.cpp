// JPEG through libjpeg, row by row into packed pixels. CMYK (and YCCK)
// files are turned into RGB; grey files into grey RGB.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "kimage/codeccallbacks.h"
#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"

// jerror.h after jpeglib.h (through codeccallbacks.h).
#include <jerror.h>

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

struct JPGErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int code = 0;
  bool truncated = false;
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JPGErrorManager*>(cinfo->err);
  // Data used up before the image ended is a short read, the rest damage.
  e->code = cinfo->err->msg_code == JERR_INPUT_EMPTY || e->truncated ? KUtils::IMGERR_READ : KUtils::IMGERR_FORMAT;
  std::longjmp(e->jump, 1);
}

// Nothing is printed. A file that ends early is only a warning to libjpeg
// (it pads the image with grey); here it is a short read.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JPGErrorManager*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

void jpegOutputMessage(j_common_ptr) {}

// Everything the decoding touches lives here, outside the frame that setjmp
// returns into.
struct JPGReader {
  jpeg_decompress_struct cinfo;
  JPGErrorManager error;
  bool created = false;
  ~JPGReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

inline std::uint8_t mul255(int a, int b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// Source installed by setup; reads the header and, with a target, the image.
// fileBytes: the whole file's size, -1 when unknown.
KUtils::ErrorCode readJPG(JPGReader& r, void (*setup)(j_decompress_ptr, void*), void* source, std::int64_t fileBytes,
                          ImgBuffer* target, IMGINFO* out) {
  std::memset(&r.cinfo, 0, sizeof r.cinfo);
  r.cinfo.err = jpeg_std_error(&r.error.pub);
  r.error.pub.error_exit = jpegErrorExit;
  r.error.pub.emit_message = jpegEmitMessage;
  r.error.pub.output_message = jpegOutputMessage;
  if (setjmp(r.error.jump)) return err(r.error.code);
  jpeg_create_decompress(&r.cinfo);
  r.created = true;
  setup(&r.cinfo, source);
  jpeg_read_header(&r.cinfo, TRUE);
  if (!target) {
    if (out) {
      out->width = static_cast<int>(r.cinfo.image_width);
      out->height = static_cast<int>(r.cinfo.image_height);
      out->bitsPerPixel = 128;
      out->channels = 4;
      out->bytesPerPixel = 16;
    }
    return {};
  }
  {
    // Checked before the decoder sizes its own buffers (a progressive file
    // keeps every coefficient): each 8 x 8 block of the picture takes at
    // least one bit of some scan.
    const std::int64_t w = r.cinfo.image_width, h = r.cinfo.image_height;
    KUtils::ErrorCode e = checkImageSize("LoadJPGFile", w, h, fileBytes, ((w + 7) / 8) * ((h + 7) / 8) / 8);
    if (e.getHead()) return e;
  }
  const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) r.cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&r.cinfo);
  const int components = r.cinfo.output_components;
  if (components != 1 && components != 3 && components != 4) return err(KUtils::IMGERR_FORMAT);
  const int width = static_cast<int>(r.cinfo.output_width);
  const int height = static_cast<int>(r.cinfo.output_height);
  if (!isLoadableImageSize(width, height)) return err(KUtils::IMGERR_MEMORY);
  JSAMPARRAY row = (*r.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r.cinfo), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(width * components), 1);
  {
    KUtils::ErrorCode e = allocateImage("LoadJPGFile", *target, width, height);
    if (e.getHead()) return e;
  }
  // Adobe's writers store CMYK inverted (255 is no ink); others store ink.
  const bool inverted = r.cinfo.saw_Adobe_marker;
  while (r.cinfo.output_scanline < r.cinfo.output_height) {
    if (jpeg_read_scanlines(&r.cinfo, row, 1) != 1) return err(KUtils::IMGERR_READ);
    if (r.error.truncated) return err(KUtils::IMGERR_READ);
    const int y = static_cast<int>(r.cinfo.output_scanline) - 1;
    const JSAMPLE* p = row[0];
    for (int x = 0; x < width; x++, p += components) {
      std::uint32_t v;
      if (components == 1) {
        v = 0xFF000000u | p[0] * 0x010101u;
      } else if (components == 3) {
        v = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
      } else {
        int c = p[0], m = p[1], ye = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        v = 0xFF000000u | static_cast<std::uint32_t>(mul255(c, k)) << 16 |
            static_cast<std::uint32_t>(mul255(m, k)) << 8 | mul255(ye, k);
      }
      target->setPixel8(x, y, v);
    }
  }
  jpeg_finish_decompress(&r.cinfo);
  if (r.error.truncated) return err(KUtils::IMGERR_READ);
  if (out) {
    // What the target holds: CMYK arrives as RGB.
    const int channels = components == 4 ? 3 : components;
    out->width = width;
    out->height = height;
    out->bitsPerPixel = channels * 8;
    out->channels = channels;
    out->bytesPerPixel = channels * 4;
  }
  return {};
}

void fileSource(j_decompress_ptr cinfo, void* file) { jpegFileSource(cinfo, static_cast<FILE*>(file)); }

struct MemoryBlock {
  const unsigned char* data;
  std::size_t size;
};
void memorySource(j_decompress_ptr cinfo, void* block) {
  const auto* b = static_cast<MemoryBlock*>(block);
  jpegMemSource(cinfo, b->data, b->size);
}

KUtils::ErrorCode loadJPGFile(const char* source, const char* name, ImgBuffer* target, IMGINFO* out) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure(source);
  KUtils::ErrorCode result;
  {
    JPGReader r;
    result = readJPG(r, fileSource, f, fileSizeOf(name), target, out);
  }
  std::fclose(f);
  return result;
}

KUtils::ErrorCode loadJPGArray(const void* data, std::size_t size, ImgBuffer* target, IMGINFO* out) {
  if (!data || size == 0) {
    return KUtils::makeImgErrorMsg(target ? "LoadJPGArray" : "LoadJPGArrayHeader", KUtils::IMGERR_MEMORY,
                                   "Can't read NULL JPEG data");
  }
  MemoryBlock block{static_cast<const unsigned char*>(data), size};
  JPGReader r;
  return readJPG(r, memorySource, &block, static_cast<std::int64_t>(size), target, out);
}

}  // namespace

KUtils::ErrorCode LoadJPGHeader(const char* name, IMGINFO* info) {
  return loadJPGFile("LoadJPGHeader", name, nullptr, info);
}

KUtils::ErrorCode LoadJPGFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  return loadJPGFile("LoadJPGFile", name, &target, info);
}

KUtils::ErrorCode LoadJPGArrayHeader(const void* data, std::size_t size, IMGINFO* info) {
  return loadJPGArray(data, size, nullptr, info);
}

KUtils::ErrorCode LoadJPGArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info) {
  return loadJPGArray(data, size, &target, info);
}

}  // namespace KImage
