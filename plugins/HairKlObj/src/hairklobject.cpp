/*
 * Connects a hair system in the scene to the renderer. At frame begin an object has the host write
 * the hair data file, after telling the hair-primitive library its path; a flag shared by all hair
 * objects then lets later calls return early until a frameEnd clears it. Render instances come
 * from that library, in a moving or a static form, and are listed in the object until they are
 * deleted. Failures are reported through tell and end in a null or false result, not in an
 * exception passed on.
 */
#include "hairklobject.h"

#include <algorithm>

#include "drapath.h"
#include "hairnotify.h"
#include "hairprimsbinding.h"
#include "hostentry/classdesc.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "kutils/debugoutput.h"
#include "kutils/progress.h"

namespace HairKl {

const char* const kNoHairInterfaceText = "Can not retrive Hair FP interface";
const char* const kExportFailedText = "DRA Export failed";
const char* const kExportThrewText = "An exeption occured when exporting DRA";
const char* const kMovingThrewText = "An exception occured when creating moving instance [HairKlPrim.dll]";
const char* const kStaticThrewText = "An exception occured when creating static instance [HairKlPrim.dll]";

namespace {

// Read before the export's lock is taken; every hair object shares it.
std::atomic<bool> exportedThisFrame{false};

// What would be a message box goes to the render log: a modal box would
// stop a render that nobody watches.
void tell(KUtils::KaloCore* core, const char* text) {
  KUtils::debugPrintf("%s\n", text);
  if (KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr) log->error("%s", text);
}

KaloHostEntry::SkeletonClassDesc<HairKlObject> theDesc;

}  // namespace

ClassDesc2* hairKlObjectDesc() { return &theDesc; }

void* HairKlObject::GetInterface(ULONG id) {
  // The cast must come before the conversion to void*: with two base classes the KRenderObject
  // part can lie at another address than the object itself, and the caller casts the result
  // straight back to that type.
  if (id == I_KALO_RENDER_OBJECT) return static_cast<KUtils::KRenderObject*>(this);
  return GeomObject::GetInterface(id);
}

int HairKlObject::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::debugPrintf("HairKlObject::init\n");
  return KUtils::KRenderObject::init(os, node, core);
}

HairInstanceParams HairKlObject::instanceParams() const {
  HairInstanceParams p;
  p.flagA = flagA ? 1 : 0;
  p.flagB = flagB ? 1 : 0;
  for (int c = 0; c < 3; c++) {
    p.colorA[c] = colorA[c];
    p.colorB[c] = colorB[c];
  }
  return p;
}

KUtils::KRenderInstance* HairKlObject::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  KUtils::debugPrintf("[HairKlObject::newRenderInstance]\n");
  const HairInstanceParams p = instanceParams();
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  // Without a core or sequence data the instance is made as a static one.
  const bool moving = seq && seq->moblur.on;
  KUtils::KRenderInstance* inst = nullptr;
  try {
    inst = moving ? createHairMovingRenderInstanceByID(hairIndex, &p, materialOverride)
                  : createHairStaticRenderInstanceByID(hairIndex, &p, materialOverride);
  } catch (...) {
    tell(core, moving ? kMovingThrewText : kStaticThrewText);
    return nullptr;
  }
  if (!inst) return nullptr;
  inst->init(this, node, core, renderId);
  // The renderer deletes what an object still lists when its render closes.
  instances.push_back(inst);
  return inst;
}

void HairKlObject::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  KUtils::debugPrintf("HairKlObject::deleteRenderInstance\n");
  if (!inst) return;
  // Taken off the list before the delete, so that the list does not keep a pointer to a dead
  // instance.
  instances.erase(std::remove(instances.begin(), instances.end(), inst), instances.end());
  delete inst;
  KUtils::debugPrintf("[HairKlObject::deleteRenderInstance] Render instance deleted.\n");
}

bool exportDra(const std::string& path, TimeValue t, int v, KUtils::KaloCore* core) {
  FPInterface* fp = GetCOREInterface(kHairFPInterfaceId);
  if (!fp) {
    tell(core, kNoHairInterfaceText);
    return false;
  }
  KUtils::debugPrintf("ExportDRA via FP %s\n", path.c_str());
  FPParams params;
  // The exported function takes its arguments by position: path, time, export value.
  params.params.push_back(FPValue::String(MSTR::FromUTF8(path)));
  params.params.push_back(FPValue::Int(t));
  params.params.push_back(FPValue::Int(v));
  FPValue result;
  try {
    fp->Invoke(kExportDraFunction, t, result, &params);
  } catch (...) {
    tell(core, kExportThrewText);
    return false;
  }
  // Success may come back as the integer 1 or as a true bool. Another integer, such as 2, or a
  // result of another type counts as failure.
  const bool ok = (result.type == TYPE_INT && result.i == 1) || (result.type == TYPE_bool && result.b);
  if (!ok) tell(core, kExportFailedText);
  return ok;
}

bool draExportedThisFrame() { return exportedThisFrame.load(); }

void HairKlObject::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::debugPrintf("HairKlObject::frameBegin\n");
  if (exportedThisFrame.load()) return;
  const std::string& path = draFilePath();
  if (path.empty()) {
    tell(core, kExportFailedText);
    return;
  }
  // The library must know the path before the host writes the file.
  const MSTR wide = MSTR::FromUTF8(path);
  setDRA(wide.data());
  const int v = hairEffectExportValue();
  std::lock_guard<std::mutex> guard(exportLock);
  // The flag is set only after a successful export, so after a failure the next hair object's
  // frameBegin in the same frame tries again.
  if (!exportedThisFrame.load() && exportDra(path, t, v, core)) exportedThisFrame.store(true);
  KUtils::debugPrintf("HairKlObject --- DRA exported --- \n");
}

void HairKlObject::frameEnd(KUtils::KaloCore*) {
  KUtils::debugPrintf("HairKlObject::frameEnd\n");
  // Makes the next frameBegin export anew, for its own time; without it the first frame's data
  // would serve the whole render.
  exportedThisFrame.store(false);
}

}  // namespace HairKl
