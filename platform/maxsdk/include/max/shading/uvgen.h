#pragma once
// The host's UVW generator: where a map or a material reads its texture
// coordinates (a map channel) and the UV transform over them (tiling,
// offset, rotation about w). The standard one ("StdUVGen", super class
// UVGEN_CLASS_ID, Class_ID(STDUV_CLASS_ID, 0)) keeps its values in
// parameter block 0, its reference 0: they are saved, loaded, cloned and
// undone with the block. Made through Interface::CreateInstance.
#include "max/shading/imtl.h"

constexpr ULONG STDUV_CLASS_ID = 0x00000100;

class KMAX_API UVGen : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return UVGEN_CLASS_ID; }
  // 0: an explicit map channel (the only mapping of this host).
  virtual int GetCoordMapping(int subMtl) = 0;
  virtual void SetCoordMapping(int mapping) = 0;
  virtual int GetMapChannel() = 0;
  virtual void SetMapChannel(int channel) = 0;
  virtual float GetUScl(TimeValue t) = 0;
  virtual float GetVScl(TimeValue t) = 0;
  virtual float GetUOffs(TimeValue t) = 0;
  virtual float GetVOffs(TimeValue t) = 0;
  virtual float GetWAng(TimeValue t) = 0;  // radians
  virtual void SetUScl(float v, TimeValue t) = 0;
  virtual void SetVScl(float v, TimeValue t) = 0;
  virtual void SetUOffs(float v, TimeValue t) = 0;
  virtual void SetVOffs(float v, TimeValue t) = 0;
  virtual void SetWAng(float v, TimeValue t) = 0;
  // The coordinates of sc's point through the generator: its map channel's
  // UVW times the UV transform of the last Update.
  virtual Point3 TransformedUVW(ShadeContext& sc) = 0;
};
