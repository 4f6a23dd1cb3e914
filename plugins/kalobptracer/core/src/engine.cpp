/*
 * Renders an image in buckets: worker threads request regions from a task through the
 * distributed-rendering layer, trace them with the path core and send the encoded results back.
 * renderBegin attaches the layer and the task, renderImage runs one image, and renderEnd detaches
 * both. With merging, thread 0 also collects light vertices into the filling store while buckets
 * are handed the searchable one; when a pass is complete it swaps the stores, advances the pass
 * and wakes the waiting threads. passLock guards the pass values, eventLock the wake-up counter.
 * With a remote master this engine opens no image or task of its own.
 */
#include "bptcore/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace bpt {

using KUtils::DRHostId;

BPTRenderer::BPTRenderer() : renderTask(*this) {}

BPTRenderer::~BPTRenderer() {
  // With a remote master drTaskId is the master's id, so it is not this object's to unregister.
  // After renderEnd the layer is null and nothing is done here.
  if (setup.layer && drTaskId >= 0 && !setup.remoteMaster) setup.layer->unregisterTask(drTaskId);
}

void BPTRenderer::logLine(int level, int code, const std::string& text) {
  std::lock_guard<std::mutex> g(logLock);
  lines.push_back(LogLine{level, code, text});
}

std::vector<LogLine> BPTRenderer::log() const {
  std::lock_guard<std::mutex> g(logLock);
  return lines;
}

// Hands out regions by advancing samplerNext, which renderImage sets back to 0. A non-empty
// setup.regions list replaces the bucket grid; entries that are empty or reach outside the image
// are skipped, so fewer regions may come out than the list holds.
bool BPTRenderer::nextRegion(Region& r) {
  while (!setup.regions.empty()) {
    if (samplerNext >= int(setup.regions.size())) return false;
    const Region& s = setup.regions[std::size_t(samplerNext++)];
    if (s.x0 < region.x0 || s.y0 < region.y0 || s.x1 > region.x1 || s.y1 > region.y1 || s.x0 >= s.x1 || s.y0 >= s.y1)
      continue;
    r = s;
    return true;
  }
  int b = std::max(1, setup.bucketSize);
  // Rounding up gives the remainder its own bucket: width 100 with bucket size 32 makes 131 / 32 =
  // 4 columns, and the min below clips the last one to 96..100.
  int nx = (region.width() + b - 1) / b, ny = (region.height() + b - 1) / b;
  if (samplerNext >= nx * ny) return false;
  int bx = samplerNext % nx, by = samplerNext / nx;
  ++samplerNext;
  r = Region{region.x0 + bx * b, region.y0 + by * b, std::min(region.x1, region.x0 + (bx + 1) * b),
             std::min(region.y1, region.y0 + (by + 1) * b)};
  return true;
}

bool BPTRenderer::distributed() { return setup.layer && setup.layer->serverCount() > 0; }

bool BPTRenderer::hostName(DRHostId host, char* buffer, std::size_t size) {
  return setup.layer && setup.layer->hostName(host, buffer, size);
}

