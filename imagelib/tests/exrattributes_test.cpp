// The extra-attribute text, and the camera, stamp and information
// attributes, as OpenEXR's header holds them.
#include "kimage/exrattributes.h"

#include <ImfBoxAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace KImage;

namespace {

// The parser takes a writable char pointer, so the text goes in as a local copy. That copy is gone
// when this returns, so nothing the tests read later, be it attribute values or error messages,
// may point into it.
KUtils::ErrorCode parse(Imf::Header& h, const std::string& text) {
  std::string copy = text;
  return WriteEXRExtraAttributes(h, copy.data());
}

// A new header already holds its standard attributes, so callers compare a count taken before with
// one taken after instead of expecting an absolute number.
int attributeCount(const Imf::Header& h) {
  int n = 0;
  for (auto it = h.begin(); it != h.end(); ++it) n++;
  return n;
}

// A code without an error has a null head. It gives "" here, so a success row in a table can
// simply expect an empty message.
std::string message(const KUtils::ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }

// The type of an attribute comes from the spelling of its value alone: whole digits give an int, a
// decimal point a float, a bracketed list a vector, box or matrix, and the rest a string.
TEST(EXRExtraAttributes, ValuesAreTypedByTheirText) {
  Imf::Header h(4, 4);
  ASSERT_EQ(parse(h, "owner=studio;frame=12;gain=1.5;size=(1920, 1080)").getCode(), 0);
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("owner").value(), "studio");
  EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("frame").value(), 12);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("gain").value(), 1.5f);
  EXPECT_EQ(h.typedAttribute<Imf::V2iAttribute>("size").value(), Imath::V2i(1920, 1080));

  Imf::Header t(4, 4);
  // Code 0 is required for the whole text, odd values included: a value that fits no numeric form
  // falls back to a string and is not an error.
  ASSERT_EQ(parse(t,
                  "quote=\"12\"; apo='x' ;five=(1, 2, 3, 4, 5);v2f=(1, 2.5);one=(7);onef=(7.5);"
                  "v3i=(1,2,3);box=(0,1,2,3);v3f=(1e2,2,3);boxf=(0.5,1,2,3);m33=(1,2,3,4,5,6,7,8,9);"
                  "m44=(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16);"
                  "big=1E5;neg=-3;sign=-;dot=.5;minus=1-2;lone=\";spaced = a b  ;bad=(1,,2);open=(1,2")
                .getCode(),
            0);
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("quote").value(), "12");
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("apo").value(), "x");
  // Lists of 1, 2, 3, 4, 9 and 16 numbers have a type here. Five numbers have none, so the text is
  // kept with its brackets and spaces.
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("five").value(), "(1, 2, 3, 4, 5)");
  // One element with a fraction turns the whole list into floats: (1, 2.5) is a V2f although its
  // first element is whole.
  EXPECT_EQ(t.typedAttribute<Imf::V2fAttribute>("v2f").value(), Imath::V2f(1, 2.5f));
  EXPECT_EQ(t.typedAttribute<Imf::IntAttribute>("one").value(), 7);
  EXPECT_EQ(t.typedAttribute<Imf::FloatAttribute>("onef").value(), 7.5f);
  EXPECT_EQ(t.typedAttribute<Imf::V3iAttribute>("v3i").value(), Imath::V3i(1, 2, 3));
  // Four numbers are read as minimum x, y and then maximum x, y, so (0,1,2,3) runs from (0, 1) to
  // (2, 3).
  EXPECT_EQ(t.typedAttribute<Imf::Box2iAttribute>("box").value(), Imath::Box2i(Imath::V2i(0, 1), Imath::V2i(2, 3)));
  // Inside a list an exponent is enough to make a float, so 1e2 gives 100. The bare value 1E5
  // further down stays a string.
  EXPECT_EQ(t.typedAttribute<Imf::V3fAttribute>("v3f").value(), Imath::V3f(100, 2, 3));
  EXPECT_EQ(t.typedAttribute<Imf::Box2fAttribute>("boxf").value(), Imath::Box2f(Imath::V2f(0.5f, 1), Imath::V2f(2, 3)));
  EXPECT_EQ(t.typedAttribute<Imf::M33fAttribute>("m33").value(), Imath::M33f(1, 2, 3, 4, 5, 6, 7, 8, 9));
  const Imath::M44f m = t.typedAttribute<Imf::M44fAttribute>("m44").value();
  // The sixteen numbers fill the matrix row by row: the second lands in [0][1], where a transposed
  // read would put 5.
  EXPECT_EQ(m[0][1], 2.0f);
  EXPECT_EQ(m[3][3], 16.0f);
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("big").value(), "1E5");
  EXPECT_EQ(t.typedAttribute<Imf::IntAttribute>("neg").value(), -3);
  EXPECT_EQ(t.typedAttribute<Imf::IntAttribute>("sign").value(), 0);
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("dot").value(), ".5");
  // The value 1-2 is typed as a float, and its number ends at the second sign, which leaves 1.0.
  EXPECT_EQ(t.typedAttribute<Imf::FloatAttribute>("minus").value(), 1.0f);
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("lone").value(), "");
  // Blanks around a value are dropped while those inside it stay.
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("spaced").value(), "a b");
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("bad").value(), "(1,,2)");
  EXPECT_EQ(t.typedAttribute<Imf::StringAttribute>("open").value(), "(1,2");
}

