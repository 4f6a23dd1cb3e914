// The sun-position helper, entered in the class directory with the host's
// other scene classes.
#include "max/scene/sunposition.h"

#include "max/core/classdesc.h"

// The cast selects the ISunPosition part of the object, whose address may differ from the object's
// own. Other IDs go to the base class.
BaseInterface* SunPositionObject::GetInterface(Interface_ID id) {
  if (id == SUNPOSITION_INTERFACE) return static_cast<ISunPosition*>(this);
  return HelperObject::GetInterface(id);
}

// The place and time fields are copied one by one, so a new field must be added here too or copies
// will lose it.
RefTargetHandle SunPositionObject::Clone(RemapDir& remap) {
  auto* copy = new SunPositionObject();
  copy->location = location;
  copy->month = month;
  copy->day = day;
  copy->year = year;
  copy->hours = hours;
  copy->minutes = minutes;
  BaseClone(this, copy, remap);
  return copy;
}

namespace {
class SunPositionClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  // Passing through Animatable* fixes the address held by the void*; a receiver must cast back to
  // that type first.
  void* Create(BOOL) override { return static_cast<Animatable*>(new SunPositionObject()); }
  const MCHAR* ClassName() override { return u"SunPositioner"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return SUNPOSITION_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
} theSunPositionDesc;

// Stays after the descriptor, which must be constructed before it is entered.
struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&theSunPositionDesc, MSTR(u"host")); }
} registrar;
}  // namespace
