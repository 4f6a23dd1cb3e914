// The plug-in loader: entry-point order, a class id provided twice, modules
// of another host version, and class-level data in the scene file.
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host_test_support.h"

#include "kalotest/runtimepaths.h"
#include "win32/module.h"

namespace {
using hosttest::HostFixture;

// Calls a function that a class publishes, looking up first the interface and then the function by
// name. A null descriptor or an unknown interface gives a default FPValue, so a failed lookup
// shows up in the caller's comparison of the result. `p` stays null for functions without
// arguments.
FPValue call(ClassDesc* cd, const MCHAR* iface, const MCHAR* fn, FPParams* p = nullptr) {
  FPValue r;
  FPInterface* fi = cd ? cd->GetInterface(iface) : nullptr;
  if (fi) fi->Invoke(fi->FindFn(fn), r, p);
  return r;
}

// The fixture's SetUp has already loaded the kalotestmtl module, so the module counts in these
// tests start at one.
class Loader : public HostFixture {};

TEST_F(Loader, ASecondClassOfAKnownIdIsReportedAndSkipped) {
  std::vector<std::string> messages;
  const std::string clash = kalotest::pluginDir() + "/clash/kalotestdup" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt";
  // The load succeeds although one class of the module is refused: a clash costs only that class,
  // and the message is the sole sign of it.
  ASSERT_TRUE(loader.LoadModule(clash, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("KaloTestMtlAgain"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("already provided"), std::string::npos) << messages[0];
  ClassDirectory& dir = ClassDirectory::GetInstance();
  ClassDesc* first = dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0001, 0x2c5a0001));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MSTR(first->ClassName()), MSTR(u"KaloTestMtl"));  // the earlier one stays
  // This id exists only in the second module, so finding it shows that the module's other class
  // was still registered.
  ClassDesc* own = dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0003, 0x2c5a0003));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(dir.ModuleOf(own), MSTR::FromUTF8("kalotestdup" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt"));
  // The module's entry point ran first, then its description, then
  // LibInitialize.
  EXPECT_EQ(call(own, u"KaloTestDupLog", u"calls").s, MSTR(u"attach describe initialize "));
  ASSERT_EQ(loader.Modules().size(), 2u);
  // Descriptors belong to the modules, so `first` and `own` must not be used after this call; the
  // checks below look the ids up again instead.
  loader.UnloadAll();
  EXPECT_EQ(dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0003, 0x2c5a0003)), nullptr);
  EXPECT_EQ(dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0001, 0x2c5a0001)), nullptr);
}

