// The frame for a scene time: what the component hands its frame loader,
// how the result changes its state, and which load problems reach the user
// (or only the log, when muted).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "gtest/gtest.h"
#include "krender/log.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "render/frameloading.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// A loader that answers what the test scripts and remembers what it was
// asked; it holds `frame` after a load that brings one.
class ScriptedLoader : public RenderFrameLoader {
 public:
  // Only the pointer is dropped. `frame` is a member and stays alive, so the next successful load
  // hands out the same address again.
  void release() override {
    releases++;
    held = nullptr;
  }
  TorvinFrame::TorvinFrameData* current() override { return held; }
  void setLoopBlendFraction(float f) override { fraction = f; }
  // The first call reports a change whatever it is given, because nothing has been stored to
  // compare with. The options are stored on every call, so a second call with equal ones answers
  // false.
  bool reloadIfOptionsChanged(const LoaderOptions& o) override {
    bool changed = !haveOptions || o.frameBlend != options.frameBlend || o.ticksPerFrame != options.ticksPerFrame;
    // An amount that differs counts as a change even while its switch is off. The leading `changed
    // ||` keeps a difference found earlier.
    for (int i = 0; i < 5; i++) changed = changed || o.on[i] != options.on[i] || !(o.amount[i] == options.amount[i]);
    options = o;
    haveOptions = true;
    return changed;
  }
  // The added 1000 lets a test tell a mapped time from a raw scene time: 320 becomes 1320. The
  // arguments are kept for the last call only.
  int mapTimeToCacheFrame(int time, int tpf, bool playbackOn, const PlaybackSettings& s) override {
    playback = s;
    mappedPlayback = playbackOn;
    ticksPerFrame = tpf;
    return time + 1000;
  }
  // The request is recorded before the answer is made, so the size of `requests` counts failed
  // attempts too. A failure empties `held`, a code from kLoadNoIds upwards sets it, and any other
  // code leaves it as it was. This relies on the order of the code constants.
  LoadFrameResult loadFrame(const FrameRequest& r) override {
    requests.push_back(r);
    LoadFrameResult out;
    out.code = nextCode;
    out.text = nextText;
    if (nextCode == kLoadFailed) held = nullptr;
    if (nextCode >= kLoadNoIds) held = &frame;
    return out;
  }
  // The scripted failure is reported only together with kLoadFailed, so a leftover `nextFailure`
  // cannot show up after a successful load.
  int failureCode() override { return nextCode == kLoadFailed ? nextFailure : 0; }

  int nextCode = kLoadDone, nextFailure = 0;
  std::string nextText;
  TorvinFrame::TorvinFrameData frame;
  TorvinFrame::TorvinFrameData* held = nullptr;
  std::vector<FrameRequest> requests;
  LoaderOptions options;
  bool haveOptions = false;
  PlaybackSettings playback;
  bool mappedPlayback = false;
  int ticksPerFrame = 0, releases = 0;
  float fraction = 0.0f;
};

// Gives each test a grid bound to a node, with the component's loader replaced by a ScriptedLoader
// and the debug log sent to a file of its own. A test scripts one answer through load(), which
// runs the component's real loadFrameAtTime(), then checks the component's state, the recorded
// requests or the log text.
class FrameForTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from writing to one log.
    log = std::string(::testing::TempDir()) + "/kalo_frames" + std::to_string(getpid()) + ".log";
    // The path in use is fetched before the test's own is set, so that TearDown can put it back.
    previousLog = setDebugLogPath(nullptr, 0);
    setDebugLogPath(log.c_str(), 1);
    wasQuiet = GetCOREInterface()->GetQuietMode();
    GetCOREInterface()->SetQuietMode(TRUE);
    g = new KaloVolumeGrid(true);
    c = g->component;
    node = GetCOREInterface()->CreateObjectNode(g);
    g->bindNode(node);
    auto l = std::make_unique<ScriptedLoader>();
    // The raw pointer is taken before the move. The component owns the loader from then on, and
    // this pointer is valid only as long as the component keeps it.
    loader = l.get();
    loader->frame.setResolution(4, 4, 4);
    c->frameLoader = std::move(l);
  }
  void TearDown() override {
    // The grid lets go of the node before the node is deleted, so it is not left with a dangling
    // pointer.
    g->bindNode(nullptr);
    node->Delete(0, 0);
    GetCOREInterface()->SetQuietMode(wasQuiet);
    setDebugLogPath(previousLog.c_str(), 0);
    std::remove(log.c_str());
  }
  // Reads the whole file again at each call, so counts add up over a test unless the log is
  // restarted. A log that does not exist reads as an empty string.
  std::string logText() {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  // The script has to be set before the call, since the loader reads it while loadFrameAtTime()
  // runs.
  LoadFrameResult load(int code, int type, int failure = 0, TimeValue t = 160) {
    loader->nextCode = code;
    loader->nextFailure = failure;
    return c->loadFrameAtTime(t, type);
  }
  std::string log, previousLog;
  BOOL wasQuiet = TRUE;
  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
  ScriptedLoader* loader = nullptr;
};

