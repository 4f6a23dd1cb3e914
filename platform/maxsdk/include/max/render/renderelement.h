#pragma once
// Render elements: extra images a render writes beside the main one (the
// host's Render Elements list, super class 0x1150). The host sees an
// element through these queries; what it writes is the renderer's
// business, which finds its own interface on the element with
// GetInterface. An element's settings dialog is an SFXParamDlg.
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/render/sfxparamdlg.h"

class KMAX_API IRenderElementParamDlg : public SFXParamDlg {};

class KMAX_API IRenderElement : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  virtual void SetEnabled(BOOL on) = 0;
  virtual BOOL IsEnabled() = 0;
  virtual void SetFilterEnabled(BOOL on) = 0;
  virtual BOOL IsFilterEnabled() = 0;
  // Whether the element's image is blended over the passes of a multipass
  // effect.
  virtual BOOL BlendOnMultipass() = 0;
  virtual BOOL AtmosphereApplied() = 0;
  virtual BOOL ShadowsApplied() = 0;
  virtual void SetElementName(const MCHAR* name) = 0;
  virtual const MCHAR* ElementName() = 0;
  // The bitmap the element's image is written to (a copy is kept).
  virtual void SetPBBitmap(PBBitmap*& bitmap) = 0;
  virtual void GetPBBitmap(PBBitmap*& bitmap) = 0;
  virtual IRenderElementParamDlg* CreateParamDialog(IRendParams*) { return nullptr; }
};

// The base of the elements plug-ins make.
class KMAX_API MaxRenderElement : public IRenderElement {};
