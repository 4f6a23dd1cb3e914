// The descriptor and parameter block of the closures test material.
#include "testclosuresmtl.h"

#include <cmath>

#include "materialscaffold/classdesc.h"
#include "materialscaffold/module.h"

namespace KaloTestClosures {

namespace {

KUtils::Color kColorOf(const ::Color& c) { return KUtils::Color(c.r, c.g, c.b); }

// Defined before theBlock, whose constructor takes its address: objects of one source file are
// constructed in the order of their definitions.
KaloHostEntry::SkeletonClassDesc<KaloTestClosuresMtl> theDesc;
// The defaults repeat the initial values in ClosureValues one for one. Keep the two in step, or a
// material would shade differently before and after its first Update.
ParamBlockDesc2 theBlock(
    0, u"KaloTestClosuresMtl parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_INT>(kKind, u"kind", 0, 0).def(0);
      d.param<TYPE_RGBA>(kColor, u"color", P_ANIMATABLE, 0).def(Color(0.8f, 0.8f, 0.8f));
      d.param<TYPE_RGBA>(kTransparency, u"transparency", P_ANIMATABLE, 0).def(Color(0.0f, 0.0f, 0.0f));
      d.param<TYPE_FLOAT>(kHighlightGlossiness, u"highlight_glossiness", P_ANIMATABLE, 0).def(0.7f);
      d.param<TYPE_FLOAT>(kReflectionGlossiness, u"reflection_glossiness", P_ANIMATABLE, 0).def(0.7f);
      d.param<TYPE_FLOAT>(kRoughness, u"roughness", P_ANIMATABLE, 0).def(0.0f);
      d.param<TYPE_INT>(kSubdivs, u"subdivs", 0, 0).def(4);
      d.param<TYPE_INT>(kTraceMode, u"trace_mode", 0, 0).def(1);
      d.param<TYPE_FLOAT>(kAnisotropy, u"anisotropy", P_ANIMATABLE, 0).def(0.0f);
      d.param<TYPE_FLOAT>(kRotation, u"rotation", P_ANIMATABLE, 0).def(0.0f);
      d.param<TYPE_FLOAT>(kSoftTerminator, u"soft_terminator", 0, 0).def(0.0f);
      d.param<TYPE_FLOAT>(kGamma, u"gamma", 0, 0).def(2.0f);
      // Black means no base layer: getBSDF adds the second closure only when a channel of this
      // colour is above zero.
      d.param<TYPE_RGBA>(kBaseColor, u"base_color", P_ANIMATABLE, 0).def(Color(0.0f, 0.0f, 0.0f));
      d.param<TYPE_BOOL>(kDoubleSided, u"doubleSided", 0, 0).def(TRUE);
      d.param<TYPE_FLOAT>(kIOR, u"ior", P_ANIMATABLE, 0).def(1.5f);
    });

}  // namespace

ClassDesc2* KaloTestClosuresMtl::classDesc() { return &theDesc; }

// Reads the block again only when t lies outside the interval the cached values hold for. The new
// set is built in a local and stored at the end, after the last read.
void KaloTestClosuresMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Each GetValue can only narrow the interval, so it has to start from FOREVER; started from
    // the old one, it could never come to contain t.
    validity = FOREVER;
    ClosureValues v;
    ::Color c;
    pblock->GetValue(kKind, t, v.kind, validity);
    pblock->GetValue(kColor, t, c, validity);
    v.color = kColorOf(c);
    pblock->GetValue(kTransparency, t, c, validity);
    v.transparency = kColorOf(c);
    pblock->GetValue(kHighlightGlossiness, t, v.highlightGlossiness, validity);
    pblock->GetValue(kReflectionGlossiness, t, v.reflectionGlossiness, validity);
    pblock->GetValue(kRoughness, t, v.roughness, validity);
    pblock->GetValue(kSubdivs, t, v.subdivs, validity);
    pblock->GetValue(kTraceMode, t, v.traceMode, validity);
    pblock->GetValue(kAnisotropy, t, v.anisotropy, validity);
    pblock->GetValue(kRotation, t, v.rotation, validity);
    pblock->GetValue(kSoftTerminator, t, v.softTerminator, validity);
    pblock->GetValue(kGamma, t, v.gamma, validity);
    pblock->GetValue(kBaseColor, t, c, validity);
    v.baseColor = kColorOf(c);
    pblock->GetValue(kDoubleSided, t, v.doubleSided, validity);
    pblock->GetValue(kIOR, t, v.ior, validity);
    values = v;
  }
  // Also runs when the cached values are kept, since the caller's interval must shrink to theirs
  // either way.
  valid &= validity;
}

