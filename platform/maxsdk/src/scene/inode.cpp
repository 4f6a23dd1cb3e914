/*
 * Implements the scene's nodes: a tree in which each node places an object, a material and
 * controllers in the world. Parent and child are tied by linkTo and unlinkFromParent, which also
 * keep the dependency that holds a child alive, and the calls that move or delete nodes are built
 * on these two. World transforms are worked out from the parent downwards on demand, while undo
 * records remember parents and places in the child list. The rest covers user properties kept as
 * text lines, cloning, chunked saving and loading, and the interface calls that create, find and
 * delete nodes.
 */
#include "max/scene/inode.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/scene/control.h"
#include "max/scene/excllist.h"
#include "max/scene/modifier.h"
#include "max/scene/nametab.h"
#include "max/scene/object.h"
#include "max/shading/imtl.h"

namespace {
// Starts at 1, which leaves 0 free to mean no node in the lists that store handles.
ULONG nextHandle = 1;

// The live nodes by handle: what lists that name nodes (exclusion lists)
// look their nodes up in, so that a deleted node is never reached.
std::mutex& registryLock() {
  // Built on first use, so a node made during another file's static initialisation finds the lock
  // ready.
  static std::mutex m;
  return m;
}
std::unordered_map<ULONG, INode*>& registry() {
  static std::unordered_map<ULONG, INode*> nodes;
  return nodes;
}
}  // namespace

INode* GetINodeByHandle(ULONG handle) {
  std::lock_guard<std::mutex> lock(registryLock());
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second;
}

INode::INode() : handle_(nextHandle++) {
  std::lock_guard<std::mutex> lock(registryLock());
  registry()[handle_] = this;
}

INode::~INode() {
  {
    // The handle goes first, so a lookup during the teardown already misses this node. The inner
    // scope frees the lock before any child is deleted, since the child's destructor takes the
    // same lock and a std::mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> lock(registryLock());
    registry().erase(handle_);
  }
  // The children outlive a deleted node under its parent; the whole tree
  // goes with a node that has none (the scene's root).
  const std::vector<INode*> kids = children_;
  // Read now because unlinkFromParent clears parent_, and the loop below needs it to choose
  // between moving the children up and deleting them.
  INode* up = parent_;
  unlinkFromParent();
  for (INode* c : kids) {
    c->unlinkFromParent();
    if (up)
      c->linkTo(up, up->children_.size());
    else
      c->DeleteMe();
  }
  // A node destroyed without DeleteMe still lets go of its controllers,
  // object and material (each deleted when nothing else holds it), and
  // of its bake elements.
  releaseBakeProperties();
  DeleteAllRefsFromMe();
}

Class_ID INode::ClassID() { return NODE_CLASS_ID; }

// ---------------------------------------------------------------- references

RefTargetHandle INode::GetReference(int i) {
  switch (i) {
    case TM_REF: return tm_;
    case OBJ_REF: return obj_;
    case MTL_REF: return mtl_;
    case VIS_REF: return vis_;
    default: return nullptr;
  }
}

// The two controller slots turn a target of another type into null. The object and material slots
// keep whatever they are given, and GetObjectRef and GetMtl do the type test when they read it.
void INode::SetReference(int i, RefTargetHandle t) {
  switch (i) {
    case TM_REF: tm_ = dynamic_cast<Control*>(t); break;
    case OBJ_REF: obj_ = t; break;
    case MTL_REF: mtl_ = t; break;
    case VIS_REF: vis_ = dynamic_cast<Control*>(t); break;
    default: break;
  }
}

RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage, BOOL) {
  // A child's change is the child's own business.
  for (INode* c : children_)
    if (c == hTarget) return REF_STOP;
  // linkTo makes the parent a dependent of its child, which is how a child's messages arrive here
  // at all; messages from the node's own references pass on.
  return REF_SUCCEED;
}

Control* INode::GetTMController() {
  // The default controller is made on first demand. Undo recording is suspended meanwhile, so
  // merely asking for the controller leaves no step to undo. The root gets none, so callers must
  // expect null for it.
  if (!tm_ && !isRoot_) {
    theHold.Suspend();
    ReplaceReference(TM_REF, NewDefaultMatrix3Controller());
    theHold.Resume();
  }
  return tm_;
}

