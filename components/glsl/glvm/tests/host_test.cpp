// Host built-in and texture instructions: what each hands its callback
// slot, what it leaves on the stack, and what it does when the slot is
// empty.
#include "globals.h"
#include "glvm/hostrequests.h"

using namespace glvmfix;

namespace {

using namespace KUtils::glvmop;
namespace gh = KUtils::glvmhost;

// What the callbacks saw; the run's user data.
struct Seen {
  // A slot of -1 with zero calls marks a run that reached no callback. The other fields mean
  // whatever the recording callback stores there: count is the bias flag after a texture request
  // but the number of floats asked for after a size request.
  int slot = -1;
  int calls = 0;
  void* context = nullptr;
  std::vector<float> a, b, c;  // copies of the floats the pointers showed
  std::int32_t i0 = 0, i1 = 0;
  float f0 = 0;
  std::uint64_t sampler = 0;
  std::uint8_t control = 0;
  const void* block = nullptr;
  int count = 0, index = 0;
};

// A null pointer becomes an empty vector, so a request field that shows nothing fails its
// comparison instead of crashing the test.
std::vector<float> copy(const float* p, int n) { return p ? std::vector<float>(p, p + n) : std::vector<float>{}; }
// Writes a rising series whose start differs by kind of callback (0.5, 10, 20, 30, 40 or 64), so
// the words left on the stack tell which kind answered and in what order the components landed.
// Four floats from 20 are 20, 21, 22, 23.
void answer(float* out, int n, float from) {
  for (int i = 0; i < n; ++i) out[i] = from + float(i);
}

// The table holds plain function pointers, which carry no state, so the slot number is fixed as a
// template argument. One body then serves the four texture slots and still reports which one was
// called.
template <int Slot>
void textureSlot(void* req) {
  auto* r = static_cast<gh::TextureRequest*>(req);
  // This cast holds only because HostRun::run passes the address of its Seen as the user data. A
  // run with another user object must not be given these callbacks.
  Seen* s = static_cast<Seen*>(r->context);
  s->slot = Slot;
  s->calls++;
  s->context = r->context;
  // Three components are copied although the operand has four, so the tests say nothing about the
  // fourth coordinate.
  s->a = copy(r->coords, 3);
  s->i0 = r->mode;
  s->i1 = r->aux;
  s->f0 = r->bias;
  s->count = r->biasFlag;
  // The eight sampler bytes are taken as they lie in memory. On a little-endian host the words
  // 0x11111111 and 0x22222222 read back as 0x2222222211111111, the first word being the low half.
  std::memcpy(&s->sampler, &r->sampler, 8);
  s->control = r->control;
  answer(r->result, 4, 0.5f);
}
template <int Slot>
void variableSlot(void* destination, int count, int index, void* context) {
  Seen* s = static_cast<Seen*>(context);
  s->slot = Slot;
  s->calls++;
  s->context = context;
  // The destination is input and output at once. It has to be copied before answer overwrites it
  // with 10 to 13, or the tests would see the answer where they expect the operand.
  s->a = copy(static_cast<float*>(destination), 4);
  s->count = count;
  s->index = index;
  answer(static_cast<float*>(destination), 4, 10.0f);
}
// Records traces built from separate operands (ids 275 and 278) as well as those read from a
// struct (id 317), so defaults and explicit values can be checked through the same fields.
void traceSlot(void* req) {
  auto* r = static_cast<gh::TraceRequest*>(req);
  Seen* s = static_cast<Seen*>(r->context);
  s->slot = gh::Trace;
  s->calls++;
  s->context = r->context;
  s->i0 = r->type;
  s->i1 = r->kind;
  s->a = copy(r->normal, 3);
  s->b = copy(r->direction, 3);
  s->c = copy(r->weight, 3);
  s->f0 = r->ior;
  answer(r->result, 4, 20.0f);
}
void lightSlot(void* req) {
  auto* r = static_cast<gh::LightEvalRequest*>(req);
  Seen* s = static_cast<Seen*>(r->context);
  s->slot = gh::EvalLight;
  s->calls++;
  s->context = r->context;
  s->a = copy(r->position, 3);
  s->b = copy(r->normal, 3);
  s->i0 = r->lightIndex;
  // Keeping the address lets the test check that the machine passed the struct's own block and not
  // a copy of it.
  s->block = r->result;
  // Writes 8 bytes, so the struct handed to evalLight needs at least that much room; the one in
  // HostRun has 64.
  answer(static_cast<float*>(r->result), 2, 30.0f);
}
void irradianceSlot(void* req) {
  auto* r = static_cast<gh::IrradianceRequest*>(req);
  Seen* s = static_cast<Seen*>(r->context);
  s->slot = gh::Irradiance;
  s->calls++;
  s->context = r->context;
  s->a = copy(r->normal, 3);
  s->f0 = r->weight;
  answer(r->result, 3, 40.0f);
}
void sizeSlot(void* req) {
  auto* r = static_cast<gh::TextureSizeRequest*>(req);
  Seen* s = static_cast<Seen*>(r->context);
  s->slot = gh::TextureSize;
  s->calls++;
  s->context = r->context;
  std::memcpy(&s->sampler, &r->sampler, 8);
  s->count = r->count;
  // The request decides how many floats are written: 64 alone for id 311, 64 and 65 for id 312.
  answer(r->result, r->count, 64.0f);
}
// Closure callbacks receive the struct's block directly instead of a request record. With the
// counting global as argument its first two floats are 1 and 2.
template <int Slot>
void closureSlot(const void* args, void* context) {
  Seen* s = static_cast<Seen*>(context);
  s->slot = Slot;
  s->calls++;
  s->context = context;
  s->block = args;
  s->a = copy(static_cast<const float*>(args), 2);
}
// Answers through its return value rather than a result pointer; the machine leaves that float on
// the stack.
float occlusionSlot(const void* args, void* context) {
  Seen* s = static_cast<Seen*>(context);
  s->slot = gh::Occlusion;
  s->calls++;
  s->context = context;
  s->block = args;
  return 0.75f;
}

// The fold expression instantiates closureSlot once per number in the sequence and stores each at
// its own index, so every closure slot reports a distinct number.
template <int... Slots>
void fillClosures(GlvmCallbacks& t, std::integer_sequence<int, Slots...>) {
  ((t.slot[Slots] = reinterpret_cast<void*>(&closureSlot<Slots>)), ...);
}

// The casts drop the signatures, so the compiler cannot check them: each function here must have
// exactly the parameters and return type with which the machine calls its slot.
GlvmCallbacks fullTable() {
  GlvmCallbacks t{};
  t.slot[gh::Dfdx] = reinterpret_cast<void*>(&variableSlot<gh::Dfdx>);
  t.slot[gh::Dfdy] = reinterpret_cast<void*>(&variableSlot<gh::Dfdy>);
  t.slot[gh::Fwidth] = reinterpret_cast<void*>(&variableSlot<gh::Fwidth>);
  t.slot[gh::Texture] = reinterpret_cast<void*>(&textureSlot<gh::Texture>);
  t.slot[gh::TextureProj] = reinterpret_cast<void*>(&textureSlot<gh::TextureProj>);
  t.slot[gh::TextureCube] = reinterpret_cast<void*>(&textureSlot<gh::TextureCube>);
  t.slot[gh::TextureExt] = reinterpret_cast<void*>(&textureSlot<gh::TextureExt>);
  t.slot[gh::TextureSize] = reinterpret_cast<void*>(&sizeSlot);
  t.slot[gh::Trace] = reinterpret_cast<void*>(&traceSlot);
  t.slot[gh::EvalLight] = reinterpret_cast<void*>(&lightSlot);
  t.slot[gh::Irradiance] = reinterpret_cast<void*>(&irradianceSlot);
  t.slot[gh::Occlusion] = reinterpret_cast<void*>(&occlusionSlot);
  // These numbers must cover the slots listed in ClosuresConsumeTheirStruct; one left out would
  // stay null and its case would record no call.
  fillClosures(t, std::integer_sequence<int, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61>{});
  return t;
}

// A run with the given callbacks and the Seen record as user data.
// Locals: 0 a sampler-like vec4 (words 0x11111111, 0x22222222, 3, 4), 1 the
// coordinates (0.25, 0.5, 0.75, 1), 2 a float 2.5, 3 the int 7. Global 0
// is a 64-byte struct counting 1, 2, 3, ...
struct HostRun {
  // Its address is the user data of the run, so the callbacks write straight into this object.
  Seen seen;
  // Filled before run is called, so a test can replace or empty entries first, as
  // EmptySlotsKeepTheStackEffects does.
  GlvmCallbacks table = fullTable();
  int code = -1;
  int height = 0;
  Words topWords, belowWords;
  int structCount = -1;  // the struct global's count after the run
  // For comparison only: the machine is freed when run returns, so this pointer must not be
  // followed afterwards.
  const void* structBlock = nullptr;

