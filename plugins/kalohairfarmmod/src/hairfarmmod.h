// The Hair Farm modifier and its temporary geometry objects. The modifier
// leaves the hair object as it is; for a render with the suite's renderer
// it hangs one node per Hair Farm hair group below the hair node, each with
// the group's material (the hair node's where the group has none), and
// deletes them after the render.
#pragma once

#include <vector>

#include "hairfarm/hairfarm.h"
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

class RendParams;

namespace KaloHairFarm {

constexpr Class_ID kHairFarmModClassId{0x4c0905af, 0x688b5af8};
constexpr Class_ID kHairFarmGeomClassId{0x0aa12182, 0x108e2990};
using KUtils::kKaloRendererClassId;
const Interface_ID kHairFarmInterfaceId{HairFarm::kInterfaceIdA, HairFarm::kInterfaceIdB};

enum Param : ParamID {
  kGenerateWCoord = KUtils::kHairModGenerateWCoord,
  kUseGlobalHairTree = KUtils::kHairModUseGlobalHairTree,
  kDynamicTesselation = KUtils::kHairModDynamicTesselation,
  kEdgeLength = KUtils::kHairModEdgeLength
};

// Hair Farm's interface on an evaluated object, or none.
HairFarm::HairFarmInterface* hairFarmOf(Object* object);

class HairFarmModAccess : public KUtils::HairModAccess {
 public:
  INode* getHairNode(KUtils::KaloCore* core, KUtils::KRenderInstance* instance) override;
  void getHair(KUtils::KaloCore* core, INode* node, Object* object, KUtils::HairModStrandData& data, TimeValue time,
               const Matrix3& objToWorld) override;
  int group = 0;
};

class KaloHairFarmGeom final : public KUtils::HairModGeom<HairFarmModAccess> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloHairFarmGeom";
  static constexpr Class_ID kClassID = kHairFarmGeomClassId;
  Class_ID ClassID() override { return kHairFarmGeomClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloHairFarmGeometry"; }
  void InitNodeName(MSTR& s) override { s = u"KaloHairFarm"; }

  int group = 0;
};

class KaloHairFarmMod final : public KUtils::HairModModifier<KaloHairFarmMod> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloHairFarmMod";
  static constexpr Class_ID kClassID = kHairFarmModClassId;
  KaloHairFarmMod();

  // The settings rollout in the command panel while the modifier is edited.
  void BeginEditParams(IObjParam* ip, ULONG, Animatable*) override {
    if (!rollout) rollout = KUtils::openHairModRollout(pblock, ip, ROLLUP_CAT_STANDARD);
  }
  void EndEditParams(IObjParam*, ULONG, Animatable*) override { KUtils::closeHairModRollout(rollout); }
  ~KaloHairFarmMod() override { KUtils::closeHairModRollout(rollout); }
  IParamMap2* rollout = nullptr;

  // The render's notifications (what the host calls them with).
  void preRender(RendParams* params);
  void postRender();

  const std::vector<INode*>& temporaryNodes() const { return tempNodes; }

 private:
  std::vector<INode*> tempNodes;
};

ClassDesc2* hairFarmModDesc();
ClassDesc2* hairFarmGeomDesc();

}  // namespace KaloHairFarm
