/*
 * Builds the table through which the GLVM machine calls the renderer, and holds the texture
 * built-ins. Slot functions unpack an untyped request and pass it to a function in builtins; the
 * max_callback functions at the end lead to the same code for native shaders. Texture calls turn
 * their coordinates into u, v, w and meet in lookUp, which evaluates the map. fillHostCallbacks
 * fills a table, and hostCallbacks hands out the one built at load time.
 */
#include "glslexec/hostcallbacks.h"

#include <cmath>

#include "glslexec/lightbuiltins.h"
#include "glslexec/randomsample.h"
#include "glslexec/shadingstate.h"
#include "glslexec/tracebuiltins.h"
#include "glslexec/uvwadjustable.h"
#include "kalo/context.h"
#include "max/shading/bitmaptex.h"
#include "max/shading/imtl.h"

namespace KUtils {

// Defined in other source files and declared here by hand, so each signature must be kept equal to
// its definition.
void hairSlot(const void* args, ShaderCallRecord* rec);
float occlusionSlot(const void* args, ShaderCallRecord* rec);
void diffuseSlot(const void* args, ShaderCallRecord* rec);
void phongSlot(const void* args, ShaderCallRecord* rec);
void blinnSlot(const void* args, ShaderCallRecord* rec);
void wardSlot(const void* args, ShaderCallRecord* rec);
void glassSlot(const void* args, ShaderCallRecord* rec);
void mirrorSlot(const void* args, ShaderCallRecord* rec);
void lightSlot(const void* args, ShaderCallRecord* rec);
void cookTorranceSlot(const void* args, ShaderCallRecord* rec);
void ggxSlot(const void* args, ShaderCallRecord* rec);
void subsurfaceSlot(const void* args, ShaderCallRecord* rec);

namespace {

void writeFragColorSlot(const float* c, ShaderCallRecord* rec) {
  if (!rec || !rec->material || !rec->context || !c) return;
  rec->material->writeFragColor(*rec->context, c[0], c[1], c[2], c[3]);
}
// Depth writes are accepted and dropped; an empty function keeps the slot callable.
void writeFragDepthSlot(float, ShaderCallRecord*) {}
void writeChannelSlot(void*) {}

// The request type is not checked: the caller of each slot must pass the struct that the slot
// casts to.
void textureSlot(void* r) { builtins::texture(*static_cast<GlvmTextureRequest*>(r)); }
void textureProjSlot(void* r) { builtins::textureProj(*static_cast<GlvmTextureRequest*>(r)); }
void textureCubeSlot(void* r) { builtins::textureCube(*static_cast<GlvmTextureRequest*>(r)); }
void textureInfoSlot(void* r) {
  auto* q = static_cast<TextureSizeRequest*>(r);
  builtins::textureSize(q->sampler, q->count, q->record, q->result);
}
void evalLightSlot(void* r) {
  // The sample is written in the machine's layout, since the result goes back to a shader on the
  // machine.
  auto* q = static_cast<LightEvalRequest*>(r);
  builtins::writeLightSample(builtins::evalLight(q->lightIndex, q->position, q->normal, q->record), q->result,
                             StructLayout::Machine);
}
void irradianceSlot(void* r) {
  auto* q = static_cast<IrradianceRequest*>(r);
  const Color c = builtins::irradiance(q->normal, q->weight, q->record);
  q->result[0] = c.r;
  q->result[1] = c.g;
  q->result[2] = c.b;
}
void traceSlot(void* r) {
  auto* q = static_cast<TraceRequest*>(r);
  builtins::trace(q->type, q->kind, q->normal, q->direction, q->ior, q->weight, q->result, q->record);
}

template <class F>
void* slot(F f) {
  return reinterpret_cast<void*>(f);
}

void setOpaqueBlack(float* out) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
}

// The map at (u, v, w) into the request's result.
void lookUp(const GlvmTextureRequest& q, float u, float v, float w) {
  // q.sampler must not be null here, as it is dereferenced below; the three texture functions
  // check it first. Without a context there is nothing to evaluate against, and the result is (0,
  // 0, 0, 1).
  KaloContext* rc = q.record ? q.record->context : nullptr;
  if (!rc) {
    setOpaqueBlack(q.result);
    return;
  }
  const ::AColor c = evalTexmapAtUVW(rc->getInterface(), *q.sampler, u, v, w);
  q.result[0] = c.r;
  q.result[1] = c.g;
  q.result[2] = c.b;
  q.result[3] = c.a;
}

// Built once and shared by all callers of hostCallbacks, which get it as const.
HostCallbackTable processTable = [] {
  HostCallbackTable t{};
  fillHostCallbacks(&t);
  return t;
}();

}  // namespace

