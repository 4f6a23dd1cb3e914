// Damaged scene files: every one gives a clear error that names what is
// wrong, never a crash and never a partly loaded scene.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {
using hosttest::HostFixture;

class DamagedScene : public HostFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostFixture::SetUp());
    ReferenceTarget* m = create("KaloTestMtl", "paint");
    ReferenceTarget* t = create("KaloTestTex", "grain");
    block(m)->SetValue(idOf(m, "texmapParam"), 0, static_cast<Texmap*>(static_cast<MtlBase*>(t)));
    block(m)->SetValue(idOf(m, "stringParam"), 0, u"some text");
    ASSERT_EQ(kalohost::SaveSceneToBytes(scene, good), "");
    scene.Clear();
  }
  // Offset of the first chunk with `id` at or after `from` (chunk headers
  // are 2 bytes of id, 4 of length).
  size_t findChunk(USHORT id, size_t from = 8) {
    for (size_t i = from; i + 6 <= good.size(); ++i)
      if (good[i] == (id & 0xFF) && good[i + 1] == (id >> 8)) return i;
    return std::string::npos;
  }
  std::vector<unsigned char> good;
};

TEST_F(DamagedScene, TheUndamagedFileLoads) {
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, good), "");
  EXPECT_EQ(scene.Count(), 2);
}

TEST_F(DamagedScene, EveryTruncationFailsCleanly) {
  // Cutting the file anywhere leaves an incomplete chunk or a missing part.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(n));
    const std::string err = kalohost::LoadSceneFromBytes(scene, cut);
    ASSERT_FALSE(err.empty()) << "cut at " << n;
    ASSERT_EQ(scene.Count(), 0) << "cut at " << n;
  }
}

