// The render mesh of a grid in the mesh render modes (4 mesh, 5 ocean, 6
// cap): the scalar field (a channel of the cache frame or a texture baked
// into the grid) through the shared mesher, copied into the component's
// host mesh in object space, and the motion blur of the mesh cache.
#include "render/buildmesh.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "krender/renderview.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/shading/imtl.h"
#include "max/ui/viewexp.h"
#include "meshtree.h"
#include "paramlogmax.h"
#include "render/displfade.h"
#include "render/meshcache.h"
#include "render/outfilter.h"
#include "render/shader.h"
#include "render/supportops.h"
#include "render/texturesampler.h"
#include "volumegrid/framedata.h"

using KUtils::Vector;

namespace KaloVolumeGridPlugin {

// Lays the host's four matrix rows end to end in t.m: the images of the three axes in m[0] to
// m[8], the translation in m[9] to m[11]. A translation row of (5, 6, 7) ends up as m[9] = 5,
// m[10] = 6, m[11] = 7. The other overload and hostMatrix keep to the same layout, so a change
// here must be made in all three.
MesherTransform mesherTransform(const Matrix3& m) {
  MesherTransform t;
  for (int r = 0; r < 4; r++) {
    const Point3 p = m.GetRow(r);
    t.m[3 * r] = p.x;
    t.m[3 * r + 1] = p.y;
    t.m[3 * r + 2] = p.z;
  }
  return t;
}

MesherTransform mesherTransform(const KUtils::Transform& g) {
  // Column j of the grid's matrix is the image of axis j: row j here.
  MesherTransform t;
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) t.m[3 * j + k] = g.m.f[j][k];
  for (int k = 0; k < 3; k++) t.m[9 + k] = g.offs[k];
  return t;
}

// The inverse of the host overload of mesherTransform: each triple of t.m becomes a matrix row
// again, with the translation in row 3.
Matrix3 hostMatrix(const MesherTransform& t) {
  Matrix3 m(true);
  for (int r = 0; r < 4; r++) m.SetRow(r, Point3(t.m[3 * r], t.m[3 * r + 1], t.m[3 * r + 2]));
  return m;
}

// Gives the reciprocal of the setting in a render and 1 elsewhere: 4 becomes 0.25 and 0.5 becomes
// 2. Settings below 0.01 also give 1, which keeps a zero or negative value out of the division and
// caps the result at 100.
float meshSubdivisionThreshold(float meshsubdiv, bool renderingAny) {
  return renderingAny && meshsubdiv >= 0.01f ? 1.0f / meshsubdiv : 1.0f;
}

// Empties the mesh but keeps the object itself. The host's geometry and topology caches are
// dropped too, as they would still describe the old faces and vertices.
void clearRenderMesh(Mesh& mesh) {
  mesh.setNumFaces(0);
  mesh.setNumVerts(0);
  mesh.InvalidateGeomCache();
  mesh.InvalidateTopologyCache();
}

// Refreshes the host copies that displace and probeTextureIsMonochrome hand to the sampler. Call
// it again whenever gridToWorld or gridToObject changes, and before either of those two runs.
void MesherParamsMax::updateHostTransforms() {
  hostGridToWorld = hostMatrix(gridToWorld);
  hostGridToObject = hostMatrix(gridToObject);
}