  void run(const std::function<void(Assembler&)>& body) {
    ProgramBuilder b;
    std::vector<Var> locals = {varOf(glvmtype::Vec4, glvmtest::ints({0x11111111, 0x22222222, 3, 4})),
                               varOf(glvmtype::Vec4, glvmtest::floats({0.25f, 0.5f, 0.75f, 1})),
                               varOf(glvmtype::Float, glvmtest::floats({2.5f})),
                               varOf(glvmtype::Int, glvmtest::ints({7}))};
    Bytes counting(64);
    // The float at byte offset o is o / 4 + 1, so a value tells where it was read from. The one at
    // offset 36, for example, is 10.
    for (int i = 0; i < 16; ++i) {
      const float f = float(i + 1);
      std::memcpy(counting.data() + 4 * i, &f, 4);
    }
    const int t = b.addStruct(64, {});
    b.addGlobal(varOf(std::int16_t(t), counting));
    Assembler a;
    body(a);
    a.op(HALT);
    b.addFunction(0, locals, a.bytes());
    glvmtest::Loaded l = b.load();
    // A failed assertion leaves only this function. The code then stays -1, which no test here
    // expects, so the caller's check of it fails too.
    ASSERT_EQ(l.code, 0);
    const GlvmCallbacks* tp = &table;
    MachinePtr m(glvmNewMachine(&tp));
    GlvmStartupInfo s = startup(&seen);
    code = glvmRun(m.get(), l.program(), &s);
    const GlvmFrame& f = m->frames[m->frame];
    // The locals fill the lowest slots of the frame and top is the index of the highest used slot.
    // With four locals and nothing above them top is 3 and the height 0; one operand makes it 1.
    height = f.top - int(locals.size()) + 1;
    // Copied only when an operand is there, since otherwise a local would be reported as a result.
    // The copy is needed because the stack goes away with the machine.
    if (height >= 1) topWords.assign(f.base[f.top].u, f.base[f.top].u + 16);
    if (height >= 2) belowWords.assign(f.base[f.top - 1].u, f.base[f.top - 1].u + 16);
    // Global 0 lies at the bottom of the machine's stack. A count of 1 means only the global still
    // holds the block; a higher one would be a reference that an instruction did not give back.
    structCount = glvmValueRefCount(&m->stack[0]);
    structBlock = m->stack[0].heap;
  }
};

std::vector<float> fv(std::initializer_list<float> v) { return v; }

}  // namespace

