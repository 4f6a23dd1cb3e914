// The library's static objects in the order they must be built: the class
// descriptor, then the two parameter-block descriptors that name it.
#include "environmentfog.h"
#include "hostentry/classdesc.h"
#include "particlesystems.h"

namespace KaloFog {
namespace {

// Statics of one source file are constructed from top to bottom, so moving this below the blocks
// would have them register with a descriptor not yet constructed.
KaloHostEntry::SkeletonClassDesc<KaloEnvironmentFog> theClassDesc;

// Block 0, held by the fog as reference 0. The first number in each ui() call picks the rollout: 0
// for the general settings, 1 for the texture maps, 2 for the affect_ switches. Scene files find
// values by parameter id, so an id must keep its meaning and type once scenes use it.
ParamBlockDesc2 mainDesc(
    0, u"KaloEnviroFogParameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_RGBA>(fog_color, u"fog_color", P_ANIMATABLE, 25)
          .def(Color(0.85f, 0.85f, 0.85f))
          .ui(0, TYPE_COLORSWATCH, {100});
      // The range starts just above zero, so neither 0 nor a negative distance can be entered;
      // step_size is bounded the same way.
      d.param<TYPE_WORLD>(fog_distance, u"fog_distance", P_ANIMATABLE, 26)
          .def(100.0f)
          .range(1e-6f, 1e6f)
          .ui(0, TYPE_SPINNER, {101, 102})
          .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
      d.param<TYPE_RGBA>(fog_emission, u"fog_emission", P_ANIMATABLE, 27)
          .def(Color(0.0f, 0.0f, 0.0f))
          .ui(0, TYPE_COLORSWATCH, {1039});
      d.param<TYPE_BOOL>(scatter_gi, u"scatter_gi", 0, 28).def(FALSE).ui(0, TYPE_SINGLECHEKBOX, {103});
      // Zero is within the range, unlike texture_samples and max_steps, which start at 1.
      d.param<TYPE_INT>(scatter_bounces, u"scatter_bounces", 0, 29)
          .def(1)
          .range(0, 1000)
          .ui(0, TYPE_SPINNER, {104, 105})
          .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
      // The range runs below zero as well. The control applies only while the gizmos table of the
      // other block is empty, which fogHeightEnabled tests.
      d.param<TYPE_WORLD>(fog_height, u"fog_height", P_ANIMATABLE, 30)
          .def(100.0f)
          .range(-1e6f, 1e6f)
          .ui(0, TYPE_SPINNER, {106, 107})
          .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
      d.param<TYPE_INT>(subdivs, u"subdivs", P_ANIMATABLE, 31)
          .def(8)
          .range(0, 100000)
          .ui(0, TYPE_SPINNER, {108, 109})
          .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
      d.param<TYPE_WORLD>(step_size, u"step_size", P_ANIMATABLE, 32)
          .def(4.0f)
          .range(1e-6f, 1e6f)
          .ui(0, TYPE_SPINNER, {110, 111})
          .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
      d.param<TYPE_INT>(texture_samples, u"texture_samples", 0, 33)
          .def(4)
          .range(1, 1000)
          .ui(0, TYPE_SPINNER, {112, 113})
          .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
      // Without a ui() call no rollout control is bound to it, so it keeps its default unless
      // something sets it through the block.
      d.param<TYPE_BOOL>(simplify_textures_for_gi, u"simplify_textures_for_gi", 0, 34).def(FALSE);
      d.param<TYPE_FLOAT>(cutoff_threshold, u"cutoff_threshold", 0, 35)
          .def(0.001f)
          .range(0.0f, 1.0f)
          .ui(0, TYPE_SPINNER, {114, 115})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      d.param<TYPE_INT>(max_steps, u"max_steps", P_ANIMATABLE, 36)
          .def(1000)
          .range(1, 10000000)
          .ui(0, TYPE_SPINNER, {116, 117})
          .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
      // Each texture slot is a group of three parameters: the map, a switch that starts on, and a
      // multiplier whose default of 100 is also its upper limit, so the spinner can only lower it.
      // Density and emission below follow the same pattern, and a new slot should bring all three.
      d.param<TYPE_TEXMAP>(texmap_fog_color, u"texmap_fog_color", 0, 37).ui(1, TYPE_TEXMAPBUTTON, {118});
      d.param<TYPE_BOOL>(texmap_fog_color_on, u"texmap_fog_color_on", 0, 38).def(TRUE).ui(1, TYPE_SINGLECHEKBOX, {119});
      d.param<TYPE_FLOAT>(texmap_fog_color_multiplier, u"texmap_fog_color_multiplier", P_ANIMATABLE, 39)
          .def(100.0f)
          .range(0.0f, 100.0f)
          .ui(1, TYPE_SPINNER, {120, 121})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      d.param<TYPE_TEXMAP>(texmap_fog_density, u"texmap_fog_density", 0, 40).ui(1, TYPE_TEXMAPBUTTON, {122});
      d.param<TYPE_BOOL>(texmap_fog_density_on, u"texmap_fog_density_on", 0, 41)
          .def(TRUE)
          .ui(1, TYPE_SINGLECHEKBOX, {123});
      d.param<TYPE_FLOAT>(texmap_fog_density_multiplier, u"texmap_fog_density_multiplier", P_ANIMATABLE, 42)
          .def(100.0f)
          .range(0.0f, 100.0f)
          .ui(1, TYPE_SPINNER, {124, 125})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      d.param<TYPE_TEXMAP>(texmap_fog_emission, u"texmap_fog_emission", 0, 43).ui(1, TYPE_TEXMAPBUTTON, {126});
      d.param<TYPE_BOOL>(texmap_fog_emission_on, u"texmap_fog_emission_on", 0, 44)
          .def(TRUE)
          .ui(1, TYPE_SINGLECHEKBOX, {127});
      d.param<TYPE_FLOAT>(texmap_fog_emission_multiplier, u"texmap_fog_emission_multiplier", P_ANIMATABLE, 45)
          .def(100.0f)
          .range(0.0f, 100.0f)
          .ui(1, TYPE_SPINNER, {128, 129})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      d.param<TYPE_BOOL>(affect_background, u"affect_background", 0, 49).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {130});
      // A plain float rather than TYPE_WORLD, so its spinner shows a bare number where
      // fog_distance shows scene units. The default of 0 is the lower limit.
      d.param<TYPE_FLOAT>(gizmo_falloff_radius, u"gizmo_falloff_radius", P_ANIMATABLE, 48)
          .def(0.0f)
          .range(0.0f, 1e6f)
          .ui(0, TYPE_SPINNER, {131, 132})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      // The list has two entries for the values 0 and 1, so another mode needs both a further item
      // and a higher range limit. gizmo_merge_mode is built the same way.
      d.param<TYPE_INT>(gizmo_falloff_mode, u"gizmo_falloff_mode", P_ANIMATABLE, 53)
          .def(0)
          .range(0, 1)
          .ui(0, TYPE_INTLISTBOX, {133})
          .items({50, 51});
      d.param<TYPE_INT>(gizmo_merge_mode, u"gizmo_merge_mode", P_ANIMATABLE, 56)
          .def(0)
          .range(0, 1)
          .ui(0, TYPE_INTLISTBOX, {134})
          .items({57, 58});
      // This and the next two parameters are declared by bare number, with neither a control nor
      // the animatable flag. Their ids 6, 8 and 2 are taken all the same: a new parameter in this
      // block must not reuse them.
      d.param<TYPE_FLOAT>(6, u"", 0, 0).def(1.0f).range(1e-6f, 1e6f);
      d.param<TYPE_RGBA>(8, u"", 0, 0).def(Color(0.9f, 0.9f, 0.9f));
      d.param<TYPE_FLOAT>(2, u"", 0, 0).def(0.0f).range(-1.0f, 1.0f);
      d.param<TYPE_BOOL>(affect_reflections, u"affect_reflections", 0, 59).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {135});
      d.param<TYPE_BOOL>(affect_refractions, u"affect_refractions", 0, 60).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {136});
      d.param<TYPE_BOOL>(affect_shadows, u"affect_shadows", 0, 64).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {137});
      d.param<TYPE_BOOL>(affect_GI, u"affect_GI", 0, 61).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {138});
      d.param<TYPE_BOOL>(affect_camera, u"affect_camera", 0, 62).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {139});
      // Has no control either, though it stands among switches that do.
      d.param<TYPE_BOOL>(spherical_particles, u"spherical_particles", 0, 65).def(TRUE);
      // Starts off, unlike the switches before it, and its check box sits in rollout 0 rather than
      // with the affect_ group.
      d.param<TYPE_BOOL>(deep_output, u"deep_output", 0, 6).def(FALSE).ui(0, TYPE_SINGLECHEKBOX, {140});
    });

