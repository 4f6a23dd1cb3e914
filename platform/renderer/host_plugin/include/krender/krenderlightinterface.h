// The host-side base of the renderer's lights: a host GenLight that holds
// the light's exclusion list and publishes it to scripts through an
// include/exclude mixin interface (functions 0 to 5: the exclude list, set
// it, the include list, set it, the include/exclude type, set it).
#pragma once

#include <memory>
#include "krender/api.h"
#include "max/core/ifnpub.h"

#include "max/core/tab.h"
#include "max/io/isave.h"
#include "max/scene/excllist.h"
#include "max/scene/light.h"

class ClassDesc;

namespace KUtils {

constexpr Interface_ID KRENDER_LIGHT_INCLUDE_EXCLUDE_ID(0x013f63de, 0x4e1e7d3b);

// What the include/exclude type answers: the list applies to illumination
// (1), to shadow casting (2) or to both (3).
constexpr int kIncludeExcludeIllumination = 1;
constexpr int kIncludeExcludeShadows = 2;
constexpr int kIncludeExcludeBoth = 3;

// The include/exclude mixin over a light's exclusion list.
class KRENDER_API KRenderLightIncludeExclude : public FPMixinInterface {
 public:
  explicit KRenderLightIncludeExclude(ExclList& list) : exclList(list) {}
  // The interface's description (one for every light).
  FPInterfaceDesc* GetDesc() override;
  Interface_ID GetID() override { return KRENDER_LIGHT_INCLUDE_EXCLUDE_ID; }

  // The list's nodes when it is of the kind asked (an include list for
  // include, else an exclude list); empty otherwise.
  Tab<INode*> msGetExcludeList(bool include);
  // Replaces the list's nodes and makes it an include or exclude list.
  void msSetExcludeList(const Tab<INode*>& nodes, bool include);
  int msGetIncludeExcludeType();
  // Types other than 1, 2 and 3 leave the list as it was.
  void msSetIncludeExcludeType(int type);

 protected:
  // Functions 0 to 5 to the operations above; a returned list that is
  // empty is the script value undefined; a setter without its argument
  // raises the argument array's out-of-range exception; other ids answer
  // FPS_NO_SUCH_FUNCTION.
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

 private:
  ExclList& exclList;
};

// The base of the renderer's host lights: the light's exclusion list and
// the mixin that publishes it (GetInterface of its id).
class KRENDER_API KRenderLightInterface : public GenLight {
 public:
  explicit KRenderLightInterface(ClassDesc* cd = nullptr);
  ~KRenderLightInterface() override;

  ExclList exclList;
  KRenderLightIncludeExclude includeExclude{exclList};

  ExclList* GetExclList() override { return &exclList; }
  ExclList& GetExclusionList() override { return exclList; }
  void SetExclusionList(ExclList& list) override { exclList = list; }
  BaseInterface* GetInterface(Interface_ID id) override;
  ClassDesc* getClassDesc() const { return classDesc; }

  // The chunks these lights keep in a scene: the exclusion list (0x200)
  // and one 4-byte scene value (0x300). A failed write of the list stops
  // before the value.
  IOResult saveLightChunks(ISave* isave, int sceneValue);
  // Reads them back, skipping other chunks; a list that does not load
  // fails the load. A 0x300 chunk shorter than 4 bytes or unreadable
  // leaves sceneValue as it was, and fails the load only with
  // strictValue (older lights wrote scenes that such a chunk must not
  // lose). Older scenes keep the list as a name table (0x100): it becomes
  // the exclusion list once the scene's nodes exist (a post-load step),
  // unless a list chunk follows it. A damaged name table is reported and
  // left out; the light loads the rest of its chunks.
  IOResult loadLightChunks(ILoad* iload, int& sceneValue, bool strictValue);

  // The viewport state of a light without a cone or attenuation: hotspot
  // and falloff 0, near and far attenuation off over 1 to 1e20, a round
  // shape of aspect 1, no overshoot. The rest of ls is left as it is.
  static void setUnattenuatedState(LightState& ls);

  // The host light settings the renderer's lights have no use for
  // (attenuation, cone display, decay, aspect, shadow type, spot shape and
  // overshoot, ambient-only, the colour controller): setting them keeps
  // nothing, and they read as the plain values.
  void SetAtten(TimeValue, int, float) override {}
  float GetAtten(TimeValue, int, Interval&) override { return 0.0f; }
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 0.0f; }
  void SetAspect(TimeValue, float) override {}
  float GetAspect(TimeValue, Interval&) override { return 1.0f; }
  void SetConeDisplay(int, int) override {}
  BOOL GetConeDisplay() override { return FALSE; }
  void SetUseAtten(int) override {}
  BOOL GetUseAtten() override { return FALSE; }
  void SetUseAttenNear(int) override {}
  BOOL GetUseAttenNear() override { return FALSE; }
  void SetDecayType(BOOL) override {}
  BOOL GetDecayType() override { return FALSE; }
  void SetDecayRadius(TimeValue, float) override {}
  float GetDecayRadius(TimeValue, Interval&) override { return 0.0f; }
  void SetSpotShape(int) override {}
  void SetOvershoot(int) override {}
  void SetShadowType(int) override {}
  void SetAmbientOnly(BOOL) override {}
  BOOL GetAmbientOnly() override { return FALSE; }
  BOOL SetColorControl(Control*) override { return FALSE; }
  Control* GetColorControl() override { return nullptr; }

 private:
  ClassDesc* classDesc;
  class OldExclusionList;
  std::unique_ptr<OldExclusionList> oldExclusionList;
};

}  // namespace KUtils