// Bits 5 and 6 of the control byte are the form, and in these cases bits 2 and 3 give the mode
// except for TEXTURE_CUBE. 0x68 is 0110 1000 in binary: form 3, mode 2. 0x44 would give mode 1,
// yet the cube instruction reports 3.
TEST(GlvmHost, TextureInstructionsFollowTheirControlByte) {
  struct Case {
    const char* what;
    int opcode;
    int control;
    int slot;  // -1: no call
    int mode, aux;
    float bias;
    int biasFlag;
    int height;  // operand slots left (form 2 runs over an int 7 below)
  } cases[] = {
      {"TEXTURE form 2, mode 2", TEXTURE, 0x48, gh::Texture, 2, 16, 0, 0, 2},
      {"TEXTURE form 3 passes the bias", TEXTURE, 0x68, gh::Texture, 2, 16, 2.5f, 1, 1},
      {"TEXTURE other bits are passed on", TEXTURE, 0xcb, gh::Texture, 2, 16, 0, 0, 2},
      {"TEXTURE form 0 does nothing", TEXTURE, 0x08, -1, 0, 0, 0, 0, 3},
      {"TEXTURE form 1 does nothing", TEXTURE, 0x28, -1, 0, 0, 0, 0, 3},
      {"TEXTURE_PROJ has aux 0", TEXTURE_PROJ, 0x4c, gh::TextureProj, 3, 0, 0, 0, 2},
      {"TEXTURE_CUBE always mode 3", TEXTURE_CUBE, 0x44, gh::TextureCube, 3, 16, 0, 0, 2},
      {"TEXTURE_CUBE form 3", TEXTURE_CUBE, 0x60, gh::TextureCube, 3, 16, 2.5f, 1, 1},
      {"TEXTURE_EXT form 2", TEXTURE_EXT, 0x48, gh::TextureExt, 2, 16, 0, 0, 2},
      {"TEXTURE_EXT form 3 does nothing", TEXTURE_EXT, 0x68, -1, 0, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Form 3 takes a bias above the coordinates. The other forms get the int 7 below the sampler
    // instead, so each case starts with three operands and the heights can be compared: form 2
    // pops one, form 3 pops two, and an ignored form leaves all three.
    const bool bias = ((c.control >> 5) & 3) == 3;
    HostRun p;
    p.run([&](Assembler& a) {
      if (!bias) a.op(LOAD_LOCAL, {3});
      a.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {1});
      if (bias) a.op(LOAD_LOCAL, {2});
      a.op(c.opcode, {c.control});
    });
    ASSERT_EQ(p.code, glvmerr::Halted);
    EXPECT_EQ(p.height, c.height);
    if (c.slot < 0) {
      EXPECT_EQ(p.seen.calls, 0);
      continue;
    }
    EXPECT_EQ(p.seen.calls, 1);
    EXPECT_EQ(p.seen.slot, c.slot);
    EXPECT_EQ(p.seen.context, &p.seen);
    EXPECT_EQ(p.seen.sampler, 0x2222222211111111ull);
    EXPECT_EQ(p.seen.a, fv({0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(p.seen.i0, c.mode);
    EXPECT_EQ(p.seen.i1, c.aux);
    EXPECT_EQ(p.seen.f0, c.bias);
    EXPECT_EQ(p.seen.count, c.biasFlag);
    // The callback gets the whole byte, including bits that choose neither form nor mode, as with
    // 0xcb.
    EXPECT_EQ(p.seen.control, c.control);
    // The result stands in the sampler's slot.
    EXPECT_EQ(firstWords(p.topWords, 4), fw({0.5f, 1.5f, 2.5f, 3.5f}));
    // The 7 must still be there, which shows that form 2 took nothing from beneath the sampler.
    if (!bias) {
      EXPECT_EQ(p.belowWords[0], 7u);
    }
  }
}

TEST(GlvmHost, EmptySlotsKeepTheStackEffects) {
  HostRun r;
  r.table = GlvmCallbacks{};
  r.run([](Assembler& a) {
    // With no callback to write a result, the sampler's own words stay in the slot where the
    // result would stand.
    a.op(LOAD_LOCAL, {0}).op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {2}).op(TEXTURE, {0x68});  // pops two
    a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {297});                                        // consumed
    a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {314});                                        // 0.0 on top
  });
  ASSERT_EQ(r.code, glvmerr::Halted);
  // The untouched sampler is one operand and the 0.0 from id 314 the other; id 297 adds nothing.
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(firstWords(r.belowWords, 4), iw({0x11111111, 0x22222222, 3, 4}));
  EXPECT_EQ(firstWords(r.topWords, 1), fw({0}));
  EXPECT_EQ(r.structCount, 1);
}

