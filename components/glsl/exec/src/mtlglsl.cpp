/*
 * Connects a GLSL material to the renderer: it brings the frame's state in, runs the shader at a
 * point and turns the four floats it leaves into the renderer's colours or a closure list.
 * updateBuiltinMatrices copies the transforms and camera values that the built-ins read, while
 * beginFrame sizes the per-thread storage and endFrame gives the pools back. The shader's result
 * lives in the backend, one per thread, and is reached through resultOf. Outside a frame the
 * thread count is zero, so resultOf yields null and the functions that use it must cope with that.
 */
#include "glslexec/mtlglsl.h"

#include "glslclosures/bsdflist.h"
#include "glslclosures/hairsamplingtables.h"
#include "glvm/machine.h"
#include "kalo/context.h"
#include "kalo/render.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {

namespace {

// Column-major affine 4x4 of a frame transform, in float.
void affineOf(const KaloFrameTransform& t, float out[16]) {
  for (int c = 0; c < 3; ++c) {
    out[4 * c + 0] = t.m.f[c].x;
    out[4 * c + 1] = t.m.f[c].y;
    out[4 * c + 2] = t.m.f[c].z;
    out[4 * c + 3] = 0.0f;
  }
  for (int i = 0; i < 3; ++i) out[12 + i] = static_cast<float>(t.offs[i]);
  out[15] = 1.0f;
}

// min(max(v, 0), hi), and 0 for NaN.
float clampTo(float v, float hi) { return v > 0.0f ? (v < hi ? v : hi) : 0.0f; }

}  // namespace

// Builds the matrix for normals from the cross products of the columns, which equals the inverse
// transpose times the determinant. Nothing is divided, so a singular matrix causes no trouble, but
// lengths change: a scale of 2 along x gives the diagonal (1, 2, 2), and users have to normalise.
void normalMatrixOf(const float m[9], float out[9]) {
  const double a[3] = {m[0], m[1], m[2]};
  const double b[3] = {m[3], m[4], m[5]};
  const double c[3] = {m[6], m[7], m[8]};
  auto cross = [](const double* u, const double* v, float* o) {
    o[0] = static_cast<float>(u[1] * v[2] - u[2] * v[1]);
    o[1] = static_cast<float>(u[2] * v[0] - u[0] * v[2]);
    o[2] = static_cast<float>(u[0] * v[1] - u[1] * v[0]);
  };
  cross(b, c, out);
  cross(c, a, out + 3);
  cross(a, b, out + 6);
  // out + 6 holds a x b, so its dot product with c is the determinant. A mirroring transform makes
  // it negative and would turn the normals round; negating the result undoes that.
  const double det = c[0] * double(out[6]) + c[1] * double(out[7]) + c[2] * double(out[8]);
  if (det < 0.0)
    for (int i = 0; i < 9; ++i) out[i] = -out[i];
}

void MtlGLSL::beginFrame(KaloRenderer* renderContext) {
  const KaloSequenceData* seq = renderContext ? renderContext->getSequenceData() : nullptr;
  // This count is also the bound that resultOf checks thread indices against.
  threadCount = seq ? seq->numThreads : 0;
  if (threadCount < 0) threadCount = 0;
  // The backend and the pools get the same thread count and depth limit, as a run at some depth
  // uses both.
  if (backend) backend->prepareThreads(threadCount, maxRayDepth);
  pools.init(threadCount, maxRayDepth);
  buildHairSamplingTables();
}

void MtlGLSL::endFrame() {
  // Points whose shader ran past its budget were shaded as failed runs;
  // the render went on. The first was told as an error when it came; the
  // count is the frame's information.
  if (backend)
    if (const std::uint64_t n = backend->takeTimedOutRuns())
      log("%s (%llu points)\n", glvmErrorText(glvmerr::TimedOut), static_cast<unsigned long long>(n));
  // From here on resultOf returns null, whatever the thread index.
  threadCount = 0;
  pools.freeMem();
}

void MtlGLSL::updateBuiltinMatrices(KaloRenderer* renderContext) {
  const KaloFrameData* frame = renderContext ? renderContext->getFrameData() : nullptr;
  // Without frame data the matrices and state of the last update stay in force.
  if (!frame) return;
  affineOf(frame->worldToCam, worldToCamMatrix);
  affineOf(frame->camToWorld, camToWorldMatrix);
  auto nineOf = [](const Matrix& m, float out[9]) {
    for (int c = 0; c < 3; ++c) {
      out[3 * c + 0] = m.f[c].x;
      out[3 * c + 1] = m.f[c].y;
      out[3 * c + 2] = m.f[c].z;
    }
  };
  float m9[9];
  nineOf(frame->camToWorld.m, m9);
  // Normals need a matrix of their own, because under uneven scaling the plain one would tilt them
  // off the surface. The irradiance built-in reads this one.
  normalMatrixOf(m9, camToWorldNormalMatrix);
  nineOf(frame->worldToCam.m, m9);
  normalMatrixOf(m9, worldToCamNormalMatrix);

  FrameState& f = frameState;
  nineOf(frame->worldToCam.m, f.worldToCam);
  nineOf(frame->camToWorld.m, f.camToWorld);
  for (int i = 0; i < 3; ++i) {
    f.worldToCamOffset[i] = frame->worldToCam.offs[i];
    f.camToWorldOffset[i] = frame->camToWorld.offs[i];
    f.sceneOffset[i] = frame->sceneOffset[i];
  }
  f.nearClip = frame->nearClip;
  f.farClip = frame->farClip;
  f.width = frame->width;
  f.height = frame->height;
  f.frameWord = frame->frameNumber;
  f.time = frame->time;
  f.shutterOpen = frame->shutterOpen;
  f.shutterClose = frame->shutterClose;
  f.cameraMode = frame->cameraMode;
  f.apertureDiameter = frame->apertureDiameter;
  f.focusDistance = frame->focusDistance;
  f.pixelAspect = frame->pixelAspect;
  // Defaults go in before the query, so they stand wherever it leaves its arguments alone.
  f.focalLength = 40.0f;
  f.horizontalShift = f.verticalShift = 0.0f;
  queryPhysicalCameraParams(frame->camera, f.focalLength, f.horizontalShift, f.verticalShift);
  const KaloFrameData::Region& r = frame->region;
  f.regionLeft = r.left, f.regionRight = r.right, f.regionTop = r.top, f.regionBottom = r.bottom;
  f.regionWidth = r.forWidth, f.regionHeight = r.forHeight;
  f.regionFLeft = r.fLeft, f.regionFRight = r.fRight, f.regionFTop = r.fTop, f.regionFBottom = r.fBottom;
}

