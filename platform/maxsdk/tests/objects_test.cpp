// Scene objects: the host's primitives and their conversion to meshes,
// triangle-mesh objects, modifiers and derived objects.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "max/max.h"

namespace {
// Creates scene objects by class name and follows them from parameters through mesh conversion,
// modifier stacks, cloning, and saving and loading. create() gives null for an unknown class name;
// set() then writes parameters by name, and Eval, UpdateMesh or a conversion brings the mesh up to
// date before it is read. Owned deletes the top of a reference tree, so objects and modifiers
// handed to a derived object are held by bare pointers and must not be owned a second time. The
// small modifier and object classes in between record their calls or convert in a fixed way, which
// lets the tests see caching, copying and ownership from outside.
ReferenceTarget* create(const MCHAR* className) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(className);
  if (!cd) return nullptr;
  return dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
}

// Null if the class is unknown or is not a T. The result is a bare pointer, so the caller either
// wraps it in Owned or hands it to an object that refers to it.
template <class T>
T* createAs(const MCHAR* className) {
  return dynamic_cast<T*>(create(className));
}

// Sets a parameter of the object's first block by internal name.
template <class V>
void set(Animatable* obj, const MCHAR* name, V value, TimeValue t = 0) {
  // A failed ASSERT leaves only this function, not the calling test, which then goes on with the
  // parameter unset.
  IParamBlock2* pb = obj->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  const int idx = pb->GetDesc()->NameToIndex(name);
  ASSERT_GE(idx, 0) << MSTR(name).ToUTF8();
  // SetValue takes a parameter id, not a position in the block, so the index is translated first.
  // V picks the overload, which is why callers write 4.0f for a float parameter and 0 for an
  // integer one.
  ASSERT_TRUE(pb->SetValue(pb->GetDesc()->IndextoID(idx), t, value));
}

// Reference targets go through DeleteMe() instead of a plain delete, which is why unique_ptr needs
// this type.
struct Deleter {
  void operator()(ReferenceTarget* t) const {
    if (t) t->DeleteMe();
  }
};
using Owned = std::unique_ptr<ReferenceTarget, Deleter>;

// Twice the signed area of face f in texture space: (0,0), (1,0), (0,1) gives 1, the reverse order
// gives -1 and a collapsed face 0. Needs channel 1 to be present.
float uvArea(const Mesh& m, int f) {
  const UVVert& a = m.tVerts[m.tvFace[f].t[0]];
  const UVVert& b = m.tVerts[m.tvFace[f].t[1]];
  const UVVert& c = m.tVerts[m.tvFace[f].t[2]];
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}
}  // namespace