// Works out the offset of one surface point, with both the point and the offset in grid space. A
// scalar texture gives the same amount in all three components; a colour texture gives a world
// vector that is turned into grid space. The offset is zero without a texture, or where the fade
// brings the amount to nearly nothing, and then the texture isn't evaluated.
void MesherParamsMax::displace(float* out, const float* point, int) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!texture) return;
  const Point3 p(point[0], point[1], point[2]);
  // The fade is asked with the world position, so the grid point goes through the host matrix
  // first.
  const float fadeFactor = fade ? fade->factor(hostGridToWorld.PointTransform(p)) : 1.0f;
  const float amount = fadeFactor * displacementScale;
  if (std::fabs(amount) < 1e-6f) return;
  TextureSampler sampler;
  const Point3 box[2] = {Point3(0, 0, 0), Point3(float(dims[0]), float(dims[1]), float(dims[2]))};
  // The first sample point is the grid position divided by 100; the probe below keeps the same
  // ratio between its two points. Ocean and cap surfaces pass no box, while the plain mesh passes
  // the grid's extent.
  sampler.setSample(p * 0.01f, p, 0, &hostGridToWorld, &hostGridToObject, oceanOrCap ? nullptr : box);
  if (scalarDisplacement) {
    const float m = texture->EvalMono(sampler) * amount;
    out[0] = out[1] = out[2] = m;
    return;
  }
  const AColor c = texture->EvalColor(sampler);
  // A world vector: red and green re-centred, blue as it is.
  const Vector d((c.r - 0.5f) * 2.0f * amount, (c.g - 0.5f) * 2.0f * amount, c.b * amount);
  const Vector g = worldToGrid.vector(d);
  out[0] = g.x;
  out[1] = g.y;
  out[2] = g.z;
}

// Decides between scalar and vector displacement by sampling the texture at pseudo-random points.
// The seeds are the loop numbers, so the same texture gives the same answer on each run. It stops
// at the first coloured sample, after ten usable grey ones, or after 1000 tries; a texture that is
// black at all of them counts as scalar.
void MesherParamsMax::probeTextureIsMonochrome() {
  scalarDisplacement = true;
  if (!texture) return;
  TextureSampler sampler;
  int informative = 0;
  for (std::uint32_t j = 0; j < 1000 && informative < 10; j++) {
    std::uint32_t state = scrambleSeed(j);
    const float x = float(Mesher::lcgRandom(state));
    const float y = float(Mesher::lcgRandom(state));
    const float z = float(Mesher::lcgRandom(state));
    sampler.setSample(Point3(x, y, z), Point3(x, y, z) * 100.0f, 0, &hostGridToWorld, &hostGridToObject);
    const AColor c = texture->EvalColor(sampler);
    const float sum = std::fabs(c.r) + std::fabs(c.g) + std::fabs(c.b);
    // Black samples say nothing about colour and would make the relative tolerance below vanish,
    // so they don't count towards the ten.
    if (sum < 1e-6f) continue;
    informative++;
    // The tolerance is one percent of the summed channels. For (0.50, 0.52, 0.50) the sum is 1.52
    // and the limit 0.0152, so the difference of 0.02 makes the texture a vector one.
    if (std::fabs(c.r - c.g) > 0.01f * sum || std::fabs(c.b - c.g) > 0.01f * sum) {
      scalarDisplacement = false;
      return;
    }
  }
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A texture baked into the grid: each voxel's value is the texture's green
// at the voxel's index as both of the sampler's points.
class MTVoxelizeSurfaceTexture : public MTJobs {
 public:
  MTVoxelizeSurfaceTexture() : MTJobs(nullptr) {}
  const char* getName() override { return "MTVoxelizeSurfaceTexture"; }
  // Fills one job's slice of the output, so jobs with separate ranges need no lock between them.
  // The dimensions must be above zero, since they are divisors here; buildRenderMesh checks that
  // before it creates the jobs.
  void execute(Job* job) override {
    const std::uint64_t nx = std::uint64_t(dims[0]), ny = std::uint64_t(dims[1]);
    const Point3 box[2] = {Point3(0, 0, 0), Point3(float(dims[0]), float(dims[1]), float(dims[2]))};
    TextureSampler sampler;
    // Splits the flat index into a voxel, x running fastest. In a 10 by 5 grid, index 67 is x = 7,
    // y = 1, z = 1, as 50 + 10 + 7 = 67. From there the loop only carries over from x to y to z
    // and needs no more divisions.
    std::uint64_t x = job->rangeStart % nx, y = (job->rangeStart / nx) % ny, z = job->rangeStart / (nx * ny);
    for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
      const Point3 p{float(x), float(y), float(z)};
      sampler.setSample(p, p, time, &gridToWorld, &gridToObject, box);
      output[i] = texture->EvalColor(sampler).g;
      if (++x == nx) {
        x = 0;
        if (++y == ny) {
          y = 0;
          z++;
        }
      }
    }
  }
  Texmap* texture = nullptr;
  int dims[3] = {0, 0, 0};
  float* output = nullptr;
  TimeValue time = 0;
  Matrix3 gridToWorld = Matrix3(true), gridToObject = Matrix3(true);
};

