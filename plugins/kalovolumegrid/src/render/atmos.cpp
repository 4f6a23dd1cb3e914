/*
 * Presents the volume grids to the host renderer as one atmospheric effect and lights them with
 * the host's lights. Grids register as components; for a frame, beginFrame empties the shader
 * lists and addShader fills them, after which Shade marches ray segments through them. shaders and
 * shaderOwners are parallel arrays and must change together. IlluminatorMax carries the ray's
 * context into the marching: given a KaloInterface it defers to its base class, otherwise it
 * evaluates the host's lights and camera itself. The effect also saves, loads and shows the
 * settings in its parameter block.
 */
#include "render/atmos.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "component.h"
#include "hostentry/module.h"
#include "kalo/interface.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/render/renderer.h"
#include "max/scene/excllist.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/lightdesc.h"
#include "paramblocks.h"
#include "render/light.h"
#include "render/shader.h"
#include "render/supportops.h"
#include "volumeshader/atmosentry.h"

namespace KaloVolumeGridPlugin {

namespace {

Point3 toPoint3(const KUtils::Vector& v) { return Point3(v.x, v.y, v.z); }
KUtils::Vector toVector(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }

// Whether an exclusion list lets `node` through for the flag `what`
// (NT_AFFECT_ILLUM or NT_AFFECT_SHADOWCAST).
bool listKeeps(const ExclList& list, INode* node, ULONG what) {
  // With the flag `what` set, a node on an include list gives affected = (true == true) and
  // passes. The same node on an exclude list gives (false == true) and is held back, while a node
  // missing from an exclude list passes.
  const bool inList = list.FindNode(node) != -1;
  const bool affected = (list.TestFlag(NT_INCLUDE) != 0) == inList;
  return (list.TestFlag(what) != 0) == affected;
}

}  // namespace

bool isKaloCurrentRenderer() { return isKaloRenderer(); }

// Serves as the key of threadIndex. The system may give a finished thread's id to a new thread,
// which then takes over the old number until beginFrame clears the table.
std::uint64_t currentThreadId() { return std::uint64_t(pthread_self()); }

// ---- the atmospheric ----

GridAtmos::GridAtmos() {
  name = u"KaloVolumeGrid";
  components.reserve(4);
  // The holder keeps the reference to the block: GetParamBlock reads it back from there and the
  // destructor lets it go.
  holder.ReplaceReference(0, CreateParameterBlock2(atmosBlockDesc(), &holder));
}

GridAtmos::~GridAtmos() { holder.DeleteAllRefs(); }

Class_ID GridAtmos::ClassID() { return kAtmosClassId; }

IParamBlock2* GridAtmos::GetParamBlock(int i) {
  // Load turns chunk ids from the scene file into indices and counts on null for those that match
  // no block, negative ones included.
  if (i < 0 || i >= holder.NumRefs()) return nullptr;
  return static_cast<IParamBlock2*>(holder.GetReference(i));
}

IOResult GridAtmos::Save(ISave* isave) {
  IOResult r = Atmospheric::Save(isave);
  if (r != IO_OK) return r;
  for (int i = 0; i < NumParamBlocks(); i++) {
    IParamBlock2* pb = GetParamBlock(i);
    if (!pb) continue;
    // Block 0 goes into chunk 2, block 1 into chunk 3. Load subtracts the same 2, so changing the
    // offset on one side would leave saved settings unread.
    isave->BeginChunk(USHORT(i + 2));
    r = pb->Save(isave);
    // The chunk is closed before the result is tested, so a block that fails to save does not
    // leave it open.
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  return IO_OK;
}

IOResult GridAtmos::Load(ILoad* iload) {
  IOResult r = Atmospheric::Load(iload);
  if (r != IO_OK) return r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    // Id 1 lies below the ids used for the blocks; its four bytes are read and dropped.
    if (id == 1) {
      char skipped[4];
      ULONG n = 0;
      r = iload->Read(skipped, 4, &n);
    } else if (IParamBlock2* pb = GetParamBlock(int(id) - 2)) {
      r = pb->Load(iload);
    }
    // Closing also skips what was left unread, so a chunk with an unknown id is passed over and
    // loading goes on. It happens even after a failed read, whose error then takes precedence.
    const IOResult closed = iload->CloseChunk();
    if (r != IO_OK) return r;
    if (closed != IO_OK) return closed;
  }
  // IO_END is how OpenChunk reports that no chunk is left, so it is the normal way out of the loop
  // and counts as success.
  return r == IO_END ? IO_OK : r;
}

void GridAtmos::Update(TimeValue t, Interval&) {
  if (!isKaloCurrentRenderer()) return;
  updates++;
  for (RendComponentMax* c : components) c->updateAtmosphere(t);
}

SFXParamDlg* GridAtmos::CreateParamDialog(IRendParams* ip) {
  // If building the dialog throws, the host gets the null passed here.
  return KaloHostEntry::hostGuard("CreateParamDialog", static_cast<SFXParamDlg*>(nullptr),
                                  [&]() -> SFXParamDlg* { return new TorvinAtmosParamDlg(this, ip); });
}

void GridAtmos::registerComponent(RendComponentMax* c) {
  // A second registration must not make Update handle the same component twice.
  for (RendComponentMax* x : components)
    if (x == c) return;
  components.push_back(c);
}

void GridAtmos::unregisterComponent(RendComponentMax* c) {
  for (size_t i = 0; i < components.size(); i++)
    if (components[i] == c) {
      components.erase(components.begin() + long(i));
      break;
    }
  // The shader list holds bare pointers to shaders reached through their components, so a
  // departing grid has to leave it too. Both arrays lose the same index and stay aligned.
  for (size_t i = 0; i < shaderOwners.size(); i++)
    if (shaderOwners[i] == c) {
      shaderOwners.erase(shaderOwners.begin() + long(i));
      shaders.erase(shaders.begin() + long(i));
      break;
    }
}

void GridAtmos::beginFrame() {
  {
    KUtils::CriticalSectionLock hold(threadLock);
    // Thread numbers start again from 0. hostThreads is kept, so whichever thread gets number 0
    // next carries on with the random state stored under that number.
    threadIndex.clear();
  }
  // Shade reads these lists without a lock, so they may change only while no thread is shading.
  shaders.clear();
  shaderOwners.clear();
}

void GridAtmos::addShader(RendComponentMax* c) {
  // A component that has no shader yet is left out silently, so its shader must be made before
  // this call for the grid to appear in the frame.
  if (!c || !c->shader) return;
  for (RendComponentMax* x : shaderOwners)
    if (x == c) return;
  shaders.push_back(&c->shader->volume);
  shaderOwners.push_back(c);
}

bool GridAtmos::probabilisticShading() {
  IParamBlock2* pb = GetParamBlock(0);
  return pb && pb->GetInt(kAtmosProbRend, 0) != 0;
}

int GridAtmos::hostThreadIndex(std::uint32_t** seed) {
  const std::uint64_t id = currentThreadId();
  KUtils::CriticalSectionLock hold(threadLock);
  auto it = threadIndex.find(id);
  int index;
  // Numbers follow the order of arrival: the first thread gets 0, the second 1, and a thread seen
  // earlier in the frame gets its old number.
  if (it == threadIndex.end()) {
    index = int(threadIndex.size());
    threadIndex.emplace(id, index);
  } else {
    index = it->second;
  }
  // The thread's own state, made with its number: a number is never
  // without one, whatever the order in which threads arrive.
  while (int(hostThreads.size()) <= index) hostThreads.push_back(std::make_unique<HostThread>());
  // The pointer stays good after the lock is released: the state sits behind a unique_ptr and does
  // not move when hostThreads grows for another thread.
  if (seed) *seed = &hostThreads[size_t(index)]->seed;
  return index;
}

int GridAtmos::hostThreadCount() {
  KUtils::CriticalSectionLock hold(threadLock);
  return int(threadIndex.size());
}

void GridAtmos::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL) {
  // Returning here leaves color and trans as they came in, so the effect is invisible under
  // another renderer or without shaders.
  if (!isKaloCurrentRenderer() || shaders.empty()) return;
  IlluminatorMax il(sc, p0, p1);
  il.atmos = this;
  bool shadow = sc.mode == SCMODE_SHADOW;
  int ownLight = 0;
  float rayTime = 0.0f;
  KUtils::KaloInterface* kc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (kc) {
    rayTime = getRayTime(*kc);
    il.rayTime = rayTime;
    il.setFlagsFromContext();
    // A ray can be marked as a shadow ray by its flags even when the context's mode does not say
    // so; both kinds are treated alike from here on.
    if (!shadow) shadow = (kc->rayFlags & 8u) != 0;
    if (shadow || (kc->rayFlags & 0x20u)) {
      const LightDesc* tracer = kc->getLightDesc();
      for (RendComponentMax* c : components) {
        GridLight* light = c ? c->gridLight : nullptr;
        // Compares the light behind this ray with each grid's own render light. On a match
        // `ownLight` tells shadeAtmosphere about it, or the return below leaves trans untouched
        // and the light passes unweakened.
        if (!light || !light->renderObject || !tracer || light->renderObject->hostLight() != tracer) continue;
        ownLight = 1;
        // The grid's own light, without self-shadowing: no grid shadows it.
        if (c->getInt("selfshadow", 0.0) == 0) return;
      }
    }
  }
  if (shadow) il.primary = false;
  il.shadowRay = shadow;
  if (shadow)
    il.rayFlags = std::uint8_t(il.rayFlags | VolumeShader::Illuminator::kTransparencyOnly);
  else
    il.rayFlags = std::uint8_t(il.rayFlags & ~VolumeShader::Illuminator::kTransparencyOnly);

  // The host gives the segment in camera space, while the marching works on world positions.
  Point3 start = sc.PointTo(p0, REF_WORLD), end = sc.PointTo(p1, REF_WORLD);
  if (shadow && (!kc || !kc->parent)) std::swap(start, end);

  int samples = 0;
  IParamBlock2* pb = GetParamBlock(0);
  if (pb && probabilisticShading()) {
    // `samples` stays 0 when probabilistic shading is off. When it is on, restricted or simply
    // sampled rays take their count from a parameter of their own, and a negative count becomes 1.
    const bool gi =
        (il.rayFlags & (VolumeShader::Illuminator::kRestricted | VolumeShader::Illuminator::kSimpleSampler)) != 0;
    samples = pb->GetInt(gi ? kAtmosProbSamplesGi : kAtmosProbSamples, 0);
    if (samples < 0) samples = 1;
  }

  std::uint32_t* seed = nullptr;
  // `seed` stays null when the context supplies the thread number. Otherwise the thread's random
  // state is loaded here and stored again after shading, so successive segments continue one
  // sequence instead of repeating it.
  il.threadIndex = kc ? kc->getThreadIndex() : hostThreadIndex(&seed);
  if (seed) il.randomState = *seed;

  std::vector<VolumeShader*> copy;
  VolumeShader* const* list = shaders.data();
  int count = int(shaders.size());
  if (sc.atmosSkipLight) {
    // `shaders` is shared by the rendering threads, so this ray filters a copy of its own.
    copy = shaders;
    auto* desc = dynamic_cast<ObjLightDesc*>(sc.atmosSkipLight);
    if (ExclList* ex = desc ? desc->GetExclList() : nullptr) {
      // Going backwards keeps `i` valid for shaderOwners, which is not filtered: erasing element 2
      // of 4 moves just element 3, while 1 and 0 are still to come.
      for (int i = int(copy.size()) - 1; i >= 0; i--) {
        RendComponentMax* owner = shaderOwners[size_t(i)];
        if (!owner || !owner->node) continue;
        if (shadow && !listKeeps(*ex, owner->node, NT_AFFECT_SHADOWCAST)) copy.erase(copy.begin() + i);
      }
    }
    list = copy.data();
    count = int(copy.size());
  }

  // A camera ray's lighting channels: what the marched steps light, seen
  // through the steps in front (only a ray with a channel writer at trace
  // level 0 asks), over what the surface behind the segment wrote, seen
  // through the segment (a segment beside the grid leaves it as it was).
  const bool channels = kc && !shadow;
  if (channels) il.prepareChannels(true);
  // Marching starts from the colour the host passed in and an opacity of 0. Shadow rays hand over
  // no colour pointer, since the opacity is all they use.
  KUtils::Color colour(color.r, color.g, color.b), opacity(0.0f);
  shadeAtmosphere(toVector(start), toVector(end), shadow ? nullptr : &colour, opacity, il, rayTime, list, count,
                  ownLight, gamma, samples);
  if (channels) {
    KUtils::Color through;
    // Clamped because an opacity above 1 would give a negative share: 1.25 becomes 0, while 0.25
    // becomes 0.75.
    for (int c = 0; c < 3; c++) through[c] = std::max(0.0f, 1.0f - opacity[c]);
    il.writeChannels(&through);
  }
  if (seed) *seed = il.randomState;
  if (!shadow) color = ::Color(colour.r, colour.g, colour.b);
  // Multiplying keeps the weakening already in trans: 0.5 with an opacity of 0.2 becomes 0.5 * 0.8
  // = 0.4.
  trans.r *= 1.0f - opacity.r;
  trans.g *= 1.0f - opacity.g;
  trans.b *= 1.0f - opacity.b;
}

