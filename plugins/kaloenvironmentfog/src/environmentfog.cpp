/*
 * Fills gizmo volumes, or everything below a height, with fog that the renderer shades one ray
 * segment at a time. Two parameter blocks hold the user's values: one for the medium, one for the
 * gizmo and light lists. Update runs first in a frame and turns both into plain settings, shapes,
 * a light list and a box tree. Shade then reads that state for each segment, picks the sampling
 * callbacks that suit the ray and leaves the integration to shadeSegment. RenderEnd drops the
 * shapes, so Update has to run again before Shade has any effect.
 */
#include "environmentfog.h"

#include <algorithm>
#include <cmath>

#include "atmosscaffold/gizmolist.h"
#include "fogdialog.h"
#include "fogscatter.h"
#include "kalo/core.h"
#include "kalo/deepoutput.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "krender/globalcontext.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"
#include "max/shading/imtl.h"
#include "particlesystems.h"

namespace KaloFog {
KaloEnvironmentFog::KaloEnvironmentFog() { fogClassDesc()->MakeAutoParamBlocks(this); }

// The references are released here and not left to a base class, because DeleteAllRefs works
// through this class's GetReference and SetReference, which can no longer be reached once the
// derived part is destroyed.
KaloEnvironmentFog::~KaloEnvironmentFog() {
  forgetFog(this);
  DeleteAllRefs();
}

SFXParamDlg* KaloEnvironmentFog::CreateParamDialog(IRendParams* ip) { return new KaloEnvFogParamDlg(this, ip); }

RefResult KaloEnvironmentFog::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                               BOOL) {
  // Other messages need no work here: the handlers below follow parameter edits, which arrive as
  // REFMSG_CHANGE.
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // The second test matters when a block is unset: a null target would equal the null pointer, and
  // the block would then be dereferenced.
  if (target == mainBlock && mainBlock)
    mainBlockChanged(*this, mainBlock->LastNotifyParamID());
  else if (target == nodeBlock && nodeBlock) {
    // For a table parameter the block also reports which entry changed; -1 is the starting value
    // for a change without an entry.
    int entry = -1;
    const ParamID id = nodeBlock->LastNotifyParamID(entry);
    nodeBlockChanged(*this, id, entry);
  }
  return REF_SUCCEED;
}

