/*
 * Exposes a Ptex file to the host as a texture map: parameter blocks and their dialog feed an
 * object that loads the file on demand and returns colour, mono and bump values. Values travel
 * from the blocks through Update into params, which the load and the filter calls then work from.
 * RenderBegin raises the shared cache limit before a load can create the cache, the first
 * EvalColor performs the load through setUp, and RenderEnd releases everything. EvalMono and
 * EvalNormalPerturb both go through EvalColor, so they share its setup. Evaluation may come from
 * several threads, so the one-time steps are guarded by atomic flags and setUpLock, while
 * releasing takes no lock and must not overlap evaluation.
 */
#include "ptextex.h"

#include <cmath>

#include "hostentry/classdesc.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "krender/log.h"
#include "krender/pb2template.h"
#include "mapscaffold/mapbase.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "max/io/assetmanagement.h"
#include "max/io/isave.h"
#include "max/render/gamma.h"

namespace KaloPtex {

using KUtils::Vector;

namespace {

// Stands before the three block descriptors because they take its address and attach themselves to
// it, and objects in one source file are constructed in order of definition.
KaloHostEntry::SkeletonClassDesc<SkeletonTexmap> theClassDesc;

// Each block takes its own run of control ids from the library's.
void mainBlock(ParamBlockDesc2& d) {
  // The controls below use 24 of these 40 ids. Nothing checks the limit, so raise the number
  // before adding controls that would pass it, or their ids could collide with a run handed to
  // someone else.
  const int c = KaloMaterials::takeControlIds(40);
  int next = c;
  // Hands out n consecutive ids and returns the first. If c were 100, the file button would get
  // 100 and the cache size spinner 101 and 102.
  auto take = [&](int n) {
    const int first = next;
    next += n;
    return first;
  };
  // A spinner needs two ids, one for the edit field and one for the arrows, so both are taken
  // together here.
  auto spin = [&](auto builder, int editType, float step) {
    const int id = take(2);
    return builder.ui(TYPE_SPINNER, {id, id + 1}).spinner(editType, step);
  };
  d.rollout(0, 0, 1);
  d.param<TYPE_FILENAME>(kFilename, u"filename", 0, 2)
      .def(u"")
      .fileTypes(3)
      .assetType(1)
      .ui(TYPE_FILEOPENBUTTON, {take(1)});
  spin(d.param<TYPE_INT>(kCacheSize, u"cache_size", 0, 4).def(200).range(1, 1000000), EDITTYPE_INT, 1.0f);
  // Eight entries for the filter kinds 0 to 7 that PtexParams::filterType holds. refreshControls
  // depends on the numbers 0 and 4, so the order of the entries matters.
  d.param<TYPE_INT>(kFilterType, u"filter_type", 0, 5)
      .def(2)
      .ui(TYPE_INTCOMBOBOX, {take(1)})
      .items({6, 7, 8, 9, 10, 11, 12, 13});
  spin(d.param<TYPE_FLOAT>(kFilterWidth, u"filter_width", P_ANIMATABLE, 14).def(1.0f).range(0.0f, 1000000.0f),
       EDITTYPE_FLOAT, 0.1f);
  spin(d.param<TYPE_FLOAT>(kFilterBlur, u"filter_blur", P_ANIMATABLE, 15).def(0.0f).range(0.0f, 1.0f), EDITTYPE_FLOAT,
       0.1f);
  spin(d.param<TYPE_FLOAT>(kFilterSharpness, u"filter_sharpness", P_ANIMATABLE, 16).def(0.0f).range(0.0f, 1000000.0f),
       EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_BOOL>(kInterpolation, u"interpolation_between_mipmap_levels", 0, 17)
      .def(1)
      .ui(TYPE_SINGLECHEKBOX, {take(1)});
  // Off by default here although PtexParams starts with it on; the block's value replaces that one
  // as soon as Update reads the blocks.
  d.param<TYPE_BOOL>(kAnisotropic, u"anisotropic_filtering", 0, 18).def(0).ui(TYPE_SINGLECHEKBOX, {take(1)});
  d.param<TYPE_BOOL>(kReverseVertexOrder, u"reverse_vertex_order", 0, 19).def(0).ui(TYPE_SINGLECHEKBOX, {take(1)});
  d.param<TYPE_BOOL>(kAutoColorChannels, u"auto_color_channels", 0, 20).def(1).ui(TYPE_SINGLECHEKBOX, {take(1)});
  spin(d.param<TYPE_INT>(kRedChannel, u"red_channel", 0, 21).def(0).range(0, 1000000), EDITTYPE_INT, 1.0f);
  spin(d.param<TYPE_INT>(kGreenChannel, u"green_channel", 0, 22).def(0).range(0, 1000000), EDITTYPE_INT, 1.0f);
  spin(d.param<TYPE_INT>(kBlueChannel, u"blue_channel", 0, 23).def(0).range(0, 1000000), EDITTYPE_INT, 1.0f);
  d.param<TYPE_INT>(kAlphaType, u"alpha_type", 0, 24).def(0).ui(TYPE_INTCOMBOBOX, {take(1)}).items({25, 26, 27});
  d.param<TYPE_BOOL>(kAutoAlphaChannel, u"auto_alpha_channel", 0, 28).def(1).ui(TYPE_SINGLECHEKBOX, {take(1)});
  spin(d.param<TYPE_INT>(kAlphaChannel, u"alpha_channel", 0, 29).def(0).range(0, 1000000), EDITTYPE_INT, 1.0f);
}

void timeBlock(ParamBlockDesc2& d) {
  // Five of the eight ids are used: two for each spinner and one for the list.
  const int c = KaloMaterials::takeControlIds(8);
  d.rollout(0, 0, 31);
  d.param<TYPE_TIMEVALUE>(kStartFrame, u"start_frame", 0, 32)
      .def(0)
      .range(-1000000, 1000000)
      .ui(TYPE_SPINNER, {c, c + 1})
      .spinner(EDITTYPE_INT, 1.0f);
  // The second list gives the stored value of each entry. These are the numbers ImageFileList's
  // endCondition expects, so they must not be renumbered.
  d.param<TYPE_INT>(kEndCondition, u"end_condition", 0, 33)
      .def(0)
      .ui(TYPE_INTCOMBOBOX, {c + 2})
      .items({34, 35, 36}, {0, 1, 2});
  d.param<TYPE_FLOAT>(kPlaybackRate, u"playback_rate", 0, 37)
      .def(1.0f)
      .range(0.0f, 10000.0f)
      .ui(TYPE_SPINNER, {c + 3, c + 4})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

void gammaBlock(ParamBlockDesc2& d) {
  // Four of the six ids are used.
  const int c = KaloMaterials::takeControlIds(6);
  d.rollout(0, 0, 38);
  d.param<TYPE_INT>(kGammaType, u"gamma_type", 0, 39).def(0).ui(TYPE_INTCOMBOBOX, {c}).items({40, 41, 42}, {0, 1, 2});
  d.param<TYPE_INT>(kColorSpace, u"color_space", 0, 43)
      .def(1)
      .ui(TYPE_INTCOMBOBOX, {c + 1})
      .items({44, 45, 46}, {0, 1, 2});
  // The lower bound keeps the value well above zero, since Update stores its reciprocal.
  d.param<TYPE_FLOAT>(kGammaValue, u"gamma_value", P_ANIMATABLE, 47)
      .def(2.2f)
      .range(0.05f, 20.0f)
      .ui(TYPE_SPINNER, {c + 2, c + 3})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

// The reference numbers 0, 1 and 2 of the three descriptors are also the indices into
// SkeletonTexmap::blocks. Update, Save, Load and the dialog all rely on that match.
ParamBlockDesc2 theMainBlock(kMainBlock, u"KaloPtex parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                             mainBlock);
ParamBlockDesc2 theTimeBlock(kTimeBlock, u"Time", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 1, timeBlock);
ParamBlockDesc2 theGammaBlock(kGammaBlock, u"Gamma options", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 2,
                              gammaBlock);

// Its own parameter dialog: the three blocks' rollouts generated from
// them, each only when its block exists.
class SkelTexParamDlg final : public ParamDlg {
 public:
  // Builds one parameter map per existing block from a generated template. A block that is
  // missing, or whose template can't be generated, leaves a null entry in maps, which the other
  // methods skip.
  SkelTexParamDlg(SkeletonTexmap* t, HWND hwMtlEdit, IMtlParams* imp) : tex(t) {
    static const MCHAR* const titles[3] = {u"KaloPtex Parameters", u"Time", u"Gamma correction"};
    for (int b = 0; b < 3; b++) {
      IParamBlock2* pb = tex->blocks[b];
      maps[b] = nullptr;
      if (!pb) continue;
      DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(pb, titles[b], 217);
      if (!tmpl) continue;
      // The first argument, map id 0, is the id refreshControls asks for with GetMap(0); with
      // another id the enabling rules would not reach these rollouts.
      maps[b] = CreateMParamMap2(0, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                 titles[b], 0, nullptr, nullptr, ROLLUP_CAT_STANDARD);
      // The template is only needed while the map is created and is handed back to its generator
      // here.
      KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    }
    // Has to wait until the maps exist, because refreshControls works on the open maps only.
    tex->refreshControls();
  }
  Class_ID ClassID() override { return tex ? tex->ClassID() : Class_ID(0, 0); }
  // Points the existing rollouts at another texture's blocks instead of rebuilding them. An object
  // of another type is ignored and the dialog stays on its current texture.
  void SetThing(ReferenceTarget* m) override {
    auto* t = dynamic_cast<SkeletonTexmap*>(m);
    if (!t) return;
    tex = t;
    for (int b = 0; b < 3; b++)
      if (maps[b]) maps[b]->SetParamBlock(tex->blocks[b]);
    tex->refreshControls();
  }
  ReferenceTarget* GetThing() override { return tex; }
  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void ActivateDlg(BOOL) override {}
  // Destroys the maps before the dialog deletes itself; the caller must not use the pointer
  // afterwards.
  void DeleteThis() override {
    for (IParamMap2*& m : maps)
      if (m) {
        DestroyMParamMap2(m);
        m = nullptr;
      }
    delete this;
  }
  int FindSubTexFromHWND(HWND) override { return -1; }
  int FindSubMtlFromHWND(HWND) override { return -1; }
  INT_PTR Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return 0; }

 private:
  SkeletonTexmap* tex;
  IParamMap2* maps[3];
};

// Lets the host read and replace the file name as an asset. It keeps only a reference, so it must
// not outlive the texture; EnumAuxFiles creates it on the stack for one callback.
class PtexFileAccessor final : public MaxSDK::AssetManagement::IAssetAccessor {
 public:
  explicit PtexFileAccessor(SkeletonTexmap& t) : tex(t) {}
  MaxSDK::AssetManagement::AssetUser GetAsset() const override {
    const MCHAR* f = tex.blocks[0] ? tex.blocks[0]->GetStr(kFilename, 0) : nullptr;
    return MaxSDK::AssetManagement::AssetUser(MSTR(f ? f : u""), GetAssetType());
  }
  bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) override {
    // Writing through the parameter block, not into params, keeps the block the single source of
    // the name and lets the change notification refresh the rest.
    return tex.blocks[0] && tex.blocks[0]->SetValue(kFilename, 0, asset.GetFileName());
  }
  MaxSDK::AssetManagement::AssetType GetAssetType() const override { return MaxSDK::AssetManagement::kBitmapAsset; }

 private:
  SkeletonTexmap& tex;
};

// The mean of a colour's red, green and blue.
float meanOf(const AColor& c) { return (c.r + c.g + c.b) / 3.0f; }

// The context of a render: the renderer's, inside a render (a core or the
// host's global context behind it).
KUtils::KaloInterface* renderContextOf(ShadeContext& sc, bool needsRender) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc) return nullptr;
  if (needsRender && !sc.globContext && !rc->getCore()) return nullptr;
  return rc;
}

}  // namespace

ClassDesc2* ptexClassDesc() { return &theClassDesc; }

// Accepts both separators, so "a/b\c.ptx" gives "c.ptx". A name without a separator comes back
// whole, one ending in a separator gives an empty string, and a null name counts as empty.
MSTR lastPathComponent(const MSTR& path) {
  const std::u16string s(path.data() ? path.data() : u"");
  const std::size_t slash = s.find_last_of(u"/\\");
  return MSTR(slash == std::u16string::npos ? s.c_str() : s.c_str() + slash + 1);
}

SkeletonTexmap::SkeletonTexmap() {
  // An empty interval makes the first Update read the blocks whatever time it is called for.
  ivalid.SetEmpty();
  theClassDesc.MakeAutoParamBlocks(this);
}

SkeletonTexmap::~SkeletonTexmap() { releaseAll(); }

MSTR SkeletonTexmap::SubAnimName(int i) {
  static const MCHAR* const names[3] = {u"General parameters", u"Time", u"Gamma correction"};
  return MSTR(i >= 0 && i < 3 ? names[i] : u"???");
}

// The new texture first gets default blocks from its constructor, which are then replaced by
// clones of this one's. The loaded file, filters and colour cache are not carried over; the clone
// loads its own at its first evaluation.
RefTargetHandle SkeletonTexmap::Clone(RemapDir& remap) {
  auto* t = new SkeletonTexmap();
  for (int i = 0; i < 3; i++) t->ReplaceReference(i, remap.CloneRef(blocks[i]));
  t->ivalid.SetEmpty();
  BaseClone(this, t, remap);
  return t;
}

void SkeletonTexmap::Reset() {
  ivalid.SetEmpty();
  theClassDesc.Reset(this, TRUE);
}

// Finds the interval by running Update, so asking for it also releases the loaded file, just as an
// update does.
Interval SkeletonTexmap::Validity(TimeValue t) {
  Interval v = NEVER;
  Update(t, v);
  return ivalid;
}

// Clears the ready flags first, then the data they announce, so the next evaluation sets
// everything up again. No lock is taken: no other thread may be evaluating, or holding the
// reference from getVertexPositions, at this point.
void SkeletonTexmap::releaseAll() {
  cacheReady.store(false);
  loaded.store(false);
  positionsReady.store(false);
  PtexBase::release();
  positions.clear();
  colourCache.release();
}

void SkeletonTexmap::Update(TimeValue t, Interval& valid) {
  IParamBlock2* main = blocks[0];
  // Inside the validity interval the parameters are not read again, but the release further down
  // still happens.
  if (!ivalid.InInterval(t) && main) {
    ivalid = FOREVER;
    const MCHAR* name = main->GetStr(kFilename, t);
    params.fileName = name && *name ? MSTR(name).ToUTF8() : std::string();
    refreshControls();
    Interval iv = FOREVER;
    params.cacheSizeMB = main->GetInt(kCacheSize, t);
    params.filterType = main->GetInt(kFilterType, t);
    main->GetValue(kFilterWidth, t, params.width, iv);
    main->GetValue(kFilterBlur, t, params.blur, iv);
    main->GetValue(kFilterSharpness, t, params.sharpness, iv);
    params.lerp = main->GetInt(kInterpolation, t) != 0;
    params.anisotropic = main->GetInt(kAnisotropic, t) != 0;
    params.reverseVertexOrder = main->GetInt(kReverseVertexOrder, t) != 0;
    params.autoColorChannels = main->GetInt(kAutoColorChannels, t) != 0;
    params.red = main->GetInt(kRedChannel, t);
    params.green = main->GetInt(kGreenChannel, t);
    params.blue = main->GetInt(kBlueChannel, t);
    params.alphaType = main->GetInt(kAlphaType, t);
    params.autoAlphaChannel = main->GetInt(kAutoAlphaChannel, t) != 0;
    params.alpha = main->GetInt(kAlphaChannel, t);
    if (IParamBlock2* time = blocks[1]) {
      time->GetValue(kStartFrame, t, params.ifl.startTime, iv);
      params.ifl.endCondition = time->GetInt(kEndCondition, t);
      time->GetValue(kPlaybackRate, t, params.ifl.playbackRate, iv);
    }
    // The list turns host time into frames with this; at 160 ticks a frame, time 320 is frame 2.
    params.ifl.ticksPerFrame = GetTicksPerFrame();
    if (IParamBlock2* g = blocks[2]) {
      gammaType = g->GetInt(kGammaType, t);
      g->GetValue(kGammaValue, t, params.gamma, iv);
      params.colorSpaceMode = g->GetInt(kColorSpace, t);
      // Stored as the exponent used for decoding: the default 2.2 becomes about 0.4545. The
      // comparison guards the division against zero.
      if (params.gamma > 1e-5f) params.gamma = 1.0f / params.gamma;
    }
  }
  // Whatever was loaded goes; the next evaluation loads again. A list
  // changes its file with time: valid at t only.
  const ImageFileList keptTiming = params.ifl;
  // The timing values are copied before this call and put back after it, so the settings read
  // above survive whatever the release does to the list.
  releaseAll();
  params.ifl.ticksPerFrame = keptTiming.ticksPerFrame;
  params.ifl.startTime = keptTiming.startTime;
  params.ifl.playbackRate = keptTiming.playbackRate;
  params.ifl.endCondition = keptTiming.endCondition;
  // Makes a later time fall outside the interval, so the parameters are read again for it.
  if (isImageFileList(resolvePath(params.fileName, nullptr))) ivalid = Interval(t, t);
  valid &= ivalid;
}

ParamDlg* SkeletonTexmap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new SkelTexParamDlg(this, hwMtlEdit, imp);
}

