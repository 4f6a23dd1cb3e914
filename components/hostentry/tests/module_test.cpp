// The module a deliverable is, through the entry points one library of
// this program declares: its description, its classes in order and none
// past either end, the module entry with its hook and the steps run when
// the module is detached, each behind the host boundary.
#include "hostentry/module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "hostentry/classdesc.h"
#include "max/core/interface.h"
#include "max/core/reference.h"

namespace {

struct Thing : ReferenceTarget {
  static constexpr const MCHAR* kClassName = u"Thing";
  static constexpr Class_ID kClassID{0x7e57e001, 0x1};
  static constexpr SClass_ID kSuperClassID = REF_TARGET_CLASS_ID;
  Class_ID ClassID() override { return kClassID; }
  SClass_ID SuperClassID() override { return kSuperClassID; }
};
struct OtherThing : Thing {
  static constexpr const MCHAR* kClassName = u"OtherThing";
  static constexpr Class_ID kClassID{0x7e57e001, 0x2};
};

KaloHostEntry::SkeletonClassDesc<Thing> thingDesc;
KaloHostEntry::SkeletonClassDesc<OtherThing> otherDesc;

std::vector<DWORD> hookCalls;
bool hookThrows = false;
void recordReason(DWORD reason) {
  hookCalls.push_back(reason);
  if (hookThrows) throw std::runtime_error("library state refused");
}

}  // namespace

KALO_HOST_LIBRARY_WITH_HOOK(u"Two things", recordReason, &thingDesc, &otherDesc)

namespace {

TEST(HostLibrary, DescribesItselfAndHandsOutItsClassesInOrder) {
  EXPECT_EQ(std::u16string(LibDescription()), u"Two things");
  ASSERT_EQ(LibNumberClasses(), 2);
  EXPECT_EQ(LibClassDesc(0), &thingDesc);
  EXPECT_EQ(LibClassDesc(1), &otherDesc);
  for (int outside : {-1, 2, 1 << 30}) EXPECT_EQ(LibClassDesc(outside), nullptr) << outside;
}

TEST(HostLibrary, EntryStoresTheHandleAndRunsTheHookAfterIt) {
  hookCalls.clear();
  hookThrows = false;
  const HINSTANCE before = KaloHostEntry::moduleHandle();
  auto* given = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x5000));
  EXPECT_EQ(DllMain(given, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(KaloHostEntry::moduleHandle(), given);
  EXPECT_EQ(thingDesc.HInstance(), given) << "descriptors report the stored handle";
  EXPECT_EQ(hookCalls, (std::vector<DWORD>{DLL_PROCESS_ATTACH}));
  EXPECT_EQ(DllMain(before, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(KaloHostEntry::moduleHandle(), before);
}

TEST(HostLibrary, AHookThatThrowsIsLoggedAndTheEntryFails) {
  GetCOREInterface()->Log()->Clear();
  hookCalls.clear();
  hookThrows = true;
  EXPECT_EQ(DllMain(KaloHostEntry::moduleHandle(), DLL_THREAD_ATTACH, nullptr), FALSE);
  hookThrows = false;
  ASSERT_EQ(hookCalls.size(), 1u);
  const auto& log = GetCOREInterface()->Log()->Entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text.ToUTF8(), "DllMain: library state refused");
}

std::vector<int> detachOrder;

// What a deliverable keeps for its module's life goes when the host detaches
// the module, the last registered first, and only once.
TEST(ModuleEntry, DetachRunsTheRegisteredStepsLastFirstAndOnce) {
  detachOrder.clear();
  KaloHostEntry::atModuleDetach([] { detachOrder.push_back(1); });
  KaloHostEntry::atModuleDetach([] { detachOrder.push_back(2); });
  KaloHostEntry::atModuleDetach(nullptr);
  const HINSTANCE handle = KaloHostEntry::moduleHandle();
  EXPECT_EQ(KaloHostEntry::moduleEntry(handle, DLL_PROCESS_ATTACH), TRUE);
  EXPECT_TRUE(detachOrder.empty()) << "attaching runs none";
  EXPECT_EQ(KaloHostEntry::moduleEntry(handle, DLL_PROCESS_DETACH), TRUE);
  EXPECT_EQ(detachOrder, (std::vector<int>{2, 1}));
  KaloHostEntry::moduleEntry(handle, DLL_PROCESS_DETACH);
  EXPECT_EQ(detachOrder.size(), 2u) << "a step runs once";
  EXPECT_EQ(KaloHostEntry::moduleHandle(), handle);
}

TEST(ModuleEntry, AnAbsentStringResourceIsEmpty) {
  EXPECT_EQ(std::u16string(KaloHostEntry::resourceString(31999)), u"");
}

}  // namespace
