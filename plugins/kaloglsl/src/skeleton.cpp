// The host operations both GLSL classes share: references and blocks, the
// saved state chunk, the post-load step with its migration of old tweak
// data, parameter changes, sub-texture slots and clone.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "glslplugin.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "krender/log.h"
#include "kutils/progress.h"
#include "max/params/iparamm2.h"

namespace KaloGLSL {

template <class Base, int IsTex>
SkeletonTexmap<Base, IsTex>::SkeletonTexmap() : KaloTweaks::GlslTweakStore(static_cast<KUtils::MtlGLSL&>(*this)) {
  // An empty interval marks the object as not yet evaluated at any time.
  ivalid.SetEmpty();
  // Creates the main block and attaches it as reference 0; the material's constructor relies on
  // pblock being set after this.
  Traits::classDesc()->MakeAutoParamBlocks(this);
}

template <class Base, int IsTex>
SkeletonTexmap<Base, IsTex>::~SkeletonTexmap() {
  colourCaches.release();
  // The references must be dropped while the object still exists, or their targets would keep a
  // dependent that is gone.
  this->DeleteAllRefs();
}

// Reference 0 is the main block and reference 1 + i is tweak block i, so with three blocks
// reference 3 is tweakBlock(2). SetReference, Load and cloneInto rely on the same numbering.
template <class Base, int IsTex>
RefTargetHandle SkeletonTexmap<Base, IsTex>::GetReference(int i) {
  if (i == 0) return pblock;
  return tweakBlock(i - 1);
}

// An index outside the present blocks is ignored and the list does not grow here, so tweakBlocks
// must have its final size before the host restores references. A target that is not a parameter
// block is stored as null.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::SetReference(int i, RefTargetHandle target) {
  if (i == 0)
    pblock = dynamic_cast<IParamBlock2*>(target);
  else if (i >= 1 && i <= tweakBlockCount())
    tweakBlocks[static_cast<std::size_t>(i - 1)] = dynamic_cast<IParamBlock2*>(target);
}

template <class Base, int IsTex>
MSTR SkeletonTexmap<Base, IsTex>::SubAnimName(int i) {
  return i == 0 ? MSTR(u"KaloGLSL Parameters") : MSTR(u"KaloGLSL Tweaks");
}

// Tweak blocks made from one descriptor share its id, so the first of them answers for the whole
// group.
template <class Base, int IsTex>
IParamBlock2* SkeletonTexmap<Base, IsTex>::GetParamBlockByID(BlockID id) {
  if (pblock && pblock->ID() == id) return pblock;
  for (IParamBlock2* b : tweakBlocks)
    if (b && b->ID() == id) return b;
  return nullptr;
}

// Copies the clamp settings into members so that shading reads no parameters per sample. Clearing
// setUpDone makes the texture prepare itself again. The parameter named flags hides the store's
// member of that name.
template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::RenderBegin(TimeValue, ULONG flags) {
  setUpDone.store(0, std::memory_order_release);
  inMaterialEditor = (flags & 0x1) != 0;
  clamp = pblock ? pblock->GetInt(kClampResult, 0) != 0 : false;
  clampLimit = pblock ? pblock->GetFloat(kClampLimit, 0) : 1.0f;
  return 1;
}

template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::RenderEnd(TimeValue) {
  setUpDone.store(0, std::memory_order_release);
  return 1;
}

