/*
 * Defines the sphere, cylinder and box gizmo helpers as one class, AtmosGizmo, told apart by a
 * kind number. Each shape has a descriptor whose maker passes the kind, and a parameter block tied
 * to that descriptor; the gizmo's constructor gets its block through the descriptor. The objects
 * below are initialised in the order they are written, so descriptors come before the blocks that
 * point to them and the registrar comes last.
 */
#include "max/scene/atmosgizmos.h"

#include "blockobject.h"
#include "max/core/classdesc.h"
#include "max/scene/object.h"

namespace {

// One set of ids serves the three blocks, each using the ones it needs: height is 4 for both
// cylinder and box, and the sphere has no height.
enum { gz_radius = 0, gz_hemisphere = 1, gz_length = 2, gz_width = 3, gz_height = 4 };

class AtmosGizmo : public BlockObject<HelperObject> {
 public:
  AtmosGizmo(BlockObjectClassDesc* cd, int kind) : BlockObject(cd), kind_(kind) {}
  void InitNodeName(MSTR& s) override { s = GetObjectName(); }
  // The kind needs no copying: the clone is created by the same descriptor, whose maker passes the
  // same number.
  RefTargetHandle Clone(RemapDir& remap) override { return cloneBlockObject<AtmosGizmo>(remap); }
  int kind() const { return kind_; }

 private:
  int kind_;  // 0 sphere, 1 cylinder, 2 box
};

BlockObjectClassDesc sphereGizmoDesc(u"SphereGizmo", HELPER_CLASS_ID, SPHEREGIZMO_CLASSID, u"Atmospheric Apparatus",
                                     [](BlockObjectClassDesc* cd) -> void* {
                                       // Converted to Animatable* before it becomes void*, because
                                       // cloneBlockObject casts the result of Create back to
                                       // exactly that type.
                                       return static_cast<Animatable*>(new AtmosGizmo(cd, 0));
                                     });
BlockObjectClassDesc cylGizmoDesc(u"CylGizmo", HELPER_CLASS_ID, CYLGIZMO_CLASSID, u"Atmospheric Apparatus",
                                  [](BlockObjectClassDesc* cd) -> void* {
                                    return static_cast<Animatable*>(new AtmosGizmo(cd, 1));
                                  });
BlockObjectClassDesc boxGizmoDesc(u"BoxGizmo", HELPER_CLASS_ID, BOXGIZMO_CLASSID, u"Atmospheric Apparatus",
                                  [](BlockObjectClassDesc* cd) -> void* {
                                    return static_cast<Animatable*>(new AtmosGizmo(cd, 2));
                                  });

ParamBlockDesc2 sphereGizmoBlock(0, u"SphereGizmo parameters", 0, &sphereGizmoDesc, P_AUTO_CONSTRUCT, 0,
                                 [](ParamBlockDesc2& b) {
                                   b.param<TYPE_WORLD>(gz_radius, u"radius", P_ANIMATABLE, 0).def(50.0).range(0.0, 1e9);
                                   // Unlike the radius, this one is not flagged animatable.
                                   b.param<TYPE_BOOL>(gz_hemisphere, u"hemisphere", 0, 0).def(FALSE);
                                 });
ParamBlockDesc2 cylGizmoBlock(0, u"CylGizmo parameters", 0, &cylGizmoDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_WORLD>(gz_radius, u"radius", P_ANIMATABLE, 0).def(50.0).range(0.0, 1e9);
  b.param<TYPE_WORLD>(gz_height, u"height", P_ANIMATABLE, 0).def(100.0).range(0.0, 1e9);
});
ParamBlockDesc2 boxGizmoBlock(0, u"BoxGizmo parameters", 0, &boxGizmoDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_WORLD>(gz_length, u"length", P_ANIMATABLE, 0).def(100.0).range(0.0, 1e9);
  b.param<TYPE_WORLD>(gz_width, u"width", P_ANIMATABLE, 0).def(100.0).range(0.0, 1e9);
  b.param<TYPE_WORLD>(gz_height, u"height", P_ANIMATABLE, 0).def(100.0).range(0.0, 1e9);
});

struct Registrar {
  Registrar() {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    for (ClassDesc* cd : {static_cast<ClassDesc*>(&sphereGizmoDesc), static_cast<ClassDesc*>(&cylGizmoDesc),
                          static_cast<ClassDesc*>(&boxGizmoDesc)})
      dir.AddClass(cd, MSTR(u"host"));
  }
} registrar;

}  // namespace
