// The viewport-shading part of the blend and override materials: which
// hardware shading models they offer, the switch between them, the
// conversion of hardware-shaded materials after loading when the viewport
// is a legacy one, and a redraw on the host's viewport-shading event.
#pragma once

#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"

namespace KaloMaterials {

// Material flags the viewport shading reads and writes.
constexpr ULONG kMtlHardwareShading = 0x40000000;
constexpr ULONG kMtlTextureDisplay = 0x00020000;
constexpr ULONG kMtlPlainTextureDisplay = 0x00000008;
// The custom attribute that mirrors the shading model.
constexpr Interface_ID kShadingModelAttribute(0x59b97216, 0x64d41c0d);

class SkeletonViewportShading : public IMaterialViewportShading, public PostLoadCallback {
 public:
  SkeletonViewportShading(Mtl& owner, const MCHAR* shaderFileName);
  ~SkeletonViewportShading() override;
  SkeletonViewportShading(const SkeletonViewportShading&) = delete;
  SkeletonViewportShading& operator=(const SkeletonViewportShading&) = delete;

  bool IsShadingModelSupported(int model) const override;
  int GetCurrentShadingModel() const override;
  bool SetCurrentShadingModel(int model) override;
  int GetSupportedMapLevels() const override { return 1; }

  // After the scene is loaded.
  void proc(ILoad* iload) override;
  int Priority() override { return 5; }

  // The part answering `id` (the shading interface, or the shader manager,
  // made on the first request), or null.
  BaseInterface* viewportInterface(Interface_ID id);
  // The viewport shader file: the host's shader root folder, the folder of
  // the suite's shaders and the file name, at most 511 characters.
  MSTR shaderPath() const;
  const MCHAR* shaderFile() const { return shaderFileName; }

 private:
  static void onViewportEvent(void* param, NotifyInfo* info);

  Mtl& owner;
  const MCHAR* shaderFileName;
  bool retainedModeViewport = false;
  BaseInterface* shaderManager = nullptr;
};

}  // namespace KaloMaterials
