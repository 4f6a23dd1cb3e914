/*
 * Gives mesh components their boxes, mouse creation, rollout and cloning. getComponentType steers
 * the boxes and the creation: its low byte picks the shape, and kSizesInBlock decides whether
 * sizes go into the parameter block or the node's matrix. Creation runs through one static
 * callback and a few shared points, so it serves one object at a time; GetCreateMouseCallBack ties
 * it to an object and the destructor unties it. BeginEditParams and EndEditParams work as a pair
 * around paramMap. The free functions towards the end use none of this state.
 */
#include "basecomponent/basecomponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/viewexp.h"
#include "win32/resources.h"

namespace KaloComponents {

namespace {

constexpr UINT kCommandMessage = 0x111;  // WM_COMMAND

// The block's parameter of this internal name and its id.
bool findParam(IParamBlock2* pb, const MCHAR* name, ParamID& id) {
  if (!pb || !pb->GetDesc()) return false;
  const int index = pb->GetDesc()->NameToIndex(name);
  if (index < 0) return false;
  // Written only on success; on failure the caller's id stays as it was.
  id = pb->GetDesc()->IndextoID(index);
  return true;
}

// Of the shared creation: the first point, the current one, the centre and
// the last screen position.
Point3 firstPoint, currentPoint, centre;
IPoint2 lastScreen;

}  // namespace

CBaseComponent::CMCB CBaseComponent::theCreateCallback;

CBaseComponent::CBaseComponent() = default;
// The creation callback is static and outlives this object, so a pointer left in it would dangle.
// CMCB::proc accepts a null owner and treats it as the point kind.
CBaseComponent::~CBaseComponent() {
  if (theCreateCallback.owner == this) theCreateCallback.owner = nullptr;
}

SClass_ID CBaseComponent::SuperClassID() {
  ClassDesc2* cd = getClassDesc();
  return cd ? cd->SuperClassID() : GEOMOBJECT_CLASS_ID;
}

Class_ID CBaseComponent::ClassID() {
  ClassDesc2* cd = getClassDesc();
  return cd ? cd->ClassID() : Class_ID(0, 0);
}

void CBaseComponent::InitNodeName(MSTR& s) {
  ClassDesc2* cd = getClassDesc();
  s = cd ? MSTR(cd->ClassName()) : MSTR();
}

// Leaves `v` alone when it fails, so callers set their fallback value beforehand.
bool CBaseComponent::blockFloat(const MCHAR* name, float& v) {
  ParamID id = -1;
  if (!findParam(pblock2, name, id)) return false;
  v = pblock2->GetFloat(id, 0);
  return true;
}

void CBaseComponent::setBlockFloat(const MCHAR* name, float v) {
  ParamID id = -1;
  if (findParam(pblock2, name, id)) pblock2->SetValue(id, 0, v);
}

void CBaseComponent::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  // A second call while a rollout is open does nothing; making another map would lose the pointer
  // to the first.
  if (!pblock2 || paramMap) return;
  ParamBlockDesc2* desc = pblock2->GetDesc();
  ParamRolloutDef* rollout = desc ? desc->GetRollout(0) : nullptr;
  if (!rollout) return;
  ParamMap2UserDlgProc* proc = rollout->dlgProc ? rollout->dlgProc : &dlgProc;
  // The rollout from the deliverable's own dialog template.
  const DLGTEMPLATE* tmpl = rollout->tmpl;
  // A template held by the rollout wins; otherwise the module's dialog resource is looked up by
  // id. With neither, paramMap stays null and EndEditParams has nothing to destroy.
  if (!tmpl)
    if (const win32::DialogResource* r =
            win32::FindDialogResource(KaloHostEntry::moduleHandle(), rollout->dlg_template))
      tmpl = reinterpret_cast<const DLGTEMPLATE*>(r->bytes);
  if (!tmpl) return;
  paramMap =
      CreateCPParamMap2(0, pblock2, ip, KaloHostEntry::moduleHandle(), tmpl, GetObjectName(), 0, proc, nullptr, 4000);
}

void CBaseComponent::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (paramMap) DestroyCPParamMap2(paramMap);
  // Lets the next BeginEditParams open a rollout again.
  paramMap = nullptr;
}

INT_PTR CBaseComponent::DefaultDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                                LPARAM lParam) {
  if (!owner) return FALSE;
  // The low word of wParam is the control id and the high word the notification code: 0x000103E9
  // gives control 1001. The same message then goes on to onDialogMessage as well.
  if (msg == kCommandMessage) owner->onCommand(int(wParam & 0xFFFF));
  owner->onDialogMessage(t, map, hWnd, msg, wParam, lParam);
  return FALSE;
}

