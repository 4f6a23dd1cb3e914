#pragma once
// The image library's raw-image receivers: each picks the tags it needs from
// a read and keeps what the reading functions hand back to their callers.
// A receiver lives for one read of one file; the caller's buffers must
// outlive it.
#include "kimage/rifilecallback.h"
#include "kimage/tagstring.h"
#include "kutils/memorystream.h"

class ColCor;

// Copies the note into the caller's buffer (cut so that its last byte is the
// terminator).
class ReadNoteCallback : public RIFileCallback {
 public:
  ReadNoteCallback(char* buffer, int capacity) : buffer(buffer), capacity(capacity), noteFound(false) {}
  int acceptTag(const TagHeader& h) override;
  int setImageInfo(int, int, float) override { return 1; }
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char*) override { return 1; }
  int addRegionData(const KUtils::ChunkedBuffer&, int, int, int, int, int, int, int, int) override { return 1; }
  int readNote(const char* text) override;
  bool foundNote() const { return noteFound; }

 private:
  char* buffer;
  int capacity;
  bool noteFound;
};

// Overwrites the note in place with a new text; keeps the resolution and the
// scene information.
class ReplaceNoteCallback : public RIFileCallback {
 public:
  explicit ReplaceNoteCallback(const char* newText) : width(0), height(0), newText(newText), noteFound(false) {}
  int acceptTag(const TagHeader& h) override;
  int setImageInfo(int w, int h, float) override;
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char*) override { return 1; }
  int addRegionData(const KUtils::ChunkedBuffer&, int, int, int, int, int, int, int, int) override { return 1; }
  int setSceneInfo(TagString* info) override;
  int readNote(const char* text) override { return text ? 1 : 0; }
  const char* getReplacementNote() override { return newText ? newText : ""; }

  bool foundNote() const { return noteFound; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  TagString getSceneInfo() const { return sceneInfo; }

 private:
  int width, height;
  const char* newText;
  TagString sceneInfo;
  bool noteFound;
};

// Collects the payload of one opaque tag (renderer settings or colour
// corrections).
class ReadPayloadCallback : public RIFileCallback {
 public:
  explicit ReadPayloadCallback(std::uint32_t tag) : tag(tag) {}
  int acceptTag(const TagHeader& h) override { return h.type == tag ? 1 : 2; }
  int setImageInfo(int, int, float) override { return 1; }
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char*) override { return 1; }
  int addRegionData(const KUtils::ChunkedBuffer&, int, int, int, int, int, int, int, int) override { return 1; }
  // Gives the target an owned copy of the collected bytes (empty when the
  // tag never came); 0 without a target.
  int copyOut(PBufStream* target);

 protected:
  int collect(PBufStream& payload);

 private:
  std::uint32_t tag;
  PBufStream collected;
};

class ReadKaloSettingsCallback : public ReadPayloadCallback {
 public:
  ReadKaloSettingsCallback();
  int setRendererSettings(PBufStream& payload) override { return collect(payload); }
};

class ReadColorCorrectionsCallback : public ReadPayloadCallback {
 public:
  ReadColorCorrectionsCallback();
  int setColorCorrections(PBufStream& payload) override { return collect(payload); }
};

// Copies a stored preview into the caller's buffer (pw x ph pixels of 3
// bytes), centred when smaller, cut at the right and bottom when larger.
class ReadPreviewCallback : public RIFileCallback {
 public:
  ReadPreviewCallback(int previewWidth, int previewHeight, unsigned char* buffer, ColCor* corrector);
  int acceptTag(const TagHeader& h) override;
  int setImageInfo(int w, int h, float) override;
  int setChannelCount(int) override { return 1; }
  int addChannel(int, int, int, const char*) override { return 1; }
  int addRegionData(const KUtils::ChunkedBuffer&, int, int, int, int, int, int, int, int) override { return 1; }
  int setPreview(const KUtils::ChunkedBuffer& pixels, int count, int width, int height) override;
  int setSceneInfo(TagString* info) override;
  int setRendererSettings(PBufStream&) override {
    settingsPresent = 1;
    return 1;
  }

  bool foundPreview() const { return previewFound; }
  int hasSettings() const { return settingsPresent; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  TagString getSceneInfo() const { return sceneInfo; }

 private:
  int width, height;
  int previewWidth, previewHeight;
  unsigned char* buffer;
  TagString sceneInfo;
  ColCor* corrector;
  bool previewFound;
  int settingsPresent;
};

// Draws a preview from the colour channel's regions.
class MakePreviewCallback : public RIFileCallback {
 public:
  MakePreviewCallback(int previewWidth, int previewHeight, unsigned char* buffer, int keepAspect,
                      const unsigned char background[3], ColCor* corrector);
  int setImageInfo(int w, int h, float) override;
  int setChannelCount(int) override { return 1; }
  int addChannel(int index, int pixelType, int alias, const char* name) override;
  int addRegionData(const KUtils::ChunkedBuffer& data, int count, int channelIndex, int x, int y, int w, int h, int,
                    int) override;
  int setSceneInfo(TagString* info) override;
  unsigned char* getPreviewBuffer() override { return buffer; }

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getCanvasWidth() const { return canvasWidth; }
  int getCanvasHeight() const { return canvasHeight; }
  int getOffsetX() const { return offsetX; }
  int getOffsetY() const { return offsetY; }
  int getChannelIndex() const { return channelIndex; }
  TagString getSceneInfo() const { return sceneInfo; }

 private:
  int canvasWidth, canvasHeight;
  int width, height;
  int previewWidth, previewHeight;
  unsigned char* buffer;
  int keepAspect;
  int offsetX, offsetY;
  TagString sceneInfo;
  int channelIndex;
  int channelAlias;
  int channelType;
  ColCor* corrector;
};
