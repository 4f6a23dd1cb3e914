/*
 * Defines the shared base of materials and texture maps, and the interfaces through which an
 * editor shows their parameters. MtlBase joins a reference target with a list of texture slots and
 * holds the name, flags and G-buffer id; Mtl adds shading and sub-materials, Texmap adds colour
 * evaluation. Most operations have neutral defaults, so a plug-in overrides just what it supports,
 * besides the pure virtuals. For editing, CreateParamDlg receives the IMtlParams host and returns
 * a ParamDlg, which can later be pointed at another object through SetThing.
 */
#pragma once
// Materials and texture maps: the bases every host material and map derives
// from, the material-editor host and parameter dialogs.
#include "max/core/reference.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamb2.h"
#include "max/shading/shadecontext.h"

class ParamDlg;
class IMtlParams;
class ISave;
class ILoad;
struct DLGTEMPLATE;

// The defaults describe an object without texture slots: a count of 0, null maps, and a setter
// that drops its argument. A class with slots has to override the count, getter and setter
// together, or callers looping up to NumSubTexmaps will miss its maps.
class KMAX_API ISubMap {
 public:
  virtual ~ISubMap() = default;
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int) { return nullptr; }
  virtual void SetSubTexmap(int, Texmap*) {}
  // Answers on for any index, even where GetSubTexmap gives null, so a caller still has to check
  // the map pointer.
  virtual int SubTexmapOn(int) { return 1; }
  virtual MSTR GetSubTexmapSlotName(int) { return MSTR(); }
  // Goes through the virtual slot name, so overriding GetSubTexmapSlotName changes both labels.
  virtual MSTR GetSubTexmapTVName(int i) { return GetSubTexmapSlotName(i); }
  virtual void SetDlgThing(ParamDlg*) {}
  virtual ReferenceTarget* GetRefTarget() = 0;
};

class KMAX_API MtlBase : public ReferenceTarget, public ISubMap {
 public:
  MtlBase();
  ~MtlBase() override;
  // Base data (name, flags, G-buffer id), written by a material inside its
  // chunk 0x4000.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  MtlBase& operator=(const MtlBase& m);

  const MSTR& GetName() const { return name_; }
  // Kept up to a NUL, as every reader of the name (a NUL-ended text) sees it
  // and as the scene file stores it.
  void SetName(const MSTR& s) { name_ = s.data(); }
  // "name (class)"
  MSTR GetFullName();
  // The mask may carry several bits, and bits outside it keep their value: with flags 0x5,
  // SetMtlFlag(0x4, FALSE) leaves 0x1.
  void SetMtlFlag(ULONG mask, BOOL val = TRUE) {
    if (val)
      mtlFlags_ |= mask;
    else
      mtlFlags_ &= ~mask;
  }
  void ClearMtlFlag(ULONG mask) { mtlFlags_ &= ~mask; }
  // One matching bit is enough: flags 0x1 tested with mask 0x3 give 1. To require all bits of a
  // mask, compare against GetMtlFlags instead.
  int TestMtlFlag(ULONG mask) const { return (mtlFlags_ & mask) ? 1 : 0; }
  ULONG GetMtlFlags() const { return mtlFlags_; }
  int GetGBufID() const { return gbufID_; }
  void SetGBufID(int id) { gbufID_ = id; }

  virtual int RenderBegin(TimeValue, ULONG flags = 0) {
    (void)flags;
    return 1;
  }
  virtual int RenderEnd(TimeValue) { return 1; }
  virtual ULONG Requirements(int subMtlNum) {
    (void)subMtlNum;
    return 0;
  }
  virtual ULONG LocalRequirements(int subMtlNum) { return Requirements(subMtlNum); }
  virtual void Update(TimeValue t, Interval& valid) = 0;
  virtual void Reset() = 0;
  virtual Interval Validity(TimeValue t) = 0;
  virtual ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) = 0;
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;
  // Overwrites whatever matrix the caller passed in, so no earlier transform survives the call.
  virtual void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }
  virtual int GetTextureTiling() { return 3; }
  void* GetInterface(ULONG id) override;
  // The ULONG overload above would by itself hide the inherited Interface_ID one from calls made
  // through this class. The qualified call runs the base version directly; an unqualified one
  // would recurse.
  BaseInterface* GetInterface(Interface_ID id) override { return ReferenceTarget::GetInterface(id); }
  // Leads a caller holding just an ISubMap pointer back to the reference target, with no cast
  // between the two bases.
  ReferenceTarget* GetRefTarget() override { return this; }

 private:
  MSTR name_;
  ULONG mtlFlags_ = 0;
  int gbufID_ = 0;
};

