// The host's photometric light as a recording stand-in, in the class
// directory so that scenes holding one load it back.
#include "max/scene/photometriclight.h"

#include "max/core/classdesc.h"
#include "max/scene/control.h"

#include <cstdint>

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

namespace {

// The settings as the chunk holds them, each four bytes.
struct Stored {
  std::int32_t on, distribution;
  float webRotate[3];
  std::int32_t intensityType;
  float intensity;
  std::int32_t shadow, affectDiffuse, affectSpecular;
  float targetDistance;
  std::int32_t useKelvin;
  float kelvin, filter[3];
};

}  // namespace

IOResult LightscapeLight::Save(ISave* isave) {
  const Stored s{on,
                 distribution,
                 {webRotate[0], webRotate[1], webRotate[2]},
                 intensityType,
                 intensity,
                 shadow,
                 affectDiffuse,
                 affectSpecular,
                 targetDistance,
                 useKelvin,
                 kelvin,
                 {filter.x, filter.y, filter.z}};
  ULONG nb = 0;
  isave->BeginChunk(0x100);
  IOResult r = isave->Write(&s, sizeof s, &nb);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(0x110);
  r = isave->WriteWString(webFile.data());
  isave->EndChunk();
  return r;
}

IOResult LightscapeLight::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult lr = IO_OK;
    if (iload->CurChunkID() == 0x100) {
      Stored s;
      ULONG nb = 0;
      if (iload->CurChunkLength() != sizeof s || iload->Read(&s, sizeof s, &nb) != IO_OK || nb != sizeof s) {
        lr = IO_ERROR;
      } else {
        on = s.on != 0;
        distribution = s.distribution;
        for (int k = 0; k < 3; k++) webRotate[k] = s.webRotate[k];
        intensityType = s.intensityType;
        intensity = s.intensity;
        shadow = s.shadow != 0;
        affectDiffuse = s.affectDiffuse != 0;
        affectSpecular = s.affectSpecular != 0;
        targetDistance = s.targetDistance;
        useKelvin = s.useKelvin != 0;
        kelvin = s.kelvin;
        filter = Point3(s.filter[0], s.filter[1], s.filter[2]);
      }
    } else if (iload->CurChunkID() == 0x110) {
      lr = iload->ReadWStringChunk(webFile);
    }
    iload->CloseChunk();
    if (lr != IO_OK) return lr;
  }
  return r == IO_END ? IO_OK : IO_ERROR;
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
