// Program images as bytes: what the loader accepts round-trips, and every
// cut, out-of-range offset or impossible record is refused with its code.
#include <cstring>
#include <random>

#include "fixture.h"
#include "glvmtest/foundimages.h"

using namespace glvmfix;
using namespace KUtils;

namespace {

// A program with every kind of record: struct types with members, globals
// with names and initial data, functions with locals, a native, a hole.
ProgramBuilder fullProgram() {
  // Other tests depend on this layout: globals 0, 1 and 2 are the colour, the array and the light
  // struct, there are three functions, and one struct type with index 0. Changing it means
  // revisiting the indexes and expected codes in the bounds table.
  ProgramBuilder b;
  Var m0;
  m0.type = glvmtype::Vec3;
  m0.name = "position";
  Var m1;
  m1.type = glvmtype::Float;
  // The vec3 before it fills bytes 0 to 11, so this float occupies 12 to 15 and just fits the
  // 16-byte struct.
  m1.memberOffset = 12;
  const int t = b.addStruct(16, {m0, m1});
  Var color;
  color.type = glvmtype::Vec4;
  color.name = "gl_FragColor";
  color.outputIndex = 0;
  color.initial = glvmtest::floats({0, 0, 0, 1});
  b.colorOutput(b.addGlobal(color));
  Var arr;
  arr.type = glvmtype::Vec4;
  arr.arrayCount = 3;
  arr.name = "gl_TexCoord";
  b.backed(BackedTexCoord, b.addGlobal(arr));
  Var s;
  s.type = std::int16_t(t);
  s.name = "light";
  s.flags = 0x9;
  s.defaultValue = glvmtest::floats({1, 2, 3, 4});
  b.addGlobal(s);
  b.outputTableSize(1);
  Assembler main;
  // Stores ones over the colour's initial (0, 0, 0, 1), so a run that reports (1, 1, 1, 1) has
  // really executed this code.
  main.op(glvmop::PUSH_VEC4_ONE).op(glvmop::STORE_GLOBAL, {0}).op(glvmop::RETURN);
  Var l;
  l.type = glvmtype::Int;
  l.initial = glvmtest::ints({3});
  b.addFunction(0, {l, s}, main.bytes());
  b.addNative(1, 0, std::int16_t(t));
  // Leaves a null entry at function index 2, which a loader must accept and a save must reproduce.
  b.addNullFunction();
  return b;
}

// Besides returning the code, checks that an image is handed out exactly when the code is 0. The
// free runs on both paths and gets a null pointer after a refusal.
int loadCode(const Bytes& bytes) {
  GlvmImage* img = nullptr;
  const int code = glvmLoadImage(bytes.data(), bytes.size(), &img);
  if (code == 0) {
    EXPECT_NE(img, nullptr);
  } else {
    EXPECT_EQ(img, nullptr);
  }
  glvmFreeImage(img);
  return code;
}

// Copies bytes because a record's offset need not be aligned for T. The type decides how many
// bytes are overwritten, so callers must pass the field's exact width, and nothing here checks
// that the position lies inside the image.
template <typename T>
void put(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
template <typename T>
T get(const Bytes& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

TEST(GlvmImage, LoadedProgramsRunAndSaveToTheSameBytes) {
  const Bytes bytes = fullProgram().image();
  GlvmImage* img = nullptr;
  ASSERT_EQ(glvmLoadImage(bytes.data(), bytes.size(), &img), 0);
  const GlvmProgram* p = glvmImageProgram(img);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->functionCount, 3);
  EXPECT_EQ(p->functions[2], nullptr);
  EXPECT_EQ(p->functions[1]->nativeIndex, 0);
  EXPECT_STREQ(p->globals[1].name, "gl_TexCoord");
  EXPECT_EQ(p->structTypes[0]->members[1].memberOffset, 12u);
  // The variable carries flags 0x9, which include the 0x8 asked for.
  EXPECT_EQ(glvmFindVariable(p, "light", 0x8), 2);
  Bytes again;
  ASSERT_TRUE(glvmSaveImage(*p, again));
  // Loading and saving must reproduce every byte, so the offsets, names, initial data and the hole
  // all have to come back in the same places.
  EXPECT_EQ(again, bytes);
  Host h;
  h.withColor();
  MachinePtr m = machineFor(h);
  GlvmStartupInfo s = startup(&h);
  // The entry function ends in RETURN, so the code is 0 and not the halt code seen with the
  // probes.
  EXPECT_EQ(glvmRun(m.get(), p, &s), 0);
  EXPECT_EQ(h.colors.at(0), (std::vector<float>{1, 1, 1, 1}));
  // The program belongs to the image, so this has to come after the last use of p.
  glvmFreeImage(img);
}

TEST(GlvmImage, HeaderChecksAnswerTheValidationCodes) {
  const Bytes good = fullProgram().image();
  const struct {
    std::uint16_t version;
    std::int16_t entry;
    int expected;
  } cases[] = {{0x0104, 0, 0},  {0x0001, 0, 0},  {0x0005, 0, 4}, {0x0100, 0, 4},
               {0x0201, 0, 24}, {0x0104, -1, 5}, {0x0104, 3, 5}, {0x0104, 2, 0}};
  // The version is the first 16-bit word and the entry index the second. Entry 3 is one past the
  // last function and refused with 5, while entry 2 names the null function and still loads.
  for (const auto& c : cases) {
    Bytes b = good;
    put(b, 0, c.version);
    put(b, 2, c.entry);
    EXPECT_EQ(loadCode(b), c.expected) << std::hex << c.version << " " << c.entry;
  }
  Bytes noFunctions = good;
  put<std::uint64_t>(noFunctions, offsetof(GlvmProgram, functions), 0);
  EXPECT_EQ(loadCode(noFunctions), 2);
  EXPECT_EQ(loadCode(Bytes(good.begin(), good.begin() + 100)), 2);
  // With no bytes and a null output pointer, the loader has to answer before it stores anything.
  EXPECT_EQ(glvmLoadImage(nullptr, 0, nullptr), 2);
}

// Tries each length from 0 to one byte short of the whole, so even the last byte must be one the
// loader misses.
TEST(GlvmImage, EveryCutImageIsRefused) {
  const Bytes good = fullProgram().image();
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + n);
    EXPECT_NE(loadCode(cut), 0) << n << " of " << good.size();
  }
}

