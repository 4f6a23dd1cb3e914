/*
 * Renders a scene once with a master and, if asked, several servers, all inside this process, and
 * returns the master's frame buffer, log and success flag. The renderers share one layer object,
 * but each has its own thread manager. The master must begin first, because every server's setup
 * carries its task id.
 */
#include "render_helpers.h"

#include <thread>

namespace bpttest {

RenderResult render(const Scene& scene, const BPTSettings& settings, const RenderOptions& o) {
  RenderResult out;
  KUtils::LocalDRLayer layer;
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  out.fb = std::make_unique<BPTFrameBuffer>(scene.camera.width, scene.camera.height);
  out.color = out.fb->addChannel(kChannelColor);
  if (o.realColor) out.fb->addChannel(kChannelRealColor);
  Scene withChannels = scene;
  // A new channel is added for each light, in light order. The channels are set on the copy, so
  // the caller's scene stays unchanged.
  if (o.lightChannelType)
    for (Light& l : withChannels.lights) l.channels = {out.fb->addChannel(o.lightChannelType)};
  BPTRenderer master;
  master.settings = settings;
  master.frameBuffer = out.fb.get();
  master.observer = o.observer;
  master.regionReceived = o.regionReceived;
  RenderSetup setup;
  setup.layer = &layer;
  setup.threadManager = tm;
  setup.threads = o.threads;
  setup.bucketSize = o.bucket;
  setup.retrySleepMs = 5;
  std::vector<std::unique_ptr<BPTRenderer>> servers;
  std::vector<KUtils::ThreadManager*> serverPools;
  // Host ids run from 1 and must match the ss.host values given below.
  for (int i = 0; i < o.servers; ++i) layer.addHost(KUtils::DRHostId{std::uint32_t(i + 1), 0}, "server");
  master.renderBegin(setup);
  std::vector<std::thread> serverThreads;
  // All servers share this one buffer; the result is read from the master's.
  BPTFrameBuffer serverFb(scene.camera.width, scene.camera.height);
  for (int i = 0; i < o.servers; ++i) {
    servers.push_back(std::make_unique<BPTRenderer>());
    serverPools.push_back(KUtils::newThreadManager());
    BPTRenderer& s = *servers.back();
    s.settings = settings;
    s.frameBuffer = &serverFb;
    RenderSetup ss = setup;
    ss.remoteMaster = true;
    ss.masterTaskId = master.taskId();
    ss.host = KUtils::DRHostId{std::uint32_t(i + 1), 0};
    ss.threads = o.serverThreads;
    ss.threadManager = serverPools.back();
    s.renderBegin(ss);
  }
  Region region{0, 0, scene.camera.width, scene.camera.height};
  std::thread masterThread([&] { out.ok = master.renderImage(withChannels, region, 1); });
  // Servers start once the master's image has: until then they are told
  // the data is unavailable and wait.
  for (auto& s : servers) serverThreads.emplace_back([&, p = s.get()] { p->renderImage(withChannels, region, 1); });
  // The master's thread writes out.ok, so the result is complete only after this join.
  masterThread.join();
  for (auto& t : serverThreads) t.join();
  out.log = master.log();
  out.refused = master.refusedResults();
  for (auto& s : servers) out.refused += s->refusedResults();
  for (auto& s : servers) s->renderEnd();
  master.renderEnd();
  // Pools go last, once every renderer using them has ended.
  for (auto* p : serverPools) KUtils::deleteThreadManager(p);
  KUtils::deleteThreadManager(tm);
  return out;
}

}  // namespace bpttest
