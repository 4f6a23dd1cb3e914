// kalo-test: threads
// Volume fields for texture3d: the field file's checks, the lookup's
// interpolation, wrap modes and channels, the shading system answering
// texture3d from a field file when the renderer leaves lookups to it, and
// many threads reading one field while its file is replaced.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../src/fields.h"
#include "kalotest/tempfolder.h"
#include "kutils/replacingfile.h"
#include "osltesting.h"

namespace {

using OSL_Kalo::detail::Field;

// A folder of its own per test, removed after it.
struct TempDir : KaloTest::TempFolder {
  TempDir() : TempFolder("kalo_osl_fields") {}
};

// 2 x 2 x 2 voxels over the box [0, 2]^3, two channels: the first is
// x + 10 y + 100 z of the voxel's index, the second its negative.
Field cube() {
  // Values go in with x running fastest, then y, then z, a voxel's two channels side by side:
  // voxel (1, 0, 1) is the sixth pushed and holds 101 and -101. Two voxels over a length of 2 put
  // the centres at 0.5 and 1.5 on each axis, which the expected numbers below rest on.
  Field f;
  f.n[0] = f.n[1] = f.n[2] = 2;
  f.channels = 2;
  f.lo[0] = f.lo[1] = f.lo[2] = 0;
  f.hi[0] = f.hi[1] = f.hi[2] = 2;
  for (int z = 0; z < 2; z++)
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 2; x++) {
        const float v = static_cast<float>(x + 10 * y + 100 * z);
        f.values.push_back(v);
        f.values.push_back(-v);
      }
  return f;
}

TEST(Fields, FileBytesReadBackAsWritten) {
  const Field f = cube();
  Field back;
  std::string why;
  ASSERT_TRUE(OSL_Kalo::detail::parseField(OSL_Kalo::detail::fieldBytes(f), back, why)) << why;
  EXPECT_EQ(back.n[0], 2);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.hi[2], 2.0f);
  EXPECT_EQ(back.values, f.values);
}

TEST(Fields, DamagedFilesAreRefusedWithAReason) {
  const std::string good = OSL_Kalo::detail::fieldBytes(cube());
  // The file with 32-bit words replaced at byte offsets.
  auto patched = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> words) {
    // Each word goes in low byte first, whatever the machine's own order: 65 at offset 20 becomes
    // the bytes 65, 0, 0, 0.
    std::string b = good;
    for (auto [at, v] : words)
      for (int k = 0; k < 4; k++) b[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xffu);
    return b;
  };
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  // Voxel counts start at byte 8, channels are at 20, the box's low corner starts at 24 and its
  // high corner at 36. Three axes of 2^20 make 2^60 voxels, a product that wraps to 0 in 32 bits.
  // A box from -3e38 to 3e38 has finite ends but a width of 6e38, past the largest float.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"another magic", "KALOPTC1" + good.substr(8)},
      {"a header cut short", good.substr(0, 30)},
      {"values cut short", good.substr(0, good.size() - 1)},
      {"bytes past the values", good + "x"},
      {"no voxels along y", patched({{12, 0}})},
      {"voxels past every bound", patched({{8, 0xffffffffu}})},
      {"axes whose product is past the bound", patched({{8, 1u << 20}, {12, 1u << 20}, {16, 1u << 20}})},
      {"no channels", patched({{20, 0}})},
      {"65 channels", patched({{20, 65}})},
      {"an empty box", patched({{36, bits(0.0f)}})},
      {"a box turned inside out", patched({{40, bits(-1.0f)}})},
      {"a box reaching infinity", patched({{44, bits(INFINITY)}})},
      {"a box at NaN", patched({{24, bits(NAN)}})},
      {"a box too wide for a float", patched({{28, bits(-3e38f)}, {40, bits(3e38f)}})},
  };
  for (const auto& [what, bytes] : cases) {
    // A new reason string per case, so text left by an earlier refusal can't pass for this one's.
    Field f;
    std::string why;
    EXPECT_FALSE(OSL_Kalo::detail::parseField(bytes, f, why)) << what;
    EXPECT_FALSE(why.empty()) << what;
  }
}