TEST(Primitives, ConvertToMeshesWithTheExpectedCounts) {
  struct Setting {
    const MCHAR* name;
    int value;
  };
  // The counts follow from the segments. A sphere of 7 has 7 / 2 = 3 bands and so two vertex rings
  // between the poles: 2 + 7 * 2 = 16 vertices, 2 * 7 * 2 = 28 faces and 8 * 4 = 32 texture
  // vertices. A cylinder of 3 sides and 2 segments has 3 * 3 + 2 = 11 vertices, 12 side and 6 cap
  // faces, and 4 * 3 + 2 * 4 = 20 texture vertices.
  const struct {
    const char* label;
    const MCHAR* cls;
    std::vector<Setting> ints;
    int verts, faces, tverts;
    bool closed;
  } table[] = {
      {"box", u"Box", {}, 8, 12, 24, true},
      // Surface lattice points 3*4*5 - 1*2*3, faces 4(wl + lh + wh), one
      // texture grid per side.
      {"box 2x3x4 segments", u"Box", {{u"widthsegs", 2}, {u"lengthsegs", 3}, {u"heightsegs", 4}}, 54, 104, 94, true},
      {"box without mapping", u"Box", {{u"mapcoords", 0}}, 8, 12, 0, true},
      // Two poles and 15 rings of 32; a 33 x 17 texture grid.
      {"sphere", u"Sphere", {}, 482, 960, 561, true},
      {"sphere of 4 segments", u"Sphere", {{u"segs", 4}}, 6, 8, 15, true},
      {"sphere of 7 segments: 3 rings", u"Sphere", {{u"segs", 7}}, 16, 28, 32, true},
      {"plane", u"Plane", {}, 25, 32, 25, false},
      {"plane 1x3", u"Plane", {{u"widthsegs", 1}, {u"lengthsegs", 3}}, 8, 6, 8, false},
      // Two rings of 18 and the cap centres; side grid 19 x 2 and two caps
      // of 19.
      {"cylinder", u"Cylinder", {}, 38, 72, 76, true},
      {"cylinder 3 sides 2 segments", u"Cylinder", {{u"sides", 3}, {u"heightsegs", 2}}, 11, 18, 20, true},
      {"cylinder without mapping", u"Cylinder", {{u"mapcoords", 0}}, 38, 72, 0, true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.label);
    Owned obj(create(c.cls));
    auto* o = dynamic_cast<Object*>(obj.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->SuperClassID(), GEOMOBJECT_CLASS_ID);
    for (const Setting& s : c.ints) set(o, s.name, s.value);
    ASSERT_TRUE(o->CanConvertToType(triObjectClassID));
    Object* conv = o->ConvertToType(0, triObjectClassID);
    ASSERT_NE(conv, nullptr);
    // The result is deleted separately at the end of the loop body, so it must not be the object
    // that Owned already holds.
    ASSERT_NE(conv, o) << "a simple object converts to a new object";
    auto* tri = dynamic_cast<TriObject*>(conv);
    ASSERT_NE(tri, nullptr);
    Mesh& m = tri->GetMesh();
    EXPECT_EQ(m.getNumVerts(), c.verts);
    EXPECT_EQ(m.getNumFaces(), c.faces);
    EXPECT_EQ(m.getNumTVerts(), c.tverts);
    EXPECT_EQ(m.mapSupport(1), c.tverts > 0);
    EXPECT_TRUE(m.IsValid());
    const Box3 box = m.getBoundingBox();
    const Point3 centre = box.Center();
    int inward = 0, flippedUV = 0, outsideUV = 0, degenerate = 0;
    for (int f = 0; f < m.getNumFaces(); ++f) {
      const Face& fc = m.faces[f];
      const Point3 n = m.getFaceNormal(f);
      // Normals have length 1, or 0 for a face without area, so one half separates the two cases.
      if (n.Length() < 0.5f) ++degenerate;
      const Point3 mid = (m.verts[fc.v[0]] + m.verts[fc.v[1]] + m.verts[fc.v[2]]) / 3.0f;
      // The closed shapes are convex and surround their centre, so an outward normal has a
      // positive product with the direction from the centre to the face. The plane has no inside;
      // its faces must point up.
      if (c.closed ? DotProd(n, mid - centre) <= 0.0f : n.z <= 0.0f) ++inward;
      // The count is tested first because without mapping there are no texture faces to read.
      if (c.tverts && uvArea(m, f) <= 0.0f) ++flippedUV;
    }
    for (int i = 0; i < m.getNumTVerts(); ++i)
      if (m.tVerts[i].x < 0 || m.tVerts[i].x > 1 || m.tVerts[i].y < 0 || m.tVerts[i].y > 1) ++outsideUV;
    EXPECT_EQ(degenerate, 0);
    EXPECT_EQ(inward, 0) << "faces turn outwards";
    EXPECT_EQ(flippedUV, 0) << "texture faces turn the way their faces do";
    EXPECT_EQ(outsideUV, 0);
    // Comes last because m refers to the mesh inside this object.
    conv->DeleteThis();
  }
}