// ---- the dialog ----

GridAtmos::TorvinAtmosParamDlg::TorvinAtmosParamDlg(GridAtmos* a, IRendParams* rp) : atmos(a), ip(rp) {
  const std::u16string title = std::u16string(a ? a->GetName().data() : u"") + u" Atmosphere settings";
  map = CreateRParamMap2(0, a ? a->GetParamBlock(0) : nullptr, rp, KaloHostEntry::moduleHandle(), kAtmosDialogTemplate,
                         title.c_str(), 0, nullptr, nullptr, 4000);
}

GridAtmos::TorvinAtmosParamDlg::~TorvinAtmosParamDlg() = default;

Class_ID GridAtmos::TorvinAtmosParamDlg::ClassID() { return kAtmosClassId; }

void GridAtmos::TorvinAtmosParamDlg::SetThing(ReferenceTarget* m) {
  auto* a = dynamic_cast<GridAtmos*>(m);
  if (!a) return;
  atmos = a;
  // Rebinds the open dialog to the other effect's block instead of building a new one.
  if (map) map->SetParamBlock(a->GetParamBlock(0));
}

void GridAtmos::TorvinAtmosParamDlg::DeleteThis() {
  // The defaulted destructor does not release the map, so the dialog has to end through this
  // method. Nothing may touch the object afterwards.
  if (map) DestroyRParamMap2(map);
  map = nullptr;
  delete this;
}