TEST_F(FrameForTime, WithoutANodeNothingIsLoadedAndTheFrameIsLetGo) {
  load(kLoadDone, 0);
  ASSERT_NE(c->frame, nullptr);
  g->bindNode(nullptr);
  // The loader is still scripted to succeed, so the failure can only come from the missing node.
  const LoadFrameResult r = load(kLoadDone, 0);
  EXPECT_EQ(r.code, kLoadFailed);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(loader->requests.size(), 1u) << "the loader was not asked";
  EXPECT_EQ(loader->releases, 1);
  EXPECT_EQ(c->frame, nullptr);
  g->bindNode(node);
}

// Offset, start, length and loop joint get different numbers (3, 4, 50 and 7), so two of them
// swapped on the way would show.
TEST_F(FrameForTime, TheRequestCarriesTheSettings) {
  c->setValue("play_speed", 0, 2.0f);
  c->setValue("inpoffset", 0, 3);
  c->setValue("playat", 0, 4);
  c->setValue("inplength", 0, 50);
  c->setValue("animmode", 0, 2);
  c->setValue("loadnearest", 0, 1);
  c->setValue("loopjnt", 0, 7);
  c->setValue("frmblend", 0, 1);
  c->setValue("usrchmap", 0, "1,density;");
  c->setValue("rendinput", 0, "/caches/smoke_####.zfc");
  const LoadFrameResult r = load(kLoadDone, 2, 0, 320);
  EXPECT_EQ(r.code, kLoadDone);
  ASSERT_EQ(loader->requests.size(), 1u);
  const FrameRequest& q = loader->requests[0];
  EXPECT_EQ(q.cacheTime, 1320);
  EXPECT_EQ(q.path, "/caches/smoke_####.zfc");
  EXPECT_EQ(q.frameBlend, 1);
  EXPECT_EQ(q.ticksPerFrame, GetCOREInterface()->GetTicksPerFrame());
  EXPECT_FALSE(q.strictNames) << "loadnearest on";
  EXPECT_EQ(q.loopJoint, 7);
  EXPECT_EQ(q.loadMode, 2);
  EXPECT_EQ(q.channelMap, "1,density;");
  EXPECT_EQ(q.singleAttempt, 1);
  EXPECT_EQ(q.cellSize, 1.0f);
  EXPECT_TRUE(loader->mappedPlayback) << "the grid serves the render input";
  EXPECT_EQ(loader->playback.speed, 2.0f);
  EXPECT_EQ(loader->playback.inputOffset, 3);
  EXPECT_EQ(loader->playback.playStart, 4);
  EXPECT_EQ(loader->playback.inputLength, 50);
  EXPECT_EQ(loader->playback.mode, 2);
  EXPECT_EQ(loader->playback.holdOutsideRange, 1);
  EXPECT_EQ(loader->playback.loopJoint, 7);
  // The scripted loader starts at 0, so -1 proves that the load itself set the fraction.
  EXPECT_EQ(loader->fraction, -1.0f);
  EXPECT_EQ(c->lastLoadTime, 320);
  // This maps a time again and overwrites what the loader recorded, so the playback checks of the
  // load have to come before it.
  EXPECT_EQ(c->timeToCacheTime(480.0, 0), 1480);
  EXPECT_FALSE(loader->mappedPlayback);
}

