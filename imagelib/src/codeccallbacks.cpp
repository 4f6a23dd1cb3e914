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
  if (!cinfo->src)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
  jpeg_source_mgr* src = cinfo->src;
  src->init_source = jpegMemNoOp;
  src->term_source = jpegMemNoOp;
  src->fill_input_buffer = jpegMemFillInputBuffer;
  src->skip_input_data = jpegMemSkipInputData;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->next_input_byte = data;
  src->bytes_in_buffer = size;
}

void pngReadFromStream(png_structp png, png_bytep data, png_size_t length) {
  auto* stream = static_cast<PStream*>(png_get_io_ptr(png));
  int got = 0;
  if (!stream || length > 0x7FFFFFFF || stream->read(data, static_cast<int>(length), got) != 0 ||
      got != static_cast<int>(length))
    png_error(png, "Read Error");
}

}  // namespace KImage
