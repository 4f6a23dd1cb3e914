#pragma once
// A raw image reader that inflates channel data on worker threads: one
// thread reads the file front to back, each channel data tag becomes a job
// that inflates it and hands it to the receiver. At most thread count + 1
// payloads are held at once; the reading thread waits while every job slot
// is busy.
//
// The receiver's acceptTag and addRegionData are then called from several
// workers at once (also for regions of one channel); every other operation on
// the reading thread in file order, after every channel data tag before it
// has been delivered.
#include <atomic>
#include <cstdint>

#include "kimage/rifile.h"
#include "kutils/jobqueue.h"

namespace KUtils {
class ThreadManager;
}

// Codes of the multithreaded read besides RIFile's.
enum RawReadErrorMT : int {
  kRawMTJobTagRefused = -101,
  kRawMTInflateFailed = -102,
  kRawMTInflatedLength = -103,
  kRawMTRegionRefused = -105,
  kRawMTNotOpen = -106,
  kRawMTHeaderRead = -107,
  kRawMTBadMagic = -108,
};

class RIFileMT : public RIFile {
 public:
  // threadCount < 1: the default worker count. A null manager makes the
  // job queue create (and own) one.
  RIFileMT(KUtils::ThreadManager* manager, int threadCount);
  ~RIFileMT() override;

  int Read(RIFileCallback* receiver) override;
  int getThreadCount() const { return threadCount; }

 private:
  class RIFileJobManager : public JobQueue {
   public:
    explicit RIFileJobManager(RIFileMT* owner) : owner(owner) {}
    ~RIFileJobManager() override { stop(); }
    void processJob(int worker, int slot, void* job) override;

   private:
    RIFileMT* owner;
  };

  struct DecodeBuffer {
    unsigned char* block = nullptr;
    std::int64_t capacity = 0;
  };
  struct TagRecord {
    TagHeader header{};
    unsigned char* payload = nullptr;
    std::int64_t capacity = 0;
  };

  int decode(int worker, int slot);
  void recordError(int code);
  void resizeRecords(int workers, int slots);
  void freeRecords();

  RIFileJobManager* jobs;
  DecodeBuffer* decodeBuffers;
  int decodeCount;
  TagRecord* tagRecords;
  int tagRecordCount;
  int threadCount;
  std::atomic<int> firstError;
  RIFileCallback* receiver;
};