// The shared mesher and texture baker: one build at a time in the process.
std::mutex& buildLock() {
  static std::mutex lock;
  return lock;
}
Mesher& theMesher() {
  static Mesher mesher;
  return mesher;
}
MTVoxelizeSurfaceTexture& theVoxelizer() {
  static MTVoxelizeSurfaceTexture voxelizer;
  return voxelizer;
}

// The host's mesh tree as the gizmo cutter asks it.
class MeshTreeSurface : public GizmoSurface {
 public:
  explicit MeshTreeSurface(MeshTree* t) : tree(t) {}
  int nearestHit(iKDTree::Ray& ray, int& side) const override {
    return traceRayThroughKDTree(*tree, ray, nullptr, &side);
  }
  Vector normalAt(const Vector& p, int face) const override {
    const Point3 n = tree->normalAt(Point3(p.x, p.y, p.z), Point3(0, 0, 0), 0.0, face);
    return Vector(n.x, n.y, n.z);
  }
  MeshTree* tree;
};

bool hasVdbExtension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // The dot and three letters make exactly four characters, so "smoke.VDB" passes, while
  // "smoke.vdb1" and a name without a dot don't.
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string e = path.substr(dot + 1);
  for (char& ch : e) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return e == "vdb";
}

// A physical camera's parameter by name in any of its blocks; 0 without it.
float cameraParam(Object* cam, const MCHAR* name, TimeValue t) {
  for (int i = 0; cam && i < cam->NumParamBlocks(); i++) {
    IParamBlock2* pb = cam->GetParamBlock(i);
    // The first block that knows the name wins. Asking for the index first keeps blocks without
    // the parameter from being read.
    if (pb && pb->GetDesc() && pb->GetDesc()->NameToIndex(name) >= 0) return blockFloat(pb, name, t);
  }
  return 0.0f;
}

