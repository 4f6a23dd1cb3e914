// The four material deliverables in the host stand-in: every host
// version's build loads and shows its class; the classes and parameter
// blocks are the documented ones; a blend with nine coats survives a save
// and a load with all its values and aliases; a scene saved by one host
// version's build loads in another's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "host_test_support.h"
#include "kalohost/host.h"
#include "max/core/plugapi.h"
#include "win32/driver.h"
#include "win32/module.h"

namespace {

// The build supplies the list as a macro. The cross-version test takes its first and last entries
// as the pair that exchanges scenes, so with a single year it would load with the version that
// saved.
const int kYears[] = {KALO_TEST_HOST_YEARS};

// `module` is the file name without year and extension, `description` the text the host prints in
// quotes for the module, and `className` serves as both the class name and the internal name.
struct Deliverable {
	const char *module;
	const char *description;
	const char *className;
	Class_ID id;
};
// A row here is enough to have a module loaded by SetUp and covered by the list and descriptor
// tests. The parameter block test has its own table in blockCases().
const Deliverable kDeliverables[] = {
    {"kaloblendmtl", "KaloBlendMtl material", "KaloBlendMtl", Class_ID(0x3da0041b, 0x0f436e31)},
    {"kalogimtl", "KaloOverrideMtl material", "KaloOverrideMtl", Class_ID(0x15d20e6b, 0x54e217eb)},
    {"kalo2sidedmtl", "Kalo2SidedMtl material", "Kalo2SidedMtl", Class_ID(0x6066686a, 0x11731b4b)},
    {"kalobumpmtl", "KaloBumpMtl material", "KaloBumpMtl", Class_ID(0x430f52fa, 0x10763f37)},
};

std::string host(int year) { return std::string(KALOHOST_DIR) + "/kalohost" + std::to_string(year); }

// Pads to eight lower-case digits, so 0x0f436e31 keeps its leading zero and can be found as text
// in the host's listing.
std::string hex8(ULONG v) {
	char b[16];
	std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
	return b;
}

TEST(MaterialDeliverables, EveryHostVersionLoadsThemWithTheirClasses) {
	for (int year : kYears) {
		int status = 0;
		const std::string out = hosttest::runCommand(host(year) + " list " + KALO_PLUGIN_DIR, status);
		ASSERT_EQ(status, 0) << out;
		// The version word is printed with upper-case digits, unlike the class IDs from hex8(),
		// because the comparison with the listing is by exact text.
		char version[16];
		std::snprintf(version, sizeof version, "0x%08X", static_cast<unsigned>(maxsdk::libVersionWord(year)));
		for (const Deliverable &d : kDeliverables) {
			const std::string module = std::string(d.module) + std::to_string(year) + ".dlt";
			const size_t at = out.find(module);
			ASSERT_NE(at, std::string::npos) << year << " " << module << "\n" << out;
			const std::string line = out.substr(at, out.find('\n', at) - at);
			EXPECT_NE(line.find(std::string("\"") + d.description + "\", 1 class(es), version " + version),
			          std::string::npos)
			    << line;
			// The class is expected on the line directly below its module's line, which works for
			// a deliverable because each holds one class.
			const size_t classLine = out.find('\n', at) + 1;
			const std::string cls = out.substr(classLine, out.find('\n', classLine) - classLine);
			EXPECT_NE(cls.find(d.className), std::string::npos) << cls;
			EXPECT_NE(cls.find("material"), std::string::npos) << cls;
			EXPECT_NE(cls.find("(" + hex8(d.id.PartA()) + ", " + hex8(d.id.PartB()) + ")"), std::string::npos) << cls;
		}
	}
}

// Loads the deliverables into the test process itself, in the build for KALO_TEST_HOST_YEAR, so
// tests can reach objects and descriptors directly instead of reading a host program's output.
class InHost : public ::testing::Test {
protected:
	void SetUp() override {
		std::vector<std::string> messages;
		for (const Deliverable &d : kDeliverables)
			ASSERT_TRUE(loader.LoadModule(path(d.module), messages)) << (messages.empty() ? "" : messages.back());
		// The leaf materials and wave maps that the scenes name are not classes of the four
		// deliverables, so this helper module has to be loaded too.
		ASSERT_TRUE(loader.LoadModule(path("kalotestdiffuse"), messages));
	}
	void TearDown() override {
		// Objects go before modules: their destructors are code inside the modules, and unloading
		// first would leave the scene calling into unmapped memory.
		scene.Clear();
		loader.UnloadAll();
	}
	static std::string path(const char *module) {
		return std::string(KALO_PLUGIN_DIR) + "/" + module + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt";
	}
	// Gives nullptr for an unknown class name. Otherwise the new object joins the scene under its
	// class name, and TearDown's Clear takes it out again, so callers do not delete it.
	ReferenceTarget *create(const char *cls) {
		ClassDesc *cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
		if (!cd) return nullptr;
		// dynamic_cast cannot start from an untyped pointer, so Create's result is first named an
		// Animatable and only then checked for being a ReferenceTarget.
		auto *obj = dynamic_cast<ReferenceTarget *>(static_cast<Animatable *>(cd->Create(FALSE)));
		scene.Add(MSTR::FromUTF8(cls), obj);
		return obj;
	}
	kalohost::PluginLoader loader;
	// Declared after the loader so that it is destroyed before it, the same order TearDown keeps.
	kalohost::Scene scene;
};

TEST_F(InHost, DescriptorsAndEntryPoints) {
	for (const Deliverable &d : kDeliverables) {
		ClassDesc *cd = ClassDirectory::GetInstance().FindClass(MATERIAL_CLASS_ID, d.id);
		ASSERT_NE(cd, nullptr) << d.className;
		EXPECT_EQ(cd->IsPublic(), 1);
		EXPECT_EQ(MSTR(cd->ClassName()), MSTR::FromUTF8(d.className));
		EXPECT_EQ(MSTR(cd->InternalName()), MSTR::FromUTF8(d.className));
		EXPECT_EQ(MSTR(cd->Category()), MSTR(u""));
		EXPECT_NE(cd->GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID), nullptr);
		EXPECT_NE(cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE), nullptr);
	}
	for (const kalohost::LoadedModule &m : loader.Modules()) {
		// The entry points are fetched by exported name from each module's handle, because every
		// module exports the same names and a linked symbol could not tell them apart.
		auto classDesc = reinterpret_cast<LibClassDescFn>(GetProcAddress(m.handle, "LibClassDesc"));
		auto count = reinterpret_cast<LibNumberClassesFn>(GetProcAddress(m.handle, "LibNumberClasses"));
		ASSERT_NE(classDesc, nullptr);
		ASSERT_NE(count, nullptr);
		// Checks both ends of the index range: a module with one class has only index 0, so 1 and
		// -1 must both give no descriptor.
		EXPECT_EQ(classDesc(count()), nullptr) << m.name;
		EXPECT_EQ(classDesc(-1), nullptr) << m.name;
		EXPECT_EQ(m.version, maxsdk::libVersionWord(KALO_TEST_HOST_YEAR)) << m.name;
		// The module entry point stored the handle the descriptors report.
		for (ClassDesc *cd : m.classes) EXPECT_EQ(cd->HInstance(), m.handle) << m.name;
	}
	EXPECT_TRUE(win32::CommonControlsInitialised());
}

