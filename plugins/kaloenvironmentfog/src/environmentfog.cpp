#include "environmentfog.h"

#include <algorithm>
#include <cmath>

#include "atmosscaffold/gizmolist.h"
#include "fogscatter.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"

namespace KaloFog {
KaloEnvironmentFog::KaloEnvironmentFog() { fogClassDesc()->MakeAutoParamBlocks(this); }

KaloEnvironmentFog::~KaloEnvironmentFog() { DeleteAllRefs(); }

Animatable* KaloEnvironmentFog::SubAnim(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
MSTR KaloEnvironmentFog::SubAnimName(int i) { return i == 0 ? u"Parameters" : i == 1 ? u"Nodes" : u""; }
IParamBlock2* KaloEnvironmentFog::GetParamBlock(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
IParamBlock2* KaloEnvironmentFog::GetParamBlockByID(BlockID id) {
  if (mainBlock && mainBlock->ID() == id) return mainBlock;
  if (nodeBlock && nodeBlock->ID() == id) return nodeBlock;
  return nullptr;
}
RefTargetHandle KaloEnvironmentFog::GetReference(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
void KaloEnvironmentFog::SetReference(int i, RefTargetHandle t) {
  if (i == 0) mainBlock = static_cast<IParamBlock2*>(t);
  if (i == 1) nodeBlock = static_cast<IParamBlock2*>(t);
}

RefTargetHandle KaloEnvironmentFog::Clone(RemapDir& remap) {
  auto* fog = new KaloEnvironmentFog();
  fog->ReplaceReference(0, remap.CloneRef(mainBlock));
  fog->ReplaceReference(1, remap.CloneRef(nodeBlock));
  BaseClone(this, fog, remap);
  return fog;
}

int KaloEnvironmentFog::NumGizmos() { return KaloAtmos::gizmoCount(nodeBlock, gizmos); }
INode* KaloEnvironmentFog::GetGizmo(int i) { return KaloAtmos::gizmoAt(nodeBlock, gizmos, i); }
void KaloEnvironmentFog::DeleteGizmo(int i) { KaloAtmos::deleteGizmo(nodeBlock, gizmos, i); }
void KaloEnvironmentFog::InsertGizmo(int i, INode* node) { KaloAtmos::insertGizmo(nodeBlock, gizmos, i, node); }

BOOL KaloEnvironmentFog::OKGizmo(INode* node) {
  if (!node || !nodeBlock || KaloAtmos::listsGizmo(nodeBlock, gizmos, node)) return FALSE;
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  const Class_ID id = obj->ClassID();
  if (id == kSphereGizmoClassId || id == kCylinderGizmoClassId || id == kBoxGizmoClassId) return TRUE;
  if (obj->IsParticleSystem()) return TRUE;
  return obj->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}

void KaloEnvironmentFog::AppendGizmo(INode* node) {
  if (!OKGizmo(node)) return;
  const int n = nodeBlock->Append(gizmos, 1);
  nodeBlock->SetValue(gizmos, 0, node, n);
  const float g = mainBlock->GetFloat(gizmo_falloff_radius, 0);
  const int k = nodeBlock->Append(per_gizmo_fadeout, 1);
  nodeBlock->SetValue(per_gizmo_fadeout, 0, -g - 1.0f, k);
}

int KaloEnvironmentFog::getGizmoFadeout(int gizmoIndex, int& enabled, float& radius) {
  if (gizmoIndex == -1) {
    enabled = 0;
    radius = cachedFalloffRadius;
    return enabled;
  }
  if (gizmoIndex >= 0 && nodeBlock && gizmoIndex < nodeBlock->Count(per_gizmo_fadeout)) {
    const float x = nodeBlock->GetFloat(per_gizmo_fadeout, 0, gizmoIndex);
    enabled = x >= 0.0f ? 1 : 0;
    // (An entry between -1 and 0, set only by a script, reads as radius 0.)
    radius = enabled ? x : std::max(0.0f, -x - 1.0f);
  }
  return enabled;
}

int KaloEnvironmentFog::RenderBegin(TimeValue, ULONG) { return 0; }
int KaloEnvironmentFog::RenderEnd(TimeValue) {
  shapes.clear();
  boxTree.clear();
  return 0;
}

void KaloEnvironmentFog::Update(TimeValue t, Interval&) {
  FogFrameSettings s;
  s.extinction = 1.0f / std::max(1e-6f, mainBlock->GetFloat(fog_distance, t));
  s.fogColor = mainBlock->GetColor(fog_color, t);
  s.emissionColor = mainBlock->GetColor(fog_emission, t);
  s.cutoffThreshold = mainBlock->GetFloat(cutoff_threshold, t);
  s.scatterBounces = mainBlock->GetInt(scatter_bounces, t);
  s.scatterGI = mainBlock->GetInt(scatter_gi, t) != 0;
  s.subdivs = mainBlock->GetInt(subdivs, t);
  s.stepSize = mainBlock->GetFloat(step_size, t);
  s.maxSteps = mainBlock->GetInt(max_steps, t);
  s.falloffMode = mainBlock->GetInt(gizmo_falloff_mode, t);
  s.mergeMode = mainBlock->GetInt(gizmo_merge_mode, t) == 1 ? kBlend : kOverlap;
  s.affectBackground = mainBlock->GetInt(affect_background, t) != 0;
  s.affectReflections = mainBlock->GetInt(affect_reflections, t) != 0;
  s.affectRefractions = mainBlock->GetInt(affect_refractions, t) != 0;
  s.affectShadows = mainBlock->GetInt(affect_shadows, t) != 0;
  s.affectGI = mainBlock->GetInt(affect_GI, t) != 0;
  s.affectCamera = mainBlock->GetInt(affect_camera, t) != 0;
  settings = s;
  cachedFalloffRadius = mainBlock->GetFloat(gizmo_falloff_radius, t);

  shapes.clear();
  for (int i = 0; i < NumGizmos(); i++) {
    INode* node = nodeBlock->GetINode(gizmos, t, i);
    if (!node) continue;
    Object* obj = node->EvalWorldState(t).obj;
    if (!obj) continue;
    const Class_ID id = obj->ClassID();
    std::unique_ptr<KEFGizmoInfoBase> g;
    if (id == kSphereGizmoClassId) {
      auto sphere = std::make_unique<KEFGizmoSphere>();
      sphere->radius = KaloAtmos::gizmoSize(obj, u"radius", t);
      g = std::move(sphere);
    } else if (id == kCylinderGizmoClassId) {
      auto cyl = std::make_unique<KEFGizmoCylinder>();
      cyl->radius = KaloAtmos::gizmoSize(obj, u"radius", t);
      cyl->height = KaloAtmos::gizmoSize(obj, u"height", t);
      g = std::move(cyl);
    } else if (id == kBoxGizmoClassId) {
      auto box = std::make_unique<KEFGizmoBox>();
      box->length = KaloAtmos::gizmoSize(obj, u"length", t);
      box->width = KaloAtmos::gizmoSize(obj, u"width", t);
      box->height = KaloAtmos::gizmoSize(obj, u"height", t);
      g = std::move(box);
    } else if (obj->CanConvertToType(triObjectClassID)) {
      // Any other geometry bounds the fog by its mesh, in its own space.
      auto mesh = std::make_unique<KEFGizmoMesh>();
      Object* converted = obj->ConvertToType(t, triObjectClassID);
      if (auto* tri = dynamic_cast<TriObject*>(converted)) {
        const Mesh& m = tri->GetMesh();
        for (int f = 0; f < m.getNumFaces(); f++) {
          const Face& face = m.faces[f];
          mesh->addFace(m.getVert(int(face.v[0])), m.getVert(int(face.v[1])), m.getVert(int(face.v[2])), f);
        }
      }
      if (converted && converted != obj) converted->DeleteMe();
      mesh->build();
      g = std::move(mesh);
    } else {
      continue;  // (Particle systems are not shaped yet.)
    }
    g->nodeIndex = i;
    g->worldToGizmo = node->GetObjectTM(t).Inverse();
    int own = 0;
    float radius = cachedFalloffRadius;
    getGizmoFadeout(i, own, radius);
    g->falloffRadius = own ? radius : cachedFalloffRadius;
    shapes.push_back(std::move(g));
  }
  if (NumGizmos() == 0) {
    // Without gizmos the fog fills everything below fog_height.
    auto box = std::make_unique<KEFGizmoBoundaryBox>();
    const double big = 1e30;
    box->boxMin[0] = box->boxMin[1] = box->boxMin[2] = -big;
    box->boxMax[0] = box->boxMax[1] = big;
    box->boxMax[2] = mainBlock->GetFloat(fog_height, t);
    box->falloffRadius = cachedFalloffRadius;
    shapes.push_back(std::move(box));
  }
  // The box tree over every shape that has a finite box; a shape without
  // one leaves the walk to every shape.
  std::vector<GizmoBoxItem> items;
  bool all = true;
  for (size_t i = 0; i < shapes.size(); i++) {
    GizmoBoxItem it;
    it.index = int(i);
    if (!worldBoxOf(*shapes[i], it)) {
      all = false;
      break;
    }
    items.push_back(it);
  }
  if (all && shapes.size() >= GizmoBoxTree::kLeafItems)
    boxTree.build(std::move(items));
  else
    boxTree.clear();
}

void KaloEnvironmentFog::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                               BOOL isBG) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc || shapes.empty()) return;
  FogRay ray;
  ray.flags = rc->rayFlags;
  ray.depth = rc->rayDepth;
  ray.isBG = isBG != FALSE;
  ray.shadowMode = sc.mode == SCMODE_SHADOW;
  // (The renderer tells a shadow ray by the context's mode as well.)
  if (ray.shadowMode) ray.flags |= KUtils::rayflags::kShadow;
  if (!isRayAffected(settings, ray)) return;
  const Point3 w0 = sc.PointTo(p0, REF_WORLD), w1 = sc.PointTo(p1, REF_WORLD);
  const bool shadow = ray.shadowMode || (ray.flags & KUtils::rayflags::kShadow);
  // Scattering is gathered while both bounce counters are below
  // scatter_bounces, and on GI rays only with scatter_gi on.
  const bool gather = !shadow && rc->diffuseDepth < settings.scatterBounces &&
                      rc->scatterDepth < settings.scatterBounces && !((ray.flags & 0x10) && !settings.scatterGI);
  ScatterFn scatter;
  PointLightFn pointLight;
  if (gather && rc->getSamplingMode() != 3) {
    pointLight = [this, rc](const WorldPoint& p, const Color& albedo) {
      return scatterAt(*rc, p, albedo, settings.scatterGI);
    };
  }
  if (gather) {
    const int n = rc->getSamplingMode() == 3 ? 0 : settings.subdivs * settings.subdivs;
    scatter = [this, rc, n](const WorldPoint& a, const WorldPoint& b, double sigma) {
      return scatterStretch(*rc, a, b, sigma, settings.fogColor, n, settings.scatterGI);
    };
  }
  const FogResult r =
      shadeSegment(settings, shapes, {w0.x, w0.y, w0.z}, {w1.x, w1.y, w1.z}, shadow, scatter, pointLight, &boxTree);
  trans = r.transmittance;
  if (!shadow) color = r.color;
}

}  // namespace KaloFog
