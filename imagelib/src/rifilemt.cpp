/*
 * Reads a raw render image with one thread on the file and workers decoding the region tags. The
 * calling thread walks the tags in Read, loads each region payload into a slot's TagRecord and
 * queues a job, and processJob lets decode rebuild the elements and hand them to the receiver.
 * Other tags are dispatched on the reading thread once the queued regions are done. Failures meet
 * in firstError, which ends the scan and makes later jobs return at once. With one thread, or when
 * the workers do not start, the sequential read is used.
 */
#include "kimage/rifilemt.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <zlib.h>

#include "kimage/chunkedtransfer.h"
#include "kutils/numa.h"

using namespace KImage;

namespace {
constexpr int kChunkLimit = 33554432;
}

RIFileMT::RIFileMT(KUtils::ThreadManager* manager, int count)
    : jobs(nullptr), decodeBuffers(nullptr), decodeCount(0), tagRecords(nullptr), tagRecordCount(0),
      threadCount(count < 1 ? KUtils::getNumProcessors() : count), firstError(0), receiver(nullptr) {
  if (threadCount < 1) threadCount = 1;
  if (threadCount != 1) {
    jobs = new RIFileJobManager(this);
    jobs->setThreadManager(manager);
  }
}

RIFileMT::~RIFileMT() {
  // The job manager goes first, so the records its jobs use still exist while it is destroyed.
  delete jobs;
  freeRecords();
}

void RIFileMT::freeRecords() {
  for (int i = 0; i < decodeCount; i++) delete[] decodeBuffers[i].block;
  delete[] decodeBuffers;
  decodeBuffers = nullptr;
  decodeCount = 0;
  for (int i = 0; i < tagRecordCount; i++) delete[] tagRecords[i].payload;
  delete[] tagRecords;
  tagRecords = nullptr;
  tagRecordCount = 0;
}

// Arrays whose count is unchanged are kept, so payload blocks grown by an earlier read serve
// again. No job may be running here, since a changed count frees the blocks.
void RIFileMT::resizeRecords(int workers, int slots) {
  if (workers != decodeCount) {
    for (int i = 0; i < decodeCount; i++) delete[] decodeBuffers[i].block;
    delete[] decodeBuffers;
    decodeBuffers = new DecodeBuffer[static_cast<std::size_t>(workers)];
    decodeCount = workers;
  }
  if (slots != tagRecordCount) {
    for (int i = 0; i < tagRecordCount; i++) delete[] tagRecords[i].payload;
    delete[] tagRecords;
    tagRecords = new TagRecord[static_cast<std::size_t>(slots)];
    tagRecordCount = slots;
  }
}

// The exchange succeeds only while firstError is 0, so when two workers fail, the code stored
// first stays.
void RIFileMT::recordError(int code) {
  int expected = 0;
  firstError.compare_exchange_strong(expected, code);
}

void RIFileMT::RIFileJobManager::processJob(int worker, int slot, void*) {
  if (owner->firstError.load() != 0) return;
  const int r = owner->decode(worker, slot);
  if (r != 0) owner->recordError(r);
}

int RIFileMT::decode(int /*worker*/, int slot) {
  TagRecord& rec = tagRecords[slot];
  const TagHeader& h = rec.header;
  // Refusal (0) fails the whole read, while 2 skips the tag without an error.
  const int accept = receiver->acceptTag(h);
  if (accept == 0) return kRawMTJobTagRefused;
  if (accept == 2) return 0;
  const int e = regionTagElementSize(h.type);
  // The reading thread has checked that the count fits an int.
  const std::int64_t n = static_cast<std::int64_t>(static_cast<std::uint64_t>(h.value[3]) * h.value[4]);
  const std::int64_t payload = static_cast<std::int64_t>(h.size) - kTagHeaderSize;
  std::unique_ptr<KUtils::ChunkedBuffer> data;
  try {
    data = std::make_unique<KUtils::ChunkedBuffer>(e, kChunkLimit);
    if (n > 0) data->reserve(static_cast<int>(n), e, kChunkLimit, static_cast<int>(h.value[3]));
  } catch (const std::bad_alloc&) {
    return kRawMTInflateFailed;
  }
  if (header.headerFlags & kFlagCompressed) {
    const int r = inflatePayload(rec.payload, payload, *data, static_cast<int>(n));
    if (r == -1) return kRawMTInflateFailed;
    if (r == -2) return kRawMTInflatedLength;
  } else if (n > 0) {
    // regionElementCount has made sure that n elements fit in the payload, so the copy stays
    // inside the block.
    copyIn(*data, rec.payload, static_cast<int>(n));
  }
  // Runs in worker jobs, so the receiver must accept concurrent calls and regions in an order
  // other than the file's.
  return receiver->addRegionData(*data, static_cast<int>(n), static_cast<int>(h.value[7]), static_cast<int>(h.value[1]),
                                 static_cast<int>(h.value[2]), static_cast<int>(h.value[3]),
                                 static_cast<int>(h.value[4]), static_cast<int>(h.value[5]),
                                 static_cast<int>(h.value[6]))
             ? 0
             : kRawMTRegionRefused;
}

