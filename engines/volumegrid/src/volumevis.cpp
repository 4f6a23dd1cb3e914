/*
 * Previews a voxel grid in its own window, on a device that it creates through a factory and
 * deletes itself. Init builds the device, one shader per flag combination and the transfer tables'
 * textures; the upload methods then fill textures, and Draw marches through them by drawing the
 * faces of a unit cube. Control between calls runs through bits of state: 1 means the light map is
 * stale, 4 means the device was lost. UploadGrid keeps a copy of the density, because the light
 * map is computed later, inside Draw. Once the device is rebuilt, the grid has to be uploaded
 * again.
 */
#include "volumegrid/volumevis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "volumegrid/previewtexels.h"

namespace TorvinPreview {

// Finds each @ that is directly followed by a digit and returns its offset: "a@3b@12" gives 1 and
// 4.
std::vector<size_t> shaderPlaceholders(const std::string& text) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '@' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) at.push_back(i);
  return at;
}

// The k-th position receives bit k of bits, whatever number the placeholder carries. The @ becomes
// 0 or 1 and its digits become spaces, so "@12" turns into "1" and two spaces, and the other
// offsets stay valid. A false return can leave the text partly replaced, so callers pass a copy.
bool ReplaceShaderStringFlags(std::string& text, const std::vector<size_t>& positions, unsigned bits) {
  for (size_t k = 0; k < positions.size(); k++) {
    const size_t p = positions[k];
    if (p + 1 >= text.size() || text[p] != '@' || !std::isdigit(static_cast<unsigned char>(text[p + 1]))) return false;
    text[p] = ((bits >> k) & 1u) ? '1' : '0';
    for (size_t i = p + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) text[i] = ' ';
  }
  return true;
}

VolumeVis::VolumeVis(PreviewDeviceFactory* factory, std::string shaderText, KUtils::ThreadManager* threads)
    : TorvinPreviewRendererBase(threads), factory_(factory), shaderText_(std::move(shaderText)) {}

VolumeVis::~VolumeVis() { ReleaseDevice(); }

MTSliceJob& VolumeVis::job(std::unique_ptr<MTSliceJob>& slot, const char* jobName) {
  if (!slot) slot = std::make_unique<MTSliceJob>(jobName, threads_, uploadThreads);
  return *slot;
}

// Handles belong to the device and must be given back while it still exists. ILLUMMAP is dropped
// with its texture, and the density copy and optical table go too, so no light map can be computed
// until the next UploadGrid.
void VolumeVis::releaseAll() {
  if (!device_) return;
  for (int* t : {&tableTexture, &gridTexture, &lightTexture, &selfIllumTexture, &emissionOpacityTexture})
    if (*t) {
      device_->releaseTexture(*t);
      *t = 0;
    }
  flags &= static_cast<std::uint8_t>(~Flags::ILLUMMAP);
  densityCopy.clear();
  opticalTable.clear();
  for (int& s : pixelShaders)
    if (s) {
      device_->releaseShader(s);
      s = 0;
    }
  pixelShaders.clear();
}

void VolumeVis::ReleaseDevice() {
  releaseAll();
  delete device_;
  device_ = nullptr;
  // A zero resolution matches no real grid, so the next upload starts from a fresh texture.
  std::fill(gridResolution, gridResolution + 3, 0);
}

// Any earlier device is released first, even for a null window, so that call also shuts the
// preview down and then returns false.
bool VolumeVis::Init(void* window, int width, int height) {
  ReleaseDevice();
  dataToken = 0;
  state |= 1;
  window_ = window;
  width_ = width;
  height_ = height;
  if (!window) return false;
  return createDevice();
}

// Success depends on the two table textures only; shader errors are written to log and do not
// change the result.
bool VolumeVis::createDevice() {
  device_ = factory_ ? factory_->createDevice(window_, width_, height_) : nullptr;
  if (!device_) return false;
  const DeviceCaps caps = device_->caps();
  tableWidth = std::min(caps.maxTextureWidth, 8000);
  maxTextures = caps.maxSimultaneousTextures;
  buildShaders();
  tableTexture = device_->createTexture(TexelFormat::Floats4x32, tableWidth, 2, 1);
  emissionOpacityTexture = device_->createTexture(TexelFormat::Floats4x32, tableWidth, 2, 1);
  return tableTexture && emissionOpacityTexture;
}

