// The render object for the host's own Hair and Fur: a helper object that
// stands for one hair system (by its index in the render's hair list). Once
// per frame it has Hair and Fur export the hair data file through its
// function-publishing interface; the hair-primitive library reads that file
// and makes the render instances.
#pragma once

#include <atomic>
#include <mutex>

#include "hairklprims/hairprimsapi.h"
#include "krender/krenderobject.h"
#include "max/core/classdesc.h"
#include "max/core/ifnpub.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"

namespace HairKl {

constexpr Class_ID kHairKlObjectClassId{0x5d9d41e5, 0x6fa326d7};
// Hair and Fur's core interface; its function 15 writes the hair data file.
constexpr Interface_ID kHairFPInterfaceId{0x4aa37035, 0x0f3a686d};
constexpr FunctionID kExportDraFunction = 15;

// The texts of the failures (the deliverable's string table).
extern const char* const kNoHairInterfaceText;  // 103
extern const char* const kExportFailedText;     // 106
extern const char* const kExportThrewText;      // 107
extern const char* const kMovingThrewText;      // 108
extern const char* const kStaticThrewText;      // 109

class HairKlObject final : public GeomObject, public KUtils::KRenderObject {
 public:
  // Made for a render only, not offered in the create panel.
  static constexpr const MCHAR* kClassName = u"HairKlObject";
  static constexpr Class_ID kClassID = kHairKlObjectClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr int kIsPublic = 0;
  explicit HairKlObject(int hairIndex = -1) : hairIndex(hairIndex) {}

  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kHairKlObjectClassId; }
  void GetClassName(MSTR& s) override { s = u"HairKlObject"; }
  const MCHAR* GetObjectName() override { return u"HairKlObject"; }
  void* GetInterface(ULONG id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? hairNode : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) hairNode = t;
  }
  void InitNodeName(MSTR& s) override { s = u"HairKlObject"; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override { return REF_STOP; }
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
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;

  // The record the library makes this object's instances from.
  HairInstanceParams instanceParams() const;

  int hairIndex;
  bool flagA = false, flagB = false;
  float colorA[3] = {0.0f, 0.0f, 0.0f}, colorB[3] = {0.0f, 0.0f, 0.0f};
  int materialOverride = 0;
  RefTargetHandle hairNode = nullptr;  // the node carrying the Hair and Fur modifier

 private:
  Mesh emptyMesh;
  std::mutex exportLock;
};

// Has Hair and Fur write the hair data file for time t with export value
// v; failures are told to the render log (no box in a render) and answer
// false.
bool exportDra(const std::string& path, TimeValue t, int v, KUtils::KaloCore* core);
// Whether this frame's file is written (the first hair object's frameBegin
// writes it for all of them; frameEnd clears it).
bool draExportedThisFrame();

ClassDesc2* hairKlObjectDesc();

}  // namespace HairKl