TEST(GlvmImage, OffsetsAndRecordsOutsideTheirBoundsAreRefused) {
  const Bytes good = fullProgram().image();
  GlvmImage* img = nullptr;
  // Confirms that the unchanged image loads, so a refusal below can only come from the one altered
  // field.
  ASSERT_EQ(glvmLoadImage(good.data(), good.size(), &img), 0);
  glvmFreeImage(img);
  // Where the records lie in the image.
  const auto fnTable = get<std::uint64_t>(good, offsetof(GlvmProgram, functions));
  // Pointer fields hold offsets from the start of the image. The function table is an array of
  // such offsets, so reaching function 0 takes two reads: first the table, then its first entry.
  const auto fn0 = get<std::uint64_t>(good, fnTable);
  const auto globals = get<std::uint64_t>(good, offsetof(GlvmProgram, globals));
  const auto structTable = get<std::uint64_t>(good, offsetof(GlvmProgram, structTypes));
  const auto st0 = get<std::uint64_t>(good, structTable);
  const std::uint64_t huge = good.size() + 1;
  const struct {
    const char* what;
    std::size_t at;
    int size;  // bytes of the field
    // Negative values pass through a 32-bit type first, so -2 becomes 0xfffffffe and its four low
    // bytes are the field's new content.
    std::uint64_t value;
    int expected;
  } cases[] = {
      {"code past the end", offsetof(GlvmProgram, code), 8, huge, 2},
      {"code size past the end", offsetof(GlvmProgram, codeSize), 8, 1u << 20, 2},
      {"function table past the end", offsetof(GlvmProgram, functions), 8, good.size() - 8, 2},
      {"function count beyond the table", offsetof(GlvmProgram, functionCount), 2, 9000, 2},
      {"global descriptors past the end", offsetof(GlvmProgram, globals), 8, huge, 2},
      {"global count beyond the descriptors", offsetof(GlvmProgram, globalCount), 2, 4000, 2},
      {"struct table missing", offsetof(GlvmProgram, structTypes), 8, 0, 2},
      {"struct count beyond the table", offsetof(GlvmProgram, structCount), 4, 70000, 2},
      {"colour output outside the globals", offsetof(GlvmProgram, colorOutput), 4, 3, 2},
      {"backed global below -1", offsetof(GlvmProgram, backed), 4, std::uint64_t(std::uint32_t(-2)), 2},
      {"negative output table", offsetof(GlvmProgram, outputTableSize), 4, std::uint64_t(std::uint32_t(-1)), 2},
      {"function record past the end", fnTable, 8, huge, 2},
      {"function code outside the blob", fn0 + offsetof(GlvmFunction, codeOffset), 4, 1000, 3},
      {"more parameters than locals", fn0 + offsetof(GlvmFunction, paramCount), 2, 5, 2},
      {"locals past the end", fn0 + offsetof(GlvmFunction, localCount), 2, 60000, 2},
      {"a basic type that does not exist", globals + offsetof(GlvmVariable, typeCode), 2, std::uint64_t(-50 & 0xffff),
       2},
      {"a struct type the table lacks", globals + offsetof(GlvmVariable, typeCode), 2, 1, 2},
      {"an inline variable larger than a slot", globals + offsetof(GlvmVariable, byteSize), 4, 68, 2},
      {"a variable larger than allowed", globals + 112 + offsetof(GlvmVariable, byteSize), 4, 1u << 30, 2},
      {"initial data past the end", globals + offsetof(GlvmVariable, initialData), 8, good.size() - 4, 2},
      {"a name past the end", globals + offsetof(GlvmVariable, name), 8, huge, 2},
      {"a name without its NUL", globals + offsetof(GlvmVariable, name), 8, good.size() - 1, 2},
      {"a struct of size 0", st0 + offsetof(GlvmStructType, byteSize), 4, 0, 2},
      {"a member outside its struct", st0 + offsetof(GlvmStructType, byteSize), 4, 8, 2},
      {"members past the end", st0 + offsetof(GlvmStructType, memberCount), 2, 60000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    // The name offset in this case points at the last byte of the image. Overwriting that byte
    // with a letter leaves no terminator before the end.
    if (c.what == std::string("a name without its NUL")) b.back() = 'x';
    ASSERT_LE(c.at + c.size, b.size());
    // Copies the low bytes of the 64-bit value, which is right on a little-endian host. The
    // assertion above keeps the write inside the image.
    std::memcpy(b.data() + c.at, &c.value, c.size);
    EXPECT_EQ(loadCode(b), c.expected);
  }
}

TEST(GlvmImage, DamagedImagesNeverLoadSomethingUnsafe) {
  // Random damage: whatever loads also runs (on programs that cannot loop)
  // without reading outside what it was given; the sanitizer builds check.
  const Bytes good = fullProgram().image();
  // The fixed seed makes each run of the test damage the same bytes, so a failure can be repeated.
  std::mt19937 rng(7);
  Host h;
  h.withColor();
  h.withDepth();
  h.withWriteBack();
  // One machine serves all the trials, so anything a damaged program left behind would carry over
  // into the next; the idle check after each run guards part of that.
  MachinePtr m = machineFor(h);
  int loaded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes b = good;
    // One to four bytes are overwritten. A position can be hit twice or get its old value back, so
    // some images change less than that.
    const int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = std::uint8_t(rng());
    GlvmImage* img = nullptr;
    if (glvmLoadImage(b.data(), b.size(), &img) != 0) continue;
    ++loaded;
    GlvmStartupInfo s = startup(&h);
    // The result code is ignored because a damaged program may end with any error.
    glvmRun(m.get(), glvmImageProgram(img), &s);
    EXPECT_EQ(m->state, GlvmIdle);
    glvmFreeImage(img);
  }
  // Without this the test would still pass if the loader refused every damaged image and nothing
  // was ever run.
  EXPECT_GT(loaded, 0);
}