// The 32-bit value wraps after about 49.7 days, so compare two ticks by unsigned subtraction, not
// by size.
std::uint32_t BPTRenderer::tickMs() {
  using namespace std::chrono;
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t BPTRenderer::seconds() {
  using namespace std::chrono;
  return duration_cast<std::chrono::seconds>(steady_clock::now().time_since_epoch()).count();
}

// The plane number is an index into planeChannels, which renderImage copies from the image's plane
// order. Unknown planes are dropped; with a remote master the list is empty, so nothing is
// written.
void BPTRenderer::writeChannel(int plane, int x, int y, const float* rgb) {
  if (!frameBuffer || plane < 0 || plane >= int(planeChannels.size())) return;
  frameBuffer->write(planeChannels[std::size_t(plane)], x, y, rgb);
}

void BPTRenderer::renderBegin(const RenderSetup& s) {
  // Beginning again without renderEnd would lose the earlier id when setup is overwritten, so it
  // is given back to the old layer first.
  if (setup.layer && drTaskId >= 0 && !setup.remoteMaster) setup.layer->unregisterTask(drTaskId);
  setup = s;
  stopFlag.store(0);
  drTaskId = setup.layer ? setup.layer->registerTask(setup.remoteMaster ? nullptr : &renderTask, &renderTask) : -1;
  // Requests must name the task that owns the image, so the master's id replaces the one just
  // registered.
  if (setup.remoteMaster) drTaskId = setup.masterTaskId;
  renderTask.init();
}

void BPTRenderer::renderEnd() {
  frameBuffer = nullptr;
  if (!setup.remoteMaster) renderTask.stop();
  // The layer may end with the render: the task leaves it here.
  if (setup.layer && drTaskId >= 0 && !setup.remoteMaster) setup.layer->unregisterTask(drTaskId);
  // Clearing the id and the layer keeps the destructor and a later renderBegin from unregistering
  // a second time.
  drTaskId = -1;
  setup.layer = nullptr;
}

// Copies the three values under the lock that the swap and the pass step also take, so a bucket
// works from one fixed snapshot.
PassState BPTRenderer::passState() {
  std::lock_guard<std::mutex> g(passLock);
  return PassState{mergeNormalisation, radiusFactor, searchable};
}

// Called once by renderImage before the threads start and then by thread 0 after each store swap.
// The radius uses the pass number before the increment plus 2.
void BPTRenderer::advancePass() {
  std::lock_guard<std::mutex> g(passLock);
  int k = passes.load();
  passes.store(k + 1);
  // With radiusReduction 0.75 the exponent is -0.125: k = 0 gives a factor of 2^-0.125, about
  // 0.917 times radiusScale, and k = 1 gives 3^-0.125, about 0.872. A reduction of 1 keeps the
  // radius constant.
  radiusFactor = settings.radiusScale * std::pow(float(k + 2), (settings.radiusReduction - 1.0f) * 0.5f);
  mergeNormalisation = double(3.1415927f * float(region.width() * region.height()));
}

void BPTRenderer::swapVertexStores() {
  std::lock_guard<std::mutex> g(passLock);
  // The index must be built before the swap makes this store searchable. The old searchable store
  // is emptied to take the next pass, and fetched returns to 0 because the next pass numbers its
  // records from the start.
  filling->build();
  storedLast.store(filling->count());
  searchable->reset(setup.threads);
  std::swap(filling, searchable);
  fetched = 0;
}

// One Worker object serves all threads, so it holds nothing but the engine reference; what belongs
// to a single thread lives in the locals of run.
class BPTRenderer::Worker final : public KUtils::MultiThreaded {
 public:
  explicit Worker(BPTRenderer& e) : engine(e) {}
  int run(int*, int*, int threadIndex, int) override;
  const char* getName() override { return "BPTThreadProc"; }

 private:
  int request(std::uint32_t word, int startIndex, std::vector<std::uint8_t>& reply);
  int requestRegion(RegionReply& out);
  int fetchLightVertices();
  void waitForPass(std::uint64_t seen);
  void wakeWorkers(bool final);
  BPTRenderer& engine;
};

int BPTRenderer::Worker::request(std::uint32_t word, int startIndex, std::vector<std::uint8_t>& reply) {
  const RenderSetup& s = engine.setup;
  // Unavailable data is retried for as long as it takes; the stop flag, looked at after each
  // sleep, is the other way out. Every other status goes straight to the caller.
  for (;;) {
    int status = s.layer->requestRenderData(s.host, engine.drTaskId, word, startIndex, engine.imageNumber, reply);
    if (status != KUtils::kDRDataUnavailable) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.retrySleepMs));
    if (engine.stopFlag.load()) return KUtils::kDRStopped;
  }
}

int BPTRenderer::Worker::requestRegion(RegionReply& out) {
  bool merging = engine.settings.mergeMode != 0;
  // With merging the request carries the current pass in its low bits and the reply leaves the
  // pass out. Without merging those bits stay 0 and the reply names the pass.
  std::uint32_t word = kRequestRegion | (merging ? (std::uint32_t(engine.passes.load()) & kRequestValueMask) : 0u);
  std::vector<std::uint8_t> reply;
  int status = request(word, 0, reply);
  if (status != 0) return status;
  if (!decodeRegionReply(reply.data(), reply.size(), merging, out)) return KUtils::kDRRefused;
  // A region outside the image (or a pass beyond the request word) is not
  // rendered: its buffers would be sized by a stranger's numbers.
  const Region& im = engine.region;
  const Region& r = out.region;
  if (out.status == 0 && (r.x0 < im.x0 || r.y0 < im.y0 || r.x1 > im.x1 || r.y1 > im.y1 || out.pass < 0 ||
                          std::uint32_t(out.pass) > kRequestValueMask || out.channelIds.size() > 4096))
    return KUtils::kDRRefused;
  return out.status;
}

