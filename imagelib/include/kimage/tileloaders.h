#pragma once
// Tile loaders of tiled, mip-mapped textures. A record describes one file
// (its IMGINFO part, tile size and levels, filled by LoadTIFHeaderEx or
// readEXRTileInfo) and reads tiles on request from any thread; the file stays
// open between requests, each concurrent request on a handle of its own (up
// to one open handle per processor a file, 4 to 16, further requests wait
// for one).
//
// The header readers also take the file's identity (size and modification
// time). When the tiles are read the file is opened again: a file that is
// not the one of the header (another identity, or other levels or tile
// sizes) is refused for good, and so is a file whose identity changes while
// it is open; every tile read then answers the error, and no tile laid out
// for another file reaches the target.
//
// loadTile writes the tile's pixels at level coordinates (tile column x tile
// width, tile row x tile height) of the target through setPixel, and only
// the pixels that lie inside the level: an edge tile never writes past the
// level's width and height, and nothing of an earlier tile reaches the
// target. A tile or level outside the file is an error.
#include <cstdint>
#include <string>
#include <vector>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"

namespace KImage {

// The file a record's header was read from, as the file system gave it
// then: another file found in its place when the tiles are read (a texture
// replaced during a render) is refused, its tiles read as errors.
struct TileFileIdentity {
  std::int64_t size = -1;  // -1: not taken
  std::int64_t modifiedNs = 0;
  bool operator==(const TileFileIdentity& o) const { return size == o.size && modifiedNs == o.modifiedNs; }
  bool operator!=(const TileFileIdentity& o) const { return !(*this == o); }
};

// The identity of the file open at the descriptor, or named; size -1 when
// the file cannot be looked at.
TileFileIdentity fileIdentityOf(int fd);
TileFileIdentity fileIdentityOf(const char* name);

struct MipMapLevel {
  std::int32_t tilesX = 0;
  std::int32_t tilesY = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class MipMapTileLoaderParams : public IMGINFO {
 public:
  MipMapTileLoaderParams() = default;
  virtual ~MipMapTileLoaderParams();
  MipMapTileLoaderParams(const MipMapTileLoaderParams&) = delete;
  MipMapTileLoaderParams& operator=(const MipMapTileLoaderParams&) = delete;

  virtual KUtils::ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer& target) = 0;
  // Closes the file; the next request opens it again.
  virtual void freeFileData() = 0;

  // Sizes the level table to n records (all zero).
  void setLevelCount(int n);
  int getLevelCount() const { return static_cast<int>(levels.size()); }
  // Null for a level outside the table.
  MipMapLevel* getLevel(int i);
  const MipMapLevel* getLevel(int i) const;

  const char* fileName = nullptr;  // UTF-8, not owned
  std::int32_t mipMapped = 0;
  float minColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float maxColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::int32_t roundUp = 0;
  std::int32_t tileWidth = 0;
  std::int32_t tileHeight = 0;
  // Taken by the header readers; the tile reads check the file against it.
  TileFileIdentity identity;

 protected:
  // The error of a file that is not the one the header was read from.
  KUtils::ErrorCode replacedFileError() const;

 private:
  std::vector<MipMapLevel> levels;
};

struct EXRTileFileData;

class EXRTileLoaderParams : public MipMapTileLoaderParams {
 public:
  explicit EXRTileLoaderParams(int argument = 0);
  ~EXRTileLoaderParams() override;
  KUtils::ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer& target) override;
  void freeFileData() override;
  // The name of the one channel of a luminance file ("Y", or the single
  // colour channel); readEXRTileInfo sets it.
  void setLuminanceName(const char* name);

 private:
  EXRTileFileData* fileData;
  int argument;
  // Kept with the record, so that a file opened again reads the same channel.
  std::string luminanceName = "Y";
};

struct TIFFileData;

class TIFTileLoaderParams : public MipMapTileLoaderParams {
 public:
  explicit TIFTileLoaderParams(int argument = 0);
  ~TIFTileLoaderParams() override;
  KUtils::ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer& target) override;
  void freeFileData() override;

  // The tile size each TIFF directory (level) is stored with; LoadTIFHeaderEx
  // fills it.
  struct TileSize {
    std::int32_t width = 0, height = 0;
  };
  std::vector<TileSize> levelTileSizes;

 private:
  TIFFileData* fileData;
  int argument;
};

// Size, tile size and levels of a tiled TIFF (levels are the directories of
// a file with the Pixar texture-format tag). Error 1 when the file cannot be
// opened, 3 without width or height or for a level that breaks the tile
// rules (a tile larger than the first level's, or a smaller tile that is not
// the level's only one).
KUtils::ErrorCode LoadTIFHeaderEx(const char* name, TIFTileLoaderParams& params);
// The header of an EXR file into the record: size, channels, tile size and
// levels of a mip-mapped tiled file, the "minValue"/"maxValue" attributes.
// Error 2 when OpenEXR cannot read it.
KUtils::ErrorCode readEXRTileInfo(const char* name, EXRTileLoaderParams& params);
inline KUtils::ErrorCode readEXRTileHeader(const char* name, EXRTileLoaderParams& params) {
  return readEXRTileInfo(name, params);
}

}  // namespace KImage
