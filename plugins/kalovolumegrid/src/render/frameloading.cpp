// The component's frame loader over the grid cache's own loader.
#include "render/frameloading.h"

#include "kutils/vector.h"

namespace KaloVolumeGridPlugin {

// loader_ is set here and release replaces it with a new one, so the other methods use it without
// a null check.
CacheFrameLoader::CacheFrameLoader() : loader_(std::make_unique<TorvinFrame::TorvinFrameLoader>()) {}
CacheFrameLoader::~CacheFrameLoader() = default;

// The cache loader lets go of its frames (and its memory of failures) only
// as a whole; the next load starts from nothing.
void CacheFrameLoader::release() { loader_ = std::make_unique<TorvinFrame::TorvinFrameLoader>(); }

// The frame belongs to the loader; ask again after a release or a load instead of keeping the
// pointer.
TorvinFrame::TorvinFrameData* CacheFrameLoader::current() { return loader_->currentFrame(); }

void CacheFrameLoader::setLoopBlendFraction(float fraction) { loader_->loopBlendFraction = fraction; }

bool CacheFrameLoader::reloadIfOptionsChanged(const LoaderOptions& options) {
  TorvinFrame::TorvinFrameLoader::SmoothParams params[5];
  // Index i stands for the same channel in options.on, options.amount and params, so the three
  // must keep one order.
  for (int i = 0; i < 5; i++) {
    params[i].edgeThreshold = options.amount[i].x;
    params[i].smoothing = options.amount[i].y;
    params[i].edgeValue = options.amount[i].z;
  }
  return loader_->reloadIfOptionsChanged(options.on[0], options.on[1], options.on[2], options.on[3], options.on[4],
                                         params, options.frameBlend, options.ticksPerFrame);
}

int CacheFrameLoader::mapTimeToCacheFrame(int time, int ticksPerFrame, bool playbackOn,
                                          const PlaybackSettings& settings) {
  // The loader's own loop-blend fields are passed to be filled, so a fraction meant to override
  // the mapped one has to be set after this call.
  return TorvinFrame::mapTimeToCacheFrame(time, ticksPerFrame, playbackOn, settings, loader_->loopBlendFraction,
                                          loader_->loopBlendFrame);
}

LoadFrameResult CacheFrameLoader::loadFrame(const FrameRequest& q) {
  LoadFrameResult result;
  const KUtils::Vector size(float(q.gridSize[0]), float(q.gridSize[1]), float(q.gridSize[2]));
  // The outcome comes back through the first argument. singleAttempt and sizeIsScale are integers
  // in the request, and any nonzero value counts as true.
  loader_->loadFrame(result, q.cacheTime, q.path.c_str(), q.frameBlend, q.ticksPerFrame, size, q.cellSize,
                     q.singleAttempt != 0, q.sizeIsScale != 0, q.strictNames, q.loopJoint, q.loadMode,
                     q.channelMap.c_str());
  return result;
}

int CacheFrameLoader::failureCode() { return loader_->failureCode(); }

}  // namespace KaloVolumeGridPlugin
