/*
 * Blends two colours by a number taken from the hair strand under the shading point, or passes on
 * a colour that the strand reports. Update caches the parameters and slot maps together with the
 * interval over which they hold, and EvalColor reads only that cache, so Update has to run first
 * for the time being shaded. EvalColor asks readHairInfo about the hit, bends the number with
 * biasCurve and mixes A towards B. NotifyRefChanged empties the interval, which makes the next
 * Update read everything again.
 */
#include "hairinfotex.h"

#include <algorithm>
#include <cmath>

#include "kalo/hairshadedata.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "khair/strandrandom.h"
#include "krender/pb2template.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"

namespace KaloHair {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloHairInfoTex> theClassDesc;

constexpr ULONG kShortcutFlags = 0x40002012;
const ParamID kSlotTex[3] = {kTexColorA, kTexColorB, kTexBias};
const ParamID kSlotOn[3] = {kTexColorAOn, kTexColorBOn, kTexBiasOn};
const ParamID kSlotMult[3] = {kTexColorAMult, kTexColorBMult, kTexBiasMult};
const MCHAR* const kSlotNames[3] = {u"color_A_texture", u"color_B_texture", u"bias_texture"};

void declare(ParamBlockDesc2& d) {
  // Twenty-two ids: n to n + 9 for rollout 0, then four for each of the three slots in rollout 1
  // (10 + 3 * 4). A control added below needs this count raised with it.
  const int n = KaloMaterials::takeControlIds(22);
  d.rollout(0, 0, 2);
  d.rollout(1, 0, 3);
  d.param<TYPE_INT>(kOutput, u"output", 0, 0).def(0).range(0, 3).ui(0, TYPE_INTLISTBOX, {n}).items({5, 8, 9, 10});
  d.param<TYPE_RGBA>(kColorA, u"color_A", P_ANIMATABLE, 0)
      .def(Color(0.0f, 0.0f, 0.0f))
      .ui(0, TYPE_COLORSWATCH, {n + 1});
  // Shares sub-texture number 0 with texmap_color_A below, so both buttons stand for one slot.
  // Update reads the map through the texmap_ parameter only.
  d.param<TYPE_TEXMAP>(kColorAShort, u"color_A_shortmap", kShortcutFlags, 0)
      .subTexNo(0)
      .ui(0, TYPE_TEXMAPBUTTON, {n + 2});
  d.param<TYPE_RGBA>(kColorB, u"color_B", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(0, TYPE_COLORSWATCH, {n + 3});
  d.param<TYPE_TEXMAP>(kColorBShort, u"color_B_shortmap", kShortcutFlags, 0)
      .subTexNo(1)
      .ui(0, TYPE_TEXMAPBUTTON, {n + 4});
  d.param<TYPE_FLOAT>(kBias, u"bias", P_ANIMATABLE, 0)
      .def(0.5f)
      .range(0.0f, 1.0f)
      .ui(0, TYPE_SPINNER, {n + 5, n + 6})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_TEXMAP>(kBiasShort, u"bias_shortmap", kShortcutFlags, 0).subTexNo(2).ui(0, TYPE_TEXMAPBUTTON, {n + 7});
  d.param<TYPE_INT>(kSeedOffset, u"seed_offset", P_ANIMATABLE, 0)
      .def(1)
      .range(1, 1000000000)
      .ui(0, TYPE_SPINNER, {n + 8, n + 9})
      .spinner(EDITTYPE_INT, 1.0f);
  const MCHAR* names[3] = {u"color_A", u"color_B", u"bias"};
  // Each pass uses c to c + 3: map button, check box, and the spinner's two ids. The last pass
  // covers n + 18 to n + 21, the end of the ids taken.
  int c = n + 10;
  for (int i = 0; i < 3; i++) {
    MSTR tex(u"texmap_");
    tex += names[i];
    MSTR on = tex;
    on += u"_on";
    MSTR mult = tex;
    mult += u"_multiplier";
    d.param<TYPE_TEXMAP>(kSlotTex[i], tex.data(), 0, 0).subTexNo(i).ui(1, TYPE_TEXMAPBUTTON, {c});
    d.param<TYPE_BOOL>(kSlotOn[i], on.data(), 0, 0).def(TRUE).ui(1, TYPE_SINGLECHEKBOX, {c + 1});
    d.param<TYPE_FLOAT>(kSlotMult[i], mult.data(), P_ANIMATABLE, 0)
        .def(100.0f)
        .range(0.0f, 100.0f)
        .ui(1, TYPE_SPINNER, {c + 2, c + 3})
        .spinner(EDITTYPE_FLOAT, 1.0f);
    c += 4;
  }
}

ParamBlockDesc2 theBlock(0, u"KaloHairInfoTex parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP,
                         0, declare);

// Null both without shade data and when the shade data offers no hair interface; readHairInfo
// treats the two alike.
KUtils::KaloHairCommonShadeData* hairDataOf(const KUtils::KaloContext& ctx) {
  if (!ctx.shadeData) return nullptr;
  return dynamic_cast<KUtils::KaloHairCommonShadeData*>(ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData));
}

}  // namespace