// The mesher's camera (the ocean's sheet is laid out for it): in a render
// the render's camera node, or the rendered view without one; otherwise
// the active view's, 100 pixels wide in the render's proportions.
void setupCamera(MesherParamsMax& params, bool renderingAny, TimeValue loadTime, TimeValue t) {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  ViewExp& view = ip->GetActiveViewExp();
  RendParams rp;
  ip->SetupRendParams(rp, &view);
  Matrix3 worldToView(true);
  view.GetAffineTM(worldToView);
  // The view supplies a world-to-view matrix, while the code below reads the position and axes
  // from a camera-to-world one.
  Matrix3 cam = worldToView.Inverse();
  float fov = view.GetFOV();
  int rw = rp.width > 0 ? rp.width : 640, rh = rp.height > 0 ? rp.height : 480;
  float aspect = rp.devAspect;
  bool dome = false;
  float tilt[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  KUtils::KaloRenderView rv;
  if (renderingAny && KUtils::getRenderView(rv)) {
    cam = rv.camToWorld;
    fov = rv.fov;
    if (rv.width > 0 && rv.height > 0) {
      rw = rv.width;
      rh = rv.height;
    }
    aspect = rv.pixelAspect;
    // The node's placement is taken at the time of the loaded frame, but its field of view at the
    // time being rendered. If the node doesn't evaluate to a camera object, the render view's own
    // field of view stays.
    if (rv.cameraNode) {
      cam = rv.cameraNode->GetNodeTM(loadTime);
      const ObjectState os = rv.cameraNode->EvalWorldState(t);
      if (auto* co = dynamic_cast<CameraObject*>(os.obj)) {
        Interval valid = FOREVER;
        fov = co->GetFOV(t, valid);
        const Class_ID cls = co->ClassID();
        if (cls == Class_ID(0x1d04418d, 0x4e486c84)) {
          dome = true;
        } else if (cls == Class_ID(0x405e3fee, 0x4f6513be)) {
          tilt[0] = cameraParam(co, u"lens_tilt", loadTime);
          tilt[1] = cameraParam(co, u"lens_horTilt", loadTime);
          tilt[2] = cameraParam(co, u"horizontal_shift", loadTime);
          tilt[3] = cameraParam(co, u"vertical_shift", loadTime);
        }
      }
    }
  }
  // Host cameras look down their negative z axis, hence the sign on row 2.
  const Point3 pos = cam.GetRow(3), dir = -cam.GetRow(2), up = cam.GetRow(1);
  const int width = renderingAny ? rw : 100;
  // A 640 by 480 render gives 100 by 75. The product is formed in 64 bits so that it can't
  // overflow, and the lower bound of 1 keeps a very wide render from ending with no height.
  const int height = renderingAny ? rh : std::max(1, int(std::int64_t(rh) * 100 / rw));
  params.camera.setup(Vector(pos.x, pos.y, pos.z), Vector(dir.x, dir.y, dir.z), Vector(up.x, up.y, up.z),
                      params.worldToGrid, fov, width, height, aspect, dome, tilt[0], tilt[1], tilt[2], tilt[3]);
}

}  // namespace

