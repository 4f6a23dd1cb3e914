// The Ornatrix modifier and its temporary geometry object. The modifier
// leaves the hair object as it is; for a render with the suite's renderer
// it puts a node holding a KaloOrnatrixGeom in the hair node's place (the
// hair node below it) and takes it away again afterwards. The geometry
// object is the render object whose adapter reads the strands.
#pragma once

#include "hairmod/hairmodaccess.h"
#include "hairmod/hairmodmodifier.h"
#include "hairmodgeom.h"
#include "hairmodui.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/mesh.h"
#include "max/scene/modifier.h"
#include "max/scene/object.h"
#include "ornatrixhost/ornaobject.h"

class RendParams;

namespace KaloOrnatrix {

constexpr Class_ID kOrnatrixModClassId{0x5a683bac, 0x69585e1e};
constexpr Class_ID kOrnatrixGeomClassId{0x1ad95d8a, 0x39b46c74};
constexpr Class_ID kOrnatrixHairClassId = Ornatrix::kHairObjectClassId;
using KUtils::kKaloRendererClassId;

enum Param : ParamID {
  kGenerateWCoord = KUtils::kHairModGenerateWCoord,
  kUseGlobalHairTree = KUtils::kHairModUseGlobalHairTree,
  kDynamicTesselation = KUtils::kHairModDynamicTesselation,
  kEdgeLength = KUtils::kHairModEdgeLength
};

// Reads the strands of the evaluated object through Ornatrix's interfaces;
// the settings come from the first enabled modifier on the node's stack
// that answers them.
class OrnaModAccess : public KUtils::HairModAccess {
 public:
  INode* getHairNode(KUtils::KaloCore* core, KUtils::KRenderInstance* instance) override;
  void getHair(KUtils::KaloCore* core, INode* node, Object* object, KUtils::HairModStrandData& data, TimeValue time,
               const Matrix3& objToWorld) override;
};

class KaloOrnatrixGeom final : public KUtils::HairModGeom<OrnaModAccess> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOrnatrixGeom";
  static constexpr Class_ID kClassID = kOrnatrixGeomClassId;
  Class_ID ClassID() override { return kOrnatrixGeomClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloOrnatrixGeometry"; }
  void InitNodeName(MSTR& s) override { s = u"KaloOrnatrix"; }

  int generateWCoord = 0, dynamicTesselation = 0;
  float edgeLength = 4.0f;
};

class KaloOrnatrixMod final : public KUtils::HairModModifier<KaloOrnatrixMod> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloOrnatrixMod";
  static constexpr Class_ID kClassID = kOrnatrixModClassId;
  KaloOrnatrixMod();

  Class_ID InputType() override { return kOrnatrixHairClassId; }

  // The settings rollout in the command panel while the modifier is edited.
  void BeginEditParams(IObjParam* ip, ULONG, Animatable*) override {
    if (!rollout) rollout = KUtils::openHairModRollout(pblock, ip, 4000);
  }
  void EndEditParams(IObjParam*, ULONG, Animatable*) override { KUtils::closeHairModRollout(rollout); }
  ~KaloOrnatrixMod() override { KUtils::closeHairModRollout(rollout); }
  IParamMap2* rollout = nullptr;

  // The render's notifications (what the host calls them with).
  void preRender(RendParams* params);
  void postRender();

  INode* temporaryNode() const { return tempNode; }

 private:
  INode* tempNode = nullptr;
};

ClassDesc2* ornatrixModDesc();
ClassDesc2* ornatrixGeomDesc();

}  // namespace KaloOrnatrix