TEST_F(Loader, ModulesOfAnotherHostVersionAreRefusedUnloaded) {
  // The macro expands to a comma-separated list of years, hence the braces.
  for (int year : {KALO_TEST_HOST_YEARS}) {
    if (year == KALO_TEST_HOST_YEAR) continue;
    std::vector<std::string> messages;
    const std::string sdk = "libkalo_maxsdk" + std::to_string(year) + ".so";
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already in the process, so
    // asking does not load it. A handle obtained this way still counts as a reference and has to
    // be closed, or the question itself would keep the library resident.
    auto loaded = [&] {
      void* h = dlopen(sdk.c_str(), RTLD_NOW | RTLD_NOLOAD);
      if (h) dlclose(h);
      return h != nullptr;
    };
    // The library may have been resident before this test. Its absence afterwards is therefore
    // checked only if it was absent here.
    const bool before = loaded();
    EXPECT_FALSE(loader.LoadModule(hosttest::pluginPath("kalotestmtl", year), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("built for another host version"), std::string::npos) << messages[0];
    // The other version's host library was not brought into the process.
    if (!before) {
      EXPECT_FALSE(loaded()) << sdk;
    }
  }
  // A file that is no module at all is refused too, and the list still holds just the fixture's
  // module.
  std::vector<std::string> messages;
  EXPECT_FALSE(loader.LoadModule(std::string(KALO_FIXTURE_DIR) + "/allparams.json", messages));
  EXPECT_EQ(loader.Modules().size(), 1u);
}

TEST_F(Loader, ClassLevelDataTravelsWithTheScene) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(u"KaloTestMtl");
  create("KaloTestMtl", "m");
  FPParams p;
  p.params = {FPValue::Int(5)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // The setting is put to 0 after saving, and that is checked, so the 5 read after the load can
  // only have come from the saved bytes.
  p.params = {FPValue::Int(0)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
  ASSERT_EQ(call(cd, u"KaloTestMtlScript", u"getClassSetting").i, 0);
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(call(cd, u"KaloTestMtlScript", u"getClassSetting").i, 5);
  // The load set the class's value to 5 again; this puts it back to 0.
  p.params = {FPValue::Int(0)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
}

TEST_F(Loader, MaterialsShadeWithATestContext) {
  ReferenceTarget* m = create("KaloTestMtl", "m");
  ReferenceTarget* t = create("KaloTestTex", "t");
  block(m)->SetValue(idOf(m, "colorParam"), 0, Color(0.25f, 0.5f, 1.0f));
  static_cast<MtlBase*>(m)->SetGBufID(3);
  TestShadeContext sc;
  static_cast<Mtl*>(static_cast<MtlBase*>(m))->Shade(sc);
  EXPECT_EQ(sc.out.c, Color(0.25f, 0.5f, 1.0f));
  EXPECT_EQ(sc.out.gbufId, 3);
  const AColor c = static_cast<Texmap*>(static_cast<MtlBase*>(t))->EvalColor(sc);
  EXPECT_EQ(c, AColor(1.0f, 0.5f, 0.25f, 1.0f));
  // The mono value is the mean of the three colour channels without alpha: 1.75 / 3, about 0.583.
  // The comparison allows for rounding, as the order of the additions may differ.
  EXPECT_FLOAT_EQ(static_cast<Texmap*>(static_cast<MtlBase*>(t))->EvalMono(sc), (1.0f + 0.5f + 0.25f) / 3.0f);
  // The sub-map interface by its number.
  auto* sub = static_cast<ISubMap*>(static_cast<Animatable*>(m)->GetInterface(I_SUBMAP));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->NumSubTexmaps(), 2);
}
}  // namespace

namespace {
// Only the parts that name the libraries are read: a module file far
// larger than memory (a terabyte, sparse past the module's own bytes) gives
// its names as the module alone does.
TEST(NeededLibraries, AFileLargerThanMemoryIsReadOnlyWhereTheNamesAre) {
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::ReadFile(hosttest::pluginPath("kalotestmtl"), good), "");
  const std::string path = hosttest::tempPath("huge_module.dlt");
  hosttest::writeTemp("huge_module.dlt", std::string(good.begin(), good.end()));
  // The names are read before the file grows and must not be empty; otherwise two failed reads
  // would compare as equal.
  const std::vector<std::string> alone = kalohost::NeededLibraries(path);
  ASSERT_FALSE(alone.empty());
  // Growing a file with truncate adds a hole that reads as zeros and takes up almost no disk
  // space. The size is 2^40 bytes; a file system that refuses it skips the test, as that says
  // nothing about the reader.
  if (::truncate(path.c_str(), off_t(1) << 40) != 0) GTEST_SKIP() << "no sparse file of a terabyte here";
  EXPECT_EQ(kalohost::NeededLibraries(path), alone);
  std::remove(path.c_str());
}

// The needed-library list is read from a module's file before it is
// loaded; damaged files give no list (or fewer names), never an overrun.
TEST(NeededLibraries, DamagedModuleFilesGiveNoNamesAndNoOverrun) {
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::ReadFile(hosttest::pluginPath("kalotestmtl"), good), "");
  const std::string hostLib = "libkalo_maxsdk" + std::to_string(KALO_TEST_HOST_YEAR) + ".so";
  const std::string path = hosttest::tempPath("damaged_module.dlt");
  // Every case overwrites the same temporary file, so the result always belongs to the bytes just
  // passed in.
  auto needed = [&](const std::vector<unsigned char>& bytes) {
    hosttest::writeTemp("damaged_module.dlt", std::string(bytes.begin(), bytes.end()));
    return kalohost::NeededLibraries(path);
  };
  const std::vector<std::string> all = needed(good);
  // The intact file must give the host library's name. Without that, the empty lists expected
  // below would prove nothing.
  ASSERT_NE(std::find(all.begin(), all.end(), hostLib), all.end());

  Elf64_Ehdr eh;
  std::memcpy(&eh, good.data(), sizeof eh);
  // The dynamic section and its string-table and size entries.
  size_t dynAt = 0, dynCount = 0;
  // Finds the dynamic section through the program headers. p_offset is its place in the file, not
  // in memory, so it can index the byte vector directly; the entry count is the size in the file
  // divided by the 16 bytes of an Elf64_Dyn.
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, good.data() + eh.e_phoff + static_cast<size_t>(i) * sizeof ph, sizeof ph);
    if (ph.p_type == PT_DYNAMIC) {
      dynAt = ph.p_offset;
      dynCount = ph.p_filesz / sizeof(Elf64_Dyn);
    }
  }
  ASSERT_GT(dynCount, 0u);
  // Overwrites the value of every entry with the tag, not just the first. A module has one
  // DT_NEEDED entry per library, and a single one left intact would still give a name. The offsets
  // come from the undamaged file, so `b` must not have been cut short.
  auto patchDyn = [&](std::vector<unsigned char>& b, Elf64_Sxword tag, std::uint64_t value) {
    for (size_t i = 0; i < dynCount; ++i) {
      Elf64_Dyn d;
      std::memcpy(&d, b.data() + dynAt + i * sizeof d, sizeof d);
      if (d.d_tag != tag) continue;
      d.d_un.d_val = value;
      std::memcpy(b.data() + dynAt + i * sizeof d, &d, sizeof d);
    }
  };
  auto patchHeader = [&](std::vector<unsigned char>& b, const std::function<void(Elf64_Ehdr&)>& f) {
    Elf64_Ehdr h;
    std::memcpy(&h, b.data(), sizeof h);
    f(h);
    std::memcpy(b.data(), &h, sizeof h);
  };
  // The rows aim at different bounds checks. The first cut, at 40 bytes, falls inside the 64-byte
  // file header. The offset ~0ull - 16 is 2^64 - 17: adding one 56-byte program header wraps round
  // to 39, so a check that compares the sum with the file size would wrongly pass.
  const struct {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    bool noNames;  // else: some names may stay, but no other ones appear
  } cases[] = {
      {"cut inside the file header", [](auto& b) { b.resize(40); }, true},
      {"cut inside the program headers", [&](auto& b) { b.resize(eh.e_phoff + 10); }, true},
      {"cut inside the dynamic section", [&](auto& b) { b.resize(dynAt + 8); }, true},
      {"not ELF", [](auto& b) { b[1] = 'X'; }, true},
      {"32-bit class", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }, true},
      {"program headers past the end",
       [&](auto& b) { patchHeader(b, [&](Elf64_Ehdr& h) { h.e_phoff = b.size() - 8; }); }, true},
      {"program header offset near 2^64",
       [&](auto& b) { patchHeader(b, [](Elf64_Ehdr& h) { h.e_phoff = ~0ull - 16; }); }, true},
      {"program header size wrong", [&](auto& b) { patchHeader(b, [](Elf64_Ehdr& h) { h.e_phentsize = 12; }); }, true},
      {"string table outside every segment", [&](auto& b) { patchDyn(b, DT_STRTAB, 0x7fffffff0000ull); }, true},
      {"string table size past the end", [&](auto& b) { patchDyn(b, DT_STRSZ, ~0ull / 2); }, true},
      {"names past the string table", [&](auto& b) { patchDyn(b, DT_NEEDED, ~0ull - 3); }, true},
      {"no program headers", [&](auto& b) { patchHeader(b, [](Elf64_Ehdr& h) { h.e_phnum = 0; }); }, true},
      {"dynamic segment smaller than one entry",
       [&](auto& b) {
         for (int i = 0; i < eh.e_phnum; ++i) {
           Elf64_Phdr ph;
           const size_t at = eh.e_phoff + static_cast<size_t>(i) * sizeof ph;
           std::memcpy(&ph, b.data() + at, sizeof ph);
           if (ph.p_type != PT_DYNAMIC) continue;
           // Eight bytes are less than one 16-byte entry, so the section holds no whole entry,
           // though its offset is still valid.
           ph.p_filesz = 8;
           std::memcpy(b.data() + at, &ph, sizeof ph);
         }
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so that the damage does not add up from row to row.
    std::vector<unsigned char> bad = good;
    c.damage(bad);
    const std::vector<std::string> names = needed(bad);
    if (c.noNames) {
      EXPECT_TRUE(names.empty()) << names.size();
    }
    // A name that the intact file does not have would mean that bytes from outside the string
    // table were taken for text.
    for (const std::string& n : names) EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << n;
  }
  std::remove(path.c_str());
}

