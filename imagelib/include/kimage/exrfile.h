#pragma once
// The EXR face of the render-image writer interface: ExrFile takes the same
// calls as a raw render image (RIFile) and writes an OpenEXR file, scan-line
// (single or multi-part) or tiled, from the renderer's finished regions.
//
// ExrFile forwards to one data object: ExrFileData writes scan lines (the
// whole image in one region; with the multi-part option one part per name
// prefix before a '.'), ExrTiledFileData one tile per region. Headers are
// made from the channel descriptors; the camera, information, extra
// attributes and stamp text go into the first header.
//
// The file is written under a temporary name beside the target and renamed
// over it by Close only when every write succeeded; a failed write leaves
// an existing file as it was. OpenEXR's exceptions never leave these
// classes: they come back as error chains.
#include <ImfForward.h>
#include <ImfHeader.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kimage/infomap.h"
#include "kimage/outputfile.h"
#include "kimage/rawimageformat.h"
#include "kimage/rifile.h"
#include "kutils/charstring.h"
#include "kutils/errorcode.h"
#include "kutils/table.h"

namespace KUtils {
class KLRegionData;
}

namespace KImage {
class FdOStream;
}

// The descriptor WTChannelInfo hands to setChannels: a render channel's
// data type, id and name; it never receives pixels.
class ExrRegionChannelCallback : public KUtils::RegionChannelCallback {
 public:
  ExrRegionChannelCallback() = default;
  ExrRegionChannelCallback(int type, int id, const char* name) : dataType(type), channelId(id), channelName(name) {}

  void clear(void*, int) override {}
  void initData(void*, int) override {}
  void setValue(void*, const void*) override {}
  void accumulate(void*, const void*, const float[3], int, int) override {}
  void scale(void*, const float[3], int) override {}
  void setColor(void*, const float[3]) override {}
  void applyColorMapping(void*, KUtils::Fragment*, KUtils::ColorMapper*, int, double, void*) override {}
  void storePixel(int, int, void*, KUtils::Fragment*, KUtils::Fragment*, float, int) override {}
  int getType() const override { return dataType; }
  int getAlias() const override { return channelId; }
  const char* getName() const override { return channelName.empty() ? nullptr : channelName.ptr(); }
  int getFlags() const override { return 0; }

 private:
  int dataType = 1;
  int channelId = -1;
  KUtils::CharString channelName;
};

class ExrFileDataBase {
 public:
  ExrFileDataBase();
  virtual ~ExrFileDataBase();
  ExrFileDataBase(const ExrFileDataBase&) = delete;
  ExrFileDataBase& operator=(const ExrFileDataBase&) = delete;

  virtual KUtils::ErrorCode create() = 0;
  // Ends the file: completes it and puts it in place when every write
  // succeeded, else removes it; frees the buffers.
  virtual KUtils::ErrorCode close() = 0;
  virtual KUtils::ErrorCode setCameraInfo(const RawCameraInfo& camera);
  virtual KUtils::ErrorCode setKaloInfo(const InfoMap& info);
  virtual KUtils::ErrorCode setChannels(const KUtils::Table<KUtils::RegionChannelCallback*>* descriptors) = 0;
  // count floats in 4-byte slots to halves in place, under the HALF type.
  virtual void convertToHalf(void* buffer, std::size_t count);
  // HALF below 17 bits, else FLOAT.
  virtual void setBitsPerChannel(int bits);
  virtual void setCompression(int setting) { compressionSetting = setting; }
  virtual void setAutoDataWindow(int) {}
  virtual void setFileName(const char* name);
  virtual KUtils::ErrorCode setExtraAttributes(const char* text);
  virtual KUtils::ErrorCode writeRegion(KUtils::KLRegionData* region) = 0;
  virtual KUtils::ErrorCode setStampText(const char* text);

  // OpenEXR's compression for a setting: s - 1 for 1 to 10, else ZIP.
  static int compressionOf(int setting);
  // Bytes per pixel and components of a data type code (0 for others).
  static int bytesPerPixel(int type);
  static int componentCount(int type);

