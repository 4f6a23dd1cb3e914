/*
 * Evaluates an attribute text of the shaded node as a colour or a number, and falls back to a
 * default that a map can blend over. Update copies the parameter block into plain members and
 * hands the attribute name to the cache; the Eval methods read those members and the cache, not
 * the block, so an edit shows only after the next Update. On the dialog side, a changed parameter
 * block marks the class's shared dialog procedure when the attribute name was the parameter, and
 * the procedure rewrites the help text at its next message.
 */
#include "usertex.h"

#include <cmath>

#include "hostentry/classdesc.h"
#include "krender/pb2template.h"
#include "mapscaffold/generateddlg.h"
#include "mapscaffold/mapbase.h"
#include "materialscaffold/module.h"
#include "max/io/isave.h"
#include "win32/ui.h"

namespace KaloUserTex {

namespace {

// helpText reads exactly six entries, so both tables must keep that length. Four lines in each
// hold a %s, the number of names its size limit allows for.
const char16_t* const kColorHelp[] = {u"Attribute value format - Translation", u"%s=r,g,b,a; - AColor(r,g,b,a)",
                                      u"%s=r,g,b;     - AColor(r,g,b,1)",      u"%s=r,g;        - AColor(r,g,0,1)",
                                      u"%s=r;           - AColor(r,r,r,1)",    u"r,g,b and a are between 0 and 1"};
const char16_t* const kScalarHelp[] = {u"Attribute value format - Translation", u"%s=r,g,b,a; - float(a)",
                                       u"%s=r,g,b;     - float(r+g+b)/3",       u"%s=r,g;        - float(r+g)/2",
                                       u"%s=r;           - float(r)",           u"r,g,b and a are between 0 and 1"};

// The default blended with the map: the map's colour over the default by
// its alpha and the multiplier.
AColor blendColor(const AColor& def, const AColor& m, float percent) {
  const float k = 0.01f * percent;
  // Clamped just for the weight of the default; the alpha sum below uses the map's alpha as it
  // came.
  const float ma = m.a < 0.0f ? 0.0f : m.a > 1.0f ? 1.0f : m.a;
  // With default 0.5, an opaque red map and 50 percent, k and w are both 0.5: red becomes 0.25 +
  // 0.5 = 0.75 and green 0.25. With map alpha 0, w stays 1 and the map's colour is added to the
  // whole default.
  const float w = 1.0f - ma * k;
  AColor out(def.r * w + std::fmax(m.r, 0.0f) * k, def.g * w + std::fmax(m.g, 0.0f) * k,
             def.b * w + std::fmax(m.b, 0.0f) * k, def.a * w + m.a * k);
  // One test covers three channels, because an infinity or NaN in any of them makes the sum
  // non-finite too.
  if (!std::isfinite(out.r + out.g + out.b)) out = AColor(0.0f, 0.0f, 0.0f, 1.0f);
  return out;
}

}  // namespace

std::u16string helpText(bool scalar, const std::u16string& name) {
  const char16_t* const* lines = scalar ? kScalarHelp : kColorHelp;
  std::u16string format;
  for (int i = 0; i < 6; i++) {
    if (i) format += u"\r\n";
    format += lines[i];
  }
  std::u16string out;
  // A single pass over the format: the inserted name is not scanned again, so a name that itself
  // contains %s is copied as it is.
  for (std::size_t i = 0; i < format.size(); i++) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      out += name;
      ++i;
    } else {
      out += format[i];
    }
  }
  // The buffer the text is formatted in holds the format and four names.
  const std::size_t cap = format.size() + 4 * name.size();
  if (out.size() > cap) out.resize(cap);
  return out;
}

UserTexBase::UserTexBase(bool s) : scalar(s) { ivalid.SetEmpty(); }
// References are dropped here, while virtual calls still reach this class's GetReference and
// SetReference; in a base destructor they no longer would.
UserTexBase::~UserTexBase() { DeleteAllRefs(); }

RefTargetHandle UserTexBase::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return defaultMap;
  return nullptr;
}

// Only stores the pointer. A null t, or one of the wrong type, leaves the slot null, which is why
// the other methods test both members.
void UserTexBase::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  if (i == 1) defaultMap = dynamic_cast<Texmap*>(t);
}

MSTR UserTexBase::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  if (i == 1) return GetSubTexmapTVName(0);
  return MSTR();
}

// Messages from the default map end at the first test. The mark is set before Invalidate, so a
// dialog message brought on by the redraw already finds it.
RefResult UserTexBase::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, BOOL) {
  if (target != pblock || !pblock) return REF_SUCCEED;
  const ParamID id = pblock->LastNotifyParamID();
  if (id == kAttributeName) dlgProcOf(scalar).refresh = true;
  if (IParamMap2* map = pblock->GetMap()) map->Invalidate(id);
  return REF_SUCCEED;
}