// Block 1, held as reference 1. No parameter here has a ui() call, so the rollout's own code has
// to fill the lists and write the edits back, as the functions in foglists.cpp do. The tables
// start empty and grow by picks and fade-out edits.
ParamBlockDesc2 nodeDesc(1, u"KaloFogNodes", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 1, [](ParamBlockDesc2& d) {
  d.param<TYPE_INODE_TAB>(gizmos, u"gizmos", P_VARIABLE_SIZE, 0).tabSize(0);
  d.param<TYPE_BOOL>(use_all_lights, u"use_all_lights", 0, 46).def(TRUE);
  d.param<TYPE_INODE_TAB>(lights, u"lights", P_VARIABLE_SIZE, 47).tabSize(0);
  // Runs parallel to gizmos by index. The code in foglists.cpp takes the on/off state from the
  // sign in per_gizmo_fadeout and touches this table only to drop the entry of a removed gizmo.
  d.param<TYPE_BOOL_TAB>(per_gizmo_fadeout_enable, u"per_gizmo_fadeout_enable", P_VARIABLE_SIZE, 0)
      .tabSize(0)
      .def(FALSE);
  // The default of -1 decodes as no fade-out of its own with a remembered radius of 0, since -(-1)
  // - 1 = 0. A default of 0 would instead mean an own fade-out, switched on with radius 0.
  d.param<TYPE_FLOAT_TAB>(per_gizmo_fadeout, u"per_gizmo_fadeout", P_VARIABLE_SIZE, 0).tabSize(0).def(-1.0f);
});

}  // namespace

ClassDesc2* fogClassDesc() { return &theClassDesc; }

}  // namespace KaloFog

KALO_HOST_LIBRARY(u"KaloEnvironmentFog atmospheric effect for the Kalo renderer.", KaloFog::fogClassDesc())

// The particle-system functions the library offers other modules.
KALO_PLUGIN_EXPORT int isParticleSystem(INode* node) {
  // The KaloFog:: qualifier matters: the exported function has the same name, so an unqualified
  // call would find this wrapper and recurse without end. The same holds for
  // setParticleSysRenderState below.
  return KaloHostEntry::hostGuard("isParticleSystem", 0, [&] { return KaloFog::isParticleSystem(node); });
}
KALO_PLUGIN_EXPORT int setParticleSysRenderState(INode* node, int renderState) {
  return KaloHostEntry::hostGuard("setParticleSysRenderState", 0,
                                  [&] { return KaloFog::setParticleSysRenderState(node, renderState); });
}
