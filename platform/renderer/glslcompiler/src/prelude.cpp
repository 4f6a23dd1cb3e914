/*
 * Holds the GLSL text compiled ahead of a shader and maps built-in variable names to ids. The two
 * halves meet by name: each kl_ variable declared in the text has a row in the table, while the
 * gl_ rows have no declaration in the text. Both are constant data, so lookups need no setup or
 * locking.
 */
#include "prelude.h"

#include <cstring>

namespace KUtils::glslc {

// A kl_ variable added to this source needs a row in kVariables too, or findBuiltinVariable
// returns null for it. The [8] of kl_TextureDu and kl_TextureDv agrees with the 8 in their rows
// and has to change with it.
const char* const kPrelude = R"(struct kl_DiffuseArgs { vec3 color; vec3 normal; float roughness; vec3 transparency; };
struct kl_PhongArgs { vec3 color; vec3 normal; float glossiness; float glossiness2; int subdivs; int unused; int mode; vec3 transparency; int param; };
struct kl_GlossyArgs { vec3 color; vec3 normal; float glossiness; float glossiness2; int subdivs; float anisotropy; int mode; vec3 transparency; int param; };
struct kl_GlassArgs { vec3 color; vec3 normal; float glossiness; float ior; int subdivs; vec3 transparency; };
struct kl_MirrorArgs { vec3 color; vec3 normal; vec3 transparency; };
struct kl_LightArgs { vec3 color; vec3 transparency; int a; int b; };
struct kl_SSSArgs { float ior; float anisotropy; vec3 color1; vec3 color2; };
struct kl_OcclusionArgs { float unused; vec3 direction; vec4 unused2; float radius; float spread; float falloff; int subdivs; };
struct kl_TraceArgs { int unused0; int unused1; int type; int kind; vec4 weight; float unused2; float ior; vec3 direction; vec3 normal; };
struct kl_LightSample { vec3 unused; vec3 direction; float unused2; float cosine; vec3 color; };
void brdf_kl_diffuse(kl_DiffuseArgs a);
void brdf_kl_phong(kl_PhongArgs a);
void brdf_kl_blinn(kl_GlossyArgs a);
void brdf_kl_ward(kl_GlossyArgs a);
void brdf_kl_cooktorrance(kl_GlossyArgs a);
void brdf_kl_ggx(kl_GlossyArgs a);
void brdf_kl_glass(kl_GlassArgs a);
void brdf_kl_mirror(kl_MirrorArgs a);
void brdf_kl_light(kl_LightArgs a);
void brdf_kl_sss(kl_SSSArgs a);
vec4 kl_trace(int type, vec3 normal);
vec4 kl_trace_ext(int type, vec3 normal, float ior);
vec4 kl_trace_new(kl_TraceArgs a);
float kl_occlusion(kl_OcclusionArgs a);
kl_LightSample kl_evalLight(vec3 position, vec3 normal, int light);
vec3 kl_irradiance(vec3 normal, float weight);
int kl_NumLights;
mat4 kl_CameraToWorld;
mat4 kl_WorldToCamera;
mat4 kl_CameraToObject;
mat4 kl_ObjectToCamera;
vec3 kl_Position;
vec3 kl_Normal;
vec3 kl_TexTangent;
vec3 kl_TexBinormal;
vec3 kl_Direction;
vec3 kl_Velocity;
int kl_TotalRayDepth;
int kl_DiffuseRayDepth;
int kl_NumSuperSamples;
int kl_SuperSampleIndex;
int kl_RayFlags;
vec3 kl_Origin;
vec3 kl_GeomNormal;
vec3 kl_TextureDu[8];
vec3 kl_TextureDv[8];
)";

namespace {

// A row is name, id and array count, with 0 where no array size is given. The ids have gaps (266
// is followed by 279), so they cannot be derived from a row's position.
const BuiltinVariable kVariables[] = {
    {"kl_NumLights", 258, 0},
    {"kl_CameraToWorld", 259, 0},
    {"kl_WorldToCamera", 260, 0},
    {"kl_CameraToObject", 261, 0},
    {"kl_ObjectToCamera", 262, 0},
    {"kl_Position", 263, 0},
    {"kl_Normal", 264, 0},
    {"kl_TexTangent", 265, 0},
    {"kl_TexBinormal", 266, 0},
    {"kl_Direction", 279, 0},
    {"kl_Velocity", 280, 0},
    {"kl_TotalRayDepth", 281, 0},
    {"kl_DiffuseRayDepth", 282, 0},
    {"kl_NumSuperSamples", 283, 0},
    {"kl_SuperSampleIndex", 284, 0},
    {"kl_RayFlags", 285, 0},
    {"kl_Origin", 307, 0},
    {"kl_GeomNormal", 308, 0},
    {"kl_TextureDu", 309, 8},
    {"kl_TextureDv", 310, 8},
    {"gl_ModelViewMatrix", 482, 0},
    {"gl_ModelViewProjectionMatrix", 484, 0},
    {"gl_NormalMatrix", 485, 0},
    {"gl_ModelViewMatrixInverse", 486, 0},
    {"gl_ModelViewProjectionMatrixInverse", 488, 0},
    {"gl_ModelViewMatrixTranspose", 489, 0},
    {"gl_ModelViewProjectionMatrixTranspose", 491, 0},
    {"gl_ModelViewMatrixInverseTranspose", 492, 0},
    {"gl_ModelViewProjectionMatrixInverseTranspose", 494, 0},
    {"gl_DepthRange", 497, 0},
    {"gl_Color", 512, 0},
    {"gl_SecondaryColor", 513, 0},
    {"gl_FogFragCoord", 515, 0},
    {"gl_FrontFacing", 516, 0},
    {"gl_FragCoord", 517, 0},
    {"gl_TextureMatrix", 532, 8},
    {"gl_TextureMatrixInverse", 533, 8},
    {"gl_TextureMatrixTranspose", 534, 8},
    {"gl_TextureMatrixInverseTranspose", 535, 8},
    {"gl_ClipPlane", 536, 8},
    {"gl_TexCoord", 550, 8},
};

}  // namespace

// Compares the text, case included, in a linear scan. "kl_TextureDu" gives id 309 with count 8,
// "kl_Foo" gives null. The result points into the static table, so it stays valid and must not be
// freed.
const BuiltinVariable* findBuiltinVariable(const char* name) {
  for (const BuiltinVariable& v : kVariables)
    if (std::strcmp(v.name, name) == 0) return &v;
  return nullptr;
}

// Tests the prefix alone: "brdf_kl_glass" passes, as would another name starting with "brdf_",
// while "kl_trace" does not. A shorter name such as "brdf" fails, since strncmp stops at its end.
bool isClosure(const char* name) { return std::strncmp(name, "brdf_", 5) == 0; }

}  // namespace KUtils::glslc