void SkeletonTexmap::refreshControls() {
  IParamBlock2* main = blocks[0];
  // There is a map only while the rollout is open, so this does nothing for a texture without a
  // visible dialog.
  if (IParamMap2* m = main ? main->GetMap(0) : nullptr) {
    const MCHAR* name = main->GetStr(kFilename, 0);
    m->SetText(kFilename, lastPathComponent(MSTR(name ? name : u"")).data());
    const int filterType = main->GetInt(kFilterType, 0);
    m->Enable(kFilterWidth, filterType != 0);
    m->Enable(kFilterBlur, filterType != 0);
    // Sharpness is offered for filter kind 4 alone, width and blur for every kind except 0.
    m->Enable(kFilterSharpness, filterType == 4);
    const BOOL manual = !main->GetInt(kAutoColorChannels, 0);
    m->Enable(kRedChannel, manual);
    m->Enable(kGreenChannel, manual);
    m->Enable(kBlueChannel, manual);
    const int alphaType = main->GetInt(kAlphaType, 0);
    m->Enable(kAutoAlphaChannel, alphaType == 1);
    // A channel number can be typed only when alpha comes from a channel and automatic choice is
    // off.
    m->Enable(kAlphaChannel, alphaType == 1 && !main->GetInt(kAutoAlphaChannel, 0));
  }
  IParamBlock2* g = blocks[2];
  if (IParamMap2* m = g ? g->GetMap(0) : nullptr) {
    const int type = g->GetInt(kGammaType, 0);
    m->Enable(kColorSpace, type != 0);
    // The gamma value matters only for gamma type 1 combined with colour space 1, the plain gamma
    // mode.
    m->Enable(kGammaValue, type == 1 && g->GetInt(kColorSpace, 0) == 1);
  }
}

