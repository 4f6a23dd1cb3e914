// The host's photometric light as a recording stand-in, in the class
// directory so that scenes holding one load it back.
#include "max/scene/photometriclight.h"

#include "max/core/classdesc.h"
#include "max/scene/control.h"

namespace {

class PhotometricLightClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new LightscapeLight()); }
  const MCHAR* ClassName() override { return u"Free Light"; }
  const MCHAR* InternalName() override { return u"Free_Light"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return PHOTOMETRIC_LIGHT_CLASS_ID; }
  const MCHAR* Category() override { return u"Photometric"; }
};

PhotometricLightClassDesc photometricDesc;

struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&photometricDesc, MSTR(u"host")); }
} registrar;

}  // namespace

LightscapeLight::LightscapeLight() = default;
LightscapeLight::~LightscapeLight() { DeleteAllRefs(); }

RefTargetHandle LightscapeLight::GetReference(int i) {
  return i == 0 ? kelvinControl : (i == 1 ? filterControl : nullptr);
}

void LightscapeLight::SetReference(int i, RefTargetHandle t) {
  if (i == 0) kelvinControl = dynamic_cast<Control*>(t);
  if (i == 1) filterControl = dynamic_cast<Control*>(t);
}

void LightscapeLight::SetKelvinControl(Control* c) { ReplaceReference(0, c); }
void LightscapeLight::SetRGBFilterControl(Control* c) { ReplaceReference(1, c); }

RefTargetHandle LightscapeLight::Clone(RemapDir& remap) {
  auto* l = new LightscapeLight();
  l->on = on;
  l->distribution = distribution;
  l->webFile = webFile;
  for (int k = 0; k < 3; k++) l->webRotate[k] = webRotate[k];
  l->intensityType = intensityType;
  l->intensity = intensity;
  l->shadow = shadow;
  l->affectDiffuse = affectDiffuse;
  l->affectSpecular = affectSpecular;
  l->targetDistance = targetDistance;
  l->useKelvin = useKelvin;
  l->kelvin = kelvin;
  l->filter = filter;
  l->ReplaceReference(0, remap.CloneRef(kelvinControl));
  l->ReplaceReference(1, remap.CloneRef(filterControl));
  BaseClone(this, l, remap);
  return l;
}

RefResult LightscapeLight::EvalLightState(TimeValue, Interval&, LightState* ls) {
  if (!ls) return REF_FAIL;
  const Matrix3 tm = ls->tm;
  *ls = LightState();
  ls->tm = tm;
  ls->type = OMNI_LGT;
  ls->on = on;
  ls->color = on ? ::Color(filter.x, filter.y, filter.z) : ::Color(0.0f, 0.0f, 0.0f);
  ls->intens = on ? intensity : 0.0f;
  ls->shadow = shadow;
  ls->affectDiffuse = affectDiffuse;
  ls->affectSpecular = affectSpecular;
  return REF_SUCCEED;
}