HostCallbackTable* fillHostCallbacks(HostCallbackTable* t) {
  for (int i = 0; i < kHostCallbackSlots - 1; ++i) t->entries[i] = nullptr;
  t->entries[hostslot::WriteFragColor] = slot(&writeFragColorSlot);
  t->entries[hostslot::WriteFragDepth] = slot(&writeFragDepthSlot);
  t->entries[hostslot::Texture] = slot(&textureSlot);
  t->entries[hostslot::TextureProj] = slot(&textureProjSlot);
  t->entries[hostslot::TextureInfo] = slot(&textureInfoSlot);
  t->entries[hostslot::TextureCube] = slot(&textureCubeSlot);
  fillShadingStateSlots(t);
  // Comes after fillShadingStateSlots, so this slot ends up null whatever that call stored.
  t->entries[hostslot::NoInitialiser] = nullptr;
  t->entries[hostslot::Trace] = slot(&traceSlot);
  t->entries[hostslot::EvalLight] = slot(&evalLightSlot);
  t->entries[hostslot::Irradiance] = slot(&irradianceSlot);
  t->entries[hostslot::Occlusion] = slot(&occlusionSlot);
  t->entries[hostslot::Diffuse] = slot(&diffuseSlot);
  t->entries[hostslot::Phong] = slot(&phongSlot);
  t->entries[hostslot::Blinn] = slot(&blinnSlot);
  t->entries[hostslot::Ward] = slot(&wardSlot);
  t->entries[hostslot::Glass] = slot(&glassSlot);
  t->entries[hostslot::Mirror] = slot(&mirrorSlot);
  t->entries[hostslot::Light] = slot(&lightSlot);
  t->entries[hostslot::Subsurface] = slot(&subsurfaceSlot);
  t->entries[hostslot::Hair] = slot(&hairSlot);
  t->entries[hostslot::CookTorrance] = slot(&cookTorranceSlot);
  t->entries[hostslot::GGX] = slot(&ggxSlot);
  t->entries[hostslot::WriteChannel] = slot(&writeChannelSlot);
  return t;
}

const HostCallbackTable& hostCallbacks() { return processTable; }