TEST(Fields, LookupsBlendTheVoxelsAroundThePoint) {
  const Field f = cube();
  OIIO::TextureOpt opt;
  struct Case {
    const char* what;
    float p[3];
    float want;
  };
  // A point's place among the voxels is its coordinate less 0.5. At z = 0.75 that is a quarter of
  // the way from 0 to 100, so 25. At y = 2 it is 1.5, half of the voxel with 10 and half black, so
  // 5.
  const Case cases[] = {
      {"a voxel's centre", {0.5f, 1.5f, 0.5f}, 10},
      {"the far corner voxel", {1.5f, 1.5f, 1.5f}, 111},
      {"the box's middle: the mean of all", {1, 1, 1}, 55.5f},
      {"halfway along x", {1, 0.5f, 0.5f}, 0.5f},
      {"a quarter along z", {0.5f, 0.5f, 0.75f}, 25},
      // Within half a voxel of the side the black default fades out.
      {"half a voxel past the side, black fades", {0.5f, 2.0f, 0.5f}, 5},
      {"a quarter voxel past, black", {1.75f, 0.5f, 0.5f}, 0.75f},
      {"far outside, black", {9, 9, 9}, 0},
  };
  for (const Case& c : cases) {
    float out[2];
    f.lookup(opt, c.p, 2, out);
    EXPECT_FLOAT_EQ(out[0], c.want) << c.what;
    EXPECT_FLOAT_EQ(out[1], -c.want) << c.what;
  }
  // Starts at 1 so that the 0 expected for a NaN coordinate has to have been written by the
  // lookup.
  float out = 1;
  const float nan[3] = {NAN, 0.5f, 0.5f};
  f.lookup(opt, nan, 1, &out);
  EXPECT_EQ(out, 0.0f);
}

TEST(Fields, WrapModesInterpolationAndChannels) {
  const Field f = cube();
  struct Case {
    const char* what;
    OIIO::TextureOpt::Wrap wrap;
    OIIO::TextureOpt::InterpMode interp;
    float x;
    float want;
  };
  using O = OIIO::TextureOpt;
  // y and z stay at a voxel's centre, so the result blends x's voxels alone, 0 and 1. The period
  // is the box's width: 2.5 comes back to 0.5 and gives 0, -0.5 to 1.5 and gives 1. Mirrored,
  // index 2 reads voxel 1 and index 3 voxel 0.
  const Case cases[] = {
      {"clamp below", O::WrapClamp, O::InterpBilinear, -5.0f, 0},
      {"clamp above", O::WrapClamp, O::InterpBilinear, 7.0f, 1},
      {"clamp at the lowest edge", O::WrapClamp, O::InterpBilinear, 0.0f, 0},
      {"periodic: one period on", O::WrapPeriodic, O::InterpBilinear, 2.5f, 0},
      {"periodic: between the last and the first", O::WrapPeriodic, O::InterpBilinear, 2.0f, 0.5f},
      {"periodic: below", O::WrapPeriodic, O::InterpBilinear, -0.5f, 1},
      {"mirror: the voxel past the edge is the edge's", O::WrapMirror, O::InterpBilinear, 2.5f, 1},
      {"mirror: two voxels past", O::WrapMirror, O::InterpBilinear, 3.5f, 0},
      {"black: half a voxel out fades", O::WrapBlack, O::InterpBilinear, 2.0f, 0.5f},
      {"closest: the nearer voxel", O::WrapBlack, O::InterpClosest, 0.9f, 0},
      {"closest: past the middle", O::WrapBlack, O::InterpClosest, 1.1f, 1},
      {"closest: outside", O::WrapBlack, O::InterpClosest, 2.1f, 0},
  };
  for (const Case& c : cases) {
    O opt;
    opt.swrap = c.wrap;
    opt.interpmode = c.interp;
    const float p[3] = {c.x, 0.5f, 0.5f};
    float out;
    f.lookup(opt, p, 1, &out);
    EXPECT_FLOAT_EQ(out, c.want) << c.what;
  }
  // The first channel chosen; channels past the last take the fill.
  O opt;
  // Starting at the second of two channels, a lookup of three finds one: voxel (1, 1, 0) holds 11
  // and -11, so -11 comes first and two fills follow.
  opt.firstchannel = 1;
  opt.fill = 0.25f;
  const float p[3] = {1.5f, 1.5f, 0.5f};
  float out[3];
  f.lookup(opt, p, 3, out);
  EXPECT_EQ(out[0], -11.0f);
  EXPECT_EQ(out[1], 0.25f);
  EXPECT_EQ(out[2], 0.25f);
}