TEST(GlvmHost, DerivativesOverwriteTheTop) {
  for (const auto& [op, slot] : {std::pair<int, int>{DFDX, gh::Dfdx}, {DFDY, gh::Dfdy}, {FWIDTH, gh::Fwidth}}) {
    SCOPED_TRACE(slot);
    HostRun r;
    // The operand is replaced where it stands, so the height stays 1 while its words change from
    // the coordinates to 10, 11, 12, 13.
    r.run([&](Assembler& a) { a.op(LOAD_LOCAL, {1}).op(op, {3}); });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.slot, slot);
    EXPECT_EQ(r.seen.a, fv({0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(r.seen.count, 1);
    EXPECT_EQ(r.seen.index, -1);
    EXPECT_EQ(r.seen.context, &r.seen);
    EXPECT_EQ(firstWords(r.topWords, 4), fw({10, 11, 12, 13}));
  }
}

TEST(GlvmHost, CallHostBuiltinsTakeTheirOperands) {
  // trace: type 7 (local 3), normal local 1.
  {
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {3}).op(LOAD_LOCAL, {1}).op(CALL_HOST, {275}); });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.slot, gh::Trace);
    EXPECT_EQ(r.seen.i0, 7);
    // Id 275 supplies only type and normal. The kind 22, the zero direction, the weight of ones
    // and the ior 1.44 are what the machine fills in by itself.
    EXPECT_EQ(r.seen.i1, 22);
    EXPECT_EQ(r.seen.a, fv({0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(r.seen.b, fv({0, 0, 0}));
    EXPECT_EQ(r.seen.c, fv({1, 1, 1}));
    EXPECT_EQ(r.seen.f0, 1.44f);
    EXPECT_EQ(firstWords(r.topWords, 4), fw({20, 21, 22, 23}));
  }
  {
    HostRun r;
    // Id 278 takes one more operand, the ior, so 2.5 replaces the default of 1.44 while the kind
    // stays 22.
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {3}).op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {2}).op(CALL_HOST, {278}); });
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.f0, 2.5f);
    EXPECT_EQ(r.seen.i1, 22);
    EXPECT_EQ(firstWords(r.topWords, 4), fw({20, 21, 22, 23}));
  }
  {
    // irradiance of normal local 1 with weight 2.5
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {2}).op(CALL_HOST, {276}); });
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.slot, gh::Irradiance);
    EXPECT_EQ(r.seen.a, fv({0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(r.seen.f0, 2.5f);
    EXPECT_EQ(firstWords(r.topWords, 3), fw({40, 41, 42}));
  }
  {
    // random sample: A = 7, B = 3 samples
    HostRun r;
    // This goes through the ordinary texture slot with a zero sampler, and A arrives as the third
    // coordinate, converted from the int 7 to a float.
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {3}).op(PUSH_INT_3).op(CALL_HOST, {277}); });
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.slot, gh::Texture);
    EXPECT_EQ(r.seen.a, fv({0, 0, 7}));
    EXPECT_EQ(r.seen.i0, 3);
    EXPECT_EQ(r.seen.i1, 3);
    EXPECT_EQ(r.seen.sampler, 0u);
    EXPECT_EQ(r.seen.count, 0);
    EXPECT_EQ(r.seen.control, 0);
    EXPECT_EQ(firstWords(r.topWords, 4), fw({0.5f, 1.5f, 2.5f, 3.5f}));
  }
  {
    // evalLight: light 7, position local 1, normal local 0 (as floats), the
    // struct global's block receives the result.
    HostRun r;
    r.run([](Assembler& a) {
      // Operands are pushed in the order light, position, normal, result struct. Position and
      // normal are the same local here.
      a.op(LOAD_LOCAL, {3}).op(LOAD_LOCAL, {1}).op(LOAD_LOCAL, {1}).op(LOAD_GLOBAL, {0}).op(CALL_HOST, {267});
      a.op(LOAD_GLOBAL, {0}).op(LOAD_MEMBER, {0, 0});
    });
    EXPECT_EQ(r.seen.slot, gh::EvalLight);
    EXPECT_EQ(r.seen.i0, 7);
    EXPECT_EQ(r.seen.a, fv({0.25f, 0.5f, 0.75f}));
    // The callback wrote into the global's own block, so the result is in the global without any
    // store instruction.
    EXPECT_EQ(r.seen.block, r.structBlock);
    EXPECT_EQ(r.structCount, 1);
  }
  {
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(CALL_HOST, {312}); });
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.slot, gh::TextureSize);
    EXPECT_EQ(r.seen.sampler, 0x2222222211111111ull);
    EXPECT_EQ(r.seen.count, 2);
    EXPECT_EQ(firstWords(r.topWords, 2), fw({64, 65}));
  }
  {
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_LOCAL, {0}).op(CALL_HOST, {311}); });
    EXPECT_EQ(r.seen.count, 1);
    EXPECT_EQ(firstWords(r.topWords, 1), fw({64}));
  }
  {
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {314}); });
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.seen.block, r.structBlock);
    EXPECT_EQ(r.topWords[0], bits(0.75f));
    EXPECT_EQ(r.structCount, 1);
  }
  {
    // trace from a struct: type at byte 8 (3.0's bits), kind at 12, weight
    // at 16, ior at 36, direction at 40, normal at 52.
    HostRun r;
    r.run([](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {317}); });
    EXPECT_EQ(r.height, 1);
    // Type and kind are taken as raw words, not converted, so the float 3.0 in the struct shows up
    // as its bit pattern.
    EXPECT_EQ(r.seen.i0, std::int32_t(bits(3)));
    EXPECT_EQ(r.seen.i1, std::int32_t(bits(4)));
    EXPECT_EQ(r.seen.c, fv({5, 6, 7}));
    EXPECT_EQ(r.seen.f0, 10.0f);
    EXPECT_EQ(r.seen.b, fv({11, 12, 13}));
    EXPECT_EQ(r.seen.a, fv({14, 15, 16}));
    EXPECT_EQ(firstWords(r.topWords, 4), fw({20, 21, 22, 23}));
    EXPECT_EQ(r.structCount, 1);
  }
}