TEST_F(FrameForTime, ANewFrameStampsAndMarksAnUnchangedOneLeavesAll) {
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  load(kLoadDone, 0);
  EXPECT_NE(c->frameStamp, 0);
  // The mask covers three bits: 0x10 and 0x20 must be set and 0x40 must be clear.
  EXPECT_EQ(c->uiFlags & 0x70u, 0x30u) << "previews rebuild, the mesh no longer matches";
  EXPECT_EQ(c->frame, &loader->frame);
  const std::int64_t stamp = c->frameStamp;
  const int refreshes = c->curveRangeRefreshes;
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  // The flag is set before the unchanged load, so the silence comes from the result code. The same
  // flag does give the message at the next kLoadDone.
  loader->frame.flags = kFrameDownsampled;
  load(kLoadUnchanged, 0);
  EXPECT_EQ(c->frameStamp, stamp);
  EXPECT_EQ(c->uiFlags, RendComponentMax::kFlagMeshCurrent);
  EXPECT_EQ(c->curveRangeRefreshes, refreshes);
  EXPECT_EQ(count(logText(), "downsampled"), 0) << "an unchanged frame says nothing";
  load(kLoadDone, 0);
  EXPECT_EQ(count(logText(), "Message: The grid size of the imported file is too big"), 1);
}

TEST_F(FrameForTime, AFailureAfterASuccessClearsTheMeshMarkAFirstFailureLeavesIt) {
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  load(kLoadFailed, 0, 3);
  EXPECT_EQ(c->uiFlags & RendComponentMax::kFlagMeshCurrent, RendComponentMax::kFlagMeshCurrent)
      << "nothing was loaded before";
  load(kLoadDone, 0);
  // Emitters are put in by hand so that the failing load has something to clear.
  c->shader->emitters.resize(3);
  c->uiFlags |= RendComponentMax::kFlagMeshCurrent;
  load(kLoadFailed, 0, 3);
  EXPECT_EQ(c->uiFlags & RendComponentMax::kFlagMeshCurrent, 0u);
  EXPECT_TRUE(c->shader->emitters.empty());
  EXPECT_EQ(c->frame, nullptr);
}

TEST_F(FrameForTime, MissingIdsWarnOnceForANormalRequestAndNotForRenderFrames) {
  loader->nextText = "Splashes";
  EXPECT_EQ(load(kLoadNoIds, 1).code, kLoadNoIds);
  EXPECT_EQ(count(logText(), "Could not blend"), 0);
  load(kLoadNoIds, 0);
  const std::string once = logText();
  EXPECT_EQ(count(once,
                  "Message: Could not blend the particles of the following systems:\n   Splashes\nPlease make "
                  "sure they are exported with an 'ID' channel!"),
            1)
      << once;
  load(kLoadNoAges, 0);
  EXPECT_EQ(count(logText(), "exported with an 'AGE' channel!"), 1);
  // Muted: only the log hears of it.
  c->setCount("dontshow", 1);
  // Bit 7 of the list's first entry mutes this message. The entry has to exist first, hence the
  // setCount before it.
  c->setValue("dontshow", 0, 1 << 7, 0);
  load(kLoadNoIds, 0);
  const std::string muted = logText();
  EXPECT_EQ(count(muted, "Message (Muted): Could not blend"), 1) << muted;
  // The log still holds the earlier messages: one for the missing IDs and one for the missing
  // ages, which opens with the same words. The muted line has another prefix and is not counted
  // here.
  EXPECT_EQ(count(muted, "Message: Could not blend"), 2);
}

