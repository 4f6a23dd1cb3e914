// kalo-test: threads ShaderRunner
// A group's runner, prepared once for a context: each call gives what
// execute() gives, whatever ran on the context before it (other groups,
// other runners), on any number of threads at once; a group built again is
// not run by the runner of the old one; the budget still stops a shader
// that never ends.
#include "osltesting.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The machine code's shader (lean, no differentials), one the interpreter
// runs lean (a library function), and one with a branch (the full path).
const char* const kLiterals =
    "shader s(float k = 7, output color c = 0) { float s = u * 3 - 1, t = 1 - v / 2;"
    " c = (color(s, t, 1) * k - 3 + s * 2) * t / 10; }";
// Machine code that works in the int registers the output's place comes in.
const char* const kRemainders =
    "shader s(output color c = 0) { int i = int(u * 64), j = int(v * 64);"
    " c = color((i % 7) / 7.0, (j % 5) / 5.0, ((i + j) % 3) / 3.0); }";
const char* const kLibrary = "shader s(output color c = 0) { c = color(sin(u * 5), cos(v), u * v); }";
const char* const kBranch =
    "shader s(output color c = 0) { if (u > 0.5) c = color(u, 0, v); else c = color(sin(v), u, 1); }";

struct Groups : osltest::Group {
  OSL::ShaderGroupRef one(const char* source, float k = 7) {
    const bool takesK = std::strstr(source, "float k") != nullptr;
    if (!build(source, takesK ? std::vector<std::pair<std::string, std::vector<float>>>{{"k", {k}}}
                              : std::vector<std::pair<std::string, std::vector<float>>>{}))
      return nullptr;
    return group;
  }
  // The bits of c in ctx after the last execution there of g.
  std::vector<std::uint32_t> colour(OSL::ShadingContext& c, const OSL::ShaderGroup& g) {
    const OSL::ShaderSymbol* s = ss->find_symbol(g, OSL::ustring("c"));
    const void* p = ss->symbol_address(c, s);
    if (!p) return {};
    std::vector<std::uint32_t> out(3);
    std::memcpy(out.data(), p, 12);
    return out;
  }
  // What execute() gives on a context of its own.
  std::vector<std::uint32_t> expected(OSL::ShaderGroup& g, float u, float v) {
    OSL::ShadingContext* c = ss->get_context(info);
    OSL::ShaderGlobals g2 = osltest::flatGlobals(u, v);
    EXPECT_TRUE(ss->execute(c, g, g2));
    std::vector<std::uint32_t> r = colour(*c, g);
    ss->release_context(c);
    return r;
  }
};

