// Render objects and render instances: what the render driver makes of the
// host scene. One KRenderObject per host object (shared by every node that
// shows it), one KRenderInstance per node. The default object gives the
// host's render mesh; kinds of objects of their own register a maker by the
// host class id.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/scene.h"
#include "kalo/surfaceproperties.h"
#include "krender/api.h"
#include "max/core/interval.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/render/renderinstance.h"

class INode;
class Mesh;
class Object;
class ObjectState;

namespace KUtils {

class KaloContext;
class KaloCore;
class KaloScene;
class KRenderInstance;
class Shadeable;

// Host transform (rows: axes and translation) to the core's.
KRENDER_API KaloTransform toKaloTransform(const Matrix3& tm);

class KRENDER_API KRenderObject {
 public:
  virtual ~KRenderObject();
  // Once, before the first instance; 1 when the object renders.
  virtual int init(const ObjectState& os, INode* node, KaloCore* core);
  virtual KRenderInstance* newRenderInstance(INode* node, KaloCore* core, int renderId);
  virtual void deleteRenderInstance(KRenderInstance* inst);
  virtual void renderBegin(TimeValue t, KaloCore* core);
  virtual void renderEnd(KaloCore* core);
  // Brings the geometry up to time t (nothing when still valid).
  virtual void frameBegin(TimeValue t, KaloCore* core);
  virtual void frameEnd(KaloCore* core);
  virtual void reserved();

  // The geometry as a scene object in object space (for instances), made
  // once per change of the geometry: its object id, -1 for none.
  virtual int getSceneObject(KaloScene& scene);
  // The geometry placed in world space by `tm` as a plain scene object (an
  // instance that neither moves nor shares its object): its index, -1 when
  // the object cannot (the instance then places the object instead).
  virtual int addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc);
  // Bumped whenever the geometry changes; instances compare it.
  int geometryVersion() const { return version; }

  Object* object = nullptr;
  INode* firstNode = nullptr;
  std::vector<KRenderInstance*> instances;

  // The instance joins or leaves `instances`; safe from several threads at
  // once (the instancer makes and deletes instances on its workers), and a
  // removal costs the same wherever the instance is in the list.
  void addInstance(KRenderInstance* inst);
  void removeInstance(KRenderInstance* inst);

 protected:
  int version = 0;

 private:
  std::mutex instancesLock;
};

// The renderer's instance of a node; to host code (render effects through
// the render's global context) it is the host's render instance: the node,
// its object and material, and its faces and vertices in camera space from
// the render object's mesh (the neutral answers of an instance without
// one).
class KRENDER_API KRenderInstance : public RenderInstance {
 public:
  ~KRenderInstance() override;
  INode* GetINode() override;
  Object* GetEvalObject() override;
  ULONG MtlRequirements(int mtlNum, int faceNum) override;
  Mtl* GetMtl(int faceNum) override;
  Point3 GetFaceNormal(int faceNum) override;
  Point3 GetFaceVertNormal(int faceNum, int vertNum) override;
  void GetFaceVertNormals(int faceNum, Point3 n[3]) override;
  Point3 GetCamVert(int vertNum) override;
  void GetObjVerts(int faceNum, Point3 p[3]) override;
  void GetCamVerts(int faceNum, Point3 p[3]) override;

  virtual void renderBegin(TimeValue t, KaloCore* core);  // 17
  // 18: the node's object-to-world at the shutter's opening and close (the
  // frame's time when motion blur is off) and object to camera.
  virtual void frameBegin(TimeValue t, KaloCore* core);
  // 19: puts the geometry into the scene, or moves it there.
  virtual void compileGeometry(KaloCore* core, KaloScene& scene);
  virtual void frameEnd(KaloCore* core);                // 20
  virtual void renderEnd(KaloCore* core);               // 21
  virtual void sampleDisplacementMap(KaloCore* core);   // 22: nothing
  virtual void compileDisplacementMap(KaloCore* core);  // 23: nothing

