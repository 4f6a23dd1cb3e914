/*
 * Imitates a graphics device in memory: it logs calls, keeps textures, shaders and constants, and
 * draws by marching a volume on the CPU into a back buffer of four bytes a pixel, blue first.
 * Callers create and fill textures, bind them to stages, set a shader and its constants, then draw
 * between beginScene and endScene. The shader text is not executed; programFlags reads its #define
 * lines, and the two march routines switch their terms by those flags. drawFace leads to march, at
 * most once a scene, and drawTriangles to marchViewport on each call with a whole triangle.
 */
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

// The buffer is zeroed and may move, so a pointer from lockBackBuffer is stale after this. The
// constructor comes through here too, so construction logs a "resize" as well.
void RecordingDevice::resize(int width, int height) {
  width_ = std::clamp(width, 1, 4096);
  height_ = std::clamp(height, 1, 4096);
  back_.assign(size_t(width_) * size_t(height_) * 4, 0);
  calls.push_back("resize");
}

int RecordingDevice::createTexture(TexelFormat format, int width, int height, int depth) {
  calls.push_back("texture");
  // Failure is 0, which the stages also use for unbound. maxVolumeExtent applies only when depth
  // exceeds 1; tables and other flat textures are held to maxTextureWidth.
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
  // Clearing the stages keeps a released id from staying bound; ids come from a rising counter
  // shared with shaders, so they are not handed out again.
  for (auto& s : stages_)
    if (s.second == texture) s.second = 0;
}

bool RecordingDevice::lock(int texture, LockedBox& out) {
  calls.push_back("lock");
  auto it = textures_.find(texture);
  if (failLocks || it == textures_.end()) return false;
  // The box points straight into the texture's bytes, so writes count at once and unlock only
  // logs. The pointers last until the texture is released.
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
  // Set even when march returned early for want of textures, so later faces of the same scene do
  // not try again.
  marched_ = true;
}

void RecordingDevice::setEffectFloats(const char* name, const float* values, int count) {
  if (!name || !values || count <= 0) return;
  effectFloats[name].assign(values, values + count);
}

void RecordingDevice::drawTriangles(const float (*)[3], int, const std::uint16_t*, int indexCount) {
  calls.push_back("triangles");
  // 36 indices count as 12 triangles. The vertices are not looked at: a call with at least one
  // triangle marches the whole window over what it already holds.
  trianglesDrawn += std::max(indexCount, 0) / 3;
  if (indexCount >= 3) marchViewport();
}

void RecordingDevice::endScene() { calls.push_back("end"); }

