/*
 * Keeps a light's settings as plain fields that its setters write and its getters read back, with
 * no animation over time. Two families of calls meet in the same state: the photometric ones
 * (distribution, web file, kelvin, filter) and the generic light ones (colour, intensity, shadow),
 * so a filter written through one is read as the colour through the other. Generic settings with
 * no field behind them are accepted and dropped, and their getters answer constants. The two
 * controllers are held apart from the values, as references.
 */
#pragma once
// The host's photometric light (class (0x658d4f97, 0x72cd4259)): a light
// whose distribution may come from a photometric web file. The stand-in
// shades no viewport: it keeps what is written to it, so that a light that
// mirrors itself into one can be checked, and answers an omni state of
// its colour and intensity.
#include "max/io/isave.h"
#include "max/scene/light.h"

constexpr Class_ID PHOTOMETRIC_LIGHT_CLASS_ID(0x658d4f97, 0x72cd4259);

class KMAX_API LightscapeLight : public GenLight {
 public:
  // Both enums are stored as plain ints, and the setters check no range, so a reader has to cope
  // with a number outside the list.
  enum DistTypes { ISOTROPIC_DIST = 0, SPOTLIGHT_DIST = 1, DIFFUSE_DIST = 2, WEB_DIST = 3 };
  enum IntensityType { LUMENS = 0, CANDELAS = 1, LUX_AT = 2 };

  LightscapeLight();
  ~LightscapeLight() override;

