// kalo-test: threads
// The stereo camera the helper installs is asked for rays by every render
// thread at once: each thread gets the rays one thread alone gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kalo/camera.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "stereoscopic.h"

namespace KaloStereoscopic {
namespace {

// Traces a 256 x 64 frame through the camera left in the sequence after the helper's setup, first
// on one thread, then on eight at once, and expects identical rays from each thread.
TEST(StereoscopicThreads, EveryThreadGetsTheRaysOfOneThreadAlone) {
  auto* h = static_cast<StereoscopicHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
  INode* node = GetCOREInterface()->CreateObjectNode(h);
  h->GetParamBlock(0)->SetValue(kEyeDistance, 0, 0.8f);
  h->GetParamBlock(0)->SetValue(kFocusMethod, 0, 1);
  h->GetParamBlock(0)->SetValue(kSpecifyFocus, 0, TRUE);
  h->GetParamBlock(0)->SetValue(kFocusDistance, 0, 12.0f);
  KUtils::KaloSequenceData seq;
  KUtils::KaloFrameData frame;
  KUtils::KaloPinholeCamera pinhole;
  pinhole.setup(KUtils::Vector(0, -5, 2), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.9f, 256, 64);
  seq.camera = &pinhole;
  frame.width = 256;
  frame.height = 64;
  h->setupSequence(seq);
  h->adjustFrameSize(frame);
  seq.camera->frameSetup(nullptr, seq, frame);
  // Bound only after setupSequence, which may replace the pinhole that seq.camera pointed to.
  KUtils::KaloCamera& camera = *seq.camera;
  auto trace = [&](std::vector<double>& out) {
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 256; x++) {
        KUtils::KaloScreenRay r;
        camera.getScreenRay(x + 0.5, y + 0.5, 0.0, 0.5f, 0.5f, r);
        // Six doubles per pixel, row by row, so pixel (x, y) starts at 6 * (256 * y + x): (2, 1)
        // at 1548.
        out.insert(out.end(), {r.origin[0], r.origin[1], r.origin[2], r.dir.x, r.dir.y, r.dir.z});
      }
  };
  std::vector<double> alone;
  trace(alone);
  // Sized before any thread starts: each thread appends to its own element, and the outer vector
  // never reallocates under them.
  std::vector<std::vector<double>> each(8);
  std::vector<std::thread> threads;
  for (std::vector<double>& out : each) threads.emplace_back([&] { trace(out); });
  for (std::thread& t : threads) t.join();
  // Exact equality without tolerance; a NaN in a ray would fail too.
  for (const std::vector<double>& out : each) EXPECT_EQ(out, alone);
  h->RenderEnd(0);
  node->Delete(0);
}

}  // namespace
}  // namespace KaloStereoscopic
