/*
 * Connects the host material to the measured data file and to the renderer. Editing binds the file
 * by its parameter text and copies the file's preset into the parameter block; Update turns the
 * block and the UVW generator into render settings. renderBegin binds again by the resolved path,
 * after which getBSDF and releaseBSDF lend one pooled BSDF per shading point. Save and Load keep a
 * version number that lets older scenes be converted once loading is done. The pick mode measures
 * UV tiling on a clicked mesh and writes it to the generator.
 */
#include "scannedmtl.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "controls/debuglog.h"
#include "hostentry/blockasset.h"
#include "kalo/core.h"
#include "kalo/settings.h"
#include "krender/log.h"
#include "materialscaffold/dlgprocs.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/io/assetmanagement.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/ui/pickview.h"
#include "max/ui/viewexp.h"
#include "scanned/holdercache.h"
#include "scanned/scanfile.h"
#include "win32/ui.h"

namespace KaloScanned {

using MatScanned::DataHolder;

// A name of 44 bytes loses its first 4 and comes out at 43, so the result is never longer than the
// names shown whole.
std::string fileLineText(const std::string& name) {
  return name.size() > 43 ? "..." + name.substr(name.size() - 40) : name;
}

ScannedMaterial::ScannedMaterial() {
  makeParamBlocks();
  // The host's standard generator, reading an explicit map channel. (A
  // scene being loaded replaces it by its own, or by none.)
  if (Interface* host = GetCOREInterface())
    if (auto* gen = static_cast<UVGen*>(
            static_cast<Animatable*>(host->CreateInstance(UVGEN_CLASS_ID, Class_ID(STDUV_CLASS_ID, 0))))) {
      // The reference call stores the generator in uvGen through SetReference. Without a host
      // uvGen stays null, which the other methods allow for.
      ReplaceReference(1, gen);
      gen->SetCoordMapping(0);
    }
}

RefTargetHandle ScannedMaterial::GetReference(int i) {
  if (i == 1) return uvGen;
  return i == 0 ? PooledMaterial::GetReference(0) : nullptr;
}

void ScannedMaterial::SetReference(int i, RefTargetHandle target) {
  // A target that is not a UVGen is stored as null.
  if (i == 1)
    uvGen = dynamic_cast<UVGen*>(target);
  else if (i == 0)
    PooledMaterial::SetReference(0, target);
}

Animatable* ScannedMaterial::SubAnim(int i) {
  if (i == 1) return uvGen;
  return i == 0 ? pblock : nullptr;
}

MSTR ScannedMaterial::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  return i == 1 ? MSTR(u"UVW generator") : MSTR();
}

ScannedMaterial::~ScannedMaterial() {
  // The host must not keep a pick mode that goes with the material.
  if (GetCurPickMode() == &pickMode) ClearPickMode(static_cast<IObjParam*>(GetCOREInterface()));
}

void ScannedMaterial::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  KaloHostEntry::BlockFileAsset data(pblock, kFilename, MaxSDK::AssetManagement::kOtherAsset);
  KaloHostEntry::recordBlockFile(assetEnum, flags, data);
}

ClassDesc2* ScannedMaterial::classDesc() { return &scannedClassDesc(); }

// Gives an empty string when there is no block or no name. A path that cannot be resolved falls
// back to the text as typed, so the later bind still has a name to try and to report.
std::string ScannedMaterial::fileNameText(bool resolved) {
  const MCHAR* name = pblock ? pblock->GetStr(kFilename, 0) : nullptr;
  if (!name || !*name) return std::string();
  if (!resolved) return ToUTF8(name);
  const MSTR full = IFileResolutionManager::GetInstance()->GetFullFilePath(name, MaxSDK::AssetManagement::kOtherAsset);
  return full.ToUTF8().empty() ? ToUTF8(name) : full.ToUTF8();
}

RefTargetHandle ScannedMaterial::Clone(RemapDir& remap) {
  auto* fresh = new ScannedMaterial();
  cloneBaseInto(*fresh, remap);
  // The constructor has already given the copy a generator of its own; this replaces it by a clone
  // of the source's, or by none if the source has none.
  fresh->ReplaceReference(1, uvGen ? remap.CloneRef(uvGen) : nullptr);
  return fresh;
}