// Only thread 0 calls this, which is why fetched and the filling store are used here without a
// lock. Returns the reply's status word, from which run learns whether the pass's vertices are
// complete.
int BPTRenderer::Worker::fetchLightVertices() {
  // From the last record asked for, not the last kept: a record turned away
  // below would be asked for again, and those after it kept twice.
  const int start = engine.fetched;
  std::vector<std::uint8_t> reply;
  std::uint32_t word = kRequestLightVertices | (std::uint32_t(engine.passes.load()) & kRequestValueMask);
  int status = request(word, start, reply);
  if (status != 0) return status;
  std::int32_t word0;
  std::vector<BPTLightVertex> recs;
  if (!decodeLightVertexReply(reply.data(), reply.size(), word0, recs)) return KUtils::kDRRefused;
  // With start 100 and 20 records of which 3 are turned away, the next request starts at 120
  // although the store gained 17.
  engine.fetched += int(recs.size());
  int lights = int(engine.scene->lights.size());
  for (BPTLightVertex& v : recs) {
    if (v.lightIndex < 0 || v.lightIndex >= lights || v.vertexCount < 1) continue;
    if (!std::isfinite(v.dVCM) || !std::isfinite(v.dVC) || !std::isfinite(v.dVM)) continue;
    v.radius2 = 0;
    engine.filling->append(v, 0);
  }
  return word0;
}

void BPTRenderer::Worker::waitForPass(std::uint64_t seen) {
  std::unique_lock<std::mutex> l(engine.eventLock);
  // The generation test also covers a wake-up that came before the wait began, and it filters out
  // spurious ones.
  engine.event.wait(l, [&] { return engine.eventFinal || engine.eventGeneration != seen; });
}

void BPTRenderer::Worker::wakeWorkers(bool final) {
  {
    // The counter changes under the lock so that a thread between testing the condition and going
    // to sleep cannot miss it.
    std::lock_guard<std::mutex> g(engine.eventLock);
    ++engine.eventGeneration;
    if (final) engine.eventFinal = true;
  }
  engine.event.notify_all();
}

int BPTRenderer::Worker::run(int*, int*, int threadIndex, int) {
  bool merging = engine.settings.mergeMode != 0;
  const BPTSettings& st = engine.settings;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> g(engine.eventLock);
      // Read before the region is requested: if the pass advances between the wait reply and
      // waitForPass, the generation already differs and the thread does not sleep through it.
      seen = engine.eventGeneration;
    }
    RegionReply r;
    int e = requestRegion(r);
    // A region or a wait reply keeps the loop going; any other status, such as a stop or a
    // refusal, ends this thread.
    if (e != 0 && e != kReplyWait) break;
    if (e == 0 && engine.regionReceived) engine.regionReceived(threadIndex);
    // The region in hand is rendered even when the task says meanwhile
    // that the image is finished (another worker asked past the last
    // region of the last pass): its pixels are still owed to the image.
    bool last = false;
    if (merging) {
      // Threads other than 0 have nothing to do until the next pass, whereas thread 0 must keep
      // fetching, since it is the one that ends the pass.
      if (threadIndex != 0 && e == kReplyWait) {
        waitForPass(seen);
        continue;
      }
      if (threadIndex == 0) {
        int f = fetchLightVertices();
        // Without a region or new vertices the loop would otherwise spin on requests.
        if (f == kReplyNoNewVertices && e == kReplyWait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (f == kReplyVerticesComplete) {
          // The order matters: the store and the radius of the new pass must be in place before
          // the waiting threads are released to request its regions.
          engine.swapVertexStores();
          engine.advancePass();
          wakeWorkers(false);
          continue;
        }
        if (f != 0 && f != kReplyNoNewVertices) {
          if (e == kReplyWait || engine.stopFlag.load()) break;
          last = true;
        }
        if (e == kReplyWait) continue;
      }
    }
    int pass = merging ? engine.passes.load() : r.pass;
    BPTBucketBuffer bucket;
    bucket.init(r.region.width(), r.region.height(), r.channelIds);
    BPTSplatList splats;
    PassState ps = engine.passState();
    engine.core->renderBucket(threadIndex, pass, r.region.x0, r.region.x1, r.region.y0, r.region.y1, ps, bucket,
                              splats);
    RegionResult res;
    res.region = r.region;
    res.colors = std::move(bucket.colors);
    // Splats and vertices are moved under the same conditions that are passed to the encoder
    // below, so the message layout agrees with what the result holds.
    if (st.algorithm != kEyePathsOnly) res.splats = std::move(splats.splats);
    if (merging) res.vertices = std::move(splats.vertices);
    auto msg = encodeRegionResult(res, st.algorithm != kEyePathsOnly, merging);
    int sent =
        engine.setup.layer->sendRenderData(engine.setup.host, engine.drTaskId, kRequestRegion | std::uint32_t(pass), 0,
                                           engine.imageNumber, msg.data(), msg.size());
    if (sent != 0) engine.refused.fetch_add(1);
    if (last) break;
  }
  // Thread 0 is the only one that wakes the others, so it must release them for good on leaving,
  // or they would wait forever.
  if (merging && threadIndex == 0) wakeWorkers(true);
  return engine.stopFlag.load();
}