TEST_F(DamagedScene, TableOfDamagedFiles) {
  const size_t objects = findChunk(0x0300);
  const size_t classes = findChunk(0x0200);
  const size_t firstObject = findChunk(0x0301, objects + 6);
  const size_t firstData = findChunk(0x0303, firstObject + 6);
  const size_t firstRefs = findChunk(0x0304, firstData + 6);
  const size_t firstClass = findChunk(0x0201, classes + 6);
  ASSERT_NE(objects, std::string::npos);
  ASSERT_NE(firstRefs, std::string::npos);
  auto setU32 = [](std::vector<unsigned char>& b, size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto getU32 = [](const std::vector<unsigned char>& b, size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  // A copy of the chunk at `at` placed right after it, the lengths of the
  // chunks around it (`outer`) grown to hold it.
  auto repeatChunk = [&](std::vector<unsigned char>& b, size_t at, std::initializer_list<size_t> outer) {
    const size_t size = 6 + getU32(b, at + 2);
    const std::vector<unsigned char> copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + size));
    b.insert(b.begin() + static_cast<long>(at + size), copy.begin(), copy.end());
    for (size_t o : outer) setU32(b, o + 2, getU32(b, o + 2) + static_cast<std::uint32_t>(size));
  };
  const size_t firstRoot = findChunk(0x0101);
  const size_t secondRoot = firstRoot + 6 + getU32(good, firstRoot + 2);
  const size_t firstHeader = firstObject + 6;
  ASSERT_EQ(good[firstHeader], 0x02);
  // Objects in file order: #0 "paint", #1 its block, #2 "grain", #3 its block.
  ASSERT_EQ(getU32(good, firstRoot + 6), 0u);
  const size_t secondObject = firstObject + 6 + getU32(good, firstObject + 2);
  const size_t blockRefs = findChunk(0x0304, findChunk(0x0303, secondObject + 6) + 6);
  // The value count of a parameter of paint's block, found by its id and type.
  auto countOf = [&](const char* name) {
    scene.Clear();
    ReferenceTarget* m = create("KaloTestMtl", "probe");
    const std::int32_t head[2] = {idOf(m, name), block(m)->GetParameterType(idOf(m, name))};
    scene.Clear();
    for (size_t i = secondObject; i + 18 <= good.size(); ++i)
      if (good[i] == 0x02 && good[i + 1] == 0 && std::memcmp(&good[i + 6], head, sizeof head) == 0) return i + 6 + 8;
    ADD_FAILURE() << "no parameter " << name;
    return size_t{0};
  };
  const size_t mtlTabCount = countOf("mtlTab");
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* expect;  // a part of the error text
  };
  const Case cases[] = {
      {"wrong magic", [](auto& b) { b[0] = 'X'; }, "not a scene file"},
      {"future version", [&](auto& b) { setU32(b, 4, 99); }, "version 99"},
      {"object list claims more than the file holds",
       [&](auto& b) { setU32(b, objects + 2, getU32(b, objects + 2) + 1000); }, "claims"},
      {"object data claims more than its object holds",
       [&](auto& b) { setU32(b, firstData + 2, getU32(b, firstData + 2) + 64); }, "object"},
      {"object data claims less than it holds", [&](auto& b) { setU32(b, firstData + 2, 3); }, "object \"paint\""},
      {"class no plug-in provides", [&](auto& b) { setU32(b, firstClass + 6 + 4, 0x12345678); },
       "no loaded plug-in provides this class"},
      {"reference to an object not in the file", [&](auto& b) { setU32(b, firstRefs + 6 + 4, 77); },
       "names object #77"},
      {"too many references", [&](auto& b) { setU32(b, firstRefs + 6, 1000000); }, "damaged reference list"},
      {"reference loop (material to itself)", [&](auto& b) { setU32(b, firstRefs + 6 + 4, 0); }, "reference loop"},
      {"object out of order", [&](auto& b) { setU32(b, findChunk(0x0302, firstObject) + 6, 5); }, "out of order"},
      {"chunk header cut off", [&](auto& b) { b.resize(b.size() - 3); }, ""},
      {"an object with two headers",
       [&](auto& b) {
         repeatChunk(b, firstHeader, {objects, firstObject});
       },
       ".dlt\"): two headers"},
      {"an object whose data is given twice",
       [&](auto& b) {
         repeatChunk(b, firstData, {objects, firstObject});
       },
       "its data is given twice"},
      {"an object whose references are given twice",
       [&](auto& b) {
         repeatChunk(b, firstRefs, {objects, firstObject});
       },
       "its references are given twice"},
      {"a negative reference other than none",
       [&](auto& b) { setU32(b, firstRefs + 6 + 4, static_cast<std::uint32_t>(-5)); }, "names object #-5"},
      {"two scene objects of one name",
       [&](auto& b) {
         ASSERT_EQ(getU32(b, firstRoot + 2), getU32(b, secondRoot + 2));  // "paint" and "grain": as long
         std::memcpy(&b[secondRoot + 6 + 4], &b[firstRoot + 6 + 4], getU32(b, firstRoot + 2) - 4);
       },
       "two scene objects are named \"paint\""},
      // The orphan pass would delete the material and leave its block, still
      // pointing at it, in the scene.
      {"a root names its material's parameter block (bit 0 of its index flipped)",
       [&](auto& b) { b[firstRoot + 6] ^= 1; }, "scene object \"paint\" names object #1, a parameter block"},
      {"a map reference of the material names a parameter block", [&](auto& b) { setU32(b, firstRefs + 6 + 8, 3); },
       "reference 1 to object #3 (ParamBlock2"},
      {"a map reference of a block names a parameter block", [&](auto& b) { setU32(b, blockRefs + 6 + 8, 3); },
       "object #1 (ParamBlock2"},
      {"a material holds the map's parameter block", [&](auto& b) { setU32(b, firstRefs + 6 + 4, 3); },
       "reference 0 must be its parameter block 0, the file gives object #3 (ParamBlock2"},
      {"a block's reference to any object holds the map's block",
       [&](auto& b) { setU32(b, blockRefs + 6 + 4 + 3 * 4, 3); },
       "object #3 (ParamBlock2, class (0x00000082, 0x00000000) of module \"host\"): is held by two objects"},
      {"a material without its parameter block",
       [&](auto& b) { setU32(b, firstRefs + 6 + 4, static_cast<std::uint32_t>(-1)); },
       "reference 0 must be its parameter block 0, the file gives none"},
      {"a material's block slot holding a map", [&](auto& b) { setU32(b, firstRefs + 6 + 4, 2); },
       "reference 0 must be its parameter block 0, the file gives object \"grain\""},
      {"a root name with a NUL inside", [&](auto& b) { b[firstRoot + 6 + 4 + 2] = 0; }, "holds a NUL before its end"},
      {"a tab of references longer than the file", [&](auto& b) { setU32(b, mtlTabCount, 1u << 20); },
       "claims 1048576 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bad = good;
    c.damage(bad);
    const std::string err = kalohost::LoadSceneFromBytes(scene, bad);
    EXPECT_FALSE(err.empty());
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    EXPECT_EQ(scene.Count(), 0);
  }
  // The rows above that name a reference being refused say so.
  std::vector<unsigned char> bad = good;
  setU32(bad, blockRefs + 6 + 8, 3);
  EXPECT_NE(kalohost::LoadSceneFromBytes(scene, bad).find("is refused"), std::string::npos);
}

