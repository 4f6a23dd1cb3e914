// Transform controllers: Euler rotation, position/rotation/scale and
// look-at. Each is made of sub-controllers held as references, so keys,
// saving and undo are the key controllers' own.
#include <cmath>

#include "hostcontrols.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"

namespace {
// A controller whose references are its sub-controllers (and, for the
// look-at, its target).
class CompoundControl : public Control {
 public:
  explicit CompoundControl(int n) : refs_(static_cast<size_t>(n), nullptr) {}
  int NumRefs() override { return static_cast<int>(refs_.size()); }
  RefTargetHandle GetReference(int i) override {
    return i >= 0 && i < NumRefs() ? refs_[static_cast<size_t>(i)] : nullptr;
  }
  void SetReference(int i, RefTargetHandle t) override {
    if (i >= 0 && i < NumRefs()) refs_[static_cast<size_t>(i)] = t;
  }
  int NumSubs() override { return NumRefs(); }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  BOOL IsLeaf() override { return FALSE; }
  int NumKeys() override {
    int n = 0;
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i)) n += c->NumKeys();
    return n;
  }
  TimeValue GetKeyTime(int k) override {
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i)) {
        if (k < c->NumKeys()) return c->GetKeyTime(k);
        k -= c->NumKeys();
      }
    return 0;
  }
  BOOL IsKeyAtTime(TimeValue t, DWORD flags) override {
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i); c && c->IsKeyAtTime(t, flags)) return TRUE;
    return FALSE;
  }
  void DeleteKeyAtTime(TimeValue t) override {
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i)) c->DeleteKeyAtTime(t);
  }
  void SetInterpolation(int interp) override {
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i)) c->SetInterpolation(interp);
  }
  int GetInterpolation() override {
    for (int i = 0; i < NumRefs(); ++i)
      if (auto* c = sub(i)) return c->GetInterpolation();
    return KEY_LINEAR;
  }

 protected:
  // Sub-controller i when it is of the kind its slot reads (subKind); a
  // reference of another kind, as a damaged scene file can set, counts as
  // none: its value would be written through a pointer to another type.
  Control* sub(int i) {
    auto* c = dynamic_cast<Control*>(GetReference(i));
    return c && c->SuperClassID() == subKind(i) ? c : nullptr;
  }
  // The super class the value of slot i is read as.
  virtual SClass_ID subKind(int i) = 0;
  void cloneInto(CompoundControl* c, RemapDir& remap) {
    for (int i = 0; i < NumRefs(); ++i)
      if (ReferenceTarget* r = GetReference(i))
        c->ReplaceReference(i, dynamic_cast<Control*>(r) ? remap.CloneRef(r) : r);
    BaseClone(this, c, remap);
    remap.AddEntry(this, c);
  }
  // Replaces sub-controller i when `c` is of the wanted super class.
  BOOL setSub(int i, Control* c, SClass_ID super) {
    if (!c || c->SuperClassID() != super) return FALSE;
    if (ReplaceReference(i, c) != REF_SUCCEED) return FALSE;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return TRUE;
  }

 private:
  std::vector<ReferenceTarget*> refs_;
};

// Three float tracks, angles in radians about X, then Y, then Z.
class EulerRotation : public CompoundControl {
 public:
  EulerRotation() : CompoundControl(3) {}
  static EulerRotation* Make() {
    auto* e = new EulerRotation();
    for (int i = 0; i < 3; ++i) e->ReplaceReference(i, NewDefaultFloatController());
    return e;
  }
  SClass_ID SuperClassID() override { return CTRL_ROTATION_CLASS_ID; }
  Class_ID ClassID() override { return EULER_ROTATION_CLASS_ID; }
  SClass_ID subKind(int) override { return CTRL_FLOAT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Euler XYZ"; }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"X Rotation" : i == 1 ? u"Y Rotation" : u"Z Rotation"); }
  Point3 angles(TimeValue t, Interval& valid) {
    float a[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i)
      if (Control* c = sub(i)) c->GetValue(t, &a[i], valid);
    return Point3(a[0], a[1], a[2]);
  }
  // *val: a Quat (absolute), or a Matrix3 the rotation is applied to
  // (relative).
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    const Point3 a = angles(t, valid);
    if (method == CTRL_RELATIVE) {
      auto* m = static_cast<Matrix3*>(val);
      *m = EulerMatrix(a) * *m;
      return;
    }
    const float ang[3] = {a.x, a.y, a.z};
    EulerToQuat(ang, *static_cast<Quat*>(val));
  }
  void SetValue(TimeValue t, void* val, int commit, GetSetMethod method) override {
    Quat q = *static_cast<Quat*>(val);
    if (method == CTRL_RELATIVE) {
      Interval iv;
      const Point3 a = angles(t, iv);
      const float now[3] = {a.x, a.y, a.z};
      Quat cur;
      EulerToQuat(now, cur);
      q = cur * q;
    }
    float ang[3];
    QuatToEuler(q, ang);
    for (int i = 0; i < 3; ++i)
      if (Control* c = sub(i)) c->SetValue(t, &ang[i], commit, CTRL_ABSOLUTE);
  }
  Interval GetValidity(TimeValue t) override {
    Interval iv = FOREVER;
    angles(t, iv);
    return iv;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new EulerRotation();
    cloneInto(c, remap);
    return c;
  }
};