// Index 0 is the main block and 1 the node block here, in GetParamBlock, in the reference methods
// and in Clone. Changing the order in one place means changing it in all of them.
Animatable* KaloEnvironmentFog::SubAnim(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
MSTR KaloEnvironmentFog::SubAnimName(int i) { return i == 0 ? u"Parameters" : i == 1 ? u"Nodes" : u""; }
IParamBlock2* KaloEnvironmentFog::GetParamBlock(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
IParamBlock2* KaloEnvironmentFog::GetParamBlockByID(BlockID id) {
  if (mainBlock && mainBlock->ID() == id) return mainBlock;
  if (nodeBlock && nodeBlock->ID() == id) return nodeBlock;
  return nullptr;
}
RefTargetHandle KaloEnvironmentFog::GetReference(int i) { return i == 0 ? mainBlock : i == 1 ? nodeBlock : nullptr; }
// This just stores the pointer. Replacing a block goes through ReplaceReference, as in Clone, so
// that the reference links are kept up to date.
void KaloEnvironmentFog::SetReference(int i, RefTargetHandle t) {
  if (i == 0) mainBlock = static_cast<IParamBlock2*>(t);
  if (i == 1) nodeBlock = static_cast<IParamBlock2*>(t);
}

// The constructor has already given the copy default blocks, and ReplaceReference swaps them for
// clones of this effect's own. Cloning through remap keeps one copy per object when several things
// are cloned together.
RefTargetHandle KaloEnvironmentFog::Clone(RemapDir& remap) {
  auto* fog = new KaloEnvironmentFog();
  fog->ReplaceReference(0, remap.CloneRef(mainBlock));
  fog->ReplaceReference(1, remap.CloneRef(nodeBlock));
  BaseClone(this, fog, remap);
  return fog;
}

// The gizmo calls work directly on the gizmos table of the node block. The frame's shapes are a
// separate snapshot, so an edit to the list shows in shading after the next Update.
int KaloEnvironmentFog::NumGizmos() { return KaloAtmos::gizmoCount(nodeBlock, gizmos); }
INode* KaloEnvironmentFog::GetGizmo(int i) { return KaloAtmos::gizmoAt(nodeBlock, gizmos, i); }
void KaloEnvironmentFog::DeleteGizmo(int i) { KaloAtmos::deleteGizmo(nodeBlock, gizmos, i); }
void KaloEnvironmentFog::InsertGizmo(int i, INode* node) { KaloAtmos::insertGizmo(nodeBlock, gizmos, i, node); }

// Refuses a null node and one that is already listed, then judges the object at the current scene
// time. Particle systems are accepted before the mesh test, so they need not be convertible to a
// mesh.
BOOL KaloEnvironmentFog::OKGizmo(INode* node) {
  if (!node || !nodeBlock || KaloAtmos::listsGizmo(nodeBlock, gizmos, node)) return FALSE;
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  const Class_ID id = obj->ClassID();
  if (id == kSphereGizmoClassId || id == kCylinderGizmoClassId || id == kBoxGizmoClassId) return TRUE;
  if (obj->IsParticleSystem()) return TRUE;
  return obj->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}

// Adds the node together with its fade-out entry. getGizmoFadeout looks entries up by gizmo index,
// so the two tables have to stay parallel. Passing OKGizmo also proves that nodeBlock is not null.
void KaloEnvironmentFog::AppendGizmo(INode* node) {
  if (!OKGizmo(node)) return;
  nodeBlock->Append(gizmos, 1, &node);
  const float g = mainBlock->GetFloat(gizmo_falloff_radius, 0);
  const int k = nodeBlock->Append(per_gizmo_fadeout, 1);
  // A negative entry means the gizmo's own fade-out is off while its radius is remembered as
  // -radius - 1. With a global radius of 10 the entry is -11, which getGizmoFadeout reads back as
  // off with radius 10. The extra 1 keeps a remembered radius of 0 apart from an enabled one.
  nodeBlock->SetValue(per_gizmo_fadeout, 0, -g - 1.0f, k);
}

int KaloEnvironmentFog::getGizmoFadeout(int gizmoIndex, int& enabled, float& radius) {
  // Index -1 stands for no particular gizmo and gives the global radius that the last Update
  // cached.
  if (gizmoIndex == -1) {
    enabled = 0;
    radius = cachedFalloffRadius;
    return enabled;
  }
  if (gizmoIndex >= 0 && nodeBlock && gizmoIndex < nodeBlock->Count(per_gizmo_fadeout)) {
    // An entry of 3 reads as enabled with radius 3, and -6 as disabled with radius 5. An index
    // beyond the table skips this block, so callers set their fallback values first.
    const float x = nodeBlock->GetFloat(per_gizmo_fadeout, 0, gizmoIndex);
    enabled = x >= 0.0f ? 1 : 0;
    // (An entry between -1 and 0, set only by a script, reads as radius 0.)
    radius = enabled ? x : std::max(0.0f, -x - 1.0f);
  }
  return enabled;
}

int KaloEnvironmentFog::RenderBegin(TimeValue, ULONG) { return 0; }
// The tree holds indices into shapes, so both are emptied together. Shade returns at once while
// shapes is empty.
int KaloEnvironmentFog::RenderEnd(TimeValue) {
  shapes.clear();
  boxTree.clear();
  pools.clear();
  return 0;
}

// Rebuilds what Shade reads for the frame. The order counts: useAllLights is set before
// gatherLights tests it, the cached radius before the shapes take it, and the tree comes last
// because it indexes the finished shapes.
void KaloEnvironmentFog::Update(TimeValue t, Interval&) {
  FogFrameSettings s;
  // Extinction is the inverse of the distance: a fog distance of 50 gives 0.02 per unit. The lower
  // limit turns a distance of 0 into a very dense fog of about 1e6 and avoids a division by zero.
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
  s.deepOutput = mainBlock->GetInt(deep_output, t) != 0;
  // A map counts while its switch is on; its amount is the multiplier / 100.
  const auto map = [&](ParamID id, ParamID on, ParamID amount, Texmap*& out, float& outAmount) {
    // A map that is switched off becomes null, the same as an empty slot, so later code has one
    // case to test.
    out = mainBlock->GetInt(on, t) ? mainBlock->GetTexmap(id, t) : nullptr;
    outAmount = mainBlock->GetFloat(amount, t) * 0.01f;
    if (out) {
      Interval v = FOREVER;
      // A texture map has to be updated for the time before it is evaluated. The validity interval
      // it returns is not used.
      out->Update(t, v);
    }
  };
  map(texmap_fog_density, texmap_fog_density_on, texmap_fog_density_multiplier, s.maps.density, s.maps.densityAmount);
  map(texmap_fog_color, texmap_fog_color_on, texmap_fog_color_multiplier, s.maps.color, s.maps.colorAmount);
  map(texmap_fog_emission, texmap_fog_emission_on, texmap_fog_emission_multiplier, s.maps.emission,
      s.maps.emissionAmount);
  s.maps.textureSamples = std::max(1, mainBlock->GetInt(texture_samples, t));
  s.maps.time = t;
  settings = s;
  useAllLights = nodeBlock->GetInt(use_all_lights, t) != 0;
  gatherLights();
  cachedFalloffRadius = mainBlock->GetFloat(gizmo_falloff_radius, t);

  // Under motion blur the gizmos stand where they are at the shutter's
  // opening and close, and rays meet them where they are at their time.
  const KUtils::KaloRenderGlobalContext* gc = KUtils::getRenderGlobalContext();
  motionBlur = gc && gc->frame.motionBlurOn && gc->frame.shutterClose > gc->frame.shutterOpen;
  // Without motion blur both ends collapse to t.
  shutterOpen = motionBlur ? gc->frame.shutterOpen : t;
  shutterClose = motionBlur ? gc->frame.shutterClose : t;

  // The old shapes go first, since the rest of this method only appends.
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
      const float r = sphere->radius;
      sphere->localBox = Box3(Point3(-r, -r, -r), Point3(r, r, r));
      g = std::move(sphere);
    } else if (id == kCylinderGizmoClassId) {
      auto cyl = std::make_unique<KEFGizmoCylinder>();
      cyl->radius = KaloAtmos::gizmoSize(obj, u"radius", t);
      cyl->height = KaloAtmos::gizmoSize(obj, u"height", t);
      cyl->localBox = Box3(Point3(-cyl->radius, -cyl->radius, 0.0f), Point3(cyl->radius, cyl->radius, cyl->height));
      g = std::move(cyl);
    } else if (id == kBoxGizmoClassId) {
      auto box = std::make_unique<KEFGizmoBox>();
      box->length = KaloAtmos::gizmoSize(obj, u"length", t);
      box->width = KaloAtmos::gizmoSize(obj, u"width", t);
      box->height = KaloAtmos::gizmoSize(obj, u"height", t);
      // Width runs along x and length along y, and the box stands on its base plane. Width 4,
      // length 6 and height 3 give corners (-2, -3, 0) and (2, 3, 3).
      box->localBox = Box3(Point3(-0.5f * box->width, -0.5f * box->length, 0.0f),
                           Point3(0.5f * box->width, 0.5f * box->length, box->height));
      g = std::move(box);
    } else if (obj->CanConvertToType(triObjectClassID)) {
      // Any other geometry bounds the fog by its mesh, in its own space.
      auto mesh = std::make_unique<KEFGizmoMesh>();
      Object* converted = obj->ConvertToType(t, triObjectClassID);
      // If the conversion gives no TriObject, the mesh shape stays without faces.
      if (auto* tri = dynamic_cast<TriObject*>(converted)) {
        const Mesh& m = tri->GetMesh();
        for (int f = 0; f < m.getNumFaces(); f++) {
          const Face& face = m.faces[f];
          mesh->addFace(m.getVert(int(face.v[0])), m.getVert(int(face.v[1])), m.getVert(int(face.v[2])), f);
        }
        for (int v = 0; v < m.getNumVerts(); v++) mesh->localBox += m.getVert(v);
      }
      // The conversion may return the object itself, which belongs to the scene; a separate result
      // is a temporary and is deleted here. The vertices have been copied by then.
      if (converted && converted != obj) converted->DeleteMe();
      // (Its face tree is built by the first ray that reaches it.)
      g = std::move(mesh);
    } else {
      // This is reached by objects that cannot become a mesh. Particle systems add their spheres
      // directly to shapes, so the common steps below are skipped for them.
      if (obj->IsParticleSystem() && mainBlock->GetInt(spherical_particles, t)) addParticleSpheres(node, i, t);
      continue;
    }
    g->nodeIndex = i;
    g->worldToGizmo = node->GetObjectTM(t).Inverse();
    // Replaces the transform and sizes just taken at t with those at the shutter's ends, so it has
    // to follow them.
    if (motionBlur && g->getType() <= 2) placeOverShutter(*g, node, obj);
    int own = 0;
    float radius = cachedFalloffRadius;
    getGizmoFadeout(i, own, radius);
    // A radius that is remembered but disabled is ignored here, and the global one applies.
    g->falloffRadius = own ? radius : cachedFalloffRadius;
    shapes.push_back(std::move(g));
  }
  // The test is on the shapes made, not on the nodes listed: a list whose nodes all gave nothing
  // also ends up here.
  if (shapes.empty()) {
    // Without gizmos the fog fills everything below fog_height.
    auto box = std::make_unique<KEFGizmoBoundaryBox>();
    const double big = 1e30;
    box->boxMin[0] = box->boxMin[1] = box->boxMin[2] = -big;
    box->boxMax[0] = box->boxMax[1] = big;
    box->boxMax[2] = mainBlock->GetFloat(fog_height, t);
    box->localBox = Box3(Point3(-1e18f, -1e18f, -1e18f), Point3(1e18f, 1e18f, float(box->boxMax[2])));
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
    // One shape without a finite box rules out the tree for the whole frame, because a walk
    // through the tree would miss that shape.
    if (!worldBoxOf(*shapes[i], it)) {
      all = false;
      break;
    }
    items.push_back(it);
  }
  // With fewer shapes than one leaf holds, a tree would save nothing. Clearing it also removes the
  // tree of the previous frame.
  if (all && shapes.size() >= GizmoBoxTree::kLeafItems)
    boxTree.build(std::move(items));
  else
    boxTree.clear();
}