// Writes the base data, then a state chunk of 20 bytes: version at 0, block count at 4, the word
// Load reads as keySeed at 8, written as 0, and the layout key at 12. The tweak blocks themselves
// are not in the chunk, as the host saves them as references.
template <class Base, int IsTex>
IOResult SkeletonTexmap<Base, IsTex>::Save(ISave* isave) {
  isave->BeginChunk(kMtlBaseChunk);
  const IOResult base = MtlBase::Save(isave);
  isave->EndChunk();
  if (base != IO_OK) return base;
  // Little-endian whatever the machine: the bytes are written one by one.
  unsigned char bytes[20];
  const std::uint32_t words[3] = {dataVersion, static_cast<std::uint32_t>(tweakBlockCount()), 0};
  for (int w = 0; w < 3; w++)
    for (int b = 0; b < 4; b++) bytes[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  for (int b = 0; b < 8; b++) bytes[12 + b] = static_cast<unsigned char>(tweakLayoutKey >> (8 * b));
  isave->BeginChunk(kStateChunk);
  ULONG written = 0;
  const IOResult r = isave->Write(bytes, sizeof bytes, &written);
  isave->EndChunk();
  if (r != IO_OK) return r;
  // A short write counts as a failure even when the stream reports success.
  return written == sizeof bytes ? IO_OK : IO_ERROR;
}

namespace {

// Starts at the highest byte and shifts the earlier ones up: bytes 05 01 give (1 << 8) | 5 = 261.
// n may be at most 8.
std::uint64_t littleEndian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

}  // namespace

template <class Base, int IsTex>
IOResult SkeletonTexmap<Base, IsTex>::Load(ILoad* iload) {
  // The flag stays set until proc clears it, so that parameters restored in between do not make
  // NotifyRefChanged load the shader file.
  flags |= KaloTweaks::kTweakSceneLoading;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult step = IO_OK;
    if (iload->CurChunkID() == kMtlBaseChunk) {
      step = MtlBase::Load(iload);
    } else if (iload->CurChunkID() == kStateChunk) {
      // Version, count and seed; the key only from version 5 on.
      unsigned char bytes[20] = {};
      ULONG n = 0;
      step = iload->Read(bytes, 12, &n);
      if (step == IO_OK && n != 12) step = IO_ERROR;
      // The buffer was zeroed, so decoding after a failed read is defined; the values are used
      // just when step is still IO_OK.
      const std::uint32_t version = static_cast<std::uint32_t>(littleEndian(bytes, 4));
      const std::uint32_t count = static_cast<std::uint32_t>(littleEndian(bytes + 4, 4));
      // Checked before anything is sized from the count, so a damaged scene cannot ask for a huge
      // allocation.
      if (step == IO_OK && count > kMaxTweakBlocks) {
        step = IO_ERROR;
        logError("the scene holds %u tweak blocks, more than the %u an object can have", count, kMaxTweakBlocks);
      }
      if (step == IO_OK && version >= 5) {
        step = iload->Read(bytes + 12, 8, &n);
        if (step == IO_OK && n != 8) step = IO_ERROR;
      }
      // Members change after the reads have succeeded, so a refused chunk leaves the object's
      // version, blocks and key alone.
      if (step == IO_OK) {
        dataVersion = version;
        // From last to first, through the host, so that its references are gone before the vector
        // is overwritten.
        for (int i = tweakBlockCount() - 1; i >= 0; i--) this->DeleteReference(1 + i);
        tweakBlocks.assign(count, nullptr);  // the host restores them as references
        tweakSets.assign(count, KaloTweaks::TweakSet());
        keySeed = static_cast<int>(littleEndian(bytes + 8, 4));
        // Older scenes carry no key, and the object then keeps the one it has.
        if (version >= 5) tweakLayoutKey = littleEndian(bytes + 12, 8);
      }
    }
    // The chunk is closed before an error is returned. Closing also skips a chunk with an unknown
    // id.
    const IOResult closed = iload->CloseChunk();
    if (step != IO_OK) return step;
    if (closed != IO_OK) return closed;
  }
  if (r != IO_END) return IO_ERROR;
  // The shader and the migration need the restored blocks, which do not exist yet at this point,
  // so proc does that work later.
  iload->RegisterPostLoadCallback(this, Priority());
  return IO_OK;
}

// Runs once the scene's references are in place. The quick shader wins over a file name. Old tweak
// data is migrated last, because the filters go by the tweak records and blocks.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::proc(ILoad*) {
  if (pblock) {
    if (getUseQuickShader()) {
      recompileQuickShader(1);
    } else if (!getShaderFile().ToUTF8().empty()) {
      loadShaderFromFile();
    } else {
      pblock->SetValue(kShaderFile, 0, u"");
    }
  }
  // Cleared after the writes above, so that setting the empty file name does not start a load
  // through NotifyRefChanged.
  flags &= ~KaloTweaks::kTweakSceneLoading;
  migrationsApplied = 0;
  if (dataVersion == kDataVersion) return;
  // The steps build on each other: version 1 passes both filters and leaves migrationsApplied at
  // 3, version 2 just the second and leaves 2, and versions 3 and 4 are merely raised to the
  // present number.
  if (dataVersion < 2) {
    BitmapToTexmapFilter f;
    applyFilter(f);
    migrationsApplied |= 1;
  }
  if (dataVersion < 3) {
    ColorToRGBAFilter f;
    applyFilter(f);
    migrationsApplied |= 2;
  }
  dataVersion = kDataVersion;
}