ParamDlg* ScannedMaterial::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return scannedClassDesc().CreateParamDlgs(hwMtlEdit, imp, this);
}

void ScannedMaterial::onParamChanged(ParamID id) {
  validity.SetEmpty();
  // The preset writes other parameters but never kFilename, so this cannot start itself again.
  if (id == kFilename) applyFilePreset();
}

bool ScannedMaterial::bindFile(const std::string& name) {
  if (MatScanned::bindHolder(settings.holder, name.c_str())) {
    refusedName.clear();
    return true;
  }
  // The bind has been tried even for a name refused before, so a file that becomes readable is
  // picked up; only the message is held back. An empty name means no file and is not reported.
  if (name.empty() || name == refusedName) return false;
  refusedName = name;
  const std::string why = MatScanned::lastLoadError();
  // The text goes to the log as an argument of "%s", so a percent sign in a file name is not read
  // as a format.
  const std::string text =
      "scanned material file \"" + name + "\" is refused: " + (why.empty() ? "it cannot be read" : why);
  // An error in the render's log: the material renders without its data.
  if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback()) log->error("%s", text.c_str());
  if (Interface* core = GetCOREInterface())
    if (LogSys* hostLog = core->Log()) hostLog->LogEntry(SYSLOG_WARN, FALSE, u"Kalo", MSTR::FromUTF8(text).data());
  return false;
}

// Overwrites six parameters, including values edited by hand, each time the file name changes or
// the file is reloaded. Without a holder the defaults are written, so nothing from an earlier file
// stays behind.
void ScannedMaterial::applyFilePreset() {
  const std::string name = fileNameText(false);
  bindFile(name);
  MatScanned::PresetValue p[16];
  if (settings.holder) {
    for (int i = 0; i < 16; i++) p[i] = settings.holder->preset[i];
  } else {
    DataHolder::defaultPreset(p);
  }
  if (!pblock) return;
  // Slot 1 is read as an integer, the other slots as floats.
  pblock->SetValue(kPlain, 0, int(p[1].i));
  pblock->SetValue(kCcIor, 0, p[0].f);
  pblock->SetValue(kBumpMul, 0, p[2].f);
  pblock->SetValue(kBumpStart, 0, p[3].f);
  pblock->SetValue(kDisplMul, 0, p[4].f);
  pblock->SetValue(kCcBump, 0, p[5].f);
  logPrintf("material:%s ior:%f plain:%d bumpmul:%f\n", name.c_str(), pblock->GetFloat(kCcIor), pblock->GetInt(kPlain),
            pblock->GetFloat(kBumpMul));
}

void ScannedMaterial::reloadFile() {
  // The holder is reloaded in place first, because the preset is then copied from it. With no
  // holder the step below still tries to bind the file.
  if (settings.holder) MatScanned::reloadHolder(*settings.holder);
  applyFilePreset();
}

std::string ScannedMaterial::fileInfo() {
  const std::string name = fileNameText(false);
  bindFile(name);
  if (!settings.usable()) return "No valid file";
  const DataHolder& h = *settings.holder;
  char text[256];
  // Lengths in centimetres: texels times the spacing.
  int n = std::snprintf(text, sizeof text, "sample size:\t%gcm x %gcm\r\n", h.sampleWidth() * h.sampleSpacing,
                        h.sampleHeight() * h.sampleSpacing);
  // n is the length already written, so the second line starts on the terminating null. The test
  // against the buffer size keeps the remaining size from wrapping round when the first line was
  // cut.
  if (h.wideMap.hasData() && n > 0 && n < int(sizeof text))
    std::snprintf(text + n, sizeof text - std::size_t(n), "enlarged size:\t%gcm x %gcm",
                  h.wideMap.width * h.sampleSpacing, h.wideMap.height * h.sampleSpacing);
  return text;
}