namespace {
// Compares the three axis rows and the translation row with an absolute tolerance of 1e-6, so
// rounding noise between two evaluations does not count as motion.
bool sameTransform(const Matrix3& a, const Matrix3& b) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (std::fabs(a.GetRow(r)[c] - b.GetRow(r)[c]) > 1e-6f) return false;
  return true;
}
}  // namespace

// Stores the state at the opening in the normal fields and the state at the close in the End
// fields. A change of size alone, such as an animated radius, also marks the gizmo as moving.
void KaloEnvironmentFog::placeOverShutter(KEFGizmoInfoBase& g, INode* node, Object* obj) {
  const TimeValue t0 = shutterOpen, t1 = shutterClose;
  const Matrix3 n0 = node->GetObjectTM(t0), n1 = node->GetObjectTM(t1);
  bool moved = !sameTransform(n0, n1);
  const auto ends = [&](const MCHAR* name, float& start, float& end) {
    start = KaloAtmos::gizmoSize(obj, name, t0);
    end = KaloAtmos::gizmoSize(obj, name, t1);
    moved = moved || start != end;
  };
  if (auto* s = dynamic_cast<KEFGizmoSphere*>(&g)) {
    ends(u"radius", s->radius, s->radiusEnd);
  } else if (auto* b = dynamic_cast<KEFGizmoBox*>(&g)) {
    ends(u"length", b->length, b->lengthEnd);
    ends(u"width", b->width, b->widthEnd);
    ends(u"height", b->height, b->heightEnd);
  } else if (auto* c = dynamic_cast<KEFGizmoCylinder*>(&g)) {
    ends(u"radius", c->radius, c->radiusEnd);
    ends(u"height", c->height, c->heightEnd);
  }
  g.worldToGizmo = n0.Inverse();
  g.moving = moved ? 1 : 0;
  // The end transform is written just for moving gizmos, so check the moving flag before relying
  // on it.
  if (moved) g.worldToGizmoEnd = n1.Inverse();
}