TEST(ShaderRunner, EachCallGivesItsOwnValuesWhateverRanBefore) {
  Groups s;
  const OSL::ShaderGroupRef literals = s.one(kLiterals), other = s.one(kLiterals, 2), library = s.one(kLibrary),
                            branch = s.one(kBranch), remainders = s.one(kRemainders);
  // Two layers, the first lean: the runner runs both.
  ASSERT_TRUE(s.make({{"a", "surface a(output float f = 0) { f = u * 3 - v; }"},
                      {"b", "surface b(float x = 0, output color c = 0) { c = color(x, u, 1) * 2; }"}},
                     {{"a", "f", "b", "x"}}));
  const OSL::ShaderGroupRef layers = s.group;
  ASSERT_TRUE(literals && other && library && branch && layers && remainders) << s.handler.all();
  OSL::ShadingContext* second = s.ss->get_context(s.info);
  struct Use {
    const char* what;
    OSL::ShaderGroupRef group;
    OSL::ShadingContext* ctx;
    OSL::ShaderRunner runner;
  } uses[] = {
      {"machine code", literals, s.ctx, {}},
      {"machine code, other values", other, s.ctx, {}},
      {"machine code of ints", remainders, s.ctx, {}},
      {"interpreter, lean", library, s.ctx, {}},
      {"full path", branch, s.ctx, {}},
      {"machine code, second context", literals, second, {}},
      {"two layers", layers, s.ctx, {}},
  };
  for (Use& u : uses) {
    u.runner = s.ss->prepare(u.ctx, u.group);
    u.runner.copyOut(s.ss->find_symbol(*u.group, OSL::ustring("c")));
    EXPECT_TRUE(u.runner.runs(u.group.get())) << u.what;
    EXPECT_FALSE(u.runner.runs(nullptr)) << u.what;
  }
  EXPECT_FALSE(uses[0].runner.runs(other.get())) << "a runner runs its own group alone";
  // Each use after every other, and twice in a row, at points of its own.
  int call = 0;
  for (int round = 0; round < 3; round++)
    for (Use& u : uses)
      for (int again = 0; again < 2; again++, call++) {
        const float x = 0.037f * static_cast<float>(call), y = 1.0f - 0.021f * static_cast<float>(call);
        OSL::ShaderGlobals sg = osltest::flatGlobals(x, y);
        sg.Ci = reinterpret_cast<OSL::ClosureColor*>(&sg);  // what a last execution may leave
        // Every other call with its colour copied out, first or second.
        const bool into = (again + round) % 2 == 1;
        std::uint32_t out[3] = {1, 2, 3};
        ASSERT_TRUE(into ? u.runner.runInto(sg, reinterpret_cast<float*>(out)) : u.runner.run(sg)) << u.what;
        EXPECT_EQ(sg.context, u.ctx) << u.what;
        EXPECT_EQ(sg.Ci, nullptr) << u.what;
        const std::vector<std::uint32_t> want = s.expected(*u.group, x, y);
        EXPECT_EQ(s.colour(*u.ctx, *u.group), want) << u.what << " call " << call;
        if (into) {
          EXPECT_EQ(std::vector<std::uint32_t>(out, out + 3), want) << u.what << " call " << call;
        }
      }
  // A group the context was told of without running it (execute with run
  // false) leaves the context's values to the runner's group; its symbols
  // are read again after the runner's call.
  OSL::ShaderGlobals sg = osltest::flatGlobals(0.3f, 0.6f);
  ASSERT_TRUE(uses[0].runner.run(sg));
  ASSERT_TRUE(s.ss->execute(s.ctx, *other, sg, false));
  ASSERT_TRUE(uses[0].runner.run(sg));
  EXPECT_EQ(s.colour(*s.ctx, *literals), s.expected(*literals, 0.3f, 0.6f));
  // No copy of what is not a triple of the runner's group: out is left.
  ASSERT_TRUE(s.build("shader s(output float f = 0, output color c = 0) { f = u * 2; c = color(v); }"));
  const OSL::ShaderGroupRef floats = s.group;
  for (const auto& [what, sym] : {std::pair{"none", static_cast<const OSL::ShaderSymbol*>(nullptr)},
                                  {"a float", s.ss->find_symbol(*floats, OSL::ustring("f"))},
                                  {"another group's colour", s.ss->find_symbol(*literals, OSL::ustring("c"))}}) {
    OSL::ShaderRunner r = s.ss->prepare(s.ctx, floats);
    r.copyOut(sym);
    for (int k = 0; k < 2; k++) {
      float out[3] = {-1, -2, -3};
      ASSERT_TRUE(r.runInto(sg, out)) << what;
      EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-1, -2, -3})) << what << " " << k;
    }
  }
  // A temporary asked for by name is copied as execute() leaves it, though
  // the machine code keeps some temporaries in registers only.
  {
    OSL::ShaderRunner r = s.ss->prepare(s.ctx, literals);
    int copied = 0;
    for (int t = 1; t <= 12; t++) {
      const OSL::ShaderSymbol* sym = s.ss->find_symbol(*literals, OSL::ustring("$tmp" + std::to_string(t)));
      if (!sym) continue;
      const OSL::TypeDesc td = s.ss->symbol_typedesc(sym);
      if (td.basetype != OSL::TypeDesc::FLOAT || td.aggregate != 3 || td.arraylen != 0) continue;
      r.copyOut(sym);
      for (const float x : {0.3f, 0.7f}) {
        OSL::ShaderGlobals at = osltest::flatGlobals(x, 1 - x);
        std::uint32_t out[3] = {1, 2, 3};
        ASSERT_TRUE(r.runInto(at, reinterpret_cast<float*>(out)));
        OSL::ShadingContext* c = s.ss->get_context(s.info);
        ASSERT_TRUE(s.ss->execute(c, *literals, at));
        std::uint32_t want[3];
        std::memcpy(want, s.ss->symbol_address(*c, sym), 12);
        s.ss->release_context(c);
        EXPECT_EQ(std::vector<std::uint32_t>(out, out + 3), std::vector<std::uint32_t>(want, want + 3))
            << "$tmp" << t << " at " << x;
      }
      copied++;
    }
    EXPECT_GT(copied, 0) << "the literals' shader has temporary triples";
  }
  // A runner made of nothing runs nothing.
  OSL::ShaderRunner none = s.ss->prepare(nullptr, literals);
  EXPECT_FALSE(none.run(sg));
  EXPECT_FALSE(OSL::ShaderRunner().run(sg));
  s.ss->release_context(second);
}