  Class_ID ClassID() override { return PHOTOMETRIC_LIGHT_CLASS_ID; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Free Light"; }
  // References 0 and 1: the colour-temperature and filter-colour
  // controllers (null: none).
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  // Accepts the message without touching a field.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // Chunk 0x100: the settings below; 0x110: the web file's name.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // What the light was told, by setting.
  virtual void SetDistribution(int d) { distribution = d; }
  virtual int GetDistribution() const { return distribution; }
  // A null name clears the file, so the getter then answers an empty string rather than null.
  virtual void SetWebFileName(const MCHAR* name) { webFile = name ? MSTR(name) : MSTR(); }
  // Points into webFile's own storage: copy the text if it must outlive the next SetWebFileName or
  // the light.
  virtual const MCHAR* GetWebFileName() const { return webFile.data(); }
  // Angles are kept as given, without wrapping: 370 reads back as 370.
  virtual void SetWebRotateX(float d) { webRotate[0] = d; }
  virtual void SetWebRotateY(float d) { webRotate[1] = d; }
  virtual void SetWebRotateZ(float d) { webRotate[2] = d; }
  virtual float GetWebRotateX() const { return webRotate[0]; }
  virtual float GetWebRotateY() const { return webRotate[1]; }
  virtual float GetWebRotateZ() const { return webRotate[2]; }
  // Changes the unit only and converts nothing: an intensity of 1500 set under CANDELAS still
  // reads 1500 after a switch to LUMENS.
  virtual void SetIntensityType(int t) { intensityType = t; }
  virtual int GetIntensityType() const { return intensityType; }
  virtual void SetUseKelvin(BOOL on) { useKelvin = on != FALSE; }
  virtual BOOL GetUseKelvin() const { return useKelvin; }
  virtual void SetKelvin(TimeValue, float k) { kelvin = k; }
  // Answers the stored number even while useKelvin is off, so ask GetUseKelvin first. The time is
  // ignored and the interval is left as the caller passed it, as in the other getters here that
  // take one.
  virtual float GetKelvin(TimeValue, Interval&) const { return kelvin; }
  virtual void SetRGBFilter(TimeValue, const Point3& c) { filter = c; }
  virtual Point3 GetRGBFilter(TimeValue, Interval&) const { return filter; }
  virtual void SetKelvinControl(Control* c);
  virtual Control* GetKelvinControl() const { return kelvinControl; }
  virtual void SetRGBFilterControl(Control* c);
  virtual Control* GetRGBFilterControl() const { return filterControl; }

  // Host light operations.
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  // Any non-zero value is stored as 1, so passing 2 reads back as TRUE.
  void SetUseLight(int onOff) override { on = onOff != 0; }
  BOOL GetUseLight() override { return on; }
  void SetHotspot(TimeValue, float) override {}
  float GetHotspot(TimeValue, Interval&) override { return 0.0f; }
  void SetFallsize(TimeValue, float) override {}
  float GetFallsize(TimeValue, Interval&) override { return 0.0f; }
  void SetAtten(TimeValue, int, float) override {}
  float GetAtten(TimeValue, int, Interval&) override { return 0.0f; }
  void SetTDist(TimeValue, float d) override { targetDistance = d; }
  float GetTDist(TimeValue, Interval&) override { return targetDistance; }
  // Writes the same field as SetRGBFilter; whichever is called last wins.
  void SetRGBColor(TimeValue, Point3 c) override { filter = c; }
  Point3 GetRGBColor(TimeValue, Interval&) override { return filter; }
  void SetIntensity(TimeValue, float f) override { intensity = f; }
  float GetIntensity(TimeValue, Interval&) override { return intensity; }
  void SetAspect(TimeValue, float) override {}
  float GetAspect(TimeValue, Interval&) override { return 1.0f; }
  void SetConeDisplay(int, int) override {}
  BOOL GetConeDisplay() override { return FALSE; }
  void SetUseAtten(int) override {}
  BOOL GetUseAtten() override { return FALSE; }
  void SetShadow(int s) override { shadow = s != 0; }
  int GetShadow() override { return shadow; }
  // Stays omni whatever the distribution says, so code that needs the spotlight or web case must
  // ask GetDistribution.
  int Type() override { return OMNI_LIGHT; }
  BOOL IsSpot() override { return FALSE; }
  BOOL IsDir() override { return FALSE; }
  void SetSpotShape(int) override {}
  int GetSpotShape() override { return 0; }
  void SetOvershoot(int) override {}
  int GetOvershoot() override { return 0; }
  void SetUseAttenNear(int) override {}
  BOOL GetUseAttenNear() override { return FALSE; }
  void SetDecayType(BOOL) override {}
  BOOL GetDecayType() override { return FALSE; }
  void SetDecayRadius(TimeValue, float) override {}
  float GetDecayRadius(TimeValue, Interval&) override { return 0.0f; }
  void SetShadowType(int) override {}
  int GetShadowType() override { return 0; }
  void SetRayBias(TimeValue, float) override {}
  float GetRayBias(TimeValue, Interval&) override { return 0.0f; }
  void SetAffectDiffuse(BOOL b) override { affectDiffuse = b != FALSE; }
  BOOL GetAffectDiffuse() override { return affectDiffuse; }
  void SetAffectSpecular(BOOL b) override { affectSpecular = b != FALSE; }
  BOOL GetAffectSpecular() override { return affectSpecular; }
  void SetAmbientOnly(BOOL) override {}
  BOOL GetAmbientOnly() override { return FALSE; }
  // Takes a copy, so later edits to the caller's list do not reach the light; edits through the
  // reference GetExclusionList returns do.
  void SetExclusionList(ExclList& list) override { exclusions = list; }
  ExclList& GetExclusionList() override { return exclusions; }
  // Refuses the controller; one for the colour goes in through SetRGBFilterControl.
  BOOL SetColorControl(Control*) override { return FALSE; }
  Control* GetColorControl() override { return nullptr; }

  // These fields are public, so direct writes skip the setters' reduction of flags to 0 or 1.
  BOOL on = TRUE;
  int distribution = ISOTROPIC_DIST;
  MSTR webFile;
  // Rotation about x, y and z, in that order.
  float webRotate[3] = {0.0f, 0.0f, 0.0f};
  int intensityType = CANDELAS;
  float intensity = 1500.0f;
  BOOL shadow = FALSE;
  BOOL affectDiffuse = TRUE, affectSpecular = TRUE;
  float targetDistance = 0.0f;
  BOOL useKelvin = FALSE;
  float kelvin = 3600.0f;
  Point3 filter{1.0f, 1.0f, 1.0f};

 private:
  // Null while no controller is set, which callers of the two getters must expect.
  Control* kelvinControl = nullptr;
  Control* filterControl = nullptr;
  ExclList exclusions;
};
