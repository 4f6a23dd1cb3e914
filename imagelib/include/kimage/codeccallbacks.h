#pragma once
// The callbacks through which libjpeg reads a file held whole in memory or
// an open file, and libpng reads from a PStream.
#include <png.h>

#include <cstdio>

#include "kimage/pstream.h"

// jpeglib.h wants the C stdio types declared first.
#include <jpeglib.h>

namespace KImage {

// init_source and term_source.
void jpegMemNoOp(j_decompress_ptr cinfo);
// Only called when the data is used up: raises "Empty input file".
boolean jpegMemFillInputBuffer(j_decompress_ptr cinfo);
// Skips count bytes; more than are left raises the same error.
void jpegMemSkipInputData(j_decompress_ptr cinfo, long count);
// Installs the three over the bytes (which must outlive the decompressor).
void jpegMemSource(j_decompress_ptr cinfo, const unsigned char* data, std::size_t size);

// Reads the open file as libjpeg's own stdio source does (a file cut short
// ends in an EOI marker, with the warning JWRN_JPEG_EOF; an empty one raises
// "Empty input file"), but once the end is seen it reads no more: a marker
// whose length reaches past the end is skipped in one step, where libjpeg's
// source asks the file again for every two bytes of it. The file must
// outlive the decompressor.
void jpegFileSource(j_decompress_ptr cinfo, std::FILE* file);

// libpng's read function over the PStream set as its io pointer. A read that
// delivers fewer bytes than asked raises libpng's error ("Read Error"): the
// decoder never works on bytes the stream did not give.
void pngReadFromStream(png_structp png, png_bytep data, png_size_t length);

}  // namespace KImage
