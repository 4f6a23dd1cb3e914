// The scene the core traces: triangle meshes and spheres with the Shadeable
// that shades them, either in world space or as objects (geometry in a space
// of its own, stored once) placed by instances, which may move over the
// shutter interval; user primitives through the ray server; the lights, the
// background and the default camera. The renderer's host plug-in builds one
// from the host scene; tests build one directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kalo/api.h"
#include "kalo/camera.h"
#include "kutils/color.h"
#include "kutils/vector.h"

class PluginBase;

namespace KUtils {

class EnvironmentEmitter;
class GenericPrimitive;
class GeometryServer;
class GeometrySampler;
class LightInterface;
class Shadeable;
class TextureInterface;
struct KaloSceneSurface;

// What every object of the scene carries besides its geometry.
struct KaloObjectDesc {
  Shadeable* shadeable = nullptr;  // not owned; null shades black
  int renderId = -1;
  int gbufferId = 0;
  void* node = nullptr;  // the host node, when there is one
  // The node's render flags: whether the object blocks lights' shadow
  // rays, and whether shadows fall on it (off: its shading points are lit
  // as if nothing stood between them and the lights).
  int castShadows = 1;
  int receiveShadows = 1;
  // Further surfaceflags of the object (kNoOcclusion).
  int surfaceFlags = 0;
  // The render instance behind the object (a KRenderInstance of the host
  // plug-in), when there is one.
  void* instance = nullptr;
  PluginBase* shadeInstance = nullptr;
  PluginBase* shadeData = nullptr;
};

// A triangle mesh in world space. Normals and map channels are per vertex,
// indexed like the positions; empty when absent.
struct KaloMeshDesc : KaloObjectDesc {
  std::vector<float> positions;      // x, y, z per vertex
  std::vector<std::uint32_t> faces;  // three vertex indices per triangle
  std::vector<float> normals;        // x, y, z per vertex, or empty
  // Map channels (index = channel number): u, v, w per vertex, or empty.
  std::vector<std::vector<float>> uvw;
  // The polygons the triangles came from, or empty (every triangle its
  // own): their degrees in order, polygon i of degree m being the next
  // m - 2 triangles, a fan from its first corner (the shading instance's
  // MeshTopologyQuery answers them, kalo/meshtopology.h).
  std::vector<std::uint32_t> polygonDegrees;
};

// Object to world as four rows: the x, y and z axes and the translation.
struct KALO_API KaloTransform {
  float m[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  Vector pointTo(const Vector& p) const;  // object to world
  Vector vectorTo(const Vector& v) const;
  // The inverse; false (identity given) for a singular transform.
  bool inverse(KaloTransform& out) const;
  // (1 - t) a + t b, element by element (how instances move).
  static KaloTransform lerp(const KaloTransform& a, const KaloTransform& b, float t);
  bool operator==(const KaloTransform& o) const;
};

class KALO_API KaloScene {
 public:
  KaloScene();
  ~KaloScene();
  KaloScene(const KaloScene&) = delete;
  KaloScene& operator=(const KaloScene&) = delete;

  // Adds a mesh; returns its object index, or -1 when the mesh is empty or
  // malformed (an index out of range, an attribute array of the wrong size).
  int addMesh(const KaloMeshDesc& mesh);
  // Adds a sphere; -1 for a radius that is not positive, or a centre or
  // radius that is not finite.
  int addSphere(const double center[3], double radius, const KaloObjectDesc& desc);
  // Lights are not owned. env, when given, is the same light's face for
  // rays that leave the scene.
  void addLight(LightInterface* light, EnvironmentEmitter* env = nullptr);

  // Objects: geometry in object space, stored once. Returns the object id,
  // -1 when malformed (the rules of addMesh; the descriptor part of `mesh`
  // is not used).
  int addMeshObject(const KaloMeshDesc& mesh);
  int addSphereObject(const double center[3], double radius);
  // An instance of an object, moving from tm0 at the shutter's opening to
  // tm1 at its close when tm1 is given. Returns its object index (like
  // addMesh), -1 for an unknown object or a transform that is not finite.
  int addInstance(int object, const KaloTransform& tm0, const KaloTransform* tm1, const KaloObjectDesc& desc);
  // New transforms for an instance (between frames).
  bool setInstanceTransforms(int index, const KaloTransform& tm0, const KaloTransform* tm1);
  // The ray server's user primitives: a primitive with its own bounds and
  // intersection beside the meshes (not owned). Returns its object index.
  int addPrimitive(GenericPrimitive* prim, const KaloObjectDesc& desc);
  // Takes an object (mesh, sphere, instance or primitive) out of the scene
  // between frames; its index is not given again.
  bool removeObject(int index);
  // The ray server's ids: `count` consecutive ids no other call gives out;
  // returns the first.
  int reserveIds(int count);
  // The scene's geometry server (kalo/geometryserver.h): the render
  // instances register their primitives and hair trees through it. Made on
  // first use, it lives as long as the scene.
  GeometryServer& geometryServer();
  // Bytes of geometry the scene holds (vertices, indices, normals, map
  // channels, every object once however many instances it has).
  std::size_t geometryBytes() const;
  // A geometry sampler (kalo/geometrysampler.h) over the surface of a mesh
  // or sphere object (an instance's at the shutter's opening), in world
  // space; null for other objects. Deleted by the caller.
  GeometrySampler* newGeometrySampler(int index) const;
  // Radiance of rays that leave the scene (not a light: no shadows, seen by
  // every ray with weight 1). Black by default.
  void setBackground(const Color& c);
  void setBackgroundTexture(TextureInterface* tex);

  int numObjects() const;
  int numLights() const;
  int numTriangles() const;

  // For engines that trace paths themselves (kalo/pathscene.h): object
  // `index` in world space (false for an index out of range or a removed
  // object; a user primitive is of kind kOther, without geometry), light i
  // and surrounding emitter i (null out of range), and the background.
  bool getSurface(int index, KaloSceneSurface& out) const;
  LightInterface* getLight(int i) const;
  int numEnvironments() const;
  EnvironmentEmitter* getEnvironment(int i) const;
  Color getBackground() const;
  TextureInterface* getBackgroundTexture() const;

  KaloPinholeCamera camera;

  // The render id of the object a hit's geometry id names (-1 for none).
  int renderIdOfGeom(int geomId) const;

  struct Impl;
  Impl& impl() { return *d; }
  const Impl& impl() const { return *d; }

 private:
  std::unique_ptr<Impl> d;
};

class KaloContext;
// The render id of the object that geometry id `geomId` names in the frame
// ctx shades in (-1 for none); a context outside the core's frames (a test
// double's) names its objects by render id, and gets geomId back.
KALO_API int renderIdOfGeom(const KaloContext& ctx, int geomId);
// The world-space edges of the triangle ctx's hit lies on (barycentric b1
// grows along e1, b2 along e2); false, and zero edges, for a hit that is
// not on a mesh triangle or a context outside the core's frames.
KALO_API bool hitTriangleEdges(const KaloContext& ctx, Vector& e1, Vector& e2);

}  // namespace KUtils
