// The one class descriptor on classes that name themselves fully and on
// ones that leave every optional answer to the default; what it creates is
// the object's host part wherever that lies in the class; a construction
// that throws gives no object and one log entry; parts a class asks for are
// the descriptor's interfaces.
#include "hostentry/classdesc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "max/core/interface.h"
#include "max/core/reference.h"
#include "max/shading/imtl.h"

namespace {

// Names only what a descriptor cannot do without, so its public flag, internal name and category
// must come from the defaults: 1, the class name and an empty string.
struct Plain : ReferenceTarget {
  static constexpr const MCHAR* kClassName = u"Plain";
  static constexpr Class_ID kClassID{0x7e57d001, 0x1};
  static constexpr SClass_ID kSuperClassID = OSM_CLASS_ID;
  SClass_ID SuperClassID() override { return kSuperClassID; }
};

// Each optional answer differs from its default here, so a descriptor that ignored one of these
// constants would fail the comparison with the table.
struct Named : ReferenceTarget {
  static constexpr const MCHAR* kClassName = u"NamedClass";
  static constexpr const MCHAR* kInternalName = u"ScriptName";
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr int kIsPublic = 0;
  static constexpr Class_ID kClassID{0x7e57d001, 0x2};
  static constexpr SClass_ID kSuperClassID = LIGHT_CLASS_ID;
  SClass_ID SuperClassID() override { return kSuperClassID; }
};

// A first base that is not the host's: the host part lies after it.
struct Payload {
  virtual ~Payload() = default;
  // Distinct values let a test tell whether a pointer brought back from the host part really lands
  // on the whole object.
  double weight[4] = {1, 2, 3, 4};
};
// The order of the bases matters: with Payload first, the address of the whole object and that of
// its ReferenceTarget part differ, which a descriptor returning void* has to respect.
struct HostPartSecond : Payload, ReferenceTarget {
  static constexpr const MCHAR* kClassName = u"HostPartSecond";
  static constexpr Class_ID kClassID{0x7e57d001, 0x3};
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  SClass_ID SuperClassID() override { return kSuperClassID; }
};

struct Refusing : ReferenceTarget {
  static constexpr const MCHAR* kClassName = u"Refusing";
  static constexpr Class_ID kClassID{0x7e57d001, 0x4};
  static constexpr SClass_ID kSuperClassID = ATMOSPHERIC_CLASS_ID;
  Refusing() { throw std::runtime_error("parameter block refused"); }
  SClass_ID SuperClassID() override { return kSuperClassID; }
};

// A part: the browser entry interface, asked for by id.
class BrowserPart : public ClassDesc2, public IMaterialBrowserEntryInfo {
 public:
  FPInterface* GetInterface(Interface_ID id) override {
    // The cast picks the entry-info base inside this object; ids not matched here go on to
    // ClassDesc2, so its own interfaces stay reachable.
    if (id == IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE) return static_cast<IMaterialBrowserEntryInfo*>(this);
    return ClassDesc2::GetInterface(id);
  }
  using ClassDesc2::GetInterface;
  const MCHAR* GetEntryCategory() const override { return u"Test\\Kalo"; }
};
// The ClassDescParts alias is what makes the descriptor take on BrowserPart. The super class comes
// from Plain, while name and id are redeclared so that they hide Plain's.
struct WithParts : Plain {
  using ClassDescParts = BrowserPart;
  static constexpr const MCHAR* kClassName = u"WithParts";
  static constexpr Class_ID kClassID{0x7e57d001, 0x5};
};

struct Expected {
  const char* name;
  ClassDesc2* desc;
  int isPublic;
  const char16_t* className;
  const char16_t* internalName;
  const char16_t* category;
  SClass_ID superClass;
  Class_ID id;
};

// The descriptors live at namespace scope because the table below keeps their addresses, and the
// tests use them long after it is built.
KaloHostEntry::SkeletonClassDesc<Plain> plainDesc;
KaloHostEntry::SkeletonClassDesc<Named> namedDesc;
KaloHostEntry::SkeletonClassDesc<HostPartSecond> secondDesc;
KaloHostEntry::SkeletonClassDesc<WithParts> partsDesc;

const Expected kClasses[] = {
    {"Defaults", &plainDesc, 1, u"Plain", u"Plain", u"", OSM_CLASS_ID, Plain::kClassID},
    {"Named", &namedDesc, 0, u"NamedClass", u"ScriptName", u"Kalo", LIGHT_CLASS_ID, Named::kClassID},
    {"HostPartSecond", &secondDesc, 1, u"HostPartSecond", u"HostPartSecond", u"", GEOMOBJECT_CLASS_ID,
     HostPartSecond::kClassID},
    {"WithParts", &partsDesc, 1, u"WithParts", u"WithParts", u"", OSM_CLASS_ID, WithParts::kClassID},
};

class SkeletonClassDescAnswers : public ::testing::TestWithParam<Expected> {};

TEST_P(SkeletonClassDescAnswers, WhatTheClassNamesOrTheDefault) {
  const Expected& e = GetParam();
  EXPECT_EQ(e.desc->IsPublic(), e.isPublic);
  EXPECT_EQ(std::u16string(e.desc->ClassName()), e.className);
  EXPECT_EQ(std::u16string(e.desc->InternalName()), e.internalName);
  EXPECT_EQ(std::u16string(e.desc->Category()), e.category);
  EXPECT_EQ(e.desc->SuperClassID(), e.superClass);
  EXPECT_EQ(e.desc->ClassID(), e.id);
  EXPECT_EQ(e.desc->HInstance(), KaloHostEntry::moduleHandle());
  // Create returns a void pointer, which carries no type to adjust by, so it must be cast to the
  // host base it was made from and not to the concrete class.
  auto* made = static_cast<Animatable*>(e.desc->Create(FALSE));
  ASSERT_NE(made, nullptr);
  // A virtual call through a pointer to the wrong base would not reach this override; for
  // HostPartSecond this is the check that matters.
  EXPECT_EQ(made->SuperClassID(), e.superClass) << "the pointer is the object's host part";
  made->DeleteThis();
}

// The name field becomes the test's suffix, so it must be unique and hold only characters the test
// framework accepts in names.
INSTANTIATE_TEST_SUITE_P(Classes, SkeletonClassDescAnswers, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkeletonClassDescCreate, TheHostPartOfAClassWhoseFirstBaseIsAnother) {
  void* made = secondDesc.Create(TRUE);
  // Two casts are needed: the first restores the host type of the raw address, the second steps
  // back over Payload to the whole object. Casting the void pointer straight to HostPartSecond
  // would keep the address unadjusted and misread weight.
  auto* object = static_cast<HostPartSecond*>(static_cast<Animatable*>(made));
  EXPECT_NE(made, static_cast<void*>(object)) << "the fixture must put the host part after the payload";
  EXPECT_EQ(object->weight[3], 4.0);
  object->DeleteThis();
}

TEST(SkeletonClassDescCreate, AConstructionThatThrowsIsLoggedAndGivesNoObject) {
  GetCOREInterface()->Log()->Clear();
  KaloHostEntry::SkeletonClassDesc<Refusing> desc;
  // Starts as a non-null dummy, so the null seen afterwards can only be what Create returned.
  void* made = reinterpret_cast<void*>(1);
  EXPECT_NO_THROW(made = desc.Create(FALSE));
  EXPECT_EQ(made, nullptr);
  const auto& log = GetCOREInterface()->Log()->Entries();
  ASSERT_EQ(log.size(), 1u);
  // The entry point's name comes before the exception's own text.
  EXPECT_EQ(log[0].text.ToUTF8(), "Create: parameter block refused");
}

TEST(SkeletonClassDescParts, OnlyAClassThatAsksForPartsAnswersThem) {
  FPInterface* entry = partsDesc.GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::u16string(dynamic_cast<IMaterialBrowserEntryInfo*>(entry)->GetEntryCategory()), u"Test\\Kalo");
  // Plain declares no ClassDescParts, so the same id finds nothing.
  EXPECT_EQ(plainDesc.GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE), nullptr);
}

}  // namespace
