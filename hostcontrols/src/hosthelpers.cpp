/*
 * Answers questions about the running host for the controls: which progress callback the current
 * renderer offers, which parameter block holds a named parameter, which scene nodes pass a filter,
 * and whether dialogs must stay silent. Each call starts from the host's own interface and gives
 * an empty or negative answer when that is null. The one piece of shared state is the renderer's
 * callback, kept after the first successful lookup.
 */
#include "hostcontrols/hosthelpers.h"

#include <atomic>

#include "max/max.h"
#include "win32/module.h"

namespace {

constexpr Class_ID kRendererClassID(0x73bab286, 0x77f8fd0c);
constexpr const char* kProgressCallbackExport = "?getKaloProgressCallback@KUtils@@YAPEAVProgressCallback@1@XZ";

// Holds a non-null answer only, so a lookup that fails is tried afresh on the next call.
std::atomic<KUtils::ProgressCallback*> keptCallback{nullptr};

// The first filter word is either one of two marker values, with the second word as argument, or
// the first half of a full class ID. A null filter accepts even nodes without an object.
bool passes(INode* node, const std::uint32_t* filter) {
  if (!filter) return true;
  if (!node->GetObjectRef()) return false;
  Object* base = node->FindBaseObject();
  if (!base) return false;
  if (filter[0] == kNodeFilterSuperClass) return base->SuperClassID() == filter[1];
  if (filter[0] == kNodeFilterInterface) return base->GetInterface(static_cast<ULONG>(filter[1])) != nullptr;
  return base->ClassID() == Class_ID(filter[0], filter[1]);
}

// Depth first, parent before children; a node that fails the filter still has its children
// visited.
void collect(INode* node, Tab<INode*>& nodes, const std::uint32_t* filter) {
  if (!node) return;
  if (passes(node, filter)) nodes.Append(1, &node, 8);
  for (int i = 0; i < node->NumberOfChildren(); i++) collect(node->GetChildNode(i), nodes, filter);
}

}  // namespace

KUtils::ProgressCallback* findRendererProgressCallback() {
  Interface* ip = GetCOREInterface();
  ClassDesc* current = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  if (!current || current->ClassID() != kRendererClassID) return nullptr;
  // Read after the renderer test, so a kept callback is not handed out while another renderer is
  // current.
  if (KUtils::ProgressCallback* kept = keptCallback.load()) return kept;
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(RENDERER_CLASS_ID, kRendererClassID);
  if (!cd) return nullptr;
  HMODULE module = cd->HInstance();
  if (!module) {
    const MSTR name = ClassDirectory::GetInstance().ModuleOf(cd);
    if (!name.isNull()) module = GetModuleHandleW(reinterpret_cast<LPCWSTR>(name.data()));
  }
  if (!module) return nullptr;
  using Getter = KUtils::ProgressCallback* (*)();
  const FARPROC proc = GetProcAddress(module, kProgressCallbackExport);
  if (!proc) return nullptr;
  KUtils::ProgressCallback* answer = reinterpret_cast<Getter>(proc)();
  if (answer) keptCallback.store(answer);
  return answer;
}

// The first block that knows the name wins. On failure paramId is -1 and block keeps the caller's
// value.
int findParamBlockParam(const MCHAR* name, ReferenceMaker* object, IParamBlock2*& block, int& paramId) {
  paramId = -1;
  if (!name || !object) return 0;
  for (int i = 0; i < object->NumParamBlocks(); i++) {
    IParamBlock2* pb = object->GetParamBlock(i);
    ParamBlockDesc2* desc = pb ? pb->GetDesc() : nullptr;
    if (!desc) continue;
    const int index = desc->NameToIndex(name);
    paramId = index >= 0 && index < desc->Count() ? desc->IndextoID(index) : -1;
    if (paramId != -1) {
      block = pb;
      return 1;
    }
  }
  return 0;
}

void collectNodesByClass(Tab<INode*>& nodes, const std::uint32_t* filter) {
  nodes.ZeroCount();
  Interface* ip = GetCOREInterface();
  if (ip) collect(ip->GetRootNode(), nodes, filter);
}

bool isQuietMode() {
  Interface* ip = GetCOREInterface();
  return ip && ip->GetQuietMode() != FALSE;
}
