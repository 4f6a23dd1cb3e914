// The softbox texture's host object and its evaluation.
#include "softbox.h"

#include <algorithm>
#include <cmath>

#include "max/params/iparamm2.h"

namespace KaloSoftbox {

namespace {

// The tint factor of colour t at strength s.
Color tintFactor(const Color& t, float s) { return Color(t.r * s + 1.0f - s, t.g * s + 1.0f - s, t.b * s + 1.0f - s); }

Color gradientAt(const Vignette& v, float x) {
  float c[3];
  v.gradient.colorAt(x, c);
  return Color(c[0], c[1], c[2]);
}

void clampMin(Color& c) {
  c.r = std::max(c.r, 0.0f);
  c.g = std::max(c.g, 0.0f);
  c.b = std::max(c.b, 0.0f);
}

// Into the centred unit cell: t = a + 0.5 split at its whole part
// (truncated toward zero).
float wrapCell(float a) {
  // Truncation keeps the sign of t, hence the two branches below. For a = 0.7, t is 1.2 and f 0.2,
  // giving -0.3; for a = -0.7, t and f are -0.2, giving 0.3. Both 0.5 and -0.5 land on -0.5.
  const float t = a + 0.5f;
  const float f = t - std::trunc(t);
  return f >= 0.0f ? f - 0.5f : f + 0.5f;
}

// Pairs a vignette, through a member pointer, with the ids of its position and colour tables, so
// that the defaults and Update walk the same list.
struct GradientTables {
  Vignette Softbox::*vignette;
  ParamID pos, col;
};
const GradientTables kGradients[] = {{&Softbox::vertical, kVertGradPos, kVertGradCol},
                                     {&Softbox::horizontal, kHorizGradPos, kHorizGradCol},
                                     {&Softbox::radial, kRadGradPos, kRadGradCol},
                                     {&Softbox::frame, kFrameGradPos, kFrameGradCol}};

}  // namespace

// The block has to exist before its gradient tables can be filled, and the empty interval makes
// the first Update read every value.
Softbox::Softbox() {
  softboxClassDesc()->MakeAutoParamBlocks(this);
  ivalid.SetEmpty();
  if (pblock) writeDefaultGradients();
}

// Gives three gradients a black to white ramp; the frame's stays white up to 0.85 and falls to
// black at 1, which darkens the border. The counts are set first because the values are written by
// index into existing entries.
void Softbox::writeDefaultGradients() {
  struct Key {
    float pos;
    Point3 col;
  };
  const Key ramp[] = {{0.0f, Point3(0, 0, 0)}, {1.0f, Point3(1, 1, 1)}};
  const Key edge[] = {{0.0f, Point3(1, 1, 1)}, {0.85f, Point3(1, 1, 1)}, {1.0f, Point3(0, 0, 0)}};
  for (const GradientTables& g : kGradients) {
    const bool isFrame = g.pos == kFrameGradPos;
    const Key* keys = isFrame ? edge : ramp;
    const int n = isFrame ? 3 : 2;
    pblock->SetCount(g.pos, n);
    pblock->SetCount(g.col, n);
    for (int i = 0; i < n; ++i) pblock->SetValue(g.pos, 0, keys[i].pos, i);
    for (int i = 0; i < n; ++i) pblock->SetValue(g.col, 0, keys[i].col, i);
  }
}

Animatable* Softbox::SubAnim(int i) {
  if (i == 0) return pblock;
  return i == 1 && pblock ? pblock->GetTexmap(kBaseTex, 0) : nullptr;
}

MSTR Softbox::SubAnimName(int i) { return MSTR(i == 0 ? u"Params" : i == 1 ? u"Base" : u"???"); }

// The base map is slot 0 here but sub-animatable 1 in SubAnim, where index 0 is the parameter
// block.
Texmap* Softbox::GetSubTexmap(int i) { return i == 0 && pblock ? pblock->GetTexmap(kBaseTex, 0) : nullptr; }

// Writes to the block and leaves the cached baseTex alone; Update copies the pointer over when it
// next reads the block.
void Softbox::SetSubTexmap(int i, Texmap* m) {
  if (i == 0 && pblock) pblock->SetValue(kBaseTex, 0, m);
}

void Softbox::Reset() { resetFrom(*softboxClassDesc()); }

RefResult Softbox::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Emptying the interval is what makes the next Update reread the block, whether the block or
  // another reference reported the change.
  ivalid.SetEmpty();
  if (target == pblock && pblock) {
    // The map named before may be gone with its last reference: the next
    // update must not call it.
    if (pblock->LastNotifyParamID() == kBaseTex) baseTex = nullptr;
    if (pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID(), -1);
  }
  return REF_SUCCEED;
}

ParamDlg* Softbox::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return softboxClassDesc()->CreateParamDlgs(hwMtlEdit, imp, this);
}

