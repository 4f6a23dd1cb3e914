// kalo-test: threads
// The instancer's parallel path: with "multithreaded" on, 15 workers make
// and delete the copies at once through the sources' render objects, the
// render's registration and each worker's own parent-transform slot, and
// the set of copies is the one the control thread alone makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>
#include <vector>

#include "instancerfixture.h"
#include "krender/globalcontext.h"
#include "kutils/threadmanager.h"

namespace {
using namespace insttest;
using KaloInstancerPlugin::kInstanceMode;
using KaloInstancerPlugin::kMultithreaded;
using KaloInstancerPlugin::kParticles;
using KaloInstancerPlugin::kSourceNodes;

using Placed = std::tuple<int, int, float, float, float, float, float>;

// Renders one frame in a scene of its own and returns its copies in a form that can be compared:
// ID, source index, start x and y, end x and y, and one element of the start matrix's first row.
// The nodes are passed in, so each call reads the same particles and boxes.
std::vector<Placed> madeBy(int multithreaded, int threads, INode* spray, const std::vector<INode*>& boxes) {
  InstancerScene s;
  // The thread count is set on the core and in the sequence data, so the two agree.
  s.f.core.setNumThreads(threads);
  s.seq().numThreads = threads;
  s.seq().moblur.on = 1;
  s.seq().moblur.duration = 1.0f;
  s.list(kSourceNodes, boxes);
  s.list(kParticles, {spray});
  s.pb()->SetValue(kInstanceMode, 0, 1);
  s.pb()->SetValue(kMultithreaded, 0, multithreaded);
  KaloInstancerInstance* inst = s.start();
  std::vector<Placed> out;
  for (int i = 0; i < inst->instances.count(); i++) {
    const auto& r = inst->instances[i];
    if (!r.instance) continue;
    const Point3 a = r.instance->objToWorld.GetTrans(), b = r.instance->objToWorld2.GetTrans();
    int source = -1;
    for (size_t k = 0; k < boxes.size(); k++)
      if (r.instance->node == boxes[k]) source = int(k);
    out.emplace_back(r.instance->getInstanceID(), source, a.x, a.y, b.x, b.y, r.instance->objToWorld.GetRow(0).x);
  }
  // Workers may fill the records in another order, so both results are sorted, by ID first, before
  // they are compared.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(s.f.core.getParentTransform(), nullptr);
  return out;
}

TEST(InstancerParallel, FifteenWorkersMakeTheSameInstancesAsTheControlThread) {
  std::vector<Particle> ps = row(600, 2.0f);
  // Each third particle gets a full transform and a spin, 200 of the 600, so the workers meet both
  // kinds of particle.
  for (size_t i = 0; i < ps.size(); i += 3) {
    Matrix3 tm = RotAngleAxisMatrix(Point3(0, 0, 1), 0.01f * float(i));
    tm.SetTrans(ps[i].p);
    ps[i].tm = tm;
    ps[i].spin = AngAxis(Point3(0, 0, 1), 0.001f);
  }
  INode* spray = sprayNode(ps);
  std::vector<INode*> boxes = {boxNode(u"a"), boxNode(u"b"), boxNode(u"c")};
  const std::vector<Placed> alone = madeBy(0, 15, spray, boxes);
  ASSERT_EQ(alone.size(), 600u);
  // The tuples are compared exactly, floats included. Three rounds give a clash between workers
  // more chances to show.
  for (int round = 0; round < 3; round++) EXPECT_EQ(madeBy(1, 15, spray, boxes), alone) << round;
}

TEST(InstancerParallel, ARenderObjectsInstancesMayComeAndGoOnManyThreadsAtOnce) {
  KUtils::testing::RenderSetup f;
  f.session.begin(f.scene, 0);
  INode* box = boxNode();
  KUtils::KaloRenderGlobalContext2* context = KUtils::getRenderGlobalContext2();
  ASSERT_NE(context, nullptr);
  int shared = -1;
  KUtils::KRenderObject* ro = context->getRenderObject(box->EvalWorldState(0), box, shared);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(shared, 0) << "made for the caller";
  std::vector<std::thread> workers;
  std::vector<std::vector<KUtils::KRenderInstance*>> kept(15);
  // Each worker keeps the instances of even i in a list of its own, made before the threads start,
  // so the lists need no lock. Of 200 instances 100 stay, and 15 workers leave 1500.
  for (int w = 0; w < 15; w++)
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; i++) {
        KUtils::KRenderInstance* inst = ro->newRenderInstance(box, &f.core, 1);
        context->registerRenderInstance(inst, nullptr);
        if (i % 2)
          ro->deleteRenderInstance(inst);
        else
          kept[size_t(w)].push_back(inst);
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(ro->instances.size(), 15u * 100u);
  for (auto& list : kept)
    for (KUtils::KRenderInstance* inst : list) {
      EXPECT_NE(inst->shadeable, nullptr);
      ro->deleteRenderInstance(inst);
    }
  EXPECT_TRUE(ro->instances.empty());
  // shared was 0, so the object is this test's to delete, after its instances are gone and before
  // the session ends.
  delete ro;
  f.session.end();
}

}  // namespace
