// The static objects of the library, in the order they come to life: the
// texture's descriptor, the material's, their main blocks (control ids from
// 10000, the texture's first), then the generated tweak blocks. Built per
// host year: the colour swatch with alpha is numbered by each host SDK.
#include "glslplugin.h"
#include "hostentry/classdesc.h"
#include "materialscaffold/module.h"
#include "max/core/hostversion.h"

namespace KaloGLSL {
namespace {

using SkeletonTexmapClassDesc = KaloHostEntry::SkeletonClassDesc<KaloGLSLTex>;
using SkeletonMtlClassDesc = KaloHostEntry::SkeletonClassDesc<KaloGLSLMtl>;

// The generated rollouts' control ids: one counter for the library.
int nextControlId = 10000;
// Reserves n consecutive ids and returns the first. The texture's block takes 13, 10000 to 10012,
// and the material's takes 14, 10013 to 10026.
int takeIds(int n) {
  const int first = nextControlId;
  nextControlId += n;
  return first;
}

void declareMain(ParamBlockDesc2& d, bool material) {
  // The count must match the offsets used below, or the ids of the two blocks overlap. The
  // material needs one more for its colour swatch.
  const int c = takeIds(material ? 14 : 13);
  d.rollout(0, 0, 106);
  d.rollout(1, 10, 107);
  d.param<TYPE_FILENAME>(kShaderFile, u"shader_file", 0, 0)
      .def(u"")
      .fileTypes(105)
      .assetType(1)
      .ui(TYPE_FILEOPENBUTTON, {9001});
  // This parameter and shader_node have no control, so they take no ids from the counter.
  d.param<TYPE_MTL>(kMaterial, u"material", 0, 0);
  d.param<TYPE_INT>(kShaderNode, u"shader_node", 0, 0).def(0);
  // Control ids follow the order of declaration here, not the parameter ids; each spinner uses
  // two, one for the edit field and one for the arrows.
  d.param<TYPE_FLOAT>(kRefractionIor, u"refraction_ior", 0, 0)
      .def(1.44f)
      .range(1.0, 4.0)
      .ui(TYPE_SPINNER, {c, c + 1})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kIncidentIor, u"incident_ior", 0, 0)
      .def(1.0)
      .range(1.0, 4.0)
      .ui(TYPE_SPINNER, {c + 2, c + 3})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_INT>(kMaxRayDepth, u"max_ray_depth", 0, 0)
      .def(5)
      .range(0, 150)
      .ui(TYPE_SPINNER, {c + 4, c + 5})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  // The only parameter of this block that can carry animation keys.
  d.param<TYPE_FLOAT>(kAnimationTime, u"animation_time", P_ANIMATABLE, 0)
      .def(0.0)
      .ui(TYPE_SPINNER, {c + 6, c + 7})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_BOOL>(kShowPreview, u"show_preview", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {c + 8});
  d.param<TYPE_BOOL>(kClampResult, u"clamp_shader_result", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {c + 9});
  d.param<TYPE_FLOAT>(kClampLimit, u"clamping_limit", 0, 0)
      .def(1.0)
      .range(0.0, 1000.0)
      .ui(TYPE_SPINNER, {c + 10, c + 11})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The texture has no parameter of this id, so code shared by both classes cannot count on it.
  if (material)
    d.param<TYPE_RGBA>(kViewportColor, u"viewport_color", 0, 0)
        .def(Color(1.0f, 0.5f, 0.0f))
        .ui(TYPE_COLORSWATCH, {c + 12});
  // A fixed control id, the same for both classes and outside the counter's range.
  d.param<TYPE_BOOL>(kUseQuickShader, u"use_quick_shader", 0, 0).def(FALSE).ui(1, TYPE_SINGLECHEKBOX, {1006});
  // Takes the last reserved id: c + 13 after the material's swatch, c + 12 in the texture.
  d.param<TYPE_STRING>(kShaderSource, u"shader_sourcecode", 0, 0)
      .def(u"")
      .ui(1, TYPE_EDITBOX, {material ? c + 13 : c + 12});
  // Transient, so the log is not saved with the scene.
  d.param<TYPE_STRING>(kMessageLog, u"message_log", P_TRANSIENT, 0).def(u"").ui(2, TYPE_EDITBOX, {1001});
}

void declareTweaks(ParamBlockDesc2& d, int slots) { KaloTweaks::declareTweakSlots(d, slots, TYPE_COLORSWATCH_FRGBA); }
// The descriptor takes a plain function of one argument, so each slot count, 12 here and 24 for
// GLSL, gets its own wrapper.
void declareMetaSL(ParamBlockDesc2& d) { declareTweaks(d, kMetaSLSlots); }
void declareGlsl(ParamBlockDesc2& d) { declareTweaks(d, kGlslSlots); }

void declareTexMain(ParamBlockDesc2& d) { declareMain(d, false); }
void declareMtlMain(ParamBlockDesc2& d) { declareMain(d, true); }

// Statics in one source file are constructed from top to bottom. The class descriptors must stay
// above the blocks, which register with them.
SkeletonTexmapClassDesc theTexDesc;
SkeletonMtlClassDesc theMtlDesc;
// Must stay above theMtlMain: whichever block is built first draws the ids from 10000.
ParamBlockDesc2 theTexMain(kMainBlockID, u"General", 0, &theTexDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                           declareTexMain);
ParamBlockDesc2 theMtlMain(kMainBlockID, u"General", 0, &theMtlDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                           declareMtlMain);
// The tweak blocks lack P_AUTO_CONSTRUCT, since an object holds a varying number of them and
// creates them as its shader requires.
ParamBlockDesc2 theTexMetaSL(kMetaSLBlockID, u"KaloGLSLTex MetaSL tweaks", 0, &theTexDesc, 0, 0, declareMetaSL);
ParamBlockDesc2 theTexGlsl(kGlslBlockID, u"KaloGLSLTex GLSL tweaks", 0, &theTexDesc, 0, 0, declareGlsl);
ParamBlockDesc2 theMtlMetaSL(kMetaSLBlockID, u"KaloGLSLMtl MetaSL tweaks", 0, &theMtlDesc, 0, 0, declareMetaSL);
ParamBlockDesc2 theMtlGlsl(kGlslBlockID, u"KaloGLSLMtl GLSL tweaks", 0, &theMtlDesc, 0, 0, declareGlsl);

}  // namespace