// runIntoHeld gives what runInto gives where the runner's last call was
// the last thing on the context and the record; where the context's state
// holds another stream's values (a caller that broke that) it still takes
// the full way, which writes the record's fields.
TEST(ShaderRunner, HeldRecordsGiveWhatRunIntoGives) {
  Groups s;
  const OSL::ShaderGroupRef literals = s.one(kLiterals), remainders = s.one(kRemainders), library = s.one(kLibrary);
  ASSERT_TRUE(literals && remainders && library) << s.handler.all();
  for (const auto& g : {literals, remainders}) {
    OSL::ShaderRunner r = s.ss->prepare(s.ctx, g);
    r.copyOut(s.ss->find_symbol(*g, OSL::ustring("c")));
    OSL::ShaderGlobals sg = osltest::flatGlobals(0.5f, 0.5f);
    float first[3];
    ASSERT_TRUE(r.runInto(sg, first));
    const OSL::ShaderGlobals held = sg;
    for (int call = 0; call < 6; call++) {
      const float x = 0.11f * static_cast<float>(call), y = 0.9f - 0.13f * static_cast<float>(call);
      sg.u = x;
      sg.v = y;
      if (call == 3) {
        // Another group run on the context.
        OSL::ShaderGlobals other = osltest::flatGlobals(x, y);
        ASSERT_TRUE(s.ss->execute(s.ctx, *library, other));
        sg.context = nullptr;
        sg.renderer = nullptr;
        sg.Ci = reinterpret_cast<OSL::ClosureColor*>(&sg);
      }
      std::uint32_t out[3] = {1, 2, 3};
      ASSERT_TRUE(r.runIntoHeld(sg, reinterpret_cast<float*>(out)));
      const std::vector<std::uint32_t> want = s.expected(*g, x, y);
      EXPECT_EQ(std::vector<std::uint32_t>(out, out + 3), want) << "call " << call;
      EXPECT_EQ(s.colour(*s.ctx, *g), want) << "call " << call;
      EXPECT_EQ(sg.context, held.context) << "call " << call;
      EXPECT_EQ(sg.renderer, held.renderer) << "call " << call;
      EXPECT_EQ(sg.Ci, nullptr) << "call " << call;
    }
  }
}

// A group built again is another group: the runner of the old one does not
// run it, and still runs its own, which it keeps alive.
TEST(ShaderRunner, AGroupBuiltAgainIsNotRunByTheOldRunner) {
  Groups s;
  OSL::ShaderGroupRef first = s.one(kLiterals, 7);
  ASSERT_TRUE(first) << s.handler.all();
  const std::vector<std::uint32_t> firstAt = s.expected(*first, 0.25f, 0.5f);
  OSL::ShaderRunner old = s.ss->prepare(s.ctx, first);
  OSL::ShaderGlobals sg = osltest::flatGlobals(0.25f, 0.5f);
  ASSERT_TRUE(old.run(sg));
  const OSL::ShaderGroup* was = first.get();
  OSL::ShaderGroupRef second = s.one(kLiterals, 3);
  ASSERT_TRUE(second);
  first.reset();  // the host keeps the new group alone
  EXPECT_FALSE(old.runs(second.get()));
  EXPECT_TRUE(old.runs(was));
  const std::vector<std::uint32_t> secondAt = s.expected(*second, 0.25f, 0.5f);
  ASSERT_NE(firstAt, secondAt);
  OSL::ShaderRunner fresh = s.ss->prepare(s.ctx, second);
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(fresh.run(sg));
    EXPECT_EQ(s.colour(*s.ctx, *second), secondAt) << k;
    ASSERT_TRUE(old.run(sg));
    EXPECT_EQ(s.colour(*s.ctx, *was), firstAt) << k;
  }
}

