// The natives natively compiled shaders bind, by their exported names. The
// compiler resolves them through this table (the deliverables export only
// their entry points), which the native backend installs; every native is
// referenced here, so none is dropped by the linker.
#include <cstring>

#include "glslexec/hostcallbacks.h"
#include "glslexec/lightbuiltins.h"
#include "glslexec/llvmbackend.h"
#include "glslexec/randomsample.h"
#include "glslexec/shadingstate.h"
#include "glslexec/tracebuiltins.h"
#include "glvm/noise.h"
#include "kalo/glslcore.h"

namespace {

// One row of the table. The address carries no type, so the signature the compiler assumes for a
// name has to agree with the C++ declaration; nothing here can check it.
struct Native {
  const char* name;
  void* address;
};

// Name and address come from the same token, so they cannot drift apart:
// KALO_NATIVE(max_callback_dFdx) gives the string "max_callback_dFdx" and the address of that
// function. It suits functions in the global namespace, since a qualifier would become part of the
// string. That is why the noise entry at the end is written out by hand.
#define KALO_NATIVE(fn) \
  { #fn, reinterpret_cast < void*>(&fn) }
// A native that lacks a row here is not found by findGlslNative, even if it is defined and linked.
// The table is constant, so lookups from several threads need no lock.
const Native kNatives[] = {
    KALO_NATIVE(max_callback_write_FragColor),
    KALO_NATIVE(max_callback_write_FragDepth),
    KALO_NATIVE(max_callback_writeChannel),
    KALO_NATIVE(max_callback_Texture),
    KALO_NATIVE(max_callback_TextureProj),
    KALO_NATIVE(max_callback_TextureCube),
    KALO_NATIVE(max_callback_kl_randomSample),
    KALO_NATIVE(max_callback_kl_occlusion),
    KALO_NATIVE(max_callback_brdf_kl_diffuse),
    KALO_NATIVE(max_callback_brdf_kl_phong),
    KALO_NATIVE(max_callback_brdf_kl_blinn),
    KALO_NATIVE(max_callback_brdf_kl_ward),
    KALO_NATIVE(max_callback_brdf_kl_glass),
    KALO_NATIVE(max_callback_brdf_kl_mirror),
    KALO_NATIVE(max_callback_brdf_kl_light),
    KALO_NATIVE(max_callback_brdf_kl_cooktorrance),
    KALO_NATIVE(max_callback_brdf_kl_ggx),
    KALO_NATIVE(max_callback_brdf_kl_hair),
    KALO_NATIVE(max_callback_brdf_kl_sss),
    KALO_NATIVE(max_callback_gl_FrontFacing),
    KALO_NATIVE(max_callback_gl_Color),
    KALO_NATIVE(max_callback_gl_SecondaryColor),
    KALO_NATIVE(max_callback_gl_FogFragCoord),
    KALO_NATIVE(max_callback_gl_TextureMatrix),
    KALO_NATIVE(max_callback_gl_TextureMatrixInverse),
    KALO_NATIVE(max_callback_gl_TextureMatrixTranspose),
    KALO_NATIVE(max_callback_gl_TextureMatrixInverseTranspose),
    KALO_NATIVE(max_callback_gl_TexCoord),
    KALO_NATIVE(max_callback_dFdx),
    KALO_NATIVE(max_callback_dFdy),
    KALO_NATIVE(max_callback_fwidth),
    KALO_NATIVE(max_callback_kl_CameraToWorld),
    KALO_NATIVE(max_callback_kl_WorldToCamera),
    KALO_NATIVE(max_callback_kl_Direction),
    KALO_NATIVE(max_callback_kl_Origin),
    KALO_NATIVE(max_callback_kl_Position),
    KALO_NATIVE(max_callback_kl_Normal),
    KALO_NATIVE(max_callback_kl_GeomNormal),
    KALO_NATIVE(max_callback_kl_NumSuperSamples),
    KALO_NATIVE(max_callback_kl_SuperSampleIndex),
    KALO_NATIVE(max_callback_kl_TotalRayDepth),
    KALO_NATIVE(max_callback_kl_DiffuseRayDepth),
    KALO_NATIVE(max_callback_kl_RayFlags),
    KALO_NATIVE(max_callback_gl_FragCoord),
    KALO_NATIVE(max_callback_gl_ModelViewMatrix),
    KALO_NATIVE(max_callback_gl_ModelViewMatrixInverse),
    KALO_NATIVE(max_callback_gl_ModelViewMatrixTranspose),
    KALO_NATIVE(max_callback_gl_ModelViewMatrixInverseTranspose),
    KALO_NATIVE(max_callback_gl_NormalMatrix),
    KALO_NATIVE(max_callback_gl_DepthRange),
    KALO_NATIVE(max_callback_gl_ClipPlane),
    KALO_NATIVE(max_callback_kl_CameraToObject),
    KALO_NATIVE(max_callback_kl_ObjectToCamera),
    KALO_NATIVE(max_callback_kl_TexTangent),
    KALO_NATIVE(max_callback_kl_TexBinormal),
    KALO_NATIVE(max_callback_kl_Velocity),
    KALO_NATIVE(max_callback_kl_NumLights),
    KALO_NATIVE(max_callback_kl_FrameData),
    KALO_NATIVE(max_callback_kl_TextureDu),
    KALO_NATIVE(max_callback_kl_TextureDv),
    KALO_NATIVE(max_callback_kl_evalLight),
    KALO_NATIVE(max_callback_kl_irradiance),
    KALO_NATIVE(max_callback_TextureInfo),
    KALO_NATIVE(max_callback_textureSize1),
    KALO_NATIVE(max_callback_textureSize2),
    KALO_NATIVE(max_callback_kl_trace_all),
    KALO_NATIVE(max_callback_kl_trace),
    KALO_NATIVE(max_callback_kl_trace_ext),
    KALO_NATIVE(max_callback_kl_trace_new),
    // Not a host built-in: the machine's noise, shared so that both ways of
    // running a shader give the same values.
    {"glvmNoise1", reinterpret_cast<void*>(&KUtils::glvmNoise1)},
};
#undef KALO_NATIVE

// Takes the resolver back when this code is unloaded, unless another
// plug-in's replaced it.
struct Uninstaller {
  // Only declared here; the body follows at the end of the file, after the function whose address
  // it compares. The single static object exists for the sake of this destructor.
  ~Uninstaller();
} uninstaller;

}  // namespace

namespace KUtils {

// Called from the constructor of the native backend, so it may run many times. Repeating it is
// harmless, as it sets the same pointer again.
void installGlslNatives() { setGlslNativeResolver(&findGlslNative); }

// Returns the address for an exported name, or null if the name is null or unknown, so the caller
// must test the result before using it as code.
void* findGlslNative(const char* name) {
  if (!name) return nullptr;
  // A plain scan from the top, which is enough for a lookup made per name and not per shaded
  // point. Whole strings are compared, case included, so "max_callback_kl_trace" does not stop at
  // the row of "max_callback_kl_trace_all" above it.
  for (const Native& n : kNatives)
    if (std::strcmp(n.name, name) == 0) return n.address;
  return nullptr;
}

}  // namespace KUtils

Uninstaller::~Uninstaller() {
  // The comparison comes first because the resolver may belong to someone else by now, and
  // clearing it would take away their natives. If it is still this one, leaving it set would keep
  // a pointer into code that is about to be unloaded.
  if (KUtils::glslNativeResolver() == &KUtils::findGlslNative) KUtils::setGlslNativeResolver(nullptr);
}
