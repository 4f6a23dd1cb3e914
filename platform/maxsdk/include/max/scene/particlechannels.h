#pragma once
// Particle Flow's particle containers, as much as operators use of them: a
// container of one event's particles answers the amount-read interface
// (its particle count), the read interfaces of the standard channels and
// the channel container, which holds the channels operators add (each an
// object of the operator's own, owned by the container once added, found
// by the ids of its interfaces).
#include <memory>
#include <vector>

#include "max/core/animatable.h"

constexpr Interface_ID PARTICLECHANNELAMOUNTR_INTERFACE(0x74F93B00, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELNEWR_INTERFACE(0x74F93B01, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELIDR_INTERFACE(0x74F93B03, 0x1EB34500);
constexpr Interface_ID CHANNELCONTAINER_INTERFACE(0x74F93C00, 0x1EB34600);

// What answers interfaces by id: a container or a channel.
class KMAX_API IObject {
 public:
  virtual ~IObject() = default;
  virtual void* GetInterface(Interface_ID id) = 0;
};

class KMAX_API IParticleChannelAmountR {
 public:
  virtual ~IParticleChannelAmountR() = default;
  virtual int Count() = 0;
};

class KMAX_API IChannelContainer {
 public:
  virtual ~IChannelContainer() = default;
  virtual int NumChannels() = 0;
  // The interface `id` of the first channel that answers it, or null.
  virtual void* GetChannel(Interface_ID id) = 0;
  // The channel's `writeId` interface; without a channel answering it the
  // container takes `made()` and answers
  // its interface; null when nothing is made. `created` says which.
  virtual void* EnsureInterface(Interface_ID writeId, std::unique_ptr<IObject> (*made)(), bool& created) = 0;
};

// The host's container of one event's particles.
class KMAX_API ParticleContainer : public IObject, public IParticleChannelAmountR, public IChannelContainer {
 public:
  void* GetInterface(Interface_ID id) override;
  int Count() override { return count_; }
  void SetCount(int n) { count_ = n; }
  int NumChannels() override { return int(channels_.size()); }
  void* GetChannel(Interface_ID id) override;
  void* EnsureInterface(Interface_ID writeId, std::unique_ptr<IObject> (*made)(), bool& created) override;

 private:
  int count_ = 0;
  std::vector<std::unique_ptr<IObject>> channels_;
};
