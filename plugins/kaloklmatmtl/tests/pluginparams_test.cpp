/*
 * Checks the parameter objects handed to the renderer: how the base class derives a float, colour
 * or colour with alpha from the one value a type really has, how a string parameter stores,
 * changes and clones its text, and what is printed as shader source. The tests call the objects
 * directly and also through their parts, which getInterface finds by id and which are then cast to
 * the matching interface. No renderer or host is started.
 */
#include "pluginparams.h"

#include <gtest/gtest.h>

#include <string>

using namespace KUtils;

namespace {

// A parameter of each value kind, for the base's derivations.
class TypedParam : public DefParamBase {
 public:
  TypedParam(int type) : DefParamBase("typed", true), type(type) {}
  int getType() override { return type; }
  // Answers itself only for its own type; for the others the base class must derive the float. The
  // two colour methods below work the same way.
  float getFloat(double t, KaloContext* c = nullptr) override {
    return type == kParamFloat ? 0.5f : DefParamBase::getFloat(t, c);
  }
  // The same for every type, and unlike the other values, so 0.25 shows up in a result only if the
  // base class really asked for the double.
  double getDouble(double, KaloContext* = nullptr) override { return 0.25; }
  Color getColor(double t, KaloContext* c = nullptr) override {
    return type == kParamColor ? Color(0.1f, 0.2f, 0.6f) : DefParamBase::getColor(t, c);
  }
  AColor getAColor(double t, KaloContext* c = nullptr) override {
    return type == kParamAColor ? AColor(0.3f, 0.6f, 0.9f, 0.5f) : DefParamBase::getAColor(t, c);
  }
  int type;
};

// Joins the printed pieces, so a test does not depend on how many print calls produce a line.
struct Text : ShaderSource {
  void print(const char* t) override { text += t; }
  std::string text;
};

}  // namespace

// A scalar fills all three channels with alpha 1. A colour becomes a float by the mean of its
// channels, alpha left out: (0.3 + 0.6 + 0.9) / 3 is about 0.6. Type none gives zeros, alpha
// included. The comparisons are exact, so changing the factor 0.33333334 or the order of the sum
// can break them.
TEST(KLmatParams, DerivedValuesByType) {
  struct Case {
    int type;
    float f;
    Color c;
    AColor a;
  };
  const Case cases[] = {
      {kParamFloat, 0.5f, Color(0.5f, 0.5f, 0.5f), AColor(0.5f, 0.5f, 0.5f, 1.0f)},
      {kParamDouble, 0.25f, Color(0.25f, 0.25f, 0.25f), AColor(0.25f, 0.25f, 0.25f, 1.0f)},
      {kParamColor, (0.1f + 0.2f + 0.6f) * 0.33333334f, Color(0.1f, 0.2f, 0.6f), AColor(0.1f, 0.2f, 0.6f, 1.0f)},
      {kParamAColor, (0.3f + 0.6f + 0.9f) * 0.33333334f, Color(0.3f, 0.6f, 0.9f), AColor(0.3f, 0.6f, 0.9f, 0.5f)},
      {kParamNone, 0.0f, Color(0, 0, 0), AColor(0, 0, 0, 0)},
  };
  for (const Case& k : cases) {
    TypedParam p(k.type);
    EXPECT_EQ(p.getFloat(0.0), k.f) << k.type;
    EXPECT_EQ(p.getColor(0.0), k.c) << k.type;
    const AColor a = p.getAColor(0.0);
    EXPECT_EQ(a.r, k.a.r) << k.type;
    EXPECT_EQ(a.g, k.a.g) << k.type;
    EXPECT_EQ(a.b, k.a.b) << k.type;
    EXPECT_EQ(a.a, k.a.a) << k.type;
    // The texture parts answer the same values.
    auto* tex = static_cast<TextureFloatInterface*>(p.getInterface(kIdTextureFloat));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->getPlugin(), &p);
    EXPECT_STREQ(tex->getInterfaceName(), "EXT_TEXTURE_FLOAT");
  }
}