void Softbox::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t) && pblock) {
    // The interval starts out ending at t and the reads below can narrow it further. After an
    // update at time 100, time 101 therefore rereads the block even if nothing is animated.
    ivalid = Interval(TIME_NegInfinity, t);
    IParamBlock2* pb = pblock;
    pb->GetValue(kBaseColor, t, baseColor, ivalid);
    // The map of the previous update is brought up to date before the
    // block names the next one (after a change of the map there is none).
    if (baseTex) baseTex->Update(t, ivalid);
    pb->GetValue(kBaseTex, t, baseTex, ivalid);
    pb->GetValue(kBaseTexOn, t, baseTexOn, ivalid);
    pb->GetValue(kBaseTint, t, baseTint, ivalid);
    pb->GetValue(kBaseTintStrength, t, baseTintStrength, ivalid);
    pb->GetValue(kBaseTintOn, t, baseTintOn, ivalid);
    pb->GetValue(kBaseMultiplier, t, baseMultiplier, ivalid);
    pb->GetValue(kBaseGamma, t, baseGamma, ivalid);
    pb->GetValue(kSpotsOn, t, spotsOn, ivalid);
    pb->GetValue(kSpotsMultiplier, t, spotsMultiplier, ivalid);
    pb->GetValue(kSpotsMode, t, spotsMode, ivalid);
    pb->GetValue(kSpotsUOffset, t, spotsUOffset, ivalid);
    pb->GetValue(kSpotsUTiling, t, spotsUTiling, ivalid);
    pb->GetValue(kSpotsUTilingOn, t, spotsUTilingOn, ivalid);
    pb->GetValue(kSpotsVOffset, t, spotsVOffset, ivalid);
    pb->GetValue(kSpotsVTiling, t, spotsVTiling, ivalid);
    pb->GetValue(kSpotsVTilingOn, t, spotsVTilingOn, ivalid);
    pb->GetValue(kSpotsOuterRadius, t, spotsOuterRadius, ivalid);
    pb->GetValue(kSpotsInnerRadius, t, spotsInnerRadius, ivalid);
    pb->GetValue(kSpotsExponents, t, spotsExponents, ivalid);
    pb->GetValue(kSpotsTint, t, spotsTint, ivalid);
    pb->GetValue(kSpotsTintStrength, t, spotsTintStrength, ivalid);
    pb->GetValue(kSpotsTintOn, t, spotsTintOn, ivalid);
    pb->GetValue(kVertGradOn, t, vertical.on, ivalid);
    pb->GetValue(kVertGradFlip, t, vertical.flip, ivalid);
    pb->GetValue(kHorizGradOn, t, horizontal.on, ivalid);
    pb->GetValue(kHorizGradFlip, t, horizontal.flip, ivalid);
    pb->GetValue(kRadGradOn, t, radial.on, ivalid);
    pb->GetValue(kRadGradFlip, t, radial.flip, ivalid);
    pb->GetValue(kFrameGradOn, t, frame.on, ivalid);
    pb->GetValue(kFrameGradFlip, t, frame.flip, ivalid);
    pb->GetValue(kFrameTint, t, frameTint, ivalid);
    pb->GetValue(kFrameTintStrength, t, frameTintStrength, ivalid);
    pb->GetValue(kFrameTintOn, t, frameTintOn, ivalid);
    pb->GetValue(kFrameNoisePhase, t, frameNoisePhase, ivalid);
    pb->GetValue(kFrameNoiseLevels, t, frameNoiseLevels, ivalid);
    pb->GetValue(kFrameNoiseFractal, t, frameNoiseFractal, ivalid);
    pb->GetValue(kFrameNoiseAmount, t, frameNoiseAmount, ivalid);
    pb->GetValue(kFrameNoiseSize, t, frameNoiseSize, ivalid);
    // Has to follow the three reads it depends on, since the noise keeps its own settings and does
    // not see the cached fields.
    noise.configure(frameNoiseSize, frameNoiseLevels, frameNoiseFractal);
    for (const GradientTables& g : kGradients) {
      GradientControl& gc = (this->*g.vignette).gradient;
      // Only the keys both tables hold: a colour table cut short by a
      // script does not send the read past its end.
      const int n = std::min(pb->Count(g.pos), pb->Count(g.col));
      // The mark count is set before keys are written by index, and updateCurves follows once the
      // last key is in.
      gc.setNumMarks(n);
      for (int i = 0; i < n; ++i) {
        const Point3 c = pb->GetPoint3(g.col, t, i);
        const float colour[3] = {c.x, c.y, c.z};
        gc.setKeyValue(i, pb->GetFloat(g.pos, t, i), colour);
      }
      gc.updateCurves();
    }
  }
  // Done even when the cache was still good, so the caller's interval is narrowed on every call.
  valid &= ivalid;
}