RefResult SkeletonTexmap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message == 563) return REF_STOP;
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  for (IParamBlock2* b : blocks) {
    if (!b || target != b) continue;
    // Forces the next Update to read all blocks again, whichever parameter changed.
    ivalid.SetEmpty();
    const ParamID changed = b->LastNotifyParamID();
    if (b->GetDesc()) b->GetDesc()->InvalidateUI(changed, -1);
    // The file name is copied at once rather than at the next Update, so params.fileName already
    // matches the block.
    if (b == blocks[0] && changed == kFilename) {
      const MCHAR* name = b->GetStr(kFilename, 0);
      params.fileName = name && *name ? MSTR(name).ToUTF8() : std::string();
    }
    refreshControls();
  }
  return REF_SUCCEED;
}

IOResult SkeletonTexmap::Save(ISave* isave) {
  IOResult r = KaloMaps::saveBaseChunk(*this, isave);
  if (r != IO_OK) return r;
  // Load recognises the time and gamma blocks by these two chunk ids. Changing them would make
  // existing scene files lose those settings.
  const USHORT ids[2] = {0x5000, 0x6000};
  for (int i = 0; i < 2; i++) {
    if (!blocks[i + 1]) continue;
    isave->BeginChunk(ids[i]);
    r = blocks[i + 1]->Save(isave);
    // The chunk is closed before the result is tested, so a failed write doesn't leave it open.
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  return IO_OK;
}

// Reads chunks in whatever order they come. An unknown id, or a chunk whose block doesn't exist,
// is passed over by closing it; the first read error ends the loop, after its chunk has been
// closed.
IOResult SkeletonTexmap::Load(ILoad* iload) {
  ivalid.SetEmpty();
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    switch (iload->CurChunkID()) {
      case 0x4000: c = MtlBase::Load(iload); break;
      case 0x5000:
        if (blocks[1]) c = blocks[1]->Load(iload);
        break;
      case 0x6000:
        if (blocks[2]) c = blocks[2]->Load(iload);
        break;
      default: break;
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  // Running out of chunks is the normal end and is reported as success.
  return r == IO_END ? IO_OK : r;
}

void* SkeletonTexmap::GetInterface(ULONG id) {
  // The cast is needed because the class has several bases: it moves the pointer to the
  // TextureMeshInterface part. Returning plain this as void* would give callers a wrong address.
  if (id == ULONG(KUtils::ids::kTextureMeshInterface)) return static_cast<KUtils::TextureMeshInterface*>(this);
  return Texmap::GetInterface(id);
}

int SkeletonTexmap::RenderBegin(TimeValue t, ULONG) {
  cacheReady.store(false);
  loaded.store(false);
  const int mb = blocks[0] ? blocks[0]->GetInt(kCacheSize, t) : 0;
  // Each texture raises the shared limit before evaluation starts, so the first load creates the
  // cache with the largest request. A setting of 200 MB asks for 209715200 bytes, and a smaller
  // request from another texture doesn't lower it.
  SharedPtexCache::instance().raiseMaxMem(cacheBytes(mb));
  return 1;
}

int SkeletonTexmap::RenderEnd(TimeValue) {
  releaseAll();
  ivalid.SetEmpty();
  // Returns the limit to its default, so one render's large request doesn't carry over to the
  // next.
  SharedPtexCache::instance().resetMaxMem();
  return 1;
}

void SkeletonTexmap::EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) {
  const MCHAR* f = blocks[0] ? blocks[0]->GetStr(kFilename, 0) : nullptr;
  if (f && *f) {
    if (flags & FILE_ENUM_ACCESSOR_INTERFACE) {
      PtexFileAccessor accessor(*this);
      callback.RecordAsset(accessor);
    } else {
      callback.RecordAsset(f, MaxSDK::AssetManagement::kBitmapAsset);
    }
  }
  // The base class is called even when the file name is empty, so it can report what it holds
  // itself.
  Texmap::EnumAuxFiles(callback, flags);
}

// Adjusts the decoding to the gamma type: 0 turns it off, 1 keeps the block's settings, and 2
// takes the host's display gamma, with decoding off when the host's gamma handling is enabled. It
// overwrites params, so the block's values return only when Update reads them again.
void SkeletonTexmap::afterLoad() {
  if (gammaType == 2) {
    params.gamma = gammaMgr.GetDisplayGamma();
    if (gammaMgr.IsEnabled()) params.colorSpaceMode = 0;
  } else if (gammaType == 0) {
    params.colorSpaceMode = 0;
  }
}

// Prepares the per-thread colour cache and loads the file, each once, with double-checked locking.
// The flag is read without the lock on the fast path and tested again under it, so threads
// arriving together wait for one load. The release store publishes the finished data to threads
// that see the flag set.
void SkeletonTexmap::setUp(KUtils::KaloInterface& rc, ShadeContext& sc) {
  KUtils::KaloCore* core = rc.getCore();
  if (!cacheReady.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(setUpLock);
    if (!cacheReady.load(std::memory_order_relaxed)) {
      colourCache.allocate(core ? core->getNumThreads() : 1);
      cacheReady.store(true, std::memory_order_release);
    }
  }
  if (!loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(setUpLock);
    if (!loaded.load(std::memory_order_relaxed)) {
      RenderInfo info;
      info.threads = core ? core->getNumThreads() : 1;
      info.log = core && core->getProgressCallback() ? core->getProgressCallback() : KUtils::getKaloProgressCallback();
      info.time = sc.CurTime();
      load(info);
      // Set whatever the outcome of the load, so a file that can't be read isn't tried again at
      // every shading point.
      loaded.store(true, std::memory_order_release);
    }
  }
}

// Returns the colour at the hit, from the calling thread's cache when the same shading point was
// evaluated just before. Outside a render it gives transparent black and loads nothing.
AColor SkeletonTexmap::EvalColor(ShadeContext& sc) {
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  KUtils::KaloInterface* rc = renderContextOf(sc, true);
  if (!rc) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  setUp(*rc, sc);
  ColorCacheEntry* entry = nullptr;
  const std::uint64_t key = rc->dmcKey;
  // Key 0 marks a point without an identity and is never cached. Lookups flagged as copies are
  // left out too, because they move the hit while the key stays the same.
  const bool cached = colourCache.exists() && !(rc->rayFlags & KUtils::rayflags::kTextureLookupCopy) && key != 0;
  long long slot = 0;
  if (cached) {
    // Two slots per ray depth, one for each side of the surface: depth 3 gives 6 in front and 7
    // behind. With hitState 2 the side is ignored and the even slot is used.
    slot = 2LL * rc->rayDepth + (rc->hitState != 2 ? (rc->backSide ? 1 : 0) : 0);
    entry = colourCache.entry(rc->getThreadIndex(), slot, false);
    if (entry && entry->key == key) return entry->colour;
  }
  evaluations.fetch_add(1, std::memory_order_relaxed);
  const AColor c = eval(*rc);
  if (cached)
    if (ColorCacheEntry* e = colourCache.entry(rc->getThreadIndex(), slot, true)) {
      e->key = key;
      e->colour = c;
    }
  return c;
}

float SkeletonTexmap::EvalMono(ShadeContext& sc) {
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  if (!renderContextOf(sc, false)) return 0.0f;
  return meanOf(EvalColor(sc));
}

// Computes the bump from four mono lookups around the hit, half a pixel step away along each
// screen axis. The height differences tilt the two tangents, and their cross product gives the new
// normal. The result is the offset from the old normal in world space, or zero when no usable
// normal comes out.
Point3 SkeletonTexmap::EvalNormalPerturb(ShadeContext& sc) {
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  KUtils::KaloInterface* rcp = renderContextOf(sc, false);
  if (!rcp) return Point3(0.0f, 0.0f, 0.0f);
  KUtils::KaloInterface& rc = *rcp;
  Vector e1, e2;
  if (!KUtils::hitTriangleEdges(rc, e1, e2)) {
    // Outside the core's frames: the edges the mesh's own topology gives.
    auto* q =
        rc.shadeInstance
            ? static_cast<KUtils::MeshTopologyQuery*>(rc.shadeInstance->getInterface(KUtils::ids::kMeshTopologyQuery))
            : nullptr;
    const float t = rc.time;
    // The triangle index is checked against the mesh at this time before its corners are read.
    if (q && rc.primId >= 0 && rc.primId < q->triangleCount(t)) {
      const Vector v0 = q->vertexPosition(t, q->triangleVertex(t, rc.primId, 0));
      e1 = q->vertexPosition(t, q->triangleVertex(t, rc.primId, 1)) - v0;
      e2 = q->vertexPosition(t, q->triangleVertex(t, rc.primId, 2)) - v0;
    }
  }
  const Vector N = cross(e1, e2);
  const float vv = dot(N, N);
  // A and B are the gradients of the second and third barycentric coordinates: dot(A, e1) is 1 and
  // dot(A, e2) is 0, the reverse for B. For a triangle without area both are zero, so the lookups
  // keep their barycentrics.
  const Vector A = vv != 0.0f ? cross(e2, N) * (1.0f / vv) : Vector(0.0f, 0.0f, 0.0f);
  const Vector B = vv != 0.0f ? cross(N, e1) * (1.0f / vv) : Vector(0.0f, 0.0f, 0.0f);
  const Vector n = rc.normal;
  const Vector hx = rc.dPdx * 0.5f, hy = rc.dPdy * -0.5f;
  // Removes the part along the normal, so the lookups stay in the tangent plane.
  const Vector Dx = hx - n * dot(n, hx), Dy = hy - n * dot(n, hy);

  const std::uint32_t flags = rc.rayFlags;
  // Keeps the four lookups out of the colour cache. They share one key, so with caching they would
  // all return the first colour and the bump would vanish.
  rc.rayFlags |= KUtils::rayflags::kTextureLookupCopy;
  const double P[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  const float Bc[3] = {rc.bary[0], rc.bary[1], rc.bary[2]};
  // Moves the hit point and barycentrics by d, evaluates, then puts both back, so each lookup
  // starts from the same place. The first barycentric is derived from the other two to keep the
  // sum at 1.
  auto at = [&](const Vector& d) {
    for (int k = 0; k < 3; k++) rc.hitPoint[k] = P[k] + double(d[k]);
    rc.bary[1] = Bc[1] + dot(A, d);
    rc.bary[2] = Bc[2] + dot(B, d);
    rc.bary[0] = 1.0f - rc.bary[1] - rc.bary[2];
    const float m = meanOf(EvalColor(sc));
    for (int k = 0; k < 3; k++) rc.hitPoint[k] = P[k];
    for (int k = 0; k < 3; k++) rc.bary[k] = Bc[k];
    return m;
  };
  const float xm = at(-Dx), xp = at(Dx), ym = at(-Dy), yp = at(Dy);
  rc.rayFlags = flags;
  const float dhx = xp - xm, dhy = yp - ym;
  // Each pair of lookups lies two half steps apart, hence the factor 2. With n = (0, 0, 1), Dx =
  // (0.5, 0, 0), Dy = (0, 0.5, 0), dhx = 0.1 and dhy = 0, the tangents are (1, 0, 0.1) and (0, 1,
  // 0), c is (-0.1, 0, 1), a is 1 and the offset is (-0.1, 0, 0).
  const Vector Tx = Dx * 2.0f + n * dhx, Ty = Dy * 2.0f + n * dhy;
  const Vector c = cross(Tx, Ty);
  const float a = dot(n, c);
  // Written as a negated comparison so that a NaN also ends here, along with vanishing footprints
  // and tangents of the wrong orientation.
  if (!(a >= 1e-6f)) return Point3(0.0f, 0.0f, 0.0f);
  const Vector out = c * (1.0f / a) - n;
  return sc.VectorFrom(Point3(out.x, out.y, out.z), REF_WORLD);
}

// Reads the mesh positions stored in the file once and keeps them until releaseAll. The file has
// to be loaded beforehand: without a texture the list is empty, and that result is kept as well.
// The returned reference points at the member itself.
const std::vector<Vector>& SkeletonTexmap::getVertexPositions(KUtils::KaloContext*) {
  if (!positionsReady.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(setUpLock);
    if (!positionsReady.load(std::memory_order_relaxed)) {
      positions.clear();
      if (texture)
        if (Ptex::PtexMetaData* meta = texture->getMetaData()) {
          const float* v = nullptr;
          int count = 0;
          if (meta->getValue("PtexVertPositions", v, count) && v) {
            // Takes three floats a point and ignores an incomplete tail: 7 values give 2 points.
            for (int i = 0; i + 2 < count; i += 3) positions.emplace_back(v[i], v[i + 1], v[i + 2]);
          } else if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback()) {
            log->message(0, 19998, "PTex file \"%s\" has no mesh information", params.fileName.c_str());
          }
        }
      positionsReady.store(true, std::memory_order_release);
    }
  }
  return positions;
}

}  // namespace KaloPtex

KALO_HOST_LIBRARY(u"KaloPtex plugin", KaloPtex::ptexClassDesc())
