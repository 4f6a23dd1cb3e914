// The renderer's material plug-in library: the plug-in MtlKLmat and the two
// functions that list the materials of a material file and give the
// preview of one, base64 text of its PNG.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/rendererplugin.h"
#include "klmat/klmatfile.h"
#include "klmatbsdf.h"
#include "kplugin/plugindesc.h"
#include "kutils/blockpool.h"
#include "kutils/charstring.h"
#include "kutils/progress.h"
#include "kutils/table.h"

// Serves one material of a material file as a renderer plug-in, and answers two C-linkage queries
// that read such a file without any plug-in instance. The plug-in hands out three parts that share
// their owner's state: one keeps the parameters and sizes the per-thread pools, one loads the file
// when rendering begins, and one takes BSDFs from the pools. A BSDF can be made only once both the
// load and the pool set-up have succeeded.
#define MTLKLMAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr PluginID kMtlKLmatID = 0x4B4C4D54;

class MtlKLmatDesc;
MtlKLmatDesc& theDesc();

// One material of a material file: its lobes worked out when it is loaded,
// and a BSDF per shading point from the pools of the calling render thread.
class MtlKLmat : public Plugin {
 public:
  // The parts are built before the pools and the other state declared after them, so their
  // constructors may only store the reference to the owner, not use it.
  MtlKLmat() : render(*this), bsdf(*this), loader(*this) {}
  PluginDesc* getPluginDesc() override;

  // The parts are members, so a pointer returned here is good only as long as the plug-in lives.
  // Ids not matched go to the base class.
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == KUtils::kIdPluginRender) return &render;
    if (id == KUtils::kIdPluginBSDF) return &bsdf;
    if (id == KUtils::kIdKLmatLoader) return &loader;
    return Plugin::getInterface(id);
  }

 private:
  struct Render : KUtils::PluginRenderPart {
    explicit Render(MtlKLmat& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    // One pool per render thread; without a core a single pool is made, which serves thread index
    // 0 only.
    void renderBegin(KUtils::KaloCore* core) override { owner.pools.init(core ? core->getNumThreads() : 1); }
    void renderEnd(KUtils::KaloCore*) override { owner.pools.freeMem(); }
    void frameBegin(KUtils::KaloCore*) override {}
    void frameEnd(KUtils::KaloCore*) override {}
    // Keeps the parameter itself, not its text, so the value is read when the load runs. Other
    // parameter names are ignored.
    void setParameter(KUtils::KaloPluginParameter* param) override {
      const char* name = param ? param->getName() : nullptr;
      if (!name) return;
      if (std::strcmp(name, "filename") == 0) owner.fileParam = param;
      if (std::strcmp(name, "mtlname") == 0) owner.nameParam = param;
    }
    MtlKLmat& owner;
  };
  struct BSDF : KUtils::PluginBSDFPart {
    explicit BSDF(MtlKLmat& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    KUtils::BSDFSampler* newBSDF(KUtils::KaloContext& ctx, int) override { return owner.makeBSDF(ctx); }
    void deleteBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* b) override { owner.release(ctx, b); }
    MtlKLmat& owner;
  };
  struct Loader : KUtils::KLmatLoaderInterface {
    explicit Loader(MtlKLmat& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    void renderBegin(KUtils::KaloCore* core) override { owner.load(core); }
    void renderEnd(KUtils::KaloCore*) override { owner.loaded = false; }
    void setup(int) override { owner.loaded = false; }
    KUtils::PluginTable* getPlugins() override { return &owner.subPlugins; }
    MtlKLmat& owner;
  };

  // Reads at time 0.0 only, so a value that changes over time counts with its first state. Gives
  // null for a parameter that was not set.
  static const char* text(KUtils::KaloPluginParameter* p) { return p ? p->getString(0.0) : nullptr; }

  // Clears the flag first and sets it last, so every early return leaves the material without
  // BSDFs instead of with the lobes of an earlier load.
  void load(KUtils::KaloCore* core) {
    loaded = false;
    const char* file = text(fileParam);
    const char* name = text(nameParam);
    KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
    std::vector<KLmat::Material> all;
    std::string error;
    if (!file || !*file) {
      if (log) log->warning("MtlKLmat: no material file given");
      return;
    }
    if (!KLmat::readFile(file, all, error)) {
      if (log) log->warning("MtlKLmat: %s", error.c_str());
      return;
    }
    // A null name has to be replaced here, since std::string cannot be built from null. If several
    // materials share the name, the first in the file wins.
    const std::string wanted = name ? name : "";
    const auto it = std::find_if(all.begin(), all.end(), [&](const KLmat::Material& m) { return m.name == wanted; });
    if (it == all.end()) {
      if (log) log->warning("MtlKLmat: no material \"%s\" in %s", wanted.c_str(), file);
      return;
    }
    lobes = KLmatShading::MaterialLobes::of(*it);
    loaded = true;
  }

  KUtils::BSDFSampler* makeBSDF(KUtils::KaloContext& ctx) {
    const int thread = ctx.getThreadIndex();
    // The index must fit the pools made at render begin: with 8 threads, 0 to 7 pass and 8 gets
    // null.
    if (!loaded || !pools.hasPools() || thread < 0 || thread >= pools.getCount()) return nullptr;
    KLmatShading::KLmatBSDF* b = pools.take(thread);
    b->init(lobes, ctx);
    return b;
  }

  void release(KUtils::KaloContext& ctx, KUtils::BSDFSampler* b) {
    const int thread = ctx.getThreadIndex();
    if (!b || !pools.hasPools() || thread < 0 || thread >= pools.getCount()) return;
    // The casts step down from the interface to the BSDF and then to the pool element around it.
    // They are unchecked, so the pointer must be one that makeBSDF returned.
    pools.giveBack(
        thread, static_cast<KUtils::PoolElement<KLmatShading::KLmatBSDF>*>(static_cast<KLmatShading::KLmatBSDF*>(b)));
  }

  Render render;
  BSDF bsdf;
  Loader loader;
  KUtils::KaloPluginParameter* fileParam = nullptr;
  KUtils::KaloPluginParameter* nameParam = nullptr;
  KLmatShading::MaterialLobes lobes;
  bool loaded = false;
  KUtils::PerThreadBlockPool<KLmatShading::KLmatBSDF, 16> pools;
  KUtils::PluginTable subPlugins;
};

class MtlKLmatDesc : public PluginDesc {
 public:
  PluginID getPluginID() override { return kMtlKLmatID; }
  Plugin* newPlugin(void*) override { return new MtlKLmat(); }
  void deletePlugin(Plugin* plugin) override { delete static_cast<MtlKLmat*>(plugin); }
  const char* getName() override { return "MtlKLmat"; }
  const char* getDescription() override { return "A material of a material file"; }
};

MtlKLmatDesc& theDesc() {
  static MtlKLmatDesc desc;
  return desc;
}

// Defined down here because turning the descriptor's address into a PluginDesc pointer needs the
// complete class.
PluginDesc* MtlKLmat::getPluginDesc() { return &theDesc(); }

class MtlKLmatLib : public PluginLibDesc {
 public:
  const char* getName() override { return "kalo_mtlklmat"; }
  const char* getDescription() override { return "Materials of material files"; }
  int enumPluginDescs(EnumPluginDescCallback* callback) override {
    PluginDesc* const descs[] = {&theDesc()};
    return enumPluginDescArray(descs, 1, callback);
  }
};

}  // namespace

