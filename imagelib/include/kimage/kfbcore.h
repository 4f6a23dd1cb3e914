#pragma once
// The frame buffer's core: the rendered image with its reader/writer lock,
// an optional 8-bit display copy, the layers, and the output files a render
// writes while it runs (a raw render image, an EXR, or both), plus the link
// that hands the image to an outside image player through shared memory.
//
// A render drives it as setupImage, openOutput, SetRegion for every finished
// region (from any render thread), AddSceneInfoToImageFile, closeOutput.
// Output files are written beside their targets and put in place only when
// every write and close succeeded, so a failed render never replaces the
// previous output.
#include <cstdint>
#include <pthread.h>

#include "kimage/infomap.h"
#include "kimage/rawimageformat.h"
#include "kimage/rifile.h"
#include "kimage/tagstring.h"
#include "kutils/errorcode.h"
#include "kutils/locks.h"
#include "kutils/plist.h"
#include "kutils/table.h"

namespace KUtils {
class KLRegionData;
class ProgressCallback;
class RegionChannelCallback;
class SharedMemory;
}  // namespace KUtils

// Output flags of setupImage.
enum KFBFlags : std::uint32_t {
  kfbKeepImage = 0x10,
  kfbKeepDisplayCopy = 0x20,
  kfbWriteFiles = 0x40,
};

// Events sent to the listener.
enum KFBEvent : int {
  kfbEventLayerAdded = 10,
  kfbEventRegionMerged = 11,
  kfbEventDisplayChanged = 12,
  kfbEventOutputOpened = 13,
  kfbEventOutputClosing = 14,
  kfbEventDiscardA = 15,
  kfbEventDiscardB = 16,
};

class KFBCoreNotify {
 public:
  virtual ~KFBCoreNotify() = default;
  virtual void coreEvent(int event, void* a, void* b, std::intptr_t c, std::intptr_t d) = 0;
};

struct LAYERCORE {
  int index;
  char name[31];
  KUtils::KLRegionData* region;
  int values[4];
};

// What the renderer hands to setupImage.
struct KFBSettings {
  int width = 640, height = 480;          // configured image size
  int fileWidth = 640, fileHeight = 480;  // written to the output files
  int bucketWidth = 64, bucketHeight = 64, variableBuckets = 0;
  int outputKind = 0;  // 0 raw render image, 1 EXR, 2-4 no files
  // EXR: bits 0-2 and 5 compression, bit 3 the second option, bit 4
  // multi-part.
  int exrOptions = 0;
  int headerWord = 32;
  int displayWidth = 0, displayHeight = 0, displayThird = 0;
  float pixelAspect = 1.0f;
  int imageOption = 0;
  int recreated = 0;  // set by setupImage when the image or display copy was made anew
};

// How EXR output files are made (mode: 0 scan lines, 1 tiled, 2
// multi-part; the second option is the automatic data window). Null, the
// default, makes ExrFile writers; tests put writers of their own here.
using KFBExrFactory = RIFileBase* (*)(int mode, int compression, int secondOption);
void setKFBExrFactory(KFBExrFactory factory);

class KFBCore {
 public:
  KFBCore();
  ~KFBCore();
  KFBCore(const KFBCore&) = delete;
  KFBCore& operator=(const KFBCore&) = delete;

  // ---- image access
  KUtils::KLRegionData* acquireImage();
  void releaseImage();
  bool hasImage();
  void lockImageExclusive(bool allowOwnRead);
  void unlockImageExclusive();

