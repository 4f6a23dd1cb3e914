// The render mesh of a grid in the mesh render modes: the mesher's
// parameter record with the grid's displacement texture, and the helpers
// the mesh build shares with its motion blur.
#pragma once

#include "kutils/matrix.h"
#include "max/core/maths.h"
#include "volumegrid/mesher/mesher.h"

class Mesh;
class Texmap;

namespace KaloVolumeGridPlugin {

class DisplFade;

class MesherParamsMax : public Mesher::MesherParams {
 public:
  // The texture's displacement at a grid point, faded: a scalar texture's
  // amount as (m, m, m) (the mesher moves along the normal by the second),
  // a colour texture's (r, g re-centred, b) as a world vector in grid
  // space. Safe from the mesher's jobs at once.
  void displace(float* out, const float* point, int thread) override;
  // scalarDisplacement: false once an informative probe of the texture is
  // coloured (a channel more than 1% of the sum away from green).
  void probeTextureIsMonochrome();
  // The host forms of gridToWorld and gridToObject, after setup.
  void updateHostTransforms();

  Texmap* texture = nullptr;
  // Faded by this when set (otherwise the factor is 1).
  const DisplFade* fade = nullptr;
  Matrix3 hostGridToWorld = Matrix3(true), hostGridToObject = Matrix3(true);
};

// The subdivision threshold of the mesher: 1 / "meshsubdiv" for a render
// when that is at least 0.01, else 1.
float meshSubdivisionThreshold(float meshsubdiv, bool renderingAny);

// 0 faces and 0 vertices, its caches invalidated.
void clearRenderMesh(Mesh& mesh);

// Row-vector transforms of the mesher from the host's and the grid's.
MesherTransform mesherTransform(const Matrix3& m);
MesherTransform mesherTransform(const KUtils::Transform& t);
Matrix3 hostMatrix(const MesherTransform& t);

}  // namespace KaloVolumeGridPlugin
