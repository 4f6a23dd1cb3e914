#pragma once
// The receiver of a raw render image read: the reader hands it every tag in
// file order. acceptTag answers 1 (deliver the tag), 2 (skip it) or 0 (stop
// the read with an error); every other operation answers nonzero to go on.
// Buffers, streams and maps passed in live only during the call.
//
// With the multithreaded reader, addRegionData is called from several
// worker threads at once; every other operation on the reading thread.
#include "kimage/infomap.h"
#include "kimage/rawimageformat.h"
#include "kimage/tagstring.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/memorystream.h"

class RIFileCallback {
 public:
  virtual ~RIFileCallback() = default;

  virtual int acceptTag(const TagHeader& header) {
    (void)header;
    return 1;
  }
  virtual int setImageInfo(int width, int height, float pixelAspect) = 0;
  virtual int setChannelCount(int count) = 0;
  virtual int addChannel(int index, int pixelType, int alias, const char* name) = 0;
  // count elements of the channel with index channelIndex covering the
  // region (x, y, width, height); value6 and value7 as the writer got them.
  virtual int addRegionData(const KUtils::ChunkedBuffer& data, int count, int channelIndex, int x, int y, int width,
                            int height, int value6, int value7) = 0;
  virtual int setCameraInfo(const RawCameraInfo& camera) {
    (void)camera;
    return 1;
  }
  virtual int setInfoMap(InfoMap& info) {
    (void)info;
    return 1;
  }
  // Mode, x, y, width, height.
  virtual int setRenderRegion(const int region[5]) {
    (void)region;
    return 1;
  }
  // count pixels of 3 bytes (blue, green, red).
  virtual int setPreview(const KUtils::ChunkedBuffer& pixels, int count, int width, int height) {
    (void)pixels;
    (void)count;
    (void)width;
    (void)height;
    return 1;
  }
  // The receiver owns the object and deletes it.
  virtual int setSceneInfo(TagString* info) {
    delete info;
    return 1;
  }
  virtual unsigned char* getPreviewBuffer() { return nullptr; }
  virtual int setStamp(PBufStream& payload) {
    (void)payload;
    return 1;
  }
  // Called first with null (does the receiver read notes?), then, when it
  // answered nonzero, with the note text. Answering 0 to the first call asks
  // for getReplacementNote instead, whose text replaces the note in place.
  virtual int readNote(const char* text) {
    (void)text;
    return 1;
  }
  virtual const char* getReplacementNote() { return nullptr; }
  virtual int setOverlayTexts(PBufStream& payload) {
    (void)payload;
    return 1;
  }
  virtual int setRendererSettings(PBufStream& payload) {
    (void)payload;
    return 1;
  }
  virtual int setColorCorrections(PBufStream& payload) {
    (void)payload;
    return 1;
  }
};