// Strands along the circles of latitude about z, in the colour, with a
// white primary highlight and the secondary one from the transmission.
void KaloTestClosuresMtl::makeHair(const KUtils::ClosureArgs& a) {
  const ClosureValues& v = values;
  KUtils::GLSLHairColors c;
  c.diffuse = v.color * 0.3f;
  c.transparency = v.transparency;
  // For a normal of (1, 0, 0) this gives (0, 1, 0), the direction of the circle of latitude at
  // that point.
  const KUtils::Vector t = KUtils::cross(KUtils::Vector(0.0f, 0.0f, 1.0f), a.normal);
  // At the poles the normal runs along z and the product vanishes, leaving nothing to normalize,
  // so the x axis is used. The limit is on the squared length: 1e-8 stands for a length of 1e-4.
  c.tangent = t.lengthSqr() > 1e-8f ? KUtils::normalize(t) : KUtils::Vector(1.0f, 0.0f, 0.0f);
  KUtils::GLSLHairParams p;
  p.primary = KUtils::Color(0.3f);
  p.transmission = v.color;
  p.secondaryFromTransmission = 1;
  // Keeps the glossiness below 1; fmin also turns a NaN into 0.999. The default 0.7 gives the four
  // entries 0.7, 0.63, 0.7 and 0.7.
  const float g = std::fmin(0.999f, v.highlightGlossiness);
  p.glossiness[0] = g;
  p.glossiness[1] = g * 0.9f;
  p.glossiness[2] = g;
  p.glossiness[3] = g;
  closures.makeHair(a, c, p);
}

// Takes a list from the pools and has the closure constructor for the chosen kind append to it
// through a.list. The list stays with the caller until releaseBSDF returns it to the same pools.
KUtils::BSDFSampler* KaloTestClosuresMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  KUtils::GLSLBSDFList* list = KUtils::allocGLSLBSDFList(closures, ctx);
  if (!list) return nullptr;
  const ClosureValues& v = values;
  KUtils::ClosureArgs a;
  a.context = &ctx;
  a.list = list;
  a.color = v.color;
  a.transparency = v.transparency;
  a.normal = ctx.normal;
  a.doubleSided = v.doubleSided;
  a.highlightGlossiness = v.highlightGlossiness;
  a.reflectionGlossiness = v.reflectionGlossiness;
  a.anisotropy = v.anisotropy;
  a.anisotropyRotation = v.rotation;
  a.softTerminator = v.softTerminator;
  a.subdivisions = v.subdivs;
  a.traceMode = v.traceMode;
  a.anisotropyAxis = KUtils::Vector(0.0f, 0.0f, 1.0f);
  a.gamma = v.gamma;
  switch (v.kind) {
    case KUtils::closureDiffuse: closures.makeDiffuse(a, v.roughness); break;
    case KUtils::closurePhong: closures.makePhong(a); break;
    case KUtils::closureBlinn: closures.makeBlinn(a); break;
    case KUtils::closureWard: closures.makeWard(a); break;
    // The one glossiness parameter goes in twice, inside a and as an argument of its own.
    case KUtils::closureGlass: closures.makeGlass(a, v.reflectionGlossiness, v.ior, v.subdivs); break;
    case KUtils::closureMirror: closures.makeMirror(a); break;
    case KUtils::closureLight: closures.makeLight(a, 0); break;
    case KUtils::closureCookTorrance: closures.makeCookTorrance(a); break;
    case KUtils::closureGGX: closures.makeGGX(a); break;
    case KUtils::closureHair: makeHair(a); break;
    default: break;  // a kind this material cannot build: an empty, transparent list
  }
  // Has to follow the switch, as the order of the calls is the order of the layers. The copy keeps
  // the normal and sidedness of the first closure but is opaque, so a top layer of transparency
  // 0.5 lets half the light reach the base and none gets past it.
  if (v.baseColor.maxComponent() > 0.0f) {
    KUtils::ClosureArgs base = a;
    base.color = v.baseColor;
    base.transparency = KUtils::Color(0.0f);
    closures.makeDiffuse(base, 0.0f);
  }
  return static_cast<KUtils::BSDFSampler*>(list);
}

}  // namespace KaloTestClosures

KALO_HOST_LIBRARY(u"Kalo test closures material", &KaloTestClosures::theDesc)