  void setResolution(int w, int h, float aspect) {
    width = w;
    height = h;
    pixelAspect = aspect;
  }
  void setBucketInfo(int w, int h, int variable) {
    bucketWidth = w;
    bucketHeight = h;
    variableBuckets = variable;
  }
  void setRenderRegion(int mode, int x, int y, int w, int h) {
    regionMode = mode;
    regionX = x;
    regionY = y;
    regionWidth = w;
    regionHeight = h;
  }
  int getPixelType() const { return pixelType; }
  const std::string& getFileName() const { return fileName; }

  // Reading an existing file back.
  KUtils::ErrorCode open();
  int read(RIFileCallback* receiver);

  // What the last set of channels needed to reach the file: one note for
  // each render channel whose EXR name was empty or taken and was changed.
  const std::vector<std::string>& getChannelNotes() const { return channelNotes; }

 protected:
  // The header the attribute operations insert into, or null.
  virtual Imf::Header* attributeHeader() = 0;
  // A header of the image: display window (0, 0)-(width-1, height-1), the
  // given data window and the compression setting.
  Imf::Header makeHeader(int minX, int minY, int maxX, int maxY) const;
  void freeBuffers();
  void closeInput();
  // The channel buffer of slot i, allocated to bytes once.
  unsigned char* buffer(int i, std::size_t bytes);
  // Starts the temporary output; false with the failure in error.
  bool openOutput(const char* source, KUtils::ErrorCode& error);
  // Puts the written file in place, or removes it after a failed write.
  void finishOutput(const char* source, KUtils::ErrorCode& result);
  // Deletes the OpenEXR writer, which writes what it still holds, then puts
  // the file in place or reports why it was not; the buffers go too.
  template <class File>
  void closeOutputFile(File*& file, const char* source, KUtils::ErrorCode& result) {
    closeInput();
    try {
      delete file;
    } catch (...) {
      writeFailed = true;
      result = KUtils::ErrorCode(source, -1, "Error closing OpenExr file");
    }
    file = nullptr;
    finishOutput(source, result);
    freeBuffers();
    fileCreated = 0;
  }

  int width = 0, height = 0;
  float pixelAspect = 1.0f;
  int bucketWidth = 0, bucketHeight = 0, variableBuckets = 0;
  int severalZ = 0;
  int pixelType = 1;  // HALF
  int compressionSetting = 3;
  int regionMode = -1, regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  std::vector<std::unique_ptr<unsigned char[]>> channelBuffers;
  std::vector<std::size_t> channelBufferSizes;
  Imf::InputFile* inputFile = nullptr;
  // What inputFile reads through; outlives it.
  std::unique_ptr<Imf::IStream> inputStream;
  std::string fileName;
  int fileCreated = 0;
  // Set when a write into the open file failed: Close does not put it in
  // place.
  bool writeFailed = false;
  KImage::ReplacingFile output;
  std::unique_ptr<KImage::FdOStream> stream;
  std::vector<std::string> channelNotes;
};

class ExrFileData : public ExrFileDataBase {
 public:
  explicit ExrFileData(bool multiPart);
  ~ExrFileData() override;

  KUtils::ErrorCode create() override { return KUtils::ErrorCode(); }
  KUtils::ErrorCode close() override;
  KUtils::ErrorCode setCameraInfo(const RawCameraInfo& camera) override;
  KUtils::ErrorCode setKaloInfo(const InfoMap& info) override;
  KUtils::ErrorCode setChannels(const KUtils::Table<KUtils::RegionChannelCallback*>* descriptors) override;
  void setAutoDataWindow(int flag) override { autoDataWindow = flag; }
  KUtils::ErrorCode setExtraAttributes(const char* text) override;
  KUtils::ErrorCode setStampText(const char* text) override;
  KUtils::ErrorCode writeRegion(KUtils::KLRegionData* region) override;

  KUtils::ErrorCode createFile();
  void computeDataWindow(KUtils::KLRegionData* region);
  int linesPerChunk() const;
  // Lines per batch for the current data window.
  int linesPerBatch() const;
  // Data window, ends exclusive.
  int getMinX() const { return minX; }
  int getMinY() const { return minY; }
  int getEndX() const { return endX; }
  int getEndY() const { return endY; }
  int getPartCount() const { return static_cast<int>(headers.size()); }
  const Imf::Header& getHeader(int part) const { return headers[static_cast<std::size_t>(part)]; }

