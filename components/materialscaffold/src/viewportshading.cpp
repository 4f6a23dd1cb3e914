/*
 * Lets a material switch between shading model 0 (plain) and 1 (hardware), keeping the choice in a
 * material flag. The constructor notes once whether the viewport runs in retained mode; that
 * decides whether model 1 is offered and whether proc converts a loaded material. The shader
 * manager is made on request from the material's class name and shader path. The object registers
 * itself for viewport events and has to stay at one address until its destructor unregisters it.
 */
#include "materialscaffold/viewportshading.h"

#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/shading/viewportshading.h"

namespace KaloMaterials {

namespace {

MaxSDK::Graphics::IShaderManagerCreator* shaderManagerCreator() {
  return dynamic_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
      GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID));
}

constexpr int kPathCapacity = 512;

}  // namespace

SkeletonViewportShading::SkeletonViewportShading(Mtl& m, const MCHAR* file) : owner(m), shaderFileName(file) {
  const MaxSDK::Graphics::IDisplayManager* dm = MaxSDK::Graphics::GetIDisplayManager();
  retainedModeViewport = dm && dm->IsRetainedModeEnabled();
  RegisterNotification(&SkeletonViewportShading::onViewportEvent, this, NOTIFY_VIEWPORT_SHADING_EVENT);
}

SkeletonViewportShading::~SkeletonViewportShading() {
  // The manager goes back to the creator interface that made it, not through delete.
  if (shaderManager) {
    if (auto* creator = shaderManagerCreator())
      creator->DeleteShaderManager(static_cast<MaxSDK::Graphics::IShaderManager*>(shaderManager));
    shaderManager = nullptr;
  }
  // Function, parameter and event code must match the registration in the constructor, or the host
  // would go on calling a destroyed object.
  UnRegisterNotification(&SkeletonViewportShading::onViewportEvent, this, NOTIFY_VIEWPORT_SHADING_EVENT);
}

MSTR SkeletonViewportShading::shaderPath() const {
  const MCHAR* root = GetCOREInterface()->GetDir(APP_VIEWPORT_SHADER_ROOT_DIR);
  std::u16string path = root ? root : u"";
  const size_t limit = kPathCapacity - 1;
  // The root is cut first and the whole path again after appending. A root of 480 characters plus
  // the 37 of the folder makes 517 before the file name, so the end is cut back to 511.
  if (path.size() > limit) path.resize(limit);
  path += u"/NVIDIA/shaders_3rdparty/metaSL/XMSL/";
  path += shaderFileName;
  if (path.size() > limit) path.resize(limit);
  return MSTR(path);
}

void SkeletonViewportShading::onViewportEvent(void* param, NotifyInfo* info) {
  auto* self = static_cast<SkeletonViewportShading*>(param);
  // The event reaches every registered object, so only the one whose material is named in
  // callParam redraws.
  if (self && info && info->callParam == &self->owner) GetCOREInterface()->ForceCompleteRedraw();
}

bool SkeletonViewportShading::IsShadingModelSupported(int model) const {
  return model == 0 || (model == 1 && retainedModeViewport);
}

int SkeletonViewportShading::GetCurrentShadingModel() const { return owner.TestMtlFlag(kMtlHardwareShading) ? 1 : 0; }

bool SkeletonViewportShading::SetCurrentShadingModel(int model) {
  if (model != 0 && model != 1) return false;
  owner.SetMtlFlag(kMtlHardwareShading, model == 1);
  if (CustAttribContainer* cc = owner.GetCustAttribContainer()) {
    for (int i = 0; i < cc->GetNumCustAttribs(); i++) {
      CustAttrib* ca = cc->GetCustAttrib(i);
      if (!ca || !ca->GetInterface(kShadingModelAttribute)) continue;
      // The mirroring attribute is written only when its CheckState is false; the search ends at
      // the first attribute that has the interface.
      if (!ca->CheckState()) ca->SetState(model);
      break;
    }
  }
  GetCOREInterface()->ForceCompleteRedraw();
  return true;
}

void SkeletonViewportShading::proc(ILoad*) {
  if (retainedModeViewport) return;
  // A material saved with hardware shading opens in a legacy viewport with
  // plain texture display instead.
  if (owner.TestMtlFlag(kMtlHardwareShading)) {
    // The texture-display flag has to be read before the next line clears it. Flags 0x40020000
    // become 0x00000008; with 0x40000000 alone, no display flag remains set.
    owner.SetMtlFlag(kMtlPlainTextureDisplay, owner.TestMtlFlag(kMtlTextureDisplay));
    owner.ClearMtlFlag(kMtlHardwareShading | kMtlTextureDisplay);
  }
}

BaseInterface* SkeletonViewportShading::viewportInterface(Interface_ID id) {
  if (id == IMATERIAL_VIEWPORT_SHADING_INTERFACE) return static_cast<IMaterialViewportShading*>(this);
  if (id == MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID) {
    // If no creator is available the pointer stays null, the caller gets null, and a later request
    // tries again.
    if (!shaderManager) {
      if (auto* creator = shaderManagerCreator()) {
        MSTR className;
        owner.GetClassName(className);
        shaderManager = creator->CreateShaderManager(0, className.data(), shaderPath().data(), &owner);
      }
    }
    return shaderManager;
  }
  return nullptr;
}

}  // namespace KaloMaterials