// A row is matched by its position in the block and not by its ID, since IDs need not ascend: the
// blend's second parameter has ID 6. A `flags` of 0 demands nothing.
struct ParamRow {
	ParamID id;
	const char16_t *name;
	int type;
	ULONG flags; // the flags the block must carry (others may be set)
	int refNo;   // owner's reference, -1 for none
};

// `dialog` and `title` are resource numbers compared with the block's single rollout.
struct BlockCase {
	const char *className;
	const char16_t *blockName;
	ResID dialog;
	StringResID title;
	std::vector<ParamRow> rows; // in declaration order, before any alias
};

// Rows must stay in the order the blocks declare them. Parameters with P_OWNERS_REF name
// references from 1 upwards, because reference 0 of the owner is the parameter block.
std::vector<BlockCase> blockCases() {
	return {
	    {"KaloBlendMtl", u"KaloBlendMtl parameters", 1080, 2,
	     {{0, u"baseMtl", TYPE_MTL, 0, -1},
	      {6, u"coatMtl_enable", TYPE_BOOL_TAB, P_SHORT_LABELS, -1},
	      {1, u"coatMtl", TYPE_MTL_TAB, P_SHORT_LABELS, -1},
	      {2, u"blend", TYPE_RGBA_TAB, P_ANIMATABLE, -1},
	      {3, u"texmap_blend", TYPE_TEXMAP_TAB, P_SHORT_LABELS, -1},
	      {4, u"texmap_blend_multiplier", TYPE_FLOAT_TAB, P_ANIMATABLE, -1},
	      {5, u"additiveMode", TYPE_BOOL, 0, -1}}},
	    {"KaloOverrideMtl", u"KaloOverrideMtl parameters", 1047, 2,
	     {{0, u"baseMtl", TYPE_MTL, P_OWNERS_REF, 1},
	      {1, u"baseMtl_on", TYPE_BOOL, 0, -1},
	      {2, u"giMtl", TYPE_MTL, P_OWNERS_REF, 2},
	      {3, u"giMtl_on", TYPE_BOOL, 0, -1},
	      {4, u"reflectMtl", TYPE_MTL, P_OWNERS_REF, 3},
	      {5, u"reflectMtl_on", TYPE_BOOL, 0, -1},
	      {6, u"refractMtl", TYPE_MTL, P_OWNERS_REF, 4},
	      {7, u"refractMtl_on", TYPE_BOOL, 0, -1},
	      {8, u"shadowMtl", TYPE_MTL, P_OWNERS_REF, 5},
	      {9, u"shadowMtl_on", TYPE_BOOL, 0, -1}}},
	    {"Kalo2SidedMtl", u"Kalo2SidedMtl parameters", 1047, 2,
	     {{0, u"frontMtl", TYPE_MTL, P_OWNERS_REF, 1},
	      {1, u"backMtl", TYPE_MTL, P_OWNERS_REF, 2},
	      {2, u"", TYPE_FLOAT, 0, -1},
	      {7, u"translucency", TYPE_RGBA, P_ANIMATABLE, -1},
	      {3, u"backMtlOn", TYPE_BOOL, P_ANIMATABLE, -1},
	      {4, u"texmap_translucency", TYPE_TEXMAP, 0, -1},
	      {6, u"texmap_translucency_multiplier", TYPE_FLOAT, P_ANIMATABLE, -1},
	      {5, u"texmap_translucency_on", TYPE_BOOL, P_ANIMATABLE, -1},
	      {8, u"force1SidedSubMtls", TYPE_BOOL, 0, -1},
	      {9, u"mult_by_front_diffuse", TYPE_BOOL, 0, -1}}},
	    {"KaloBumpMtl", u"KaloBumpMtl parameters", 0, 105,
	     {{0, u"base_mtl", TYPE_MTL, 0, -1},
	      {1, u"bump_map", TYPE_TEXMAP, 0, -1},
	      {2, u"bump_amount", TYPE_FLOAT, P_ANIMATABLE, -1}}},
	};
}