void INode::SetTMController(Control* c) {
  // A controller of another kind is ignored without a message. Null is accepted and clears the
  // slot, which GetTMController fills again when next asked.
  if (c && c->SuperClassID() != CTRL_MATRIX3_CLASS_ID) return;
  ReplaceReference(TM_REF, c);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

Mtl* INode::GetMtl() { return dynamic_cast<Mtl*>(mtl_); }

void INode::SetMtl(Mtl* m) {
  ReplaceReference(MTL_REF, m);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

Control* INode::GetVisController() { return vis_; }

void INode::SetVisController(Control* c) {
  if (c && c->SuperClassID() != CTRL_FLOAT_CLASS_ID) return;
  ReplaceReference(VIS_REF, c);
}

Object* INode::GetObjectRef() { return dynamic_cast<Object*>(obj_); }

void INode::SetObjectRef(Object* obj) {
  ReplaceReference(OBJ_REF, obj);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

Object* INode::FindBaseObject() {
  Object* o = GetObjectRef();
  return o ? o->FindBaseObject() : nullptr;
}

ObjectState INode::EvalWorldState(TimeValue t, BOOL evalHidden) {
  Object* o = GetObjectRef();
  // A hidden node gives the same empty state as a node without an object, unless the caller asks
  // for hidden ones too.
  if (!o || (!evalHidden && hidden_)) return ObjectState();
  return o->Eval(t);
}

BOOL INode::HasWSMs() {
  auto* d = dynamic_cast<IDerivedObject*>(GetObjectRef());
  return d && d->IsWorldSpace() && d->NumModifiers() > 0;
}

// ---------------------------------------------------------------- transforms

Matrix3 INode::GetParentTM(TimeValue t) { return parent_ ? parent_->GetNodeTM(t) : Matrix3(); }

namespace {
// Nodes whose transform this thread is evaluating: a look-at whose target
// hangs below the looking node would otherwise recurse without end.
thread_local std::vector<const INode*> evaluating;
}  // namespace

// The parent's world matrix goes into the controller as the starting value, and CTRL_RELATIVE
// makes the controller apply its own transform to it. The intervals of parent and controller are
// narrowed together in iv. The caller's interval is intersected, not replaced, so it must hold a
// meaningful value, such as FOREVER, beforehand.
Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  Interval iv = FOREVER;
  Matrix3 m = parent_ ? parent_->GetNodeTM(t, &iv) : Matrix3();
  // Suppose A looks at B and B hangs below A: A's controller asks for B, and B asks for A again.
  // That second call finds A in the list and returns the matrix of A's parent, which ends the
  // loop.
  const bool cycle = std::find(evaluating.begin(), evaluating.end(), this) != evaluating.end();
  if (tm_ && tm_->SuperClassID() == CTRL_MATRIX3_CLASS_ID && !cycle) {
    evaluating.push_back(this);
    tm_->GetValue(t, &m, iv, CTRL_RELATIVE);
    evaluating.pop_back();
  } else if (cycle) {
    // A value cut short by the loop is good for this moment only, so nobody should keep it for
    // other times.
    iv.SetInstant(t);
  }
  if (valid) *valid &= iv;
  return m;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
  if (isRoot_) return;
  Control* c = GetTMController();
  // A node's world matrix is its local one times its parent's, so the parent's inverse goes on the
  // right. With pure moves, a world x of 30 under a parent at 10 gives a local x of 20.
  Matrix3 local = tm * GetParentTM(t).Inverse();
  c->SetValue(t, &local, 1, CTRL_ABSOLUTE);
}

Matrix3 INode::offsetTM() const {
  // Scale comes first, then rotation, then the move. The position is set last so that it is not
  // scaled or turned: with scale 2, no rotation and offset 5, a point at 1 lands at 7.
  Matrix3 m = ScaleMatrix(offsetScale_);
  Matrix3 r;
  offsetRot_.MakeMatrix(r);
  m = m * r;
  m.SetTrans(offsetPos_);
  return m;
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) { return GetObjTMAfterWSM(t, valid); }

Matrix3 INode::GetObjTMBeforeWSM(TimeValue t, Interval* valid) { return offsetTM() * GetNodeTM(t, valid); }

Matrix3 INode::GetObjTMAfterWSM(TimeValue t, Interval* valid) {
  // World-space modifiers leave the points in world space already, so applying the node's
  // transform again would move them twice.
  if (HasWSMs()) return Matrix3();
  return GetObjTMBeforeWSM(t, valid);
}

void INode::SetObjOffsetPos(const Point3& p) {
  offsetPos_ = p;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void INode::SetObjOffsetRot(const Quat& q) {
  offsetRot_ = q.Normalize();
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void INode::SetObjOffsetScale(const Point3& s) {
  offsetScale_ = s;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// ---------------------------------------------------------------- hierarchy

// Undo record of a change of parent: the old and new parent and places.
// It holds the three nodes; a node deleted since leaves nothing to move.
class NodeLinkRestore : public RestoreObj {
 public:
  // The record collects the node: one an undo left out of the scene (a node
  // created in the step) goes with the last record naming it, unless it is
  // back in a tree or referenced by then.
  NodeLinkRestore(INode* node, INode* oldParent, size_t oldAt, INode* newParent, size_t newAt)
      : node_(node, true), oldParent_(oldParent), newParent_(newParent), oldAt_(oldAt), newAt_(newAt) {}
  void Restore(int) override { move(oldParent_, oldAt_); }
  void Redo() override { move(newParent_, newAt_); }
  MSTR Description() override { return MSTR(u"Link"); }

 private:
  void move(const HostUndoPtr<INode>& toParent, size_t at) {
    INode* node = node_.get();
    INode* to = toParent.get();
    // A parent that was named but has since been deleted stops the move, while a record without a
    // parent is a valid request to leave the node loose. The ancestor test keeps the tree free of
    // loops.
    if (!node || (toParent.named() && !to) || (to && node->isAncestorOf(to))) return;
    node->unlinkFromParent();
    // The child list may have become shorter since the record was made: place 5 among three
    // children becomes 3, the end.
    if (to) node->linkTo(to, std::min(at, to->children_.size()));
  }
  HostUndoPtr<INode> node_;
  HostUndoPtr<INode> oldParent_;
  HostUndoPtr<INode> newParent_;
  size_t oldAt_, newAt_;
};

// Undo record of a held deletion: the node back under its parent at its
// place. The record's hold keeps the node while it is out of the scene;
// when the last record naming it goes, the node goes unless something
// depends on it again.
class NodeDeleteRestore : public RestoreObj {
 public:
  NodeDeleteRestore(INode* node, INode* parent, size_t at) : node_(node, true), parent_(parent), at_(at) {}
  void Restore(int) override {
    INode* node = node_.get();
    INode* to = parent_.get();
    // Nothing is put back if the node or its parent is gone, if the node already hangs somewhere,
    // or if the link would close a loop.
    if (!node || !to || node->parent_ || node->isAncestorOf(to)) return;
    node->linkTo(to, std::min(at_, to->children_.size()));
    node->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  void Redo() override {
    if (INode* node = node_.get()) node->unlinkFromParent();
  }
  MSTR Description() override { return MSTR(u"Delete node"); }

 private:
  HostUndoPtr<INode> node_;
  HostUndoPtr<INode> parent_;
  size_t at_;
};

void INode::HostDeleteHeld(TimeValue t) {
  // This path works only while undo is recording and never on the root; Interface::DeleteNode uses
  // Delete otherwise.
  if (isRoot_ || !theHold.Holding()) return;
  INode* up = parent_;
  // The children move up, keeping their place in the world.
  for (INode* c : std::vector<INode*>(children_)) {
    const Matrix3 world = c->GetNodeTM(t);
    // Earlier children have already left, so the place found is 0 for each. Undo runs the records
    // backwards: for children a, b, c it inserts c, then b, then a at the front, which restores
    // the order a, b, c.
    const size_t oldAt = static_cast<size_t>(std::find(children_.begin(), children_.end(), c) - children_.begin());
    // Unlinking drops the old parent's hold, so a temporary one keeps the child alive until it has
    // been unlinked.
    c->HostAddDependent(this);
    c->unlinkFromParent();
    c->HostRemoveDependent(this);
    if (up) c->linkTo(up, up->children_.size());
    theHold.Put(new NodeLinkRestore(c, this, oldAt, up, up ? up->children_.size() - 1 : 0));
    // The correction below must change the controller's value without setting a key at t when
    // animation is on.
    AnimateSuspend noKeys;
    c->SetNodeTM(t, world);
  }
  // The record comes first: its hold keeps the node through what follows.
  size_t at = 0;
  if (up) at = static_cast<size_t>(std::find(up->children_.begin(), up->children_.end(), this) - up->children_.begin());
  theHold.Put(new NodeDeleteRestore(this, up, at));
  // Whoever referenced the node lets go, each in a record of its own.
  std::vector<ReferenceMaker*> makers;
  // Gathered first because ReplaceReference changes the list of dependents while the loop below
  // works.
  for (int i = 0; i < NumDependents(); ++i) makers.push_back(GetDependent(i));
  for (ReferenceMaker* d : makers)
    for (int i = 0, n = d->NumRefs(); i < n; ++i)
      if (d->GetReference(i) == this) d->ReplaceReference(i, nullptr, FALSE);
  // The parent is a dependent too, but it holds the node as a child and not in a reference slot,
  // so the loop above does not release it.
  unlinkFromParent();
}

void INode::unlinkFromParent() {
  // Takes back what linkTo set up: the place in the child list, the dependency and the parent's
  // record of it. A node without a parent is left as it is, so callers need not test first.
  if (!parent_) return;
  auto& kids = parent_->children_;
  kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
  // The parent's hold on the child keeps it out of auto-deletion.
  HostRemoveDependent(parent_);
  parent_->HostRemoveMadeRef(this);
  parent_ = nullptr;
}

// Makes this node parent's child number `at`.
void INode::linkTo(INode* parent, size_t at) {
  // The node must have no parent at this point, and the place must not exceed the number of
  // children. Loops are not tested here; callers check isAncestorOf beforehand.
  parent_ = parent;
  parent->children_.insert(parent->children_.begin() + static_cast<long>(at), this);
  HostAddDependent(parent);
  parent->HostAddMadeRef(this);
}

bool INode::isAncestorOf(const INode* n) const {
  // The walk starts at the node itself, so a node counts as its own ancestor and cannot be
  // attached to itself.
  for (const INode* p = n; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

void INode::HostLinkChild(INode* child) {
  // Makes no undo record and keeps no world position. A node that is already a child here moves to
  // the end of the list.
  if (!child || child->isAncestorOf(this)) return;
  child->unlinkFromParent();
  child->linkTo(this, children_.size());
}

BOOL INode::AttachChild(INode* child, int keepPos) {
  // The root cannot be moved, and a node cannot go below itself or its own descendants.
  if (!child || child->isRoot_ || child->isAncestorOf(this)) return FALSE;
  if (child->parent_ == this) return TRUE;
  const TimeValue t = GetCOREInterface()->GetTime();
  // Measured before the link changes, because afterwards the new parent's transform is already
  // part of the result.
  const Matrix3 world = child->GetNodeTM(t);
  INode* oldParent = child->parent_;
  size_t oldAt = 0;
  if (oldParent)
    oldAt = static_cast<size_t>(std::find(oldParent->children_.begin(), oldParent->children_.end(), child) -
                                oldParent->children_.begin());
  child->unlinkFromParent();
  child->linkTo(this, children_.size());
  // linkTo has just appended the child, so its new place is the last index. Without recording no
  // record is made, since nothing would take ownership of it.
  if (theHold.Holding()) theHold.Put(new NodeLinkRestore(child, oldParent, oldAt, this, children_.size() - 1));
  if (keepPos) {
    AnimateSuspend noKeys;
    child->SetNodeTM(t, world);
  }
  child->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return TRUE;
}

void INode::Detach(TimeValue t, int keepPos) {
  if (!parent_) return;
  INode* top = parent_;
  while (top->parent_) top = top->parent_;
  // A direct child of the scene's root is already as detached as it can be.
  if (top == parent_ && top->isRoot_) return;
  const Matrix3 world = GetNodeTM(t);
  INode* oldParent = parent_;
  const size_t oldAt = static_cast<size_t>(std::find(oldParent->children_.begin(), oldParent->children_.end(), this) -
                                           oldParent->children_.begin());
  // Hold ourselves while between parents: unlinking drops the hold that
  // keeps an unreferenced node alive.
  HostAddDependent(oldParent);
  unlinkFromParent();
  HostRemoveDependent(oldParent);
  // In a loose tree whose top is not the root there is nowhere to hang the node, so it ends
  // without a parent and its record names none.
  INode* to = top->isRoot_ ? top : nullptr;
  if (to) linkTo(to, to->children_.size());
  if (theHold.Holding())
    theHold.Put(new NodeLinkRestore(this, oldParent, oldAt, to, to ? to->children_.size() - 1 : 0));
  if (keepPos) {
    AnimateSuspend noKeys;
    SetNodeTM(t, world);
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

INode* INode::GetChildNode(int i) const {
  return i >= 0 && i < NumberOfChildren() ? children_[static_cast<size_t>(i)] : nullptr;
}

void INode::Delete(TimeValue t, int keepChildPosition) {
  if (isRoot_) return;
  INode* up = parent_;
  // Loops over a copy, since unlinking edits children_. Without keepChildPosition the children
  // keep their local transforms, and so follow the new parent to another place in the world.
  for (INode* c : std::vector<INode*>(children_)) {
    const Matrix3 world = c->GetNodeTM(t);
    c->HostAddDependent(this);  // kept alive while it moves
    c->unlinkFromParent();
    c->HostRemoveDependent(this);
    if (up) c->linkTo(up, up->children_.size());
    if (keepChildPosition) {
      AnimateSuspend noKeys;
      c->SetNodeTM(t, world);
    }
  }
  // By now the children have moved up and the parent link is cut, so the destructor finds no tree
  // links left to repair.
  unlinkFromParent();
  DeleteMe();
}

// ---------------------------------------------------------------- targets

INode* INode::GetTarget() { return tm_ ? tm_->GetTarget() : nullptr; }

void INode::SetTargetNodePair(INode* target) {
  if (!target || target == this) return;
  // A node that already has a look-at controller keeps it and just gets the new target.
  if (!tm_ || tm_->ClassID() != LOOKAT_CONTROL_CLASS_ID) {
    const TimeValue t = GetCOREInterface()->GetTime();
    // Read before the controller is replaced. Position is all that carries over, because the
    // look-at controller derives the direction from the target.
    const Point3 pos = GetNodeTM(t).GetTrans();
    Control* look = CreateLookatControl();
    SetTMController(look);
    AnimateSuspend noKeys;
    Matrix3 m = TransMatrix(pos);
    SetNodeTM(t, m);
  }
  tm_->SetTarget(target);
  target->SetIsTarget(TRUE);
}

// ---------------------------------------------------------------- visibility

int INode::IsHidden(DWORD, BOOL forRenderer) const {
  (void)forRenderer;
  return hidden_;
}

// A damaged scene file can set any controller in these slots; one of
// another value type is read as none, never written through a pointer to a
// value of another size.
static bool isKind(Control* c, SClass_ID super) { return c && c->SuperClassID() == super; }

// A node without a float track is fully visible and leaves the caller's interval alone. Values
// outside the range are cut, so a curve that overshoots to 1.4 reads as 1.
float INode::GetVisibility(TimeValue t, Interval* valid) {
  float v = 1.0f;
  if (isKind(vis_, CTRL_FLOAT_CLASS_ID)) {
    Interval iv = FOREVER;
    vis_->GetValue(t, &v, iv);
    if (valid) *valid &= iv;
  }
  return std::clamp(v, 0.0f, 1.0f);
}

void INode::SetVisibility(TimeValue t, float vis) {
  if (!isKind(vis_, CTRL_FLOAT_CLASS_ID)) {
    // No track already means fully visible, so setting 1 outside animation need not create one.
    if (vis == 1.0f && !Animating()) return;
    Control* c = NewDefaultFloatController();
    float one = 1.0f;
    {
      AnimateSuspend noKeys;
      // The new track starts at 1 with keys off, so the value before the change is full visibility
      // and not the controller's own default.
      c->SetValue(0, &one);
    }
    ReplaceReference(VIS_REF, c);
  }
  vis_->SetValue(t, &vis);
}

// ---------------------------------------------------------------- user properties

namespace {
// Lines of the buffer, split at CR/LF.
struct PropLine {
  // These offsets let SetUserPropString replace one line and leave the others as they are. They
  // hold only while the buffer is unchanged.
  size_t begin, end;  // the line in the buffer
  std::u16string key, value;
};

std::u16string trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return std::u16string(s.substr(a, b - a));
}

std::vector<PropLine> parseProps(const std::u16string& buf) {
  std::vector<PropLine> out;
  size_t i = 0;
  while (i < buf.size()) {
    size_t e = i;
    while (e < buf.size() && buf[e] != u'\r' && buf[e] != u'\n') ++e;
    const std::u16string_view line(buf.data() + i, e - i);
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c". A line without
    // one becomes a key with an empty value, and blank lines give no entry.
    const size_t eq = line.find(u'=');
    if (eq != std::u16string_view::npos)
      out.push_back({i, e, trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
    else if (!trim(line).empty())
      out.push_back({i, e, trim(line), std::u16string()});
    i = e;
    while (i < buf.size() && (buf[i] == u'\r' || buf[i] == u'\n')) ++i;
  }
  return out;
}

// The first match wins and case is ignored. The result points into the vector, so the caller must
// keep the parsed lines while using it.
const PropLine* findProp(const std::vector<PropLine>& lines, const MSTR& key) {
  for (const PropLine& l : lines)
    if (MSTR(l.key).CompareNoCase(key) == 0) return &l;
  return nullptr;
}
}  // namespace

BOOL INode::UserPropExists(const MSTR& key) const { return findProp(parseProps(userProps_.str()), key) != nullptr; }

BOOL INode::GetUserPropString(const MSTR& key, MSTR& val) const {
  const auto lines = parseProps(userProps_.str());
  const PropLine* l = findProp(lines, key);
  if (!l) return FALSE;
  val = MSTR(l->value);
  return TRUE;
}

BOOL INode::GetUserPropInt(const MSTR& key, int& val) const {
  MSTR s;
  if (!GetUserPropString(key, s)) return FALSE;
  const std::string u = s.ToUTF8();
  char* end = nullptr;
  const long v = std::strtol(u.c_str(), &end, 10);
  // Leading digits are enough: "12abc" gives 12, while "abc" fails and leaves val untouched. Where
  // long has 64 bits, the range test refuses 3000000000 instead of cutting it down to an int.
  if (end == u.c_str() || v < INT32_MIN || v > INT32_MAX) return FALSE;
  val = static_cast<int>(v);
  return TRUE;
}

BOOL INode::GetUserPropFloat(const MSTR& key, float& val) const {
  MSTR s;
  if (!GetUserPropString(key, s)) return FALSE;
  const std::string u = s.ToUTF8();
  char* end = nullptr;
  const float v = std::strtof(u.c_str(), &end);
  // As with integers, trailing text is ignored: "1.5m" gives 1.5, and text with no number in front
  // fails without touching val.
  if (end == u.c_str()) return FALSE;
  val = v;
  return TRUE;
}

BOOL INode::GetUserPropBool(const MSTR& key, BOOL& val) const {
  MSTR s;
  if (!GetUserPropString(key, s)) return FALSE;
  if (s.CompareNoCase(MSTR(u"true")) == 0) {
    val = TRUE;
    return TRUE;
  }
  if (s.CompareNoCase(MSTR(u"false")) == 0) {
    val = FALSE;
    return TRUE;
  }
  // Other text must be an integer, and any value but 0 is true: "2" gives TRUE, while "yes" makes
  // the call fail.
  int i = 0;
  if (!GetUserPropInt(key, i)) return FALSE;
  val = i != 0;
  return TRUE;
}

void INode::SetUserPropString(const MSTR& key, const MSTR& val) {
  // A key is one line's text before its '='; line breaks in either would
  // make other lines of the buffer.
  auto clean = [](const MSTR& s) {
    std::u16string r = s.str();
    std::replace(r.begin(), r.end(), u'\r', u' ');
    std::replace(r.begin(), r.end(), u'\n', u' ');
    return r;
  };
  std::u16string k = trim(clean(key));
  // An '=' inside the key would move the split when the line is read back, so "a=b" is stored as
  // "ab". A key with nothing left writes nothing.
  k.erase(std::remove(k.begin(), k.end(), u'='), k.end());
  if (k.empty()) return;
  const std::u16string line = k + u" = " + trim(clean(val));
  std::u16string buf = userProps_.str();
  const auto lines = parseProps(buf);
  if (const PropLine* l = findProp(lines, MSTR(k))) {
    // The key keeps the spelling it has.
    buf.replace(l->begin, l->end - l->begin, l->key + u" = " + trim(clean(val)));
  } else {
    // A buffer whose last line has no break would otherwise run into the new line.
    if (!buf.empty() && buf.back() != u'\n') buf += u"\r\n";
    buf += line + u"\r\n";
  }
  userProps_ = MSTR(std::move(buf));
}

void INode::SetUserPropInt(const MSTR& key, int val) { SetUserPropString(key, MSTR::FromUTF8(std::to_string(val))); }

void INode::SetUserPropFloat(const MSTR& key, float val) {
  char b[32];
  // Nine significant digits are enough for a float to read back as the same value.
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(val));
  SetUserPropString(key, MSTR::FromUTF8(b));
}

void INode::SetUserPropBool(const MSTR& key, BOOL val) { SetUserPropString(key, MSTR(val ? u"true" : u"false")); }

void INode::CopyProperties(INode* from) {
  // Copies display and render settings with the user properties; the name, the references, the
  // object offset and the place in the tree stay the node's own.
  if (!from || from == this) return;
  gbufID_ = from->gbufID_;
  renderable_ = from->renderable_;
  renderFlags_ = from->renderFlags_;
  wireColor_ = from->wireColor_;
  hidden_ = from->hidden_;
  frozen_ = from->frozen_;
  userProps_ = from->userProps_;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// ---------------------------------------------------------------- clone, save, load

RefTargetHandle INode::Clone(RemapDir& remap) {
  // The constructor gives the clone its own handle. Parent and children are not carried over, so
  // the clone starts outside the tree.
  auto* n = new INode();
  n->name_ = name_;
  n->gbufID_ = gbufID_;
  n->offsetPos_ = offsetPos_;
  n->offsetRot_ = offsetRot_;
  n->offsetScale_ = offsetScale_;
  n->groupHead_ = groupHead_;
  n->groupMember_ = groupMember_;
  n->isTarget_ = isTarget_;
  n->renderable_ = renderable_;
  n->renderFlags_ = renderFlags_;
  n->wireColor_ = wireColor_;
  n->hidden_ = hidden_;
  n->frozen_ = frozen_;
  n->userProps_ = userProps_;
  for (int i = 0; i < NumRefs(); ++i)
    if (ReferenceTarget* r = GetReference(i)) n->ReplaceReference(i, remap.CloneRef(r));
  BaseClone(this, n, remap);
  remap.AddEntry(this, n);
  return n;
}

namespace {
// These ids and the flag bits below are written to scene files, so changing a value would make
// saved files read wrongly.
constexpr USHORT NODE_NAME_CHUNK = 0x0001, NODE_PROPS_CHUNK = 0x0002, NODE_OFFSET_CHUNK = 0x0003,
                 NODE_USERPROPS_CHUNK = 0x0004;
// One bit per state, added up in the first number of the properties chunk: a visible, renderable
// group head with no other state saves 2 + 128 = 130.
constexpr std::uint32_t F_ROOT = 1, F_GROUP_HEAD = 2, F_GROUP_MEMBER = 4, F_GROUP_OPEN = 8, F_TARGET = 16,
                        F_HIDDEN = 32, F_FROZEN = 64, F_RENDERABLE = 128, F_SELECTED = 256;
}  // namespace

IOResult INode::Save(ISave* isave) {
  ULONG n = 0;
  isave->BeginChunk(NODE_NAME_CHUNK);
  IOResult r = isave->WriteWString(name_.data());
  isave->EndChunk();
  if (r != IO_OK) return r;
  // Scenes of the first format saved nodes as a name only; everything else
  // is optional on load.
  const std::uint32_t flags = (isRoot_ ? F_ROOT : 0) | (groupHead_ ? F_GROUP_HEAD : 0) |
                              (groupMember_ ? F_GROUP_MEMBER : 0) | (groupOpen_ ? F_GROUP_OPEN : 0) |
                              (isTarget_ ? F_TARGET : 0) | (hidden_ ? F_HIDDEN : 0) | (frozen_ ? F_FROZEN : 0) |
                              (renderable_ ? F_RENDERABLE : 0) | (selected_ ? F_SELECTED : 0);
  // The order must match what Load reads from p[0] to p[4]. The render id is widened to 32 bits
  // here and narrowed to USHORT again on load.
  const std::uint32_t props[5] = {flags, renderFlags_, wireColor_, gbufID_, renderID_};
  isave->BeginChunk(NODE_PROPS_CHUNK);
  r = isave->Write(props, sizeof props, &n);
  isave->EndChunk();
  const float offset[10] = {offsetPos_.x, offsetPos_.y, offsetPos_.z,   offsetRot_.x,   offsetRot_.y,
                            offsetRot_.z, offsetRot_.w, offsetScale_.x, offsetScale_.y, offsetScale_.z};
  isave->BeginChunk(NODE_OFFSET_CHUNK);
  // After a failed write the later ones are skipped and the first error is returned, but the
  // chunks are still opened and closed in pairs.
  if (r == IO_OK) r = isave->Write(offset, sizeof offset, &n);
  isave->EndChunk();
  isave->BeginChunk(NODE_USERPROPS_CHUNK);
  if (r == IO_OK) r = isave->WriteWString(userProps_.data());
  isave->EndChunk();
  return r;
}

IOResult INode::Load(ILoad* iload) {
  IOResult r;
  ULONG n = 0;
  // Chunks may come in any order. A missing one leaves its members as they were, and an unknown
  // one is passed over when it is closed.
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult rr = IO_OK;
    switch (iload->CurChunkID()) {
      case NODE_NAME_CHUNK: rr = iload->ReadWStringChunk(name_); break;
      case NODE_PROPS_CHUNK: {
        std::uint32_t p[5];
        rr = iload->Read(p, sizeof p, &n);
        if (rr != IO_OK) break;
        isRoot_ = p[0] & F_ROOT;
        groupHead_ = p[0] & F_GROUP_HEAD;
        groupMember_ = p[0] & F_GROUP_MEMBER;
        groupOpen_ = p[0] & F_GROUP_OPEN;
        isTarget_ = p[0] & F_TARGET;
        hidden_ = p[0] & F_HIDDEN;
        frozen_ = p[0] & F_FROZEN;
        renderable_ = p[0] & F_RENDERABLE;
        selected_ = p[0] & F_SELECTED;
        renderFlags_ = p[1];
        wireColor_ = p[2];
        gbufID_ = p[3];
        renderID_ = static_cast<USHORT>(p[4]);
        break;
      }
      case NODE_OFFSET_CHUNK: {
        float o[10];
        rr = iload->Read(o, sizeof o, &n);
        if (rr != IO_OK) break;
        offsetPos_ = Point3(o[0], o[1], o[2]);
        // The quaternion is stored as x, y, z, w between the three position values and the three
        // scale values, ten floats in all.
        offsetRot_ = Quat(o[3], o[4], o[5], o[6]);
        offsetScale_ = Point3(o[7], o[8], o[9]);
        break;
      }
      case NODE_USERPROPS_CHUNK: rr = iload->ReadWStringChunk(userProps_); break;
      default: break;
    }
    if (iload->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
  }
  // Running out of chunks is the normal end; any other result that stops the loop goes back to the
  // caller.
  return r == IO_END ? IO_OK : r;
}

// ---------------------------------------------------------------- the scene's root

INode* Interface::GetRootNode() {
  if (!root_) {
    // Kept for the session: a process that never opens a scene still has
    // a root to create nodes under.
    static INode* own = [] {
      auto* n = new INode();
      n->SetName(u"Scene Root");
      // The mark makes the deleting and attaching calls refuse this node.
      n->SetIsRootNode(TRUE);
      return n;
    }();
    return own;
  }
  return root_;
}

INode* Interface::CreateObjectNode(Object* obj) {
  auto* n = new INode();
  if (obj) {
    MSTR name;
    obj->InitNodeName(name);
    n->SetName(name.data());
    n->SetObjectRef(obj);
  }
  // Attached before the notices go out, so listeners find the node in the scene. While undo is
  // recording this also leaves a link record without an old parent, and undoing that takes the new
  // node out again.
  GetRootNode()->AttachChild(n, FALSE);
  BroadcastNotification(NOTIFY_NODE_CREATED, n);
  BroadcastNotification(NOTIFY_SCENE_ADDED_NODE, n);
  return n;
}

void Interface::DeleteNode(INode* node, BOOL, BOOL) {
  if (!node) return;
  // While recording, the node is only taken out of the tree and kept by its undo record; otherwise
  // it is deleted at once.
  if (theHold.Holding())
    node->HostDeleteHeld(GetTime());
  else
    node->Delete(GetTime());
}

namespace {
INode* findNamed(INode* under, const std::u16string_view name) {
  for (int i = 0; i < under->NumberOfChildren(); ++i) {
    INode* c = under->GetChildNode(i);
    if (!c) continue;
    // The match is exact, including case, and a node is tested before its descendants. Among nodes
    // of the same name the first in this order wins. The starting node is not tested, so the
    // root's name finds nothing.
    if (name == c->GetName()) return c;
    if (INode* found = findNamed(c, name)) return found;
  }
  return nullptr;
}
}  // namespace

INode* Interface::GetINodeByName(const MCHAR* name) {
  if (!name) return nullptr;
  return findNamed(GetRootNode(), name);
}

void Interface::ConvertNameTabToExclList(const NameTab* nt, ExclList* excl) {
  if (!excl) return;
  excl->Clear();
  constexpr ULONG kept = NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;
  // Cleared first so that no old flag survives. With no name table the list stays empty and
  // flagless, and Affects then says TRUE for any node.
  excl->SetFlag(kept, FALSE);
  if (!nt) return;
  excl->SetFlag(nt->Flags() & kept, TRUE);
  // A name without a node gives null, which AddNode ignores, and repeats collapse: "A", "gone",
  // "A" leaves one entry when no node is called "gone". The list can therefore be shorter than the
  // table.
  for (int i = 0; i < nt->Count(); ++i) excl->AddNode(GetINodeByName((*nt)[i]));
}