void VolumeVis::buildShaders() {
  const std::vector<size_t> at = shaderPlaceholders(shaderText_);
  // Sixteen bits at most: a text naming more is not a shader of ours.
  if (at.size() > 16) {
    log.push_back("PS ERROR: \nmore than 16 flag placeholders\n");
    return;
  }
  // One shader is built per combination, so three placeholders give eight. Variant 5, binary 101,
  // switches on the first and third placeholder. Entries start at 0, so those after a failed
  // compile stay 0.
  pixelShaders.assign(size_t(1) << at.size(), 0);
  for (unsigned v = 0; v < pixelShaders.size(); v++) {
    std::string text = shaderText_;
    if (!ReplaceShaderStringFlags(text, at, v)) return;
    std::string messages;
    const int s = device_->createShader(text, messages);
    if (!messages.empty()) log.push_back("PS ERROR: \n" + messages + "\n");
    if (!s) return;
    pixelShaders[v] = s;
  }
}

// The size is stored even without a device, because createDevice reads it when Draw rebuilds a
// lost one.
void VolumeVis::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  if (device_) device_->resize(width, height);
}

void VolumeVis::SetWorld(const float t[12]) {
  std::copy(t, t + 12, world);
  const float det =
      t[0] * (t[4] * t[8] - t[5] * t[7]) - t[1] * (t[3] * t[8] - t[5] * t[6]) + t[2] * (t[3] * t[7] - t[4] * t[6]);
  // A negative determinant means the transform flips handedness, as a scale of (-1, 1, 1) does
  // with -1. That reverses the winding of the cube faces, and Draw swaps its culling to match.
  mirrored = det < 0;
}

void VolumeVis::SetCamera(const float position[3]) { std::copy(position, position + 3, cameraPosition); }

