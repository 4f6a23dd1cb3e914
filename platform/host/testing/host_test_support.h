#pragma once
// What the host tests share: the host runtime with the test deliverable of
// the tests' host version loaded, once per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "kalohost/host.h"
#include "kalotest/command.h"
#include "kalotest/plugindir.h"
#include "max/shading/testshadecontext.h"

namespace hosttest {
inline std::string pluginPath(const char* name, int year = KALO_TEST_HOST_YEAR) {
  return kalotest::pluginDir() + "/" + name + std::to_string(year) + ".dlt";
}

using kalotest::runCommand;

// A path in the temporary folder that no other test process uses (the
// folder is shared by every build on the machine).
inline std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/kalohost" + std::to_string(getpid()) + "_" + name;
}

// A file of the test's temporary folder with `text` in it; its path.
inline std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Every value of a loaded block is one the set path could have stored.
inline void expectSaneValues(kalohost::Scene& scene) {
  for (ReferenceTarget* t : kalohost::CollectObjects(scene)) {
    auto* pb = dynamic_cast<IParamBlock2*>(t);
    if (!pb || !pb->GetDesc()) continue;
    for (const ParamDef& d : pb->GetDesc()->paramdefs) {
      const int n = is_tab(d.type) ? pb->Count(d.ID) : 1;
      for (int e = 0; e < n; ++e) {
        const PB2Value* v = pb->RawValue(d.ID, e);
        ASSERT_NE(v, nullptr);
        const PBKind k = PBKindOf(d.type);
        if (k == PBKind::Float) {
          ASSERT_TRUE(std::isfinite(v->f)) << d.int_name.ToUTF8();
          if (d.has_range) {
            ASSERT_TRUE(v->f >= d.range_low.f && v->f <= d.range_high.f) << d.int_name.ToUTF8() << " " << v->f;
          }
        } else if (k == PBKind::Int && d.has_range) {
          ASSERT_TRUE(v->i >= d.range_low.i && v->i <= d.range_high.i) << d.int_name.ToUTF8() << " " << v->i;
        } else if (k == PBKind::Point3) {
          ASSERT_TRUE(std::isfinite(v->p.x) && std::isfinite(v->p.y) && std::isfinite(v->p.z)) << d.int_name.ToUTF8();
        } else if (k == PBKind::Point4) {
          ASSERT_TRUE(std::isfinite(v->p4.x) && std::isfinite(v->p4.y) && std::isfinite(v->p4.z) &&
                      std::isfinite(v->p4.w))
              << d.int_name.ToUTF8();
        }
      }
    }
  }
}

// Loads `rounds` seeded random mutations of the saved scene `good` (bits
// flipped, bytes and words overwritten with telling values, cuts, repeated
// slices): each fails with the scene left empty, or loads values the set
// path could have stored and saves and loads again as itself. `loaded`
// counts the mutations that loaded.
inline void loadRandomDamage(kalohost::Scene& scene, const std::vector<unsigned char>& good, unsigned seed, int rounds,
                             int& loaded) {
  std::mt19937 rng(seed);
  const std::uint32_t specials[] = {0u,       0xFFFFFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                                    1000000u, 0x80000000u, 1u,          2u,          3u};
  loaded = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<unsigned char> b = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && b.size() > 8; ++e) {
      const size_t at = 8 + rng() % (b.size() - 8);
      switch (rng() % 5) {
        case 0: b[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
        case 1: b[at] = static_cast<unsigned char>(rng()); break;
        case 2:
          if (at + 4 <= b.size()) std::memcpy(&b[at], &specials[rng() % std::size(specials)], 4);
          break;
        case 3: b.resize(at); break;
        default: {  // a slice repeated in place
          const size_t len = std::min<size_t>(b.size() - at, 1 + rng() % 64);
          const std::vector<unsigned char> slice(b.begin() + static_cast<long>(at),
                                                 b.begin() + static_cast<long>(at + len));
          b.insert(b.begin() + static_cast<long>(at), slice.begin(), slice.end());
        }
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> repaired;
    const std::string err = kalohost::LoadSceneFromBytes(scene, b, &repaired);
    if (!err.empty()) {
      ASSERT_EQ(scene.Count(), 0) << err;
      continue;
    }
    ++loaded;
    ASSERT_NO_FATAL_FAILURE(expectSaneValues(scene));
    // What loaded saves and loads again as itself.
    const std::string dump = kalohost::DumpScene(scene);
    std::vector<unsigned char> again;
    ASSERT_EQ(kalohost::SaveSceneToBytes(scene, again), "");
    ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, again), "");
    ASSERT_EQ(kalohost::DumpScene(scene), dump);
    scene.Clear();
  }
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> messages;
    ASSERT_TRUE(loader.LoadModule(pluginPath("kalotestmtl"), messages)) << (messages.empty() ? "" : messages[0]);
  }
  void TearDown() override {
    scene.Clear();
    loader.UnloadAll();
  }
  ReferenceTarget* create(const char* cls, const char* name) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
    if (!cd) return nullptr;
    auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
    scene.Add(MSTR::FromUTF8(name), obj);
    return obj;
  }
  IParamBlock2* block(ReferenceTarget* obj) { return obj ? obj->GetParamBlock(0) : nullptr; }
  ParamID idOf(ReferenceTarget* obj, const char* name) {
    IParamBlock2* pb = nullptr;
    ParamID id = -1;
    kalohost::FindParameter(obj, MSTR::FromUTF8(name), pb, id);
    return id;
  }
  kalohost::PluginLoader loader;
  kalohost::Scene scene;
};
}  // namespace hosttest