TEST_F(Loader, AModuleTheSystemCannotLoadIsReportedWithTheReason) {
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::ReadFile(hosttest::pluginPath("kalotestmtl"), good), "");
  // The first 200 bytes keep the 64-byte ELF header whole but cut off nearly everything it refers
  // to. The name carries the host year, as a real module's does.
  const std::string path = hosttest::writeTemp("kalocut" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt",
                                               std::string(good.begin(), good.begin() + 200));
  std::vector<std::string> messages;
  EXPECT_FALSE(loader.LoadModule(path, messages));
  ASSERT_EQ(messages.size(), 1u);
  const std::string file = path.substr(path.rfind('/') + 1);
  // Searching with rfind from position 0 tests for a prefix: the message has to begin with the
  // bare file name, without its folder.
  EXPECT_EQ(messages[0].rfind(file + ": ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("cannot be loaded ("), std::string::npos) << messages[0];
  // Empty brackets would mean that the system's reason was lost.
  EXPECT_EQ(messages[0].find("()"), std::string::npos) << messages[0];
  EXPECT_EQ(loader.Modules().size(), 1u);  // the fixture's module only
  std::remove(path.c_str());
}

TEST_F(Loader, AFolderOfDamagedAndSpecialModuleFilesIsScannedToTheEnd) {
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::ReadFile(hosttest::pluginPath("kalotestmtl"), good), "");
  const std::string dir = hosttest::tempPath("damaged");
  // An earlier run that stopped early may have left the folder behind, and create_directory
  // returns false for one that exists.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  auto put = [&](const std::string& name, size_t bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(bytes));
  };
  put("a_cut.dlt", 1000);
  put("b_half.dlt", good.size() / 2);
  // Opening a pipe for reading normally waits until someone writes to it, so a scan that opened
  // each entry without checking its type would hang here.
  ASSERT_EQ(mkfifo((dir + "/c_pipe.dlt").c_str(), 0600), 0);
  // This link leads to a device without an end, so reading it to the end would never finish.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/d_zero.dlt").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir + "/e_folder.dlt"));
  std::vector<std::string> messages;
  EXPECT_EQ(loader.LoadFolder(dir, messages), 0);
  ASSERT_EQ(messages.size(), 5u);
  // The letter prefixes fix the order: messages are expected sorted by file name, one for each
  // entry. The last entry is reached only if none of the earlier ones stopped the scan.
  const char* names[] = {"a_cut.dlt", "b_half.dlt", "c_pipe.dlt", "d_zero.dlt", "e_folder.dlt"};
  for (size_t i = 0; i < messages.size(); i++)
    EXPECT_EQ(messages[i].rfind(std::string(names[i]) + ": cannot be loaded (", 0), 0u) << messages[i];
  EXPECT_EQ(loader.Modules().size(), 1u);
  std::filesystem::remove_all(dir);
}
}  // namespace
