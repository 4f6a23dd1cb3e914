// The library's render instances: each frame they read their hair system
// (by index) from the hair data file, build the renderer's hair tree over
// its strands and put it into the scene as a primitive of their own; hits
// are hair hits shaded with the node's material, and their shade data
// answers the common hair queries from the strand that was hit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hairklprims/hairprimsapi.h"
#include "hairtree/hairtree.h"
#include "hairtree/strandsample.h"
#include "kalo/geometry.h"
#include "kalo/hairshadedata.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"

namespace HairPrims {

using KUtils::KaloContext;
using KUtils::RayRecord;
using KUtils::Vector;

// The hair data file setDRA named (hairprims.cpp).
const std::u16string& draFilePath();

// The hair-hit bit of a context's hair flags.
constexpr std::uint32_t kHairHitFlag = 4;

// Where a hit lies on the strands: the strand, its segment and the
// parameter along that segment, with the ribbon's coordinates.
struct StrandHit {
  bool valid = false;
  int strand = -1, segment = 0;
  float u = 0.0f, v = 0.0f;
  Vector e0{0, 0, 0}, e1{0, 0, 0};
};

// The strands of one frame: the table the tree is built over, and the
// sample (knot tangents) it reads.
struct Strands {
  KUtils::HairStrandTable table;
  KUtils::StrandSample sample;
  int numStrands() const { return table.numStrands(); }
  // First knot and knot count of strand s; false for a strand the table
  // does not hold.
  bool span(int s, int& first, int& count) const;
};

class StrandInstance;

// The scene's face of one frame's tree.
class StrandPrimitive final : public KUtils::GenericPrimitive {
 public:
  // Owns the tree; its strands have the ids baseId + strand.
  static std::unique_ptr<StrandPrimitive> make(StrandInstance& o, KUtils::StaticHairTree* t, int id) {
    return std::unique_ptr<StrandPrimitive>(new StrandPrimitive(o, t, id, nextSerial()));
  }
  ~StrandPrimitive() override;
  StrandPrimitive(const StrandPrimitive&) = delete;
  StrandPrimitive& operator=(const StrandPrimitive&) = delete;

  int intersectRay(RayRecord& ray) override;
  void getBounds(KUtils::KaloBBox& box) override;
  int canSplit() override { return 0; }
  int memoryUsage() override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector shadingNormal(const RayRecord& hit) override;
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override;
  // The hit of the ray that ended at `dist` (traced again unless it is this
  // thread's last one).
  StrandHit hitAt(const double origin[3], const Vector& dir, double dist, float time) const;

 private:
  StrandPrimitive(StrandInstance& o, KUtils::StaticHairTree* t, int id, std::uint64_t s)
      : owner(o), tree(t), baseId(id), serial(s) {}
  static std::uint64_t nextSerial();

  StrandInstance& owner;
  KUtils::StaticHairTree* tree;
  int baseId;
  // Tells this primitive's hits apart in the threads' caches of their last
  // hit, across primitives made at the same address.
  const std::uint64_t serial;
};

class StrandHairData final : public KUtils::KaloHairCommonShadeData {
 public:
  explicit StrandHairData(StrandInstance& o) : owner(o) {}
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Color getHairColor(const KaloContext&) override;
  KUtils::Color getHairColor2(const KaloContext&) override;
  KUtils::Color getHairTransparency(const KaloContext&) override;
  void getHairShadingRecord(const KaloContext& ctx, KUtils::HairShadingRecord& record) override;
  float getStrandCoordinate(const KaloContext& ctx) override;
  float getStrandRandom(const KaloContext& ctx, int seed) override;
  int getStrandIndex(const KaloContext& ctx) override;
  int getSegmentIndex(const KaloContext& ctx) override;
  void getGlobalKnotPosition(const KaloContext& ctx, int& knot, float& fraction) override;

 private:
  StrandInstance& owner;
};

class StrandShadeData final : public KUtils::DefaultShadeData {
 public:
  explicit StrandShadeData(StrandInstance& o) : owner(o), hair(o) {}
  PluginInterface* getInterface(InterfaceID id) override;
  // Every corner the strand coordinate at the hit (u), its strand's random
  // number (v).
  int getFaceTexCoords(Vector corners[3], int channel, const KaloContext& ctx) const override;
  int getInstanceId(const KaloContext& ctx) const override;

 private:
  StrandInstance& owner;
  StrandHairData hair;
};

// What an instance was made from, for the tests that ask.
struct MadeFrom {
  virtual ~MadeFrom() = default;
  int hairIndex = -1;
  HairInstanceParams params;
  int materialOverride = 0;
  bool movingHair = false;
};

class StrandInstance final : public KUtils::KRenderInstance, public KUtils::Shadeable, public MadeFrom {
 public:
  StrandInstance(int index, const HairInstanceParams& p, int mtl, bool isMoving);
  ~StrandInstance() override;

  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void shade(KUtils::KaloInterface& ctx) override;

  // The strand hit of a shading context on this instance's hair.
  StrandHit hitOf(const KaloContext& ctx) const;
  // 0 at the root, 1 at the tip, by length along the strand.
  float coordinateOf(const StrandHit& h) const;
  // The strand's direction at the hit, unit (zero without a hit).
  Vector directionOf(const StrandHit& h) const;
  const Strands* frameStrands() const { return strands.get(); }

 private:
  void dropGeometry();
  void dropPrimitive();

  std::unique_ptr<Strands> strands;
  std::unique_ptr<StrandPrimitive> primitive;
  // Where the primitive is in the scene, to take it out before it goes.
  KUtils::KaloScene* placedIn = nullptr;
  int placedIndex = -1;
  StrandShadeData shadeData{*this};
  bool told = false;  // the file's fault said once per instance
};

}  // namespace HairPrims