TEST(Primitives, SizesBoxesAndSmoothing) {
  Owned box(create(u"Box"));
  set(box.get(), u"width", 4.0f);
  set(box.get(), u"length", 6.0f);
  set(box.get(), u"height", 2.0f);
  Box3 b;
  dynamic_cast<Object*>(box.get())->GetLocalBoundBox(0, nullptr, nullptr, b);
  // The box is centred in x and y but stands on z = 0: width 4 gives -2 to 2, length 6 gives -3 to
  // 3, and height 2 gives 0 to 2.
  EXPECT_EQ(b.pmin, Point3(-2.0f, -3.0f, 0.0f));
  EXPECT_EQ(b.pmax, Point3(2.0f, 3.0f, 2.0f));
  // Every side is creased from the others: corner normals are face normals.
  Mesh& bm = dynamic_cast<SimpleObject*>(box.get())->mesh;
  for (int f = 0; f < bm.getNumFaces(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bm.getFaceVertexNormal(f, k), bm.getFaceNormal(f));

  // A smooth sphere's vertex normals point away from its centre.
  Owned sphere(create(u"Sphere"));
  set(sphere.get(), u"radius", 3.0f);
  auto* so = dynamic_cast<SimpleObject*>(sphere.get());
  so->UpdateMesh(0);
  // A pole lies on the z axis at the radius. The sphere is centred on the origin, so the direction
  // of a vertex doubles as its ideal normal below.
  EXPECT_NEAR(so->mesh.getBoundingBox().pmax.z, 3.0f, 1e-6f);
  // Starts at the largest product two unit vectors can have; the loops then keep the smallest one
  // found.
  float worst = 1.0f;
  for (int f = 0; f < so->mesh.getNumFaces(); ++f)
    for (int k = 0; k < 3; ++k)
      worst = std::min(worst,
                       DotProd(so->mesh.getFaceVertexNormal(f, k), Normalize(so->mesh.verts[so->mesh.faces[f].v[k]])));
  // A product of 0.995 allows just under 6 degrees between the averaged normal and the true one.
  EXPECT_GT(worst, 0.995f);
  // Not smooth: faceted.
  set(sphere.get(), u"smooth", 0);
  so->UpdateMesh(0);
  EXPECT_EQ(so->mesh.getFaceVertexNormal(10, 1), so->mesh.getFaceNormal(10));

  // A smooth cylinder: radial normals on its side, creased at the caps.
  Owned cyl(create(u"Cylinder"));
  auto* co = dynamic_cast<SimpleObject*>(cyl.get());
  co->UpdateMesh(0);
  int sideCorners = 0;
  for (int f = 0; f < co->mesh.getNumFaces(); ++f) {
    const Point3 fn = co->mesh.getFaceNormal(f);
    for (int k = 0; k < 3; ++k) {
      const Point3 n = co->mesh.getFaceVertexNormal(f, k);
      // Cap normals point along z and side normals have no z part, so one half tells them apart.
      // The caps share their rim vertices with the side, and an exact match shows that the crease
      // holds there.
      if (std::fabs(fn.z) > 0.5f) {
        EXPECT_EQ(n, fn) << "caps are flat";
        continue;
      }
      ++sideCorners;
      const Point3 p = co->mesh.verts[co->mesh.faces[f].v[k]];
      EXPECT_NEAR(n.z, 0.0f, 1e-6f);
      // The height is dropped because the normal on the side is radial: it depends only on where
      // the vertex lies around the axis.
      EXPECT_GT(DotProd(n, Normalize(Point3(p.x, p.y, 0.0f))), 0.9999f);
    }
  }
  // 18 sides of two triangles with three corners each, 108 in all. This also proves that the side
  // branch above was reached.
  EXPECT_EQ(sideCorners, 18 * 2 * 3);
}

TEST(Primitives, RebuildWhenAParameterChangesAndClone) {
  Owned plane(create(u"Plane"));
  auto* po = dynamic_cast<SimpleObject*>(plane.get());
  ObjectState os = po->Eval(0);
  EXPECT_EQ(os.obj, po);
  // No parameter is keyed, so the one mesh serves for all time.
  EXPECT_EQ(os.Validity(0), FOREVER);
  EXPECT_EQ(po->mesh.getNumFaces(), 32);
  set(plane.get(), u"widthsegs", 1);
  EXPECT_TRUE(po->ivalid.Empty()) << "a parameter change invalidates the mesh";
  // Setting the parameter only marked the mesh as out of date; the rebuild happens here. One by
  // four segments of two triangles make 8 faces.
  po->Eval(0);
  EXPECT_EQ(po->mesh.getNumFaces(), 8);
  // Starts as TRUE so that the FALSE below has to come from the call.
  BOOL needDelete = TRUE;
  View view;
  // The object hands out its own mesh, so the caller must not delete it.
  EXPECT_EQ(po->GetRenderMesh(0, nullptr, view, needDelete), &po->mesh);
  EXPECT_FALSE(needDelete);

  Owned copy(CloneRefHierarchy(plane.get()));
  auto* cp = dynamic_cast<SimpleObject2*>(copy.get());
  ASSERT_NE(cp, nullptr);
  ASSERT_NE(cp->pblock2, nullptr);
  EXPECT_NE(cp->pblock2, dynamic_cast<SimpleObject2*>(po)->pblock2);
  // The clone's block must point back to the clone; with the original as owner, changes would be
  // reported to the wrong object.
  EXPECT_EQ(cp->pblock2->GetOwner(), cp);
  cp->Eval(0);
  EXPECT_TRUE(cp->mesh == po->mesh);
  // The clone's block is its own: a change reaches the clone alone.
  set(copy.get(), u"lengthsegs", 1);
  cp->Eval(0);
  po->Eval(0);
  // The clone took over one width segment and now has one length segment as well, so two triangles
  // are left.
  EXPECT_EQ(cp->mesh.getNumFaces(), 2);
  EXPECT_EQ(po->mesh.getNumFaces(), 8);
}

TEST(TriObjects, AreTheirOwnMeshAndKeepMapChannels) {
  Owned box(create(u"Box"));
  auto* conv = dynamic_cast<TriObject*>(dynamic_cast<Object*>(box.get())->ConvertToType(0, triObjectClassID));
  ASSERT_NE(conv, nullptr);
  // The converted object is separate from the box and needs an owner of its own.
  Owned tri(conv);
  conv->GetMesh().setNumMaps(3, TRUE);
  conv->GetMesh().setNumMapVerts(2, 1);
  EXPECT_EQ(conv->Eval(0).obj, conv);
  // An object that already has the requested type returns itself, unlike the primitives. Callers
  // must compare the pointers before deleting a conversion result.
  EXPECT_EQ(conv->ConvertToType(0, triObjectClassID), conv);
  EXPECT_EQ(conv->ConvertToType(0, Class_ID(0x1234, 0x5678)), nullptr);
  BOOL needDelete = TRUE;
  View view;
  EXPECT_EQ(conv->GetRenderMesh(0, nullptr, view, needDelete), &conv->GetMesh());
  EXPECT_FALSE(needDelete);

  Owned copy(CloneRefHierarchy(conv));
  auto* c = dynamic_cast<TriObject*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->GetMesh() == conv->GetMesh());
  EXPECT_TRUE(c->GetMesh().mapSupport(2));

  MemorySave s;
  ASSERT_EQ(conv->Save(&s), IO_OK);
  auto* back = CreateNewTriObject();
  Owned backOwned(back);
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  ASSERT_EQ(back->Load(&l), IO_OK);
  EXPECT_TRUE(back->GetMesh() == conv->GetMesh());
  // Six sides of the box with four texture vertices each.
  EXPECT_EQ(back->GetMesh().getNumTVerts(), 24);
  EXPECT_TRUE(back->GetMesh().mapSupport(2));
}