TEST(GlvmHost, ClosuresConsumeTheirStruct) {
  // Ids and slots do not differ by one fixed offset: 302 maps to 56 but 304 to 57, and 374 to 58
  // but 376 to 59. The ids skipped in between are checked as not implemented in the next test.
  const std::pair<int, int> closures[] = {{297, 51}, {298, 52}, {299, 53}, {300, 54}, {301, 55}, {302, 56},
                                          {304, 57}, {374, 58}, {376, 59}, {377, 60}, {378, 61}};
  for (const auto& [id, slot] : closures) {
    SCOPED_TRACE(id);
    HostRun r;
    r.run([&](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {id}); });
    ASSERT_EQ(r.code, glvmerr::Halted);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(r.seen.slot, slot);
    EXPECT_EQ(r.seen.block, r.structBlock);
    EXPECT_EQ(r.seen.a, fv({1, 2}));
    EXPECT_EQ(r.structCount, 1);
  }
  // A struct without a block is not handed over, but still consumed.
  HostRun r;
  r.run([](Assembler& a) { a.op(PUSH_EMPTY).op(CALL_HOST, {297}); });
  EXPECT_EQ(r.seen.calls, 0);
  EXPECT_EQ(r.height, 0);
}

TEST(GlvmHost, IdsWithoutABuiltinAreNotImplemented) {
  // Nearly all of these sit right beside an id that works, such as 303 between 302 and 304, so a
  // range check one too wide would be caught.
  for (int id : {303, 268, 274, 279, 296, 305, 310, 313, 315, 316, 318, 373, 375, 266, 379, -1, 32767}) {
    SCOPED_TRACE(id);
    HostRun r;
    r.run([&](Assembler& a) { a.op(LOAD_GLOBAL, {0}).op(CALL_HOST, {id}); });
    EXPECT_EQ(r.code, glvmerr::NotImplemented);
    EXPECT_EQ(r.seen.calls, 0);
  }
}

TEST(GlvmHost, BuiltinVariableIdsOfOlderProgramsAreShifted) {
  // Id 390 of a version-3 program is variable 490, which no built-in
  // backs; 417 of a version-3 program is 517 (gl_FragCoord, slot 2). The
  // whole version word counts: 0x0103 is not below 4.
  struct Case {
    // Version 3 adds 100 to the id, so 417 becomes 517 and is found, while version 4 must name 517
    // itself.
    int version, id, code;
  } cases[] = {{3, 390, 8}, {4, 417, 8}, {3, 417, 18}, {0x0103, 417, 8}, {4, 517, 18}, {3, 381, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.id);
    GlobalsRun r;
    r.h.table.slot[2] = reinterpret_cast<void*>(+[](void* d, int, int, void*) { static_cast<float*>(d)[0] = 2.0f; });
    r.run([&](Assembler& a) { a.op(LOAD_BUILTIN, {c.id}); }, std::uint16_t(c.version));
    EXPECT_EQ(r.code, c.code);
    // Only a run expected to reach HALT has a loaded value on top to compare.
    if (c.code == 18) {
      EXPECT_EQ(r.top().f[0], 2.0f);
    }
  }
}