// Builds a complete set of settings in a local and hands it over in one call. If the file does not
// bind, the settings and the caller's interval stay as they were.
void ScannedMaterial::Update(TimeValue t, Interval& valid) {
  const std::string name = fileNameText(false);
  if (!bindFile(name)) return;
  if (!pblock) return;
  MatScanned::ScannedRenderSettings v;
  v.mappingMode = pblock->GetInt(kPlain);
  // A gamma of 2 gives the power 0.5, which lifts a colour of 0.25 to 0.5.
  v.colorPower = 1.0f / pblock->GetFloat(kGamma);
  v.saturation = pblock->GetFloat(kSaturation);
  v.directMult = pblock->GetFloat(kDirectMul);
  v.reflMult = pblock->GetFloat(kReflMul);
  v.giMult = pblock->GetFloat(kGiMul);
  v.dome = pblock->GetInt(kDome);
  const int subdivs = pblock->GetInt(kSubdivs);
  // Subdivisions count per axis: 8 give 64 samples. 0 gives none, which also turns off the coat's
  // mirror ray in traceForward.
  v.samples = subdivs * subdivs;
  v.mapChannel = 1;
  if (uvGen) {
    // The generator's own validity can be dropped because the interval set at the end spans just
    // one tick.
    Interval ignored = FOREVER;
    uvGen->Update(t, ignored);
    v.mapChannel = uvGen->GetMapChannel();
    Matrix3 m;
    uvGen->GetUVTransform(m);
    // Rows 0 to 2 hold the axes of the transform, row 3 its offset.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) v.uvwMatrix[r][c] = m.GetRow(r)[c];
  }
  v.noPrimaryGI = pblock->GetInt(kNoPrimGI);
  v.cutoff = pblock->GetFloat(kCutoff);
  v.traceDepth = pblock->GetInt(kTraceDepth);
  v.noEnlarge = pblock->GetInt(kNoEnlarge);
  const Color fc = pblock->GetColor(kFilterColor);
  v.filterColor = KUtils::Color(fc.r, fc.g, fc.b);
  v.unitScale = 2.54f;
  // The coat needs both the switch and a file whose own index is not 1.0. An index of 1.0 stands
  // for no coat, since such an interface reflects nothing.
  const bool coat = pblock->GetInt(kCcEnable) && settings.holder->preset[0].f != 1.0f;
  v.coatIOR = coat ? pblock->GetFloat(kCcIor) : 1.0f;
  v.coatHighlight = pblock->GetInt(kCcHighlight);
  v.coatBump = pblock->GetFloat(kCcBump);
  v.uniformRefl = pblock->GetInt(kUniformRefl);
  v.bumpMult = pblock->GetFloat(kBumpMul);
  v.bumpStart = pblock->GetFloat(kBumpStart);
  v.displacementMult = pblock->GetFloat(kDisplMul);
  v.twoSided = pblock->GetInt(kTwoSide);
  v.displace = pblock->GetInt(kDisplace);
  settings.setParameters(v);
  // One tick long, so another frame needs a new Update and animated parameters are read afresh.
  validity = Interval(t, t + 1);
  valid &= validity;
}

IOResult ScannedMaterial::Save(ISave* isave) {
  isave->BeginChunk(KaloMaterials::kMtlBaseChunk);
  const IOResult res = MtlBase::Save(isave);
  if (res != IO_OK) return res;
  isave->EndChunk();
  // Marks the scene as current, so that proc leaves its parameters alone after loading.
  version = 1;
  isave->BeginChunk(kVersionChunk);
  ULONG written = 0;
  const std::int32_t v = version;
  isave->Write(&v, 4, &written);
  isave->EndChunk();
  return IO_OK;
}

