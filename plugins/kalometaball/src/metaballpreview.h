// The metaball's viewport preview: the particles of its sources (thinned
// to "max_particles" by an even walk) splatted into a regular grid with the
// renderer's kernels, polygonised by marching cubes, coincident vertices
// welded. Splatting (per z slab) and polygonising (interleaved layers) run
// on one worker pool that every metaball of the process shares; the output
// grows as faces are made, up to "max_faces".
#pragma once

#include <cstdint>
#include <vector>

#include "kutils/box.h"
#include "kutils/vector.h"
#include "max/core/maxtypes.h"
#include "previewweld.h"

class INode;
class Mesh;

namespace KUtils {
class ThreadManager;
}

namespace KaloMetaballPlugin {

struct SelectedNode;

// The preview's settings, as the object reads them at a time.
struct PreviewSettings {
  int use = 0;
  int shaded = 0;
  int useParticleSize = 0;
  float particleRadius = 20.0f;
  float threshold = 0.5f;
  int maxParticles = 10000;
  int resolution = 32;
  int distanceFunction = 0;
  int maxFaces = 100000;
  int smoothing = 0;
  float smoothRadius = 0.0f;
  float smoothExpansion = 1.0f;
  bool operator==(const PreviewSettings& o) const;
};

// The kernel of the preview's splat at E = d^2 / w^2 (the renderer's for
// 0 to 7, F^2 for any other type).
float previewKernel(int type, float E);

// The marching-cubes cases: the cut edges of a cube index (bit i: corner
// i below the iso level) and its triangles as edge triples, at most five.
struct CubeCase {
  int edges = 0;
  int count = 0;
  std::int8_t tri[5][3] = {};
};
const CubeCase& cubeCase(int index);

// The thinned particles of the nodes at t: C = min(max, N) by the even walk
// over all nodes together; radii signed by the node's side and widened by
// 1 + "smooth_radius" when smoothing.
void gatherPreviewParticles(const std::vector<SelectedNode>& nodes, TimeValue t, const PreviewSettings& s,
                            std::vector<KUtils::Vector>& positions, std::vector<float>& radii);

class MetaballPreview {
 public:
  MetaballPreview();
  ~MetaballPreview();
  MetaballPreview(const MetaballPreview&) = delete;
  MetaballPreview& operator=(const MetaballPreview&) = delete;

  // Grid, surface and weld over the particles; tasks is T of the splat's
  // T^2 slabs and the polygonisation's T tasks (0: the default thread
  // count).
  void build(const std::vector<KUtils::Vector>& positions, const std::vector<float>& radii, const PreviewSettings& s,
             int tasks = 0);
  // The result into a host mesh (smoothing group 1, every edge visible).
  void toMesh(Mesh& mesh) const;
  void clear();

  // The process-wide pool the previews share (while one exists).
  static KUtils::ThreadManager* sharedPool();
  static int liveCount();

  int vertexCount = 0, faceCount = 0;
  std::vector<KUtils::Vector> vertices, normals;
  std::vector<int> faces;
  int resolution = 0;
  float cell[3] = {0, 0, 0};
  KUtils::Box gridBox;
  bool hasPositive = false;
  float isoLevel = 0.0f;
  // What the last build saw: cubes polygonised, faces before the weld.
  std::int64_t cubesVisited = 0;
  std::vector<float> grid;  // kept only while building unless keepGrid
  bool keepGrid = false;
  // The weld's order is found over the cuts of the grid's edges, each of
  // which stands for the corners computed on it alike; false: over every
  // corner, as the weld defines it (the same mesh, more slowly).
  bool orderThroughCuts = true;
};

}  // namespace KaloMetaballPlugin
