// Parameter objects handed to renderer plug-ins. DefParamBase answers every
// value query from the object's own type (a float, a colour and a colour
// with alpha derive from one another) and offers its value as a constant
// texture through six interface parts; DefStringParam holds a string and
// can be set and cloned through two more. The colour, float and integer
// parts are the renderer's own texture interfaces (kalo/texture.h), so a
// plug-in that reads a parameter as a texture calls what it was built with.
#pragma once

#include "kalo/rendererplugin.h"
#include "kalo/texture.h"

namespace KUtils {

constexpr InterfaceID kIdRTTex = 2010120102;
constexpr InterfaceID kIdTexture = ids::kTextureInterface;
constexpr InterfaceID kIdTextureFloat = ids::kTextureFloatInterface;
constexpr InterfaceID kIdTextureInt = ids::kTextureIntInterface;
constexpr InterfaceID kIdTextureTransform = 2005072105;
constexpr InterfaceID kIdTextureVector = 2005072102;
constexpr InterfaceID kIdSettableParam = 0xBABADED3;
constexpr InterfaceID kIdCloneableParam = 2011041500;

class DefParamBase;

// What every part of a parameter object shares: its id, its name and its
// owner, the parameter object.
class DefParamPart : public PluginInterface {
 public:
  DefParamPart(DefParamBase& owner, InterfaceID id, const char* name) : owner(owner), id(id), name(name) {}
  InterfaceID getInterfaceID() override { return id; }
  PluginBase* getPlugin() override;
  const char* getInterfaceName() override { return name; }

 protected:
  DefParamBase& owner;

 private:
  InterfaceID id;
  const char* name;
};

// The parameter's value as the renderer's colour texture: the colour with
// alpha at time 0, both bounds that colour, no gradient.
class DefTexturePart : public TextureInterface {
 public:
  explicit DefTexturePart(DefParamBase& o) : owner(o) {}
  PluginBase* getPlugin() override;
  AColor evalColor(const KaloContext& ctx) override;
  void colorBounds(AColor& low, AColor& high) override;
  Vector bumpGradient(const KaloContext&) override { return Vector(0, 0, 0); }

 private:
  DefParamBase& owner;
};

// The value as the renderer's float texture: the float at time 0, both
// bounds that float.
class DefTextureFloatPart : public TextureFloatInterface {
 public:
  explicit DefTextureFloatPart(DefParamBase& o) : owner(o) {}
  PluginBase* getPlugin() override;
  float evalFloat(const KaloContext& ctx) override;
  void floatBounds(float& low, float& high) override;

 private:
  DefParamBase& owner;
};

// The value as the renderer's integer texture: the integer at time 0.
class DefTextureIntPart : public TextureIntInterface {
 public:
  explicit DefTextureIntPart(DefParamBase& o) : owner(o) {}
  PluginBase* getPlugin() override;
  int evalInt(const KaloContext& ctx) override;

 private:
  DefParamBase& owner;
};

class TextureTransformInterface : public DefParamPart {
 public:
  explicit TextureTransformInterface(DefParamBase& o) : DefParamPart(o, kIdTextureTransform, "EXT_TEXTURE_TRANSFORM") {}
  virtual Transform getTexTransform(const KaloContext& ctx);
};

class TextureVectorInterface : public DefParamPart {
 public:
  explicit TextureVectorInterface(DefParamBase& o) : DefParamPart(o, kIdTextureVector, "EXT_TEXTURE_VECTOR") {}
  virtual Vector getTexVector(const KaloContext& ctx);
  virtual void getTexVectorBounds(const KaloContext& ctx, Vector& low, Vector& high);
  virtual Vector getVectorGradient(const KaloContext& ctx) { return (void)ctx, Vector(0, 0, 0); }
};

class RTTexInterface : public DefParamPart {
 public:
  explicit RTTexInterface(DefParamBase& o) : DefParamPart(o, kIdRTTex, "EXT_RTTEX") {}
  virtual int getRTTexFlags() { return 0; }
  virtual void rtTexChanged() {}
  // Writes the value into the "MaterialDescriptor" section of a GPU
  // shader description; 1 when something was written.
  virtual int printShaderSource(const char* kind, const char* unused, const char* section, ShaderSource& source);
};

class DefParamBase : public KaloPluginParameter {
 public:
  DefParamBase(const char* name, bool ownsName);
  ~DefParamBase() override;
  DefParamBase(const DefParamBase&) = delete;
  DefParamBase& operator=(const DefParamBase&) = delete;

  const char* getName() override { return name; }
  float getFloat(double time, KaloContext* ctx = nullptr) override;
  int getBool(double time, KaloContext* ctx = nullptr) override { return getInt(time, ctx); }
  Color getColor(double time, KaloContext* ctx = nullptr) override;
  AColor getAColor(double time, KaloContext* ctx = nullptr) override;
  PluginBase* getObject(double) override { return this; }
  PluginInterface* getInterface(InterfaceID id) override;

  bool ownsItsName() const { return ownsName; }
  const char* namePointer() const { return name; }

 private:
  bool ownsName;
  char* name;
  RTTexInterface rtTex{*this};
  DefTexturePart texture{*this};
  DefTextureFloatPart textureFloat{*this};
  DefTextureIntPart textureInt{*this};
  TextureTransformInterface textureTransform{*this};
  TextureVectorInterface textureVector{*this};
};

class DefStringParam;

class KaloSettableParamInterface : public DefParamPart {
 public:
  explicit KaloSettableParamInterface(DefStringParam& o);
  virtual void setInt(int, double) {}
  virtual void setFloat(float, double) {}
  virtual void setDouble(double, double) {}
  virtual void setBool(int, double) {}
  virtual void setVector(const Vector&, double) {}
  virtual void setColor(const Color&, double) {}
  virtual void setString(const char* value, double time);
  virtual void setAColor(const AColor&, double) {}
  virtual void setMatrix(const Matrix&, double) {}
  virtual void setTransform(const Transform&, double) {}
  virtual void setObject(PluginBase*, double) {}
  virtual void setIntArray(const int*, int, double) {}
  virtual void setFloatArray(const float*, int, double) {}
  virtual void setDoubleArray(const double*, int, double) {}
  virtual void setVectorArray(const Vector*, int, double) {}
  virtual void setColorArray(const Color*, int, double) {}
  virtual void setStringArray(const char* const*, int, double) {}
  virtual void setObjectArray(PluginBase* const*, int, double) {}

 private:
  DefStringParam& param;
};

class KaloCloneableParamInterface : public DefParamPart {
 public:
  explicit KaloCloneableParamInterface(DefStringParam& o);
  virtual KaloPluginParameter* clone();

 private:
  DefStringParam& param;
};

class DefStringParam : public DefParamBase {
 public:
  // The value is copied; the name is copied only when ownsName.
  DefStringParam(const char* name, const char* value, bool ownsName);
  ~DefStringParam() override;

  const char* getString(double) override { return value; }
  int getType() override { return kParamString; }
  PluginInterface* getInterface(InterfaceID id) override;
  void setValue(const char* text);

 private:
  char* value = nullptr;
  KaloSettableParamInterface settable{*this};
  KaloCloneableParamInterface cloneable{*this};
};

}  // namespace KUtils
