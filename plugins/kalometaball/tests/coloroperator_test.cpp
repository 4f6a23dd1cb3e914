// The Particle Flow colour operator: what it does to an event's container
// in each state of the system, and the colour the reader then gives the
// event's particles.
#include <gtest/gtest.h>

#include <vector>

#include "colorchannel.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "max/ui/custcont.h"
#include "max/ui/hostdriver.h"
#include "particlereader.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloMetaballPlugin {
namespace {

// Makes an object of a registered helper class and puts it in a new node; the id has to be known
// to the directory, as the class found is used at once. The result of Create is first taken as an
// Animatable and cast down from there, so that any offset between the base classes is applied.
INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

// A small particle system for the tests: a source node and one event node tied to it. The two
// nodes are member initialisers, so both exist when the constructor's body links them. The
// interfaces in group and system belong to the nodes' objects and are usable only as long as the
// nodes are.
struct Flow {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  INode* ev = helperNode(PF_GROUP_CLASS_ID);
  IParticleGroup* group;
  IPFSystem* system;
  Flow() {
    IParamBlock2* b = ev->GetObjectRef()->GetParamBlock(0);
    // The event's first parameter takes the node of its system. The block is addressed by id, so
    // the index 0 is turned into one first.
    b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
    group = dynamic_cast<IParticleGroup*>(ev->GetObjectRef()->GetInterface(PARTICLEGROUP_INTERFACE));
    system = dynamic_cast<IPFSystem*>(sys->GetObjectRef()->GetInterface(PFSYSTEM_INTERFACE));
  }
  ~Flow() {
    // The event goes first, while the system that its block points to is still there.
    ev->Delete(0);
    sys->Delete(0);
  }
  ParticleContainer* container() { return group->GetParticleContainer(); }
  // The event's colour channel, or null when the container has none under the colour's read id;
  // the tests use the null to show that nothing was written. The pointer is taken as the read
  // interface it was asked for, and then cast dynamically to the class behind it.
  const ParticleChannelAColor* channel() {
    return dynamic_cast<const ParticleChannelAColor*>(
        static_cast<IParticleChannelAColorR*>(container()->GetChannel(kColorChannelReadId)));
  }
};

// A container that lacks the standard channels' read interfaces.
struct Bare : IObject {
  ParticleContainer inner;
  // Hides one interface and passes every other request on, so a refusal of this container can only
  // come from the one that is missing.
  void* GetInterface(Interface_ID id) override {
    return id == PARTICLECHANNELIDR_INTERFACE ? nullptr : inner.GetInterface(id);
  }
};

TEST(ColorOperator, WritesTheColourOnlyInTheRenderState) {
  Flow f;
  const TimeValue t = TIME_TICKSPERSEC;
  // NumParticles also brings the event to the given time; other tests call it for that alone and
  // drop the result. Without particles the operator would add no channel and the checks below
  // would show nothing.
  ASSERT_GT(f.group->NumParticles(t), 0);
  PFOperatorAColor op;
  op.color = AColor(0.2f, 0.4f, 0.6f, 0.8f);
  Object* sysObj = f.sys->GetObjectRef();
  f.system->SetRenderState(false);
  EXPECT_TRUE(op.Proceed(f.container(), t, t, sysObj));
  // Proceed answers true here although it wrote nothing: false is kept for containers or systems
  // it can't work with.
  EXPECT_EQ(f.container()->NumChannels(), 0) << "the viewport gets no channel";
  f.system->SetRenderState(true);
  EXPECT_TRUE(op.Proceed(f.container(), t, t, sysObj));
  ASSERT_NE(f.channel(), nullptr);
  EXPECT_EQ(f.channel()->GetValue(), AColor(0.2f, 0.4f, 0.6f, 0.8f));
  // A new channel has to count the same particles as the group, or the two would disagree on later
  // deletes and splits.
  EXPECT_EQ(f.channel()->Count(), f.group->NumParticles(t));
  // A second operator in the event: its colour wins for the whole group.
  PFOperatorAColor later;
  later.color = AColor(1.0f, 0.5f, 0.0f, 1.0f);
  EXPECT_TRUE(later.Proceed(f.container(), t, t, sysObj));
  // The second operator writes into the channel it finds and adds no other, so the count stays 1
  // and the last one to run decides the colour.
  EXPECT_EQ(f.container()->NumChannels(), 1);
  EXPECT_EQ(f.channel()->GetValue(), AColor(1.0f, 0.5f, 0.0f, 1.0f));
  f.system->SetRenderState(false);
}

TEST(ColorOperator, RefusalsAndEmptyEvents) {
  Flow f;
  Object* sysObj = f.sys->GetObjectRef();
  f.system->SetRenderState(true);
  PFOperatorAColor op;
  // An empty event (before the first birth): true and no channel.
  ASSERT_EQ(f.group->NumParticles(-TIME_TICKSPERSEC), 0);
  EXPECT_TRUE(op.Proceed(f.container(), 0, 0, sysObj));
  EXPECT_EQ(f.container()->NumChannels(), 0);
  // Called for its effect: from here on the event has particles, so the early true for an empty
  // event can't hide the refusals that follow.
  f.group->NumParticles(TIME_TICKSPERSEC);
  EXPECT_FALSE(op.Proceed(f.container(), 0, 0, nullptr)) << "no system";
  INode* plain = GetCOREInterface()->CreateObjectNode(nullptr);
  // An object that exists but offers no system interface is refused just like a null one.
  EXPECT_FALSE(op.Proceed(f.container(), 0, 0, f.ev->GetObjectRef())) << "an event is no system";
  EXPECT_FALSE(op.Proceed(nullptr, 0, 0, sysObj));
  Bare bare;
  // Four particles, so that the container isn't taken for an empty event, which would be answered
  // with true.
  bare.inner.SetCount(4);
  EXPECT_FALSE(op.Proceed(&bare, 0, 0, sysObj)) << "without the id channel";
  // The refusal comes before anything is added, so the container is left as it was.
  EXPECT_EQ(bare.inner.NumChannels(), 0);
  plain->Delete(0);
  f.system->SetRenderState(false);
}

TEST(ColorOperator, TheReaderHandsTheColourToParticles) {
  Flow f;
  const TimeValue t = TIME_TICKSPERSEC;
  // With no output arrays and room for 0 particles the reader still returns the number of them.
  // This first call gives the size for the array of the second, which passes n as its room.
  const int n = readParticleData(f.ev, t, false, {}, 0);
  ASSERT_GT(n, 0);
  // Starts out black, so the white expected below must have been written by the reader.
  std::vector<Point3> col(static_cast<size_t>(n), Point3(0.0f, 0.0f, 0.0f));
  ParticleOutputs out;
  out.particleColors = col.data();
  ASSERT_EQ(readParticleData(f.ev, t, false, out, n), n);
  for (const Point3& c : col) EXPECT_EQ(c, Point3(1.0f, 1.0f, 1.0f)) << "no operator: white";
  f.system->SetRenderState(true);
  // Brings the event to t again after the switch to the render state, before the operator works on
  // its container.
  f.group->NumParticles(t);
  PFOperatorAColor op;
  op.color = AColor(0.25f, 0.5f, 0.75f, 0.3f);
  ASSERT_TRUE(op.Proceed(f.container(), t, t, f.sys->GetObjectRef()));
  // The system has a single event, so reading the event's node and reading the source's node have
  // to give the same n particles and the same colour.
  for (INode* read : {f.ev, f.sys}) {
    ASSERT_EQ(readParticleData(read, t, false, out, n), n);
    // The alpha of 0.3 isn't multiplied in either: red stays 0.25 and doesn't become 0.075.
    for (const Point3& c : col) EXPECT_EQ(c, Point3(0.25f, 0.5f, 0.75f)) << "alpha is dropped";
  }
  f.system->SetRenderState(false);
}

}  // namespace
}  // namespace KaloMetaballPlugin

