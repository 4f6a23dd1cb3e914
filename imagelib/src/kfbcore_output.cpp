// The output files of a render: opening, region writes, scene information and
// the close that puts the finished files in place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kalo/regionchannelcallback.h"
#include "kimage/exrfile.h"
#include "kimage/kfbcore.h"
#include "kimage/outputfile.h"
#include "kutils/format.h"
#include "kutils/imagetorgb24.h"
#include "kutils/klregiondata.h"
#include "kutils/pathtext.h"
#include "kutils/progress.h"

using KUtils::ErrorCode;
using KUtils::KLRegionData;

namespace {
// Null selects makeExrFile below. A factory installed through setKFBExrFactory takes over for
// output files made after that, and installing null brings the built-in one back.
KFBExrFactory exrFactory = nullptr;

// Matches the KFBExrFactory signature so that makeExrOutputFile can choose between the two in one
// expression. The object comes from new and passes to the caller, because nothing here keeps it.
RIFileBase* makeExrFile(int mode, int compression, int autoDataWindow) {
  ExrFile* file = new ExrFile(mode);
  file->setCompression(compression);
  file->setAutoDataWindow(autoDataWindow);
  return file;
}
// The finished copy takes the output's place the way every output file is
// replaced: through a link to where it points, with the replaced file's mode.
bool replaceOutputWith(const char* temporary, const char* output) {
  // An empty target means that no place to put the file was found, so the call fails before
  // anything is replaced.
  const std::string target = KImage::replacementTarget(output);
  return !target.empty() && KImage::replaceWithTemporary(temporary, target);
}
}  // namespace

void setKFBExrFactory(KFBExrFactory factory) { exrFactory = factory; }

// The meaning of secondOption depends on the factory that receives it. The built-in one uses it as
// the automatic data window setting.
RIFileBase* KFBCore::makeExrOutputFile(int mode, int compression, int secondOption) {
  return (exrFactory ? exrFactory : makeExrFile)(mode, compression, secondOption);
}

// Stores the settings of this render, builds the file name, and creates the files with their
// descriptive blocks. SetRegion and closeOutput later read writeAtEnd, log and outputName, so this
// call has to come before them.
ErrorCode KFBCore::openOutput(const char* pattern, bool sequence, int frame, const RawCameraInfo* cameraInfo,
                              const int* region, KUtils::ProgressCallback* progress, const char* extraAttributes,
                              int digits, bool atEnd, bool nameFlag) {
  writeAtEnd = atEnd;
  frameNumber = frame;
  log = progress;
  // Emptied first so that a null pattern leaves no name from an earlier render. An empty name then
  // keeps the block below from creating files.
  outputName[0] = 0;
  if (pattern) {
    if (sequence)
      KUtils::insertFrameNumber(pattern, digits, frame, outputName, sizeof(outputName), nameFlag);
    else
      KUtils::safeSnprintf(outputName, sizeof(outputName), "%s", pattern);
    KUtils::useSlashes(outputName);
  }

  ErrorCode result;
  const bool anyFile = primaryFile || secondaryFile;
  // Writing at the end takes its pixels from the kept image. With writeAtEnd set and no kept image
  // there would be nothing to write, so no file is created in that case.
  if ((flags & kfbWriteFiles) && outputName[0] && (!anyFile || !writeAtEnd || (flags & kfbKeepImage))) {
    if (primaryFile) result = openImageFile(primaryFile, outputName, cameraInfo, region, extraAttributes);
    if (secondaryFile) {
      char path[sizeof(outputName) + 2];
      // When both files exist the second one is written beside the first: "out.exr" gets the
      // companion "out.exrsl". closeOutput builds the same name again to move it into place, so
      // the suffix must match there. The two extra bytes of path hold that suffix.
      std::snprintf(path, sizeof(path), "%s%s", outputName, primaryFile ? "sl" : "");
      result = openImageFile(secondaryFile, path, cameraInfo, region, extraAttributes);
    }
  }
  if (listener) listener->coreEvent(kfbEventOutputOpened, nullptr, nullptr, 0, 0);
  return result;
}