IOResult ScannedMaterial::Load(ILoad* iload) {
  // Scenes without a version chunk must read as 0, also when this object had a version before;
  // proc depends on it.
  version = 0;
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    IOResult chunkRes = IO_OK;
    if (iload->CurChunkID() == kVersionChunk) {
      std::int32_t v = 0;
      ULONG got = 0;
      chunkRes = iload->Read(&v, 4, &got);
      // A short read leaves the version at 0.
      if (chunkRes == IO_OK && got == 4) version = v;
    } else if (iload->CurChunkID() == KaloMaterials::kMtlBaseChunk) {
      chunkRes = MtlBase::Load(iload);
    }
    // The chunk is closed before either result is looked at, so a failed read does not leave it
    // open.
    const IOResult closeRes = iload->CloseChunk();
    if (chunkRes != IO_OK) return chunkRes;
    if (closeRes != IO_OK) return closeRes;
  }
  // The parameter block is a reference and is not ready for changes until the whole scene is
  // loaded, so the conversion waits for proc.
  iload->RegisterPostLoadCallback(this, Priority());
  // The loop normally ends with IO_END, which counts as success.
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

void ScannedMaterial::proc(ILoad*) {
  if (version != 0 || !pblock) return;
  // Older scenes used two switches for what is now one mode: plain and no-UV both on become 2, the
  // mapping mode eval tests for. Plain alone stays as it is.
  if (pblock->GetInt(kPlain) && pblock->GetInt(kNoUV)) {
    pblock->SetValue(kPlain, 0, 2);
    logPrintf("scene ver0 converted plain option\n");
  }
}

void ScannedMaterial::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  PooledMaterial::renderBegin(t, core);
  const std::string path = fileNameText(true);
  logPrintf("render begin %s\n", path.c_str());
  // The result is not needed here: getBSDF checks whether the settings are usable.
  MatScanned::bindHolder(settings.holder, path.c_str());
  settings.giAvailable = core ? core->getSettings().giOn : 0;
  // The identifier of the material's sampled rays follows its name, so that
  // a scene renders alike every time (an address changes from run to run).
  std::uint32_t h = 2166136261u;
  // FNV-1a over the UTF-8 bytes of the name, with the top bit cleared below so that the int is not
  // negative. An empty name gives 18652613, and materials of the same name share an identifier.
  for (unsigned char c : GetName().ToUTF8()) h = (h ^ c) * 16777619u;
  settings.samplerId = int(h & 0x7FFFFFFFu);
}

void ScannedMaterial::renderEnd(KUtils::KaloCore* core) {
  PooledMaterial::renderEnd(core);
  if (settings.holder) logPrintf("render end %s\n", settings.holder->fileName);
}

// Gives null when the file is unusable, the pools are not active or no element is free. A BSDF
// handed out here must come back through releaseBSDF.
KUtils::BSDFSampler* ScannedMaterial::getBSDF(KUtils::KaloContext& ctx, int) {
  if (!settings.usable() || !bsdfPools.active()) return nullptr;
  Pools::Element* b = bsdfPools.take(ctx);
  if (!b) return nullptr;
  KUtils::KaloScannedMtl::setupShadingPoint(*b, ctx, settings);
  return static_cast<KUtils::BSDFSampler*>(b);
}

void ScannedMaterial::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // ScannedBSDF has two bases, so a BSDFSampler pointer need not equal the object's address. The
  // cast through ScannedBSDF undoes the shift before the pool gets its element back.
  bsdfPools.giveBack(ctx, static_cast<Pools::Element*>(static_cast<ScannedBSDF*>(bsdf)));
}

bool ScannedMaterial::adjustTiling(const Mesh& mesh, TilingRequest request,
                                   const std::function<bool(const std::string& question)>& ask, TilingResult* out) {
  const MatScanned::DataHolder* h = settings.holder;
  if (!h || !pblock) return false;
  // The wide map counts only when enlarging is allowed and the file has one; its size in texels
  // then replaces the sample's.
  const bool wide = !pblock->GetInt(kNoEnlarge) && h->wideMap.hasData();
  request.texelsU = wide ? h->wideMap.width : h->sampleWidth();
  request.texelsV = wide ? h->wideMap.height : h->sampleHeight();
  request.spacing = h->sampleSpacing;
  request.unitScale = float(GetMasterScale(UNITS_CENTIMETERS));
  const TilingResult r = measureTiling(mesh, request, ask);
  if (out) *out = r;
  // Other outcomes leave the generator untouched but still return true, so the caller must read
  // the status.
  if (r.status == TilingResult::kMeasured && uvGen) {
    theHold.Begin();
    uvGen->SetUScl(r.uTiling, 0);
    uvGen->SetVScl(r.vTiling, 0);
    theHold.Accept(u"Scanned material adjust uv");
  }
  return true;
}