namespace {
// A modifier whose modification holds over [0, 100] only and moves nothing.
class WindowMod : public Modifier {
 public:
  Class_ID ClassID() override { return Class_ID(0x77, 0x77); }
  // Names the channels whose validity this modifier may narrow; the nesting test expects the
  // others to stay FOREVER.
  ChannelMask ChannelsChanged() override { return GEOM_CHANNEL | TEXMAP_CHANNEL; }
  // Asks for a triangle mesh, so the pipeline has to convert a primitive before ModifyObject sees
  // it.
  Class_ID InputType() override { return triObjectClassID; }
  void ModifyObject(TimeValue, ModContext& mc, ObjectState* os, INode*) override {
    ++calls;
    // Records only whether a transform came with the context, since the pointer itself need not
    // outlive the call.
    seenTM = mc.tm != nullptr;
    if (auto* t = dynamic_cast<TriObject*>(os->obj)) t->GetMesh().setNumMapVerts(5, 1);
  }
  // Results from inside these times may be reused, and a time outside them forces another call.
  Interval LocalValidity(TimeValue) override { return Interval(0, 100); }
  // Writes its own chunk after the base data.
  IOResult Save(ISave* isave) override {
    // With withBase off the base chunks are left out, so Load meets data that starts directly with
    // this class's chunk.
    if (withBase && Modifier::Save(isave) != IO_OK) return IO_ERROR;
    isave->BeginChunk(0x0042);
    ULONG n = 0;
    isave->Write(&value, sizeof value, &n);
    isave->EndChunk();
    return IO_OK;
  }
  IOResult Load(ILoad* iload) override {
    // The base reads first and has to stop before the 0x0042 chunk, even when there is no base
    // data at all; otherwise the loop below would not find the value.
    if (Modifier::Load(iload) != IO_OK) return IO_ERROR;
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
      ULONG n = 0;
      if (iload->CurChunkID() == 0x0042) iload->Read(&value, sizeof value, &n);
      iload->CloseChunk();
    }
    // IO_END is the normal way out of the loop; other results are errors and are passed on.
    return r == IO_END ? IO_OK : r;
  }
  int calls = 0;
  bool seenTM = false;
  bool withBase = true;
  int value = 0;
};

Point3 firstVert(const ObjectState& os) {
  auto* t = dynamic_cast<TriObject*>(os.obj);
  // The far-off point stands for no mesh or an empty one, so a comparison with a real vertex fails
  // instead of reading a missing array.
  return t && t->GetMesh().getNumVerts() ? t->GetMesh().verts[0] : Point3(-1e9f, -1e9f, -1e9f);
}
}  // namespace