// The rotation part and scale of a matrix whose rows may be scaled (a
// mirror goes into the scale's x).
void decompose(const Matrix3& m, Point3& pos, Quat& rot, Point3& scale) {
  pos = m.GetTrans();
  Point3 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2);
  scale = Point3(r0.Length(), r1.Length(), r2.Length());
  if (DotProd(CrossProd(r0, r1), r2) < 0.0f) scale.x = -scale.x;
  Matrix3 r(false);
  r.SetRow(0, scale.x != 0.0f ? r0 / scale.x : Point3::XAxis);
  r.SetRow(1, scale.y != 0.0f ? r1 / scale.y : Point3::YAxis);
  r.SetRow(2, scale.z != 0.0f ? r2 / scale.z : Point3::ZAxis);
  rot = Quat(r);
}

// Local transform = scale, then rotation, then translation.
class PRSControl : public CompoundControl {
 public:
  enum { POS = 0, ROT = 1, SCL = 2 };
  PRSControl() : CompoundControl(3) {}
  static PRSControl* Make() {
    auto* p = new PRSControl();
    p->ReplaceReference(POS, NewDefaultPositionController());
    p->ReplaceReference(ROT, NewDefaultRotationController());
    p->ReplaceReference(SCL, NewDefaultScaleController());
    return p;
  }
  SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }
  Class_ID ClassID() override { return PRS_CONTROL_CLASS_ID; }
  SClass_ID subKind(int i) override {
    return i == POS ? CTRL_POSITION_CLASS_ID : i == ROT ? CTRL_ROTATION_CLASS_ID : CTRL_SCALE_CLASS_ID;
  }
  void GetClassName(MSTR& s) override { s = u"Position/Rotation/Scale"; }
  MSTR SubAnimName(int i) override { return MSTR(i == POS ? u"Position" : i == ROT ? u"Rotation" : u"Scale"); }
  Control* GetPositionController() override { return sub(POS); }
  Control* GetRotationController() override { return sub(ROT); }
  Control* GetScaleController() override { return sub(SCL); }
  BOOL SetPositionController(Control* c) override { return setSub(POS, c, CTRL_POSITION_CLASS_ID); }
  BOOL SetRotationController(Control* c) override { return setSub(ROT, c, CTRL_ROTATION_CLASS_ID); }
  BOOL SetScaleController(Control* c) override { return setSub(SCL, c, CTRL_SCALE_CLASS_ID); }

  Matrix3 local(TimeValue t, Interval& valid) {
    Point3 p, s(1.0f, 1.0f, 1.0f);
    Quat q;
    if (Control* c = sub(POS)) c->GetValue(t, &p, valid);
    if (Control* c = sub(ROT)) c->GetValue(t, &q, valid);
    if (Control* c = sub(SCL)) c->GetValue(t, &s, valid);
    Matrix3 r;
    q.MakeMatrix(r);
    Matrix3 m = ScaleMatrix(s) * r;
    m.SetTrans(p);
    return m;
  }
  // Relative: *val holds the parent's transform and receives local * parent.
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    auto* m = static_cast<Matrix3*>(val);
    const Matrix3 l = local(t, valid);
    *m = method == CTRL_RELATIVE ? l * *m : l;
  }
  // *val is the new local transform.
  void SetValue(TimeValue t, void* val, int commit, GetSetMethod) override {
    Point3 p, s;
    Quat q;
    decompose(*static_cast<Matrix3*>(val), p, q, s);
    if (Control* c = sub(POS)) c->SetValue(t, &p, commit);
    if (Control* c = sub(ROT)) c->SetValue(t, &q, commit);
    if (Control* c = sub(SCL)) c->SetValue(t, &s, commit);
  }
  Interval GetValidity(TimeValue t) override {
    Interval iv = FOREVER;
    local(t, iv);
    return iv;
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new PRSControl();
    cloneInto(c, remap);
    return c;
  }
};