// Each row gives a text, the code and message expected, and how far parsing got. Positions count
// from zero after the blanks that open the text: "   x=1; y=" is ten characters long, yet its
// missing value is reported at 7.
TEST(EXRExtraAttributes, SyntaxErrorsGiveTheirCodeAndPosition) {
  struct Case {
    const char* text;
    int code;
    const char* message;
    // Attributes added before the error are kept, not rolled back, so a text that fails in its
    // second entry still leaves one.
    int attributesBefore;
  } cases[] = {
      {"a=1;;  ; b=2 ;", 0, "", 2},
      {"a=1=2", -4, "Unexpected token '=' at position 3", 0},
      {"=5", -1, "attribute name expected at position 0", 0},
      {"a=", -2, "attribute value expected at position 2", 0},
      {"abc", -3, "Unexpected end of stream at position 3", 0},
      {"abc;d=1", -4, "Unexpected token ';' at position 3", 0},
      {"   x=1; y=", -2, "attribute value expected at position 7", 1},
      {"x=1;  ;  =2", -1, "attribute name expected at position 9", 1},
      {" \t\r\n", -3, "Unexpected end of stream at position 0", 0},
      {"x=1; y=   ;z=3", -2, "attribute value expected at position 10", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Imf::Header h(4, 4);
    const int before = attributeCount(h);
    KUtils::ErrorCode e = parse(h, c.text);
    EXPECT_EQ(e.getCode(), c.code);
    EXPECT_EQ(message(e), c.message);
    // The success row has no message to look at, so the head is followed just for rows that expect
    // a code.
    if (c.code) {
      // The source is compared to the letter, so the reported name has to keep this spelling,
      // template argument included.
      EXPECT_STREQ(e.getHead()->source, "<unnamed>::AttrParser<<unnamed>::ExrHeaderWrapper>::WriteEXRExtraAttributes");
    }
    EXPECT_EQ(attributeCount(h) - before, c.attributesBefore);
  }
}

TEST(EXRExtraAttributes, NeverReplaceWhatDescribesTheImage) {
  Imf::Header h(8, 6);
  // Present as a float beforehand, so that cameraFov=wide would have to change both its value and
  // its type to get through.
  h.insert("cameraFov", Imf::FloatAttribute(40.0f));
  const Imath::Box2i window = h.dataWindow();
  KUtils::ErrorCode e = parse(h, "dataWindow=(0, 0, 100, 100);compression=1;cameraFov=wide;channels=x;owner=me");
  // Four of the five names are refused, and the head of the error is the first of them, dataWindow
  // at position 0.
  EXPECT_EQ(e.getCode(), -5);
  EXPECT_EQ(message(e), "attribute 'dataWindow' at position 0 may not be set here");
  EXPECT_EQ(h.dataWindow(), window);
  // ZIP is what a new OpenEXR header starts with, so finding it here shows that compression=1 had
  // no effect.
  EXPECT_EQ(h.compression(), Imf::ZIP_COMPRESSION);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("cameraFov").value(), 40.0f);
  // What follows a refused attribute is still read.
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("owner").value(), "me");
  // The writers' own names are kept from the user text, so the camera, the
  // stamp and the information always get their own types.
  Imf::Header u(2, 2);
  // None of these names is in the header yet, so the refusal goes by the name and not by what is
  // already present.
  KUtils::ErrorCode reserved = parse(u, "cameraFov=wide;stampText=3;kaloInfo/scene=x;mine=1");
  EXPECT_EQ(reserved.getCode(), -5);
  EXPECT_EQ(message(reserved), "attribute 'cameraFov' at position 0 may not be set here");
  EXPECT_EQ(u.typedAttribute<Imf::IntAttribute>("mine").value(), 1);
  RawCameraInfo camera{};
  camera.fieldOfView = 0.75f;
  // OpenEXR's Header::insert throws when an attribute of the same name has another type. Had the
  // text stored cameraFov as a string, the float could not be inserted over it.
  insertCameraAttributes(u, camera);
  insertStampText(u, "shot 12");
  EXPECT_EQ(u.typedAttribute<Imf::FloatAttribute>("cameraFov").value(), 0.75f);
  EXPECT_EQ(u.typedAttribute<Imf::StringAttribute>("stampText").value(), "shot 12");
  EXPECT_EQ(u.findTypedAttribute<Imf::StringAttribute>("kaloInfo/scene"), nullptr);
}