void UserTexBase::Update(TimeValue t, Interval& valid) {
  // The map receives the caller's own interval, so an animated map can still narrow it.
  if (defaultMap) defaultMap->Update(t, valid);
  if (!pblock) return;
  // The texture's own parameters do not narrow the caller's interval.
  Interval scratch = FOREVER;
  const MCHAR* name = nullptr;
  pblock->GetValue(kAttributeName, t, name, scratch);
  // A null name is stored as an empty one, so init below is always given a valid string.
  attributeName = name ? name : u"";
  if (scalar) {
    pblock->GetValue(kDefault, t, defaultValue, scratch);
  } else {
    Color c;
    pblock->GetValue(kDefault, t, c, scratch);
    defaultColor = AColor(c.r, c.g, c.b, 1.0f);
  }
  pblock->GetValue(kDefaultTexmapOn, t, defaultOn, scratch);
  pblock->GetValue(kDefaultTexmapMultiplier, t, multiplier, scratch);
  // Repeated at every Update, because this is how a renamed attribute reaches the cache.
  cache.init(attributeName.c_str());
}

namespace {

// The class's dialog procedure, pointed at t and due to rewrite the help
// text before the rollout sends its first message.
UserTexDlgProc& preparedProc(UserTexBase* t) {
  // There is one procedure object per class, shared by all its textures, so this turns it away
  // from the texture it served before.
  UserTexDlgProc& proc = dlgProcOf(t->scalar);
  proc.SetThing(t);
  proc.refresh = true;
  return proc;
}

// preparedProc runs as an argument of the base constructor, hence before any of that constructor's
// code, so the procedure has its texture by the time the rollout is built.
class UserTexParamDlg : public KaloMaps::GeneratedParamDlg {
 public:
  // extra: the help text after the parameters.
  UserTexParamDlg(UserTexBase* t, HWND hwMtlEdit, IMtlParams* imp, KUtils::Pb2ExtraControl** extra)
      : GeneratedParamDlg(t->pblock, hwMtlEdit, imp, t->scalar ? u"KaloUserScalar" : u"KaloUserColor", extra, 1,
                          &preparedProc(t)),
        tex(t) {}
  Class_ID ClassID() override { return tex ? tex->ClassID() : Class_ID(0, 0); }
  void SetThing(ReferenceTarget* m) override {
    tex = dynamic_cast<UserTexBase*>(m);
    // The parameter map and the shared procedure move to the new texture together; otherwise the
    // controls would edit one texture while the help text took its name from another.
    if (map && tex) map->SetParamBlock(tex->pblock);
    if (tex) dlgProcOf(tex->scalar).SetThing(tex);
  }
  ReferenceTarget* GetThing() override { return tex; }

 private:
  UserTexBase* tex;
};

}  // namespace

ParamDlg* UserTexBase::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  KUtils::Pb2StatusControl help(u"", helpControlId(scalar));
  KUtils::Pb2ExtraControl* extra[] = {&help};
  return new UserTexParamDlg(this, hwMtlEdit, imp, extra);
}

IOResult UserTexBase::Save(ISave* isave) { return KaloMaps::saveBaseChunk(*this, isave); }

IOResult UserTexBase::Load(ILoad* iload) { return KaloMaps::loadBaseChunk(*this, iload); }

// The kind of message does not matter: any message serves as the occasion to write the text, and
// FALSE leaves it to the normal handling. Clearing the mark keeps the text from being set again at
// each message.
INT_PTR UserTexDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT, WPARAM, LPARAM) {
  if (tex && refresh) {
    const MCHAR* name = tex->pblock ? tex->pblock->GetStr(kAttributeName, 0) : nullptr;
    const std::u16string text = helpText(scalar, name ? name : u"");
    SetDlgItemTextW(hWnd, helpId, reinterpret_cast<LPCWSTR>(text.c_str()));
    refresh = false;
  }
  return FALSE;
}

// Has the descriptor create the parameter block, so pblock can be used as soon as the constructor
// returns.
KaloUserColor::KaloUserColor() : UserTexOf(false) { userColorClassDesc()->MakeAutoParamBlocks(this); }

AColor KaloUserColor::EvalColor(ShadeContext& sc) {
  if (!sc.InMtlEditor()) {
    const char* v = cache.findAttribVal(sc);
    if (v && v[0]) return KUtils::NodeAttrCache::parseColorAttrib(v);
  }
  // At a multiplier near zero the map would add nothing, so its evaluation is skipped.
  if (defaultMap && defaultOn && multiplier >= 1e-6f)
    return blendColor(defaultColor, defaultMap->EvalColor(sc), multiplier);
  return AColor(defaultColor.r, defaultColor.g, defaultColor.b, 1.0f);
}

KaloUserScalar::KaloUserScalar() : UserTexOf(true) { userScalarClassDesc()->MakeAutoParamBlocks(this); }

float KaloUserScalar::EvalMono(ShadeContext& sc) {
  if (!sc.InMtlEditor()) {
    const char* v = cache.findAttribVal(sc);
    if (v && v[0]) return KUtils::NodeAttrCache::parseFloatAttrib(v);
  }
  // The map's alpha plays no part here. Default 0.5, map value 1/3 and 50 percent give 0.25 + 1/6,
  // about 0.417; negative map values count as 0.
  if (defaultMap && defaultOn && multiplier >= 1e-6f) {
    const float k = 0.01f * multiplier;
    const float r = defaultValue * (1.0f - k) + std::fmax(defaultMap->EvalMono(sc), 0.0f) * k;
    return std::isfinite(r) ? r : 0.0f;
  }
  return defaultValue;
}

AColor KaloUserScalar::EvalColor(ShadeContext& sc) {
  const float v = EvalMono(sc);
  return AColor(v, v, v, v);
}

}  // namespace KaloUserTex