  std::uint32_t getFlags() const { return flags; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getImageWidth();
  int getImageHeight();
  TagString* getTextBuffer() { return &text; }
  int setNotify(KFBCoreNotify* listener);

  // ---- a render
  int setupImage(std::uint32_t flags, KFBSettings* settings,
                 const KUtils::Table<KUtils::RegionChannelCallback*>* channels);
  KUtils::ErrorCode openOutput(const char* pattern, bool sequence, int frameNumber, const RawCameraInfo* camera,
                               const int* renderRegion, KUtils::ProgressCallback* log, const char* extraAttributes,
                               int digits, bool writeAtEnd, bool nameFlag);
  KUtils::ErrorCode SetRegion(KUtils::KLRegionData* region, int channelSelector, int regionArgument);
  KUtils::ErrorCode AddSceneInfoToImageFile(const TagString* info);
  KUtils::ErrorCode closeOutput();
  int resetOutput();

  // ---- the image
  void freeImage();
  void discardImageA();
  void discardImageB();
  void useImageSize();
  static KUtils::KLRegionData* recreateImage(int width, int height, KUtils::KLRegionData* oldImage, bool create,
                                             const KUtils::Table<KUtils::RegionChannelCallback*>* channels);
  int addLayer(int x, int y, int w, int h, const char* name, int a, int b, int c, int d);
  int appendLayer(const char* name, int a, int b, KUtils::KLRegionData* region, int c, int d);
  int layerCount() { return layers.count(); }
  LAYERCORE* getLayer(int i) { return i >= 0 && i < layers.count() ? &layers[i] : nullptr; }
  int markRegion(const float color[3], KUtils::KLRegionData* region, int x0, int y0, int x1, int y1, int e, int f);
  void clearText();
  void resetRenderRegion();
  void resetCameraInfo();
  void setColorTriple(float a, float b, float c);
  // Whether the pixel aspect or the size changed.
  bool loadRawImage(const char* path);
  // A fully read image takes the place of the current one (which goes) under
  // the exclusive lock; its size becomes the configured size and its pixel
  // aspect the core's. Null is refused (false) and nothing changes.
  bool adoptImage(KUtils::KLRegionData* fresh, float aspect);

  // ---- outside image player
  KUtils::ErrorCode linkPDPlayer(int linkOption);
  KUtils::ErrorCode updatePDPlayerData(char* arguments, int size);
  KUtils::ErrorCode unlinkPDPlayer();
  bool isPlayerLinked() const { return playerLink != nullptr; }
  // Where the player program is: an absolute path, else the
  // KALO_PDPLAYER_PATH environment variable (also only when absolute). The
  // search path is never consulted, so a program planted there cannot run.
  void setPlayerPath(const char* path);
  // Name of the shared memory of a channel under the current link, or null.
  const char* getPlayerLinkName() const;

  // ---- read by the window, the tests and the receivers
  const unsigned char* getDisplayCopy() const { return displayCopy; }
  int getDisplayWidth() const { return displayWidth; }
  int getDisplayHeight() const { return displayHeight; }
  float getPixelAspect() const { return pixelAspect; }
  int getFrameNumber() const { return frameNumber; }
  const char* getOutputName() const { return outputName; }
  RawCameraInfo& getCameraInfo() { return camera; }
  int* getRenderRegion() { return renderRegion; }
  InfoMap& getInfoMap() { return infoMap; }
  RIFileBase* getPrimaryFile() const { return primaryFile; }
  RIFileBase* getSecondaryFile() const { return secondaryFile; }
  int getImageOption() const { return imageOption; }

  struct PlayerLink;

 private:
  KUtils::ErrorCode openImageFile(RIFileBase* file, const char* path, const RawCameraInfo* camera,
                                  const int* renderRegion, const char* extraAttributes);
  KUtils::ErrorCode finishFile(RIFileBase* file, bool wholeImage, bool& failed);
  static RIFileBase* makeExrOutputFile(int mode, int compression, int secondOption);
  void deleteOutputFiles();
  void deletePlayerLink();
  void freeDisplayCopy();

  KFBCoreNotify* listener;
  PList<LAYERCORE> layers;
  std::uint32_t flags;
  unsigned char* displayCopy;
  int displayWidth, displayHeight, displayThird;
  bool noFileWriting;
  RIFileBase* primaryFile;
  RIFileBase* secondaryFile;
  int fileWidth, fileHeight;
  float pixelAspect;
  int headerWord;
  int bucketWidth, bucketHeight, variableBuckets;
  bool writeAtEnd;
  bool progressiveInfo;
  int frameNumber;
  KUtils::ProgressCallback* log;
  char outputName[512];
  PlayerLink* playerLink;
  char* playerPath;
  TagString text;
  KUtils::KLRegionData* image;
  KUtils::CriticalSection imageSection;
  int readerCount;
  int recursionCount;
  pthread_t owner;
  bool owned;
  int width, height;
  RawCameraInfo camera;
  int renderRegion[5];
  InfoMap infoMap;
  KUtils::CriticalSection fileWriteSection;
  const KUtils::Table<KUtils::RegionChannelCallback*>* channelList;
  int imageOption;
  float colorTriple[3];
};

// The 10-bit logarithmic code of a colour component the player reads, and
// the 8-bit code of an alpha value.
int playerLogCode(double x);
int playerAlphaCode(double x);
