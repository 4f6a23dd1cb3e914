// The built-ins of the frame: the fragment coordinate, the depth range, the
// clip planes of the camera's frustum, the frame data and the light count.
#include <cstring>

#include "glslexec/shadingstate.h"
#include "glslexec/structlayout.h"
#include "kalo/context.h"
#include "kalo/lightlist.h"
#include "kutils/glsltypes.h"

namespace KUtils {

// The types of the frame data members in order; the member numbers given to put in frameData index
// this list.
const int kFrameDataMembers[9] = {glsltype::Vec4, glsltype::Int,  glsltype::Float, glsltype::Float, glsltype::Float,
                                  glsltype::Vec2, glsltype::Vec2, glsltype::IVec2, glsltype::IVec4};

namespace {

const MtlGLSL::FrameState& frameOf(ShaderCallRecord* r) { return r->material->frameState; }

// Image position in x and y, camera-space depth over the clip range in z, and 1 in w.
void fragCoord(float* out, ShaderCallRecord* r) {
  const KaloContext& rc = *r->context;
  const MtlGLSL::FrameState& f = frameOf(r);
  const float* m = f.worldToCam;
  const double* h = rc.hitPoint;
  // Just the z row of the column-ordered matrix is needed. The sum is done in double because large
  // world coordinates can nearly cancel against the offset.
  const double cz = double(m[2]) * h[0] + double(m[5]) * h[1] + double(m[8]) * h[2] + f.worldToCamOffset[2];
  out[0] = rc.imageX;
  out[1] = rc.imageY;
  out[2] = static_cast<float>(cz / double(f.farClip - f.nearClip));
  out[3] = 1.0f;
}

void depthRange(float* out, ShaderCallRecord* r) {
  const MtlGLSL::FrameState& f = frameOf(r);
  out[0] = f.nearClip;
  out[1] = f.farClip;
  out[2] = f.farClip - f.nearClip;
}

// Plane i of the frustum (0..5); any other index the zero vector.
void clipPlane(float* out, int i, ShaderCallRecord* r) {
  const MtlGLSL::FrameState& fs = frameOf(r);
  const float W = float(fs.width), H = float(fs.height);
  // The ratio below divides by the near distance, so a near clip of zero is replaced by a tiny
  // one.
  const float n = fs.nearClip == 0.0f ? 1e-6f : fs.nearClip, f = fs.farClip;
  // Planes are (a, b, c, d) in camera space looking down -z, positive inside and not normalised.
  // With W = 4, H = 2, n = 1, f = 3: ratio = 3, d = 2, e = -8, so plane 0 is (4, 0, -8, 0), which
  // at z = -1 crosses zero at x = -2, half the width.
  const float ratio = f / n, d = f - n, e = (1.0f - ratio) * H * W * 0.5f;
  float p[4] = {0, 0, 0, 0};
  switch (i) {
    case 0: p[0] = d * H, p[2] = e; break;
    case 1: p[0] = -d * H, p[2] = e; break;
    case 2: p[1] = d * W, p[2] = e; break;
    case 3: p[1] = -d * W, p[2] = e; break;
    // Zero at z = -n: with the numbers above, (0, 0, -8, -8). Plane 5 is likewise zero at z = -f.
    // The four side planes have no constant term, as they pass through the eye.
    case 4: p[2] = -W * H, p[3] = -W * H * n; break;
    case 5: p[2] = W * H * ratio * ratio, p[3] = W * H * ratio * ratio * f; break;
    default: break;
  }
  std::memcpy(out, p, sizeof p);
}

// Writes the frame data in the given layout.
void frameData(void* out, StructLayout layout, ShaderCallRecord* r) {
  const MtlGLSL::FrameState& f = frameOf(r);
  // Offsets depend on the layout, so the same writes serve the machine and native code.
  const std::vector<int> at = memberOffsets(kFrameDataMembers, 9, layout);
  unsigned char* b = static_cast<unsigned char*>(out);
  // Copies exactly four bytes, so v must already be a 32-bit type; hence the casts at the calls.
  auto put = [&](int member, int component, auto v) { std::memcpy(b + at[member] + 4 * component, &v, 4); };
  // The frame word travels bit for bit in a float component; converting its value would change the
  // bits.
  float frameBits;
  std::memcpy(&frameBits, &f.frameWord, 4);
  put(0, 0, frameBits);
  put(0, 1, static_cast<float>(f.time));
  put(0, 2, static_cast<float>(f.shutterOpen));
  put(0, 3, static_cast<float>(f.shutterClose));
  put(1, 0, std::int32_t(f.cameraMode == 1 ? 1 : 0));
  put(2, 0, f.focalLength);
  put(3, 0, f.apertureDiameter);
  put(4, 0, f.pixelAspect);
  put(5, 0, f.horizontalShift);
  put(5, 1, f.verticalShift);
  put(6, 0, f.apertureDiameter);
  put(6, 1, f.focusDistance);
  put(7, 0, std::int32_t(f.width));
  put(7, 1, std::int32_t(f.height));
  std::int32_t region[4];
  // The region is left, width, top, height. Pixel margins hold only for the size they were set
  // for: width 640 with margins 10 and 20 gives left 10 and width 610.
  if (f.regionWidth == f.width && f.regionHeight == f.height) {
    region[0] = f.regionLeft;
    region[1] = f.width - f.regionLeft - f.regionRight;
    region[2] = f.regionTop;
    region[3] = f.height - f.regionTop - f.regionBottom;
  } else {
    // Margins set for another image size: from the fractions, in float.
    const float w = float(f.width), h = float(f.height);
    // With fractions 0.25 on both sides and width 200, left is 50 and width 100. The casts
    // truncate towards zero.
    region[0] = static_cast<std::int32_t>(f.regionFLeft * w);
    region[1] = static_cast<std::int32_t>(w - f.regionFLeft * w - f.regionFRight * w);
    region[2] = static_cast<std::int32_t>(f.regionFTop * h);
    region[3] = static_cast<std::int32_t>(h - f.regionFTop * h - f.regionFBottom * h);
  }
  for (int k = 0; k < 4; ++k) put(8, k, region[k]);
}

int numLights(ShaderCallRecord* r) { return kl_NumLights(*r->context); }

// A negative index selects element 0.
int elementOf(int index) { return index < 0 ? 0 : index; }

void fragCoordSlot(void* d, int, int, ShaderCallRecord* r) { fragCoord(static_cast<float*>(d), r); }
void depthRangeSlot(void* d, int, int, ShaderCallRecord* r) { depthRange(static_cast<float*>(d), r); }
// d is the start of the whole array; just the indexed plane is written, four floats per element.
void clipPlaneSlot(void* d, int, int index, ShaderCallRecord* r) {
  clipPlane(static_cast<float*>(d) + 4 * elementOf(index), elementOf(index), r);
}
void frameDataSlot(void* d, int, int, ShaderCallRecord* r) { frameData(d, StructLayout::Machine, r); }

// The table stores untyped pointers, so the compiler cannot check a signature here; each function
// must match what the caller of its slot expects.
template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

void fillFrameStateSlots(HostCallbackTable* t) {
  t->entries[hostslot::FragCoord] = entry(&fragCoordSlot);
  t->entries[hostslot::DepthRange] = entry(&depthRangeSlot);
  t->entries[hostslot::ClipPlane] = entry(&clipPlaneSlot);
  t->entries[hostslot::FrameData] = entry(&frameDataSlot);
}

}  // namespace KUtils

using KUtils::ShaderCallRecord;

void max_callback_gl_FragCoord(float* out, ShaderCallRecord* r) { KUtils::fragCoord(out, r); }
void max_callback_gl_DepthRange(float* out, ShaderCallRecord* r) { KUtils::depthRange(out, r); }
// The native form fills all six planes at once, 24 floats, where the slot form writes one.
void max_callback_gl_ClipPlane(float* out, ShaderCallRecord* r) {
  for (int i = 0; i < 6; ++i) KUtils::clipPlane(out + 4 * i, i, r);
}
void max_callback_kl_NumLights(int* out, ShaderCallRecord* r) { *out = KUtils::numLights(r); }
void max_callback_kl_FrameData(void* out, ShaderCallRecord* r) {
  KUtils::frameData(out, KUtils::StructLayout::Native, r);
}
