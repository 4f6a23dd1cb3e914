#pragma once
// The image library's own image writer: a plug-in object whose eleven
// interface parts are the writer and its settings. A write takes the
// multichannel road (SaveKLIMGFile, SaveEXRFile) for raw render images and,
// under flag 0x100, for EXR; every other name is saved one file per
// channel (saveChannelsToSeparateFiles). No lock: the module-wide settings
// are shared by every writer.
#include <cstdint>

#include "kimage/imagewriter.h"

namespace KUtils {

// What a write calls; the defaults are the library's savers. Tests put
// recorders in their place.
struct ImageWriterRoutes {
  ErrorCode (*saveKLIMG)(const char* name, RawImageSettingsInterface* settings, KaloInfoInterface* info);
  ErrorCode (*saveEXR)(const char* name, RawImageSettingsInterface* settings, KaloInfoInterface* info);
  ErrorCode (*saveImageSet)(const char* name, PixelBufferInterface* source, int formatIndex, int frame, int separator,
                            int frameDigits, int channelSubfolders, int flags, int mainChannelAsRgba,
                            float pixelAspect);
  static ImageWriterRoutes library();
};

// Each part answers its own id and name and reads or writes the module's
// store; the parts that share an operation name keep their own.
class ExrSettingsPart : public ExrSettingsInterface {
 public:
  void setCompression(int setting) override;
  void setBitsPerChannel(int bits) override;
  void setExtraAttributes(const CharString& text) override;
  void setCameraInfo(const ExrCameraSetting& camera) override;
  int getCompression() override;
  int getBitsPerChannel() override;
  CharString getExtraAttributes() override;
  void getCameraInfo(ExrCameraSetting& out) override;
};

class PngSettingsPart : public PngSettingsInterface {
 public:
  void setCompressionLevel(int level) override;
  void setBitsPerChannel(int bits) override;
  int getCompressionLevel() override;
  int getBitsPerChannel() override;
};

class JpegSettingsPart : public JpegSettingsInterface {
 public:
  void setQuality(int quality) override;
  int getQuality() override;
};

class TiffSettingsPart : public TiffSettingsInterface {
 public:
  void setBitsPerChannel(int bits) override;
  int getBitsPerChannel() override;
  void setInterleaved(int on) override;
  int getInterleaved() override;
};

class SgiSettingsPart : public SgiSettingsInterface {
 public:
  void setBitsPerChannel(int bits) override;
  int getBitsPerChannel() override;
};

class RawImageSettingsPart : public RawImageSettingsInterface {
 public:
  void setBitsPerChannel(int bits) override;
  void setWidth(int width) override;
  void setHeight(int height) override;
  void setPixelAspect(float aspect) override;
  void setRenderRegion(const RenderRegionInfo& region) override;
  void setTileWidth(int width) override;
  void setTileHeight(int height) override;
  void setVariableTileSize(int variable) override;
  void setChannels(const Table<RegionChannelCallback*>* channels) override;
  void setCameraInfo(const CameraInfo& camera) override;
  void setImageData(KLRegionData* data) override;
  int getBitsPerChannel() override;
  int getWidth() override;
  int getHeight() override;
  float getPixelAspect() override;
  const RenderRegionInfo* getRenderRegion() override;
  int getTileWidth() override;
  int getTileHeight() override;
  int getVariableTileSize() override;
  const Table<RegionChannelCallback*>* getChannels() override;
  const CameraInfo* getCameraInfo() override;
  KLRegionData* getImageData() override;
  void setSceneInfo(const SceneInfo& info) override;
  const SceneInfo* getSceneInfo() override;
};

class TgaSettingsPart : public TgaSettingsInterface {
 public:
  void setImageType(int type) override;
};

class KaloInfoPart : public KaloInfoInterface {
 public:
  void setInfo(const InfoMap& info) override;
  void getInfo(InfoMap& out) override;
};

class DefaultImageWriter : public PluginBase,
                           public ImageWriterInterface,
                           public ExrSettingsPart,
                           public FileNameFormatInterface,
                           public PngSettingsPart,
                           public JpegSettingsPart,
                           public TiffSettingsPart,
                           public SgiSettingsPart,
                           public RawImageSettingsPart,
                           public TgaSettingsPart,
                           public ColorCorrectionSettingsInterface,
                           public KaloInfoPart {
 public:
  DefaultImageWriter() : DefaultImageWriter(ImageWriterRoutes::library()) {}
  explicit DefaultImageWriter(const ImageWriterRoutes& routes) : routes(routes) {}

  // ---- PluginBase: every part by its id, else the attached interfaces.
  PluginInterface* getInterface(InterfaceID id) override;
  // ---- every part
  PluginBase* getPlugin() override { return this; }

  // ---- ImageWriterInterface
  ErrorCode writeImage(const char* name, int formatIndex, PixelBufferInterface* source, int flags, int frame) override;
  void getOutputFileName(const char* name, int unused, int flags, int frame, char* out, int size) override;
  int getNumFormats() override;
  int getFormatInfo(int index, ImageFormatInfo* out) override;

  // ---- FileNameFormatInterface
  void setSeparator(char c) override { separator = c; }
  void setFrameDigits(int digits) override { frameDigits = digits; }
  void setChannelSubfolders(std::uint8_t on) override { channelSubfolders = on; }
  void setMainChannelAsRgba(std::uint8_t on) override { mainChannelAsRgba = on; }

  // ---- ColorCorrectionSettingsInterface
  void setApplyColorCorrections(int on) override { colorCorrections = on; }

  char getSeparator() const { return separator; }
  int getFrameDigits() const { return frameDigits; }

 private:
  ImageWriterRoutes routes;
  char separator = '.';
  std::int32_t frameDigits = 4;
  std::uint8_t channelSubfolders = 0;
  std::uint8_t mainChannelAsRgba = 0;
  std::int32_t colorCorrections = 1;
};

// A new writer's image-writer part (release it through any part's
// destructor), or null when it cannot be allocated.
ImageWriterInterface* newDefaultImageWriter();

}  // namespace KUtils