// Rewrites the transfer tables on each call, then the grid texture, which is reused while the
// resolution stays the same. The tables are already replaced when a missing density or a failed
// texture creation makes it return false.
bool VolumeVis::UploadGrid(const float* emissionColours, const float* opacityValues, const float* emissionOpacity,
                           int n, const float* emission, const float* density, const int res[3]) {
  if (!device_ || !tableTexture || !emissionOpacityTexture || n <= 0 || !emissionColours) return false;
  state |= 1;
  // The emission opacity table is bound to slot 4, the fifth texture, so it is of no use on a
  // device limited to four.
  if (maxTextures <= 4) emissionOpacity = nullptr;
  LockedBox t, e;
  if (!device_->lock(tableTexture, t) || !t.data) return false;
  if (!device_->lock(emissionOpacityTexture, e) || !e.data) {
    device_->unlock(tableTexture);
    return false;
  }
  TransferInput in;
  in.n = n;
  in.emissionColours = emissionColours;
  in.opacityValues = opacityValues;
  in.emissionOpacity = emissionOpacity;
  in.opacityScale = opacityScale;
  in.step = step;
  in.reduction = reduction;
  in.fireFullAlpha = (flags & Flags::FIREFULLALPHA) != 0;
  // Two rows of tableWidth texels with four floats each, hence the factor 8; the second row starts
  // at float tableWidth * 4.
  std::vector<float> table(size_t(tableWidth) * 8), second(size_t(tableWidth) * 8);
  fillTransferTables(in, tableWidth, table.data(), second.data());
  // Rows are copied one by one because the locked texture may have a pitch larger than the 16
  // bytes per texel of the packed source.
  for (int row = 0; row < 2; row++) {
    std::memcpy(static_cast<std::uint8_t*>(t.data) + size_t(row) * t.rowPitch,
                table.data() + size_t(row) * tableWidth * 4, size_t(tableWidth) * 16);
    if (emissionOpacity)
      std::memcpy(static_cast<std::uint8_t*>(e.data) + size_t(row) * e.rowPitch,
                  second.data() + size_t(row) * tableWidth * 4, size_t(tableWidth) * 16);
  }
  device_->unlock(tableTexture);
  device_->unlock(emissionOpacityTexture);

  if (!std::equal(res, res + 3, gridResolution)) {
    if (gridTexture) device_->releaseTexture(gridTexture);
    gridTexture = 0;
    densityCopy.clear();
    opticalTable.clear();
  }
  std::copy(res, res + 3, gridResolution);
  state |= 1;
  const size_t cells = size_t(std::max(res[0], 0)) * size_t(std::max(res[1], 0)) * size_t(std::max(res[2], 0));
  if (!gridTexture) {
    const int extent = device_->caps().maxVolumeExtent;
    // Bit 8 records that the longest side exceeds the device's volume limit. Creation is attempted
    // regardless, and its result decides.
    state = std::max({res[0], res[1], res[2]}) > extent ? (state | 8) : (state & ~8);
    gridTexture = device_->createTexture(TexelFormat::Words4x16, res[0], res[1], res[2]);
  }
  if (!gridTexture || !density) {
    densityCopy.clear();
    opticalTable.clear();
    return false;
  }
  LockedBox g;
  if (device_->lock(gridTexture, g)) {
    if (!g.data) {
      device_->unlock(gridTexture);
      return false;
    }
    job(gridJob_, "MTloaderET").forSlices(res[2], [&](int z0, int z1) {
      // The pitches come in bytes and are halved to count 16-bit words, the unit of the
      // destination pointer.
      packGridTexels(emission, density, res, static_cast<std::uint16_t*>(g.data), g.rowPitch / 2, g.slicePitch / 2, z0,
                     z1);
    });
    device_->unlock(gridTexture);
  }
  densityCopy.assign(density, density + cells);
  opticalTable.resize(kOpticalTableSize);
  // The caller's opacities are used only if there are enough to fill the table, which avoids
  // reading past their end. Otherwise a linear ramp stands in, reaching opacityScale / 2 at the
  // middle entry.
  for (int i = 0; i < kOpticalTableSize; i++)
    opticalTable[size_t(i)] = opacityValues && n >= kOpticalTableSize
                                  ? opacityValues[i]
                                  : static_cast<float>(i) * opacityScale / static_cast<float>(kOpticalTableSize);
  return true;
}

// The flag is cleared first and set again only at the end, so a failed upload leaves Draw without
// this map. Null colours switch the map off and count as success; a texture of matching resolution
// is then kept for reuse.
bool VolumeVis::UploadIllumMap(const float* colours, const int res[3]) {
  flags &= static_cast<std::uint8_t>(~Flags::ILLUMMAP);
  if (!device_) return false;
  if (selfIllumTexture && !std::equal(res, res + 3, selfIllumResolution)) {
    device_->releaseTexture(selfIllumTexture);
    selfIllumTexture = 0;
  }
  if (!colours) return true;
  if (!selfIllumTexture) {
    selfIllumTexture = device_->createTexture(TexelFormat::Words4x16, res[0], res[1], res[2]);
    std::copy(res, res + 3, selfIllumResolution);
  }
  if (!selfIllumTexture) return false;
  LockedBox b;
  if (device_->lock(selfIllumTexture, b)) {
    if (!b.data) {
      device_->unlock(selfIllumTexture);
      return false;
    }
    job(selfIllumJob_, "MT preview loader").forSlices(res[2], [&](int z0, int z1) {
      packSelfIllumTexels(colours, res, static_cast<std::uint16_t*>(b.data), b.rowPitch / 2, b.slicePitch / 2, z0, z1);
    });
    device_->unlock(selfIllumTexture);
  }
  flags |= Flags::ILLUMMAP;
  return true;
}