// ---- the illuminator ----

GridAtmos::IlluminatorMax::IlluminatorMax(ShadeContext& s, const Point3& p0, const Point3& p1)
    : IlluminatorKalo(nullptr), sc(s), segmentEnd(p1), segmentStart(p0) {
  // lightContext is what illuminate hands to the host's lights. It borrows from the caller's
  // context, so the illuminator must not outlive `sc`.
  lightContext.parent = &sc;
  lightContext.globContext = sc.globContext;
  lightContext.mode = SCMODE_NORMAL;
  lightContext.doMaps = FALSE;
  lightContext.shadow = TRUE;
  if (sc.ClassID() == kAtmosShadeContextId) {
    nested = true;
    rayFlags = std::uint8_t(rayFlags | kSelfQuery);
  }
  if (KUtils::KaloInterface* kc = KUtils::KaloInterface::fromShadeContext(&sc)) {
    context = kc;
    setFlagsFromContext();
  } else {
    // Without a KaloInterface the ray level decides: level 0 is the camera ray.
    primary = sc.rayLevel == 0;
  }
}

void GridAtmos::IlluminatorMax::setShader(VolumeShader* s, int fireOpacityMode) {
  IlluminatorKalo::setShader(s, fireOpacityMode);
  // With a context, illuminate goes to the base class and does not read lightContext, so the
  // search below is not needed.
  if (context) return;
  // Cleared first, so that a shader missing from the atmosphere's list does not inherit the node
  // and component of the one set before.
  lightContext.gridNode = nullptr;
  lightContext.component = nullptr;
  if (!atmos) return;
  for (size_t i = 0; i < atmos->shaders.size(); i++)
    if (atmos->shaders[i] == s) {
      lightContext.component = atmos->shaderOwners[i];
      lightContext.gridNode = lightContext.component ? lightContext.component->node : nullptr;
    }
}

