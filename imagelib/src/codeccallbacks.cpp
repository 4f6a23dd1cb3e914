/*
 * Feeds libjpeg from memory or a FILE, and libpng from a PStream. jpegMemSource and jpegFileSource
 * install callbacks in the decompressor, and libjpeg calls these whenever it needs bytes. The
 * memory source has everything at hand from the start, so a request for more is an error, while
 * the file source refills its own buffer. Failures leave through the libraries' error handlers,
 * which must not return.
 */
#include "kimage/codeccallbacks.h"

#include <jerror.h>

namespace KImage {

void jpegMemNoOp(j_decompress_ptr) {}

boolean jpegMemFillInputBuffer(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EMPTY);
  return TRUE;
}

void jpegMemSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
    ERREXIT(cinfo, JERR_INPUT_EMPTY);
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void jpegMemSource(j_decompress_ptr cinfo, const unsigned char* data, std::size_t size) {
  // The permanent pool lives until the decompressor is destroyed, so later images on the same one
  // reuse this record.
  if (!cinfo->src)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
  jpeg_source_mgr* src = cinfo->src;
  src->init_source = jpegMemNoOp;
  src->term_source = jpegMemNoOp;
  src->fill_input_buffer = jpegMemFillInputBuffer;
  src->skip_input_data = jpegMemSkipInputData;
  src->resync_to_restart = jpeg_resync_to_restart;
  // The data is not copied and has to stay in place until decoding ends.
  src->next_input_byte = data;
  src->bytes_in_buffer = size;
}

namespace {

// pub has to stay the first member, because cinfo->src points to it and is cast back to the whole
// record.
struct FileSource {
  jpeg_source_mgr pub;
  std::FILE* file;
  bool startOfFile;
  bool atEnd;
  JOCTET buffer[4096];
};

void jpegFileInit(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<FileSource*>(cinfo->src);
  s->startOfFile = true;
  s->atEnd = false;
}

boolean jpegFileFill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<FileSource*>(cinfo->src);
  std::size_t n = s->atEnd ? 0 : std::fread(s->buffer, 1, sizeof s->buffer, s->file);
  if (n == 0) {
    // A file without a single byte is an error. One that merely ends early gets a warning and an
    // end-of-image marker, so the decoder can finish with what it has.
    if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->atEnd = true;
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  s->startOfFile = false;
  return TRUE;
}

void jpegFileSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<FileSource*>(cinfo->src);
  while (count > static_cast<long>(s->pub.bytes_in_buffer)) {
    count -= static_cast<long>(s->pub.bytes_in_buffer);
    jpegFileFill(cinfo);
    // Past the end every fill holds the two bytes of the EOI marker again:
    // where the skip ends in them follows from the count's parity.
    if (s->atEnd && count > 2) count = count % 2 ? 1 : 2;
  }
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

}  // namespace

void jpegFileSource(j_decompress_ptr cinfo, std::FILE* file) {
  // One decompressor has to keep to one kind of source: a record made by jpegMemSource is smaller
  // than a FileSource, yet it would be reused here.
  if (!cinfo->src)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(FileSource)));
  auto* s = reinterpret_cast<FileSource*>(cinfo->src);
  s->pub.init_source = jpegFileInit;
  s->pub.term_source = jpegMemNoOp;
  s->pub.fill_input_buffer = jpegFileFill;
  s->pub.skip_input_data = jpegFileSkip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.next_input_byte = nullptr;
  // With no bytes at hand, libjpeg's first request goes to jpegFileFill.
  s->pub.bytes_in_buffer = 0;
  s->file = file;
  s->startOfFile = true;
  s->atEnd = false;
}

void pngReadFromStream(png_structp png, png_bytep data, png_size_t length) {
  auto* stream = static_cast<PStream*>(png_get_io_ptr(png));
  int got = 0;
  // The stream takes its length as an int, so larger requests are refused. A short read is an
  // error too, since libpng expects the full length.
  if (!stream || length > 0x7FFFFFFF || stream->read(data, static_cast<int>(length), got) != 0 ||
      got != static_cast<int>(length))
    png_error(png, "Read Error");
}

}  // namespace KImage