TEST(DerivedObjects, ApplyModifiersBottomUpOnCopies) {
  auto* box = createAs<Object>(u"Box");
  Owned derived(CreateDerivedObject(box));
  auto* d = dynamic_cast<IDerivedObject*>(derived.get());
  auto* low = createAs<Modifier>(u"Offset");
  auto* high = createAs<Modifier>(u"Offset");
  set(low, u"offset", Point3(1.0f, 0.0f, 0.0f));
  set(high, u"offset", Point3(0.0f, 0.0f, 10.0f));
  d->AddModifier(low);
  d->AddModifier(high);  // on top
  ASSERT_EQ(d->NumModifiers(), 2);
  // The modifier added last gets index 0, the top of the stack, although it is applied last.
  EXPECT_EQ(d->GetModifier(0), high);
  EXPECT_EQ(d->GetModifier(1), low);
  EXPECT_EQ(d->GetModifier(2), nullptr);
  EXPECT_EQ(d->FindBaseObject(), box);

  auto* sbox = dynamic_cast<SimpleObject*>(box);
  sbox->UpdateMesh(0);
  // Kept as a value, so a later write into the base mesh would show up in the comparison.
  const Point3 base0 = sbox->mesh.verts[0];
  ObjectState os = d->Eval(0);
  ASSERT_NE(os.obj, box);
  // Both offsets add up to (1, 0, 10), which shows that both modifiers ran.
  EXPECT_EQ(firstVert(os), base0 + Point3(1.0f, 0.0f, 10.0f));
  EXPECT_EQ(sbox->mesh.verts[0], base0) << "the base object is never modified";
  // What the top modifier receives: the base moved by the bottom one.
  EXPECT_EQ(firstVert(d->Eval(0, 0)), base0 + Point3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(d->Eval(0, 1).obj, box) << "the lowest modifier receives the base object";

  // A changed parameter reaches the result; a disabled modifier is skipped.
  set(high, u"offset", Point3(0.0f, 0.0f, 20.0f));
  EXPECT_EQ(firstVert(d->Eval(0)), base0 + Point3(1.0f, 0.0f, 20.0f));
  low->DisableMod();
  EXPECT_EQ(firstVert(d->Eval(0)), base0 + Point3(0.0f, 0.0f, 20.0f));
  // Switched back on because the conversion and render checks below expect both offsets.
  low->EnableMod();

  // Conversion hands out a copy; the pipeline's own object stays.
  Object* conv = d->ConvertToType(0, triObjectClassID);
  ASSERT_NE(conv, nullptr);
  // The caller deletes the conversion result, so it must not be the object the pipeline keeps for
  // reuse.
  EXPECT_NE(conv, d->Eval(0).obj);
  EXPECT_EQ(firstVert(ObjectState(conv)), base0 + Point3(1.0f, 0.0f, 20.0f));
  conv->DeleteThis();
  BOOL needDelete = TRUE;
  View view;
  Mesh* rm = d->GetRenderMesh(0, nullptr, view, needDelete);
  ASSERT_NE(rm, nullptr);
  EXPECT_FALSE(needDelete);
  EXPECT_EQ(rm->verts[0], base0 + Point3(1.0f, 0.0f, 20.0f));

  // Index 0 is the upper offset, so the offset of 1 in x remains.
  d->DeleteModifier(0);
  EXPECT_EQ(d->NumModifiers(), 1);
  EXPECT_EQ(firstVert(d->Eval(0)), base0 + Point3(1.0f, 0.0f, 0.0f));
}

TEST(DerivedObjects, NestFindTheirBaseAndNarrowValidity) {
  auto* box = createAs<Object>(u"Box");
  IDerivedObject* inner = CreateDerivedObject(box);
  auto* off = createAs<Modifier>(u"Offset");
  set(off, u"offset", Point3(0.0f, 5.0f, 0.0f));
  inner->AddModifier(off);
  Owned outer(CreateDerivedObject(inner));
  auto* d = dynamic_cast<IDerivedObject*>(outer.get());
  auto* window = new WindowMod();
  Matrix3 gizmo = TransMatrix(Point3(1.0f, 2.0f, 3.0f));
  // The context points at a local matrix. The checks below read it back through the stack by
  // value, and the place they read is the stack's own context.
  ModContext mc(&gizmo, nullptr, nullptr);
  d->AddModifier(window, &mc);
  EXPECT_EQ(d->FindBaseObject(), box);
  EXPECT_EQ(d->GetObjRef(), inner);

  ObjectState os = d->Eval(50);
  ASSERT_NE(os.obj, nullptr);
  EXPECT_TRUE(window->seenTM) << "the modifier gets its context";
  ASSERT_NE(d->GetModContext(0)->tm, nullptr);
  EXPECT_EQ(d->GetModContext(0)->tm->GetTrans(), Point3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(firstVert(os).y, dynamic_cast<SimpleObject*>(box)->mesh.verts[0].y + 5.0f)
      << "the inner stack applies first";
  // Only the two channels the modifier names take its interval.
  EXPECT_EQ(os.obj->ChannelValidity(50, ChannelIndex(GEOM_CHANNEL)), Interval(0, 100));
  EXPECT_EQ(os.obj->ChannelValidity(50, ChannelIndex(TEXMAP_CHANNEL)), Interval(0, 100));
  EXPECT_EQ(os.obj->ChannelValidity(50, ChannelIndex(TOPO_CHANNEL)), FOREVER) << "channels it does not change";
  // The whole object holds only as long as its shortest-lived channel.
  EXPECT_EQ(d->ObjectValidity(50), Interval(0, 100));
  // Evaluations inside the interval come from the cache; outside rebuild.
  const int calls = window->calls;
  d->Eval(70);
  EXPECT_EQ(window->calls, calls);
  d->Eval(200);
  // Time 200 lies outside [0, 100], so the modifier runs exactly once more.
  EXPECT_EQ(window->calls, calls + 1);
}

TEST(Modifiers, BaseDataSavesAheadOfTheClassesOwn) {
  // The second round leaves out the base data: the class's own value must still load, and the base
  // settings keep their defaults.
  for (bool withBase : {true, false}) {
    SCOPED_TRACE(withBase ? "with base data" : "without base data");
    WindowMod m;
    m.withBase = withBase;
    m.SetName(MSTR(u"Lifted"));
    m.DisableMod();
    m.DisableModInRender();
    m.value = 42;
    MemorySave s;
    ASSERT_EQ(m.Save(&s), IO_OK);
    WindowMod back;
    MemoryLoad l(s.Bytes().data(), s.Bytes().size());
    ASSERT_EQ(back.Load(&l), IO_OK);
    EXPECT_EQ(back.value, 42) << "the class's own chunk is not taken by the base";
    EXPECT_EQ(back.GetName() == MSTR(u"Lifted"), withBase);
    // IsEnabled must come back as FALSE only if the base data was saved; a new modifier starts
    // enabled.
    EXPECT_EQ(back.IsEnabled(), withBase ? FALSE : TRUE);
    EXPECT_EQ(back.IsEnabledInRender(), withBase ? FALSE : TRUE);
    // The switch for the views is separate and was not touched, so it stays on in both rounds.
    EXPECT_TRUE(back.IsEnabledInViews());
  }
  // A clone carries the base data.
  auto* off = createAs<Modifier>(u"Offset");
  Owned owned(off);
  off->SetName(MSTR(u"Up"));
  off->DisableMod();
  Owned copy(CloneRefHierarchy(off));
  auto* c = dynamic_cast<Modifier*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->GetName() == MSTR(u"Up"));
  EXPECT_FALSE(c->IsEnabled());
  EXPECT_EQ(c->SuperClassID(), OSM_CLASS_ID);
}

TEST(DerivedObjects, CloneAndPersistTheirStack) {
  auto* box = createAs<Object>(u"Box");
  Owned derived(CreateDerivedObject(box));
  auto* d = dynamic_cast<IDerivedObject*>(derived.get());
  auto* off = createAs<Modifier>(u"Offset");
  set(off, u"offset", Point3(0.0f, 0.0f, 3.0f));
  Box3 mcBox(Point3(-1, -1, -1), Point3(1, 1, 1));
  // Only the box is given. The missing transform has to come back as null after loading, not as an
  // identity matrix.
  ModContext mc(nullptr, &mcBox, nullptr);
  d->AddModifier(off, &mc);
  Owned copy(CloneRefHierarchy(derived.get()));
  auto* c = dynamic_cast<IDerivedObject*>(copy.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->NumModifiers(), 1);
  // The whole tree is cloned: the modifier and the base object below are new objects too.
  EXPECT_NE(c->GetModifier(0), off);
  EXPECT_NE(c->GetObjRef(), box);
  // The clone carries the context over as well, which is data of the stack and not a reference.
  ASSERT_NE(c->GetModContext(0)->box, nullptr);
  EXPECT_EQ(c->GetModContext(0)->box->pmax, Point3(1, 1, 1));
  EXPECT_EQ(firstVert(c->Eval(0)), firstVert(d->Eval(0)));

  // The stack's own data: one context per modifier; damaged data refused.
  MemorySave s;
  ASSERT_EQ(d->Save(&s), IO_OK);
  Owned back(CreateDerivedObject());
  auto* b = dynamic_cast<IDerivedObject*>(back.get());
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  ASSERT_EQ(b->Load(&l), IO_OK);
  // One slot for the base object and one for the modifier. The stack's own data restores the
  // number of slots.
  EXPECT_EQ(b->NumRefs(), 2);
  ASSERT_NE(b->GetModContext(0), nullptr);
  ASSERT_NE(b->GetModContext(0)->box, nullptr);
  EXPECT_EQ(b->GetModContext(0)->box->pmin, Point3(-1, -1, -1));
  EXPECT_EQ(b->GetModContext(0)->tm, nullptr);
  std::vector<unsigned char> lying = s.Bytes();
  // The offset relies on where Save puts the count, so a change to the chunk order or header moves
  // the byte this has to hit. The bytes are a copy, so the good data stays as it was.
  lying[6] = 9;  // the count chunk says 9 modifiers, one context follows
  Owned refused(CreateDerivedObject());
  MemoryLoad l2(lying.data(), lying.size());
  EXPECT_EQ(dynamic_cast<Object*>(refused.get())->Load(&l2), IO_ERROR);
  // The refused load added no modifier slots; only the one for the base object is there.
  EXPECT_EQ(refused->NumRefs(), 1);
}

TEST(Objects, WorldBoxesFollowTheNode) {
  auto* box = createAs<Object>(u"Box");
  Owned ownedBox(box);
  auto* node = new INode();
  Owned owned(node);
  node->SetNodeTM(0, TransMatrix(Point3(10.0f, 0.0f, 0.0f)));
  Box3 w;
  box->GetWorldBoundBox(0, node, nullptr, w);
  // The default box spans -5 to 5 in x, and the node's shift of 10 turns that into 5 to 15.
  EXPECT_EQ(w.pmin, Point3(5.0f, -5.0f, 0.0f));
  EXPECT_EQ(w.pmax, Point3(15.0f, 5.0f, 10.0f));
  box->GetWorldBoundBox(0, nullptr, nullptr, w);
  EXPECT_EQ(w.pmin, Point3(-5.0f, -5.0f, 0.0f)) << "without a node: the local box";
  Matrix3 scale = ScaleMatrix(Point3(2.0f, 1.0f, 1.0f));
  box->GetDeformBBox(0, w, &scale);
  // The scale is applied to the box: 5 * 2 = 10 in x, with y and z as before.
  EXPECT_EQ(w.pmax, Point3(10.0f, 5.0f, 10.0f));
}

TEST(Primitives, AnimatedParametersNarrowTheMeshValidityThroughThePipeline) {
  auto* box = createAs<Object>(u"Box");
  // Values set in animate mode become keys at their times; outside it the second call would only
  // replace the first value.
  AnimateOn();
  set(box, u"width", 10.0f, 0);
  set(box, u"width", 20.0f, 1600);
  AnimateOff();
  Owned derived(CreateDerivedObject(box));
  auto* d = dynamic_cast<IDerivedObject*>(derived.get());
  d->AddModifier(createAs<Modifier>(u"Offset"));
  auto width = [&](TimeValue t) {
    const Box3 b = dynamic_cast<TriObject*>(d->Eval(t).obj)->GetMesh().getBoundingBox();
    return b.pmax.x - b.pmin.x;
  };
  EXPECT_EQ(width(0), 10.0f);
  // Between two keys the width keeps changing, so the interval must leave out both key times.
  const Interval between = d->ObjectValidity(800);
  EXPECT_TRUE(between.InInterval(800));
  EXPECT_FALSE(between.InInterval(0));
  EXPECT_FALSE(between.InInterval(1600));
  // The offset is not keyed and narrows nothing, so the stack holds exactly as long as its base.
  EXPECT_EQ(dynamic_cast<SimpleObject*>(box)->ObjectValidity(800), between);
  const float w800 = width(800), w1200 = width(1200);
  EXPECT_GT(w800, 10.0f);
  // Both times lie between the keys, so equal widths would mean the result for 800 was served
  // again at 1200. Only the order is checked, as the curve between the keys is left open.
  EXPECT_LT(w800, w1200) << "a cached result is not reused outside its validity";
  EXPECT_EQ(width(1600), 20.0f);
  // After the last key the value holds: one evaluation serves from there on.
  const Interval after = d->ObjectValidity(2000);
  EXPECT_TRUE(after.InInterval(1600) && after.InInterval(100000));
}

namespace {
// An object that converts to a mesh object it makes for each request.
class Converting : public GeomObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x99, 0x99); }
  // Returns the object itself, not a mesh, so a render mesh can only come from the conversion.
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int CanConvertToType(Class_ID t) override { return t == triObjectClassID; }
  Object* ConvertToType(TimeValue, Class_ID t) override {
    if (t != triObjectClassID) return nullptr;
    // Made anew for each call, so the result belongs to the caller.
    TriObject* tri = CreateNewTriObject();
    tri->GetMesh().setNumVerts(3);
    tri->GetMesh().setVert(2, Point3(0.0f, 0.0f, 7.0f));
    return tri;
  }
};
}  // namespace