namespace builtins {

void texture(const GlvmTextureRequest& q) {
  // Mode 3 is a random sample, not a map lookup. It needs a record but no sampler, so it is
  // handled before the sampler check.
  if (q.mode == 3) {
    if (!q.record) {
      setOpaqueBlack(q.result);
      return;
    }
    // The index is the third coordinate, truncated.
    randomSample(*q.record, static_cast<int>(q.coords[2]), q.aux, q.result);
    return;
  }
  if (!q.sampler) {
    setOpaqueBlack(q.result);
    return;
  }
  const float* c = q.coords;
  // Mode 1 has a single coordinate; v is set to 0 and the second entry is not read.
  if (q.mode == 1)
    lookUp(q, c[0], 0.0f, 0.0f);
  else
    lookUp(q, c[0], c[1], 0.0f);
}

// The mode picks the divisor: mode 3 divides the first two coordinates by the third, mode 4 the
// first three by the fourth. In mode 4, (2, 4, 6, 2) looks up (1, 2, 3). Other modes pass their
// coordinates undivided.
void textureProj(const GlvmTextureRequest& q) {
  if (!q.sampler) {
    setOpaqueBlack(q.result);
    return;
  }
  const float* c = q.coords;
  if (q.mode == 3) {
    const float r = 1.0f / c[2];
    lookUp(q, c[0] * r, c[1] * r, c[2]);
  } else if (q.mode == 4) {
    const float r = 1.0f / c[3];
    lookUp(q, c[0] * r, c[1] * r, c[2] * r);
  } else {
    lookUp(q, c[0], c[1], c[2]);
  }
}

// Maps a direction to a cross of faces four columns wide and three rows high: -x, +z, +x, -z in
// the middle row, with +y above and -y below +z. Direction (1, 0.5, 0) hits +x: s = 0.5 and t =
// 0.25, so u = 0.125 + 0.5 = 0.625, v = 0.0833 + 0.3333 = 0.4167, and the result is (0.625,
// 0.5833, 0).
void cubeMapUVW(const float d[3], float uvw[3]) {
  const float x = d[0], y = d[1], z = d[2];
  // The largest component picks the face. The comparisons are strict, so ties go to x before y
  // before z: (1, 1, 1) lands on +x.
  int axis = std::fabs(y) > std::fabs(x) ? 1 : 0;
  if (std::fabs(z) > std::fabs(d[axis])) axis = 2;
  const bool negative = d[axis] < 0.0f;
  float sc, tc, ma;
  int column, row;
  switch (axis * 2 + (negative ? 1 : 0)) {
    case 0:  // +x
      sc = -z, tc = -y, ma = x, column = 2, row = 1;
      break;
    case 1:  // -x
      sc = z, tc = -y, ma = -x, column = 0, row = 1;
      break;
    case 2:  // +y
      sc = x, tc = z, ma = y, column = 1, row = 0;
      break;
    case 3:  // -y
      sc = x, tc = -z, ma = -y, column = 1, row = 2;
      break;
    case 4:  // +z
      sc = x, tc = -y, ma = z, column = 1, row = 1;
      break;
    default:  // -z
      sc = -x, tc = -y, ma = -z, column = 3, row = 1;
      break;
  }
  const float inv = 1.0f / ma;
  // The order of the arguments matters: a zero direction makes the second one NaN, and std::max
  // then returns its first, 0.
  const float s = std::max(0.0f, 0.5f * sc * inv + 0.5f);
  const float t = std::max(0.0f, 0.5f * tc * inv + 0.5f);
  const float third = 1.0f / 3.0f;
  const float u = s * 0.25f + float(column) * 0.25f;
  const float v = t * third + float(row) * third;
  uvw[0] = u;
  // Rows are counted from the top, while v of the map grows upwards.
  uvw[1] = 1.0f - v;
  uvw[2] = 0.0f;
}

// A 512 by 256 bitmap gives (512, 0, 0, 0) for count 1 and (512, 256, 0, 0) for count 2. A sampler
// that is not a bitmap texture, or has no bitmap or storage, gives zeros.
void textureSize(Texmap* sampler, int count, ShaderCallRecord* record, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  if (!sampler) return;
  auto* tex = dynamic_cast<IBitmapTex*>(sampler->GetInterface(BITMAPTEX_INTERFACE));
  if (!tex) return;
  // Without a context the bitmap is asked for at time 0.
  const TimeValue t = record && record->context ? record->context->getInterface().CurTime() : 0;
  Bitmap* bitmap = tex->GetBitmap(t);
  if (!bitmap) return;
  BitmapStorage* storage = bitmap->Storage();
  if (!storage) return;
  out[0] = float(storage->Width());
  if (count == 2) out[1] = float(storage->Height());
}

void textureCube(const GlvmTextureRequest& q) {
  if (!q.sampler) {
    setOpaqueBlack(q.result);
    return;
  }
  // The direction need not be of unit length, since cubeMapUVW divides by its largest component.
  float uvw[3];
  cubeMapUVW(q.coords, uvw);
  lookUp(q, uvw[0], uvw[1], uvw[2]);
}

}  // namespace builtins
}  // namespace KUtils

// Native shaders take the same path as the slot, including its null checks.
void max_callback_write_FragColor(const float* rgba, KUtils::ShaderCallRecord* record) {
  KUtils::writeFragColorSlot(rgba, record);
}
void max_callback_write_FragDepth() {}
void max_callback_writeChannel() {}
void max_callback_Texture(KUtils::GlvmTextureRequest* q) { KUtils::builtins::texture(*q); }
void max_callback_TextureProj(KUtils::GlvmTextureRequest* q) { KUtils::builtins::textureProj(*q); }
void max_callback_TextureCube(KUtils::GlvmTextureRequest* q) { KUtils::builtins::textureCube(*q); }
void max_callback_TextureInfo(KUtils::TextureSizeRequest* q) {
  KUtils::builtins::textureSize(q->sampler, q->count, q->record, q->result);
}
// The native forms return the vector by value and fix the count in the name, where the slot form
// reads it from the request.
GlslNativeVec4 max_callback_textureSize1(Texmap* sampler, KUtils::ShaderCallRecord* record) {
  float v[4];
  KUtils::builtins::textureSize(sampler, 1, record, v);
  return GlslNativeVec4{v[0], v[1], v[2], v[3]};
}
GlslNativeVec4 max_callback_textureSize2(Texmap* sampler, KUtils::ShaderCallRecord* record) {
  float v[4];
  KUtils::builtins::textureSize(sampler, 2, record, v);
  return GlslNativeVec4{v[0], v[1], v[2], v[3]};
}
