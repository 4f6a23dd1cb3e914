#pragma once
// The callbacks through which libjpeg reads a file held whole in memory and
// libpng reads from a PStream.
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

// libpng's read function over the PStream set as its io pointer. A read that
// delivers fewer bytes than asked raises libpng's error ("Read Error"): the
// decoder never works on bytes the stream did not give.
void pngReadFromStream(png_structp png, png_bytep data, png_size_t length);

}  // namespace KImage
