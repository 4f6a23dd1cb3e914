#pragma once
// The image-writer interface and its ten settings interfaces, each found on
// a writer's plug-in object by its fixed id (PluginBase::getInterface). The
// settings that are not the writer's own file-name and colour-correction
// fields live in the module-wide store (imagesavesettings.h): whatever one
// writer sets, every writer and saver of the module sees.
#include <cstdint>

#include "kimage/imagesavesettings.h"
#include "kimage/infomap.h"
#include "kimage/tagstring.h"
#include "kplugin/pluginbase.h"
#include "kutils/charstring.h"
#include "kutils/errorcode.h"
#include "kutils/pixelbuffer.h"
#include "kutils/table.h"

namespace KUtils {

class KLRegionData;
class RegionChannelCallback;

// One entry of a writer's format table: ';'-separated extensions without
// dots, the first the canonical one, and a file-dialog description.
struct ImageFormatInfo {
  char extensions[64];
  char description[128];
};

using SceneInfo = TagString;

class ImageWriterInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2005120902ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_IMAGE_WRITER_INTERFACE"; }

  // Saves the image: one multichannel file (.klimg, or .exr under flag
  // 0x100) from the raw-image settings, else one file per channel of
  // source in the name's format (formatIndex -1: by the extension). Flag
  // 0x4 puts the frame number into the names.
  virtual ErrorCode writeImage(const char* name, int formatIndex, PixelBufferInterface* source, int flags,
                               int frame) = 0;
  // The name of the main file the writer would write, cut to size bytes.
  virtual void getOutputFileName(const char* name, int unused, int flags, int frame, char* out, int size) = 0;
  virtual int getNumFormats() = 0;
  // 1 and the entry copied for an index below getNumFormats, else 0.
  virtual int getFormatInfo(int index, ImageFormatInfo* out) = 0;
};

class ExrSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2007020801ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_EXRSETTINGS"; }

  virtual void setCompression(int setting) = 0;
  virtual void setBitsPerChannel(int bits) = 0;
  // The store shares the text's buffer.
  virtual void setExtraAttributes(const CharString& text) = 0;
  virtual void setCameraInfo(const ExrCameraSetting& camera) = 0;
  virtual int getCompression() = 0;
  virtual int getBitsPerChannel() = 0;
  virtual CharString getExtraAttributes() = 0;
  virtual void getCameraInfo(ExrCameraSetting& out) = 0;
};

class FileNameFormatInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2007101701ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_IMAGE_WRITER_FILENAME_FORMAT"; }

  virtual void setSeparator(char separator) = 0;
  virtual void setFrameDigits(int digits) = 0;
  virtual void setChannelSubfolders(std::uint8_t on) = 0;
  virtual void setMainChannelAsRgba(std::uint8_t on) = 0;
};

class PngSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2007111501ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_PNGSETTINGS"; }

  virtual void setCompressionLevel(int level) = 0;
  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getCompressionLevel() = 0;
  virtual int getBitsPerChannel() = 0;
};

class JpegSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2007111505ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_JPEGSETTINGS"; }

  virtual void setQuality(int quality) = 0;
  virtual int getQuality() = 0;
};

class TiffSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2008012306ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_TIFFSETTINGS"; }

  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getBitsPerChannel() = 0;
  virtual void setInterleaved(int on) = 0;
  virtual int getInterleaved() = 0;
};

class SgiSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2010050702ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_SGISETTINGS"; }

  virtual void setBitsPerChannel(int bits) = 0;
  virtual int getBitsPerChannel() = 0;
};

class RawImageSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2010081801ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_RAW_IMAGE_SETTINGS"; }

  virtual void setBitsPerChannel(int bits) = 0;
  virtual void setWidth(int width) = 0;
  virtual void setHeight(int height) = 0;
  virtual void setPixelAspect(float aspect) = 0;
  virtual void setRenderRegion(const RenderRegionInfo& region) = 0;
  virtual void setTileWidth(int width) = 0;
  virtual void setTileHeight(int height) = 0;
  virtual void setVariableTileSize(int variable) = 0;
  // Copies the pointers; null empties the table.
  virtual void setChannels(const Table<RegionChannelCallback*>* channels) = 0;
  virtual void setCameraInfo(const CameraInfo& camera) = 0;
  // Not owned.
  virtual void setImageData(KLRegionData* data) = 0;
  virtual int getBitsPerChannel() = 0;
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  virtual float getPixelAspect() = 0;
  virtual const RenderRegionInfo* getRenderRegion() = 0;
  virtual int getTileWidth() = 0;
  virtual int getTileHeight() = 0;
  virtual int getVariableTileSize() = 0;
  virtual const Table<RegionChannelCallback*>* getChannels() = 0;
  virtual const CameraInfo* getCameraInfo() = 0;
  virtual KLRegionData* getImageData() = 0;
  virtual void setSceneInfo(const SceneInfo& info) = 0;
  virtual const SceneInfo* getSceneInfo() = 0;
};

class TgaSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2010110901ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_TGASETTINGS"; }

  virtual void setImageType(int type) = 0;
};

class ColorCorrectionSettingsInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2014100901ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_COLOR_CORRECTION_SETTINGS"; }

  virtual void setApplyColorCorrections(int on) = 0;
};

class KaloInfoInterface : public PluginInterface {
 public:
  static constexpr InterfaceID kInterfaceID = 2015111116ull;
  InterfaceID getInterfaceID() override { return kInterfaceID; }
  const char* getInterfaceName() override { return "EXT_KALO_INFO"; }

  // The store becomes a copy of info (values shared by reference count).
  virtual void setInfo(const InfoMap& info) = 0;
  // out becomes a copy of the store, iterated in the same order.
  virtual void getInfo(InfoMap& out) = 0;
};

}  // namespace KUtils
