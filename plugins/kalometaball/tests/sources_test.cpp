// The frame's particle sources: which nodes a metaball takes, duplicates
// dropped with their log lines, the negative count, and the event
// rollout's pruning and "Add" rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krender/log.h"
#include "krender/pickstrings.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleflow.h"
#include "metaballobject.h"
#include "particlesources.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KaloMetaballPlugin {
namespace {

// Orders pointers by address, which means nothing in itself but is the same for both sides of a
// comparison. It serves where the host fixes no order for the nodes.
std::vector<INode*> sorted(std::vector<INode*> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Gives null if the class is not registered with the host. The caller owns the node and must
// delete it.
INode* helperNode(Class_ID id, const char16_t* name) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  if (!cd) return nullptr;
  // Create hands back an untyped pointer, so it is first taken as an Animatable and only then cast
  // down to Object.
  INode* n = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
  n->SetName(name);
  return n;
}

// Two Particle Flow systems with two events each, a metaball, a log.
struct Scene {
  // Members are initialised in the order they are declared, so the systems must stay above the
  // events that refer to them.
  INode* sysA = helperNode(PF_SOURCE_CLASS_ID, u"SystemA");
  INode* sysB = helperNode(PF_SOURCE_CLASS_ID, u"SystemB");
  INode* evA1 = event(sysA, u"EventA1");
  INode* evA2 = event(sysA, u"EventA2");
  INode* evB1 = event(sysB, u"EventB1");
  // The metaball is placed on no node, so deleting the nodes does not release it and the
  // destructor does so itself.
  KaloMetaball* obj = static_cast<KaloMetaball*>(metaballClassDesc()->Create(FALSE));
  KUtils::KaloLog log;
  Scene() { log.setEchoLevel(-1); }
  ~Scene() {
    // The events go before the systems their blocks refer to.
    for (INode* n : {evA1, evA2, evB1, sysA, sysB}) n->Delete(0);
    obj->DeleteMe();
  }
  // Ties a new event to its system through the first parameter of its block. The id is looked up
  // from index 0, so no id constant is needed. It is static because it runs while the scene's
  // members are still being initialised.
  static INode* event(INode* sys, const char16_t* name) {
    INode* e = helperNode(PF_GROUP_CLASS_ID, name);
    IParamBlock2* b = e->GetObjectRef()->GetParamBlock(0);
    b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
    return e;
  }
  // Replaces the whole table: it is emptied, then grown by one entry per node, and the index
  // Append returns is where the node goes. A null node still takes up an entry, which the cases on
  // empty entries need.
  void list(ParamID id, std::vector<INode*> nodes) {
    obj->pblock->SetCount(id, 0);
    for (INode* n : nodes) obj->pblock->SetValue(id, 0, n, obj->pblock->Append(id, 1));
  }
  // Collects at time 0 about a zero origin and returns each source with its flag, 1 for positive
  // and 0 for negative, in the order collected.
  std::vector<std::pair<INode*, int>> sources() {
    // No real count is -1, so a collection that leaves the value unset shows up against
    // negativeCount below.
    int neg = -1;
    const double origin[3] = {0, 0, 0};
    obj->collectSources(0, 0.0, 0.0, origin, &log, neg);
    std::vector<std::pair<INode*, int>> r;
    for (int i = 0; i < obj->sources.count(); i++) r.push_back({obj->sources[i].node, obj->sources[i].positive});
    EXPECT_EQ(neg, obj->negativeCount);
    return r;
  }
  // Reads the messages without clearing them, so a test that collects more than once must clear
  // the log in between. Every message must also carry the same level.
  std::vector<std::string> lines() {
    std::vector<std::string> r;
    for (const auto& m : log.messages()) {
      EXPECT_EQ(m.level, 19998) << m.text;
      r.push_back(m.text);
    }
    return r;
  }
};

TEST(MetaballSources, EventsOfASystemAreItsGroups) {
  Scene s;
  // In the order the host enumerates dependents (latest first here).
  EXPECT_EQ(sorted(systemEvents(s.sysA, 0)), sorted({s.evA1, s.evA2}));
  // With one event there is no order to allow for, so the lists are compared directly.
  EXPECT_EQ(systemEvents(s.sysB, 0), (std::vector<INode*>{s.evB1}));
  EXPECT_TRUE(systemEvents(s.evA1, 0).empty()) << "an event has no events";
  EXPECT_TRUE(systemEvents(nullptr, 0).empty());
}

// The cases share one scene, so each writes all four lists and both flags afresh. Together they
// show that sources are taken in list order, positive before negative, and that an entry is
// dropped only if it, or the system it belongs to, was taken earlier.
TEST(MetaballSources, DuplicatesAreDroppedWithTheirLine) {
  struct Case {
    const char* what;
    std::vector<INode*> pos, neg, posEvents, negEvents;
    int posUseAll, negUseAll;
    std::vector<std::pair<INode*, int>> sources;
    std::vector<std::string> lines;
  };
  Scene s;
  // Positive wins over negative because it is collected first. With system A taken whole, EventA2
  // is a duplicate while EventB1 is not. The check does not look ahead: EventA1 taken before
  // system A leaves both in place.
  const Case cases[] = {
      {"one system twice",
       {s.sysA, s.sysA},
       {},
       {},
       {},
       1,
       1,
       {{s.sysA, 1}},
       {"KaloMetaball: duplicate particle system 'SystemA' ignored"}},
      {"three times, the copies side by side",
       {s.sysA, s.sysA, s.sysA, s.sysB},
       {},
       {},
       {},
       1,
       1,
       {{s.sysA, 1}, {s.sysB, 1}},
       {"KaloMetaball: duplicate particle system 'SystemA' ignored",
        "KaloMetaball: duplicate particle system 'SystemA' ignored"}},
      {"positive and negative",
       {s.sysA},
       {s.sysA},
       {},
       {},
       1,
       1,
       {{s.sysA, 1}},
       {"KaloMetaball: duplicate particle system 'SystemA' ignored"}},
      {"an event of a positive system cannot subtract",
       {s.sysA},
       {},
       {},
       {s.evA2},
       1,
       0,
       {{s.sysA, 1}},
       {"KaloMetaball: duplicate particle flow event 'EventA2' ignored"}},
      {"an event of another system stays", {s.sysA}, {}, {}, {s.evB1}, 1, 0, {{s.sysA, 1}, {s.evB1, 0}}, {}},
      {"an event listed before its system stays", {}, {s.sysA}, {s.evA1}, {}, 0, 1, {{s.evA1, 1}, {s.sysA, 0}}, {}},
      {"two picked events are the positive sources",
       {s.sysA, s.sysB},
       {},
       {s.evA1, s.evB1},
       {},
       0,
       1,
       {{s.evA1, 1}, {s.evB1, 1}},
       {}},
      {"use-all on ignores the picked events", {s.sysB}, {}, {s.evA1}, {}, 1, 1, {{s.sysB, 1}}, {}},
      {"use-all off with no picks takes the systems", {s.sysB}, {}, {}, {}, 0, 1, {{s.sysB, 1}}, {}},
      {"empty entries are skipped", {nullptr, s.sysB, nullptr}, {nullptr}, {}, {}, 1, 1, {{s.sysB, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.list(kPositiveParticles, c.pos);
    s.list(kNegativeParticles, c.neg);
    s.list(kPosEventList, c.posEvents);
    s.list(kNegEventList, c.negEvents);
    s.obj->pblock->SetValue(kPosUseAllEvents, 0, c.posUseAll);
    s.obj->pblock->SetValue(kNegUseAllEvents, 0, c.negUseAll);
    // Lines left by the case before would otherwise be counted in this one.
    s.log.clear();
    // This call fills the log that the next line reads, so the order matters.
    EXPECT_EQ(s.sources(), c.sources);
    EXPECT_EQ(s.lines(), c.lines);
  }
}

// A collection without a log, away from the origin: one positive and one negative system give a
// negative count of 1, and the transforms are relative to the origin passed in.
TEST(MetaballSources, NegativeCountAndSamples) {
  Scene s;
  s.list(kPositiveParticles, {s.sysA});
  s.list(kNegativeParticles, {s.sysB});
  int neg = 0;
  // These values are exact in single precision too, so the offsets can be compared for equality.
  const double origin[3] = {100.0, -2.5, 1e9};
  s.obj->collectSources(160, 0.0, 320.0, origin, nullptr, neg);
  EXPECT_EQ(neg, 1);
  ASSERT_EQ(s.obj->sources.count(), 2);
  // Positive sources come first, so the negative system is at index 1.
  const KMetaball::MetaballSource& src = s.obj->sources[1];
  EXPECT_EQ(src.positive, 0);
  EXPECT_EQ(src.numSamples, 1);
  EXPECT_EQ(src.times[0], 160.0);
  // The node stands at zero, so its offset is zero minus the origin: 100 gives -100, and -2.5
  // gives 2.5.
  EXPECT_EQ(src.transforms[0].offs[0], -100.0);
  EXPECT_EQ(src.transforms[0].offs[1], 2.5);
  EXPECT_EQ(src.transforms[0].offs[2], -1e9);
  EXPECT_EQ(src.transforms[0].m.f[0][0], 1.0f);
  EXPECT_EQ(src.transforms[0].m.f[1][0], 0.0f);
}

// Only the log line depends on the length of the name. The duplicate itself is dropped whether its
// line is written, too long or has no log to go to.
TEST(MetaballSources, LongNamesAreDroppedNoLogIsQuiet) {
  Scene s;
  s.sysA->SetName(std::u16string(600, u'x').c_str());
  s.list(kPositiveParticles, {s.sysA, s.sysA});
  EXPECT_EQ(s.sources().size(), 1u);
  EXPECT_TRUE(s.lines().empty()) << "a line over 512 bytes is dropped";
  int neg = 0;
  const double origin[3] = {0, 0, 0};
  s.obj->collectSources(0, 0, 0, origin, nullptr, neg);
  EXPECT_EQ(s.obj->sources.count(), 1);
  // A name out of the basic plane comes through in UTF-8.
  s.sysA->SetName(u"Syst\u00e8me");
  s.log.clear();
  s.sources();
  // U+00E8 is written as the two bytes c3 a8.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"KaloMetaball: duplicate particle system 'Syst\xc3\xa8me' ignored"}));
}

// A system and an event pass. A node without an object, a null and a reference that is no node are
// refused, so the validator has to establish what it was given before using it as a node.
TEST(MetaballSources, ValidatorTakesParticleObjectsOnly) {
  Scene s;
  PB2Value v;
  v.r = s.sysA;
  EXPECT_TRUE(particleValidator().Validate(v));
  v.r = s.evA1;
  EXPECT_TRUE(particleValidator().Validate(v));
  INode* plain = GetCOREInterface()->CreateObjectNode(nullptr);
  v.r = plain;
  EXPECT_FALSE(particleValidator().Validate(v));
  v.r = nullptr;
  EXPECT_FALSE(particleValidator().Validate(v));
  v.r = s.obj;  // not a node
  EXPECT_FALSE(particleValidator().Validate(v));
  // This node is not one of the scene's, so the scene does not delete it.
  plain->Delete(0);
}

// Drives the rollout's logic without a window: the procedure works on the parameter block, and the
// null window handles below stand for a closed dialog. Group 0 is the positive one.
TEST(MetaballEventsRollout, AddRulePruningAndAdding) {
  Scene s;
  KaloPFEventsDlgProc proc(s.obj->pblock);
  struct Case {
    std::vector<INode*> systems;
    int useAll;
    // "Add" needs a list that is not empty and use-all off. A null entry counts as listed, so the
    // last rule enables it.
    bool add;
  } rules[] = {{{}, 0, false}, {{s.sysA}, 1, false}, {{s.sysA}, 0, true}, {{nullptr}, 0, true}};
  for (const Case& c : rules) {
    s.list(kPositiveParticles, c.systems);
    s.obj->pblock->SetValue(kPosUseAllEvents, 0, c.useAll);
    EXPECT_EQ(proc.addEnabled(0), c.add) << c.systems.size() << " " << c.useAll;
  }
  s.obj->pblock->SetValue(kPosUseAllEvents, 0, 0);
  // System A is listed twice but gathered once: two systems and their three events make the five
  // entries, and the call returns the number of systems.
  s.list(kPositiveParticles, {s.sysA, s.sysB, s.sysA});
  std::vector<INode*> gathered;
  EXPECT_EQ(proc.gatherGroupEvents(0, 0, gathered), 2);
  ASSERT_EQ(gathered.size(), 5u);
  EXPECT_EQ(std::vector<INode*>(gathered.begin(), gathered.begin() + 2), (std::vector<INode*>{s.sysA, s.sysB}));
  EXPECT_EQ(sorted({gathered[2], gathered[3]}), sorted({s.evA1, s.evA2})) << "system A's events first";
  EXPECT_EQ(gathered[4], s.evB1);
  // "Add" offers the events not yet listed; the chosen ones are appended.
  s.list(kPosEventList, {s.evA2});
  EXPECT_EQ(sorted(proc.offeredEvents(0, 0)), sorted({s.evA1, s.evB1}));
  // Names are matched against the events on offer: EventB1 is appended, EventA2 is already listed
  // and the last name matches nothing, so the count goes from 1 to 2.
  proc.addChosen(0, 0, {"EventB1", "EventA2", "nothing"});
  ASSERT_EQ(s.obj->pblock->Count(kPosEventList), 2);
  EXPECT_EQ(s.obj->pblock->GetINode(kPosEventList, 0, 1), s.evB1);
  // Removing system A from the list prunes its events at the next rebuild
  // (the change itself asks for it when the rollout is open).
  s.list(kPositiveParticles, {s.sysB});
  proc.rebuild(0, nullptr, true);
  ASSERT_EQ(s.obj->pblock->Count(kPosEventList), 1);
  EXPECT_EQ(s.obj->pblock->GetINode(kPosEventList, 0, 0), s.evB1);
  // Busy: no rebuild.
  s.list(kPositiveParticles, {});
  // Pruning is asked for here and system B is gone, yet the event stays, because the flag stops
  // the rebuild before it touches the list.
  proc.busy = true;
  proc.rebuild(0, nullptr, true);
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 1);
  proc.busy = false;
  proc.rebuild(0, nullptr, false);
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 1) << "no pruning asked";
  proc.rebuild(0, nullptr, true);
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 0);
}

// The same pruning, now set off by parameter changes reaching an open rollout instead of by direct
// calls.
TEST(MetaballEventsRollout, ListChangesRebuildTheOpenRollout) {
  Scene s;
  Interface* ip = GetCOREInterface();
  s.obj->pblock->SetValue(kPosUseAllEvents, 0, 0);
  s.list(kPositiveParticles, {s.sysA, s.sysB});
  s.list(kPosEventList, {s.evA1, s.evB1});
  s.obj->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  // The window exists only while the parameters are being edited, so the handle must be fetched
  // after BeginEditParams and not used after EndEditParams.
  HWND events = s.obj->maps[kMapEvents]->GetHWnd();
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(events, 1502))) << "use-all off, systems listed";
  // Removing system A from the list prunes its event at once.
  s.obj->pblock->Delete(kPositiveParticles, 0, 1);
  ASSERT_EQ(s.obj->pblock->Count(kPosEventList), 1);
  EXPECT_EQ(s.obj->pblock->GetINode(kPosEventList, 0, 0), s.evB1);
  // Ticking "All Particle Flow Events" disables Add.
  s.obj->pblock->SetValue(kPosUseAllEvents, 0, 1);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(events, 1502)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(events, 1500)));
  s.obj->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  // Closed: a change prunes nothing until the rollout opens again.
  s.obj->pblock->SetValue(kPosUseAllEvents, 0, 0);
  s.list(kPositiveParticles, {});
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 1);
  s.obj->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 0) << "pruned as the rollout opens";
  s.obj->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
}