class KMAX_API Mtl : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  virtual void Shade(ShadeContext& sc) = 0;
  virtual Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return Color();
  }
  virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return Color();
  }
  virtual Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return Color();
  }
  virtual float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return 0.0f;
  }
  virtual float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return 0.0f;
  }
  virtual float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return 0.0f;
  }
  virtual float WireSize(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return 0.0f;
  }
  virtual void SetAmbient(Color, TimeValue) {}
  virtual void SetDiffuse(Color, TimeValue) {}
  virtual void SetSpecular(Color, TimeValue) {}
  virtual void SetShininess(float, TimeValue) {}
  virtual float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return 0.0f;
  }
  // TRUE by default, so a material that overrides just GetSelfIllum should override this as well;
  // otherwise a caller that checks it first will take the default GetSelfIllumColor.
  virtual BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return TRUE;
  }
  virtual Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) {
    (void)mtlNum;
    (void)backFace;
    return Color();
  }
  virtual float EvalDisplacement(ShadeContext&) { return 0.0f; }
  // FOREVER fits the constant 0 of the default EvalDisplacement. A material whose displacement is
  // animated must narrow it, or cached results will look valid at other times.
  virtual Interval DisplacementValidity(TimeValue) { return FOREVER; }
  virtual BOOL GetTransparencyHint(TimeValue, Interval&) { return FALSE; }
  virtual int NumSubMtls() { return 0; }
  virtual Mtl* GetSubMtl(int) { return nullptr; }
  virtual void SetSubMtl(int, Mtl*) {}
  virtual MSTR GetSubMtlSlotName(int) { return MSTR(); }
  // -1 means no sub-material, since 0 is a usable index.
  virtual int VPDisplaySubMtl() { return -1; }
  virtual BOOL SupportsShaders() { return FALSE; }
  virtual BOOL SupportsRenderElements() { return FALSE; }
  virtual void* GetPixelSampler(int, BOOL) { return nullptr; }
};

class KMAX_API Texmap : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual AColor EvalColor(ShadeContext& sc) = 0;
  // Mean of the three colour channels.
  virtual float EvalMono(ShadeContext& sc);
  // A zero offset leaves the shading normal as it was, so a map without bump support needs no
  // override.
  virtual Point3 EvalNormalPerturb(ShadeContext&) { return Point3(0, 0, 0); }
};

// The parameter dialog of one object in the material editor.
class KMAX_API ParamDlg : public InterfaceServer {
 public:
  ~ParamDlg() override = default;
  virtual Class_ID ClassID() = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue) = 0;
  virtual void ReloadDialog() = 0;
  virtual void ActivateDlg(BOOL) = 0;
  virtual void DeleteThis() = 0;
  // -1 reports that the window belongs to no slot; 0 would name the first one.
  virtual int FindSubTexFromHWND(HWND) { return -1; }
  virtual int FindSubMtlFromHWND(HWND) { return -1; }
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }
};

// The rollouts ClassDesc2::CreateParamDlgs opened.
class KMAX_API IAutoMParamDlg : public ParamDlg {
 public:
  // Bounds the index for GetMap, which runs from 0 to NumDlgs() - 1.
  virtual int NumDlgs() = 0;
  virtual IParamMap2* GetMap(int i) = 0;
};

// The material editor, as a parameter dialog sees it. The host's editor
// records its rollup pages; nothing is shown.
class KMAX_API IMtlParams {
 public:
  virtual ~IMtlParams() = default;
  virtual TimeValue GetTime() = 0;
  // The returned window is the handle to keep, as DeleteRollupPage takes a page window to remove.
  virtual HWND AddRollupPage(HINSTANCE hInst, const MCHAR* title, HWND page, int category, DWORD flags) = 0;
  virtual void DeleteRollupPage(HWND page) = 0;
  virtual void MtlChanged() = 0;
  virtual HWND GetMtlEditorWindow() = 0;
};

// Viewport shading models of a material (answered by the material).
constexpr Interface_ID IMATERIAL_VIEWPORT_SHADING_INTERFACE(0x3ae06719, 0x65847f74);
// Models are passed as plain ints, so ask IsShadingModelSupported before setting one and check the
// bool that SetCurrentShadingModel returns.
class KMAX_API IMaterialViewportShading : public BaseInterface {
 public:
  Interface_ID GetID() override { return IMATERIAL_VIEWPORT_SHADING_INTERFACE; }
  virtual bool IsShadingModelSupported(int model) const = 0;
  virtual int GetCurrentShadingModel() const = 0;
  virtual bool SetCurrentShadingModel(int model) = 0;
  virtual int GetSupportedMapLevels() const = 0;
};
