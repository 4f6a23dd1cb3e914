#pragma once
// What the plug-ins of the renderer's own plug-in libraries offer and take.
// A renderer plug-in is a Plugin created by class name through a plug-in
// manager; the caller reaches its parts through getInterface:
//
//   kIdPluginRender  PluginRenderPart: render and frame begin and end, and
//                    the parameters it is given before the render begins
//   kIdPluginBSDF    PluginBSDFPart: the BSDF of a shading point
//   kIdKLmatLoader   KLmatLoaderInterface: the material plug-in's loading of
//                    one material of a material file
//
// Parameters are KaloPluginParameter objects: plug-ins only borrow them.
// The renderer core lends its caller's KaloPluginRendererInterface
// (kIdPluginRenderer) to the plug-ins through its interface list.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kplugin/plugin.h"
#include "kutils/color.h"
#include "kutils/matrix.h"
#include "kutils/vector.h"

class PluginManager;

namespace KUtils {

class BSDFSampler;
class KaloContext;
class KaloCore;

constexpr InterfaceID kIdPluginRender = 2009100701;
constexpr InterfaceID kIdPluginBSDF = 2009100702;
constexpr InterfaceID kIdKLmatLoader = 2012090501;
constexpr InterfaceID kIdPluginRenderer = 2009100802;

// Type codes of a parameter's value.
enum KaloParamType : int {
  kParamFloat = 1,
  kParamDouble = 2,
  kParamColor = 5,
  kParamAColor = 6,
  kParamString = 9,
  kParamNone = 10000,
};

// Three zero 8-byte words: what the queries of a parameter that carries no
// such value answer.
struct KaloParamRecord {
  std::uint64_t words[3] = {0, 0, 0};
};

// Where a parameter writes its part of a GPU shader description.
class ShaderSource {
 public:
  virtual ~ShaderSource() = default;
  virtual void print(const char* text) = 0;
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    print(text);
  }
};

// One named value handed to a renderer plug-in. Every value query answers
// zero, null or nothing here; the type is kParamNone.
class KaloPluginParameter : public PluginBase {
 public:
  virtual const char* getName() = 0;
  virtual int getIndex() { return -1; }
  virtual int getArraySize() { return 0; }
  virtual void valueChanged() {}
  virtual int getInt(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, 0; }
  virtual float getFloat(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, 0.0f; }
  virtual double getDouble(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, 0.0; }
  virtual int getBool(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, 0; }
  virtual Vector getVector(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, Vector(0, 0, 0); }
  virtual Color getColor(double time, KaloContext* ctx = nullptr) { return (void)time, (void)ctx, Color(0, 0, 0); }
  virtual AColor getAColor(double time, KaloContext* ctx = nullptr) {
    return (void)time, (void)ctx, AColor(0, 0, 0, 0);
  }
  virtual Matrix getMatrix(double time) { return (void)time, Matrix::zero(); }
  virtual Transform getTransform(double time) {
    (void)time;
    return Transform(Matrix::zero(), Vector(0, 0, 0));
  }
  virtual const char* getString(double time) { return (void)time, nullptr; }
  virtual PluginBase* getObject(double time) { return (void)time, nullptr; }
  virtual KaloParamRecord getRecord0(double time) { return (void)time, KaloParamRecord(); }
  virtual KaloParamRecord getRecord1(double time) { return (void)time, KaloParamRecord(); }
  virtual KaloParamRecord getRecord2(double time) { return (void)time, KaloParamRecord(); }
  virtual KaloParamRecord getRecord3(double time) { return (void)time, KaloParamRecord(); }
  virtual int getType() { return kParamNone; }
  virtual void typeChanged() {}
};

// The render calls of a renderer plug-in, outside the parallel part of a
// render.
class PluginRenderPart : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return kIdPluginRender; }
  virtual void renderBegin(KaloCore* core) = 0;
  virtual void renderEnd(KaloCore* core) = 0;
  virtual void frameBegin(KaloCore* core) = 0;
  virtual void frameEnd(KaloCore* core) = 0;
  // The plug-in keeps the pointer; the caller owns the object.
  virtual void setParameter(KaloPluginParameter* param) = 0;
};

// The BSDF of a shading point, from any render thread.
class PluginBSDFPart : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return kIdPluginBSDF; }
  virtual BSDFSampler* newBSDF(KaloContext& ctx, int flags) = 0;
  virtual void deleteBSDF(KaloContext& ctx, BSDFSampler* bsdf) = 0;
};

// The further plug-ins a loader made for the material it loaded.
struct PluginTable {
  int count = 0;
  Plugin** items = nullptr;
};

// The material plug-in's loading of one material: set up, then renderBegin
// reads the material its "filename" and "mtlname" parameters name.
class KLmatLoaderInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return kIdKLmatLoader; }
  virtual void renderBegin(KaloCore* core) = 0;
  virtual void renderEnd(KaloCore* core) = 0;
  virtual void setup(int flags) = 0;
  virtual PluginTable* getPlugins() = 0;
};

// What a host material lends the core during a render: the plug-in manager
// its renderer plug-ins come from.
class KaloPluginRendererInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return kIdPluginRenderer; }
  PluginBase* getPlugin() override { return nullptr; }
  const char* getInterfaceName() override { return "EXT_PLUGIN_RENDERER"; }
  virtual PluginManager* getPluginManager() = 0;
};

}  // namespace KUtils