// With maps switched off the answer is black with zero alpha, returned before the G-buffer step;
// otherwise channel 0 supplies the point for colorAtUVW.
AColor Softbox::EvalColor(ShadeContext& sc) {
  if (!sc.doMaps) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  applyGBuffer(sc);
  const Point3 uvw = sc.UVW(0);
  return colorAtUVW(sc, uvw.x, uvw.y, uvw.z);
}

float Softbox::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

// Works in a fixed order: base, base tint, spot, the four vignettes, multiplier, gamma. The order
// matters because the spot is added or subtracted while the vignettes multiply, so they darken the
// spot along with the base. Alpha is 1 throughout.
AColor Softbox::colorAtUVW(ShadeContext& sc, float u, float v, float w) const {
  Color c = baseColor;
  if (baseTexOn) {
    if (baseTex) {
      const AColor m = baseTex->EvalColor(sc);
      c = Color(m.r, m.g, m.b);
    } else {
      c = Color(0.0f, 0.0f, 0.0f);
    }
  }
  // Strength blends the factor from 1 to the tint: a tint channel of 0.2 at strength 0.5
  // multiplies by 0.6, and strength 0 changes nothing.
  if (baseTintOn) c = c * tintFactor(baseTint, baseTintStrength);
  if (spotsOn) {
    // The offset is added after tiling, so it counts in cells and not in UV units. With tiling 2
    // and offset 0.25, u = 0.75 gives 0.75, which wrapCell brings to -0.25.
    float a = (u - 0.5f) * spotsUTiling + spotsUOffset;
    float b = (v - 0.5f) * spotsVTiling + spotsVOffset;
    if (spotsUTilingOn) a = wrapCell(a);
    if (spotsVTilingOn) b = wrapCell(b);
    const float d2 = a * a + b * b;
    const float i2 = spotsInnerRadius * spotsInnerRadius;
    const float o2 = spotsOuterRadius * spotsOuterRadius;
    float s = 0.0f;
    // The second branch is reached with i2 <= d2 < o2, so its divisor is positive; an inner radius
    // at or above the outer one leaves a hard disc. With radii 0.4 and 0.5, distance 0.45 gives
    // 0.0475 / 0.09, about 0.53, before the exponent.
    if (i2 > d2)
      s = 1.0f;
    else if (o2 > d2)
      s = std::pow((o2 - d2) / (o2 - i2), spotsExponents);
    Color spot(s, s, s);
    if (spotsTintOn) spot = tintFactor(spotsTint, spotsTintStrength) * s;
    spot = spot * spotsMultiplier;
    c = spotsMode == 0 ? c + spot : c - spot;
    // Subtracting a spot can push channels below zero, and the vignettes would carry the negative
    // values on.
    clampMin(c);
  }
  if (vertical.on) c = c * gradientAt(vertical, vertical.flip ? 1.0f - v : v);
  if (horizontal.on) c = c * gradientAt(horizontal, horizontal.flip ? 1.0f - u : u);
  if (radial.on) {
    // The factor 2 puts 1 at the middle of each side. The corners reach about 1.41, or -0.41 when
    // flipped, so colorAt is also handed positions outside 0 to 1.
    const float r = 2.0f * std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
    c = c * gradientAt(radial, radial.flip ? 1.0f - r : r);
  }
  if (frame.on) {
    // The noise moves the position looked up in the gradient, not the colour itself. Tiny amounts
    // skip it, which saves two field evaluations per sample.
    const float n = frameNoiseAmount > 0.001f ? noise.value(u, v, w, frameNoisePhase, frameNoiseAmount) : 0.0f;
    const float ax = std::fabs(2.0f * (u - 0.5f)), ay = std::fabs(2.0f * (v - 0.5f));
    // The larger of the two distances gives square contours: 0 at the centre, 1 on the whole
    // border. The point (0.9, 0.5) gives 0.8, or 0.2 flipped. The flip comes before the noise is
    // added, so it does not reverse the noise's sign.
    float m = ay > ax ? ay : ax;
    if (frame.flip) m = 1.0f - m;
    Color f = gradientAt(frame, m + n);
    if (frameTintOn) f = f * tintFactor(frameTint, frameTintStrength);
    c = c * f;
  }
  c = c * baseMultiplier;
  // A gamma of 0 would raise to 1/0: the step is left out (the colour
  // passes as it is) rather than answering infinities.
  if (std::fabs(baseGamma - 1.0f) > 1e-6f && baseGamma > 0.0f) {
    // The multiplier may be negative, and pow of a negative base with a fractional exponent is
    // NaN. At gamma 2 a channel of 0.25 becomes 0.5; at gamma 1 this block is skipped and negative
    // values pass through.
    clampMin(c);
    const float e = 1.0f / baseGamma;
    c = Color(std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e));
  }
  return AColor(c.r, c.g, c.b, 1.0f);
}

}  // namespace KaloSoftbox
