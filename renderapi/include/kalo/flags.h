// Flag words of a shading context. A context keeps two separate words: the
// ray-type flags (what kind of ray is being shaded; set when the ray is
// spawned) and the shading flags (how the hit is to be shaded). The same bit
// value means different things in the two words; they never mix.
#pragma once

#include <cstdint>

namespace KUtils {
namespace rayflags {

// Ray-type flag word. Who sets and who reads each bit is noted.
constexpr std::uint32_t kCamera = 0x1;            // camera (primary) ray; set by the core for camera rays
constexpr std::uint32_t kReflect = 0x2;           // reflection; BSDF spawns 0x8002, 0x9002, 0x1002
constexpr std::uint32_t kRefract = 0x4;           // refraction; spawns 0x8004, 0x1004, 0x9004
constexpr std::uint32_t kShadow = 0x8;            // shadow ray; light samplers
constexpr std::uint32_t kGI = 0x10;               // GI / indirect-illumination ray; raises the diffuse depth
constexpr std::uint32_t kWeightRecord = 0x20;     // GI-engine pass ray carrying the core's weight record
constexpr std::uint32_t kExclusive = 0x100;       // exclusive light ray; copied to kFromExclusive on shadow rays
constexpr std::uint32_t kNoTraceReflect = 0x200;  // do not trace reflections (secondary option off)
constexpr std::uint32_t kExclusive2 = 0x800;
constexpr std::uint32_t kSampled = 0x1000;              // sampled (glossy) ray: emitter hits are always MIS-weighted
constexpr std::uint32_t kShadowAtmosByCaller = 0x4000;  // shadow ray whose atmospherics the caller applies
constexpr std::uint32_t kRefill = 0x8000;               // the core refills the spawned result / no filter channel
constexpr std::uint32_t kIndirectClass = 0x40000;       // indirect class (light-cache-like)
constexpr std::uint32_t kFromExclusive = 0x80000;       // derived from the parent's kExclusive
constexpr std::uint32_t kScatteredGIOff = 0x200000;
constexpr std::uint32_t kTextureLookupCopy = 0x400000;  // context copy for a texture lookup
constexpr std::uint32_t kShadowOpacityOverride = 0x1000000;
constexpr std::uint32_t kStartedOnLight = 0x4000000;   // ray started on a light (bidirectional engines)
constexpr std::uint32_t kTransientBit30 = 0x40000000;  // transient marks, kept and passed on
constexpr std::uint32_t kTransientBit31 = 0x80000000u;

}  // namespace rayflags

namespace shadeflags {

// Shading flag word.
constexpr std::uint32_t kLightingChannels = 0x1;  // lighting channels requested
constexpr std::uint32_t kIgnoreNormal = 0x20;     // ignore the normal
constexpr std::uint32_t kNoShadows = 0x40000;     // lights trace no shadows

}  // namespace shadeflags

// Surface flag word of a context: what the hit object's render flags say.
namespace surfaceflags {
constexpr int kNoReceiveShadows = 0x1;  // shadow rays from its points are not traced
constexpr int kNoOcclusion = 0x20;      // occlusion samplers see through it (it occludes nothing)
}  // namespace surfaceflags

// Ray kinds passed to KaloContext::newSpawnContext.
namespace raykind {
constexpr int kEnvironment = 0;  // environment and background lookups; camera rays
constexpr int kShadow = 1;
constexpr int kSpawned = 2;  // reflection, refraction and GI rays of BSDFs
constexpr int kTransmit = 3;
}  // namespace raykind

// Sampling modes: the low two bits of a context's mode byte.
namespace samplingmode {
constexpr int kNormal = 0;
constexpr int kTranslucent = 2;  // uniform sphere sampling of diffuse lobes
constexpr int kEstimate = 3;     // estimate ray: no or one light sample
}  // namespace samplingmode

}  // namespace KUtils