TEST_F(InHost, ParameterBlocksAreTheDocumentedOnes) {
	for (const BlockCase &c : blockCases()) {
		SCOPED_TRACE(c.className);
		ReferenceTarget *obj = create(c.className);
		ASSERT_NE(obj, nullptr);
		ASSERT_EQ(obj->NumParamBlocks(), 1);
		IParamBlock2 *pb = obj->GetParamBlock(0);
		ASSERT_NE(pb, nullptr);
		EXPECT_EQ(obj->GetReference(0), pb);
		ParamBlockDesc2 *d = pb->GetDesc();
		EXPECT_EQ(d->ID, 0);
		EXPECT_EQ(d->int_name, MSTR(c.blockName));
		// Masking first lets the block carry further flags while still requiring both of these.
		EXPECT_EQ(d->flags & (P_AUTO_CONSTRUCT | P_AUTO_UI), P_AUTO_CONSTRUCT | P_AUTO_UI);
		ASSERT_EQ(d->rollouts.size(), 1u);
		EXPECT_EQ(d->rollouts[0].dlg_template, c.dialog);
		EXPECT_EQ(d->rollouts[0].title, c.title);
		// More parameters than rows are allowed, as the blend's aliases come after them. Fewer
		// must stop the test here, because the loop indexes paramdefs by row.
		ASSERT_GE(d->Count(), int(c.rows.size()));
		for (size_t i = 0; i < c.rows.size(); i++) {
			const ParamRow &r = c.rows[i];
			const ParamDef &def = d->paramdefs[i];
			EXPECT_EQ(def.ID, r.id) << i;
			EXPECT_EQ(def.int_name, MSTR(r.name)) << i;
			EXPECT_EQ(def.type, r.type) << i;
			EXPECT_EQ(def.flags & r.flags, r.flags) << i;
			if (r.refNo >= 0) {
				EXPECT_EQ(def.ref_no, r.refNo) << i;
			}
		}
	}
	// The blend's 36 aliases follow its seven parameters, unsaved.
	ParamBlockDesc2 *blend = create("KaloBlendMtl")->GetParamBlock(0)->GetDesc();
	ASSERT_EQ(blend->Count(), 7 + 36);
	const MCHAR *const groups[4] = {u"coatMtl_", u"blend_", u"texmap_blend_", u"texmap_blend_mult_"};
	for (int g = 0; g < 4; g++)
		for (int k = 0; k < 9; k++) {
			// The aliases lie in four groups of nine behind the seven real parameters. For g = 2
			// and k = 3 this is entry 7 + 18 + 3 = 28, with ID 1021 and the name texmap_blend_3.
			const ParamDef &def = blend->paramdefs[size_t(7 + 9 * g + k)];
			MSTR name(groups[g]);
			name += MSTR(std::u16string(1, char16_t(u'0' + k)));
			EXPECT_EQ(def.ID, 1000 + 9 * g + k);
			EXPECT_EQ(def.int_name, name);
			EXPECT_TRUE(def.flags & P_TRANSIENT);
			// A transient parameter is not written to the scene file, so the alias depends on its
			// accessor for a value.
			EXPECT_NE(def.accessor, nullptr);
		}
}

