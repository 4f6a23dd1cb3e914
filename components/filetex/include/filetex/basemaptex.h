// The colour-transforming file textures (the LUT and the ICC map): one
// parameter block as reference 0 whose parameter 0 is the base map
// (sub-texture 0, slot "map") and parameter 1 the file the transform is
// read from; the block's rollout comes from dialog resource 104 and its
// Browse button (1401) asks the host's file dialog for that file.
#pragma once

#include "mapscaffold/mapbase.h"
#include "max/params/iparamm2.h"

namespace KaloFileTex {

enum BaseParam : ParamID { kBaseMap = 0, kFile = 1 };
constexpr int kDialogResource = 104;
constexpr int kBrowseButton = 1401;

// What the Browse button of one map asks: the dialog's title, its file
// types as pairs of label and pattern, the default extension.
struct BrowseText {
  const MCHAR* title;
  const MCHAR* filter;  // "label\0pattern\0label\0pattern\0"
  std::size_t filterLength;
  const MCHAR* defaultExtension;
};

// Opens the host's file dialog owned by the host's main window, with the
// block's current file name (at most 510 characters) as its initial name;
// a confirmed choice becomes parameter kFile at time 0. True when one was
// chosen.
bool browseForFile(IParamBlock2& pb, const BrowseText& text);

// The rollout procedure of a map's block: TRUE to the dialog's
// initialisation, the Browse button's click opens the file dialog, FALSE
// for everything else.
class SkelTexDlgProc : public ParamMap2UserDlgProc {
 public:
  explicit SkelTexDlgProc(const BrowseText& t) : text(t) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}

 private:
  BrowseText text;
};

template <class Self>
class BaseMapTex : public KaloMaps::MapOf<Self> {
 public:
  using Base = KaloMaps::MapOf<Self>;
  using Base::ivalid;
  using Base::pblock;

  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override {
    return i == 0 ? static_cast<Animatable*>(pblock) : i == 1 ? GetSubTexmap(0) : nullptr;
  }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"Parameters" : i == 1 ? u"map" : u"???"); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override { return i == 0 && pblock ? pblock->GetTexmap(kBaseMap, 0) : nullptr; }
  void SetSubTexmap(int i, Texmap* m) override {
    if (i == 0 && pblock) pblock->SetValue(kBaseMap, 0, m);
  }
  MSTR GetSubTexmapSlotName(int i) override { return MSTR(i == 0 ? u"map" : u"???"); }

  // Every change empties the validity and refreshes the rollout; a change
  // of a parameter the transform is built from drops it (fileChanged).
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override {
    if (message != REFMSG_CHANGE) return REF_SUCCEED;
    ivalid.SetEmpty();
    if (pblock && target == pblock) {
      const ParamID changed = pblock->LastNotifyParamID();
      if (pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(changed, -1);
      transformParamChanged(changed);
    }
    return REF_SUCCEED;
  }

  // The base map and the map's own values at t (readValues), the base
  // map's Update within the map's validity.
  void Update(TimeValue t, Interval& valid) override {
    if (!ivalid.InInterval(t) && pblock) {
      ivalid = FOREVER;
      pblock->GetValue(kBaseMap, t, baseMap, ivalid);
      readValues(t);
      if (baseMap) baseMap->Update(t, ivalid);
    }
    valid &= ivalid;
  }

  float EvalMono(ShadeContext& sc) override {
    const AColor c = this->EvalColor(sc);
    return (c.r + c.g + c.b) / 3.0f;
  }
  // The base map's own perturbation: the transform applies to colour only.
  Point3 EvalNormalPerturb(ShadeContext& sc) override {
    this->applyGBuffer(sc);
    return baseMap ? baseMap->EvalNormalPerturb(sc) : Point3(0.0f, 0.0f, 0.0f);
  }

  // The file parameter as UTF-8 ("" when empty).
  std::string fileName() const {
    if (!pblock) return std::string();
    const MCHAR* s = pblock->GetStr(kFile, 0);
    return s && *s ? MSTR(s).ToUTF8() : std::string();
  }

  Texmap* baseMap = nullptr;

 protected:
  virtual void readValues(TimeValue) {}
  virtual void transformParamChanged(ParamID) {}
};

}  // namespace KaloFileTex