// These specialisations are how the shared template reaches the objects above, which are local to
// this source file. The argument 1 selects the texture, 0 the material.
template <>
ClassDesc2* PluginTraits<1>::classDesc() {
  return &theTexDesc;
}
template <>
ClassDesc2* PluginTraits<0>::classDesc() {
  return &theMtlDesc;
}
template <>
ParamBlockDesc2* PluginTraits<1>::mainDesc() {
  return &theTexMain;
}
template <>
ParamBlockDesc2* PluginTraits<0>::mainDesc() {
  return &theMtlMain;
}
// tweakBlockDesc picks this layout as long as no shader is loaded.
template <>
ParamBlockDesc2* PluginTraits<1>::metaslDesc() {
  return &theTexMetaSL;
}
template <>
ParamBlockDesc2* PluginTraits<0>::metaslDesc() {
  return &theMtlMetaSL;
}
// Picked once a shader is loaded; its blocks have 24 slots instead of 12, so a block of one layout
// cannot stand in for the other.
template <>
ParamBlockDesc2* PluginTraits<1>::glslDesc() {
  return &theTexGlsl;
}
template <>
ParamBlockDesc2* PluginTraits<0>::glslDesc() {
  return &theMtlGlsl;
}

}  // namespace KaloGLSL

KALO_HOST_LIBRARY(u"KaloGLSL plugin", KaloGLSL::PluginTraits<1>::classDesc(), KaloGLSL::PluginTraits<0>::classDesc())
