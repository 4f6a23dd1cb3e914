#pragma once
// Saving the channels of a rendered frame: one file per channel in the
// format of an index or of the name's extension, named from one base name,
// or one multichannel file; and float images held in memory.
#include "kimage/imagewriter.h"
#include "kimage/imgbuffer.h"

namespace KImage {

// Writer flags read here; the others go to the savers untouched.
enum SaveFlags : int {
  kSaveNoAlphaFiles = 0x2,     // no file of its own for an alpha channel
  kSaveFrameNumber = 0x4,      // the frame number in every name
  kSaveNoAlphaPairing = 0x8,   // no alpha channel paired with the others
  kSaveNoMainColor = 0x20,     // no file for the channel of type 126
  kSaveColorCorrected = 0x200  // read with the colour corrections
};

// A channel name as one path component: separators and control characters
// become '_', and so does every dot of a run of two or more, so that the
// name never leads out of the folder it is put in; empty gives "_".
void makeSafeFolderName(const char* name, char* out, int size);

// The file name of one channel: the base name with the separator and the
// channel's name made safe ("rgba" for the colour channels, types 1 and
// 126) before the extension, in a folder named after the channel with the
// subfolder flag, and with the frame number under addFrame. A colour
// channel keeps the base name unless both subfolder flags are set. 1 when
// the subfolder rule applied, else 0. Paths come out with '/' only.
int makeChannelFileName(const char* base, const KUtils::PixelChannelInfo& channel, int separator, int addFrame,
                        int frame, int padding, char* out, int size, int subfolder, int colorSubfolder);

// Every channel of source in its own file; a channel that fails gives
// error 7 for the whole call while the others are still written.
KUtils::ErrorCode saveChannelsToSeparateFiles(const char* base, KUtils::PixelBufferInterface* source, int formatIndex,
                                              int frame, int separator, int padding, int subfolder, int flags,
                                              int colorSubfolder, float pixelAspect);
// One channel by format index (0 to 10, -1 by the name's extension);
// error 5 for formats without a pixel-buffer saver (psd, klimg).
KUtils::ErrorCode saveChannelByFormat(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                      int formatIndex, int flags, float pixelAspect);
KUtils::ErrorCode saveImageByFormat(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                    int formatIndex);
// A multichannel file (.klimg or .exr) from the raw-image settings.
KUtils::ErrorCode saveRenderChannelsFile(const char* name, KUtils::RawImageSettingsInterface* settings, int unused,
                                         int addFrame, int frame, int padding, KUtils::KaloInfoInterface* info);
// Four floats per pixel, red, green, blue, alpha, rows top first: EXR
// (half RGBA) and HDR (RGB) keep the range, other formats get 8 bits.
KUtils::ErrorCode saveFloatImage(const char* name, const IMGINFO& info, const float* pixels);
KUtils::ErrorCode saveFloatImageEXR(const char* name, const IMGINFO& info, const float* pixels);
KUtils::ErrorCode unsupportedFormatError();

}  // namespace KImage