// Services that leave texture lookups to the shading system.
struct PlainServices : OSL::RendererServices {
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr, float) override { return false; }
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr) override { return false; }
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::ustring, float) override { return false; }
};

// The handler and services are declared before ss because its initialiser takes their addresses.
// The destructor's body runs before members are destroyed, so both outlive the shading system.
struct System {
  osltest::RecordingHandler handler;
  PlainServices services;
  OSL::ShadingSystem* ss = OSL::ShadingSystem::create(&services, nullptr, &handler);
  OSL::ShaderGroupRef group;
  ~System() { OSL::ShadingSystem::destroy(ss); }
  // Compiles the source, loads it as v and keeps a group of one layer for execute. On false, a
  // failed compile has left its messages in handler for the caller to print.
  bool build(const std::string& source) {
    const std::string oso = osltest::compile(source, handler);
    if (oso.empty() || !ss->LoadMemoryCompiledShader("v", oso)) return false;
    ss->ShaderGroupBegin("g");
    const bool ok = ss->Shader("surface", "v", "layer");
    ss->ShaderGroupEnd();
    group = ss->state();
    return ok && group;
  }
};

struct Thread {
  OSL::PerThreadInfo* info;
  OSL::ShadingContext* ctx;
  explicit Thread(OSL::ShadingSystem* ss) : info(ss->create_thread_info()), ctx(ss->get_context(info)) {}
  // Gives back the context before the info it was made from. Call it after the last floats(),
  // which reads the context, and before the shading system is destroyed.
  void release(OSL::ShadingSystem* ss) {
    ss->release_context(ctx);
    ss->destroy_thread_info(info);
  }
  // Copies an output, so the result outlasts the context's next run. The length is elements times
  // components: 1 for a float, 1 x 3 for a color. A name that isn't found gives an empty vector.
  // The symbol has to be made of floats.
  std::vector<float> floats(OSL::ShadingSystem* ss, const char* name) {
    OSL::TypeDesc t;
    const float* p = static_cast<const float*>(ss->get_symbol(*ctx, OSL::ustring(name), t));
    return p ? std::vector<float>(p, p + t.numelements() * t.aggregate) : std::vector<float>{};
  }
};