// Writes the blocks that precede the pixels in a fixed order and stops at the first failure,
// wrapping the error with the step it came from. The wrapped codes tell the steps apart: -3 for
// creation and layout, -4 for channels, -5 for the camera and -6 for the information map.
ErrorCode KFBCore::openImageFile(RIFileBase* file, const char* path, const RawCameraInfo* cameraInfo, const int* region,
                                 const char* extraAttributes) {
  static const char* const source = "KFBCore::openImageFile";
  ErrorCode e = file->Create(path, nullptr);
  if (e.getHead()) return ErrorCode::wrap(e, source, -3, "Error creating image file \"%s\".", path);
  e = file->WriteHeader(headerWord);
  if (e.getHead()) return ErrorCode::wrap(e, source, -3, "Error writing header.");
  e = file->WriteResolution(fileWidth, fileHeight, pixelAspect);
  if (e.getHead()) return ErrorCode::wrap(e, source, -3, "Error writing resolution.");
  // Optional, but when given it must point to at least five integers.
  if (region) {
    e = file->WTRenderRegion(region[0], region[1], region[2], region[3], region[4]);
    if (e.getHead()) return ErrorCode::wrap(e, source, -3, "Error writing render region info.");
  }
  e = file->WriteBucketInfo(bucketWidth, bucketHeight, variableBuckets);
  if (e.getHead()) return ErrorCode::wrap(e, source, -3, "Error writing tile info.");
  if (channelList) {
    e = file->WTChannelInfo(channelList);
  } else {
    // Without the renderer's list the image's own channels describe the file.
    KLRegionData* img = acquireImage();
    // Without an image, e still holds the success of the tile information write, so the check
    // below passes and the file simply gets no channel list from here.
    if (img) e = file->WTChannelInfo(img);
    releaseImage();
  }
  if (e.getHead()) return ErrorCode::wrap(e, source, -4, "Error writing channel list.");
  if (cameraInfo) {
    e = file->WTCameraInfo(cameraInfo);
    if (e.getHead()) return ErrorCode::wrap(e, source, -5, "Error writing camera information.");
  }
  if (extraAttributes) {
    e = file->WTExtraAttributes(extraAttributes);
    // Extra attributes are the one block whose failure does not stop the file. It becomes a
    // warning in the log, and the next steps go on.
    if (e.getHead() && log) {
      char textBuffer[1024];
      e.getErrorString(textBuffer, sizeof(textBuffer));
      log->message(0, KUtils::levelWarning, "%s", textBuffer);
    }
  }
  // The information map goes out exactly once per finished file: here when progressiveInfo is set,
  // otherwise in finishFile.
  if (progressiveInfo) {
    e = file->WTKaloInfo(&infoMap);
    if (e.getHead()) return ErrorCode::wrap(e, source, -6, "Error writing Kalo information.");
  }
  return ErrorCode();
}

// Passes one rendered region to up to three places: the kept image, the 24-bit display copy and
// the primary file. Each has its own flag, and a null region counts as success.
ErrorCode KFBCore::SetRegion(KLRegionData* region, int channelSelector, int regionArgument) {
  if (!region) return ErrorCode();
  if (flags & kfbKeepImage) {
    KLRegionData* img = acquireImage();
    if (img) img->copyFrom(*region);
    // Sent while the image is still acquired, so the listener can use img during the call. The
    // pointer should not be kept after releaseImage.
    if (listener) listener->coreEvent(kfbEventRegionMerged, region, img, 0, 0);
    releaseImage();
  }
  if ((flags & kfbKeepDisplayCopy) && displayCopy && width > 0 && height > 0) {
    const int color = region->findChannelByAlias(KUtils::kAliasImageColor);
    const int alpha = region->findChannelByAlias(KUtils::kAliasImageAlpha);
    const KUtils::KLRegionChannel* c = region->getChannel(color);
    // The display copy needs a colour channel with data and is left alone without one. Alpha is
    // optional, and null is passed when the region has none.
    if (c && c->buffer) {
      static const unsigned char mask[3] = {0xff, 0xff, 0xff};
      const KUtils::KLRegionChannel* a = region->getChannel(alpha);
      KUtils::imageToRGB24(1, c->type, KUtils::kAliasImageColor, c->buffer, a ? a->buffer : nullptr, width, height,
                           region->x0, region->y0, region->width, region->height, displayCopy, displayWidth,
                           displayHeight, mask, 0, nullptr, 0, 0);
      // Converts the region's corners from image to display pixels. With width 1920 and
      // displayWidth 960, x0 = 64 becomes 64 * 960 / 1920 = 32. The products are 64-bit so that
      // large images cannot overflow them, and the division drops fractions. The array is local,
      // so a listener must copy it to keep it.
      std::int64_t rect[4] = {
          static_cast<std::int64_t>(region->x0) * displayWidth / width,
          static_cast<std::int64_t>(region->y0) * displayHeight / height,
          static_cast<std::int64_t>(region->x1) * displayWidth / width,
          static_cast<std::int64_t>(region->y1) * displayHeight / height,
      };
      if (listener) listener->coreEvent(kfbEventDisplayChanged, rect, displayCopy, displayWidth, displayHeight);
    }
  }
  // Only the primary file takes regions as they arrive. The secondary file gets the whole kept
  // image in closeOutput, which is why having just that file is no error here.
  if ((flags & kfbWriteFiles) && !noFileWriting && !writeAtEnd) {
    if (primaryFile) {
      ErrorCode e;
      {
        // The same lock guards scene information writes, so two threads cannot write to a file at
        // once through these methods. The inner braces release it before the error is wrapped.
        KUtils::CriticalSectionLock lock(fileWriteSection);
        e = primaryFile->WTRegion(region, channelSelector, regionArgument, 0);
      }
      if (e.getHead())
        return ErrorCode::wrap(e, "KFBCore::SetRegion", -4, "Error writing render region to raw image file.");
    } else if (!secondaryFile) {
      return ErrorCode("KFBCore::SetRegion", -2, "Raw image file not created.");
    }
  }
  return ErrorCode();
}

