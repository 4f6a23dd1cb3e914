#pragma once
// The drawing device under the grid's GPU previews: textures that lock to
// writable memory with their pitches, pixel-shader texts, render states, a
// scene of faces, presentation and the lost-device answers. The recording
// device keeps every call and fills its back buffer by marching the bound
// grid on the CPU as the bound program would (its flags read from its
// text), so what a preview draws can be read back as pixels.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TorvinPreview {

enum class TexelFormat { Words4x16, Floats4x32, Float32 };

struct LockedBox {
  void* data = nullptr;
  size_t rowPitch = 0, slicePitch = 0;  // in bytes
};

enum class DeviceStatus { Ok, Lost, NotReset };

struct DeviceCaps {
  int maxTextureWidth = 8192;
  int maxSimultaneousTextures = 8;
  int maxVolumeExtent = 2048;
};

// The ray-march constants a volume face is drawn with.
struct MarchConstants {
  int iterations = 0;
  float c10[4] = {0, 0, 0, 0}, c11[4] = {0, 0, 0, 0}, c14[4] = {0, 0, 0, 0}, c15[4] = {0, 0, 0, 0},
        c16[4] = {0, 0, 0, 0};
  bool jitter = false;
};

class PreviewDevice {
 public:
  virtual ~PreviewDevice() = default;
  virtual DeviceCaps caps() const = 0;
  // 0 when the texture cannot be made.
  virtual int createTexture(TexelFormat format, int width, int height, int depth) = 0;
  virtual void releaseTexture(int texture) = 0;
  virtual bool lock(int texture, LockedBox& out) = 0;
  virtual void unlock(int texture) = 0;
  // 0 when the text does not assemble; `messages` says why.
  virtual int createShader(const std::string& text, std::string& messages) = 0;
  virtual void releaseShader(int shader) = 0;
  virtual void setRenderState(const char* state, std::uint32_t value) = 0;
  virtual void setShader(int shader) = 0;
  virtual void setTexture(int stage, int texture) = 0;
  virtual void setConstants(const MarchConstants& constants) = 0;
  virtual void beginScene() = 0;
  virtual void clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
  // One face of the unit cube: four corners, position and texture
  // coordinate alike, drawn as a strip of two triangles.
  virtual void drawFace(const float corners[4][3]) = 0;
  // A float variable of the bound effect by its name ("stepSz", "gamma",
  // "originToCube", ...): `count` values (16 for a matrix).
  virtual void setEffectFloats(const char* name, const float* values, int count) = 0;
  // An indexed triangle list (the viewport's box).
  virtual void drawTriangles(const float (*vertices)[3], int vertexCount, const std::uint16_t* indices,
                             int indexCount) = 0;
  virtual void endScene() = 0;
  virtual DeviceStatus present() = 0;
  virtual DeviceStatus testCooperativeLevel() = 0;
  // The back buffer: B, G, R, A bytes.
  virtual bool lockBackBuffer(LockedBox& out, int& width, int& height) = 0;
  virtual void unlockBackBuffer() = 0;
  virtual void resize(int width, int height) = 0;
};

// Makes a device on a window; null when none can be made.
class PreviewDeviceFactory {
 public:
  virtual ~PreviewDeviceFactory() = default;
  virtual PreviewDevice* createDevice(void* window, int width, int height) = 0;
};

class RecordingDevice : public PreviewDevice {
 public:
  RecordingDevice(int width, int height, DeviceCaps caps = {});
  DeviceCaps caps() const override { return caps_; }
  int createTexture(TexelFormat format, int width, int height, int depth) override;
  void releaseTexture(int texture) override;
  bool lock(int texture, LockedBox& out) override;
  void unlock(int texture) override;
  int createShader(const std::string& text, std::string& messages) override;
  void releaseShader(int shader) override;
  void setRenderState(const char* state, std::uint32_t value) override;
  void setShader(int shader) override;
  void setTexture(int stage, int texture) override;
  void setConstants(const MarchConstants& constants) override;
  void beginScene() override;
  void clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  void drawFace(const float corners[4][3]) override;
  void setEffectFloats(const char* name, const float* values, int count) override;
  void drawTriangles(const float (*vertices)[3], int vertexCount, const std::uint16_t* indices,
                     int indexCount) override;
  void endScene() override;
  DeviceStatus present() override;
  DeviceStatus testCooperativeLevel() override;
  bool lockBackBuffer(LockedBox& out, int& width, int& height) override;
  void unlockBackBuffer() override;
  void resize(int width, int height) override;

  struct Texture {
    TexelFormat format;
    int width, height, depth;
    std::vector<std::uint8_t> bytes;
    size_t rowPitch, slicePitch;
  };
  const Texture* texture(int id) const;
  int liveTextures() const { return static_cast<int>(textures_.size()); }
  int liveShaders() const { return static_cast<int>(shaders_.size()); }
  const std::string* shaderText(int id) const;
  int boundTexture(int stage) const;
  int boundShader() const { return shader_; }

  std::vector<std::string> calls;  // "clear", "present", "face", "lock 3", ...
  std::map<std::string, std::uint32_t> renderStates;
  std::map<std::string, std::vector<float>> effectFloats;
  MarchConstants constants;
  int facesDrawn = 0, trianglesDrawn = 0;
  // Faults to play: the next present loses the device; the cooperative
  // level answered while lost; textures refuse to be made; locks fail.
  bool loseOnPresent = false;
  DeviceStatus cooperative = DeviceStatus::Ok;
  bool failTextures = false, failLocks = false;
  std::string rejectShaderWith;  // a text containing this does not assemble

  // What the bound program's text switches on ("#define NAME 0 or 1"):
  // the six flag bits of the previews, as the preview base numbers them.
  static unsigned programFlags(const std::string& text);

 private:
  // The CPU's stand-in for the programs: a march along the textures' z
  // through every pixel, composited as the bound program's flags say.
  void march();
  void marchViewport();
  DeviceCaps caps_;
  int width_, height_;
  std::vector<std::uint8_t> back_;
  std::map<int, Texture> textures_;
  std::map<int, std::string> shaders_;
  std::map<int, int> stages_;
  int shader_ = 0, next_ = 1;
  bool lost_ = false, marched_ = false;
};

}  // namespace TorvinPreview