KUtils::Color GridAtmos::IlluminatorMax::illuminate(const KUtils::Vector& position, const KUtils::Color& albedo,
                                                    KUtils::Vector* lightDirection) {
  if (context) return IlluminatorKalo::illuminate(position, albedo, lightDirection);
  // The grid point in the world, then in the camera space the host lights
  // work in.
  KUtils::Vector w = position;
  if (shader) {
    const KUtils::Transform toWorld = shader->getTransform(0.0f, true);
    w = toWorld * position;
  }
  const Point3 c = sc.PointFrom(toPoint3(w), REF_WORLD);
  lightContext.point = c;
  lightContext.nLights = sc.nLights;
  ::Color sum(0.0f, 0.0f, 0.0f);
  Point3 dirSum(0, 0, 0);
  for (int i = 0; i < sc.nLights; i++) {
    LightDesc* ld = sc.Light(i);
    if (!ld) continue;
    auto* od = dynamic_cast<ObjLightDesc*>(ld);
    if (od && od->inode) {
      Object* obj = od->inode->GetObjectRef();
      auto* lo = obj ? dynamic_cast<LightObject*>(obj->FindBaseObject()) : nullptr;
      if (lo && !lo->GetUseLight()) continue;
    }
    // Shadow rays skip this test, because Shade deals with exclusion for them through
    // NT_AFFECT_SHADOWCAST.
    if (od && !shadowRay)
      if (ExclList* ex = od->GetExclList())
        if (!listKeeps(*ex, lightContext.gridNode, NT_AFFECT_ILLUM)) continue;
    // The grid's own list of lights that do not light it.
    if (od && lightContext.component && lightContext.component->shader &&
        lightContext.component->shader->excludesLight(od->inode))
      continue;
    Point3 d = ld->LightPosition() - c;
    const float len = d.Length();
    if (len > 0) d = d / len;
    // A point in a volume has no surface, so the normal is turned towards the light. The cosine
    // between the two is then 1, and a light is not dimmed for its angle.
    lightContext.SetNormal(d);
    ::Color col(0.0f, 0.0f, 0.0f);
    Point3 dir(0, 0, 0);
    float dotNL = 0.0f, coef = 0.0f;
    Point3 n = d;
    if (ld->Illuminate(lightContext, n, col, dir, dotNL, coef)) {
      sum += col;
      // Directions are weighted by brightness: two lights whose channels add up to 3 and 1 pull
      // the result three parts to one.
      dirSum += d * (col.r + col.g + col.b);
    }
  }
  if (lightDirection) {
    Point3 v = sc.VectorTo(dirSum, REF_WORLD);
    const float len = v.Length();
    const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    // Divides only when the length is neither zero nor vanishingly small against the largest
    // component. If no light reaches the point, the direction stays (0, 0, 0), which callers must
    // expect.
    if (1e18f * len > big && len > 0) v = v / len;
    *lightDirection = toVector(v);
  }
  return KUtils::Color(sum.r * albedo.r, sum.g * albedo.g, sum.b * albedo.b);
}

