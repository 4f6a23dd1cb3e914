// Slot order of the core's and the host plug-in's virtual tables: the
// binary contract with the deliverables. A pointer to a virtual member
// function holds 1 + the byte offset of its entry in the virtual table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kalo/brdf.h"
#include "kalo/core.h"
#include "kalo/geometry.h"
#include "kalo/geometrygenerator.h"
#include "kalo/geometryserver.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/layered.h"
#include "kalo/lights.h"
#include "kalo/texture.h"
#include "krender/krendermtl.h"

namespace KUtils {

namespace {

// Gives the index of a virtual method in its class's table from a pointer to it, without making an
// object or calling anything. F is deduced from the argument, so an overloaded method name would
// not compile here. For an inherited method that the derived class does not redeclare, F names the
// base, and the index is the one in the base's table.
template <class F>
long slotOf(F f) {
  // Mirrors the two words of a member pointer: the function address or coded table offset, then
  // the adjustment of the object pointer. The adjustment plays no part in the index.
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  // An ABI with member pointers of another size stops the build here, before the copy below could
  // read the wrong number of bytes.
  static_assert(sizeof(F) == sizeof(Rep), "Itanium member pointer");
  // The bytes are copied because the language has no cast from a member pointer to a plain struct.
  std::memcpy(&rep, &f, sizeof rep);
  // A non-virtual method holds its own address, which is even, so a clear low bit tells the two
  // apart. The -1 equals no expected index, so a method that stops being virtual fails its test.
  if (!(rep.ptr & 1)) return -1;  // not virtual
  // With 8-byte pointers the fourth entry lies at byte 24 and is held as 25: (25 - 1) / 8 = 3.
  return long((rep.ptr - 1) / sizeof(void*));
}

}  // namespace

TEST(Abi, BRDFSamplerSlots) {
  // The position in this list is the expected slot, so the order here is the contract: eval stands
  // at index 3 and must be the table's entry 3.
  const long slots[] = {slotOf(&BRDFSampler::getDiffuseColor),
                        slotOf(&BRDFSampler::getDiffuseNormal),
                        slotOf(&BRDFSampler::getLightMult),
                        slotOf(&BRDFSampler::eval),
                        slotOf(&BRDFSampler::multiplyLight),
                        slotOf(&BRDFSampler::lightFinished),
                        slotOf(&BRDFSampler::getUseIrradianceMap),
                        slotOf(&BRDFSampler::traceForward),
                        slotOf(&BRDFSampler::getNumSamples),
                        slotOf(&BRDFSampler::getTransparency),
                        slotOf(&BRDFSampler::getColor),
                        slotOf(&BRDFSampler::getAlpha),
                        slotOf(&BRDFSampler::getNewContext),
                        slotOf(&BRDFSampler::setupContext),
                        slotOf(&BRDFSampler::getRenderChannels),
                        slotOf(&BRDFSampler::getNumSubBRDFs),
                        slotOf(&BRDFSampler::getSubBRDF),
                        slotOf(&BRDFSampler::getSelfIllumination),
                        slotOf(&BRDFSampler::evalPdfs),
                        slotOf(&BRDFSampler::chooseRandomSubBRDF)};
  // This has to stop the test, not just record a failure: the loop below runs to brdfslot::count
  // and would read past a shorter list.
  ASSERT_EQ(int(sizeof(slots) / sizeof(slots[0])), int(brdfslot::count));
  // A virtual method inserted before eval would move eval from 3 to 4 and shift each later one
  // too, so the first slot reported shows where the order broke.
  for (int i = 0; i < brdfslot::count; i++) EXPECT_EQ(slots[i], i) << "BRDF slot " << i;
  EXPECT_EQ(slotOf(&BSDFSampler::getBRDF), bsdfslot::getBRDF);
  EXPECT_EQ(slotOf(&BSDFSampler::traceBSDFForward), bsdfslot::traceBSDFForward);
  EXPECT_EQ(slotOf(&BSDFSampler::getBSDFTransparency), bsdfslot::getBSDFTransparency);
  EXPECT_EQ(slotOf(&BSDFSampler::getVolume), bsdfslot::getVolume);
  // The flags word is the first data member, after the table pointer.
  LayeredBSDF layered;
  // The offset is measured from the BRDFSampler part of the object, which need not start where the
  // LayeredBSDF does.
  BRDFSampler& brdf = layered;
  EXPECT_EQ(reinterpret_cast<char*>(&brdf.brdfFlags) - reinterpret_cast<char*>(&brdf), long(sizeof(void*)));
  // A newly made LayeredBSDF starts with no flag set.
  EXPECT_EQ(brdf.brdfFlags, 0);
}

TEST(Abi, ContextSlots) {
  // The list passes from KaloContext to KaloInterface at index 17, traceAndShade: the methods
  // named through KaloInterface must carry on the same numbering, with no gap.
  const long slots[] = {slotOf(&KaloContext::init),
                        slotOf(&KaloContext::setRayResult),
                        slotOf(&KaloContext::releaseContext),
                        slotOf(&KaloContext::clear),
                        slotOf(&KaloContext::setRay),
                        slotOf(&KaloContext::newSameContext),
                        slotOf(&KaloContext::newSpawnContext),
                        slotOf(&KaloContext::evalLight),
                        slotOf(&KaloContext::getGBufferFragment),
                        slotOf(&KaloContext::openVolume),
                        slotOf(&KaloContext::currentVolume),
                        slotOf(&KaloContext::getRelativeIOR),
                        slotOf(&KaloContext::isFilteringRequired),
                        slotOf(&KaloContext::flipNormal),
                        slotOf(&KaloContext::initSpawnContext),
                        slotOf(&KaloContext::setEnvironmentOverride),
                        slotOf(&KaloContext::evalBSDF),
                        slotOf(&KaloInterface::traceAndShade),
                        slotOf(&KaloInterface::traceShadow),
                        slotOf(&KaloInterface::findNearest),
                        slotOf(&KaloInterface::traceDir),
                        slotOf(&KaloInterface::evalEnvironment),
                        slotOf(&KaloInterface::getDMCValue)};
  ASSERT_EQ(int(sizeof(slots) / sizeof(slots[0])), int(ctxslot::count));
  for (int i = 0; i < ctxslot::count; i++) EXPECT_EQ(slots[i], i) << "context slot " << i;
}

TEST(Abi, RenderMtlSlots) {
  // As in the lists above, the position is the expected slot: renderBegin is 0 and getBSDF is 4.
  const long slots[] = {
      slotOf(&KRenderMtl::renderBegin),      slotOf(&KRenderMtl::renderEnd), slotOf(&KRenderMtl::frameBegin),
      slotOf(&KRenderMtl::frameEnd),         slotOf(&KRenderMtl::getBSDF),   slotOf(&KRenderMtl::releaseBSDF),
      slotOf(&KRenderMtl::addRenderChannel), slotOf(&KRenderMtl::getVolume), slotOf(&KRenderMtl::shade)};
  for (int i = 0; i < krendermtlslot::count; i++) EXPECT_EQ(slots[i], i) << "KRenderMtl slot " << i;
}

TEST(Abi, LightInterfaceSlotsFollowThePluginInterface) {
  // Slots counted from the first operation after the destructor, which
  // this ABI gives two entries.
  long base = slotOf(&PluginInterface::getInterfaceID);
  // Subtracting base takes the destructor's entries out of the count. With getInterfaceID at entry
  // 2, illuminate at entry 6 gives 6 - 2 = 4, its index here, and a failure names it light slot 6.
  const long slots[] = {slotOf(&LightInterface::getInterfaceID),
                        slotOf(&LightInterface::getPlugin),
                        slotOf(&LightInterface::getInterfaceName),
                        slotOf(&LightInterface::release),
                        slotOf(&LightInterface::illuminate),
                        slotOf(&LightInterface::queryInt),
                        slotOf(&LightInterface::getNumPhotons),
                        slotOf(&LightInterface::emitPhoton),
                        slotOf(&LightInterface::queryRange),
                        slotOf(&LightInterface::queryFloat),
                        slotOf(&LightInterface::newLightSampler),
                        slotOf(&LightInterface::releaseLightSampler),
                        slotOf(&LightInterface::queryFlag),
                        slotOf(&LightInterface::addRenderChannel),
                        slotOf(&LightInterface::getRenderChannelsCount),
                        slotOf(&LightInterface::getRenderChannel)};
  // Numbered 2 to 17 when the destructor is slot 1.
  for (int i = 0; i < 16; i++) EXPECT_EQ(slots[i] - base, i) << "light slot " << i + 2;
  // The four plug-in interface methods take 0 to 3, so a texture's own methods start at 4, the
  // same place as illuminate in a light.
  EXPECT_EQ(slotOf(&TextureInterface::evalColor) - base, 4);
  EXPECT_EQ(slotOf(&TextureInterface::colorBounds) - base, 5);
  EXPECT_EQ(slotOf(&TextureInterface::bumpGradient) - base, 6);
}

TEST(Abi, GeometryServerSlots) {
  // These are absolute table indexes with no base subtracted, so entries before the listed
  // methods, a destructor's included, count towards them.
  struct Row {
    long slot, want;
  } const rows[] = {
      {slotOf(&GeometryServer::addStaticPrimitive), 4},   {slotOf(&GeometryServer::addMovingPrimitive), 5},
      {slotOf(&GeometryServer::newPrimitiveId), 13},      {slotOf(&GeometryServer::addStaticHairTree), 23},
      {slotOf(&GeometryServer::addMovingHairTree), 24},   {slotOf(&GeometryServer::buildStaticHairTree), 49},
      {slotOf(&GeometryServer::buildMovingHairTree), 50},
  };
  // The wanted numbers all differ, so the one printed by a failure identifies its row.
  for (const Row& r : rows) EXPECT_EQ(r.slot, r.want);
}

TEST(Abi, PrimitiveDetailSlotsAndTheGeneratorRegistration) {
  // The slots a primitive forwards to its geometry generator.
  struct Row {
    // The nine slots run without a gap from 8 to 16; a virtual method added ahead of hitDataPacket
    // would shift them all.
    long slot, want;
  } const rows[] = {
      {slotOf(&GenericPrimitive::hitDataPacket), 8},     {slotOf(&GenericPrimitive::hitData), 9},
      {slotOf(&GenericPrimitive::childIndex), 10},       {slotOf(&GenericPrimitive::getShadeable), 11},
      {slotOf(&GenericPrimitive::getShadeInstance), 12}, {slotOf(&GenericPrimitive::getShadeData), 13},
      {slotOf(&GenericPrimitive::query14), 14},          {slotOf(&GenericPrimitive::getSurfaceProperties), 15},
      {slotOf(&GenericPrimitive::intersectRay), 16},
  };
  for (const Row& r : rows) EXPECT_EQ(r.slot, r.want);
  // The registration object: new tag, then register, after the plug-in
  // interface's own slots.
  const long base = slotOf(&PluginInterface::release);
  // Counting from release, the last of the plug-in interface's methods, keeps the check
  // independent of how many entries come before it.
  EXPECT_EQ(slotOf(&GeometryRegistration::newTag), base + 1);
  EXPECT_EQ(slotOf(&GeometryRegistration::registerGenerator), base + 2);
  // The tag checks need a fresh registry, since each newTag call advances the count: the first
  // gives 1, the second 2.
  GeometryRegistry r;
  EXPECT_EQ(r.getInterfaceID(), ids::kGeometryRegistration);
  EXPECT_EQ(r.newTag(), 1);
  EXPECT_EQ(r.newTag(), 2);
  // A null generator is refused with 0, and the list must stay empty afterwards, so a refused call
  // leaves no entry behind.
  EXPECT_EQ(r.registerGenerator(nullptr, nullptr, 1), 0) << "no generator";
  EXPECT_TRUE(r.registered().empty());
  KaloCore core;
  // The dynamic cast checks the real type of the object handed out; a null from getInterface would
  // stay null and fail as well.
  EXPECT_NE(dynamic_cast<GeometryRegistration*>(core.getInterface(ids::kGeometryRegistration)), nullptr)
      << "the core hands it out";
}

TEST(Abi, IdsSpelledInHexAndDecimalAreOneId) {
  // The decimal values pin the numbers themselves, however the header spells them: 2004287520 is
  // 0x77770020, and 2004353029 is 0x77780005.
  EXPECT_EQ(ids::kPixelBufferInterface, 2005120901u);
  EXPECT_EQ(ids::kObjectShadeInstance, 2006012001u);
  EXPECT_EQ(ids::kHairCommonShadeData, 2014102901u);
  EXPECT_EQ(ids::kSurfaceInfoInterface, 2004418576u);
  EXPECT_EQ(ids::kFilmTransform, 2014020634u);
  EXPECT_EQ(ids::kPhysicalCameraInfo, 2009011402u);
  EXPECT_EQ(ids::kSSSPrepassIdTable, 2010020601u);
  EXPECT_EQ(ids::kLightBSDFsBlackFlag, 2013042201u);
  EXPECT_EQ(ids::kPacketContextProvider, 2013041201u);
  EXPECT_EQ(ids::kIntersectionShaderRegistry, 2014260901u);
  EXPECT_EQ(ids::kBSDFInterface, 2004287520u);
  EXPECT_EQ(ids::kTextureInterface, 2004353026u);
  EXPECT_EQ(ids::kLightInterface, 2004353029u);
  // 64-bit ids keep all their bits.
  EXPECT_EQ(ids::kColorMappingChannelSettings, 201509031756ull);
  // 0xFFFFFFFF is the largest 32-bit value, so an id above it is lost in a 32-bit variable:
  // 201509031756 would be cut to 3940536140.
  EXPECT_GT(ids::kRenderParentTransform, 0xFFFFFFFFull);
}

}  // namespace KUtils