// Any change voids the validity first. A tweak block then refreshes its own controls, while a
// change in the main block may also load or clear the shader.
template <class Base, int IsTex>
RefResult SkeletonTexmap<Base, IsTex>::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                                        RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  ivalid.SetEmpty();
  for (IParamBlock2* b : tweakBlocks) {
    if (!b || b != target) continue;
    const ParamID id = b->LastNotifyParamID();
    ParamBlockDesc2* desc = shaderIsLoaded ? Traits::glslDesc() : Traits::metaslDesc();
    // The last digit of a tweak parameter id tells its kind within the slot, and 6 is the texture.
    // Id 736, texture of slot 23, therefore updates the button's caption.
    if (IParamMap2* map = b->GetMap(0); map && id % 10 == 6) {
      Texmap* m = b->GetTexmap(id, 0);
      map->SetText(id, m ? m->GetFullName().data() : u"None");
    }
    desc->InvalidateUI(id);
    return REF_SUCCEED;
  }
  // The store's own writes to the main block (the log, a cleared name).
  if (target != pblock || !pblock || notifyHold > 0) return REF_SUCCEED;
  const ParamID id = pblock->LastNotifyParamID();
  IParamMap2* map0 = pblock->GetMap(0);
  if (id == kClampResult) {
    if (map0) map0->Enable(kClampLimit, pblock->GetInt(kClampResult, 0) ? TRUE : FALSE);
  } else if (id == kUseQuickShader) {
    const bool q = getUseQuickShader();
    if (map0) map0->Enable(kShaderFile, q ? FALSE : TRUE);
    // Switching the source drops the present shader but keeps the file name, so it is still there
    // when the user switches back.
    clear(KaloTweaks::kKeepShaderFile);
  } else if (id == kShaderFile) {
    if (!(flags & KaloTweaks::kTweakSceneLoading)) loadShaderFromFile();
  }
  Traits::mainDesc()->InvalidateUI(id);
  return REF_SUCCEED;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::Update(TimeValue t, Interval& valid) {
  ivalid = Interval(t, t + 1);
  valid &= ivalid;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::Reset() {
  ivalid.SetEmpty();
  Traits::classDesc()->Reset(this, TRUE);
}

// Calls the virtual Update, so for the texture a validity query also releases the colour caches
// and ends the frame. The local interval merely satisfies the signature.
template <class Base, int IsTex>
Interval SkeletonTexmap<Base, IsTex>::Validity(TimeValue t) {
  Interval v;
  v.SetEmpty();
  this->Update(t, v);
  return ivalid;
}

// Turns the host's flat index into block and slot: with 24 maps per block, index 30 is block 1,
// slot 6. A pending block overrides this and the whole index is then the slot in that block.
template <class Base, int IsTex>
Texmap* SkeletonTexmap<Base, IsTex>::GetSubTexmap(int i) {
  const int c = subMapsPerGroup(), g = static_cast<int>(tweakSets.size());
  noteSubMapIndex(i);
  int f = 0, e = i;
  if (g != 0) {
    f = pendingBlock;
    if (f == -1) {
      if (c <= 0) return nullptr;
      f = i / c;
      e = i % c;
    }
  }
  // Division truncates toward zero, so index -1 gives block 0 with slot -1; the test on e refuses
  // it.
  if (f < 0 || f >= tweakBlockCount() || e < 0 || e >= c || !tweakBlock(f)) return nullptr;
  Texmap* m = tweakBlock(f)->GetTexmap(tweakParamId(e, 6), 0);
  // A pending route is used up by a lookup that finds a map; an empty slot leaves it in force.
  if (m) pendingBlock = pendingSubTex = -1;
  return m;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::SetSubTexmap(int i, Texmap* map) {
  const int c = subMapsPerGroup(), g = static_cast<int>(tweakSets.size());
  noteSubMapIndex(i);
  int f = 0, e = i;
  if (g != 0) {
    f = pendingBlock;
    if (f == -1) {
      if (c <= 0) return;
      f = i / c;
      e = i % c;
    }
  }
  if (f < 0 || f >= tweakBlockCount() || e < 0 || e >= c || !tweakBlock(f)) return;
  // Reset before the write, because SetValue notifies this object and the index mapping should be
  // the normal one by then.
  pendingBlock = pendingSubTex = -1;
  tweakBlock(f)->SetValue(tweakParamId(e, 6), 0, map);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::logAt(int level, const char* format, va_list ap) {
  KUtils::ProgressCallback* cb = KUtils::getKaloProgressCallback();
  if (!cb) return;
  char text[2048];
  // Text longer than 2047 characters is cut. The argument list is used up here, and the caller
  // that started it ends it.
  std::vsnprintf(text, sizeof text, format, ap);
  std::string name = this->GetFullName().ToUTF8();
  if (name.empty()) name = "(null)";
  cb->message(0, level, "%s::%s", name.c_str(), text);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  logAt(KUtils::levelInfo, format, ap);
  va_end(ap);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::logError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  logAt(KUtils::levelError, format, ap);
  va_end(ap);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::shaderLoaded(const char* path) {
  // Goes first, so that the class's own step sees the program just loaded.
  onShaderLoaded(path);
  shaderLoadedExtra();
}

// Starts with empty sets and rebuilds the blocks to match; tweakSets and tweakBlocks run in
// parallel by index. A negative count is taken as none.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::setTweakBlockCount(int n) {
  tweakSets.assign(n > 0 ? static_cast<std::size_t>(n) : 0, KaloTweaks::TweakSet());
  rebuildTweakBlocks();
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::EnumAuxFiles(AssetEnumCallback& callback, DWORD enumFlags) {
  // The load step is to know it is asked for the asset only.
  const KaloTweaks::LoadRequestScope request(*this);
  enumAuxFiles(callback, enumFlags);
  MtlBase::EnumAuxFiles(callback, enumFlags);
}

// Returns -1 without a backend or a program, so a test for kind 2 simply fails then.
template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::programKind() const {
  KUtils::ExecutionBackend* b = getBackend();
  KUtils::GlslProgram* p = b ? b->getProgram() : nullptr;
  return p ? p->shaderKind() : -1;
}

// The renderer's override wins over the object's own parameter; 5 is the fallback when there is no
// block.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::takeRayDepthLimit(KUtils::KaloCore* core) {
  const KUtils::KaloRenderSettings* s = core ? &core->getSettings() : nullptr;
  if (s && s->overrideDepth)
    maxRayDepth = s->maxRayDepth;
  else
    maxRayDepth = pblock ? pblock->GetInt(kMaxRayDepth, 0) : 5;
}

namespace {

// The render as the execution side reads it, with the core's thread count:
// materials begin before the core's sequence records it.
class RenderThreads final : public KUtils::KaloRenderer {
 public:
  explicit RenderThreads(KUtils::KaloCore* c) : core(c) {
    // A copy, so the thread count can be filled in without changing the core's own sequence data.
    // Without a core the count is 0.
    if (core) sequence = *core->getSequenceData();
    sequence.numThreads = core ? core->getNumThreads() : 0;
  }
  KUtils::KaloSequenceData* getSequenceData() override { return &sequence; }
  KUtils::KaloFrameData* getFrameData() override { return core ? core->getFrameData() : nullptr; }

 private:
  KUtils::KaloCore* core;
  KUtils::KaloSequenceData sequence;
};

}  // namespace

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::beginRenderThreads(KUtils::KaloCore* core) {
  takeRayDepthLimit(core);
  // Lives on the stack, so the pointer given to beginFrame is good just for the duration of that
  // call.
  RenderThreads render(core);
  beginFrame(&render);
}

// The tweak values are read from the blocks first, since frameBegin hands those very sets to the
// backend. Shading then works from the sets rather than from the parameter blocks.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::prepareRender(KUtils::KaloCore* core) {
  for (std::size_t i = 0; i < tweakSets.size(); i++) tweakSets[i].readAll(tweakBlock(static_cast<int>(i)));
  if (KUtils::ExecutionBackend* b = getBackend(); b && b->getProgram()) {
    KaloTweaks::TweakInfoIterator values(tweakSets);
    b->frameBegin(&values, core);
  }
  updateBuiltinMatrices(core);
}

// Fills a freshly made copy. The main block comes first because the copy compiles its shader from
// the name stored there, and that compile may build tweak blocks of its own, which decides how the
// source's blocks are carried over.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::cloneInto(SkeletonTexmap& copy, RemapDir& remap) {
  static_cast<MtlBase&>(copy) = static_cast<MtlBase&>(*this);
  this->BaseClone(this, &copy, remap);
  copy.ReplaceReference(0, remap.CloneRef(pblock));
  if (isShaderValid()) {
    if (getUseQuickShader()) {
      const MCHAR* src = pblock ? pblock->GetStr(kShaderSource, 0) : nullptr;
      const std::string text = src ? MSTR(src).ToUTF8() : std::string();
      copy.loadQuickShader(text.c_str());
    } else if (!getShaderFile().ToUTF8().empty()) {
      copy.loadShaderFromFile();
    }
  }
  const int n = tweakBlockCount();
  const bool ready = copy.isShaderValid() && copy.tweakBlockCount() > 0;
  // The copy has no usable shader, so sets, key and blocks are taken over as they are. The vector
  // gets its size before ReplaceReference, since SetReference ignores indices beyond it.
  if (n > 0 && !ready) {
    copy.tweakLayoutKey = tweakLayoutKey;
    for (int i = copy.tweakBlockCount() - 1; i >= 0; i--) copy.DeleteReference(1 + i);
    copy.tweakBlocks.assign(static_cast<std::size_t>(n), nullptr);
    copy.tweakSets = tweakSets;
    for (int i = 0; i < n; i++) copy.ReplaceReference(1 + i, remap.CloneRef(tweakBlock(i)));
  } else if (n > 0 && ready && copy.tweakLayoutKey == tweakLayoutKey) {
    for (int i = 0; i < n && i < copy.tweakBlockCount(); i++) {
      copy.tweakSets[static_cast<std::size_t>(i)].readAll(tweakBlock(i));
      copy.ReplaceReference(1 + i, remap.CloneRef(tweakBlock(i)));
    }
  }
  copy.ivalid.SetEmpty();
}

// Returns 1 for a texture record it handled and 0 for one it passed over, and touches the map slot
// alone.
int BitmapToTexmapFilter::apply(IParamBlock2* block, KaloTweaks::TweakInfo& record, int index) {
  if (record.type != KaloTweaks::kTexture || !block) return 0;
  // The suite has no bitmap texture to wrap an old bitmap in: the slot's map
  // is left as the scene has it when there is a bitmap, cleared otherwise.
  if (!block->GetBitmap(tweakParamId(index, 5), 0)) block->SetValue(tweakParamId(index, 6), 0, (Texmap*)nullptr);
  return 1;
}

// The old colour had no alpha, so it becomes opaque: (0.25, 0.5, 0.75) of kind 4 is stored as
// (0.25, 0.5, 0.75, 1) under kind 7.
int ColorToRGBAFilter::apply(IParamBlock2* block, KaloTweaks::TweakInfo& record, int index) {
  if (record.type != KaloTweaks::kColorAlpha || !block) return 0;
  const Color c = block->GetColor(tweakParamId(index, 4), 0);
  block->SetValue(tweakParamId(index, 7), 0, AColor(c.r, c.g, c.b, 1.0f));
  return 1;
}

// Instantiates the members whose bodies are visible in this source; the file-loading members have
// instantiations of their own beside their bodies.
template class SkeletonTexmap<Texmap, 1>;
template class SkeletonTexmap<Mtl, 0>;

}  // namespace KaloGLSL