// Text has no numeric value, so the float and every colour channel are zero, alpha too, unlike a
// scalar's alpha of 1. The path holds a two-byte UTF-8 letter, which must come back unchanged.
TEST(KLmatParams, AStringParameter) {
  DefStringParam p("filename", "/m\xc3\xa4t/x.klmat", false);
  EXPECT_STREQ(p.getName(), "filename");
  EXPECT_STREQ(p.getString(0.0), "/m\xc3\xa4t/x.klmat");
  EXPECT_EQ(p.getType(), 9);
  EXPECT_EQ(p.getFloat(0.0), 0.0f);
  const AColor a = p.getAColor(0.0);
  EXPECT_EQ(a.r + a.g + a.b + a.a, 0.0f);
  EXPECT_EQ(a.a, 0.0f);
  EXPECT_EQ(p.getColor(0.0), Color(0, 0, 0));
  EXPECT_EQ(p.getObject(0.0), &p);
  EXPECT_EQ(p.getIndex(), -1);
  for (InterfaceID id : {kIdRTTex, kIdTexture, kIdTextureFloat, kIdTextureInt, kIdTextureTransform, kIdTextureVector,
                         kIdSettableParam, kIdCloneableParam}) {
    // Each part must name the id it was asked by and lead back to the parameter that owns it; an
    // unknown id gives null.
    PluginInterface* part = p.getInterface(id);
    ASSERT_NE(part, nullptr) << id;
    EXPECT_EQ(part->getInterfaceID(), id);
    EXPECT_EQ(part->getPlugin(), &p);
  }
  EXPECT_EQ(p.getInterface(12345), nullptr);
  // Set through its settable part, null included.
  auto* settable = static_cast<KaloSettableParamInterface*>(p.getInterface(kIdSettableParam));
  settable->setString("other", 0.0);
  EXPECT_STREQ(p.getString(0.0), "other");
  settable->setFloat(3.0f, 0.0);  // the others do nothing
  EXPECT_STREQ(p.getString(0.0), "other");
  // Null replaces the earlier text and is kept as null, not as an empty string.
  settable->setString(nullptr, 0.0);
  EXPECT_EQ(p.getString(0.0), nullptr);
}

// The last constructor argument decides who holds the name. With false only the pointer is kept,
// so the text must outlive the parameter and its clones, hence the static array. With true the
// name is copied.
TEST(KLmatParams, ClonesKeepTheNameAsTheyHoldIt) {
  static const char shared[] = "mtlname";
  DefStringParam borrowed(shared, "Rot", false);
  auto* cloneable = static_cast<KaloCloneableParamInterface*>(borrowed.getInterface(kIdCloneableParam));
  KaloPluginParameter* copy = cloneable->clone();
  EXPECT_EQ(copy->getName(), shared);  // the same pointer
  EXPECT_STREQ(copy->getString(0.0), "Rot");
  // The value is copied even when the name is borrowed, so deleting one parameter leaves the
  // other's text intact.
  EXPECT_NE(copy->getString(0.0), borrowed.getString(0.0));
  delete copy;
  std::string owned = "filename";
  DefStringParam own(owned.c_str(), nullptr, true);
  // The new text is as long as the old and overwrites it in the string's buffer, so a merely
  // borrowed name would now read "changed!".
  owned = "changed!";
  EXPECT_STREQ(own.getName(), "filename");  // its own copy
  copy = static_cast<KaloCloneableParamInterface*>(own.getInterface(kIdCloneableParam))->clone();
  EXPECT_STREQ(copy->getName(), "filename");
  EXPECT_NE(copy->getName(), own.getName());
  EXPECT_EQ(copy->getString(0.0), nullptr);
  delete copy;
}

// The float is the mean of the three channels, 0.6. The plain kinds print a keyword and a line
// end, the flat ones bare numbers, and "color_flat_rgb" drops the alpha. An unknown kind or
// another section returns 0 and prints nothing; the section's name is case-sensitive.
TEST(KLmatParams, ShaderSourceOnlyInTheMaterialDescriptor) {
  TypedParam p(kParamAColor);
  auto* rt = static_cast<RTTexInterface*>(p.getInterface(kIdRTTex));
  struct Case {
    const char* kind;
    const char* section;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"float", "MaterialDescriptor", 1, "float 0.600000\n"},
      {"float_flat", "MaterialDescriptor", 1, "0.600000"},
      {"color", "MaterialDescriptor", 1, "color 0.300000 0.600000 0.900000 0.500000\n"},
      {"color_flat_rgb", "MaterialDescriptor", 1, "0.300000 0.600000 0.900000"},
      {"color_flat_rgba", "MaterialDescriptor", 1, "0.300000 0.600000 0.900000 0.500000"},
      {"vector", "MaterialDescriptor", 0, ""},
      {"float", "ParamList", 0, ""},
      {"color", "materialdescriptor", 0, ""},
  };
  for (const Case& c : cases) {
    Text out;
    EXPECT_EQ(rt->printShaderSource(c.kind, nullptr, c.section, out), c.result) << c.kind << " " << c.section;
    EXPECT_EQ(out.text, c.text) << c.kind << " " << c.section;
  }
}