// ASSERT_TRUE returns from the function it stands in, so this has to be void, and a failure here
// doesn't end the calling test's body.
void writeFile(const std::string& path, const std::string& bytes) {
  KUtils::ReplacingFile f;
  ASSERT_TRUE(f.create(path.c_str()));
  ASSERT_TRUE(f.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(f.commit());
}

TEST(Fields, Texture3dReadsAFieldFileThroughTheShadingSystem) {
  TempDir d;
  const std::string path = d.path + "/smoke.kfld", broken = d.path + "/broken.kfld";
  writeFile(path, OSL_Kalo::detail::fieldBytes(cube()));
  // These 26 bytes end before the box's high corner, so they can't be read as a field.
  writeFile(broken, "KALOFLD1 but nothing after");
  System s;
  ASSERT_TRUE(
      s.build("surface v(output color c = 0, output float a = 0, output float g = 0, output float m = 0,"
              " output color w = 0, output color b = 0) {\n"
              "  c = texture3d(\"" +
              path +
              "\", P, \"alpha\", a);\n"
              "  g = texture3d(\"" +
              path +
              "\", point(5, 0.5, 0.5), \"wrap\", \"clamp\");\n"
              "  m = texture3d(\"" +
              path +
              "\", point(0.9, 0.5, 0.5), \"interp\", \"closest\");\n"
              "  w = texture3d(\"" +
              path +
              "\", P, \"firstchannel\", 1, \"fill\", 0.5);\n"
              "  string e = \"\";\n"
              "  b = texture3d(\"" +
              broken +
              "\", P, \"errormessage\", e, \"missingcolor\", color(7));\n"
              "}"))
      << s.handler.all();
  Thread th(s.ss);
  OSL::ShaderGlobals sg = osltest::flatGlobals();
  // The centre of voxel (1, 0, 1), so lookups at P read 101 and -101 with no blending. The ones
  // for g and m name points of their own.
  sg.P = {1.5f, 0.5f, 1.5f};
  ASSERT_TRUE(s.ss->execute(th.ctx, *s.group, sg));
  EXPECT_EQ(th.floats(s.ss, "c"), (std::vector<float>{101, -101, 0}));  // a third channel past the last: fill 0
  EXPECT_EQ(th.floats(s.ss, "a")[0], 0.0f);
  EXPECT_EQ(th.floats(s.ss, "g")[0], 1.0f);
  EXPECT_EQ(th.floats(s.ss, "m")[0], 0.0f);
  EXPECT_EQ(th.floats(s.ss, "w"), (std::vector<float>{-101, 0.5f, 0.5f}));
  EXPECT_EQ(th.floats(s.ss, "b"), (std::vector<float>{7, 7, 7}));  // not a field: the missing colour
  th.release(s.ss);
  EXPECT_EQ(s.handler.all(), "");
}

TEST(FieldsThreads, EveryThreadReadsTheFieldAsFirstReadWhileItsFileIsReplaced) {
  TempDir d;
  const std::string path = d.path + "/f.kfld";
  Field one = cube();
  writeFile(path, OSL_Kalo::detail::fieldBytes(one));
  System s;
  ASSERT_TRUE(s.build("surface v(output float x = 0) { x = texture3d(\"" + path + "\", P); }")) << s.handler.all();
  constexpr int kThreads = 12, kRuns = 300;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  {
    // The first lookup reads the field.
    Thread th(s.ss);
    OSL::ShaderGlobals sg = osltest::flatGlobals();
    sg.P = {0.5f, 1.5f, 1.5f};
    ASSERT_TRUE(s.ss->execute(th.ctx, *s.group, sg));
    EXPECT_EQ(th.floats(s.ss, "x"), std::vector<float>{110});
    th.release(s.ss);
  }
  // The file changes underneath: a field is read once per name, so every
  // lookup still sees the first one.
  std::thread writer([&] {
    Field other = cube();
    // No voxel of the first field holds 1000, so a lookup that took in the other file's values
    // gives itself away.
    for (float& v : other.values) v = 1000;
    for (int i = 0; !done && i < 200; i++) writeFile(path, OSL_Kalo::detail::fieldBytes(i % 2 ? other : one));
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&] {
      Thread th(s.ss);
      for (int r = 0; r < kRuns; r++) {
        OSL::ShaderGlobals sg = osltest::flatGlobals();
        sg.P = {0.5f, 1.5f, 1.5f};
        // The output is read only after a run that succeeded. Misses go into an atomic, as several
        // threads may add at once, and are judged after the joins.
        if (!s.ss->execute(th.ctx, *s.group, sg) || th.floats(s.ss, "x") != std::vector<float>{110}) wrong++;
      }
      th.release(s.ss);
    });
  for (auto& t : threads) t.join();
  // Set after the readers have joined; set earlier, it could stop the writer while lookups still
  // run. The writer is joined before the path and fields it uses go out of scope.
  done = true;
  writer.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
