// The particle channel of the Particle Flow colour operator
// ("KaloParticleChannelAColor"): one colour with alpha for every particle
// of a group, and the group's particle count, which follows the births,
// deaths, splits and merges Particle Flow makes through the amount
// operations. The channel keeps no per-particle values.
#pragma once

#include <vector>

#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/io/isave.h"
#include "max/scene/particlechannels.h"

class Object;

namespace KaloMetaballPlugin {

constexpr Class_ID kColorChannelClassId(0x74F93B07, 0x3BEB049F);
constexpr Interface_ID kColorChannelReadId(0x3FAD1386, 0x3BEB049D);
constexpr Interface_ID kColorChannelWriteId(0x3FAD1386, 0x3BEB049E);

// Scene-file chunks of the channel.
enum ColorChannelChunk : USHORT {
  kChunkCount = 1020,
  kChunkColor = 1030,
  kChunkReadId = 1040,
  kChunkWriteId = 1050,
  kChunkTransferable = 1055,
  kChunkPrivate = 1056,
  kChunkCreatorHandle = 1057,
};

// What readers and writers of the colour find by the channel's ids.
class IParticleChannelAColorR {
 public:
  virtual ~IParticleChannelAColorR() = default;
  virtual const AColor& GetValue() const = 0;
};
class IParticleChannelAColorW {
 public:
  virtual ~IParticleChannelAColorW() = default;
  virtual void SetValue(const AColor& c) = 0;
};

class ParticleChannelAColor : public IObject, public IParticleChannelAColorR, public IParticleChannelAColorW {
 public:
  ParticleChannelAColor() = default;
  ParticleChannelAColor(const ParticleChannelAColor&) = default;
  ParticleChannelAColor& operator=(const ParticleChannelAColor&) = default;
  // The channel's parts by its current read and write ids; the amount
  // parts by the host's ids.
  void* GetInterface(Interface_ID id) override;

  Class_ID GetClassID() const { return kColorChannelClassId; }
  int MemoryUsed() const { return 20; }

  // Amount read and write.
  int Count() const { return count; }
  void ZeroCount() { count = 0; }
  bool SetCount(int n) {
    count = n;
    return true;
  }
  int Delete(int start, int number);
  // Drops the particles of the set bits among the first min(size, count).
  int Delete(const std::vector<bool>& bits);
  // This channel keeps the cleared bits; the new one (the caller's) the set.
  ParticleChannelAColor* Split(const std::vector<bool>& bits);
  bool Spawn(const std::vector<int>& table);
  bool AppendNum(int n) {
    count += n;
    return true;
  }
  // Merges another group: false when it is no channel of this kind; its
  // colour is not taken.
  bool Append(const ParticleChannelAColor* other);

  const AColor& GetValue() const override { return color; }
  void SetValue(const AColor& c) override { color = c; }

  ParticleChannelAColor* Clone() const { return new ParticleChannelAColor(*this); }
  IOResult Save(ISave* isave) const;
  IOResult Load(ILoad* iload);

  Interface_ID readId = kColorChannelReadId;
  Interface_ID writeId = kColorChannelWriteId;
  bool transferable = true;
  bool privateChannel = false;
  // The creator action's run-time handle, kept only to be written back:
  // it names nothing after a load.
  ULONG creatorHandle = 0;

 private:
  int count = 0;
  AColor color{0.0f, 0.0f, 0.0f, 1.0f};
};

// The Particle Flow operator "KaloParticleColor": gives every particle of
// its event one colour with alpha, in the render state only.
class PFOperatorAColor {
 public:
  // False when the system is no Particle Flow system or the container
  // lacks what the colour needs; true (changing nothing) in the viewport
  // state and for an empty event.
  bool Proceed(IObject* container, TimeValue start, TimeValue end, Object* pSystem);
  AColor color{0.0f, 0.0f, 0.0f, 1.0f};  // "Color"
};

}  // namespace KaloMetaballPlugin