ClassDesc2* hairInfoTexClassDesc() { return &theClassDesc; }

// The bias ends are tested first, which keeps both divisions below away from zero; a bias of 0
// therefore gives 0 even for x = 1. For x = 0.5, a bias of 0.25 gives 0.5^2 = 0.25 and a bias of
// 0.75 gives 1 - 0.5^2 = 0.75. At 0.5, x comes back without clamping.
float biasCurve(float x, float b) {
  if (b < 1e-6f) return 0.0f;
  if (b > 0.999999f) return 1.0f;
  if (std::fabs(b - 0.5f) <= 1e-6f) return x;
  if (x < 1e-6f) return 0.0f;
  if (x > 0.999999f) return 1.0f;
  if (b < 0.5f) return std::pow(x, 0.5f / b);
  return 1.0f - std::pow(1.0f - x, 0.5f / (1.0f - b));
}

// Only modes 0 and 1 set notHair; the colour modes signal a missing strand by leaving hasColour
// false, so a caller has to check the field that fits its mode.
HairInfo readHairInfo(const KUtils::KaloContext& ctx, int mode, int seed) {
  HairInfo r;
  KUtils::KaloHairCommonShadeData* hair = hairDataOf(ctx);
  auto colour = [&](const KUtils::Color& c) {
    r.hasColour = true;
    r.colour = AColor(c.r, c.g, c.b, 1.0f);
  };
  switch (mode) {
    case 0:
      if (hair)
        r.value = hair->getStrandCoordinate(ctx);
      else
        r.notHair = true;
      break;
    case 1:
      if (hair)
        r.value = hair->getStrandRandom(ctx, seed);
      else
        r.notHair = true;
      break;
    case 2:
      if (hair) colour(hair->getHairColor(ctx));
      break;
    case 3:
      if (hair) {
        const KUtils::Color t = hair->getHairTransparency(ctx);
        // Opacity is one minus transparency per channel, held at zero: 0.3 becomes 0.7, while 1.2
        // becomes 0 and not -0.2.
        colour(KUtils::Color(std::max(0.0f, 1.0f - t.r), std::max(0.0f, 1.0f - t.g), std::max(0.0f, 1.0f - t.b)));
      }
      break;
    case 4:
      if (hair) colour(hair->getHairTransparency(ctx));
      break;
    case 5:
      if (hair) colour(hair->getHairColor2(ctx));
      break;
    default: break;
  }
  return r;
}

KaloHairInfoTex::KaloHairInfoTex() {
  static const int prepared = KUtils::initPBlockDesc(&theBlock);
  (void)prepared;
  // An empty interval contains no time, so the first Update is sure to read the block.
  ivalid.SetEmpty();
  theClassDesc.MakeAutoParamBlocks(this);
}

Texmap* KaloHairInfoTex::GetSubTexmap(int i) { return slotTexmap(kSlotTex, i); }
void KaloHairInfoTex::SetSubTexmap(int i, Texmap* m) { setSlotTexmap(kSlotTex, i, m); }
MSTR KaloHairInfoTex::GetSubTexmapSlotName(int i) { return MSTR(i >= 0 && i < 3 ? kSlotNames[i] : u"???"); }

void KaloHairInfoTex::Reset() { resetFrom(theClassDesc); }