DeviceStatus RecordingDevice::present() {
  calls.push_back("present");
  // The loss request is used up by one present, but lost_ stays set; while it is, createTexture
  // fails and testCooperativeLevel answers with cooperative.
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

// Bit k of the result stands for kNames[k]: "#define LIGHTING 1" gives 2 and "#define EMISSIVE 1"
// gives 8. Only the first definition of a name is looked at, and only its first character after
// the spaces, so 0 or a missing line leaves the bit clear.
unsigned RecordingDevice::programFlags(const std::string& text) {
  static const char* const kNames[6] = {"PERSPECTIVE", "LIGHTING", "FIREFULLALPHA",
                                        "EMISSIVE",    "ILLUMMAP", "FIREOWNALPHA"};
  unsigned flags = 0;
  for (int bit = 0; bit < 6; bit++) {
    const std::string key = std::string("#define ") + kNames[bit] + " ";
    const size_t at = text.find(key);
    if (at == std::string::npos) continue;
    size_t v = at + key.size();
    while (v < text.size() && text[v] == ' ') v++;
    if (v < text.size() && text[v] == '1') flags |= 1u << bit;
  }
  return flags;
}

namespace {

// A texel of a texture as floats (16-bit words scaled to [0, 1]), the
// nearest to (x, y, z) in texels, clamped to the texture.
std::array<float, 4> texel(const RecordingDevice::Texture* t, int x, int y, int z) {
  // A missing texture reads as zeros, which lets march and marchViewport sample the light map
  // without testing for it.
  std::array<float, 4> out{0, 0, 0, 0};
  if (!t) return out;
  x = std::clamp(x, 0, t->width - 1);
  y = std::clamp(y, 0, t->height - 1);
  z = std::clamp(z, 0, t->depth - 1);
  const std::uint8_t* at = t->bytes.data() + size_t(z) * t->slicePitch + size_t(y) * t->rowPitch;
  switch (t->format) {
    case TexelFormat::Words4x16: {
      std::uint16_t w[4];
      std::memcpy(w, at + size_t(x) * 8, 8);
      for (int k = 0; k < 4; k++) out[size_t(k)] = float(w[k]) / 65535.0f;
      break;
    }
    case TexelFormat::Floats4x32: std::memcpy(out.data(), at + size_t(x) * 16, 16); break;
    case TexelFormat::Float32: std::memcpy(out.data(), at + size_t(x) * 4, 4); break;
  }
  return out;
}

// The texel a table coordinate in [0, 1] falls in along a row.
int tableIndex(const RecordingDevice::Texture* t, float coordinate) {
  return t ? std::clamp(int(coordinate * float(t->width)), 0, t->width - 1) : 0;
}

// Colour is clamped before the power, since pow of a negative base with a fractional exponent is
// NaN. Alpha skips the exponent: 0.5 is stored as 128.
void writePixel(std::uint8_t* p, const float rgb[3], float alpha, const float exponent[3]) {
  for (int k = 0; k < 3; k++) {
    const float c = std::pow(std::clamp(rgb[k], 0.0f, 1.0f), exponent[k]);
    p[2 - k] = static_cast<std::uint8_t>(std::lround(c * 255.0f));
  }
  p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// The GPU preview's pixel shader, marched from the far side (texture z 0)
// towards the camera (z 1) and composited back to front: the smoke's
// transparency of a step from the table's alpha at the density, the
// emission colour from its colour at the emission, the light map, the
// self-illumination map and the fire's own transparency, as the program's
// flags switch them on.
void RecordingDevice::march() {
  const Texture* grid = texture(boundTexture(0));
  const Texture* table = texture(boundTexture(1));
  if (!grid || !table || grid->format != TexelFormat::Words4x16 || table->format != TexelFormat::Floats4x32) return;
  const Texture* light = texture(boundTexture(2));
  const Texture* selfIllum = texture(boundTexture(3));
  const Texture* fireTable = texture(boundTexture(4));
  const std::string* text = shaderText(shader_);
  const unsigned f = text ? programFlags(*text) : 0;
  const bool lighting = f & 2, fireFull = f & 4, emissive = f & 8, illumMap = (f & 16) && selfIllum,
             fireOwn = (f & 32) && fireTable;
  const bool smoke = lighting || (emissive && !fireFull);
  const int steps = std::clamp(constants.iterations, 0, 1 << 16);
  // c11[2] is the number of steps through the depth: 4 gives dz 0.25 and samples at 0.125, 0.375,
  // 0.625 and 0.875. At zero or below, dz is 0 and only the step count ends the loop.
  const float dz = constants.c11[2] > 0 ? 1.0f / constants.c11[2] : 0.0f;
  const float exponent[3] = {constants.c16[0], constants.c16[1], constants.c16[2]};
  // The grid seen down its z axis, its y axis up, its cells square: fitted
  // into the window and centred, the background around it.
  const float fit = std::min(float(width_) / float(grid->width), float(height_) / float(grid->height));
  const float shownW = fit * float(grid->width), shownH = fit * float(grid->height);
  const float left = 0.5f * (float(width_) - shownW), top = 0.5f * (float(height_) - shownH);
  for (int py = 0; py < height_; py++)
    for (int px = 0; px < width_; px++) {
      float rgb[3] = {constants.c15[0], constants.c15[1], constants.c15[2]}, T = 1;
      // v is flipped because pixel rows run down and the grid's y runs up; the half puts the
      // sample at the pixel's centre.
      const float u = (float(px) + 0.5f - left) / shownW, v = 1.0f - (float(py) + 0.5f - top) / shownH;
      const bool inside = u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f;
      float w = 0.5f * dz;
      for (int s = 0; inside && s < steps && w < 1.0f; s++, w += dz) {
        const int cx = int(u * float(grid->width)), cy = int(v * float(grid->height)), cz = int(w * float(grid->depth));
        const auto g = texel(grid, cx, cy, cz);
        const float emission = g[0], density = g[2];
        float Ts = 1, fire = 0, diffuse[3] = {0, 0, 0}, Ec[3] = {0, 0, 0};
        if (smoke) Ts = texel(table, tableIndex(table, density), 0, 0)[3];
        if (emissive) {
          const auto e = texel(table, tableIndex(table, emission), 0, 0);
          for (int k = 0; k < 3; k++) Ec[k] = e[size_t(k)];
          // A table value below 1 marks a burning cell, whose own transparency then replaces the
          // smoke's. In the other cells the emission colour is zeroed.
          if (fireOwn && !fireFull) {
            const float et = texel(fireTable, tableIndex(fireTable, emission), 0, 0)[0];
            fire = et < 1.0f ? 1.0f : 0.0f;
            if (fire > 0) Ts = et;
            for (float& c : Ec) c *= fire;
          }
          if (!fireFull)
            for (int k = 0; k < 3; k++) diffuse[k] = Ec[k];
        }
        if (lighting) {
          const auto l = texel(light, cx, cy, cz);
          const bool adds = emissive && !fireFull;
          // In a burning cell share is 0, so light adds nothing to the fire's own colour.
          const float share = fireOwn ? 1.0f - fire : 1.0f;
          for (int k = 0; k < 3; k++) diffuse[k] = adds ? diffuse[k] + share * l[size_t(k)] : l[size_t(k)];
          if (emissive && illumMap) {
            const auto i = texel(selfIllum, cx, cy, cz);
            for (int k = 0; k < 3; k++) diffuse[k] += share * i[size_t(k)] * i[3] * 256.0f;
          }
        }
        if (smoke) {
          // Going back to front, each step covers what lies behind: with Ts 0.25, white behind and
          // black smoke give 0.25. T gathers the same factors for alpha.
          for (int k = 0; k < 3; k++) rgb[k] = Ts * rgb[k] + (1 - Ts) * diffuse[k];
          T *= Ts;
        }
        // This fire is added on top without lowering T, so it hides nothing behind it.
        if (emissive && fireFull)
          for (int k = 0; k < 3; k++) rgb[k] += Ec[k];
      }
      writePixel(back_.data() + (size_t(py) * size_t(width_) + size_t(px)) * 4, rgb, 1 - T, exponent);
    }
}

// The viewport's effect, marched from the camera's side (texture z 1) into
// the box and composited front to back over what the buffer holds: the
// smoke's transparency per step from tableT at the density coordinate, the
// fire's colour from tableE and its own transparency from tableET at the
// emission coordinate, the light map's colour, and the output raised to
// "gamma".
void RecordingDevice::marchViewport() {
  const Texture* volume = texture(boundTexture(0));
  const Texture* tableT = texture(boundTexture(1));
  if (!volume || !tableT || volume->format != TexelFormat::Words4x16 || tableT->format != TexelFormat::Float32) return;
  const Texture* illum = texture(boundTexture(2));
  const Texture* tableE = texture(boundTexture(3));
  const Texture* tableET = texture(boundTexture(4));
  const std::string* text = shaderText(shader_);
  const unsigned f = text ? programFlags(*text) : 0;
  const bool lighting = f & 2, fireFull = f & 4, emissive = (f & 8) && tableE, fireOwn = (f & 32) && tableET;
  auto value = [&](const char* name, float fallback) {
    auto it = effectFloats.find(name);
    return it == effectFloats.end() || it->second.empty() ? fallback : it->second[0];
  };
  const float stepSz = value("stepSz", 0.5f), gamma = value("gamma", 2.2f);
  const float exponent[3] = {gamma, gamma, gamma};
  // The step is in voxels: stepSz 0.5 at depth 64 gives dz 1/128, so up to 128 samples a ray. A
  // step of zero or less takes one sample at the middle.
  const float dz = stepSz > 0 ? stepSz / float(volume->depth) : 1.0f;
  // Linear in the table (texel i + 1 holds entry i; the ends repeat).
  auto lookup = [](const Texture* t, float coordinate, int channel) {
    // With a width of 4, coordinate 0.5 gives x 1.5, half of texel 1 and half of texel 2. At the
    // ends i can be -1, or i + 1 the width; texel clamps both.
    const float x = std::clamp(coordinate, 0.0f, 1.0f) * float(t->width) - 0.5f;
    const int i = int(std::floor(x));
    const float a = x - float(i);
    return (1 - a) * texel(t, i, 0, 0)[size_t(channel)] + a * texel(t, i + 1, 0, 0)[size_t(channel)];
  };
  for (int py = 0; py < height_; py++)
    for (int px = 0; px < width_; px++) {
      float colour[3] = {0, 0, 0}, T = 1;
      // Unlike in march, the volume is stretched over the whole window and v is not flipped, so
      // texture row 0 is at the top.
      const float u = (float(px) + 0.5f) / float(width_), v = (float(py) + 0.5f) / float(height_);
      for (float w = 1.0f - 0.5f * dz; w > 0.0f && T > 0.0f; w -= dz) {
        const int cx = int(u * float(volume->width)), cy = int(v * float(volume->height)),
                  cz = int(w * float(volume->depth));
        // The channels differ from march: here 3 carries density and 2 emission, there 2 and 0.
        const auto cell = texel(volume, cx, cy, cz);
        float diffuse[3] = {0, 0, 0}, emission[3] = {0, 0, 0};
        float diffuseT = 1, emissionT = 1;
        if (lighting || (emissive && !fireFull)) {
          const auto l = texel(illum, cx, cy, cz);
          for (int k = 0; k < 3; k++) diffuse[k] = l[size_t(k)];
          diffuseT = lookup(tableT, cell[3], 0);
        }
        float viewT = diffuseT;
        if (emissive) {
          // fireOwn is tested first and so wins over fireFull, whereas march ignores it under
          // fireFull.
          if (fireOwn) {
            emissionT = lookup(tableET, cell[2], 0);
            if (emissionT < 1) {
              for (int k = 0; k < 3; k++) emission[k] = lookup(tableE, cell[2], k);
              viewT = emissionT;
              // With diffuseT at 1 the lit smoke adds nothing in a burning cell, while viewT keeps
              // the fire's own opacity for what lies behind.
              diffuseT = 1;
            }
          } else {
            for (int k = 0; k < 3; k++) emission[k] = lookup(tableE, cell[2], k);
            // Under fireFull the emission is weighted by stepSz and viewT is left alone, so the
            // fire does not darken what is behind it.
            emissionT = fireFull ? 1 - stepSz : diffuseT;
          }
        }
        for (int k = 0; k < 3; k++) colour[k] += T * (diffuse[k] * (1 - diffuseT) + emission[k] * (1 - emissionT));
        T *= viewT;
      }
      std::uint8_t* p = back_.data() + (size_t(py) * size_t(width_) + size_t(px)) * 4;
      // Over what the buffer held (premultiplied by the march).
      float rgb[3];
      for (int k = 0; k < 3; k++) {
        // Stored colours are taken as already raised to gamma, so the inverse power undoes that
        // before mixing; writePixel applies it again. The lower bound avoids a division by zero.
        const float behind = std::pow(float(p[2 - k]) / 255.0f, 1.0f / std::max(gamma, 1e-6f));
        rgb[k] = colour[k] + T * behind;
      }
      writePixel(p, rgb, 1 - T + T * float(p[3]) / 255.0f, exponent);
    }
}

}  // namespace TorvinPreview