// The values are chosen to show losses: a blend colour outside 0 to 1, a multiplier as small as
// 0.001, empty map slots between used ones, and coats 1 and 6 (counted from 0) disabled, the
// latter with a map. "blend" names objects that are listed after it, so names must resolve across
// the whole list.
const char kNineCoats[] = R"({"objects": [
 {"name": "blend", "class": "KaloBlendMtl", "params": {
   "baseMtl": "base",
   "coatMtl": ["c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"],
   "coatMtl_enable": [1, 0, 1, 1, 1, 1, 0, 1, 1],
   "blend": [[0.1, 0.2, 0.3], [2, -1, 0.3], [0.3, 0.3, 0.3], [0.4, 0.5, 0.6], [0.5, 0.5, 0.5],
             [0.6, 0.6, 0.6], [0.7, 0.1, 0.7], [0.8, 0.8, 0.8], [0.9, 0.9, 0.9]],
   "texmap_blend": ["m0", null, null, "m3", null, null, "m6", null, null],
   "texmap_blend_multiplier": [10, 20, 30, 40, 50, 60, 70, 80, 0.001],
   "additiveMode": 1}},
 {"name": "base", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.1, 0.1]}},
 {"name": "c0", "class": "KaloTestDiffuseMtl"}, {"name": "c1", "class": "KaloTestDiffuseMtl"},
 {"name": "c2", "class": "KaloTestDiffuseMtl"}, {"name": "c3", "class": "KaloTestDiffuseMtl"},
 {"name": "c4", "class": "KaloTestDiffuseMtl"}, {"name": "c5", "class": "KaloTestDiffuseMtl"},
 {"name": "c6", "class": "KaloTestDiffuseMtl"}, {"name": "c7", "class": "KaloTestDiffuseMtl"},
 {"name": "c8", "class": "KaloTestDiffuseMtl", "params": {"color": [0, 0, 1]}},
 {"name": "m0", "class": "KaloTestWaveTex"}, {"name": "m3", "class": "KaloTestWaveTex", "params": {"frequency": 2}},
 {"name": "m6", "class": "KaloTestWaveTex"}
]})";

// The alias parameters of a blend, as text (materials and maps by name).
std::vector<std::string> aliases(IParamBlock2 *pb) {
	std::vector<std::string> out;
	auto name = [](MtlBase *m) { return m ? m->GetName().ToUTF8() : std::string("none"); };
	for (int k = 0; k < 9; k++) {
		// Each alias group starts nine IDs after the last: materials at 1000, colours at 1009,
		// maps at 1018, multipliers at 1027. Coat 8 therefore reads 1008, 1017, 1026 and 1035.
		const ::Color c = pb->GetColor(ParamID(1009 + k));
		char text[160];
		// Nine significant digits are enough to tell any two floats apart, so equal text means
		// equal values and not merely close ones.
		std::snprintf(text, sizeof text, "%s %.9g %.9g %.9g %s %.9g", name(pb->GetMtl(ParamID(1000 + k))).c_str(), c.r,
		              c.g, c.b, name(pb->GetTexmap(ParamID(1018 + k))).c_str(), pb->GetFloat(ParamID(1027 + k)));
		out.push_back(text);
	}
	return out;
}

