/*
 * Hands out image regions to render hosts and merges the pixels, splats and light vertices they
 * send back. An image goes through imageBegin, startImage, getRenderData and setRenderData calls,
 * then imageEnd, which waits for merges under way before it writes the final pixels. The image
 * state and the region lists sit under mainLock. In distributed rendering a region handed out is
 * listed as active until its result arrives; if its host fails first, it moves to the failed list
 * and is handed out again. Light vertices gather in a ring of per-pass buffers with locks of their
 * own.
 */
#include "bptcore/task.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "kutils/debugoutput.h"

namespace bpt {

using KUtils::DRHostId;

BPTTask::BPTTask(TaskEnvironment& e) : env(e) { lastUpdate = env.seconds(); }

void BPTTask::init() {
  std::lock_guard<std::mutex> g(mainLock);
  doneFlag = started = stopFlag = 0;
  // Lower than other image numbers, so requests get "data unavailable" until imageBegin sets a
  // real one.
  imageNumber = INT_MIN;
}

void BPTTask::stop() {
  std::lock_guard<std::mutex> g(mainLock);
  started = 0;
  imageNumber = INT_MAX;
  // Stays set across imageBegin; init clears it.
  stopFlag = 1;
}

void BPTTask::imageBegin(int number) {
  std::lock_guard<std::mutex> g(mainLock);
  doneFlag = 0;
  imageNumber = number;
  active.clear();
  failed.clear();
  progressDivisor = 1;
  pixelsReturned = 0;
  // The time limit counts from here, not from startImage.
  startTick = env.tickMs();
}

void BPTTask::imageEnd() {
  BPTImage* im;
  {
    std::unique_lock<std::mutex> g(mainLock);
    // From here setRenderData refuses new results, so inFlight can only fall during the wait
    // below.
    started = 0;
    // Render servers still asking for this image are told it is finished,
    // not that it has yet to start (they would ask for ever).
    doneFlag = 1;
    // A result being merged holds the accumulator and the frame buffer:
    // the image ends only after the last one.
    idle.wait(g, [&] { return inFlight == 0; });
    im = image;
  }
  flushImage(im);
  std::lock_guard<std::mutex> g(mainLock);
  image = nullptr;
}

// Expects imageBegin to have run for this image: the done flag, region lists and pixel count are
// cleared there, not here.
void BPTTask::startImage(const TaskImageSetup& s, BPTImage* im, int* progress) {
  {
    std::lock_guard<std::mutex> g(mainLock);
    setup = s;
    image = im;
    progressValue = progress;
    pass = s.firstIteration;
    started = 1;
    std::uint64_t pixels = std::uint64_t(s.image.width()) * std::uint64_t(s.image.height());
    // Scales progress to about 65536 at the end. 1024 x 1024 pixels over 16 iterations give a
    // divisor of 256, and 16777216 returned pixels / 256 = 65536. The floor of 1 keeps tiny images
    // from dividing by zero.
    progressDivisor = std::max<std::uint64_t>(1, pixels * std::uint64_t(std::max(1, s.iterationCount)) / 65536);
    text = "Rendering image (pass 0)";
  }
  std::lock_guard<std::mutex> g(slotLock);
  nextBuffer = 0;
  for (int i = 0; i < kBuffers; ++i) {
    // -1 marks a slot that belongs to no pass.
    bufferPasses[i] = -1;
    std::lock_guard<std::mutex> b(buffers[i].lock);
    buffers[i].records.clear();
    buffers[i].outstanding.store(0);
  }
  // One light path per pixel: 640 x 480 gives 307200, and a merged 64 x 64 region takes 4096 off
  // its pass's count. Without merging the count is 0, so a pass has nothing to wait for.
  lightPathsPerPass = s.merging ? s.image.width() * s.image.height() : 0;
}

void BPTTask::flushImage(BPTImage* im) {
  if (!im) return;
  // Both sums must stand still while pixels are read; scoped_lock takes the two locks without risk
  // of deadlock.
  std::scoped_lock l(im->lightLock, im->eyeLock);
  for (int p = 0; p < im->planeCount(); ++p)
    for (int y = im->y0(); y < im->y0() + im->height(); ++y)
      for (int x = im->x0(); x < im->x0() + im->width(); ++x) {
        float v[3];
        // The mapper changes this copy, so the accumulator keeps its unmapped values.
        im->read(p, x, y, v);
        if (env.hasColorMapper()) env.mapColor(x, y, v);
        env.writeChannel(p, x, y, v);
      }
}

int BPTTask::currentPass() const {
  std::lock_guard<std::mutex> g(mainLock);
  return pass;
}

bool BPTTask::done() const {
  std::lock_guard<std::mutex> g(mainLock);
  return doneFlag != 0;
}

std::string BPTTask::progressText() const {
  std::lock_guard<std::mutex> g(mainLock);
  return text;
}

std::size_t BPTTask::activeRegionCount() const {
  std::lock_guard<std::mutex> g(mainLock);
  return active.size();
}

std::size_t BPTTask::failedRegionCount() const {
  std::lock_guard<std::mutex> g(mainLock);
  return failed.size();
}

int BPTTask::bufferPass(int i) const { return bufferPasses[i]; }

float BPTTask::elapsedMinutes() const {
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 1000 is 1296
  // ms. The factor below is 1 / 60000, milliseconds to minutes.
  std::uint32_t ms = env.tickMs() - startTick;
  return float(ms) * 1.6666667e-5f;
}

// Finds the buffer of pass p, or takes the next slot in turn for it, dropping the records of the
// pass that held the slot. A fresh buffer expects a full pass of light paths.
BPTTask::VertexBuffer& BPTTask::bufferFor(int p) {
  std::lock_guard<std::mutex> g(slotLock);
  for (int i = 0; i < kBuffers; ++i)
    if (bufferPasses[i] == p) return buffers[i];
  int i = nextBuffer;
  nextBuffer = (nextBuffer + 1) % kBuffers;
  bufferPasses[i] = p;
  VertexBuffer& b = buffers[i];
  {
    std::lock_guard<std::mutex> l(b.lock);
    b.records.clear();
  }
  b.outstanding.store(lightPathsPerPass);
  return b;
}

// Answers a host's request for work. The checks run from stop to image number to image state, and
// the request's kind is looked at only once the image is known to be running.
int BPTTask::getRenderData(DRHostId host, std::uint32_t request, int startIndex, int number,
                           std::vector<std::uint8_t>& reply) {
  reply.clear();
  if (env.stopRequested()) {
    std::lock_guard<std::mutex> g(mainLock);
    stopFlag = 1;
  }
  char name[30] = {};
  {
    std::lock_guard<std::mutex> g(mainLock);
    if (stopFlag) return KUtils::kDRStopped;
    // A host behind the current image is told its image is finished; one ahead of it has to ask
    // again later.
    if (imageNumber > number) return KUtils::kDRFinished;
    if (imageNumber < number) return KUtils::kDRDataUnavailable;
    if (!started && doneFlag) return KUtils::kDRFinished;
    if (!started) {
      KUtils::outputDebugString("getRenderData: image has not started; DR_DATA_UNAVAILABLE\n");
      return KUtils::kDRDataUnavailable;
    }
    // While regions are active or failed the image is not over, even with doneFlag set, as a
    // failed one must still be handed out.
    if (doneFlag && active.empty() && failed.empty()) return KUtils::kDRFinished;
  }
  if (env.distributed() && !env.hostName(host, name, sizeof name)) return KUtils::kDRRefused;
  std::uint32_t kind = request & kRequestKindMask;
  int value = int(request & kRequestValueMask);
  if (kind == kRequestRegion) return regionRequest(host, value, name, reply);
  if (kind == kRequestLightVertices) return lightVertexRequest(value, startIndex, reply);
  return KUtils::kDRRefused;
}

// Picks a region in order of need: failed ones first, then the sampler's next, then the first of a
// new pass once the sampler runs out.
int BPTTask::regionRequest(DRHostId host, int value, const char* hostName, std::vector<std::uint8_t>& reply) {
  Region r;
  int regionPass;
  {
    std::lock_guard<std::mutex> g(mainLock);
    if (!failed.empty()) {
      r = failed.back().region;
      // A failed region keeps the pass it was first handed out for, so its result counts towards
      // that pass.
      regionPass = failed.back().pass;
      failed.pop_back();
      doneFlag = 0;
    } else {
      // With merging, a host must name the current pass to get a new region; otherwise it is told
      // to wait.
      if (setup.merging && value != pass) {
        reply = encodeWaitReply();
        return KUtils::kDRData;
      }
      bool have = !doneFlag && env.nextRegion(r);
      if (!have && !doneFlag) {
        // Passes run from firstIteration to firstIteration + iterationCount - 1. With 2 and 3 they
        // are 2, 3 and 4: at pass 4, 3 + 2 <= 5 ends the image. The time limit is tested only
        // here, between passes, so a pass once begun is handed out in full.
        if (setup.iterationCount + setup.firstIteration <= pass + 1 || setup.renderTimeMinutes < elapsedMinutes()) {
          doneFlag = 1;
        } else {
          env.restartSampler();
          pass += 1;
          char buf[128];
          std::snprintf(buf, sizeof buf, "Rendering image (pass %i)", pass + 1);
          text = buf;
          env.passRestarted(buf);
          // The host asked for the pass that has just ended, so it must come back with the new
          // number.
          if (setup.merging) {
            reply = encodeWaitReply();
            return KUtils::kDRData;
          }
          have = env.nextRegion(r);
        }
      }
      if (doneFlag || !have) {
        // A host still at work may yet fail and give its region back, so the asker is kept on call
        // rather than sent away.
        if (!active.empty() || !failed.empty()) {
          KUtils::outputDebugString(
              "getRenderData: no more regions, but there are active/failed regions; DR_DATA_UNAVAILABLE\n");
          return KUtils::kDRDataUnavailable;
        }
        doneFlag = 1;
        return KUtils::kDRFinished;
      }
      regionPass = pass;
    }
    // Recorded under the same lock that chose the region, so hostFailed cannot miss it.
    if (env.distributed()) active.push_back(ActiveRegion{r, regionPass, host});
  }
  if (env.hasNotifier() && setup.updateInterval == 0) env.regionStarted(r, hostName);
  static const std::vector<std::int32_t> kNone;
  reply = encodeRegionReply(setup.merging, regionPass, r, image ? image->channelIds() : kNone);
  return KUtils::kDRData;
}

// Sends the records of pass p from startIndex on, so a host can fetch them bit by bit as regions
// arrive.
int BPTTask::lightVertexRequest(int p, int startIndex, std::vector<std::uint8_t>& reply) {
  VertexBuffer& b = bufferFor(p);
  std::lock_guard<std::mutex> l(b.lock);
  std::size_t count = b.records.size();
  // The start is clamped to the records held: of 100 records, a start of 40 sends 60, and a start
  // of 250 sends none.
  std::size_t from = startIndex < 0 ? 0 : std::min(count, std::size_t(startIndex));
  std::size_t n = count - from;
  // "Complete" may still carry records: it says that no more will follow these.
  std::int32_t status =
      b.outstanding.load() <= 0 ? kReplyVerticesComplete : (n == 0 ? kReplyNoNewVertices : kReplyData);
  reply = encodeLightVertexReply(status, b.records.data() + from, n);
  return KUtils::kDRData;
}

// Merges one region's result. The setup is copied under mainLock and the merge then runs without
// it, so other hosts can be served meanwhile; inFlight keeps imageEnd from finishing the image
// under it.
int BPTTask::setRenderData(DRHostId host, std::uint32_t request, int, int number, const std::uint8_t* data,
                           std::size_t size) {
  TaskImageSetup s;
  BPTImage* im;
  {
    std::lock_guard<std::mutex> g(mainLock);
    // On a render server there is no accumulator.
    if (!started || !image || number != imageNumber || (request & kRequestKindMask) != kRequestRegion)
      return KUtils::kDRRefused;
    s = setup;
    im = image;
    ++inFlight;
  }
  // Lowers inFlight on every way out, refusals included; a missed decrement would leave imageEnd
  // waiting for ever.
  struct Leave {
    BPTTask& t;
    ~Leave() {
      std::lock_guard<std::mutex> g(t.mainLock);
      if (--t.inFlight == 0) t.idle.notify_all();
    }
  } leave{*this};
  int resultPass = int(request & kRequestValueMask);
  ResultLimits limits{s.image, im->planeCount(), int(s.lightChannels.size())};
  RegionResult res;
  if (!decodeRegionResult(data, size, s.withSplats, s.merging, limits, res)) return KUtils::kDRRefused;
  const Region& r = res.region;
  // Only a region this sender holds is merged: a stray or repeated result
  // would count its pixels twice.
  {
    std::lock_guard<std::mutex> g(mainLock);
    if (env.distributed()) {
      bool own = false;
      for (std::size_t i = 0; i < active.size();) {
        if (active[i].region == r && active[i].pass == resultPass) {
          if (active[i].host == host) own = true;
          active[i] = active.back();
          active.pop_back();
          if (own) break;
          continue;
        }
        ++i;
      }
      if (!own) return KUtils::kDRRefused;
    }
  }
  int w = r.width(), h = r.height();
  if (s.withSplats) {
    {
      std::lock_guard<std::mutex> l(im->lightLock);
      for (const Splat& sp : res.splats) {
        int x = int(sp.x), y = int(sp.y);
        im->addLightSample(0, x, y, sp.color);
        for (std::int32_t id : s.lightChannels[std::size_t(sp.lightIndex)]) {
          // Plane 0 has already received the splat above, hence the test for planes beyond it.
          int plane = im->findPlane(id);
          if (plane > 0) im->addLightSample(plane, x, y, sp.color);
        }
      }
    }
    // Counts the region's paths by its area, whether or not they left splats.
    im->addLightPaths(std::int64_t(w) * h);
  }
  {
    // A pixel's read-back adds its light sum, which splats write under the
    // light lock: both are held.
    std::scoped_lock l(im->lightLock, im->eyeLock);
    std::size_t m = res.colors.size() / 3;
    for (std::size_t i = 0; i < m; ++i) {
      // Colours lie plane by plane, then row by row. In a 4 x 2 region, i = 13 is plane 1, j = 5,
      // so column 1 of row 1.
      int plane = int(i / std::size_t(w * h));
      int j = int(i % std::size_t(w * h));
      int x = r.x0 + j % w, y = r.y0 + j / w;
      im->addEyeSample(plane, x, y, &res.colors[3 * i]);
      float v[3];
      im->read(plane, x, y, v);
      if (env.hasColorMapper()) env.mapColor(x, y, v);
      env.writeChannel(plane, x, y, v);
    }
  }
  if (s.merging) {
    VertexBuffer& b = bufferFor(resultPass);
    {
      std::lock_guard<std::mutex> l(b.lock);
      b.records.insert(b.records.end(), res.vertices.begin(), res.vertices.end());
    }
    // Subtracted only after the records are in: the other order could let lightVertexRequest
    // report the pass complete without them.
    b.outstanding.fetch_sub(w * h);
  }
  if (env.hasNotifier()) {
    // An interval of 0 reports each region by itself; otherwise regions are joined into one
    // bounding rectangle, sent once more than the interval has passed.
    if (s.updateInterval == 0) {
      env.regionDone(r);
    } else {
      std::lock_guard<std::mutex> u(updateLock);
      pending.x0 = std::min(pending.x0, r.x0);
      pending.y0 = std::min(pending.y0, r.y0);
      pending.x1 = std::max(pending.x1, r.x1);
      pending.y1 = std::max(pending.y1, r.y1);
      std::int64_t now = env.seconds();
      if (now - lastUpdate > s.updateInterval) {
        env.updateRectangle(pending);
        // An inside-out rectangle is the empty one: the next min and max take over the first
        // region's bounds.
        pending = Region{1048576, 1048576, -1048576, -1048576};
        lastUpdate = now;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(mainLock);
    pixelsReturned += std::uint64_t(w) * std::uint64_t(h);
    if (progressValue) *progressValue = int(pixelsReturned / progressDivisor);
  }
  return KUtils::kDRData;
}

// Moves the regions a lost host held to the failed list, where regionRequest looks first.
void BPTTask::hostFailed(DRHostId host) {
  std::vector<Region> gone;
  {
    std::lock_guard<std::mutex> g(mainLock);
    for (std::size_t i = 0; i < active.size();) {
      if (active[i].host == host) {
        gone.push_back(active[i].region);
        failed.push_back(ActiveRegion{active[i].region, active[i].pass, DRHostId{}});
        // The last entry fills the gap, so index i is looked at again without stepping on.
        active[i] = active.back();
        active.pop_back();
        continue;
      }
      ++i;
    }
  }
  // The notifier is called after mainLock is released, from the copied list.
  if (env.hasNotifier())
    for (const Region& r : gone) env.regionDone(r);
}

}  // namespace bpt