void VolumeVis::ReleaseIllumMap() {
  if (device_ && selfIllumTexture) device_->releaseTexture(selfIllumTexture);
  selfIllumTexture = 0;
  flags &= static_cast<std::uint8_t>(~Flags::ILLUMMAP);
}

// The zeroed resolution forces the next UploadGrid to build a new texture. The device, shaders and
// transfer tables remain.
void VolumeVis::ReleaseGrid() {
  if (device_ && gridTexture) device_->releaseTexture(gridTexture);
  gridTexture = 0;
  densityCopy.clear();
  opticalTable.clear();
  std::fill(gridResolution, gridResolution + 3, 0);
}

// Computes lighting from the copies left by UploadGrid and replaces the light texture. Bit 1 of
// state is cleared only on the last line, so an early return leaves the map stale and the next
// Draw with LIGHTING set tries again.
void VolumeVis::updateLightMap() {
  const size_t cells = size_t(gridResolution[0]) * size_t(gridResolution[1]) * size_t(gridResolution[2]);
  if (!device_ || densityCopy.empty() || densityCopy.size() != cells || opticalTable.empty()) return;
  std::vector<float> colours(cells * 3, 0.0f);
  CalcLightMap(gridResolution, densityCopy.data(), opticalTable.data(), colours.data());
  if (lightTexture) device_->releaseTexture(lightTexture);
  lightTexture =
      device_->createTexture(TexelFormat::Words4x16, gridResolution[0], gridResolution[1], gridResolution[2]);
  if (!lightTexture) return;
  LockedBox b;
  if (!device_->lock(lightTexture, b) || !b.data) return;
  job(lightJob_, "MTLoadIllumToGPU").forSlices(gridResolution[2], [&](int z0, int z1) {
    packIllumTexels(colours.data(), gridResolution, static_cast<std::uint8_t*>(b.data), b.rowPitch, b.slicePitch, z0,
                    z1);
  });
  device_->unlock(lightTexture);
  state &= ~1;
}

