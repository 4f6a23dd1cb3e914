#pragma once
// Viewport shading seen from a material: the display manager's retained-mode
// query and the shader-manager creator. Nothing is drawn on this host; the
// creator records what it was asked for.
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/reference.h"

namespace MaxSDK {
namespace Graphics {

// The drawing devices the viewports can run on.
constexpr int GFX_DEVICE_NONE = 0;
constexpr int GFX_DEVICE_D3D9 = 30;
constexpr int GFX_DEVICE_D3D11 = 50;

class KMAX_API IDisplayManager {
 public:
  virtual ~IDisplayManager() = default;
  virtual bool IsRetainedModeEnabled() const = 0;
  // The device the viewports draw on (GFX_DEVICE_D3D11 unless the host
  // says otherwise).
  virtual int GetDeviceType() const = 0;
};
// Null when the host has no display manager.
KMAX_API IDisplayManager* GetIDisplayManager();

constexpr Interface_ID ISHADER_MANAGER_INTERFACE_ID(0x3fc568b8, 0x0eea1adf);
constexpr Interface_ID ISHADER_MANAGER_CREATOR_INTERFACE_ID(0x56e81398, 0x7f816f4f);

class KMAX_API IShaderManager : public BaseInterface {
 public:
  Interface_ID GetID() override { return ISHADER_MANAGER_INTERFACE_ID; }
  int kind = 0;
  MSTR className;
  MSTR shaderFile;
  ReferenceTarget* owner = nullptr;
};

class KMAX_API IShaderManagerCreator : public FPStaticInterface {
 public:
  IShaderManagerCreator();
  IShaderManager* CreateShaderManager(int kind, const MCHAR* className, const MCHAR* shaderFile,
                                      ReferenceTarget* owner);
  void DeleteShaderManager(IShaderManager* m);
  int LiveCount() const { return static_cast<int>(live_.size()); }
  int CreatedCount() const { return created_; }

 private:
  std::vector<IShaderManager*> live_;
  int created_ = 0;
};

}  // namespace Graphics
}  // namespace MaxSDK

namespace hostdriver {
// Test switches of the host: a display manager with or without retained
// mode (or none at all), and whether the Slate material editor module
// ("sme.gup") is loaded.
enum class DisplayManagerState { None, Legacy, RetainedMode };
KMAX_API void SetDisplayManager(DisplayManagerState s);
// The display manager's device type.
KMAX_API void SetDisplayDeviceType(int type);
KMAX_API void SetSlateEditorLoaded(bool loaded);
}  // namespace hostdriver