RefTargetHandle CBaseComponent::Clone(RemapDir& remap) {
  Interface* ip = GetCOREInterface();
  // The host makes the new object from its class ids, so this one method serves derived classes
  // whose type it does not know.
  auto* made = static_cast<ReferenceTarget*>(static_cast<Animatable*>(ip->CreateInstance(SuperClassID(), ClassID())));
  auto* copy = dynamic_cast<CBaseComponent*>(made);
  // A null result, or an object of another family, is handed back without copying any references.
  if (!copy) return made;
  for (int i = 0; i < NumRefs(); i++) copy->ReplaceReference(i, remap.CloneRef(GetReference(i)));
  BaseClone(this, copy, remap);
  return copy;
}

void CBaseComponent::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  // The unit box standing on the plane. It remains the answer for points and for components whose
  // size is in the matrix, not the block.
  box = Box3(Point3(-0.5f, -0.5f, 0.0f), Point3(0.5f, 0.5f, 1.0f));
  const unsigned short type = getComponentType();
  const int kind = type & 0xFF;
  if (kind == kKindPoint || !(type & kSizesInBlock) || !pblock2) return;
  if (kind == kKindCube) {
    float s = 0.0f;
    // `iconsize` goes before `size`, the same choice the mouse creation makes. A value of 10 gives
    // a box from (-5, -5, 0) to (5, 5, 10).
    if (!blockFloat(u"iconsize", s) && !blockFloat(u"size", s)) return;
    box = Box3(Point3(-s / 2.0f, -s / 2.0f, 0.0f), Point3(s / 2.0f, s / 2.0f, s));
    return;
  }
  // A parameter the block lacks leaves its size at 0. Width 4 and length 6 give (-2, -3, 0) to (2,
  // 3, 1); the height of 1 holds unless a box kind has its own.
  float w = 0.0f, l = 0.0f, h = 0.0f;
  blockFloat(u"width", w);
  blockFloat(u"length", l);
  box = Box3(Point3(-w / 2.0f, -l / 2.0f, 0.0f), Point3(w / 2.0f, l / 2.0f, 1.0f));
  if (kind == kKindBox && blockFloat(u"height", h)) box.pmax.z = h;
}

void CBaseComponent::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  Box3 local;
  GetLocalBoundBox(t, node, vpt, local);
  const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
  box.Init();
  // All eight corners are needed: after a rotation, the two extreme corners alone no longer bound
  // the box.
  for (int i = 0; i < 8; i++) box += local[i] * tm;
}

CreateMouseCallBack* CBaseComponent::GetCreateMouseCallBack() {
  theCreateCallback.owner = this;
  return &theCreateCallback;
}

// `counter` holds the clicks so far. A point ends on the first click, a cube or rectangle on the
// second, and a box on the third, its height following the mouse in between.
int CBaseComponent::CMCB::proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) {
  if (msg == MOUSE_ABORT) {
    counter = 0;
    return CREATE_ABORT;
  }
  if (msg != MOUSE_POINT && msg != MOUSE_MOVE) return CREATE_CONTINUE;
  const unsigned short type = owner ? owner->getComponentType() : 0;
  const int kind = type & 0xFF;
  const bool inBlock = (type & kSizesInBlock) != 0;
  if (msg == MOUSE_POINT) {
    const int c = counter++;
    if (c == 0) {
      firstPoint = vpt ? vpt->GetPointOnCP(m) : Point3(0.0f, 0.0f, 0.0f);
      currentPoint = firstPoint;
      lastScreen = m;
      mat.SetTrans(firstPoint);
      if (kind == kKindPoint) {
        counter = 0;
        return CREATE_STOP;
      }
      return CREATE_CONTINUE;
    }
    // The base of a box is placed; counter is now 2, which sends the moves that follow to the
    // height phase.
    if (c == 1 && kind != kKindCube && kind != kKindRectangle) return CREATE_CONTINUE;
    // Back to 0, so the next creation starts with its first click.
    counter = 0;
    return CREATE_STOP;
  }
  // A move.
  if (counter == 2) {
    // The height phase: how far the mouse went up the plane since the
    // base was placed.
    const float h = vpt ? vpt->GetPointOnCP(m).y - vpt->GetPointOnCP(lastScreen).y : 0.0f;
    if (inBlock) {
      if (owner) owner->setBlockFloat(u"height", h);
    } else {
      mat.SetRow(2, Point3(0.0f, 0.0f, h));
    }
    return CREATE_CONTINUE;
  }
  // Not updated in the height phase, so it keeps the spot from which the height is measured.
  lastScreen = m;
  currentPoint = vpt ? vpt->GetPointOnCP(m) : firstPoint;
  const float span = Length(currentPoint - firstPoint);
  if (inBlock && owner) {
    if (kind == kKindCube) {
      // The first click stays the centre and the mouse marks half the edge: from (0, 0) to (3, 4)
      // the span is 5 and the size 10. The blockFloat call only asks whether `iconsize` exists.
      centre = firstPoint;
      float unused = 0.0f;
      owner->setBlockFloat(owner->blockFloat(u"iconsize", unused) ? u"iconsize" : u"size", 2.0f * span);
    } else {
      // The two points are opposite corners: (1, 2) and (5, 8) give the centre (3, 5), width 4 and
      // length 6.
      centre = (firstPoint + currentPoint) / 2.0f;
      owner->setBlockFloat(u"width", std::fabs(currentPoint.x - firstPoint.x));
      owner->setBlockFloat(u"length", std::fabs(currentPoint.y - firstPoint.y));
    }
  } else {
    centre = firstPoint;
    mat.Scale(Point3(span, span, span));
  }
  mat.SetTrans(centre);
  return CREATE_CONTINUE;
}