int RIFileMT::Read(RIFileCallback* cb) {
  if (threadCount == 1 || !jobs) return RIFile::Read(cb);
  if (!stream || !stream->isOpen() || !cb) return kRawMTNotOpen;
  // Without workers the file is still read, on this thread alone.
  if (!jobs->start(threadCount, threadCount + 1)) {
    jobs->stop();
    return RIFile::Read(cb);
  }
  // Slot numbers from acquireSlot index tagRecords, so the arrays follow the counts the manager
  // reports.
  resizeRecords(jobs->getWorkerCount(), jobs->getSlotCount());

  int result = 0;
  unsigned char bytes[kRawHeaderSize];
  if (stream->seek(0) != 0 || readExact(bytes, kRawHeaderSize) != 0) {
    result = kRawMTHeaderRead;
  } else {
    header.load(bytes);
    if (!header.hasMagic()) result = kRawMTBadMagic;
  }
  // Must be cleared before the first job, as a code from an earlier read would make processJob
  // skip everything.
  firstError.store(0);
  receiver = cb;
  bool pending = false;
  const bool compressed = (header.headerFlags & kFlagCompressed) != 0;
  std::int64_t next = kRawHeaderSize;
  while (result == 0) {
    TagHeader h;
    int got = 0;
    const int r = stream->read(&h, kTagHeaderSize, got);
    if (r != 0 || got != kTagHeaderSize) {
      // At the end of the stream the scan is complete, whether the stream
      // answers a read there with nothing or with a failure (memory streams
      // do).
      if (!stream->eof()) result = r != 0 ? r : kRawScanIncomplete;
      break;
    }
    if (h.size < static_cast<std::uint32_t>(kTagHeaderSize)) {
      result = kRawTagDamaged;
      break;
    }
    next += h.size;
    if (!isRegionTag(h.type)) {
      // Regions ahead of this tag reach the receiver first, and dispatchTag never calls it while a
      // decode is running.
      if (pending) {
        jobs->waitForJobs(nullptr);
        pending = false;
      }
      result = firstError.load();
      if (result == 0) result = dispatchTag(h, cb);
      if (result == 0 && !endsInside(next)) result = kRawScanIncomplete;
      if (result == 0 && stream->seek(next) != 0) result = kRawSeekFailed;
      continue;
    }
    std::int64_t n = 0;
    int e = 0;
    result = regionElementCount(h, compressed, n, e);
    if (result == kRawInflatedLength) result = kRawMTInflatedLength;
    if (result != 0) break;
    const std::int64_t payload = static_cast<std::int64_t>(h.size) - kTagHeaderSize;
    const int readFailure = compressed ? kRawCompressedRead : kRawDataRead;
    const std::int64_t left = bytesLeft();
    if (left >= 0 && payload > left) {
      // A channel cut by the end of the file is an error, not a short image.
      result = readFailure;
      break;
    }
    pending = true;
    const int slot = jobs->acquireSlot();
    TagRecord& rec = tagRecords[slot];
    // An empty payload still gets a one-byte block. On failure no job owns the slot, so it is
    // given back here.
    if (!growBlock(rec.payload, rec.capacity, std::max<std::int64_t>(payload, 1)) ||
        readExact(rec.payload, payload) != 0) {
      jobs->releaseSlot(slot);
      result = readFailure;
      break;
    }
    // The record must be complete before addJob, because a worker may start on it immediately.
    rec.header = h;
    jobs->addJob(nullptr, slot, this);
    result = firstError.load();
  }
  // Failed scans wait too: queued jobs still use the receiver and the records.
  if (pending) jobs->waitForJobs(nullptr);
  jobs->stop();
  // The last jobs may fail after the loop's final check. An error of the scan itself takes
  // precedence.
  if (result == 0) result = firstError.load();
  receiver = nullptr;
  return result;
}