TEST(Objects, RenderMeshOfAConvertingObjectIsTheCallersToDelete) {
  Converting c;
  // Starts as FALSE so that the TRUE below has to be written by the call.
  BOOL needDelete = FALSE;
  View view;
  Mesh* m = c.GetRenderMesh(0, nullptr, view, needDelete);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(needDelete);
  EXPECT_EQ(m->verts[2], Point3(0.0f, 0.0f, 7.0f));
  // The caller deletes the mesh itself, so it has to be a heap object apart from the TriObject
  // made during the conversion.
  delete m;
  // Objects that convert to nothing have no render mesh.
  struct Plain : HelperObject {};
  Plain helper;
  // Set again, since a null result must also clear the flag.
  needDelete = TRUE;
  EXPECT_EQ(helper.GetRenderMesh(0, nullptr, view, needDelete), nullptr);
  EXPECT_FALSE(needDelete);
  EXPECT_EQ(helper.Eval(0).obj, &helper);
  EXPECT_FALSE(helper.IsRenderable());
}

TEST(Objects, StatesComposeWorldSpaceTransforms) {
  ObjectState os;
  EXPECT_TRUE(os.TMIsIdentity());
  EXPECT_EQ(os.GetTM(), nullptr);
  EXPECT_EQ(os.Validity(0), NEVER) << "no object, no validity";
  TriObject tri;
  // The state holds a bare pointer to an object on the stack and does not delete it.
  os.obj = &tri;
  EXPECT_EQ(os.Validity(0), FOREVER);
  // The first transform applied acts first on the points.
  os.ApplyTM(TransMatrix(Point3(1.0f, 0.0f, 0.0f)), Interval(0, 100));
  os.ApplyTM(ScaleMatrix(Point3(2.0f, 2.0f, 2.0f)), Interval(50, 200));
  ASSERT_NE(os.GetTM(), nullptr);
  // The origin moves to (1, 0, 0) and is then scaled to (2, 0, 0); in the other order it would end
  // at (1, 0, 0).
  EXPECT_EQ(os.GetTM()->PointTransform(Point3(0.0f, 0.0f, 0.0f)), Point3(2.0f, 0.0f, 0.0f));
  // The overlap of [0, 100] and [50, 200]. The object's validity below is cut to it as well.
  EXPECT_EQ(os.tmValid(), Interval(50, 100));
  EXPECT_EQ(os.Validity(60), Interval(50, 100));
  // A null transform brings back the identity and drops the narrowed interval.
  os.SetTM(nullptr, FOREVER);
  EXPECT_TRUE(os.TMIsIdentity());
  EXPECT_EQ(os.tmValid(), FOREVER);
}

