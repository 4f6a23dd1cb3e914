/*
 * Implements the standard UV generator, which turns a mapping channel's coordinates into tiled,
 * rotated and offset ones. The values live in a parameter block, and the getters and setters are
 * thin wrappers around it. Update bakes them into uvTransform, which GetUVTransform and
 * TransformedUVW then use, so Update has to run after a change before either of them shows it. The
 * class descriptor, the block descriptor and the registrar at the end make the class known to the
 * host.
 */
#include "max/shading/uvgen.h"

#include <cmath>

#include "../scene/blockobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/shading/shadecontext.h"

namespace {

// These IDs tie the accessors to the parameter definitions in stdUVGenBlock, so both sides must
// keep using the same ones.
enum {
  uv_mapping = 0,
  uv_channel = 1,
  uv_u_tiling = 2,
  uv_v_tiling = 3,
  uv_u_offset = 4,
  uv_v_offset = 5,
  uv_w_angle = 6
};

// Declared ahead because the constructor needs the descriptor, whose own definition needs the
// complete class.
BlockObjectClassDesc* stdUVGenDesc();

class StdUVGen final : public UVGen {
 public:
  // Member initializers run before this body, so the null default of pblock2 cannot overwrite a
  // block set here.
  StdUVGen() { stdUVGenDesc()->MakeAutoParamBlocks(this); }
  IParamBlock2* pblock2 = nullptr;

  Class_ID ClassID() override { return Class_ID(STDUV_CLASS_ID, 0); }
  void GetClassName(MSTR& s) override { s = u"StdUVGen"; }
  void DeleteThis() override { delete this; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock2 = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"Coordinates") : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock2 && pblock2->ID() == id ? pblock2 : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* o = new StdUVGen();
    // The constructor has already run MakeAutoParamBlocks for the copy; this puts the cloned
    // block, or null, in reference 0 instead.
    o->ReplaceReference(0, pblock2 ? remap.CloneRef(pblock2) : nullptr);
    // The cloned block must name the copy as its owner, not the source object. The MtlBase
    // assignment after it carries over name, flags and G-buffer ID, but uvTransform is not copied,
    // so the clone needs its own Update.
    if (o->pblock2) o->pblock2->SetOwner(o);
    *static_cast<MtlBase*>(o) = *this;
    BaseClone(this, o, remap);
    remap.AddEntry(this, o);
    return o;
  }

  void Update(TimeValue t, Interval& valid) override {
    // Caches the matrix for time t; later lookups use it without evaluating the parameters again.
    uvTransform = transformAt(t);
    valid &= FOREVER;
  }
  void Reset() override { stdUVGenDesc()->Reset(this); }
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  void GetUVTransform(Matrix3& m) override { m = uvTransform; }

  int GetCoordMapping(int) override { return integer(uv_mapping); }
  void SetCoordMapping(int mapping) override { set(uv_mapping, 0, mapping); }
  int GetMapChannel() override { return integer(uv_channel); }
  void SetMapChannel(int channel) override { set(uv_channel, 0, channel); }
  float GetUScl(TimeValue t) override { return real(uv_u_tiling, t); }
  float GetVScl(TimeValue t) override { return real(uv_v_tiling, t); }
  float GetUOffs(TimeValue t) override { return real(uv_u_offset, t); }
  float GetVOffs(TimeValue t) override { return real(uv_v_offset, t); }
  float GetWAng(TimeValue t) override { return real(uv_w_angle, t); }
  void SetUScl(float v, TimeValue t) override { set(uv_u_tiling, t, v); }
  void SetVScl(float v, TimeValue t) override { set(uv_v_tiling, t, v); }
  void SetUOffs(float v, TimeValue t) override { set(uv_u_offset, t, v); }
  void SetVOffs(float v, TimeValue t) override { set(uv_v_offset, t, v); }
  void SetWAng(float v, TimeValue t) override { set(uv_w_angle, t, v); }
  // The channel is read from the block at each call, while the matrix is the one from the last
  // Update.
  Point3 TransformedUVW(ShadeContext& sc) override { return sc.UVW(GetMapChannel()) * uvTransform; }

 private:
  // Tiling first, then the turn about w, then the offset: p' = p M.
  Matrix3 transformAt(TimeValue t) {
    // The angle is in radians, as std::cos expects, and the turn is about the UV origin. With U
    // tiling 2, V tiling 1, a quarter turn and U offset 0.25, the point (1, 0) is scaled to (2,
    // 0), turned to (0, 2) and moved to (0.25, 2).
    const float su = GetUScl(t), sv = GetVScl(t), a = GetWAng(t);
    const float c = std::cos(a), s = std::sin(a);
    return Matrix3(Point3(su * c, su * s, 0.0f), Point3(-sv * s, sv * c, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                   Point3(GetUOffs(t), GetVOffs(t), 0.0f));
  }
  // Without a block the result is 0, not the parameter's default, so even tiling reads as 0. The
  // interval is only there to satisfy GetValue and is dropped.
  float real(ParamID id, TimeValue t) {
    float v = 0.0f;
    Interval valid = FOREVER;
    if (pblock2) pblock2->GetValue(id, t, v, valid);
    return v;
  }
  int integer(ParamID id) {
    int v = 0;
    Interval valid = FOREVER;
    // The integer parameters are not declared animatable, so time 0 serves for reading, as it does
    // in their setters.
    if (pblock2) pblock2->GetValue(id, 0, v, valid);
    return v;
  }
  template <class V>
  void set(ParamID id, TimeValue t, V v) {
    if (pblock2) pblock2->SetValue(id, t, v);
  }
  Matrix3 uvTransform;
};

BlockObjectClassDesc stdUVGenClass(u"StdUVGen", UVGEN_CLASS_ID, Class_ID(STDUV_CLASS_ID, 0), u"",
                                   [](BlockObjectClassDesc*) -> void* {
                                     // The cast fixes which base address the void pointer carries;
                                     // whoever receives it must cast back to Animatable.
                                     return static_cast<Animatable*>(new StdUVGen());
                                   });
BlockObjectClassDesc* stdUVGenDesc() { return &stdUVGenClass; }

// Objects in one source file are constructed in order of definition, so the class descriptor above
// exists before this block refers to it, and both exist before registrar adds the class.
ParamBlockDesc2 stdUVGenBlock(
    0, u"StdUVGen parameters", 0, &stdUVGenClass, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
      b.param<TYPE_INT>(uv_mapping, u"mappingType", 0, 0).def(0).range(0, 0);
      b.param<TYPE_INT>(uv_channel, u"mapChannel", 0, 0).def(1).range(0, 99);
      b.param<TYPE_FLOAT>(uv_u_tiling, u"U_Tiling", P_ANIMATABLE, 0).def(1.0).range(-1e6, 1e6);
      b.param<TYPE_FLOAT>(uv_v_tiling, u"V_Tiling", P_ANIMATABLE, 0).def(1.0).range(-1e6, 1e6);
      b.param<TYPE_FLOAT>(uv_u_offset, u"U_Offset", P_ANIMATABLE, 0).def(0.0).range(-1e6, 1e6);
      b.param<TYPE_FLOAT>(uv_v_offset, u"V_Offset", P_ANIMATABLE, 0).def(0.0).range(-1e6, 1e6);
      b.param<TYPE_FLOAT>(uv_w_angle, u"W_Angle", P_ANIMATABLE, 0).def(0.0).range(-1e6, 1e6);
    });

struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&stdUVGenClass, MSTR(u"host")); }
} registrar;

}  // namespace
