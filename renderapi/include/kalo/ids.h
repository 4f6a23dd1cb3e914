// Identities of the renderer: class ids of its host-side classes, the 32-bit
// ids the host's GetInterface(ULONG) routes, and the 64-bit interface ids of
// the renderer core. Each id is defined once here; where the suite spells one
// id both in hex and in decimal, both spellings are in the comment.
#pragma once

#include <cstdint>

namespace KUtils {

// A host class id: two 32-bit words.
struct KaloClassId {
  std::uint32_t a, b;
};
constexpr bool operator==(KaloClassId x, KaloClassId y) { return x.a == y.a && x.b == y.b; }

namespace ids {

// ---- Host class ids of the renderer's host plug-in ----
constexpr KaloClassId kRendererClassId{0x73bab286u, 0x77f8fd0cu};         // the renderer (super class 0xF00)
constexpr KaloClassId kWrapperRendererClassId{0x698a4b98u, 0x4edd05f5u};  // the wrapper renderer
constexpr KaloClassId kRendererMtlClassId{0x37bf3f2fu, 0x7034695cu};      // renderer material (0xC00)
constexpr KaloClassId kBakeTotalClassId{0x10054126u, 0x71c716c7u};        // bake element: total
constexpr KaloClassId kBakeDirectClassId{0x72235166u, 0x2f165f0fu};       // bake element: direct
// Class id answered by the renderer's shade context (ShadeContext::ClassID).
constexpr KaloClassId kShadeContextClassId{0x777f469eu, 0x4b0675f2u};
// Renderer script interface (getKFB, colour mode, ...): an Interface_ID pair.
constexpr KaloClassId kRendererScriptInterfaceId{0x08c17f84u, 0x1747358cu};
// The host light interface pair a light answers with its render light.
constexpr KaloClassId kRenderLightInterfaceId{0x0000ffffu, 0x12122005u};

// ---- 32-bit ids asked through the host's GetInterface(ULONG) ----
constexpr std::uint32_t kIdRenderMtl = 0x13072005u;          // material -> KRenderMtl
constexpr std::uint32_t kIdRenderObject = 0x20122002u;       // object -> KRenderObject
constexpr std::uint32_t kIdCamera = 0x2072003u;              // camera -> KaloCamera
constexpr std::uint32_t kIdRenderSettingsHook = 0x1032005u;  // -> KRenderSettings
constexpr std::uint32_t kIdRenderElement = 0x42db2d43u;      // render element -> KaloRenderElementBase

// ---- 64-bit interface ids of the renderer core (PluginBase::getInterface) ----
constexpr std::uint64_t kDefaultShadeInstance = 0xFFFF0001u;
constexpr std::uint64_t kDefaultShadeData = 0xFFFF0002u;
constexpr std::uint64_t kPhotonLightManager = 0xFFFF1001u;
// A shadeable's surface as an engine that traces paths itself reads it
// (kalo/pathscene.h).
constexpr std::uint64_t kPathMaterial = 0x78A1C0DEu;
constexpr std::uint64_t kBSDFInterface = 0x77770020u;  // = 2004287520, "EXT_BSDF"
// The core's registration object for geometry generators (kalo/geometrygenerator.h).
constexpr std::uint64_t kGeometryRegistration = 0x7791A004u;
constexpr std::uint64_t kTextureInterface = 0x77780002u;      // = 2004353026, "EXT_TEXTURE"
constexpr std::uint64_t kLightInterface = 0x77780005u;        // = 2004353029, "EXT_LIGHT"
constexpr std::uint64_t kSurfaceInfoInterface = 0x77790010u;  // = 2004418576, "EXT_SURFACE_INFO"
constexpr std::uint64_t kObjectShadeInstance = 0x77915061u;   // = 2006012001
constexpr std::uint64_t kLightListInterface = 0x7792B1E4u;    // "EXT_LIGHT_LIST"
constexpr std::uint64_t kReferencedSurface = 0x77A1300Cu;     // "EXT_REFERENCED_SURFACE"
constexpr std::uint64_t kHairCommonShadeData = 0x780CC575u;   // = 2014102901
constexpr std::uint64_t kNoOutlineQuery = 0x77833f35u;
constexpr std::uint64_t kParticleColorInterface = 0x77B099C1u;
constexpr std::uint64_t kWorldPointToObject = 2011092901u;
constexpr std::uint64_t kMeshTopologyQuery = 2012052901u;
constexpr std::uint64_t kGeometrySampler = 2012010901u;
constexpr std::uint64_t kTextureMeshInterface = 2013022201u;  // "EXT_TEXTURE_MESH"
constexpr std::uint64_t kUVWGenInterface = 2014021801u;       // "EXT_UVWGEN"
constexpr std::uint64_t kTextureFloatInterface = 2005072101u;
constexpr std::uint64_t kTextureIntInterface = 2005072106u;
constexpr std::uint64_t kClipperShadable = 2014101501u;
constexpr std::uint64_t kInstanceIdOffset = 2015020901u;
constexpr std::uint64_t kPixelBufferInterface = 0x7783B785u;  // = 2005120901
constexpr std::uint64_t kPixelBufferInterface2 = 2010111001u;
constexpr std::uint64_t kHostLabelPlacement = 2010110401u;
constexpr std::uint64_t kRegionChannelCallbackIface = 2006100601u;  // KaloRegionChannelCallback
constexpr std::uint64_t kColorMappingChannelSettings = 201509031756ull;
constexpr std::uint64_t kRenderChannelList = 2005131001u;
constexpr std::uint64_t kOutputSizeRecord = 2005052501u;
constexpr std::uint64_t kIntersectionShaderRegistry = 0x780F2EA5u;  // = 2014260901
constexpr std::uint64_t kPacketContextProvider = 0x77FC9231u;       // = 2013041201
constexpr std::uint64_t kLightBSDFsBlackFlag = 0x77FC9619u;         // = 2013042201
constexpr std::uint64_t kDeepMergeSettings = 2013022501u;
constexpr std::uint64_t kDeepOutputTarget = 2013022502u;  // frame-data item: the frame's KaloDeepOutput
constexpr std::uint64_t kFilterWidthScale = 2012011901u;
constexpr std::uint64_t kFilmTransform = 0x780B841Au;       // = 2014020634
constexpr std::uint64_t kPhysicalCameraInfo = 0x77BF14CAu;  // = 2009011402
constexpr std::uint64_t kShutterRamp = 0x77cfb2b2u;
constexpr std::uint64_t kFrameColorItem = 0x77cfdce1u;
constexpr std::uint64_t kSSSPrepassIdTable = 0x77CE7AF9u;  // = 2010020601
constexpr std::uint64_t kMaterialFileLoaderPart = 2009100802u;
constexpr std::uint64_t kPTXProvider = 2014071015u;
constexpr std::uint64_t kRenderParentTransform = 0x2014071721ull;
constexpr std::uint64_t kRenderParentTransform2 = 0x2016020123ull;
constexpr std::uint64_t kFrameBufferSource = 0x780C4CF8u;
constexpr std::uint64_t kKFBInfoInterface = 0x77C074C6u;

}  // namespace ids
}  // namespace KUtils