TEST_F(InHost, BlendWithNineCoatsSavesAndLoadsWithEveryValueAndAlias) {
	// Building, saving and loading report failure as a message, and an empty string means success.
	// Comparing with "" prints the message when a step fails.
	ASSERT_EQ(kalohost::BuildScene(scene, kNineCoats), "");
	auto *blend = scene.Find(u"blend");
	ASSERT_NE(blend, nullptr);
	const std::vector<std::string> before = aliases(blend->GetParamBlock(0));
	EXPECT_EQ(before[1].substr(0, 5), "none ");   // coat 2 is disabled
	EXPECT_EQ(before[8].substr(0, 3), "c8 ");
	const std::string dumpBefore = kalohost::DumpScene(scene);

	std::vector<unsigned char> bytes;
	ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
	// The originals must be gone before the load, or the lookup below could find the old blend.
	// `blend` is not to be used after this line.
	scene.Clear();
	ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
	auto *loaded = scene.Find(u"blend");
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(kalohost::DumpScene(scene), dumpBefore);
	// The aliases are not in the file, so equal text here shows that they follow the loaded coats,
	// including the disabled ones that read "none".
	EXPECT_EQ(aliases(loaded->GetParamBlock(0)), before);
	auto *mtl = dynamic_cast<Mtl *>(loaded);
	ASSERT_NE(mtl, nullptr);
	// The base material, nine coats and nine aliases make 19. Coats take slots 1 to 9, so slot 9
	// is c8, and aliases start at 10, so slot 11 belongs to coat 1.
	EXPECT_EQ(mtl->NumSubMtls(), 19);
	EXPECT_EQ(mtl->GetSubMtl(9)->GetName(), MSTR(u"c8"));
	EXPECT_EQ(mtl->GetSubMtl(11), nullptr); // alias of the disabled coat
}

// Builds a scene with one host version's build and loads it with another's.
TEST(MaterialScenes, SceneSavedByOneHostVersionLoadsInAnother) {
	// mkdtemp writes the unique name over the X characters, so this has to be a writable array and
	// not a pointer to a literal.
	char dir[] = "/tmp/kalo-material-scenes-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string json = std::string(dir) + "/scene.json";
	{
		// The enclosing braces close the stream, which flushes the file before a host program
		// reads it.
		std::ofstream f(json);
		f << R"({"objects": [
 {"name": "blend", "class": "KaloBlendMtl", "params": {"baseMtl": "bump", "additiveMode": 1,
   "coatMtl": ["sides", "over", null, null, null, null, null, null, null],
   "texmap_blend_multiplier": [5, 10, 15, 20, 25, 30, 35, 40, 45]}},
 {"name": "bump", "class": "KaloBumpMtl", "params": {"base_mtl": "leaf", "bump_map": "wave", "bump_amount": -12.5}},
 {"name": "sides", "class": "Kalo2SidedMtl", "params": {"frontMtl": "leaf", "backMtl": "leaf2", "backMtlOn": 1,
   "translucency": [0.25, 0.5, 0.75], "mult_by_front_diffuse": 1}},
 {"name": "over", "class": "KaloOverrideMtl", "params": {"baseMtl": "leaf2", "shadowMtl": "leaf", "giMtl_on": 0}},
 {"name": "leaf", "class": "KaloTestDiffuseMtl", "params": {"color": [0.2, 0.4, 0.6]}},
 {"name": "leaf2", "class": "KaloTestDiffuseMtl"},
 {"name": "wave", "class": "KaloTestWaveTex", "params": {"amplitude": 0.5}}
]})";
	}
	const int first = kYears[0], last = kYears[sizeof kYears / sizeof kYears[0] - 1];
	// Both directions are run, so an older build must read a newer one's file as well as the
	// reverse.
	const int pairs[2][2] = {{first, last}, {last, first}};
	for (const auto &p : pairs) {
		SCOPED_TRACE(std::to_string(p[0]) + " -> " + std::to_string(p[1]));
		const std::string file = std::string(dir) + "/scene" + std::to_string(p[0]) + ".kscn";
		int status = 0;
		const std::string built = hosttest::runCommand(host(p[0]) + " build " + KALO_PLUGIN_DIR + " " + json + " " + file, status);
		ASSERT_EQ(status, 0) << built;
		const std::string loaded = hosttest::runCommand(host(p[1]) + " load " + KALO_PLUGIN_DIR + " " + file, status);
		ASSERT_EQ(status, 0) << loaded;
		// Both commands print the scene, so equal output means nothing changed on the way.
		EXPECT_EQ(loaded, built);
		// Equality alone would also hold if both versions dropped a parameter, so two values set
		// in the JSON are looked for by name.
		EXPECT_NE(loaded.find("mult_by_front_diffuse = 1"), std::string::npos);
		EXPECT_NE(loaded.find("bump_amount = -12.5"), std::string::npos);
		std::remove(file.c_str());
	}
	// rmdir removes only an empty directory, so the files have to go first.
	std::remove(json.c_str());
	rmdir(dir);
}

} // namespace

