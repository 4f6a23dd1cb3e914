// The ray server of user primitives that expand on demand: primitives are
// held in a bounding-volume hierarchy; an expandable one is expanded the
// first time a ray reaches its box, and the parts it registers form a
// hierarchy of their own under it. A moving primitive (a typed one with a
// MovingBox) is reached where its box stands at the ray's time. Expansion
// and collapse report their bytes, which the server keeps as its budget.
#pragma once

#include <cstdint>
#include <memory>

#include "kalo/api.h"
#include "kalo/dynamicprimitive.h"

namespace KUtils {

class KALO_API KaloRayServer final : public RayServer {
 public:
  KaloRayServer();
  ~KaloRayServer();
  KaloRayServer(const KaloRayServer&) = delete;
  KaloRayServer& operator=(const KaloRayServer&) = delete;

  // Top-level primitives are added outside of tracing (not owned). Called
  // by a primitive while it expands, addPrimitive registers one of its
  // parts instead.
  void addPrimitive(int thread, GenericPrimitive* prim, GenericPrimitive* owner, int id) override;
  // A part that is itself expanded is collapsed first.
  void removePrimitive(int thread, GenericPrimitive* prim) override;
  void collapsing(int thread, GenericPrimitive* prim) override;
  int reserveIds(int count, int thread, void* extra) override;

  // Nearest hit in (tmin, tmax) of the ray; the hit fields of the record
  // are those of the primitive hit. Safe from several threads at once
  // (each with its own thread index); expands what the ray reaches.
  bool intersect(RayRecord& ray, int thread);
  // Collapses every expanded primitive (between frames, not while tracing).
  void collapseAll(int thread);

  // The whole server as one primitive of a KaloScene, traced beside its
  // meshes: its box is that of the top-level primitives, a hit names the
  // part hit by its id. Each calling thread gets a thread index of its own.
  // Owned by the server; add the top-level primitives first.
  GenericPrimitive* scenePrimitive();

  // Bytes the expanded primitives reported and have not given back, and the
  // most they came to at any time.
  std::int64_t bytesHeld() const;
  std::int64_t peakBytes() const;
  // Above this many bytes (0: no limit) an expansion makes room by
  // collapsing the least recently used expanded primitives that no ray is
  // inside. Rays in flight keep what they are in, so the bytes held may pass
  // the limit by what the threads expand at the same time.
  void setMemoryLimit(std::int64_t bytes);
  // Primitives registered, top level and parts.
  std::int64_t numPrimitives() const;
  std::int64_t numExpansions() const;

  struct Impl;
  Impl& impl() { return *d; }

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace KUtils