void KaloEnvironmentFog::addParticleSpheres(INode* node, int nodeIndex, TimeValue t) {
  particleFlowLink().init();
  // Without the accessor the particles cannot be read, and the node adds no shapes.
  if (!particleFlowLink().accessor()) return;
  // The groups of the node's particle system: the node itself when it is a
  // group, else every group in the scene that names it.
  std::vector<IParticleGroup*> groups;
  if (IParticleGroup* g = getParticleGroup(node)) {
    groups.push_back(g);
  } else if (Interface* host = GetCOREInterface()) {
    // Walks the scene depth first with its own stack, so a deep hierarchy cannot exhaust the call
    // stack. Children are pushed last to first and therefore come off in scene order.
    std::vector<INode*> open{host->GetRootNode()};
    while (!open.empty()) {
      INode* n = open.back();
      open.pop_back();
      if (!n) continue;
      for (int c = n->NumberOfChildren() - 1; c >= 0; c--) open.push_back(n->GetChildNode(c));
      IParticleGroup* g = n != node ? getParticleGroup(n) : nullptr;
      if (g && g->GetParticleSystem() == node) groups.push_back(g);
    }
  }
  int own = 0;
  float radius = cachedFalloffRadius;
  getGizmoFadeout(nodeIndex, own, radius);
  // Particles are spheres of 2 world units whatever their size.
  constexpr float kParticleRadius = 2.0f;
  for (IParticleGroup* g : groups)
    for (int k = 0; k < g->NumParticles(t); k++) {
      const Point3 c = g->GetParticle(t, k).position;
      auto sphere = std::make_unique<KEFGizmoSphere>();
      sphere->radius = kParticleRadius;
      sphere->localBox = Box3(Point3(-kParticleRadius, -kParticleRadius, -kParticleRadius),
                              Point3(kParticleRadius, kParticleRadius, kParticleRadius));
      // Moves the particle's centre to the origin with no rotation or scale, so the radius stays
      // in world units. For a particle at (10, 0, 0), the world point (11, 0, 0) becomes (1, 0,
      // 0), which is inside the sphere.
      sphere->worldToGizmo = TransMatrix(-c);
      // All spheres carry the index of the listed node, so they share its fade-out and can be
      // traced back to one gizmo.
      sphere->nodeIndex = nodeIndex;
      sphere->falloffRadius = own ? radius : cachedFalloffRadius;
      shapes.push_back(std::move(sphere));
    }
}