namespace {
// "over" must stay first: the damage test relies on it and its parameter block being objects 0 and
// 1 of the file.
const char kOverrideAndSides[] = R"({"objects": [
 {"name": "over", "class": "KaloOverrideMtl", "params": {"baseMtl": "leaf", "shadowMtl": "leaf2"}},
 {"name": "sides", "class": "Kalo2SidedMtl", "params": {"frontMtl": "leaf", "backMtl": "leaf2", "backMtlOn": 1}},
 {"name": "leaf", "class": "KaloTestDiffuseMtl", "params": {"color": [0.2, 0.4, 0.6]}},
 {"name": "leaf2", "class": "KaloTestDiffuseMtl"}]})";

// Offset of the first chunk with `id` at or after `from`.
size_t findChunk(const std::vector<unsigned char> &b, unsigned id, size_t from = 8) {
	// Compares the ID's two bytes, low byte first, at every offset and does not step by chunk
	// length, so bytes inside a payload can match too. The limit leaves room for the six-byte
	// header that callers skip to reach the payload.
	for (size_t i = from; i + 6 <= b.size(); ++i)
		if (b[i] == (id & 0xFF) && b[i + 1] == (id >> 8)) return i;
	return std::string::npos;
}
} // namespace

TEST_F(InHost, DamagedReferencesOfTheMaterialsFailTheLoad) {
	ASSERT_EQ(kalohost::BuildScene(scene, kOverrideAndSides), "");
	std::vector<unsigned char> good;
	ASSERT_EQ(kalohost::SaveSceneToBytes(scene, good), "");
	// The file's first object is the override, the second its block.
	const std::vector<ReferenceTarget *> objects = kalohost::CollectObjects(scene);
	ASSERT_EQ(objects[0], scene.Find(u"over"));
	auto *block = dynamic_cast<IParamBlock2 *>(objects[1]);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->GetOwner(), objects[0]);
	scene.Clear();
	const size_t root = findChunk(good, 0x0101);
	// Starting from the first 0x0300 chunk skips any 0x0304 that comes before it.
	const size_t refs = findChunk(good, 0x0304, findChunk(good, 0x0300));
	ASSERT_EQ(good[root + 6], 0);
	std::int32_t base = -1;
	// Reference 1 lies eight bytes into the payload. It is copied out because the offset need not
	// be aligned for a 32-bit read.
	std::memcpy(&base, &good[refs + 6 + 8], 4);
	ASSERT_GT(base, 1); // the base material
	// `at` is a byte offset into the good file, `value` replaces the four bytes there, and `error`
	// is a part of the message the load must give.
	struct Row {
		const char *what;
		size_t at;
		std::int32_t value;
		const char *error;
	};
	const Row rows[] = {
	    // Without the check the orphan pass deleted the override and left its
	    // block, pointing back at it, in the scene.
	    {"the override's root names its block (bit 0 flipped)", root + 6, 1, "scene object \"over\" names object #1, a parameter block"},
	    {"the base material names the override's block", refs + 6 + 8, 1, "reference 1 to object #1 (ParamBlock2"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		// Each row damages a fresh copy, so its error comes from that one change.
		std::vector<unsigned char> bad = good;
		std::memcpy(&bad[r.at], &r.value, 4);
		const std::string err = kalohost::LoadSceneFromBytes(scene, bad);
		EXPECT_NE(err.find(r.error), std::string::npos) << err;
		// A refused load must leave nothing behind, which also gives the next row an empty scene.
		EXPECT_EQ(scene.Count(), 0);
	}
	int loaded = 0;
	// A fatal assertion inside the helper only returns from the helper, so this wrapper is needed
	// to end the test as well.
	ASSERT_NO_FATAL_FAILURE(hosttest::loadRandomDamage(scene, good, 7, 300, loaded));
	EXPECT_GT(loaded, 0);
}