namespace {
// Takes any object as it is and counts what it was given.
class AnyMod : public Modifier {
 public:
  Class_ID ClassID() override { return Class_ID(0x78, 0x78); }
  // InputType is left as inherited, so the object arrives unconverted, whatever its class.
  void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*) override { seen = os->obj; }
  Object* seen = nullptr;
};
}  // namespace

TEST(DerivedObjects, ModifiersOfAnyObjectWorkOnACopyOfTheBase) {
  auto* sphere = createAs<Object>(u"Sphere");
  Owned derived(CreateDerivedObject(sphere));
  auto* d = dynamic_cast<IDerivedObject*>(derived.get());
  auto* any = new AnyMod();
  d->AddModifier(any);
  ObjectState os = d->Eval(0);
  ASSERT_NE(any->seen, nullptr);
  EXPECT_NE(any->seen, sphere) << "the base is copied, never handed to a modifier";
  EXPECT_EQ(any->seen->ClassID(), SPHERE_CLASS_ID);
  // The modifier worked on the very object the pipeline returns, not on a further copy.
  EXPECT_EQ(os.obj, any->seen);
  // The copy is a whole object: its own block, its own mesh.
  ASSERT_NE(os.obj->GetParamBlock(0), nullptr);
  EXPECT_NE(os.obj->GetParamBlock(0), sphere->GetParamBlock(0));
  set(sphere, u"segs", 8);
  os = d->Eval(0);
  // Eight segments make four bands and three rings, so 2 * 8 * 3 = 48 faces. A copy kept from
  // before the change would still have 960.
  EXPECT_EQ(dynamic_cast<SimpleObject*>(os.obj)->mesh.getNumFaces(), 2 * 8 * 3);
}