  struct Channel {
    int index = -1;
    int type = 0;
    int id = -1;
    std::string name;
    std::string component[4];
    int part = -1;
  };
  const std::vector<Channel>& getChannels() const { return channels; }

 protected:
  Imf::Header* attributeHeader() override { return headers.empty() ? nullptr : &headers[0]; }

 private:
  void buildHeaders();
  int findOrAddPart(std::string& name, bool otherAllowed);
  int mainPart();
  // Inserts the slices of one part's channels for lines y .. y+k-1 after
  // copying and converting those lines into the line buffers.
  void fillPart(int part, KUtils::KLRegionData* region, Imf::FrameBuffer& frame, int y, int k, int lines);

  bool multiPart;
  int autoDataWindow = 0;
  int minX = 0, minY = 0, endX = 0, endY = 0;
  bool hasCamera = false;
  RawCameraInfo camera{};
  KUtils::CharString extraAttributes;
  KUtils::CharString stampText;
  InfoMap info;
  std::vector<Imf::Header> headers;
  Imf::MultiPartOutputFile* file = nullptr;
  std::vector<Channel> channels;
  int mainIndex = -1;
};

class ExrTiledFileData : public ExrFileDataBase {
 public:
  ExrTiledFileData();
  ~ExrTiledFileData() override;

  KUtils::ErrorCode create() override;
  KUtils::ErrorCode close() override;
  KUtils::ErrorCode setChannels(const KUtils::Table<KUtils::RegionChannelCallback*>* descriptors) override;
  KUtils::ErrorCode writeRegion(KUtils::KLRegionData* region) override;

  const Imf::Header* getHeader() const { return header.get(); }

 protected:
  Imf::Header* attributeHeader() override { return header.get(); }

 private:
  void fillTileFrameBuffer(Imf::FrameBuffer& frame, KUtils::KLRegionData* region);

  std::unique_ptr<Imf::Header> header;
  Imf::TiledOutputFile* file = nullptr;
  // The EXR names of each render channel, by its index, as the header holds
  // them.
  std::vector<std::vector<std::string>> channelNames;
};

class ExrFile : public RIFileBase {
 public:
  enum Type { kScanLine = 0, kTiled = 1, kMultiPart = 2 };
  explicit ExrFile(int type);
  ~ExrFile() override;

  // Stores the name; nothing is opened before the first region. The stream
  // argument is not used.
  KUtils::ErrorCode Create(const char* path, PStream* stream) override;
  KUtils::ErrorCode Open(const char* path, PStream* stream) override;
  KUtils::ErrorCode Close() override;
  // 0, or -1 when nothing is open or the file cannot be read.
  int Read(RIFileCallback* receiver) override;
  KUtils::ErrorCode WriteHeader(int bitsPerChannel) override;
  KUtils::ErrorCode WriteResolution(int width, int height, float pixelAspect) override;
  KUtils::ErrorCode WriteBucketInfo(int bucketWidth, int bucketHeight, int variableSize) override;
  KUtils::ErrorCode WTRegion(KUtils::KLRegionData* region, int unused, int value6, int value7) override;
  KUtils::ErrorCode WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) override;
  KUtils::ErrorCode WTChannelInfo(KUtils::KLRegionData* region) override;
  KUtils::ErrorCode WTCameraInfo(const RawCameraInfo* camera) override;
  KUtils::ErrorCode WTKaloInfo(const InfoMap* info) override;
  KUtils::ErrorCode WTRenderRegion(int mode, int x, int y, int width, int height) override;
  KUtils::ErrorCode WTExtraAttributes(const char* text) override;
  KUtils::ErrorCode WTSceneInfo(const TagString* info) override;
  KUtils::ErrorCode WTStampText(const char* text) override;

  void setCompression(int setting);
  void setAutoDataWindow(int flag);

  std::vector<std::string> getWarnings() const override {
    return data ? data->getChannelNotes() : std::vector<std::string>();
  }

  ExrFileDataBase* getData() const { return data.get(); }
  int getType() const { return type; }

 private:
  std::unique_ptr<ExrFileDataBase> data;
  int type;
};
