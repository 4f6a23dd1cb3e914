#include "volumegrid/previewdevice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace TorvinPreview {

namespace {
size_t texelBytes(TexelFormat f) {
  switch (f) {
    case TexelFormat::Words4x16: return 8;
    case TexelFormat::Floats4x32: return 16;
    case TexelFormat::Float32: return 4;
  }
  return 4;
}
}  // namespace

RecordingDevice::RecordingDevice(int width, int height, DeviceCaps caps) : caps_(caps) { resize(width, height); }

void RecordingDevice::resize(int width, int height) {
  width_ = std::clamp(width, 1, 4096);
  height_ = std::clamp(height, 1, 4096);
  back_.assign(size_t(width_) * size_t(height_) * 4, 0);
  calls.push_back("resize");
}

int RecordingDevice::createTexture(TexelFormat format, int width, int height, int depth) {
  calls.push_back("texture");
  if (failTextures || lost_ || width <= 0 || height <= 0 || depth <= 0 || width > caps_.maxTextureWidth ||
      (depth > 1 && std::max({width, height, depth}) > caps_.maxVolumeExtent))
    return 0;
  Texture t{format, width, height, depth, {}, 0, 0};
  t.rowPitch = texelBytes(format) * size_t(width);
  t.slicePitch = t.rowPitch * size_t(height);
  t.bytes.assign(t.slicePitch * size_t(depth), 0);
  const int id = next_++;
  textures_.emplace(id, std::move(t));
  return id;
}

void RecordingDevice::releaseTexture(int texture) {
  textures_.erase(texture);
  for (auto& s : stages_)
    if (s.second == texture) s.second = 0;
}

bool RecordingDevice::lock(int texture, LockedBox& out) {
  calls.push_back("lock");
  auto it = textures_.find(texture);
  if (failLocks || it == textures_.end()) return false;
  out = {it->second.bytes.data(), it->second.rowPitch, it->second.slicePitch};
  return true;
}

void RecordingDevice::unlock(int) { calls.push_back("unlock"); }

int RecordingDevice::createShader(const std::string& text, std::string& messages) {
  if (!rejectShaderWith.empty() && text.find(rejectShaderWith) != std::string::npos) {
    messages = "does not assemble: " + rejectShaderWith;
    return 0;
  }
  const int id = next_++;
  shaders_.emplace(id, text);
  return id;
}

void RecordingDevice::releaseShader(int shader) {
  shaders_.erase(shader);
  if (shader_ == shader) shader_ = 0;
}

void RecordingDevice::setRenderState(const char* state, std::uint32_t value) { renderStates[state] = value; }
void RecordingDevice::setShader(int shader) { shader_ = shader; }
void RecordingDevice::setTexture(int stage, int texture) { stages_[stage] = texture; }
void RecordingDevice::setConstants(const MarchConstants& c) { constants = c; }

void RecordingDevice::beginScene() {
  calls.push_back("begin");
  marched_ = false;
}

void RecordingDevice::clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  calls.push_back("clear");
  for (size_t i = 0; i < back_.size(); i += 4) {
    back_[i] = b;
    back_[i + 1] = g;
    back_[i + 2] = r;
    back_[i + 3] = a;
  }
}

void RecordingDevice::drawFace(const float[4][3]) {
  calls.push_back("face");
  facesDrawn++;
  // The cube's faces together cover the buffer: march once a scene.
  if (!marched_) march();
  marched_ = true;
}

void RecordingDevice::drawTriangles(const float (*)[3], int, const std::uint16_t*, int indexCount) {
  calls.push_back("triangles");
  trianglesDrawn += std::max(indexCount, 0) / 3;
}

void RecordingDevice::endScene() { calls.push_back("end"); }

DeviceStatus RecordingDevice::present() {
  calls.push_back("present");
  if (loseOnPresent) {
    loseOnPresent = false;
    lost_ = true;
  }
  return lost_ ? DeviceStatus::Lost : DeviceStatus::Ok;
}

DeviceStatus RecordingDevice::testCooperativeLevel() { return lost_ ? cooperative : DeviceStatus::Ok; }

bool RecordingDevice::lockBackBuffer(LockedBox& out, int& width, int& height) {
  out = {back_.data(), size_t(width_) * 4, back_.size()};
  width = width_;
  height = height_;
  return true;
}

void RecordingDevice::unlockBackBuffer() {}

const RecordingDevice::Texture* RecordingDevice::texture(int id) const {
  auto it = textures_.find(id);
  return it == textures_.end() ? nullptr : &it->second;
}

const std::string* RecordingDevice::shaderText(int id) const {
  auto it = shaders_.find(id);
  return it == shaders_.end() ? nullptr : &it->second;
}

int RecordingDevice::boundTexture(int stage) const {
  auto it = stages_.find(stage);
  return it == stages_.end() ? 0 : it->second;
}

// A parallel march along the texture's z through every pixel, composited
// the way the volume shader does for the lit smoke: the transparency of a
// step from the table's alpha at the density, the colour from the light map.
void RecordingDevice::march() {
  const Texture* grid = texture(boundTexture(0));
  const Texture* table = texture(boundTexture(1));
  const Texture* light = texture(boundTexture(2));
  if (!grid || !table || grid->format != TexelFormat::Words4x16 || table->format != TexelFormat::Floats4x32) return;
  auto words = [](const Texture* t, int x, int y, int z) {
    x = std::clamp(x, 0, t->width - 1);
    y = std::clamp(y, 0, t->height - 1);
    z = std::clamp(z, 0, t->depth - 1);
    std::uint16_t w[4];
    std::memcpy(w, t->bytes.data() + size_t(z) * t->slicePitch + size_t(y) * t->rowPitch + size_t(x) * 8, 8);
    return std::array<float, 4>{w[0] / 65535.0f, w[1] / 65535.0f, w[2] / 65535.0f, w[3] / 65535.0f};
  };
  const float* tab = reinterpret_cast<const float*>(table->bytes.data());
  const int steps = std::clamp(constants.iterations, 0, 1 << 16);
  const float dz = constants.c11[2] > 0 ? 1.0f / constants.c11[2] : 0.0f;
  for (int py = 0; py < height_; py++)
    for (int px = 0; px < width_; px++) {
      float rgb[3] = {constants.c15[0], constants.c15[1], constants.c15[2]}, T = 1;
      const float u = (float(px) + 0.5f) / float(width_), v = (float(py) + 0.5f) / float(height_);
      float w = 0.5f * dz;
      for (int s = 0; s < steps && w < 1.0f; s++, w += dz) {
        const int cx = int(u * float(grid->width)), cy = int(v * float(grid->height)), cz = int(w * float(grid->depth));
        const auto g = words(grid, cx, cy, cz);
        const int ti = std::clamp(int(g[2] * float(table->width)), 0, table->width - 1);
        const float t = tab[size_t(ti) * 4 + 3];
        std::array<float, 4> d{0, 0, 0, 0};
        if (light) d = words(light, cx, cy, cz);
        for (int k = 0; k < 3; k++) rgb[k] = t * rgb[k] + (1 - t) * d[size_t(k)];
        T *= t;
      }
      std::uint8_t* p = back_.data() + (size_t(py) * size_t(width_) + size_t(px)) * 4;
      for (int k = 0; k < 3; k++) {
        const float c = std::pow(std::clamp(rgb[k], 0.0f, 1.0f), constants.c16[k]);
        p[2 - k] = static_cast<std::uint8_t>(std::lround(c * 255.0f));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(1 - T, 0.0f, 1.0f) * 255.0f));
    }
}

}  // namespace TorvinPreview
