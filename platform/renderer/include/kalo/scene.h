// The scene the core traces: triangle meshes and spheres with the Shadeable
// that shades them, the lights, the background and the camera. The
// renderer's host plug-in builds one from the host scene; tests build one
// directly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kalo/api.h"
#include "kalo/camera.h"
#include "kutils/color.h"

class PluginBase;

namespace KUtils {

class EnvironmentEmitter;
class LightInterface;
class Shadeable;
class TextureInterface;

// What every object of the scene carries besides its geometry.
struct KaloObjectDesc {
  Shadeable* shadeable = nullptr;  // not owned; null shades black
  int renderId = -1;
  int gbufferId = 0;
  void* node = nullptr;  // the host node, when there is one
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
  // Radiance of rays that leave the scene (not a light: no shadows, seen by
  // every ray with weight 1). Black by default.
  void setBackground(const Color& c);
  void setBackgroundTexture(TextureInterface* tex);

  int numObjects() const;
  int numLights() const;
  int numTriangles() const;

  KaloPinholeCamera camera;

  struct Impl;
  Impl& impl() { return *d; }
  const Impl& impl() const { return *d; }

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace KUtils