  // The whole shading of a hit on this instance by its material (`flags`
  // reserved, 0): what a primitive that hands its surface hits on to the
  // node's material calls. Without a material the hit shows nothing.
  void fullShade(KaloContext& ctx, int flags);
  // How the scene is to shade what this instance puts into it: by
  // `shadeable`, with the instance's render and G-buffer ids, its node and
  // the node's shadow flags, and the shade data and instance given.
  KaloObjectDesc objectDesc(Shadeable* by, PluginBase* shadeData = nullptr, PluginBase* shadeInstance = nullptr);

  void init(KRenderObject* obj, INode* node, KaloCore* core, int renderId);
  // Transform samples: 2 when the node moves in the shutter interval and
  // motion blur is on for it, else 1.
  int getNumGeometrySamples(KaloCore* core, int which) const;
  void setInstanceID(int id) { instanceId = id; }
  int getInstanceID() const { return instanceId; }

  KRenderObject* renderObject = nullptr;
  INode* node = nullptr;
  Matrix3 objToWorld, objToCam;
  Matrix3 objToWorld2;  // at the shutter's close
  Matrix3 refTm;        // object to world at the first frame
  TimeValue frameTime = 0;
  int renderId = -1, gbufferId = 0, instanceId = -1;
  // The node's name in UTF-8, as textures that tell nodes by name hash it.
  std::string nodeNameUtf8;
  DWORD renderFlags = 0;
  float visibility = 1.0f;
  bool moving = false;
  Shadeable* shadeable = nullptr;  // set by the driver
  // The instance's surface properties: a derived instance has the core
  // adjust them at its frame begin (adjustDetailSurfaceProperties) and its
  // primitives answer them from slot 15.
  KaloSurfaceProperties surfaceProperties;
  // The core's parent transform when this instance was made, at the start
  // and the end of the motion-blur interval: the placement in place of the
  // node's own.
  bool hasParent = false;
  KaloTransform parentStart, parentEnd;
  // The parent said its node's properties replace the source node's: the
  // creator sets renderFlags, gbufferId and visibility after init, and the
  // frames keep them instead of asking the node again.
  bool nodePropertiesOverridden = false;
  // Where the instance is in its render object's `instances` (-1: not
  // listed through addInstance).
  int objectSlot = -1;
  // Where the instance is in the scene.
  int sceneIndex = -1;
  bool sceneIsInstance = false;
  int placedVersion = -1;
  KaloTransform placedTm;
};

// Makers of render objects by the host class of the evaluated object.
class KRENDER_API KRenderObjectFactory {
 public:
  using Maker = std::unique_ptr<KRenderObject> (*)();
  static bool add(const Class_ID& cid, Maker maker);
  // The registered kind, else the default mesh object.
  static std::unique_ptr<KRenderObject> create(const Class_ID& cid);
};

// The default object: the host's render mesh, with normals and map
// channels, converted to the core's mesh (corners that share a position but
// differ in normal or coordinates become vertices of their own).
class KRENDER_API KaloDefaultMeshObject : public KRenderObject {
 public:
  int init(const ObjectState& os, INode* node, KaloCore* core) override;
  void frameBegin(TimeValue t, KaloCore* core) override;
  int getSceneObject(KaloScene& scene) override;
  int addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) override;
  const KaloMeshDesc& mesh() const { return meshDesc; }

 protected:
  KaloMeshDesc meshDesc;
  Interval valid = NEVER;

 private:
  int sceneObject = -1, sceneObjectVersion = -1;
};

// The host mesh as the core's mesh.
KRENDER_API KaloMeshDesc convertMesh(Mesh& mesh);

// The host's sphere primitive as an analytic sphere.
class KRENDER_API KaloSphereObject : public KRenderObject {
 public:
  void frameBegin(TimeValue t, KaloCore* core) override;
  int getSceneObject(KaloScene& scene) override;
  int addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) override;
  float radius = 1.0f;

 private:
  Interval valid = NEVER;
  int sceneObject = -1, sceneObjectVersion = -1;
};

}  // namespace KUtils
