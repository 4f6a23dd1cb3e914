/*
 * Finds the particle group or system behind a scene node and switches a system's render state.
 * Lookups go through pfObjectOf, which binds the link first and gives null while there is no
 * accessor, so without the module they find nothing.
 */
#include "particlesystems.h"

#include <atomic>
#include <mutex>

#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "win32/module.h"

namespace KaloFog {
namespace {

std::mutex& linkLock() {
  static std::mutex m;
  return m;
}

Object* pfObjectOf(INode* node) {
  ParticleFlowLink& link = particleFlowLink();
  link.init();
  if (!node || !link.accessor()) return nullptr;
  return link.accessor()(node->GetObjectRef());
}

// Climbs from a group to its system's node until an object offers the system interface. A group
// naming its own node ends the climb at once; the depth limit ends longer cycles.
IPFSystem* systemOf(INode* node, int depth) {
  Object* pf = pfObjectOf(node);
  if (!pf || depth > 16) return nullptr;
  if (auto* s = dynamic_cast<IPFSystem*>(pf->GetInterface(PFSYSTEM_INTERFACE))) return s;
  if (auto* g = dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)))
    return g->GetParticleSystem() != node ? systemOf(g->GetParticleSystem(), depth + 1) : nullptr;
  return nullptr;
}

}  // namespace

void ParticleFlowLink::init() {
  std::atomic_ref<int> flag(bound);
  // Pairs with the release store below: a thread that reads 1 here also sees getPFObject as
  // written.
  if (flag.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(linkLock());
  // A thread that waited for the lock may find the binding done.
  if (flag.load(std::memory_order_relaxed)) return;
  if (HMODULE m = GetModuleHandleW(u"ParticleFlow.dll"))
    getPFObject = reinterpret_cast<Accessor>(GetProcAddress(m, kGetPFObjectExport));
  flag.store(1, std::memory_order_release);
}

ParticleFlowLink& particleFlowLink() {
  static ParticleFlowLink link;
  return link;
}

IParticleGroup* getParticleGroup(INode* node) {
  Object* pf = pfObjectOf(node);
  return pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
}

IPFSystem* getParticleSystem(INode* node) { return node ? systemOf(node, 0) : nullptr; }

int isParticleSystem(INode* node) { return node && getParticleGroup(node) ? 1 : 0; }

int setParticleSysRenderState(INode* node, int renderState) {
  IPFSystem* s = getParticleSystem(node);
  if (!s) return 0;
  const int before = s->IsRenderState() ? 1 : 0;
  s->SetRenderState(renderState != 0);
  return before;
}

}  // namespace KaloFog