// A shader the interpreter runs whole (a branch): each call sees no message
// an earlier call left and the names of its own layer and group.
TEST(ShaderRunner, ACallSeesItsOwnMessagesAndNames) {
  Groups s;
  ASSERT_TRUE(s.make({{"first",
                       "surface f(output color c = 0) { if (u > 0.5) setmessage(\"m\", 1.0);"
                       " float got = 0; getmessage(\"m\", got); string n = \"\";"
                       " getattribute(\"shader:layername\", n); c = color(got, n == \"first\", v); }"}},
                     {}));
  const OSL::ShaderGroupRef first = s.group;
  ASSERT_TRUE(s.make({{"second",
                       "surface g(output color c = 0) { string n = \"\";"
                       " getattribute(\"shader:layername\", n); c = color(0, n == \"second\", 2); }"}},
                     {}));
  const OSL::ShaderGroupRef second = s.group;
  ASSERT_TRUE(first && second) << s.handler.all();
  OSL::ShaderRunner a = s.ss->prepare(s.ctx, first), b = s.ss->prepare(s.ctx, second);
  const struct {
    OSL::ShaderRunner* runner;
    const OSL::ShaderGroupRef* group;
    float u;
  } calls[] = {{&a, &first, 0.75f}, {&a, &first, 0.25f}, {&b, &second, 0.5f}, {&a, &first, 0.75f},
               {&b, &second, 0.5f}, {&a, &first, 0.25f}, {&a, &first, 0.25f}};
  for (const auto& c : calls) {
    OSL::ShaderGlobals sg = osltest::flatGlobals(c.u, 0.5f);
    ASSERT_TRUE(c.runner->run(sg));
    EXPECT_EQ(s.colour(*s.ctx, **c.group), s.expected(**c.group, c.u, 0.5f)) << c.u;
  }
  EXPECT_EQ(s.floats("c"), (std::vector<float>{0, 1, 0.5f})) << "no message at u 0.25, the layer's own name";
}

TEST(ShaderRunner, TheBudgetStopsAShaderThatNeverEnds) {
  Groups s;
  ASSERT_TRUE(s.build("surface l(output int n = 0) { while (1) n = n + 1; }")) << s.handler.all();
  OSL::ShaderRunner r = s.ss->prepare(s.ctx, s.group);
  OSL::ShaderGlobals sg = osltest::flatGlobals();
  for (const int limit : {0, 5000, 0}) {
    if (limit) s.ss->attribute("max_operations", limit);
    const std::size_t before = s.handler.messages.size();
    ASSERT_TRUE(r.run(sg));
    EXPECT_EQ(s.handler.messages.size(), before + 1);
    EXPECT_NE(s.handler.all().find("too many operations"), std::string::npos);
    const float n = s.floats("n")[0];
    EXPECT_GT(n, 1000.0f) << limit;
    if (limit) {
      EXPECT_LT(n, 5000.0f);
    }
    if (limit) s.ss->attribute("max_operations", 0);  // the default again
  }
}

// Threads, each with a context and runners of its own for two groups of
// one shading system, alternating: every call gives the bits execute()
// gives at its point.
TEST(ShaderRunner, RunnersOnManyThreadsEachGiveTheirCallsValues) {
  Groups s;
  const OSL::ShaderGroupRef a = s.one(kLiterals), b = s.one(kLibrary);
  ASSERT_TRUE(a && b) << s.handler.all();
  constexpr int kThreads = 8, kPoints = 64, kRounds = 40;
  std::vector<std::vector<std::uint32_t>> want[2];
  for (int g = 0; g < 2; g++)
    for (int p = 0; p < kPoints; p++)
      want[g].push_back(s.expected(g ? *b : *a, 0.013f * static_cast<float>(p), 0.5f + 0.007f * p));
  std::vector<int> wrong(kThreads, 0);
  std::vector<OSL::PerThreadInfo*> infos(kThreads);
  std::vector<OSL::ShadingContext*> ctxs(kThreads);
  for (int t = 0; t < kThreads; t++) {
    infos[static_cast<std::size_t>(t)] = s.ss->create_thread_info();
    ctxs[static_cast<std::size_t>(t)] = s.ss->get_context(infos[static_cast<std::size_t>(t)]);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      OSL::ShadingContext* c = ctxs[static_cast<std::size_t>(t)];
      OSL::ShaderRunner runners[2] = {s.ss->prepare(c, a), s.ss->prepare(c, b)};
      for (int round = 0; round < kRounds; round++)
        for (int p = 0; p < kPoints; p++) {
          const int point = (p * 7 + t * 13 + round) % kPoints;
          const int g = (p + t + round) % 3 == 0 ? 1 : 0;
          OSL::ShaderGlobals sg = osltest::flatGlobals(0.013f * static_cast<float>(point), 0.5f + 0.007f * point);
          runners[g].run(sg);
          if (s.colour(*c, g ? *b : *a) != want[g][static_cast<std::size_t>(point)])
            wrong[static_cast<std::size_t>(t)]++;
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
    s.ss->release_context(ctxs[static_cast<std::size_t>(t)]);
    s.ss->destroy_thread_info(infos[static_cast<std::size_t>(t)]);
  }
}

}  // namespace