// Corrects the incoming value in place and leaves the other bound alone. With bounds 2 and 8,
// setting the lower to 11 yields 8, and setting the upper to 1 yields 2. The other bound is read
// at time 0.
void CBaseComponent::MinMaxConstrain::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) {
  if (!owner) return;
  // The owner's block that defines the parameter, else its first.
  IParamBlock2* pb = nullptr;
  for (int i = 0; i < owner->NumParamBlocks() && !pb; i++)
    if (IParamBlock2* b = owner->GetParamBlock(i); b && b->GetDesc() && b->GetDesc()->FindParamDef(id)) pb = b;
  if (!pb) pb = owner->GetParamBlock(0);
  if (!pb || !pb->GetDesc() || !pb->GetDesc()->FindParamDef(lower)) return;
  const int type = base_type(pb->GetParameterType(lower));
  // The lower bound's type stands for both; values that are neither float nor integer pass
  // unchanged.
  const bool isFloat = PBKindOf(type) == PBKind::Float;
  if (!isFloat && PBKindOf(type) != PBKind::Int) return;
  if (id == lower) {
    if (isFloat) {
      const float hi = pb->GetFloat(upper, 0);
      if (v.f > hi) v.f = hi;
    } else {
      const int hi = pb->GetInt(upper, 0);
      if (v.i > hi) v.i = hi;
    }
  } else if (id == upper) {
    if (isFloat) {
      const float lo = pb->GetFloat(lower, 0);
      if (v.f < lo) v.f = lo;
    } else {
      const int lo = pb->GetInt(lower, 0);
      if (v.i < lo) v.i = lo;
    }
  }
}

void CBaseComponent::setMeshFromArrays(const Tab<Point3>& vertices, const Tab<MeshFace>& faces) {
  // Both counts are set first, so the arrays have room before they are filled. The face indices
  // are copied as given, so the caller must keep them below the vertex count.
  mesh.setNumVerts(vertices.Count());
  mesh.setNumFaces(faces.Count());
  for (int i = 0; i < vertices.Count(); i++) mesh.verts[i] = vertices[i];
  for (int i = 0; i < faces.Count(); i++) {
    Face& f = mesh.faces[i];
    f.setVerts(faces[i].v[0], faces[i].v[1], faces[i].v[2]);
    f.smGroup = faces[i].smGroup;
    f.flags = faces[i].flags;
  }
  // The mesh caches data derived from its vertices and faces, which would otherwise still describe
  // the old ones.
  mesh.InvalidateGeomCache();
  mesh.InvalidateTopologyCache();
}

}  // namespace KaloComponents