RefResult KaloHairInfoTex::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                            BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  ivalid.SetEmpty();
  // The second test matters when both pointers are null, where the comparison alone would pass. A
  // change in a sub-map empties the interval too but has no parameter of this block to redraw.
  if (target == pblock && pblock) theBlock.InvalidateUI(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

void KaloHairInfoTex::Update(TimeValue t, Interval& valid) {
  if (pblock && !ivalid.InInterval(t)) {
    // Starts at FOREVER and lets each read below narrow it, so one animated parameter or sub-map
    // is enough to force a new read at another time.
    ivalid = FOREVER;
    for (int i = 0; i < 3; i++) {
      int on = 1;
      float percent = 100.0f;
      pblock->GetValue(kSlotOn[i], t, on, ivalid);
      pblock->GetValue(kSlotMult[i], t, percent, ivalid);
      Texmap* m = on ? pblock->GetTexmap(kSlotTex[i], 0) : nullptr;
      slots[i].take(m, on && std::fabs(percent) >= 1e-6f, percent);
      // Has to follow take, which decides what the slot holds; the sub-map narrows the same
      // interval.
      if (slots[i].map) slots[i].map->Update(t, ivalid);
    }
    pblock->GetValue(kOutput, t, output, ivalid);
    pblock->GetValue(kColorA, t, colorA, ivalid);
    pblock->GetValue(kColorB, t, colorB, ivalid);
    pblock->GetValue(kBias, t, bias, ivalid);
    pblock->GetValue(kSeedOffset, t, seedOffset, ivalid);
  }
  // Stands outside the test because the caller's interval has to be narrowed even when the cache
  // was still good.
  valid &= ivalid;
}

ParamDlg* KaloHairInfoTex::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloHairInfoTex");
}

namespace {

// The map's colour is scaled by the multiplier but not by its alpha; alpha only lowers what is
// kept of the base. With red 0.4, alpha 0.5, multiplier 1 and a base of 0.2, the result is 0.4 +
// 0.2 * 0.5 = 0.5.
Color blendSlot(const KaloMaps::MapSlot& s, const Color& base, ShadeContext& sc) {
  if (!s.map) return base;
  const AColor c = s.map->EvalColor(sc);
  const float keep = 1.0f - std::min(std::max(c.a, 0.0f), 1.0f) * s.mult;
  return Color(std::max(c.r, 0.0f) * s.mult + base.r * keep, std::max(c.g, 0.0f) * s.mult + base.g * keep,
               std::max(c.b, 0.0f) * s.mult + base.b * keep);
}

}  // namespace

AColor KaloHairInfoTex::EvalColor(ShadeContext& sc) {
  KUtils::KaloInterface* rc = KaloMaps::rendererContext(sc);
  if (!rc) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const KUtils::KaloContext& ctx = *rc;
  if (ctx.hitState != 1) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  HairInfo info = readHairInfo(ctx, output, seedOffset);
  // The colour outputs leave here, before the slots, the bias or the fallbacks for ordinary
  // objects are looked at.
  if (output != 0 && output != 1) return info.hasColour ? info.colour : AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (info.notHair) {
    if (output == 0) {
      // The box-relative z runs from -1 to 1, so the top of the object gives 0 (colour A) and the
      // bottom gives 1 (colour B).
      info.value = 0.5f - 0.5f * sc.PObjRelBox().z;
    } else {
      // An ordinary object: one value per 2-degree sector around its z axis.
      const Point3 p = sc.PObj();
      // Maps the angle to 0 to 180, one unit for 2 degrees. A point on the positive x axis gives
      // (90 + 180) / 2 = 135, and a seed offset of 1 then asks for random number 136.
      const float a = (std::atan2(p.x, p.y) + 3.1415927f) * 180.0f / 6.2831855f;
      info.value = KUtils::strandRandom(std::int64_t(std::floor(a)) + seedOffset);
    }
  }
  const Color A = blendSlot(slots[0], colorA, sc);
  const Color B = blendSlot(slots[1], colorB, sc);
  float b = bias;
  // A linear mix of number and map: bias 0.5, map 1.0 and multiplier 0.4 give 0.3 + 0.4 = 0.7.
  if (slots[2].map) b = b * (1.0f - slots[2].mult) + slots[2].map->EvalMono(sc) * slots[2].mult;
  const float t = biasCurve(info.value, b);
  return AColor(B.r * t + A.r * (1.0f - t), B.g * t + A.g * (1.0f - t), B.b * t + A.b * (1.0f - t), t + (1.0f - t));
}

float KaloHairInfoTex::EvalMono(ShadeContext& sc) {
  // Averages the three channels and ignores alpha, so a point that EvalColor leaves transparent
  // black counts as 0.
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

}  // namespace KaloHair
