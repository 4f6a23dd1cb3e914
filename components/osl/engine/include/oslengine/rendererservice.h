// The renderer services handed to the shading system: the "camera" space,
// the per-thread shader and object transforms, and the table of host maps
// that the shader's texture parameters name.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OSL/oslexec.h"

class Texmap;

namespace KaloOSL {

// The target of a TransformationPtr: a 3x3 matrix in rows, then a
// translation; p maps to p * M + t.
struct TransformRecord {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float t[3] = {0, 0, 0};
};

class KaloRendererService : public OSL::RendererServices {
 public:
  explicit KaloRendererService(int threadCount);
  ~KaloRendererService() override = default;

  bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform, float time) override;
  bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform) override;
  bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from, float time) override;
  bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from) override;
  bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform,
                          float time) override;
  bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform) override;
  bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring to, float time) override;
  bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring to) override;
  // The host maps are looked up by the derived services of the host
  // classes; here a lookup finds nothing.
  bool texture(OSL::ustring, OSL::TextureOpt&, OSL::ShaderGlobals*, float, float, float, float, float, float, int,
               float*, float*, float*) override {
    return false;
  }
  bool get_texture_info(OSL::ShaderGlobals*, OSL::ustring, int, OSL::ustring, OSL::TypeDesc, void*) override {
    return false;
  }
  // The renderer's environment along R seen from the point of the globals'
  // renderer context: only the colour channels are filled (up to three).
  bool environment(OSL::ustring name, OSL::TextureOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& R,
                   const OSL::Vec3& dRdx, const OSL::Vec3& dRdy, int nchannels, float* result, float* dresultds,
                   float* dresultdt) override;
  // A ray from P along R between the options' distances: true when it hits.
  bool trace(TraceOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& P, const OSL::Vec3& dPdx,
             const OSL::Vec3& dPdy, const OSL::Vec3& R, const OSL::Vec3& dRdx, const OSL::Vec3& dRdy) override;

  // The frame's camera: the origin is subtracted from the world-to-camera
  // translation and added to the camera-to-world one.
  void setCameraTransforms(const TransformRecord& worldToCamera, const TransformRecord& cameraToWorld,
                           const double frameOrigin[3]);
  OSL::TransformationPtr setShaderTransform(const TransformRecord& r, int thread);
  OSL::TransformationPtr setObjectTransform(const TransformRecord& r, int thread);
  // The identity in the thread's slot, as the two above store it; a slot
  // that holds it already is left as it is (a flat point sets it at every
  // shade).
  OSL::TransformationPtr setShaderIdentity(int thread) { return storeIdentity(shaderSlots, thread); }
  OSL::TransformationPtr setObjectIdentity(int thread) { return storeIdentity(objectSlots, thread); }
  // Both at once, the thread checked once (the two hold a slot for each
  // thread alike).
  void setIdentities(int thread, OSL::TransformationPtr& shader, OSL::TransformationPtr& object) {
    if (static_cast<std::size_t>(static_cast<unsigned>(thread)) >= slotCount) {
      shader = object = nullptr;
      return;
    }
    shader = identityIn(shaderSlots[static_cast<std::size_t>(thread)]);
    object = identityIn(objectSlots[static_cast<std::size_t>(thread)]);
  }
  // A name already present keeps its first map.
  void addTexture(OSL::ustring name, Texmap* map);
  void clearTextures();
  Texmap* findTexture(OSL::ustring name) const;
  std::size_t textureCount() const { return textures.size(); }

  static void toMatrix(const TransformRecord& r, OSL::Matrix44& out);
  // The inverse: the 3x3 adjugate over the determinant (in double
  // precision) and the translation -t * N.
  static TransformRecord inverse(const TransformRecord& r);
  // The 3x3 inverse alone (adjugate over determinant, in double precision);
  // answers the determinant.
  static double inverse3(const float m[3][3], float out[3][3]);

 private:
  // Looked up at every texture call: a name is one interned string, found
  // by its address rather than by comparing letters.
  struct ByAddress {
    std::size_t operator()(OSL::ustring a) const { return std::hash<const char*>()(a.c_str()); }
  };
  std::unordered_map<OSL::ustring, Texmap*, ByAddress> textures;
  // A thread's transform and whether it is the identity; each thread writes
  // its own, on a cache line of its own; the power of two makes finding a
  // thread's slot a shift, not a division, at every flat point.
  struct alignas(64) Slot {
    TransformRecord record;
    bool identity = true;
  };
  static OSL::TransformationPtr store(std::vector<Slot>& slots, const TransformRecord& r, int thread);
  static OSL::TransformationPtr storeIdentity(std::vector<Slot>& slots, int thread) {
    if (thread < 0 || static_cast<std::size_t>(thread) >= slots.size()) return nullptr;
    return identityIn(slots[static_cast<std::size_t>(thread)]);
  }
  static OSL::TransformationPtr identityIn(Slot& s) {
    if (!s.identity) {
      s.record = TransformRecord();
      s.identity = true;
    }
    return &s.record;
  }
  std::vector<Slot> shaderSlots, objectSlots;
  // The slots of each (never resized), kept apart so that a flat point's
  // check needs no subtraction and shift.
  const std::size_t slotCount;
  TransformRecord cameraToWorld, worldToCamera;
};

}  // namespace KaloOSL
