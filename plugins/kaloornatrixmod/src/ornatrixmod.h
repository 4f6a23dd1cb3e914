// The Ornatrix modifier and its temporary geometry object. The modifier
// leaves the hair object as it is; for a render with the suite's renderer
// it puts a node holding a KaloOrnatrixGeom in the hair node's place (the
// hair node below it) and takes it away again afterwards. The geometry
// object is the render object whose adapter reads the strands.
#pragma once

#include "hairmod/hairmodaccess.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamb2.h"
#include "max/scene/mesh.h"
#include "max/scene/modifier.h"
#include "max/scene/object.h"

class RendParams;

namespace KaloOrnatrix {

constexpr Class_ID kOrnatrixModClassId{0x5a683bac, 0x69585e1e};
constexpr Class_ID kOrnatrixGeomClassId{0x1ad95d8a, 0x39b46c74};
constexpr Class_ID kOrnatrixHairClassId{0x0bfd4d76, 0x5dc22b67};
constexpr Class_ID kKaloRendererClassId{0x73bab286, 0x77f8fd0c};

enum Param : ParamID { kGenerateWCoord = 0, kUseGlobalHairTree = 1, kDynamicTesselation = 2, kEdgeLength = 3 };

// Reads the strands of the evaluated object through Ornatrix's interfaces;
// the settings come from the first enabled modifier on the node's stack
// that answers them.
class OrnaModAccess : public KUtils::HairModAccess {
 public:
  INode* getHairNode(KUtils::KaloCore* core, KUtils::KRenderInstance* instance) override;
  void getHair(KUtils::KaloCore* core, INode* node, Object* object, KUtils::HairModStrandData& data, TimeValue time,
               const Matrix3& objToWorld) override;
};

class KaloOrnatrixGeom final : public GeomObject, public KUtils::KRenderObject {
 public:
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kOrnatrixGeomClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloOrnatrixGeometry"; }
  const MCHAR* GetObjectName() override { return u"Mesh"; }
  void InitNodeName(MSTR& s) override { s = u"KaloOrnatrix"; }
  void* GetInterface(ULONG id) override;
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return NEVER; }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
    needDelete = FALSE;
    return &emptyMesh;
  }

  // Render object.
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;
  INode* getSourceNode() const { return hairNode; }

  int generateWCoord = 0, useGlobalHairTree = 1, dynamicTesselation = 0;
  float edgeLength = 4.0f;
  OrnaModAccess access;
  INode* hairNode = nullptr;

 private:
  Mesh emptyMesh;
};

class KaloOrnatrixMod final : public Modifier, public PostLoadCallback, public KUtils::HairModParamsAccess {
 public:
  KaloOrnatrixMod();
  ~KaloOrnatrixMod() override;

  Class_ID ClassID() override { return kOrnatrixModClassId; }
  void GetClassName(MSTR& s) override { s = u"KaloOrnatrixMod"; }
  const MCHAR* GetObjectName() override { return u"KaloOrnatrixMod"; }
  void* GetInterface(ULONG id) override;
  ChannelMask ChannelsUsed() override { return 0x23FF; }
  ChannelMask ChannelsChanged() override { return 0x800037FF; }
  Class_ID InputType() override { return kOrnatrixHairClassId; }
  void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
  Interval LocalValidity(TimeValue t) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(r);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;

  int getGenerateWCoord() override;
  int getDynamicTesselation() override;
  float getEdgeLength() override;
  int getUseGlobalHairTree() override;

  // The render's notifications (what the host calls them with).
  void preRender(RendParams* params);
  void postRender();

  INode* temporaryNode() const { return tempNode; }
  int version = 1;
  IParamBlock2* pblock = nullptr;

 private:
  INode* tempNode = nullptr;
  int renderActive = 0;
};

// The node whose stack holds `mod` as its topmost enabled Ornatrix
// modifier, searched depth first from `from`.
INode* findModifierNode(INode* from, KaloOrnatrixMod* mod);

ClassDesc2* ornatrixModDesc();
ClassDesc2* ornatrixGeomDesc();

}  // namespace KaloOrnatrix