void GridAtmos::IlluminatorMax::pixelFootprint(KUtils::Vector& dPdx, KUtils::Vector& dPdy, KUtils::Vector& dDdx,
                                               KUtils::Vector& dDdy) {
  if (context) {
    IlluminatorKalo::pixelFootprint(dPdx, dPdy, dDdx, dDdy);
    return;
  }
  rayDifferentials(dPdx, dPdy, dDdx, dDdy);
}

void GridAtmos::IlluminatorMax::cameraView(CameraView& view) {
  if (context) {
    IlluminatorKalo::cameraView(view);
    return;
  }
  RenderGlobalContext* g = sc.globContext;
  const ViewParams* v = g ? g->GetViewParams() : nullptr;
  // Without view parameters `view` keeps what the caller put in it.
  if (!v) return;
  // Rows 0 to 2 of the matrix are the camera's axes in the world, row 3 its position.
  float placement[4][3];
  for (int r = 0; r < 4; r++) {
    const Point3 row = g->camToWorld.GetRow(r);
    for (int a = 0; a < 3; a++) placement[r][a] = row[a];
  }
  // The near distance is kept off 0; a parallel view's width is 200 x its
  // zoom.
  CameraView::set(view, placement, std::max(1e-6f, v->hither), v->projType == PROJ_PARALLEL, g->devWidth, v->fov,
                  200.0f * v->zoom);
}

void GridAtmos::IlluminatorMax::rayDifferentials(KUtils::Vector& dPdx, KUtils::Vector& dPdy, KUtils::Vector& dDdx,
                                                 KUtils::Vector& dDdy) {
  // The results depend on `sc` alone, which stays the same for this object, so they are worked out
  // at the first call and reused for later steps.
  if (!differentialsValid) {
    const Point3 o = sc.PointTo(Point3(0, 0, 0), REF_WORLD);
    // Subtracting the transformed origin removes the camera's position and leaves the direction of
    // the axis.
    Point3 x = sc.PointTo(Point3(1, 0, 0), REF_WORLD) - o;
    Point3 y = sc.PointTo(Point3(0, 1, 0), REF_WORLD) - o;
    const Point3 v = sc.VectorTo(sc.OrigView(), REF_WORLD);
    const float s = sc.RayConeAngle();
    // Each camera axis made square to the view, at the cone's angle.
    auto across = [&](const Point3& a) {
      // The double cross product keeps the part of `a` that is perpendicular to `v`. With v = (0,
      // 0, -1) and a = (1, 0, 0) it gives (1, 0, 0), which a cone angle of 0.001 scales to (0.001,
      // 0, 0). An axis parallel to the view gives zero and is not divided.
      Point3 q = CrossProd(CrossProd(v, a), v);
      const float len = q.Length();
      if (len > 0) q = q / len;
      return toVector(q * s);
    };
    // Neighbouring rays are taken to start at the same point, so the position differentials are
    // zero and the spread lies in the directions.
    differentials[0] = differentials[1] = KUtils::Vector(0, 0, 0);
    differentials[2] = across(x);
    differentials[3] = across(y);
    differentialsValid = 1;
  }
  dPdx = differentials[0];
  dPdy = differentials[1];
  dDdx = differentials[2];
  dDdy = differentials[3];
}

}  // namespace KaloVolumeGridPlugin