namespace KaloComponents {

void formatDuration(char* buffer, size_t size, double seconds) {
  if (!buffer || size == 0) return;
  // Whole seconds for the units; a value out of the integer range (or not
  // a number) counts as none of them.
  const long long s = (seconds >= 0.0 && seconds < 9.2e18) ? static_cast<long long>(seconds) : 0;
  // For 90061 seconds this gives 1 day, 1 hour and 1 minute, printed as "1d 1h". Smaller units are
  // cut, not rounded: 3599.9 prints as "59m 59s".
  const long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60;
  if (days > 0)
    std::snprintf(buffer, size, "%lldd %lldh", days, hours);
  else if (hours > 0)
    std::snprintf(buffer, size, "%lldh %lldm", hours, minutes);
  else if (minutes > 0)
    std::snprintf(buffer, size, "%lldm %llds", minutes, s % 60);
  else
    std::snprintf(buffer, size, "%.1fs", seconds);
}

MSTR formatUnitValue(float length) {
  // The host stand-in shows lengths in its system units.
  char text[64];
  // %g keeps six significant digits: 12.5 stays "12.5", while 1234567 becomes "1.23457e+06".
  std::snprintf(text, sizeof(text), "%g", double(length));
  return MSTR::FromUTF8(text);
}

Box3 transformBox(const Matrix3& tm, const Box3& box) {
  Box3 out;
  if (box.IsEmpty()) return out;
  for (int i = 0; i < 8; i++) {
    const Point3 p = box[i] * tm;
    // The first corner sets both bounds, so the result does not depend on what `out` held before.
    if (i == 0) {
      out.pmin = out.pmax = p;
    } else {
      out += p;
    }
  }
  return out;
}

bool findBlockWithParam(ParamID id, ReferenceMaker* object, IParamBlock2*& block) {
  block = nullptr;
  if (!object) return false;
  for (int i = 0; i < object->NumParamBlocks(); i++) {
    IParamBlock2* b = object->GetParamBlock(i);
    if (b && b->GetDesc() && b->GetDesc()->FindParamDef(id)) {
      block = b;
      return true;
    }
  }
  return false;
}

bool nodePassesFilter(INode* node, const Class_ID* filter) {
  // Without a filter even a null node passes; with one, a node that has no base object fails.
  if (!filter) return true;
  Object* obj = node ? node->FindBaseObject() : nullptr;
  if (!obj) return false;
  if (filter->PartA() == kFilterByInterface) return obj->GetInterface(filter->PartB()) != nullptr;
  if (filter->PartA() == kFilterBySuperClass) return obj->SuperClassID() == filter->PartB();
  return obj->ClassID() == *filter;
}

void collectNodes(INode* node, Tab<INode*>& out, const Class_ID* filter) {
  if (!node) return;
  std::vector<INode*> pending{node};
  while (!pending.empty()) {
    INode* n = pending.back();
    pending.pop_back();
    // A node that fails the filter still has its children visited. For a root with children A and
    // B, where A has a child C, the order is root, A, C, B.
    if (nodePassesFilter(n, filter)) out.Append(1, &n);
    // Children pushed last first, so they are visited in their order.
    for (int i = n->NumberOfChildren() - 1; i >= 0; i--)
      if (INode* c = n->GetChildNode(i)) pending.push_back(c);
  }
}

ViewExp* activeView() {
  Interface* ip = GetCOREInterface();
  return ip ? &ip->GetActiveViewExp() : nullptr;
}

void drawParticleSubset(ParticleSet& set, const Point3& colour, float fraction, ParticleDrawTarget& target,
                        const ParticleSegment* segment, float speedScale) {
  const int n = set.count();
  // Written as a negation so that a fraction that is not a number also draws nothing.
  if (n <= 0 || !(fraction > 0.0f)) return;
  // Halves round away from zero: 10 particles at 0.25 give 3, with indexes 0, 3 and 7.
  const double wanted = std::round(double(n) * std::min(1.0, double(fraction)));
  const int m = static_cast<int>(std::min(double(n), wanted));
  if (m <= 0) return;
  const int capacity = target.markerCapacity();
  int buffered = 0;
  const float dirLen2 = segment ? DotProd(segment->direction, segment->direction) : 0.0f;
  // Clamps to 0..255 and cuts the remainder, so 0.5 becomes 127.
  auto toByte = [](float c) {
    const float v = c * 255.0f;
    return static_cast<unsigned char>(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
  };
  for (int i = 0; i < m; i++) {
    const int index = static_cast<int>(std::round(double(i) * double(n) / double(m)));
    if (index >= n) break;
    const Point3 p = set.position(index);
    if (segment) {
      // The place along the segment: 0 at its origin, 1 at origin + direction; the distance to the
      // side does not count. A segment without length gives -1 and so keeps no particle. Skipped
      // particles are not replaced, so fewer than m may be drawn.
      const float u = dirLen2 > 0.0f ? DotProd(p - segment->origin, segment->direction) / dirLen2 : -1.0f;
      if (!(u >= 0.0f && u <= 1.0f)) continue;
    }
    // Without a marker buffer a particle becomes a short line down z in the plain colour; speed is
    // not shown.
    if (capacity <= 0) {
      target.line(p, Point3(p.x, p.y, p.z - 0.1f), colour);
      continue;
    }
    Point3 c = colour;
    if (speedScale > 1e-12f) {
      // Capped at 1, which is full white: speed 5 on a scale of 10 goes halfway.
      const float k = std::min(1.0f, Length(set.velocity(index)) / speedScale);
      c = Point3(c.x + (1.0f - c.x) * k, c.y + (1.0f - c.y) * k, c.z + (1.0f - c.z) * k);
    }
    const unsigned char bgra[4] = {toByte(c.z), toByte(c.y), toByte(c.x), 255};
    target.addMarker(p, bgra);
    // Flushed as soon as it is full, so addMarker finds room the next time.
    if (++buffered >= capacity) {
      target.flushMarkers();
      buffered = 0;
    }
  }
  // Sends the remainder; after an exact multiple of the capacity nothing is left to flush.
  if (capacity > 0 && buffered > 0) target.flushMarkers();
}

}  // namespace KaloComponents
