/*
 * Turns a voxel grid into textures and a box that a borrowed device ray-marches in the viewport.
 * Realize does the preparation: it rebuilds the effect when the flags change, refreshes the lights
 * and uploads what is out of date. Display only binds those results and draws, so Realize has to
 * run first. The two are linked by haveVertices, which is set once Realize has a usable box, while
 * dataChanged separates a full upload from a lighting-only one.
 */
#include "volumegrid/viewportrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "volumegrid/previewtexels.h"
#include "volumegrid/volumevis.h"

namespace TorvinPreview {

TorvinViewportRenderer::TorvinViewportRenderer(PreviewDevice* device, std::string effectText,
                                               std::function<void()> refreshLights, KUtils::ThreadManager* threads)
    : TorvinPreviewRendererBase(threads), device_(device), effectText_(std::move(effectText)),
      refreshLights_(std::move(refreshLights)) {}

TorvinViewportRenderer::~TorvinViewportRenderer() {
  for (int* t : {&volumeTexture, &illumTexture, &tableT, &tableE, &tableET}) release(*t);
  if (device_ && material) device_->releaseShader(material);
}

// The slot is filled on first use and the same job serves later uploads, so jobName matters only
// on the first call.
MTSliceJob& TorvinViewportRenderer::job(std::unique_ptr<MTSliceJob>& slot, const char* jobName) {
  if (!slot) slot = std::make_unique<MTSliceJob>(jobName, threads_, uploadThreads);
  return *slot;
}

// Zeroing the handle turns a second release into a no-op, and 0 stands for "no texture" throughout
// the class.
void TorvinViewportRenderer::release(int& texture) {
  if (device_ && texture) device_->releaseTexture(texture);
  texture = 0;
}

// Recompiles only when flags differ from builtFlags. A failure returns before material or
// builtFlags is touched, so the old effect keeps drawing and the next Realize tries again.
void TorvinViewportRenderer::buildEffect() {
  if (!device_ || int(flags) == builtFlags) return;
  std::string text = effectText_;
  const std::vector<size_t> at = shaderPlaceholders(text);
  // The i-th placeholder takes the bit its own number names.
  for (size_t p : at) {
    int bit = 0;
    size_t i = p + 1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') bit = bit * 10 + (text[i++] - '0');
    if (bit > 15) return;
    const bool on = (flags >> bit) & 1;
    // Passing a single position makes the substitution read bit 0 of the last argument, so the
    // value follows the placeholder's number and not its order. With flags = 4, @2 becomes 1 and
    // @1 becomes 0. The text keeps its length, so the remaining positions in at still fit.
    if (!ReplaceShaderStringFlags(text, {p}, on ? 1u : 0u)) return;
  }
  std::string messages;
  const int built = device_->createShader(text, messages);
  if (!built) return;  // the previous effect stays
  if (material) device_->releaseShader(material);
  material = built;
  builtFlags = flags;
  effectBuilds++;
}

// A table that comes out empty gives handle 0 and no texture. Otherwise the caller owns a one-row
// texture with one float per entry.
int TorvinViewportRenderer::floatTable(const std::vector<float>& values) {
  const std::vector<float> t = fastExpTable(values.data(), int(values.size()), step * reduction);
  if (t.empty()) return 0;
  const int tex = device_->createTexture(TexelFormat::Float32, int(t.size()), 1, 1);
  LockedBox b;
  if (tex && device_->lock(tex, b) && b.data) {
    std::memcpy(b.data, t.data(), t.size() * sizeof(float));
    device_->unlock(tex);
  }
  return tex;
}

void TorvinViewportRenderer::Realize() {
  if (!device_) return;
  buildEffect();
  const std::int64_t before = GetChangeStamp();
  if (refreshLights_) refreshLights_();
  // The light refresh may move the change stamp, which is why it is read before and after. With an
  // equal stamp, no new data and a box already built, the textures on the device still hold.
  if (!dataChanged && GetChangeStamp() == before && haveVertices) return;
  // Cleared up front so that an early return below leaves Display with nothing to draw.
  haveVertices = false;
  if (dataChanged)
    for (int* t : {&volumeTexture, &tableT, &tableE, &tableET}) release(*t);
  release(illumTexture);
  const size_t n =
      size_t(std::max(resolution[0], 0)) * size_t(std::max(resolution[1], 0)) * size_t(std::max(resolution[2], 0));
  if (dataChanged && (density.size() != n || (emission.size() != n && (flags & Flags::EMISSIVE)))) return;
  // density and opacityValues stay in memory after the upload, unlike the emission arrays, so a
  // pass caused only by a light change can compute the light map again.
  if (!density.empty() && density.size() == n && opacityValues.size() >= size_t(kOpticalTableSize)) {
    illumColours.assign(n * 3, 0.0f);
    CalcLightMap(resolution, density.data(), opacityValues.data(), illumColours.data());
    lightMapBuilds++;
  }
  if (illumColours.size() != n * 3 || n == 0) return;
  float toObject[12];
  if (!invertTransform(gridTransform, toObject)) return;
  boxCorners(resolution, toObject, vertices);
  haveVertices = true;
  if (dataChanged) {
    volumeTexture = device_->createTexture(TexelFormat::Words4x16, resolution[0], resolution[1], resolution[2]);
    LockedBox b;
    if (volumeTexture && device_->lock(volumeTexture, b) && b.data) {
      const float* e = emission.size() == n ? emission.data() : nullptr;
      job(volumeJob_, "MTLoadVolumeToGPU").forSlices(resolution[2], [&](int z0, int z1) {
        packVolumeTexels(density.data(), e, resolution, int(opacityValues.size()), int(emissionColours.size() / 3),
                         static_cast<std::uint8_t*>(b.data), b.rowPitch, b.slicePitch, z0, z1);
      });
      device_->unlock(volumeTexture);
      volumeUploads++;
    }
    emission.clear();
    tableT = floatTable(opacityValues);
    const size_t ne = emissionColours.size() / 3;
    if (ne) {
      tableE = device_->createTexture(TexelFormat::Floats4x32, int(ne + 2), 1, 1);
      LockedBox b2;
      if (tableE && device_->lock(tableE, b2) && b2.data) {
        float* t = static_cast<float*>(b2.data);
        // The first and last colours are each stored twice as padding: with ne = 3 the five texels
        // take source entries 0, 0, 1, 2, 2.
        for (size_t i = 0; i < ne + 2; i++) {
          const size_t s = std::min(i == 0 ? 0 : i - 1, ne - 1);
          t[i * 4] = emissionColours[s * 3];
          t[i * 4 + 1] = emissionColours[s * 3 + 1];
          t[i * 4 + 2] = emissionColours[s * 3 + 2];
          t[i * 4 + 3] = 1;
        }
        device_->unlock(tableE);
      }
    }
    emissionColours.clear();
    tableET = floatTable(emissionOpacity);
    emissionOpacity.clear();
  }
  illumTexture = device_->createTexture(TexelFormat::Words4x16, resolution[0], resolution[1], resolution[2]);
  LockedBox b;
  if (illumTexture && device_->lock(illumTexture, b) && b.data) {
    job(illumJob_, "MTLoadIllumToGPU").forSlices(resolution[2], [&](int z0, int z1) {
      packIllumTexels(illumColours.data(), resolution, static_cast<std::uint8_t*>(b.data), b.rowPitch, b.slicePitch, z0,
                      z1);
    });
    device_->unlock(illumTexture);
  }
  illumColours.clear();
  dataChanged = 0;
}

void TorvinViewportRenderer::Display() {
  if (!device_ || !haveVertices) return;
  device_->setRenderState("ZENABLE", 1);
  device_->setRenderState("ZWRITEENABLE", 1);
  device_->setRenderState("ALPHATOCOVERAGE", 0);
  device_->setRenderState("BLENDENABLE", 1);
  device_->setRenderState("SRCBLEND", 10);
  device_->setRenderState("DESTBLEND", 8);
  device_->setRenderState("SRCBLENDALPHA", 14);
  device_->setRenderState("DESTBLENDALPHA", 8);
  device_->setRenderState("CULLMODE", 1);
  device_->setShader(material);
  // The march's step and output exponent, and object space to the cube
  // [0, 1]^3 of the textures: for points (every row, translation included,
  // divided per axis by the resolution) and for the view direction (the
  // axis rows of unit length, then one step per axis).
  device_->setEffectFloats("stepSz", &step, 1);
  device_->setEffectFloats("gamma", &inverseGamma[0], 1);
  float originToCube[16] = {}, stepToCube[16] = {};
  // Rows 0 to 2 of gridTransform are the axes and row 3 is the translation, which takes no part in
  // stepToCube because a direction has no position.
  for (int row = 0; row < 4; row++) {
    float len = 0;
    for (int k = 0; k < 3; k++) len += gridTransform[row * 3 + k] * gridTransform[row * 3 + k];
    len = std::sqrt(len);
    for (int k = 0; k < 3; k++) {
      const float r = float(std::max(resolution[k], 1));
      originToCube[row * 4 + k] = gridTransform[row * 3 + k] / r;
      // An axis of length 2 with step 0.5 and resolution 100 gives 2 / 100 = 0.02 in originToCube,
      // but 1 * 0.5 / 100 = 0.005 here. A zero-length axis leaves its row at zero and avoids the
      // division.
      if (row < 3 && len > 0) stepToCube[row * 4 + k] = gridTransform[row * 3 + k] / len * step / r;
    }
  }
  originToCube[15] = stepToCube[15] = 1;
  device_->setEffectFloats("originToCube", originToCube, 16);
  device_->setEffectFloats("stepToCube", stepToCube, 16);
  device_->setTexture(0, volumeTexture);
  device_->setTexture(1, tableT);
  device_->setTexture(2, illumTexture);
  device_->setTexture(3, tableE);
  device_->setTexture(4, tableET);
  device_->drawTriangles(vertices, 8, kBoxIndices, 36);
}

}  // namespace TorvinPreview