#include "coloroperator.h"

namespace KaloMetaballPlugin {
namespace {

TEST(ColorOperator, TheHostClassesAndTheOperatorsBlock) {
  ClassDesc2* op = colorOperatorClassDesc();
  EXPECT_EQ(op->ClassID(), Class_ID(0x5C9A2EFC, 0x6DE8105E));
  EXPECT_EQ(op->SuperClassID(), HELPER_CLASS_ID);
  EXPECT_EQ(MSTR(op->ClassName()), MSTR(u"KaloParticleColor"));
  EXPECT_EQ(MSTR(op->Category()), MSTR(u"Particle Flow"));
  EXPECT_FALSE(op->IsPublic());
  ClassDesc2* ch = colorChannelClassDesc();
  EXPECT_EQ(ch->ClassID(), Class_ID(0x74F93B07, 0x3BEB049F));
  EXPECT_EQ(ch->SuperClassID(), REF_TARGET_CLASS_ID);
  EXPECT_EQ(MSTR(ch->InternalName()), MSTR(u"KaloParticleChannelAColor"));
  EXPECT_FALSE(ch->IsPublic());

  // Made without a node, so nothing else deletes it and the test has to call DeleteMe itself. The
  // casts go down step by step from Animatable, the type that Create's pointer stands for.
  auto* oper =
      static_cast<KaloParticleColorOperator*>(static_cast<HelperObject*>(static_cast<Animatable*>(op->Create(FALSE))));
  ASSERT_NE(oper->pblock, nullptr);
  EXPECT_EQ(oper->pblock->GetAColor(KaloParticleColorOperator::kColor, 0), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_TRUE(oper->pblock->GetDesc()->FindParamDef(0)->flags & P_RESET_DEFAULT);
  Flow f;
  const TimeValue t = TIME_TICKSPERSEC;
  f.group->NumParticles(t);
  f.system->SetRenderState(true);
  // The colour is set in the parameter block and not on the operator, which shows that Proceed
  // takes it from the block as it runs.
  oper->pblock->SetValue(KaloParticleColorOperator::kColor, 0, AColor(0.5f, 0.25f, 0.125f, 1.0f));
  ASSERT_TRUE(oper->Proceed(f.container(), t, t, f.sys->GetObjectRef()));
  ASSERT_NE(f.channel(), nullptr);
  EXPECT_EQ(f.channel()->GetValue(), AColor(0.5f, 0.25f, 0.125f, 1.0f));
  f.system->SetRenderState(false);
  oper->DeleteMe();
}

// The rollout: "Parameters" with the "group color" swatch showing the
// block's colour; the swatch sets the block; as it opens the operator
// hears the refresh message (and it goes no further); only its own
// block's messages count; closing, or deleting the open operator, takes
// the rollout away.
TEST(ColorOperator, TheRolloutShowsAndSetsTheGroupColour) {
  auto* oper = static_cast<KaloParticleColorOperator*>(
      static_cast<HelperObject*>(static_cast<Animatable*>(colorOperatorClassDesc()->Create(FALSE))));
  ASSERT_NE(oper->pblock, nullptr);
  // A dependent behind the operator: the refresh stops at the operator.
  struct Listener : ReferenceMaker {
    int refreshes = 0;
    // Counts only the refresh message and lets the others pass. REF_SUCCEED keeps the listener
    // from stopping anything itself.
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
      if (m == KaloParticleColorOperator::kRefreshUiMessage) refreshes++;
      return REF_SUCCEED;
    }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return ref; }
    // Only stores the pointer. The tie that makes messages arrive is set up by ReplaceReference,
    // so this is not called directly.
    void SetReference(int, RefTargetHandle t) override { ref = t; }
    RefTargetHandle ref = nullptr;
  } listener;
  // Makes the listener a dependent of the operator: what the operator lets through reaches it, and
  // a count of 0 later means that the message was held back.
  listener.ReplaceReference(0, oper);
  EXPECT_EQ(oper->pblock->GetDesc()->FindParamDef(KaloParticleColorOperator::kColor)->local_name, 128);
  oper->pblock->SetValue(KaloParticleColorOperator::kColor, 0, AColor(0.25f, 0.5f, 0.75f, 1.0f));