void KaloEnvironmentFog::gatherLights() {
  // With use_all_lights off, the lights of the listed nodes in the list's
  // order; the render's lights come from its global context.
  fogLights.clear();
  // The list stays empty here, but frameLights then returns null, which means every light. With
  // the switch off, an empty list means that no light is chosen.
  if (useAllLights) return;
  const KUtils::KaloRenderGlobalContext* gc = KUtils::getRenderGlobalContext();
  if (!gc) return;
  for (int i = 0; i < nodeBlock->Count(lights); i++) {
    INode* node = nodeBlock->GetINode(lights, 0, i);
    if (!node) continue;
    for (const KUtils::KaloRenderLight& l : gc->lights)
      if (l.node == node && l.light && std::find(fogLights.begin(), fogLights.end(), l.light) == fogLights.end())
        fogLights.push_back(l.light);
  }
}

void KaloEnvironmentFog::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                               BOOL isBG) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  // The early returns leave color and trans as the caller set them, so the segment passes through
  // unchanged.
  if (!rc || shapes.empty()) return;
  FogRay ray;
  ray.flags = rc->rayFlags;
  ray.depth = rc->rayDepth;
  ray.isBG = isBG != FALSE;
  ray.shadowMode = sc.mode == SCMODE_SHADOW;
  // (The renderer tells a shadow ray by the context's mode as well.)
  if (ray.shadowMode) ray.flags |= KUtils::rayflags::kShadow;
  if (!isRayAffected(settings, ray)) return;
  // The shapes' transforms start from world space, so both ends of the segment are converted
  // first.
  const Point3 w0 = sc.PointTo(p0, REF_WORLD), w1 = sc.PointTo(p1, REF_WORLD);
  const bool shadow = ray.shadowMode || (ray.flags & KUtils::rayflags::kShadow);
  // Scattering is gathered while both bounce counters are below
  // scatter_bounces, and on GI rays only with scatter_gi on.
  const bool gather = !shadow && rc->diffuseDepth < settings.scatterBounces &&
                      rc->scatterDepth < settings.scatterBounces && !((ray.flags & 0x10) && !settings.scatterGI);
  ScatterFn scatter;
  PointLightFn pointLight;
  // In sampling mode 3 pointLight stays unset, and the stretch callback below is given 0 samples.
  if (gather && rc->getSamplingMode() != 3) {
    pointLight = [this, rc](const WorldPoint& p, const Color& albedo, double density, double weight) {
      return scatterAt(*rc, p, albedo, density, weight, settings.scatterGI, frameLights());
    };
  }
  if (gather) {
    // The sample count is the square of the subdivisions: 8 gives 64.
    const int n = rc->getSamplingMode() == 3 ? 0 : settings.subdivs * settings.subdivs;
    scatter = [this, rc, n](const WorldPoint& a, const WorldPoint& b, double sigma) {
      return scatterStretch(*rc, a, b, sigma, settings.fogColor, n, settings.scatterGI, frameLights());
    };
  }
  // Deep fragments along camera rays, when the frame has a target for them.
  DeepFn deep;
  if (settings.deepOutput && !shadow && rc->rayDepth == 0 && rc->transparencyLevel == 0 && KUtils::getDeepOutput(*rc)) {
    const KUtils::Vector facing = -rc->rayDir;
    deep = [rc, facing](const WorldPoint& p, const Color& c, float tau, float before, int index) {
      const double at[3] = {p.x, p.y, p.z};
      KUtils::writeDeepFragment(*rc, at, KUtils::Color(c.r, c.g, c.b), KUtils::Color(tau), KUtils::Vector(0, 0, 0),
                                facing, KUtils::Color(before), index);
    };
  }
  // GI rays, rays that ask for one sample (0x1000), one subdivision and the
  // sampling mode without scattering samples take one free-flight sample of
  // each marched stretch.
  FreeFlightFn freeFlight;
  if ((ray.flags & (KUtils::rayflags::kGI | 0x1000u)) || settings.subdivs <= 1 || rc->getSamplingMode() == 3)
    freeFlight = [rc, k = 0]() mutable { return freeFlightValue(*rc, k++); };
  // Maps the ray's time to 0 at the opening and 1 at the close: with a shutter from 100 to 180,
  // time 120 gives 0.25. Times outside the shutter are clamped to its ends.
  const double rayTime =
      motionBlur ? std::clamp((double(rc->time) - shutterOpen) / double(shutterClose - shutterOpen), 0.0, 1.0) : 0.0;
  // A marched step's point is a quasi-random value of the ray's sample: the
  // steps of a stretch of m steps are the sample's m consecutive indices of
  // one sequence, so that every pixel sample places them afresh.
  KUtils::KaloContext* stepContext = nullptr;
  const StepValueFn stepValue = [rc, &stepContext](int step, int steps) {
    // The context is made when a step first asks for a value and is then reused, so rays that
    // never march do not pay for it. If it cannot be made, each step samples its middle.
    if (!stepContext) stepContext = rc->newSameContext(1);
    if (!stepContext) return 0.5f;
    stepContext->samplerId = 0x748392;
    // Sample 3 with 4 steps uses indices 12 to 15, so step 2 takes 14. Neighbouring samples
    // therefore never share an index for the same step count.
    stepContext->setSampleIndex(rc->sampleIndex * steps + step, std::max(1, rc->sampleCount) * steps);
    // The upper limit is the largest float below 1, which keeps the point inside its own step.
    return std::clamp(KUtils::BRDFSampler::getDMCParam(*stepContext, 0), 0.0f, 0.99999994f);
  };
  pools.ensure(rc->getCore() ? rc->getCore()->getNumThreads() : 1);
  FogSegmentPool* pool = pools.take(rc->getThreadIndex());
  // The callbacks capture rc and local variables by pointer or reference, so they must not outlive
  // this call.
  const FogResult r = shadeSegment(settings, shapes, {w0.x, w0.y, w0.z}, {w1.x, w1.y, w1.z}, shadow, scatter,
                                   pointLight, &boxTree, deep, freeFlight, rayTime, stepValue, pool);
  // The pool goes back and the step context is released only after shading has finished with both.
  FogThreadPools::give(pool);
  if (stepContext) stepContext->releaseContext();
  trans = r.transmittance;
  // A shadow ray needs just the transmittance, so its color is left untouched.
  if (!shadow) color = r.color;
}

}  // namespace KaloFog