// The user selects the entries named `names` in the pick dialog, then
// presses OK (or Cancel).
void answerPick(std::vector<std::u16string> names, bool ok) {
  // The dialog is modal and blocks the call that opens it, so the answer has to be queued before
  // the button is pressed. The names are captured by value because this function has returned by
  // the time the action runs.
  win32::QueueUserAction([names, ok] {
    HWND dlg = win32::ModalDialog();
    HWND list = GetDlgItem(dlg, KUtils::kPickStringsList);
    const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
      // Entry names must fit in 255 characters and the terminator.
      char16_t text[256] = {};
      SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      const bool want = std::find(names.begin(), names.end(), std::u16string(text)) != names.end();
      // Each entry is set on or off explicitly, so the result does not depend on what the dialog
      // selected at first.
      SendMessageW(list, LB_SETSEL, want ? TRUE : FALSE, LPARAM(i));
    }
    win32::Click(GetDlgItem(dlg, ok ? IDOK : IDCANCEL));
  });
}

TEST(MetaballEventsRollout, TheAddButtonAppendsThePickedEvents) {
  Scene s;
  KaloPFEventsDlgProc proc(s.obj->pblock);
  s.obj->pblock->SetValue(kNegUseAllEvents, 0, 0);
  s.list(kNegativeParticles, {s.sysA});
  s.list(kNegEventList, {});
  answerPick({u"EventA2"}, true);
  proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, 1505, 0);
  // An empty queue shows that the dialog did open and took the answer.
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  ASSERT_EQ(s.obj->pblock->Count(kNegEventList), 1);
  EXPECT_EQ(s.obj->pblock->GetINode(kNegEventList, 0, 0), s.evA2);
  // Offered again: only what is not listed; Cancel adds nothing.
  answerPick({u"EventA1"}, false);
  proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, 1505, 0);
  EXPECT_EQ(s.obj->pblock->Count(kNegEventList), 1);
  // EventA2 is already listed and so is not on offer. Only EventA1 is added, and the count becomes
  // 2, not 3.
  answerPick({u"EventA1", u"EventA2"}, true);
  proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, 1505, 0);
  ASSERT_EQ(s.obj->pblock->Count(kNegEventList), 2);
  EXPECT_EQ(s.obj->pblock->GetINode(kNegEventList, 0, 1), s.evA1);
  // The positive group's button leaves the negative list.
  answerPick({}, true);
  proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, 1502, 0);
  EXPECT_EQ(s.obj->pblock->Count(kNegEventList), 2);
  EXPECT_EQ(s.obj->pblock->Count(kPosEventList), 0);
  // Drops an answer that no dialog took, so that it cannot reach a dialog of a later test.
  win32::ClearUserActions();
}

}  // namespace
}  // namespace KaloMetaballPlugin