// Rebuilds the component's host mesh for time t. It picks the time of the frame to mesh, fills a
// scalar field, sets up the mesher's parameters, builds, and copies the result over in object
// space. When a render asks for another time of a frame already meshed, the triangles stay and at
// most the cached vertices are updated. The result is 0 where the call stops early with nothing to
// build or fails on the field, and 1 after a build, an empty field or a hidden node.
int RendComponentMax::buildRenderMesh(TimeValue t) {
  if (!mesh) return 0;
  std::lock_guard<std::mutex> hold(buildLock());
  MeshCache& cache = *meshCache;
  const double time = double(t);
  // Two degrees of rendering: renderingAny leaves out the editor's render and decides the camera
  // and the subdivision, while rendering also needs renderingInProgress to be 1 and decides the
  // frame times, the vertex cache and the renderable test.
  const bool renderingAny = (uiFlags & kFlagRendering) && !(uiFlags & kFlagEditorRender);
  const bool rendering = renderingAny && renderingInProgress == 1;
  if (!node || (rendering && !node->Renderable()) || node->IsHidden(0)) {
    clearRenderMesh(*mesh);
    return 1;
  }
  cache.gizmoTree = nullptr;
  cache.mbTime = 0.0f;
  bool sameFrame = false;
  cache.velocityScale = getFloat("mbmult", time) * getFloat("play_speed", time);
  const int renderMode = getInt("rendMode", time);
  TimeValue loadTime = t;
  if (rendering) {
    // In a render the frame is already loaded, and t may lie beside its time for motion blur. The
    // surface, the node and the gizmo are therefore placed at loadTime, and only the difference
    // goes to the cache.
    loadTime = lastLoadTime;
    sameFrame = lastMeshTimes[1] == loadTime;
    if (renderMode != 4 && renderMode != 5 && renderMode != 6) {
      clearRenderMesh(*mesh);
      return 0;
    }
    // Same frame and same time: the mesh already stands as asked. With the same frame but another
    // time the call goes on, to reach the vertex update further down.
    if (t == lastMeshTimes[0] && sameFrame) return 0;
    lastMeshTimes[0] = t;
    lastMeshTimes[1] = loadTime;
    // The host counts 4800 ticks to the second, so a t that lies 80 ticks after the loaded frame
    // gives 1/60 of a second; a t before it gives a negative time.
    cache.mbTime = float(double(t) - double(loadTime)) / 4800.0f;
    if (t != loadTime && shader && shader->gizmoTree) {
      shader->gizmoTree->Update(loadTime);
      cache.gizmoTree = shader->gizmoTree;
    }
    logPrintf("#moblur time:%f\n", double(cache.mbTime));
    if (paramLog && !paramLog->fileName.empty() && gridObject) {
      const MSTR n = MSTR::FromUTF8(nodeName().c_str());
      paramLog->logParams(gridObject, -1, t, n.data(), nullptr);
    }
  } else {
    // Outside a render the mesh is only wanted for display or when "exportas" is 2.
    if (getInt("showmesh", time) == 0 && getInt("exportas", time) != 2) {
      clearRenderMesh(*mesh);
      return 0;
    }
    loadFrameAtTime(t, 0);
    // Tested after the load, so the frame is brought to time t even when the mesh is kept.
    if (uiFlags & kFlagMeshCurrent) return 0;
  }
  if (uiFlags & kFlagRendering) logPrintf("#build mesh for %s t:%d <---- V V V V V\n", nodeName().c_str(), int(t));
  if (!sameFrame) clearRenderMesh(*mesh);
  auto clock = std::chrono::steady_clock::now();
  std::vector<float> field;
  IntVector3 dims;
  KUtils::Transform gridTm = KUtils::Transform::identity();
  bool needVertexCache = false;
  const int surfaceChannel = getInt("sarg", time);
  // Both ways of filling the field may allocate a whole grid of floats, and running out of memory
  // there ends the build instead of reaching the host.
  try {
    if (surfaceChannel != 0) {
      const float* data = frame ? frame->getChannel(surfaceChannel) : nullptr;
      if (!data) return 0;
      dims = IntVector3(frame->res[0], frame->res[1], frame->res[2]);
      gridTm = frame->gridTransform;
      field.assign(data, data + frame->cellCount());
      if (rendering && frame->hasChannel(4) && frame->hasChannel(5) && frame->hasChannel(6)) needVertexCache = true;
      if (std::fabs(cache.mbTime) > 1e-6f)
        for (int ch = 4; ch <= 6; ch++) frame->getChannel(ch);
      logPrintf("#expand %f\n", secondsSince(clock));
    } else {
      // A baked texture gets no vertex update for other times of the same frame, so the mesh from
      // the first time stays.
      if (sameFrame) return 0;
      if (frame && frame->cellCount() >= 1) {
        dims = IntVector3(frame->res[0], frame->res[1], frame->res[2]);
        gridTm = frame->gridTransform;
      } else {
        dims = IntVector3(gridRes[0], gridRes[1], gridRes[2]);
        // Takes column j of the component's matrix, which is stored row by row: axis 0 reads
        // elements 0, 3 and 6.
        for (int j = 0; j < 3; j++) gridTm.m.f[j] = Vector(gridMatrix[j], gridMatrix[3 + j], gridMatrix[6 + j]);
        gridTm.offs = Vector(gridOffset[0], gridOffset[1], gridOffset[2]);
      }
      if (Texmap* surface = getTexmap("stex", time)) {
        Interval valid = FOREVER;
        surface->Update(t, valid);
        if (shader) shader->updateTransforms(t);
        // Counted in 64 bits: 2048 cells along each axis make about 8.6 billion, far past what an
        // int holds, and the limit test below has to see the true number.
        const std::int64_t n = std::int64_t(dims[0]) * dims[1] * dims[2];
        if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0 || n > TorvinFrame::kMaxCells) return 0;
        field.assign(std::size_t(n), 0.0f);
        KUtils::Transform toObject;
        // gridTm leads from object space to the grid, so its inverse is what places a voxel in the
        // object.
        TorvinFrame::invertTransform(gridTm, toObject);
        MTVoxelizeSurfaceTexture& v = theVoxelizer();
        v.texture = surface;
        for (int a = 0; a < 3; a++) v.dims[a] = dims[a];
        v.output = field.data();
        v.time = t;
        v.gridToObject = hostMatrix(mesherTransform(toObject));
        // Host matrices apply from left to right: grid to object first, then the node's object
        // transform to the world.
        v.gridToWorld = v.gridToObject * node->GetObjectTM(t);
        v.createJobs(-1);
        v.splitRange(std::uint64_t(n));
        v.run(0, nullptr);
        v.deleteJobs();
        logPrintf("#texture to grid: n:%d t: %f\n", int(n), secondsSince(clock));
      }
    }
  } catch (const std::bad_alloc&) {
    logPrintf("#buildmesh: no memory for the surface field\n");
    return 0;
  }
  // Reached, for example, with channel 0 and no surface texture. The empty mesh is then the right
  // answer, and marking it current spares later calls outside a render from trying again.
  if (field.empty()) {
    uiFlags |= kFlagMeshCurrent;
    logPrintf("# ~buildmesh  ^^^^^^^^^^^^^ \n");
    return 1;
  }

  MesherParamsMax params;
  const Matrix3 nodeTm = node->GetObjectTM(loadTime);
  const bool vdb = frame && hasVdbExtension(frame->sourcePath);
  params.setup(dims, mesherTransform(gridTm), mesherTransform(nodeTm), renderMode, vdb, getInt("solidbelow", time) == 0,
               getFloat("oceanlevel", time));
  params.updateHostTransforms();
  logPrintf("displ scale:%f \n", double(params.worldToGrid.row(params.upAxis).length()));
  setupCamera(params, renderingAny, loadTime, t);
  params.subdivThreshold = meshSubdivisionThreshold(getFloat("meshsubdiv", double(loadTime)), renderingAny);
  params.glassesQuad = rendering && getInt("uwglasses", time) != 0;
  params.displaceOn = false;
  params.scalarDisplacement = false;
  if (getInt("displacement", time)) {
    params.texture = getTexmap("displ2", time);
    params.displaceOn = params.texture != nullptr;
    if (params.texture) {
      Interval valid = FOREVER;
      params.texture->Update(t, valid);
      // Needs the texture updated and the host transforms set, and must come before the scale is
      // read, because its answer decides the unit of that scale.
      params.probeTextureIsMonochrome();
      if (rendering) needVertexCache = true;
      params.displacementScale = getFloat("displmul", time);
      // A scalar amount is in world units along the normal: in grid cells.
      if (params.scalarDisplacement) params.displacementScale *= params.worldToGrid.row(0).length();
      if (params.oceanOrCap && displFade) {
        // The fade is worked out once per frame and reused for its other times.
        if (!sameFrame) displFade->update(this, loadTime);
        params.fade = displFade.get();
      }
    }
  }
  INode* gizmoNode = getNode("gizmo", double(loadTime));
  if (cache.gizmoTree && gizmoNode) {
    const MesherTransform gizmoTm = mesherTransform(gizmoNode->GetObjectTM(loadTime));
    // Takes a point from the grid to the world and on into the gizmo's own space.
    cache.gizmoToLocal = params.gridToWorld.then(gizmoTm.inverse());
  } else {
    cache.gizmoTree = nullptr;
  }
  // The cache points at a local object here. The guard below is declared after params, so it runs
  // first on every way out and no pointer to a dead object remains.
  cache.params = &params;
  struct ParamsRelease {
    MeshCache& cache;
    ~ParamsRelease() {
      cache.params = nullptr;
      cache.gizmoTree = nullptr;
    }
  } release{cache};
  // The topology of this frame is already in the mesh, so only the vertex positions may change for
  // time t.
  if (sameFrame) {
    if (frame && needVertexCache) {
      cache.update(t, false);
      logPrintf("# ~buildmesh  mbcalc^^^^^^^^^^^^^ %d\n", int(t));
    }
    return 0;
  }

  // Liquid particles wrap the surface when smoothing.
  Mesher::LiquidParticles particles;
  particles.radius = 0.5f;
  bool haveParticles = false;
  if (frame && getInt("useprt", time) && getInt("smoothmesh", time) >= 1) {
    const int g = frame->findGroupIndex("Liquid");
    if (g >= 0) {
      const void* positions = frame->getParticleData(g, TorvinFrame::kPrtPosition, 0);
      if (positions) {
        // Points into the frame's own particle data, so the frame must stay loaded until the
        // mesher has finished.
        particles.positions = static_cast<const float*>(positions);
        particles.count = frame->groups[std::size_t(g)].getCount();
        particles.radius = getFloat("prtsz", time);
        haveParticles = true;
      }
    }
    if (!haveParticles)
      showMutableMessage(
          "You are using Liquid Particles for Mesh Smoothing, but there are no Liquid particles exported to the "
          "cache file.\nThis may cause flickering during animation. You can export Liquid particles from the "
          "Output panel.",
          16, 1);
  }
  // The gizmo keeps the liquid inside it (outside when inverted).
  Mesher::GizmoCutter cutter;
  std::unique_ptr<MeshTreeSurface> gizmoSurface;
  if (usesGizmo(time) && gizmoNode) {
    if (MeshTree* tree = findMeshTree(gizmoNode, true)) {
      tree->Update(loadTime);
      gizmoSurface = std::make_unique<MeshTreeSurface>(tree);
      // The cutter only borrows the surface, which the unique_ptr outside this block keeps alive
      // through the build.
      cutter.gizmo = gizmoSurface.get();
      cutter.invert = getInt("invgizmo", time) != 0;
      cutter.gizmoTm = mesherTransform(gizmoNode->GetObjectTM(loadTime));
      cutter.nodeTm = mesherTransform(node->GetNodeTM(loadTime));
      cutter.frameTm = mesherTransform(gridTm);
    }
  }
  Mesher& mesher = theMesher();
  // The jobs hold threads of the worker pool, which the plug-in deletes at
  // unload before the mesher goes: they are let go after every build.
  struct JobsRelease {
    Mesher& mesher;
    ~JobsRelease() { mesher.deleteJobs(); }
  } jobsRelease{mesher};

  mesher.build(field.data(), dims, getFloat("surflevel", time), params, getInt("solidbelow", time) == 0 ? 1 : 0,
               getInt("smoothmesh", time), true, haveParticles ? &particles : nullptr,
               cutter.gizmo ? &cutter : nullptr);
  cache.clear();
  const std::size_t nvs = mesher.vertices.size(), nfs = mesher.triangles.size();
  logPrintf("#meshing: vertices:%d triangles:%d time:%f\n", int(nvs), int(nfs), secondsSince(clock));
  // The host mesh counts in int. A larger result is dropped, and the mesh stays empty as it was
  // cleared earlier.
  if (nvs > std::size_t(INT_MAX) || nfs > std::size_t(INT_MAX)) {
    mesher.release();
    return 1;
  }
  const int nv = int(nvs), nf = int(nfs);
  // Grid space to object space; a mirroring grid turns the triangles round.
  KUtils::Transform G;
  TorvinFrame::invertTransform(gridTm, G);
  const bool mirrored = G.m.determinant() < 0.0f;
  KUtils::Matrix N;
  for (int j = 0; j < 3; j++) {
    const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    // The cross products give the cofactor matrix, which turns normals correctly under uneven
    // scaling without dividing by the determinant. With z scaled by 2, the normal (1, 0, 1)
    // becomes (2, 0, 1), leaning away from the stretched axis. The length is off, but the normals
    // are normalized later.
    N.f[j] = KUtils::cross(G.m.f[j1], G.m.f[j2]);
  }
  // The cofactors carry the determinant's sign, so a mirroring grid would turn the normals inside
  // out without this.
  if (mirrored)
    for (int j = 0; j < 3; j++) N.f[j] = -N.f[j];
  try {
    mesh->ClearSpecifiedNormals();
    mesh->setNumVerts(nv);
    mesh->setNumFaces(nf);
    mesh->setMapSupport(1, TRUE);
    mesh->setNumMapVerts(1, nv);
    mesh->setNumMapFaces(1, nf);
    if (needVertexCache) {
      cache.baseVertices.resize(std::size_t(nv));
      if (params.displaceOn) cache.displacedVertices.resize(std::size_t(nv));
    }
  } catch (const std::bad_alloc&) {
    logPrintf("#buildmesh: no memory for the mesh\n");
    mesher.release();
    cache.clear();
    clearRenderMesh(*mesh);
    return 1;
  }
  // The undisplaced positions are used only if there is one for each vertex; otherwise the final
  // position serves for both.
  const bool haveBase = params.displaceOn && mesher.basePositions.size() == nvs;
  for (int i = 0; i < nv; i++) {
    const Vector& p = mesher.vertices[std::size_t(i)].position;
    const Vector& u = haveBase ? mesher.basePositions[std::size_t(i)] : p;
    if (needVertexCache) {
      // The cache holds grid-space positions, while the mesh gets them in object space.
      cache.baseVertices[std::size_t(i)] = u;
      if (params.displaceOn) cache.displacedVertices[std::size_t(i)] = p;
    }
    const Vector m = G.transformPoint(p);
    mesh->verts[i] = Point3(m.x, m.y, m.z);
    // The map coordinate is the object-space position before displacement, so a texture laid on
    // the surface isn't dragged along by it.
    const Vector mu = haveBase ? G.transformPoint(u) : m;
    setMapVertex(*mesh, 1, i, Point3(mu.x, mu.y, mu.z));
  }
  TVFace* mapFaces = mesh->mapFaces(1);
  for (int f = 0; f < nf; f++) {
    const Mesher::Triangle& tri = mesher.triangles[std::size_t(f)];
    // On a mirroring grid the triangle (0, 1, 2) is written as (0, 2, 1), so that its front still
    // faces outwards.
    const DWORD a = DWORD(tri.v[0]), b = DWORD(mirrored ? tri.v[2] : tri.v[1]),
                c = DWORD(mirrored ? tri.v[1] : tri.v[2]);
    Face& face = mesh->faces[f];
    face.setVerts(a, b, c);
    // One smoothing group for all faces gives each vertex a single shared normal, the one that the
    // loop at the end addresses through rn.
    face.setSmGroup(1);
    face.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    // Map vertices were made one to one with the mesh vertices, so both faces can use the same
    // indices.
    mapFaces[f].setTVerts(a, b, c);
  }
  // Vertices and faces were written straight into the arrays, which the host can't notice by
  // itself.
  mesh->InvalidateGeomCache();
  mesh->InvalidateTopologyCache();
  mesher.release();
  if (needVertexCache) {
    // The search tree is built only for "mbself", and before the update that follows.
    if (getInt("mbself", time) && !cache.buildTree()) {
      logPrintf("mcache.selfmb.initKDTree out of memory\n");
      cache.clear();
    }
    cache.update(t, true);
  }
  // Comes after the vertex update, so the host derives its normals from the moved positions.
  mesh->buildNormals();
  logPrintf("#mesh normals:%f\n", secondsSince(clock));
  for (int i = 0; i < nv; i++) {
    const Vector n = KUtils::normalize(N * mesher.vertices[std::size_t(i)].normal);
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))
      mesh->getRVert(i).rn.setNormal(Point3(n.x, n.y, n.z));
  }
  // Lets the next call outside a render stop right after its load while the flag stays set.
  uiFlags |= kFlagMeshCurrent;
  logPrintf("# ~buildmesh  ^^^^^^^^^^^^^ \n");
  return 1;
}

}  // namespace KaloVolumeGridPlugin