bool BPTRenderer::renderImage(const Scene& sc, const Region& reg, int number) {
  walked.reset();
  if (!frameBuffer) {
    logLine(4, 9999, "KaloBPTracer does not support 3ds Max frame buffer. Please use Kalo frame buffer.");
    return false;
  }
  if (!setup.layer || !setup.threadManager) {
    logLine(4, 9999, "KaloBPTracer: no distributed-rendering layer or thread manager");
    return false;
  }
  if (!setup.photonLightManager) {
    // Without it the renderer cannot shade what the engine hands back.
    logLine(4, 9999, "Cannot obtain a photon light manager, the rendering will fail!");
    // These checks come before any state of the image is changed; a failure returns false with the
    // reason in the log.
    return false;
  }
  scene = &sc;
  region = reg;
  imageNumber = number;
  samplerNext = 0;
  // The accumulator and its planes: colour first, then real colour and the
  // lights' channels.
  planeChannels.clear();
  realColorId = -1;
  TaskImageSetup ts;
  if (!setup.remoteMaster) {
    image = std::make_unique<BPTImage>(reg.x0, reg.y0, reg.width(), reg.height());
    const int color = frameBuffer->channelOfType(kChannelColor);
    // Channel ids start at 1, and a missing type gives -1.
    if (color <= 0) {
      logLine(4, 9999, "KaloBPTracer: the frame buffer has no colour channel");
      image.reset();
      return false;
    }
    image->addChannel(color);
    realColorId = frameBuffer->channelOfType(kChannelRealColor);
    if (realColorId > 0) image->addChannel(realColorId);
    // Lights may share a channel: addChannel ignores an id it already has, so both then use one
    // plane. Ids the frame buffer lacks get no plane.
    for (const Light& l : sc.lights)
      for (std::int32_t id : l.channels)
        if (frameBuffer->hasChannel(id)) image->addChannel(id);
    planeChannels = image->channelIds();
    for (const Light& l : sc.lights) ts.lightChannels.push_back(l.channels);
  }
  core = std::make_unique<PathCore>(sc, settings, reg, realColorId);
  core->observer = observer;
  core->totals = &walked;
  bool merging = settings.mergeMode != 0;
  if (!setup.remoteMaster) {
    ts.merging = merging;
    ts.withSplats = settings.algorithm != kEyePathsOnly;
    ts.firstIteration = settings.firstIteration;
    ts.iterationCount = settings.iterationCount;
    ts.renderTimeMinutes = settings.renderTimeMinutes;
    ts.updateInterval = settings.updateInterval;
    ts.image = reg;
    renderTask.imageBegin(number);
    renderTask.startImage(ts, image.get(), nullptr);
  }
  {
    std::lock_guard<std::mutex> g(passLock);
    // One below the first iteration, because advancePass raises it: with firstIteration 1 the
    // counter goes from 0 to 1 before the threads start.
    passes.store(settings.firstIteration - 1);
    mergeNormalisation = 0;
    radiusFactor = 1.0f;
  }
  {
    std::lock_guard<std::mutex> g(eventLock);
    // The previous merging image left this true, and waitForPass would return at once. The
    // generation needs no reset, as it is compared only for a change.
    eventFinal = false;
  }
  if (merging) {
    stores[0].reset(setup.threads);
    stores[1].reset(setup.threads);
    filling = &stores[0];
    searchable = &stores[1];
    fetched = 0;
  }
  // The radius step runs with merging only; without it the pass counter
  // starts at the first iteration too, and the merge terms stay 0.
  if (merging)
    advancePass();
  else
    passes.store(settings.firstIteration);
  Worker worker(*this);
  setup.threadManager->setupThreads(std::max(1, setup.threads), &worker, nullptr, 0);
  stores[0].reset(1);
  stores[1].reset(1);
  // The task holds a raw pointer to the image, so it must finish before the image is released.
  if (!setup.remoteMaster) renderTask.imageEnd();
  image.reset();
  return stopFlag.load() == 0;
}

}  // namespace bpt