// Position and roll of its own; the orientation points the node's -Z at the
// target, keeping its Y towards the world's Z (the world's Y when looking
// straight up or down).
class LookatControl : public CompoundControl {
 public:
  enum { POS = 0, ROLL = 1, SCL = 2, TARGET = 3 };
  LookatControl() : CompoundControl(4) {}
  static LookatControl* Make() {
    auto* l = new LookatControl();
    l->ReplaceReference(POS, NewDefaultPositionController());
    l->ReplaceReference(ROLL, NewDefaultFloatController());
    l->ReplaceReference(SCL, NewDefaultScaleController());
    return l;
  }
  SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }
  Class_ID ClassID() override { return LOOKAT_CONTROL_CLASS_ID; }
  // The target is a node, never read as a controller.
  SClass_ID subKind(int i) override {
    return i == POS ? CTRL_POSITION_CLASS_ID : i == ROLL ? CTRL_FLOAT_CLASS_ID : i == SCL ? CTRL_SCALE_CLASS_ID : 0;
  }
  void GetClassName(MSTR& s) override { s = u"Look At"; }
  int NumSubs() override { return 3; }
  MSTR SubAnimName(int i) override { return MSTR(i == POS ? u"Position" : i == ROLL ? u"Roll" : u"Scale"); }
  Control* GetPositionController() override { return sub(POS); }
  Control* GetScaleController() override { return sub(SCL); }
  Control* GetRollController() override { return sub(ROLL); }
  BOOL SetPositionController(Control* c) override { return setSub(POS, c, CTRL_POSITION_CLASS_ID); }
  BOOL SetScaleController(Control* c) override { return setSub(SCL, c, CTRL_SCALE_CLASS_ID); }
  INode* GetTarget() override { return dynamic_cast<INode*>(GetReference(TARGET)); }
  RefResult SetTarget(INode* target) override {
    const RefResult r = ReplaceReference(TARGET, target);
    if (r == REF_SUCCEED) NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return r;
  }
  // Relative: *val holds the parent's transform; the parent moves the
  // position but the aim is the target's, in world space.
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    auto* m = static_cast<Matrix3*>(val);
    Point3 p, s(1.0f, 1.0f, 1.0f);
    float roll = 0.0f;
    if (Control* c = sub(POS)) c->GetValue(t, &p, valid);
    if (Control* c = sub(ROLL)) c->GetValue(t, &roll, valid);
    if (Control* c = sub(SCL)) c->GetValue(t, &s, valid);
    const Point3 world = method == CTRL_RELATIVE ? m->PointTransform(p) : p;
    Matrix3 aim;  // identity: looking down -Z with no target
    if (INode* target = GetTarget()) {
      const Point3 dir = target->GetNodeTM(t, &valid).GetTrans() - world;
      if (dir.Length() > 0.0f) {
        const Point3 z = (-dir).Normalize();
        Point3 up = Point3::ZAxis;
        if (CrossProd(up, z).Length() < 1e-6f) up = Point3::YAxis;
        const Point3 x = CrossProd(up, z).Normalize();
        const Point3 y = CrossProd(z, x);
        aim = Matrix3(x, y, z, Point3());
      }
    }
    Matrix3 r = RotAngleAxisMatrix(Point3::ZAxis, roll) * aim;
    Matrix3 out = ScaleMatrix(s) * r;
    out.SetTrans(world);
    *m = out;
  }
  // Takes the position (and scale) of the local transform in *val; the aim
  // stays the target's.
  void SetValue(TimeValue t, void* val, int commit, GetSetMethod) override {
    Point3 p, s;
    Quat q;
    decompose(*static_cast<Matrix3*>(val), p, q, s);
    if (Control* c = sub(POS)) c->SetValue(t, &p, commit);
    if (Control* c = sub(SCL)) c->SetValue(t, &s, commit);
  }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new LookatControl();
    cloneInto(c, remap);
    return c;
  }
};

const HostControlClass eulerClass{CTRL_ROTATION_CLASS_ID, EULER_ROTATION_CLASS_ID, u"Euler XYZ"};
const HostControlClass prsClass{CTRL_MATRIX3_CLASS_ID, PRS_CONTROL_CLASS_ID, u"Position/Rotation/Scale"};
const HostControlClass lookatClass{CTRL_MATRIX3_CLASS_ID, LOOKAT_CONTROL_CLASS_ID, u"Look At"};
// Loading makes empty compounds: the scene file gives their references.
HostControlClassDesc eulerDesc(eulerClass, [](BOOL loading) -> Control* {
  return loading ? new EulerRotation() : EulerRotation::Make();
});
HostControlClassDesc prsDesc(prsClass,
                             [](BOOL loading) -> Control* { return loading ? new PRSControl() : PRSControl::Make(); });
HostControlClassDesc lookatDesc(lookatClass, [](BOOL loading) -> Control* {
  return loading ? new LookatControl() : LookatControl::Make();
});
}  // namespace

Control* NewDefaultRotationController() { return EulerRotation::Make(); }
Control* NewDefaultMatrix3Controller() { return PRSControl::Make(); }
Control* CreateLookatControl() { return LookatControl::Make(); }