// The material's reference list given with `count` entries (its first ones,
// then none), the chunks around it resized to match.
static std::vector<unsigned char> withReferenceCount(const std::vector<unsigned char>& good, std::uint32_t count,
                                                     size_t objects, size_t firstObject, size_t firstRefs) {
  auto getU32 = [](const std::vector<unsigned char>& b, size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  auto setU32 = [](std::vector<unsigned char>& b, size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  std::vector<unsigned char> b = good;
  const std::uint32_t had = getU32(b, firstRefs + 6);
  const auto end = static_cast<long>(firstRefs + 6 + 4 + 4 * had);
  if (count < had) {
    b.erase(b.begin() + end - 4 * static_cast<long>(had - count), b.begin() + end);
  } else {
    const std::vector<unsigned char> none(4 * (count - had), 0xFF);
    b.insert(b.begin() + end, none.begin(), none.end());
  }
  const auto delta = static_cast<std::uint32_t>(4 * (static_cast<std::int64_t>(count) - had));
  setU32(b, firstRefs + 6, count);
  for (size_t chunk : {firstRefs, firstObject, objects}) setU32(b, chunk + 2, getU32(b, chunk + 2) + delta);
  return b;
}

TEST_F(DamagedScene, AFileWithFewerReferencesThanTheClassNowHasLoads) {
  // Saved before the class grew its second reference: the first is loaded,
  // the second keeps what the material made (none); one more than the
  // class has is damage.
  const size_t objects = findChunk(0x0300);
  const size_t firstObject = findChunk(0x0301, objects + 6);
  const size_t firstRefs = findChunk(0x0304, findChunk(0x0303, firstObject + 6) + 6);
  std::uint32_t had = 0;
  std::memcpy(&had, &good[firstRefs + 6], 4);
  ASSERT_EQ(had, 2u);

  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, withReferenceCount(good, 1, objects, firstObject, firstRefs)), "");
  ASSERT_EQ(scene.Count(), 2);
  auto* paint = dynamic_cast<Mtl*>(scene.Find(u"paint"));
  ASSERT_NE(paint, nullptr);
  ASSERT_NE(block(paint), nullptr);
  EXPECT_EQ(paint->GetReference(1), nullptr);
  // The loaded block is the file's: its map is the loaded "grain".
  EXPECT_EQ(static_cast<ReferenceTarget*>(block(paint)->GetTexmap(idOf(paint, "texmapParam"), 0)),
            scene.Find(u"grain"));
  scene.Clear();

  const std::string err =
      kalohost::LoadSceneFromBytes(scene, withReferenceCount(good, 3, objects, firstObject, firstRefs));
  EXPECT_NE(err.find("has 2 references, the file gives 3"), std::string::npos) << err;
  EXPECT_EQ(scene.Count(), 0);
}

TEST_F(DamagedScene, ValuesOutOfRangeOrNotFiniteLoadRepairedWithAMessage) {
  // Distinct saved values, found again in the file's bytes.
  scene.Clear();
  ReferenceTarget* m = create("KaloTestMtl", "paint");
  block(m)->SetValue(idOf(m, "intParam"), 0, 77);
  block(m)->SetValue(idOf(m, "floatParam"), 0, 6.125f);
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, good), "");
  scene.Clear();
  auto replace = [](std::vector<unsigned char>& b, auto from, auto to) {
    for (size_t i = 0; i + sizeof from <= b.size(); ++i)
      if (std::memcmp(&b[i], &from, sizeof from) == 0) {
        std::memcpy(&b[i], &to, sizeof to);
        return;
      }
    ADD_FAILURE() << "value not found";
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* param;
    float value;
    const char* message;
  };
  const Case cases[] = {
      {"an int far above its range", [&](auto& b) { replace(b, 77, 1000000); }, "intParam", 100.0f,
       "object \"paint\" (#0, KaloTestMtl, class (0x"},
      {"an int below its range", [&](auto& b) { replace(b, 77, -6); }, "intParam", -5.0f,
       "-6 lies outside its range -5 to 100"},
      {"a float that is no number", [&](auto& b) { replace(b, 6.125f, std::numeric_limits<float>::quiet_NaN()); },
       "floatParam", 0.5f, "parameter \"floatParam\": a value that is not a finite number is replaced by the default"},
      {"an infinite float", [&](auto& b) { replace(b, 6.125f, std::numeric_limits<float>::infinity()); }, "floatParam",
       0.5f, "not a finite number"},
      {"a float above its range", [&](auto& b) { replace(b, 6.125f, 12.0f); }, "floatParam", 10.0f,
       "parameter \"floatParam\": 12 lies outside its range 0 to 10; 10 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bad = good;
    c.damage(bad);
    std::vector<std::string> messages;
    ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bad, &messages), "");
    ReferenceTarget* loaded = scene.Find(u"paint");
    ASSERT_NE(loaded, nullptr);
    const ParamID id = idOf(loaded, c.param);
    const float got = PBKindOf(block(loaded)->GetParameterType(id)) == PBKind::Int
                          ? static_cast<float>(block(loaded)->GetInt(id))
                          : block(loaded)->GetFloat(id);
    EXPECT_EQ(got, c.value);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(c.param), std::string::npos) << messages[0];
    scene.Clear();
  }
  std::vector<std::string> messages;
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, good, &messages), "");
  EXPECT_TRUE(messages.empty());
}