bool ScannedMaterial::startPicking() {
  Interface* ip = GetCOREInterface();
  if (!ip || !settings.usable()) return false;
  SetPickMode(static_cast<IObjParam*>(ip), &pickMode);
  return true;
}

BOOL ScannedMaterial::Picker::HitTest(IObjParam* ip, HWND hWnd, ViewExp* vpt, IPoint2 m, int) {
  // (A click from the host's driver brings its view and point separately.)
  IPoint2 at = m;
  if (!vpt && ClickView(&at)) m = at;
  // Pick gets no mouse position, so the point and the node are kept here for it.
  mouse = m;
  hit = PickNode(ip, hWnd, m);
  if (!hit) return FALSE;
  Object* obj = hit->EvalWorldState(ip ? ip->GetTime() : 0).obj;
  return obj && obj->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}

BOOL ScannedMaterial::Picker::Pick(IObjParam* ip, ViewExp* vpt) {
  if (!vpt) vpt = ClickView();
  INode* node = hit;
  // Cleared before the first return, so a later click cannot use a node from this one.
  hit = nullptr;
  if (!vpt || !node || !mtl) return TRUE;
  const TimeValue t = ip ? ip->GetTime() : 0;
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj) return TRUE;
  TriObject* tri = nullptr;
  bool temporary = false;
  if (obj->ClassID() == triObjectClassID) {
    tri = static_cast<TriObject*>(obj);
  } else if (obj->CanConvertToType(triObjectClassID)) {
    tri = static_cast<TriObject*>(obj->ConvertToType(t, triObjectClassID));
    // The conversion may return the object itself, which belongs to the scene; only a newly made
    // one may be deleted here.
    temporary = tri && tri != obj;
  }
  if (!tri) return TRUE;
  Ray world;
  vpt->MapScreenToWorldRay(float(mouse.x), float(mouse.y), world);
  const Matrix3 tm = node->GetObjectTM(t);
  const Matrix3 inv = Inverse(tm);
  // The ray moves into mesh space. The origin takes the whole inverse, the direction only its
  // linear part: for a node shifted by 100 in x, an origin at 105 becomes 5 and the direction
  // stays.
  const Point3 o = world.p * inv;
  const Point3 d = VectorTransform(inv, world.dir);
  TilingRequest rq;
  rq.origin[0] = o.x;
  rq.origin[1] = o.y;
  rq.origin[2] = o.z;
  rq.direction = KUtils::Vector(d.x, d.y, d.z);
  rq.perspective = vpt->IsPerspView() != FALSE;
  // The axes carry the node's rotation and scale, which the ray in mesh space no longer shows.
  for (int i = 0; i < 3; i++) {
    const Point3 r = tm.GetRow(i);
    rq.axes[i] = KUtils::Vector(r.x, r.y, r.z);
  }
  HWND owner = ip ? ip->GetMAXHWnd() : nullptr;
  const auto ask = [owner](const std::string& question) {
    const MSTR text = MSTR::FromUTF8(question.c_str());
    return MessageBoxW(owner, text.data(), u"Scanned material", MB_YESNO) == IDYES;
  };
  TilingResult r;
  const bool bound = mtl->adjustTiling(tri->GetMesh(), rq, ask, &r);
  // Deleted only after the measurement, which reads its mesh, and before the returns below, so
  // that no path leaks it.
  if (temporary) tri->DeleteMe();
  // FALSE keeps the pick mode running; TRUE ends it.
  if (!bound) return FALSE;
  if (r.status == TilingResult::kNoIntersection) MessageBoxW(owner, u"No intersection", u"Scanned material", MB_OK);
  return TRUE;
}

}  // namespace KaloScanned