ErrorCode KFBCore::AddSceneInfoToImageFile(const TagString* info) {
  if (!info) return ErrorCode();
  if (flags & kfbWriteFiles) {
    // Either pointer may be null. The first failure returns at once, which leaves the second file
    // without the information and the stored text unchanged.
    for (RIFileBase* file : {primaryFile, secondaryFile}) {
      if (!file) continue;
      ErrorCode e;
      {
        KUtils::CriticalSectionLock lock(fileWriteSection);
        e = file->WTSceneInfo(info);
      }
      if (e.getHead()) return ErrorCode::wrap(e, "KFBCore::AddSceneInfoToImageFile", -6, "Error writing scene info.");
    }
  }
  // Kept even when file writing is off, and reached only after every attempted write has
  // succeeded.
  text = *info;
  return ErrorCode();
}

// The last steps of one output file: the information map (unless it went
// out at the start), the whole image when regions were not written as they
// came, the close. failed tells whether the file is unusable.
ErrorCode KFBCore::finishFile(RIFileBase* file, bool wholeImage, bool& failed) {
  ErrorCode first;
  failed = false;
  // A failure here does not return, because the file must still reach Close below.
  if (!progressiveInfo) {
    ErrorCode e = file->WTKaloInfo(&infoMap);
    if (e.getHead()) {
      failed = true;
      first = e;
    }
  }
  if (wholeImage) {
    KLRegionData* img = acquireImage();
    if (img) {
      ErrorCode e = file->WTRegion(img, -1, 0, 0);
      if (e.getHead()) {
        failed = true;
        // The earliest error is the one reported. Later ones only set failed.
        if (!first.getHead()) first = e;
      }
    }
    releaseImage();
  }
  // Runs whatever happened before, and its own failure also makes the file unusable.
  ErrorCode e = file->Close();
  if (e.getHead()) {
    failed = true;
    if (!first.getHead()) first = e;
  }
  // Read after Close, so warnings added while closing are logged too.
  if (log)
    for (const std::string& w : file->getWarnings()) log->message(0, KUtils::levelWarning, "%s\n", w.c_str());
  return first;
}

// Finishes the primary file, then the secondary one from the kept image, and moves the latter over
// the output when both exist. The first error is returned, but later steps still run.
ErrorCode KFBCore::closeOutput() {
  ErrorCode result;
  if (listener) listener->coreEvent(kfbEventOutputClosing, nullptr, nullptr, 0, 0);
  if (flags & kfbWriteFiles) {
    bool failed = false;
    if (primaryFile) result = finishFile(primaryFile, writeAtEnd, failed);
    if (secondaryFile && (flags & kfbKeepImage)) {
      // finishFile resets failed, so from here on it speaks for the secondary file alone. A good
      // second copy can still replace a primary file that had errors.
      ErrorCode e = finishFile(secondaryFile, true, failed);
      if (!result.getHead()) result = e;
      // Without a primary file the secondary one was opened under the output name itself, and
      // nothing has to be moved.
      if (primaryFile && outputName[0]) {
        char temporary[sizeof(outputName) + 2];
        std::snprintf(temporary, sizeof(temporary), "%ssl", outputName);
        if (failed) {
          // The previous output stays; only the unfinished copy goes.
          std::remove(temporary);
        } else if (!replaceOutputWith(temporary, outputName)) {
          // Saved at once, because later library calls may change errno.
          const int err = errno;
          const char* why = err ? std::strerror(err) : "Unknown error";
          ErrorCode r(nullptr, -3, "Could not rename \"%s\" to \"%s\": %s (%i)", temporary, outputName, why, err);
          if (!result.getHead()) result = r;
          std::remove(temporary);
        }
      }
    }
    if (log) {
      if (result.getHead())
        log->message(0, KUtils::levelError, "Cannot write output image file \"%s\"\n", outputName);
      else
        log->message(0, KUtils::levelInfo, "Successfully written image file \"%s\"\n", outputName);
    }
  }
  // Refreshes the linked player's blocks from the image at the end of the render. Its result does
  // not affect the one returned for the files.
  if (playerLink) updatePDPlayerData(nullptr, 0);
  return result;
}