TEST_F(DamagedScene, RandomDamageFailsCleanlyOrLoadsSaneValues) {
  // Every parameter kind, references, a tab of references and an owner's
  // reference; a few hundred seeded mutations of it.
  std::string description;
  ASSERT_EQ(kalohost::ReadFile(std::string(KALO_FIXTURE_DIR) + "/allparams.json", description), "");
  ASSERT_EQ(kalohost::BuildScene(scene, description), "");
  std::vector<unsigned char> rich;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, rich), "");
  scene.Clear();
  int loaded = 0;
  ASSERT_NO_FATAL_FAILURE(hosttest::loadRandomDamage(scene, rich, 13, 400, loaded));
  // Damage in values and padding loads; the loop must reach that path.
  EXPECT_GT(loaded, 0);
}

TEST_F(DamagedScene, AMissingDeliverableIsNamedWithTheObject) {
  loader.UnloadAll();
  const std::string err = kalohost::LoadSceneFromBytes(scene, good);
  EXPECT_NE(err.find("object \"paint\""), std::string::npos) << err;
  EXPECT_NE(err.find("kalotestmtl"), std::string::npos) << err;
  EXPECT_NE(err.find("no loaded plug-in provides this class"), std::string::npos) << err;
  EXPECT_EQ(scene.Count(), 0);
}