  Interface* ip = GetCOREInterface();
  // The command panel is shared by the whole program, so the rollouts are compared with the number
  // open before and not with 0.
  const size_t before = hostdriver::CommandPanelRollups().size();
  oper->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  ASSERT_NE(oper->map, nullptr);
  ASSERT_EQ(hostdriver::CommandPanelRollups().size(), before + 1);
  EXPECT_EQ(oper->uiRefreshes, 1) << "the rollout's opening refreshes the operator";
  EXPECT_EQ(listener.refreshes, 0) << "and goes no further";
  HWND w = oper->map->GetHWnd();
  HWND swatch = GetDlgItem(w, 1498);
  ASSERT_NE(swatch, nullptr);
  EXPECT_EQ(hostdriver::SwatchColor(swatch), AColor(0.25f, 0.5f, 0.75f, 1.0f));
  // Goes the way of a user's change: from the swatch through the parameter map to the block, whose
  // message then sets lastChanged in the operator.
  hostdriver::SetSwatch(swatch, AColor(1.0f, 0.0f, 0.5f, 1.0f));
  EXPECT_EQ(oper->pblock->GetAColor(KaloParticleColorOperator::kColor, 0), AColor(1.0f, 0.0f, 0.5f, 1.0f));
  EXPECT_EQ(oper->lastChanged, KaloParticleColorOperator::kColor);
  // A change of the block shows in the open rollout.
  oper->pblock->SetValue(KaloParticleColorOperator::kColor, 0, AColor(0.0f, 1.0f, 0.0f, 1.0f));
  // The other direction: the block's change has to reach the open swatch without the rollout being
  // opened again.
  EXPECT_EQ(hostdriver::SwatchColor(swatch), AColor(0.0f, 1.0f, 0.0f, 1.0f));
  // Another target's refresh message is not the operator's.
  PartID part = 0;
  // The same message, but with the operator itself as its target and not its block. It is passed
  // on with REF_SUCCEED, and uiRefreshes stays at 1.
  EXPECT_EQ(oper->NotifyRefChanged(FOREVER, oper, part, KaloParticleColorOperator::kRefreshUiMessage, TRUE),
            REF_SUCCEED);
  EXPECT_EQ(oper->uiRefreshes, 1);
  // From its own block the operator answers REF_STOP, which ends the message's way up to the
  // dependents. That is why the listener counted none when the rollout opened.
  EXPECT_EQ(oper->NotifyRefChanged(FOREVER, oper->pblock, part, KaloParticleColorOperator::kRefreshUiMessage, TRUE),
            REF_STOP);
  // Opened twice: still one rollout.
  oper->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  // A second BeginEditParams with no EndEditParams between must not add a rollout, or the single
  // EndEditParams below would leave one behind.
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before + 1);
  oper->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  EXPECT_EQ(oper->map, nullptr);
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before);
  // Deleted with its rollout open: the rollout goes with it.
  oper->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before + 1);
  // The listener lets go first, so that it holds no pointer to the operator once that is deleted.
  listener.DeleteAllRefs();
  oper->DeleteMe();
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before);
}

}  // namespace
}  // namespace KaloMetaballPlugin

