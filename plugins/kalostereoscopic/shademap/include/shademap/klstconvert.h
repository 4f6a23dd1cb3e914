#pragma once
// Tiled raw images (.klst) to single-part deep scan-line OpenEXR files,
// tile row by tile row: with two buffered rows a loader thread fills the
// next row while this one is written, so memory stays at two tile rows
// whatever the image height. The EXR is written to a temporary beside the
// target and takes its name only when whole: a failed or cancelled
// conversion leaves no EXR and any earlier file as it was.
#include <ImfHeader.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kutils/errorcode.h"
#include "kutils/events.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"
#include "shademap/shmapfile.h"

class KlstConvert : public KUtils::ThreadProcedure, public ShmapTileCallback {
 public:
  KlstConvert();
  ~KlstConvert();
  KlstConvert(const KlstConvert&) = delete;
  KlstConvert& operator=(const KlstConvert&) = delete;

  // sortMode 0, 1, 2 select the reader's sort flags 1, 2, 3 (others 1);
  // compression 0 NONE, 1 RLE, 2 ZIPS (others ZIPS, with a warning);
  // loadMode 2 asks for a loader thread; threadCount <= 0: the default.
  KUtils::ErrorCode klst2scanlineexr(KUtils::ErrorCode& errorOut, const char* sourcePath, const char* targetPath,
                                     KUtils::ThreadManager* threadManager, KUtils::ProgressCallback* progress,
                                     int sortMode, int compression, int loadMode, int threadCount);
  void release();

  void tileLoaded(int gridIndex) override;
  void run(void* data) override;
  const char* getName() override { return "KlstTileReader"; }

  struct ExrChannel {
    std::string name;
    int pixelType;  // 0 UINT, 1 HALF, 2 FLOAT
    int offset;
  };
  const std::vector<ExrChannel>& getChannels() const { return exrChannels; }
  // Whether the last conversion ran a loader thread.
  bool usedLoader() const { return bufferedRows == 2; }

 private:
  struct Chain;
  void buildChannels();
  // Writes tile row r from buffer b; false when the library threw.
  void writeRow(void* file, int r, int b, Chain& chain);

  ShmapReader reader;
  Event converterEvent{0};
  Event loaderEvent{0};
  std::int32_t readyRows = 0;
  int bufferedRows = 1;
  std::vector<ExrChannel> exrChannels;
  std::vector<std::vector<const unsigned char*>> pointers;
  std::size_t entriesPerRow = 0;
  std::size_t entriesTotal = 0;
};

// The typed attribute writers: one attribute of the given name, chosen by
// the value count (1 to 4, 9 and 16; see README.md). 1 when written.
namespace ShmapExr {
int addText(Imf::Header& header, const char* name, const char* text, std::size_t length);
int addInts(Imf::Header& header, const char* name, const std::int32_t* values, int count);
int addFloats(Imf::Header& header, const char* name, const float* values, int count);
int addDoubles(Imf::Header& header, const char* name, const double* values, int count);
// One attribute of a shade map's meta entry (types 0 to 6); 1 when written.
int addMetaAttribute(Imf::Header& header, const ShmapMetaInfo& entry);
}  // namespace ShmapExr