KALO_PLUGIN_LIBDESC_EXPORT {
  static MtlKLmatLib library;
  return &library;
}

// Appends the names of the file's materials; nothing for a file that cannot
// be read.
MTLKLMAT_EXPORT void getMaterialList(const char* file, KUtils::Table<KUtils::CharString>* names) {
  if (!file || !names) return;
  // Exceptions stop here instead of crossing the C-linkage boundary. Names appended before a throw
  // stay in the table.
  try {
    std::vector<KLmat::Material> all;
    std::string error;
    if (!KLmat::readFile(file, all, error)) return;
    for (const KLmat::Material& m : all) names->append(KUtils::CharString(m.name.c_str()));
  } catch (...) {
  }
}

// The preview of one material as base64 text of its PNG, allocated with
// new[]; *length counts the text's terminating zero. Null (length 0) when
// the file cannot be read, holds no such material or the material has no
// preview.
MTLKLMAT_EXPORT char* getEncodedThumbnail(const char* file, const char* material, int* length) {
  // Zeroed before anything can fail, so each null return, also after an exception, reports length
  // 0.
  if (length) *length = 0;
  if (!file || !material) return nullptr;
  try {
    std::vector<KLmat::Material> all;
    std::string error;
    if (!KLmat::readFile(file, all, error)) return nullptr;
    for (const KLmat::Material& m : all) {
      if (m.name != material) continue;
      // The first material of that name decides: a later one with the same name is not tried, even
      // if it has a preview.
      if (m.thumbnail.empty()) return nullptr;
      const std::string coded = KLmat::base64Encode(m.thumbnail.data(), m.thumbnail.size());
      // One more for the terminating zero, which the copy from c_str() includes: 16 characters of
      // text give a buffer and a length of 17.
      char* out = new char[coded.size() + 1];
      std::memcpy(out, coded.c_str(), coded.size() + 1);
      if (length) *length = static_cast<int>(coded.size() + 1);
      return out;
    }
  } catch (...) {
  }
  return nullptr;
}