namespace KaloMetaballPlugin {
namespace {

// Particle Flow's depot asks the descriptor for the operator's texts and
// icons; anything else, or nowhere to put the answer, gets 0.
TEST(ColorOperator, TheDescriptorAnswersTheDepotsCommands) {
  ClassDesc2* d = colorOperatorClassDesc();
  struct Case {
    int cmd;
    const char16_t* text;
  } texts[] = {{kPF_GetActionDescription, u"Assigns RGB + Alpha color to a particle"},
               {kPF_GetActionTypeName, u"Operator"}};
  for (const Case& c : texts) {
    SCOPED_TRACE(c.cmd);
    // A marker text, so that an answer of 1 with nothing written would show. The output travels as
    // an integer: the address of the MSTR is cast to ULONG_PTR.
    MSTR out(u"unchanged");
    EXPECT_EQ(d->Execute(c.cmd, reinterpret_cast<ULONG_PTR>(&out)), 1);
    EXPECT_EQ(out, MSTR(c.text));
    EXPECT_EQ(d->Execute(c.cmd, 0), 0) << "no output";
  }
  HBITMAP icon = nullptr, mask = nullptr;
  // This command has two outputs, the icon and its mask, and fills both or refuses.
  ASSERT_EQ(d->Execute(kPF_GetDepotIcons, reinterpret_cast<ULONG_PTR>(&icon), reinterpret_cast<ULONG_PTR>(&mask)), 1);
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(mask, nullptr);
  EXPECT_NE(icon, mask);
  const win32::Bitmap* b = win32::BitmapOf(icon);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 22);
  EXPECT_EQ(b->height, 22);
  ASSERT_NE(win32::BitmapOf(mask), nullptr);
  EXPECT_EQ(win32::BitmapOf(mask)->width, 22);
  HBITMAP again = nullptr, againMask = nullptr;
  ASSERT_EQ(d->Execute(kPF_GetDepotIcons, reinterpret_cast<ULONG_PTR>(&again), reinterpret_cast<ULONG_PTR>(&againMask)),
            1);
  // Later calls hand out the same two handles, so a caller must not destroy them: the next one to
  // ask would get dead bitmaps.
  EXPECT_EQ(again, icon) << "made once";
  EXPECT_EQ(againMask, mask);
  EXPECT_EQ(d->Execute(kPF_GetDepotIcons, reinterpret_cast<ULONG_PTR>(&icon), 0), 0) << "no mask output";
  for (int other : {0, 780, 782, 783, 785, 786, 788}) {
    MSTR out(u"unchanged");
    EXPECT_EQ(d->Execute(other, reinterpret_cast<ULONG_PTR>(&out)), 0) << other;
    // A command that isn't known has to leave the caller's text alone as well as return 0.
    EXPECT_EQ(out, MSTR(u"unchanged"));
  }
  // Other classes of the plug-in know no command.
  MSTR out;
  // The output is a proper one here, so the 0 comes from the class and not from a missing
  // argument.
  EXPECT_EQ(colorChannelClassDesc()->Execute(kPF_GetActionDescription, reinterpret_cast<ULONG_PTR>(&out)), 0);
}

// Particle Flow reaches the operator through its operator interface: the
// channels it uses, and its run on an event.
TEST(ColorOperator, ParticleFlowAsksItsChannelsAndRunsItThroughItsInterface) {
  auto* oper = static_cast<KaloParticleColorOperator*>(
      static_cast<HelperObject*>(static_cast<Animatable*>(colorOperatorClassDesc()->Create(FALSE))));
  // The interface is asked for by id and then cast dynamically, as the base type that GetInterface
  // returns doesn't have the operator's calls.
  auto* pf = dynamic_cast<IPFOperator*>(oper->GetInterface(PFOPERATOR_INTERFACE));
  ASSERT_NE(pf, nullptr);
  const ParticleChannelMask& mask = pf->ChannelsUsed(FOREVER);
  EXPECT_EQ(mask.GetReadChannels(), DWORD(0x1003B));
  EXPECT_EQ(mask.GetWriteChannels(), DWORD(0x10020));
  // Compares addresses and not contents. Callers may keep the reference, and the interval they ask
  // with makes no difference.
  EXPECT_EQ(&pf->ChannelsUsed(Interval(0, 100)), &mask) << "one mask for the plug-in's life";
  Flow f;
  const TimeValue t = TIME_TICKSPERSEC;
  f.group->NumParticles(t);
  oper->pblock->SetValue(KaloParticleColorOperator::kColor, 0, AColor(0.25f, 0.5f, 0.75f, 0.5f));
  EXPECT_TRUE(pf->Proceed(f.container(), t, t, f.sys->GetObjectRef(), f.sys, nullptr, nullptr));
  EXPECT_EQ(f.channel(), nullptr) << "the viewport state leaves the container";
  f.system->SetRenderState(true);
  EXPECT_TRUE(pf->Proceed(f.container(), t, t, f.sys->GetObjectRef(), f.sys, nullptr, nullptr));
  ASSERT_NE(f.channel(), nullptr);
  EXPECT_EQ(f.channel()->GetValue(), AColor(0.25f, 0.5f, 0.75f, 0.5f));
  // Refused although the render state is on: without the system's object there is no state to ask
  // for.
  EXPECT_FALSE(pf->Proceed(f.container(), t, t, nullptr, nullptr, nullptr, nullptr)) << "no system";
  f.system->SetRenderState(false);
  oper->DeleteMe();
}

}  // namespace
}  // namespace KaloMetaballPlugin
