#pragma once
// What the suite knows of two outside parties' particle plug-ins: the
// Krakatoa PRT Loader's class and base-object interface, the Torvin fluid
// simulator's class and its simulator interface (particle groups by name).
#include <string>
#include <vector>

#include "max/core/maxtypes.h"

namespace ParticleParties {

constexpr Class_ID kPRTLoaderClassId(0x46b7f5c2, 0x4d2a17b6);
constexpr ULONG kPRTLoaderBaseInterface = 0x11D0;
constexpr Class_ID kTorvinClassId(0x490E5A33, 0x45DA39CF);
constexpr ULONG kTorvinSimulatorInterface = 0x490E5A33;

class TorvinSimulator {
 public:
  virtual ~TorvinSimulator() = default;
  virtual int NumParticles() = 0;
  virtual int NumGroups() = 0;
  virtual std::string GroupName(int group) = 0;
  virtual std::vector<int> GroupIndices(int group) = 0;
};

}  // namespace ParticleParties
