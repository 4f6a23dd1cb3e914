#pragma once
// The host's sun-position object: a helper that places the sun from a
// location, a date and a time of day. Plug-ins read those through its
// interface.
#include "max/scene/object.h"

constexpr Class_ID SUNPOSITION_CLASS_ID(0x4a1e6deb, 0x31c77d57);
constexpr Interface_ID SUNPOSITION_INTERFACE(0x226e7d9a, 0x215a193f);

class KMAX_API ISunPosition : public BaseInterface {
 public:
  Interface_ID GetID() override { return SUNPOSITION_INTERFACE; }
  virtual MSTR GetLocationName() = 0;
  // Month (1-12), day and year as the object keeps them.
  virtual void GetDate(float& month, float& day, float& year) = 0;
  // Hours (0-24) and minutes of the local time of day.
  virtual void GetTimeOfDay(float& hours, float& minutes) = 0;
};

class KMAX_API SunPositionObject : public HelperObject, public ISunPosition {
 public:
  Class_ID ClassID() override { return SUNPOSITION_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"SunPositioner"; }
  const MCHAR* GetObjectName() override { return u"SunPositioner"; }
  BaseInterface* GetInterface(Interface_ID id) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override;

  MSTR GetLocationName() override { return location; }
  void GetDate(float& m, float& d, float& y) override {
    m = month;
    d = day;
    y = year;
  }
  void GetTimeOfDay(float& h, float& m) override {
    h = hours;
    m = minutes;
  }

  MSTR location = u"San Francisco, CA";
  float month = 6.0f, day = 21.0f, year = 2016.0f;
  float hours = 12.0f, minutes = 0.0f;
};
