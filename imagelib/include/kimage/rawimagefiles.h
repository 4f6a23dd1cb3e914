#pragma once
// One-call operations on raw render image files: each opens the file,
// takes one thing out (or puts the note in) and closes it again. A file that
// cannot be opened leaves every out value untouched.
#include "kimage/tagstring.h"
#include "kutils/memorystream.h"

class ColCor;

struct RawImageInfo {
  int width = 0;
  int height = 0;
  TagString sceneInfo;
  int settingsPresent = 0;
};

// The note into buffer (empty text when the file has none); true when the
// file was read.
bool ReadRawImageNote(const char* path, char* buffer, int bufferSize);
// Overwrites the note in place, or appends one (with a new index) when the
// file has none; true when the file now holds the new note. info (optional)
// gets the resolution and scene information.
bool replaceRawImageNote(const char* path, const char* text, RawImageInfo* info);
// The renderer-settings and colour-correction payloads into out; true when
// the file was read.
bool ReadRawImageSettings(const char* path, PBufStream* out);
bool readRawImageColorCorrections(const char* path, PBufStream* out);
// A preview of previewWidth x previewHeight pixels (3 bytes, blue first):
// the stored one, or else one drawn from the colour channel.
bool readRawImagePreview(const char* path, int previewWidth, int previewHeight, unsigned char* buffer,
                         RawImageInfo* info, int keepAspect, const unsigned char background[3], ColCor* corrector);
