// The host's offset modifier: moves every vertex of a mesh by one vector.
// The smallest modifier with a parameter block, for scenes and tests of the
// modifier pipeline.
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/scene/modifier.h"
#include "max/scene/primitives.h"
#include "max/scene/triobject.h"

namespace {
enum { offset_offset };

class OffsetModClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override;
  const MCHAR* ClassName() override { return u"Offset"; }
  const MCHAR* InternalName() override { return u"Offset"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return OFFSET_MOD_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
};
OffsetModClassDesc offsetDesc;

class OffsetMod : public Modifier {
 public:
  OffsetMod() { offsetDesc.MakeAutoParamBlocks(this); }
  Class_ID ClassID() override { return OFFSET_MOD_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Offset"; }
  const MCHAR* GetObjectName() override { return u"Offset"; }

  ChannelMask ChannelsUsed() override { return GEOM_CHANNEL; }
  ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
  Class_ID InputType() override { return triObjectClassID; }
  void ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*) override {
    auto* tri = dynamic_cast<TriObject*>(os->obj);
    if (!tri || !pblock_) return;
    Interval iv = FOREVER;
    Point3 d;
    pblock_->GetValue(offset_offset, t, d, iv);
    Mesh& m = tri->GetMesh();
    for (int i = 0; i < m.getNumVerts(); ++i) m.verts[i] += d;
    m.InvalidateGeomCache();
  }
  Interval LocalValidity(TimeValue t) override {
    Interval iv = FOREVER;
    Point3 d;
    if (pblock_) pblock_->GetValue(offset_offset, t, d, iv);
    return iv;
  }

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock_ : nullptr; }
  void SetReference(int i, RefTargetHandle r) override {
    if (i == 0) pblock_ = dynamic_cast<IParamBlock2*>(r);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock_ : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Parameters") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock_ : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock_ && pblock_->ID() == id ? pblock_ : nullptr; }

  RefTargetHandle Clone(RemapDir& remap) override {
    auto* m = new OffsetMod();
    m->ReplaceReference(0, pblock_ ? remap.CloneRef(pblock_) : nullptr);
    if (m->pblock_) m->pblock_->SetOwner(m);
    BaseClone(this, m, remap);
    remap.AddEntry(this, m);
    return m;
  }
  IOResult Save(ISave* isave) override { return Modifier::Save(isave); }
  IOResult Load(ILoad* iload) override { return Modifier::Load(iload); }

 private:
  IParamBlock2* pblock_ = nullptr;
};

void* OffsetModClassDesc::Create(BOOL) { return new OffsetMod(); }

ParamBlockDesc2 offsetBlock(0, u"Offset parameters", 0, &offsetDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_POINT3>(offset_offset, u"offset", P_ANIMATABLE, 0).def(Point3(0.0f, 0.0f, 0.0f));
});

struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&offsetDesc, MSTR(u"host")); }
} registrar;
}  // namespace
