#pragma once
// Modifiers and the derived objects that apply them. A derived object
// refers to an object (reference 0, possibly another derived object) and to
// its modifiers (references 1..n, the top of the stack first); evaluating it
// evaluates the object, then each enabled modifier from the bottom up, each
// on a copy of the pipeline's object in the type it asks for.
#include "max/scene/object.h"

class INode;

// Data a modifier keeps per application (per derived object).
class KMAX_API LocalModData : public MaxHeapOperators {
 public:
  virtual ~LocalModData() = default;
  virtual LocalModData* Clone() = 0;
  virtual void* GetInterface(ULONG) { return nullptr; }
};

// Where a modifier is applied: its gizmo transform and the box of what it
// modifies (both owned, both optional), and its local data (owned).
class KMAX_API ModContext : public MaxHeapOperators {
 public:
  ModContext() = default;
  ModContext(Matrix3* tm, Box3* box, LocalModData* localData);
  ModContext(const ModContext& o);
  ModContext& operator=(const ModContext& o);
  ~ModContext();
  Matrix3* tm = nullptr;
  Box3* box = nullptr;
  LocalModData* localData = nullptr;
};

class KMAX_API Modifier : public BaseObject {
 public:
  Modifier();
  ~Modifier() override;
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }

  // The channels the modification reads and those it writes.
  virtual ChannelMask ChannelsUsed() { return OBJ_CHANNELS; }
  virtual ChannelMask ChannelsChanged() { return ALL_CHANNELS; }
  // The type of object it modifies; the pipeline converts to it.
  virtual Class_ID InputType() { return defObjectClassID; }
  // Changes os->obj (a copy that belongs to the pipeline). A modifier that
  // puts another object in os->obj hands it to the pipeline.
  virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
  // Where the modification stays the same; it narrows the validity of the
  // channels the modifier changes.
  virtual Interval LocalValidity(TimeValue) { return FOREVER; }
  virtual BOOL DependOnTopology(ModContext&) { return FALSE; }
  virtual void NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext*) {}
  virtual IOResult SaveLocalData(ISave*, LocalModData*) { return IO_OK; }
  virtual IOResult LoadLocalData(ILoad*, LocalModData**) { return IO_OK; }

  BOOL IsEnabled() const { return enabled_ ? TRUE : FALSE; }
  void EnableMod();
  void DisableMod();
  BOOL IsEnabledInViews() const { return enabledInViews_ ? TRUE : FALSE; }
  void EnableModInViews() { enabledInViews_ = true; }
  void DisableModInViews() { enabledInViews_ = false; }
  BOOL IsEnabledInRender() const { return enabledInRender_ ? TRUE : FALSE; }
  void EnableModInRender() { enabledInRender_ = true; }
  void DisableModInRender() { enabledInRender_ = false; }
  // The name the stack shows; empty means the class's object name.
  MSTR GetName();
  void SetName(const MSTR& n) { name_ = n; }

  // The base data (name, enabled flags) in one chunk, written first by
  // derived classes that save and read first by those that load.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  // Copies the base data along with what every object's clone copies.
  void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) override;

 private:
  MSTR name_;
  bool enabled_ = true, enabledInViews_ = true, enabledInRender_ = true;
};

// A modifier that works in world space: it puts a transform on the
// pipeline's state (ObjectState::ApplyTM) or moves points in world space.
class KMAX_API WSModifier : public Modifier {
 public:
  SClass_ID SuperClassID() override { return WSM_CLASS_ID; }
};

class KMAX_API IDerivedObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
  // Puts `mod` above modifier `before` (0: on top); the context is copied
  // (a fresh one when null).
  virtual void AddModifier(Modifier* mod, ModContext* mc = nullptr, int before = 0) = 0;
  virtual void DeleteModifier(int index = 0) = 0;
  virtual int NumModifiers() = 0;
  // Modifier `index`, counted from the top; null out of range.
  virtual Modifier* GetModifier(int index) = 0;
  virtual void SetModifier(int index, Modifier* mod) = 0;
  virtual ModContext* GetModContext(int index) = 0;
  virtual Object* GetObjRef() = 0;
  virtual RefResult ReferenceObject(Object* pob) = 0;
  // The state modifier `modIndex` receives: the object with the modifiers
  // below it applied. Valid until the next evaluation of this object.
  virtual ObjectState Eval(TimeValue t, int modIndex) = 0;
  ObjectState Eval(TimeValue t) override = 0;
  // Through nested derived objects down to the first object that is none.
  Object* FindBaseObject() override;
  // Whether this derived object holds world-space modifiers (it sits on top
  // of a node's pipeline).
  virtual bool IsWorldSpace() const { return false; }
};

KMAX_API IDerivedObject* CreateDerivedObject(Object* pob = nullptr);
// A derived object for world-space modifiers.
KMAX_API IDerivedObject* CreateWSDerivedObject(Object* pob = nullptr);