// The same failure is tried with different request types: 5 is shown for type 0 and 8 for type 1,
// while type 2 silences both. Failure 3 gives no message box text even for type 0.
TEST_F(FrameForTime, ImportFailuresByRequestType) {
  const struct {
    int failure, type;
    const char* shown;
  } cases[] = {
      {5, 2, nullptr},
      {5, 0, "Message: Field3D cache read failed! If the cache was exported from FumeFX"},
      {6, 0, "Message: Field3D cache read failed! Not enough memory!"},
      {8, 1, "Message: OpenVDB cache read failed! Not enough memory!"},
      {8, 2, nullptr},
      {3, 0, nullptr},
  };
  for (const auto& k : cases) {
    // Each case needs an empty log, or the silent rows would find the messages of the rows before
    // them.
    setDebugLogPath(log.c_str(), 1);
    load(kLoadFailed, k.type, k.failure);
    const std::string text = logText();
    if (k.shown)
      EXPECT_EQ(count(text, k.shown), 1) << k.failure << " " << k.type << text;
    else
      EXPECT_EQ(count(text, "Message"), 0) << k.failure << " " << k.type << text;
  }
}

// Every frame that cannot be used (damaged, and also missing or no regular
// file, once said nowhere) is an error of the render naming the file.
TEST_F(FrameForTime, AFrameThatCannotBeReadIsAnErrorOfTheRenderNamingTheFile) {
  auto* recording = dynamic_cast<KUtils::KaloLog*>(KUtils::getKaloProgressCallback());
  ASSERT_NE(recording, nullptr);
  recording->clear();
  c->setValue("rendinput", 0, "/caches/broken.zfc");
  // Unlike the import failures, a damaged file is reported for type 2 as well, so two loads give
  // two entries.
  for (int type : {0, 2}) load(kLoadFailed, type, 4);
  EXPECT_EQ(count(logText(), "Damaged cache file: /caches/broken.zfc"), 2);
  EXPECT_EQ(recording->countAtOrBelow(KUtils::levelError), 2);
  EXPECT_TRUE(recording->contains("/caches/broken.zfc"));
  recording->clear();
  load(kLoadFailed, 0, 3);
  EXPECT_EQ(recording->countAtOrBelow(KUtils::levelError), 1);
  EXPECT_TRUE(recording->contains("cannot be used: /caches/broken.zfc: no cache file for the frame matches it"));
}

// A path without a frame number that names no file is reported with its
// name, in the log and the render's warnings.
TEST_F(FrameForTime, AMissingPlainPathIsReportedByName) {
  auto* recording = dynamic_cast<KUtils::KaloLog*>(KUtils::getKaloProgressCallback());
  ASSERT_NE(recording, nullptr);
  recording->clear();
  c->setValue("rendinput", 0, "/caches/absent.vdb");
  load(kLoadFailed, 0, 3);
  EXPECT_EQ(count(logText(), "Cache file not found: /caches/absent.vdb"), 1);
  EXPECT_GE(recording->countAtOrBelow(19998), 1);
  EXPECT_TRUE(recording->contains("/caches/absent.vdb"));
  recording->clear();
  c->setValue("rendinput", 0, "/caches/absent_####.vdb");
  load(kLoadFailed, 0, 3);
  // Still the one entry of the plain path: the numbered path added none.
  EXPECT_EQ(count(logText(), "Cache file not found"), 1);
}

TEST_F(FrameForTime, ChangedSmoothingReloadsAndRebuildsThePreviewsAtTheSameTime) {
  c->setValue("enablesmoothsmoke", 0, 1);
  // The loader reports changed options at its first call, which may set flags. They are zeroed
  // next, so the following load shows what equal options do.
  load(kLoadUnchanged, 0);
  c->uiFlags = 0;
  load(kLoadUnchanged, 0);
  EXPECT_EQ(c->uiFlags, 0u) << "nothing changed";
  c->setValue("smoothsmoke", 0, Point3(2, 3, 4));
  // Time and scripted code are the same as before, so only the new amount can have set the preview
  // bits.
  load(kLoadUnchanged, 0);
  EXPECT_EQ(c->uiFlags & 0x30u, 0x30u);
  EXPECT_TRUE(loader->options.on[1]);
  EXPECT_EQ(loader->options.amount[1], Point3(2, 3, 4));
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
