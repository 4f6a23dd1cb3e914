// What an engine in the light-manager slot that traces paths itself reads
// of the renderer's scene: each object's surface in world space with its
// shading, and each shading's surface as one of a few lobes (diffuse,
// mirror, glass) that such an engine samples on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"

namespace KUtils {

class Shadeable;

struct KaloPathMaterial {
  enum Kind { kDiffuse = 0, kMirror = 1, kGlass = 2 };
  int kind = kDiffuse;
  Color color{0.5f, 0.5f, 0.5f};
  float ior = 1.5f;
  // The share of the light that passes the surface as if it were not there.
  float transparency = 0.0f;
  // Glass: the medium the closed surface holds, what it takes out of the
  // light per scene unit (its absorption and scattering: a segment of length
  // w inside lets exp(-extinction w) through). 0: a clear medium.
  Color extinction{0.0f, 0.0f, 0.0f};
};

// The face of a Shadeable (its getInterface(ids::kPathMaterial)) that
// describes its surface.
class KALO_API PathMaterialInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kPathMaterial; }
  const char* getInterfaceName() override { return "EXT_PATH_MATERIAL"; }
  // 1 when out now describes the surface, 0 when it cannot be told.
  virtual int describe(KaloPathMaterial& out) = 0;
};

// A material's render part that can describe its surface (the host
// plug-in's shadeables ask their material through it).
class KALO_API KaloPathMaterialSource {
 public:
  virtual int describePathMaterial(KaloPathMaterial& out) = 0;

 protected:
  ~KaloPathMaterialSource() = default;
};

// The description of a shadeable's surface: 1 when it gave one, else 0
// with out left as it was.
KALO_API int describePathMaterial(Shadeable* shadeable, KaloPathMaterial& out);

// One object of the scene in world space (an instance where it stands at the
// shutter's opening; an instance that moves over the shutter, also where it
// stands at its close).
struct KaloSceneSurface {
  enum Kind { kMesh = 0, kSphere = 1, kOther = 2 };
  int kind = kOther;
  std::vector<float> positions;      // x, y, z per vertex
  std::vector<std::uint32_t> faces;  // three vertex indices per triangle
  double center[3] = {0.0, 0.0, 0.0};
  double radius = 0.0;
  // An instance whose transform at the shutter's close differs from the
  // one at its opening: its vertices (as many as `positions`) and its
  // sphere's centre at the close. Empty and unset otherwise.
  int moving = 0;
  std::vector<float> positionsAtClose;
  double centerAtClose[3] = {0.0, 0.0, 0.0};
  Shadeable* shadeable = nullptr;
  int renderId = -1;
  // What a hit on the object tells its shading, as the core's own hits do:
  // its geometry id, its render instance (a KRenderInstance of the host
  // plug-in) and shading instance and data, its host node and G-buffer id.
  int geomId = -1;
  void* instance = nullptr;
  PluginBase* shadeInstance = nullptr;
  PluginBase* shadeData = nullptr;
  void* node = nullptr;
  int gbufferId = 0;
};

}  // namespace KUtils