// Images the fuzz target found load (nothing in their records is out of
// bounds) and run to an end with the machine idle: one converted a view's
// words and then freed what its corrupted view pointed at (it now stops at
// its local index past the function's, 3); one loops until its budget is
// spent (11).
TEST(GlvmImage, FoundImagesRunToAnEndOnMemoryTheMachineOwns) {
  const struct {
    const char* what;
    Bytes bytes;
    int code;
  } cases[] = {
      {"a run that freed a wild pointer", glvmtest::wildFreeImage(), glvmerr::InvalidFunction},
      {"a run that never ended", glvmtest::timeoutImage(), glvmerr::TimedOut},
      {"a loop that made blocks without end", glvmtest::growingImage(), glvmerr::NoMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlvmImage* img = nullptr;
    ASSERT_EQ(glvmLoadImage(c.bytes.data(), c.bytes.size(), &img), 0);
    Host h;
    h.withColor();
    h.withDepth();
    h.withWriteBack();
    MachinePtr m = machineFor(h);
    // Bounds the loop that never ends, so that its run stops with TimedOut.
    glvmSetInstructionBudget(m.get(), 100000);
    GlvmStartupInfo s = startup(&h);
    // The second run on the same machine must end with the same code, which shows that the first
    // left nothing behind that changes the outcome.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(glvmRun(m.get(), glvmImageProgram(img), &s), c.code);
      EXPECT_EQ(m->state, GlvmIdle);
    }
    EXPECT_TRUE(h.colors.empty());
    // Checked after both runs, so memory gained in the first counts too. The image that keeps
    // making blocks has to stop with NoMemory before it passes this limit.
    EXPECT_LE(m->pool->grownBytes, kGlvmMaxPoolBytes);
    glvmFreeImage(img);
  }
}
