#include "pluginparams.h"

#include <cstring>

namespace KUtils {

namespace {

char* copyText(const char* text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

PluginBase* DefParamPart::getPlugin() { return &owner; }

PluginBase* DefTexturePart::getPlugin() { return &owner; }

AColor DefTexturePart::evalColor(const KaloContext&) { return owner.getAColor(0.0); }

void DefTexturePart::colorBounds(AColor& low, AColor& high) { low = high = owner.getAColor(0.0); }

PluginBase* DefTextureFloatPart::getPlugin() { return &owner; }

float DefTextureFloatPart::evalFloat(const KaloContext&) { return owner.getFloat(0.0); }

void DefTextureFloatPart::floatBounds(float& low, float& high) { low = high = owner.getFloat(0.0); }

PluginBase* DefTextureIntPart::getPlugin() { return &owner; }

int DefTextureIntPart::evalInt(const KaloContext&) { return owner.getInt(0.0); }

Transform TextureTransformInterface::getTexTransform(const KaloContext&) { return owner.getTransform(0.0); }

Vector TextureVectorInterface::getTexVector(const KaloContext&) { return owner.getVector(0.0); }

void TextureVectorInterface::getTexVectorBounds(const KaloContext&, Vector& low, Vector& high) {
  low = high = owner.getVector(0.0);
}

int RTTexInterface::printShaderSource(const char* kind, const char*, const char* section, ShaderSource& source) {
  if (!kind || !section || std::strcmp(section, "MaterialDescriptor") != 0) return 0;
  if (std::strcmp(kind, "float") == 0) {
    source.printf("float %f\n", owner.getFloat(0.0));
  } else if (std::strcmp(kind, "float_flat") == 0) {
    source.printf("%f", owner.getFloat(0.0));
  } else if (std::strcmp(kind, "color") == 0) {
    const AColor c = owner.getAColor(0.0);
    source.printf("color %f %f %f %f\n", c.r, c.g, c.b, c.a);
  } else if (std::strcmp(kind, "color_flat_rgb") == 0) {
    const AColor c = owner.getAColor(0.0);
    source.printf("%f %f %f", c.r, c.g, c.b);
  } else if (std::strcmp(kind, "color_flat_rgba") == 0) {
    const AColor c = owner.getAColor(0.0);
    source.printf("%f %f %f %f", c.r, c.g, c.b, c.a);
  } else {
    return 0;
  }
  return 1;
}

DefParamBase::DefParamBase(const char* text, bool owns)
    : ownsName(owns), name(owns ? copyText(text) : const_cast<char*>(text)) {}

DefParamBase::~DefParamBase() {
  if (ownsName) delete[] name;
}

float DefParamBase::getFloat(double time, KaloContext* ctx) {
  switch (getType()) {
    case kParamDouble: return static_cast<float>(getDouble(time, ctx));
    case kParamColor: {
      const Color c = getColor(time, ctx);
      return (c.r + c.g + c.b) * 0.33333334f;
    }
    case kParamAColor: {
      const AColor c = getAColor(time, ctx);
      return (c.r + c.g + c.b) * 0.33333334f;
    }
    default: return 0.0f;
  }
}

Color DefParamBase::getColor(double time, KaloContext* ctx) {
  switch (getType()) {
    case kParamFloat: {
      const float f = getFloat(time, ctx);
      return Color(f, f, f);
    }
    case kParamDouble: {
      const float d = static_cast<float>(getDouble(time, ctx));
      return Color(d, d, d);
    }
    case kParamAColor: {
      const AColor c = getAColor(time, ctx);
      return Color(c.r, c.g, c.b);
    }
    default: return Color(0, 0, 0);
  }
}

AColor DefParamBase::getAColor(double time, KaloContext* ctx) {
  switch (getType()) {
    case kParamFloat: {
      const float f = getFloat(time, ctx);
      return AColor(f, f, f, 1.0f);
    }
    case kParamDouble: {
      const float d = static_cast<float>(getDouble(time, ctx));
      return AColor(d, d, d, 1.0f);
    }
    case kParamColor: return AColor(getColor(time, ctx), 1.0f);
    default: return AColor(0, 0, 0, 0);
  }
}

PluginInterface* DefParamBase::getInterface(InterfaceID id) {
  switch (id) {
    case kIdRTTex: return &rtTex;
    case kIdTexture: return &texture;
    case kIdTextureFloat: return &textureFloat;
    case kIdTextureInt: return &textureInt;
    case kIdTextureTransform: return &textureTransform;
    case kIdTextureVector: return &textureVector;
    default: return KaloPluginParameter::getInterface(id);
  }
}

KaloSettableParamInterface::KaloSettableParamInterface(DefStringParam& o)
    : DefParamPart(o, kIdSettableParam, "EXT_SETTABLE_PARAM"), param(o) {}

void KaloSettableParamInterface::setString(const char* text, double) { param.setValue(text); }

KaloCloneableParamInterface::KaloCloneableParamInterface(DefStringParam& o)
    : DefParamPart(o, kIdCloneableParam, "EXT_CLONEABLE_PARAM"), param(o) {}

KaloPluginParameter* KaloCloneableParamInterface::clone() {
  return new DefStringParam(param.namePointer(), param.getString(0.0), param.ownsItsName());
}

DefStringParam::DefStringParam(const char* name, const char* text, bool ownsName)
    : DefParamBase(name, ownsName), value(copyText(text)) {}

DefStringParam::~DefStringParam() { delete[] value; }

void DefStringParam::setValue(const char* text) {
  char* fresh = copyText(text);
  delete[] value;
  value = fresh;
}

PluginInterface* DefStringParam::getInterface(InterfaceID id) {
  if (id == kIdSettableParam) return &settable;
  if (id == kIdCloneableParam) return &cloneable;
  return DefParamBase::getInterface(id);
}

}  // namespace KUtils