void VolumeVis::Draw(bool drawVolume) {
  // After a loss nothing is drawn until the device reports NotReset. It is then rebuilt from the
  // stored window and size, and since the grid went with the old device, frames show only the
  // background until another upload.
  if (state & 4) {
    if (!device_ || device_->testCooperativeLevel() != DeviceStatus::NotReset) return;
    ReleaseDevice();
    dataToken = 0;
    state |= 1;
    createDevice();
    state &= ~4;
  }
  if ((flags & Flags::LIGHTING) && (state & 1)) updateLightMap();
  if (!device_) return;
  device_->beginScene();
  std::uint8_t bg[3];
  for (int k = 0; k < 3; k++) {
    const float c = std::clamp(background[k], 0.0f, 1.0f);
    // The colour is rounded to a byte before the gamma power is applied, so 0.5 first becomes 128.
    const int byte = static_cast<int>(255.0f * c + 0.5f);
    bg[k] = static_cast<std::uint8_t>(255.0f * std::pow(float(byte) / 255.0f, inverseGamma[k]));
  }
  device_->clear(bg[0], bg[1], bg[2], 0);
  if (gridTexture) {
    device_->setRenderState("ZFUNC", 8);  // always
    device_->setRenderState("ALPHABLENDENABLE", 0);
    device_->setRenderState("ALPHATESTENABLE", 0);
    for (const char* w : {"WRAP0", "WRAP1", "WRAP2", "WRAP4"}) device_->setRenderState(w, 0);
    if (maxTextures <= 4) flags &= static_cast<std::uint8_t>(~Flags::FIREOWNALPHA);
    // The low bits of flags select the variant: with eight shaders, flags = 13 picks 13 % 8 = 5.
    device_->setShader(pixelShaders.empty() ? 0 : pixelShaders[flags % pixelShaders.size()]);
    device_->setTexture(0, gridTexture);
    device_->setTexture(1, tableTexture);
    device_->setTexture(2, lightTexture);
    device_->setTexture(3, (flags & Flags::ILLUMMAP) ? selfIllumTexture : 0);
    device_->setTexture(4, (flags & Flags::FIREOWNALPHA) ? emissionOpacityTexture : 0);
    MarchConstants c;
    const float r[3] = {float(gridResolution[0]), float(gridResolution[1]), float(gridResolution[2])};
    const float st = step > 0 ? step : 0.5f;
    // The cube's diagonal in voxels divided by the step bounds the march. A 30 x 40 x 120 grid has
    // a diagonal of 130, so step 0.5 gives 260 iterations, and c11 becomes 60, 80, 240.
    c.iterations = static_cast<int>(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) / st);
    for (int k = 0; k < 3; k++) c.c11[k] = r[k] / st;
    float inv[12];
    const bool invertible = invertTransform(world, inv);
    // Takes a world point into the cube's own space, as a row vector times the inverse with its
    // translation in entries 9 to 11.
    auto carry = [&](const float p[3], float out[3]) {
      for (int k = 0; k < 3; k++) out[k] = p[0] * inv[k] + p[1] * inv[3 + k] + p[2] * inv[6 + k] + inv[9 + k];
    };
    if (invertible) {
      float cam[3];
      carry(cameraPosition, cam);
      if (flags & Flags::PERSPECTIVE) {
        std::copy(cam, cam + 3, c.c10);
      } else {
        // The step along the view in texture space, one march step long:
        // |c10 x c11| = 1 with the component-wise product.
        const float origin[3] = {0, 0, 0};
        float o[3];
        carry(origin, o);
        float d[3], len = 0;
        for (int k = 0; k < 3; k++) {
          // Subtracting the carried origin cancels the translation and leaves a pure direction.
          d[k] = cam[k] - o[k];
          len += (d[k] * c.c11[k]) * (d[k] * c.c11[k]);
        }
        // With d = (0, 0, 2) and c11 z = 240, len is 480 and c10 z becomes 1/240: half a voxel out
        // of 120, which is one step of 0.5.
        len = std::sqrt(len);
        if (len > 0)
          for (int k = 0; k < 3; k++) c.c10[k] = d[k] / len;
      }
    }
    background[3] = 1;
    std::fill(c.c14, c.c14 + 4, step);
    std::copy(background, background + 4, c.c15);
    std::copy(inverseGamma, inverseGamma + 4, c.c16);
    c.jitter = jitter != 0;
    device_->setConstants(c);
    if (drawVolume)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 2; k++) {
          // The two faces across an axis list their corners in the same order, so they wind
          // oppositely when seen from outside and need opposite culling. A mirrored world swaps
          // the choice once more.
          const bool cw = (k == 0) != mirrored;
          device_->setRenderState("CULLMODE", cw ? 2u : 3u);
          const int u = (j + 1) % 3, v = (j + 2) % 3;
          float q[4][3] = {};
          // Bits 0 and 1 of i walk the corners over the other two axes. For j = 0 and k = 1 they
          // are (1,0,0), (1,1,0), (1,0,1), (1,1,1).
          for (int i = 0; i < 4; i++) {
            q[i][j] = float(k);
            q[i][u] = (i & 1) ? 1.0f : 0.0f;
            q[i][v] = (i & 2) ? 1.0f : 0.0f;
          }
          device_->drawFace(q);
        }
  }
  device_->endScene();
  // A loss is only noted here; the next Draw handles the recovery.
  if (device_->present() == DeviceStatus::Lost) state |= 4;
  state |= 2;
}

// Returns a message as its result. The writer's answer is held in why so that the back buffer is
// unlocked whether or not the file was written.
std::string VolumeVis::SaveToPNG(const std::string& path, bool keepAlpha) {
  if (!device_) return "no preview device";
  LockedBox b;
  int w = 0, h = 0;
  if (!device_->lockBackBuffer(b, w, h)) return "cannot read the preview";
  std::string why = writeSurfacePng(path, static_cast<const std::uint8_t*>(b.data), w, h, b.rowPitch, keepAlpha);
  device_->unlockBackBuffer();
  return why;
}

}  // namespace TorvinPreview