// Runs the shader for one point. The target travels in the record: buildBSDFList passes its
// closure list there for the shader's closures. An early return does not touch the thread's
// result.
void MtlGLSL::runShader(KaloContext& rc, void* target) {
  if (rc.rayDepth > maxRayDepth) return;
  if (!backend || !backend->isReady()) return;
  ShaderCallRecord record;
  record.context = &rc;
  record.sampleStateReady = 0;
  record.material = this;
  record.target = target;
  // A shader that writes no colour therefore leaves an opaque black point.
  const float opaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  backend->run(rc.getThreadIndex(), record, opaqueBlack);
}

// The list is allocated first and handed to the shader as its target. Afterwards the shader's
// alpha is folded into the transparency that the list reports.
BSDFSampler* MtlGLSL::buildBSDFList(KaloContext& rc, int) {
  GLSLBSDFList* list = allocGLSLBSDFList(pools, rc);
  if (!list) return nullptr;
  if (rc.rayDepth <= maxRayDepth && backend && backend->isReady()) runShader(rc, list);
  const float* res = resultOf(rc);
  const float a = res ? res[3] : 1.0f;
  const Color t = list->getTransparency(rc);
  Color out;
  for (int i = 0; i < 3; ++i) {
    // Alpha scales the opacity, not the transparency: a transparency of 0.25 is an opacity of
    // 0.75, which an alpha of 0.5 makes 0.375, so 0.625 is stored. A transparency above 1 counts
    // as no opacity.
    const float opacity = std::max(0.0f, 1.0f - t[i]);
    out[i] = std::max(0.0f, 1.0f - opacity * a);
  }
  list->setTransparency(out);
  return static_cast<BSDFSampler*>(list);
}

void MtlGLSL::freeBSDF(KaloContext& rc, BSDFSampler* bsdf) {
  if (!bsdf) return;
  // The downcast relies on the sampler having come from buildBSDFList.
  pools.freeBSDFList(rc, static_cast<GLSLBSDFList*>(bsdf));
}

float* MtlGLSL::resultOf(const KaloContext& rc) {
  const int i = rc.getThreadIndex();
  if (i < 0 || i >= threadCount || !backend) return nullptr;
  return backend->threadResult(i);
}

// Alpha is held to 0..1 in any case, which storeThreadResult and buildBSDFList rely on when they
// form 1 - a. Colours are limited only when clamping is on: with a limit of 1, 2.5 becomes 1 and
// -0.2 becomes 0.
void MtlGLSL::writeFragColor(const KaloContext& rc, float r, float g, float b, float a) {
  float* res = resultOf(rc);
  if (!res) return;
  res[0] = r;
  res[1] = g;
  res[2] = b;
  res[3] = clampTo(a, 1.0f);
  if (clamp)
    for (int i = 0; i < 3; ++i) res[i] = clampTo(res[i], clampLimit);
}

void MtlGLSL::resetThreadResult(const KaloContext& rc) {
  if (float* res = resultOf(rc)) {
    res[0] = res[1] = res[2] = 0.0f;
    res[3] = 1.0f;
  }
}

void MtlGLSL::getThreadResult(const KaloContext& rc, float out[4]) {
  // Without a result the caller's array keeps its contents, so it should be initialised
  // beforehand.
  if (const float* res = resultOf(rc))
    for (int i = 0; i < 4; ++i) out[i] = res[i];
}

void MtlGLSL::storeThreadResult(KaloContext& rc) {
  const float* res = resultOf(rc);
  if (!res) return;
  const float a = res[3];
  // The renderer gets the colour multiplied by alpha: a red of 0.8 at alpha 0.5 is stored as 0.4,
  // with a transparency of 0.5.
  rc.result.color = Color(res[0] * a, res[1] * a, res[2] * a);
  rc.result.transparency = Color(1.0f - a);
  rc.result.alpha = Color(a);
  rc.result.alphaTransparency = Color(1.0f - a);
}

}  // namespace KUtils
