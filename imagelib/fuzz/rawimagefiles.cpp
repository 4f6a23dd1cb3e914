// The one-call raw image operations on a file holding the bytes: note,
// settings, colour corrections, preview (stored or drawn), and the note
// replaced in place or appended.
#include <cstdio>
#include <cstring>

#include "kimage/rawimagefiles.h"
#include "rawseeds.h"

void kalofuzz::seeds(std::vector<Seed>& out) { rawfuzz::seeds(out); }

// The reading calls come first because replacing the note changes the file they work on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  char note[64];
  if (ReadRawImageNote(path, note, sizeof note))
    kalofuzz::check(std::memchr(note, 0, sizeof note) != nullptr, "a note without its terminator");
  PBufStream settings, corrections;
  ReadRawImageSettings(path, &settings);
  readRawImageColorCorrections(path, &corrections);
  // Both streams are walked whether or not their read succeeded; an empty one simply adds nothing.
  rawfuzz::touch(settings);
  rawfuzz::touch(corrections);
  for (int keepAspect = 0; keepAspect < 2; keepAspect++) {
    constexpr int w = 7, h = 5;
    // Exactly 7 x 5 x 3 = 105 bytes, so a row or pixel too many lands outside the array.
    unsigned char preview[w * h * 3];
    const unsigned char background[3] = {1, 2, 3};
    RawImageInfo info;
    readRawImagePreview(path, w, h, preview, &info, keepAspect, background, nullptr);
  }
  RawImageInfo info;
  if (replaceRawImageNote(path, "a replacement note", &info)) {
    // The replacement takes 19 bytes with its terminator, so 64 leave room for it and any
    // difference is a real one.
    char back[64];
    kalofuzz::check(ReadRawImageNote(path, back, sizeof back), "a replaced note cannot be read");
    // The text is printed before the check, so that it is already on stderr when the check fails.
    if (std::strcmp(back, "a replacement note") != 0) std::fprintf(stderr, "read back: [%s]\n", back);
    kalofuzz::check(std::strcmp(back, "a replacement note") == 0, "the replaced note reads back otherwise");
  }
  return 0;
}