TEST(EXRExtraAttributes, NumbersUseThePointWhateverTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the storage its result
  // points to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // German writes the decimal sign as a comma, so a parser that follows the locale would stop at
  // the point and read 1.5 as 1.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  Imf::Header h(2, 2);
  KUtils::ErrorCode e = parse(h, "gain=1.5;v=(0.25, 2)");
  // The locale belongs to the whole process. It is put back before the first ASSERT, since a
  // failed ASSERT returns at once and would leave it German for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(e.getCode(), 0);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("gain").value(), 1.5f);
  EXPECT_EQ(h.typedAttribute<Imf::V2fAttribute>("v").value(), Imath::V2f(0.25f, 2));
}

TEST(EXRAttributes, CameraStampAndInformation) {
  Imf::Header h(2, 2);
  RawCameraInfo c{};
  // Sixteen different values tell the element order apart: [0][3] is 4 row by row, while a
  // transposed copy would have 13 there.
  for (int i = 0; i < 16; i++) c.matrix[i] = static_cast<float>(i + 1);
  c.projection = 1;
  c.aperture = 36.0f;
  c.fieldOfView = 0.8f;
  c.targetDistance = 10.0f;
  c.nearRange = 1.0f;
  c.farRange = 100.0f;
  c.nearClip = 0.1f;
  c.farClip = 1000.0f;
  c.focalLength = 50.0f;
  c.fNumber = 8.0f;
  insertCameraAttributes(h, c);
  // Just the f-number changes between the two calls, so the 2.8 expected below has to come from
  // the second one.
  c.fNumber = 2.8f;
  insertCameraAttributes(h, c);  // a second time replaces
  const Imath::M44f m = h.typedAttribute<Imf::M44fAttribute>("cameraTransform").value();
  EXPECT_EQ(m[0][0], 1.0f);
  EXPECT_EQ(m[0][3], 4.0f);  // first row first
  EXPECT_EQ(m[3][0], 13.0f);
  EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("cameraProjection").value(), 1);
  // Every value differs from the others, so two fields swapped on their way into the header would
  // show up.
  const std::pair<const char*, float> floats[] = {
      {"cameraAperture", 36.0f},  {"cameraFov", 0.8f},          {"cameraTargetDistance", 10.0f},
      {"cameraNearRange", 1.0f},  {"cameraFarRange", 100.0f},   {"cameraNearClip", 0.1f},
      {"cameraFarClip", 1000.0f}, {"cameraFocalLength", 50.0f}, {"cameraFNumber", 2.8f}};
  for (const auto& [name, value] : floats)
    EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>(name).value(), value) << name;

  const int before = attributeCount(h);
  // An empty text and a null one both add no attribute, which the unchanged count proves.
  insertStampText(h, "");
  insertStampText(h, nullptr);
  EXPECT_EQ(attributeCount(h), before);
  InfoMap info;
  info.insert("renderTime", "12.5 s");
  info.insert("scene", "shot.max");
  insertInfoAttributes(h, info);
  // Each key of the map becomes an attribute of its own, with kaloInfo/ put in front of it.
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("kaloInfo/renderTime").value(), "12.5 s");
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("kaloInfo/scene").value(), "shot.max");
}

}  // namespace