TEST_F(DamagedScene, AFileThatCannotBeReadIsNamedWithWhy) {
  const std::string missing = hosttest::tempPath("no such scene.kscn");
  const std::string folder = ::testing::TempDir();
  // A pipe no one writes to would stall a reader that waits on it; the
  // endless device would fill memory.
  const std::string fifo = hosttest::tempPath("pipe.kscn");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zeroLink = hosttest::tempPath("zero.kscn");
  std::remove(zeroLink.c_str());
  ASSERT_EQ(symlink("/dev/zero", zeroLink.c_str()), 0);
  const struct {
    std::string path;
    const char* expect;
  } cases[] = {{missing, "cannot open"},
               {folder, "cannot read"},
               {fifo, "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {zeroLink, "not a regular file"}};
  for (const auto& c : cases) {
    const std::string err = kalohost::LoadScene(scene, c.path);
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_EQ(scene.Count(), 0);
  }
  std::remove(fifo.c_str());
  std::remove(zeroLink.c_str());
}

TEST(ChunkStreams, NestedUnknownSkippedShortReadAndFailedWriteReported) {
  MemorySave s;
  s.BeginChunk(0x10);
  s.BeginChunk(0x11);
  const std::int32_t v = 42;
  ULONG n = 0;
  s.Write(&v, 4, &n);
  s.EndChunk();
  s.BeginChunk(0x99);  // unknown to the reader below
  s.Write("abcdef", 6, &n);
  s.EndChunk();
  s.BeginChunk(0x12);
  s.EndChunk();
  s.EndChunk();
  ASSERT_TRUE(s.Balanced());
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  EXPECT_EQ(l.CurChunkID(), 0x10);
  std::vector<USHORT> seen;
  IOResult r;
  while ((r = l.OpenChunk()) == IO_OK) {
    seen.push_back(l.CurChunkID());
    if (l.CurChunkID() == 0x11) {
      std::int32_t x = 0;
      EXPECT_EQ(l.Read(&x, 4, &n), IO_OK);
      EXPECT_EQ(x, 42);
      std::int32_t y = 0;
      EXPECT_EQ(l.Read(&y, 4, &n), IO_ERROR);  // past the chunk's end
      EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(l.CloseChunk(), IO_OK);  // skips what was not read
  }
  EXPECT_EQ(r, IO_END);
  EXPECT_EQ(seen, (std::vector<USHORT>{0x11, 0x99, 0x12}));
  EXPECT_EQ(l.CloseChunk(), IO_OK);
  EXPECT_EQ(l.OpenChunk(), IO_END);

  MemorySave f;
  f.FailWritesAfter(1);
  EXPECT_EQ(f.Write(&v, 4, &n), IO_OK);
  EXPECT_EQ(f.Write(&v, 4, &n), IO_ERROR);
  EXPECT_EQ(n, 0u);
}
}  // namespace

namespace {
using SceneOwnership = HostFixture;

// The handles of every node the scene reaches.
std::vector<ULONG> nodeHandles(kalohost::Scene& scene) {
  std::vector<ULONG> out;
  for (ReferenceTarget* t : kalohost::CollectObjects(scene))
    if (auto* n = dynamic_cast<INode*>(t)) out.push_back(n->GetHandle());
  return out;
}
}  // namespace

// A node referenced from below itself in the tree (a camera looking at its
// own parent, a light excluding the node it hangs under, any node looking
// at the scene's root) is held by a node it owns: dropped only when nothing
// references it, such a tree was never freed, nor anything its nodes held.
// Each tree goes with its scene, built, loaded or loaded from a file whose
// references were changed to point at the root.
TEST_F(SceneOwnership, ANodeTreeHeldFromBelowGoesWithTheScene) {
  struct Case {
    const char* what;
    const char* json;
    bool targetTheRoot;
  } cases[] = {
      {"a camera looks at its parent", R"({"objects": [{"name": "lens", "class": "TargetCamera"}],
        "nodes": [{"name": "aim"}, {"name": "camera", "object": "lens", "parent": "aim", "target": "aim"}]})",
       false},
      {"a light excludes its parent", R"({"objects": [{"name": "lamp", "class": "OmniLight",
        "exclude": {"nodes": ["wall"]}}],
        "nodes": [{"name": "wall"}, {"name": "lamp", "object": "lamp", "parent": "wall"}]})",
       false},
      {"a node looks at the root", R"({"objects": [{"name": "lens", "class": "TargetCamera"}],
        "nodes": [{"name": "camera", "object": "lens"}]})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(kalohost::BuildScene(scene, c.json), "");
    if (c.targetTheRoot) scene.FindNode(u"camera")->SetTargetNodePair(scene.RootNode());
    std::vector<unsigned char> bytes;
    ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
    const std::vector<ULONG> built = nodeHandles(scene);
    ASSERT_GE(built.size(), 2u);
    scene.Clear();
    for (ULONG h : built) EXPECT_EQ(GetINodeByHandle(h), nullptr) << "built node " << h << " outlived its scene";
    ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
    const std::vector<ULONG> loaded = nodeHandles(scene);
    ASSERT_EQ(loaded.size(), built.size());
    scene.Clear();
    for (ULONG h : loaded) EXPECT_EQ(GetINodeByHandle(h), nullptr) << "loaded node " << h << " outlived its scene";
  }
}

// The reader's walks (and those of its callers) recurse per level, so the
// nesting is checked on the text, strings left out, before it is parsed.
TEST(DescriptionNesting, IsBoundedOnTheTextAndNamesTheLine) {
  const int bound = kalohost::kMaxDescriptionDepth;
  struct Case {
    const char* what;
    std::string text;
    std::string says;  // empty: taken
  } cases[] = {
      {"arrays to the bound", std::string(bound, '[') + std::string(bound, ']'), ""},
      {"one past the bound", std::string(bound + 1, '[') + std::string(bound + 1, ']'), "line 1: "},
      {"objects past the bound on line 3",
       "\n\n" +
           [&] {
             std::string s;
             for (int i = 0; i <= bound; i++) s += "{\"k\":";
             return s + "0" + std::string(bound + 1, '}');
           }(),
       "line 3: "},
      {"brackets in a string", "[\"" + std::string(100000, '[') + "\"]", ""},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(100000, '{') + "\"]", ""},
      {"closers before openers do not lend depth", std::string(1000, ']') + std::string(bound + 1, '['), "line 1: "},
      {"100,000 deep", std::string(100000, '[') + std::string(100000, ']'), "line 1: "},
  };
  for (const Case& c : cases) {
    const std::string why = kalohost::CheckDescriptionNesting(c.text);
    if (c.says.empty()) {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_EQ(why, c.says + "arrays and objects nest deeper than " + std::to_string(bound) + " levels") << c.what;
    }
  }
  kalohost::Scene scene;
  const std::string deep = R"({"objects": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(kalohost::BuildScene(scene, deep),
            "the scene description: line 1: arrays and objects nest deeper than " + std::to_string(bound) + " levels");
}
