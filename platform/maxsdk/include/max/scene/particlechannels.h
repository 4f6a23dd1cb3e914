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
#include "max/core/maths.h"
#include "max/core/quat.h"

constexpr Interface_ID PARTICLECHANNELAMOUNTR_INTERFACE(0x74F93B00, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELNEWR_INTERFACE(0x74F93B01, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELIDR_INTERFACE(0x74F93B03, 0x1EB34500);
constexpr Interface_ID CHANNELCONTAINER_INTERFACE(0x74F93C00, 0x1EB34600);
// Read interfaces of the standard per-particle channels.
constexpr Interface_ID PARTICLECHANNELPOSITIONR_INTERFACE(0x74F93B06, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELSPEEDR_INTERFACE(0x74F93B07, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELORIENTATIONR_INTERFACE(0x74F93B09, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELSPINR_INTERFACE(0x74F93B0A, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELSCALER_INTERFACE(0x74F93B0B, 0x1EB34500);
constexpr Interface_ID PARTICLECHANNELSHAPER_INTERFACE(0x74F93B0C, 0x1EB34500);
// The per-particle hide flags.
constexpr Interface_ID PARTICLECHANNELHIDER_INTERFACE(0x27D60D2E, 0x1EB34500);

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

// A channel's values: one per particle, or one for all (global).
template <class T>
class IParticleChannelR {
 public:
  virtual ~IParticleChannelR() = default;
  virtual bool IsGlobal() const = 0;
  // Particle i's value (the global value for a global channel).
  virtual T GetValue(int i) const = 0;
  virtual T GetValue() const = 0;
};
using IParticleChannelPoint3R = IParticleChannelR<Point3>;
using IParticleChannelQuatR = IParticleChannelR<Quat>;
using IParticleChannelAngAxisR = IParticleChannelR<AngAxis>;
using IParticleChannelBoolR = IParticleChannelR<bool>;

// A channel holding its values, answering one read interface.
template <class T>
class ParticleChannelOf final : public IObject, public IParticleChannelR<T> {
 public:
  ParticleChannelOf(Interface_ID readId, std::vector<T> values, bool global = false)
      : id(readId), values(std::move(values)), global(global) {}
  void* GetInterface(Interface_ID i) override { return i == id ? static_cast<IParticleChannelR<T>*>(this) : nullptr; }
  bool IsGlobal() const override { return global; }
  T GetValue(int i) const override {
    if (values.empty()) return T{};
    return global || i < 0 || std::size_t(i) >= values.size() ? values.front() : values[std::size_t(i)];
  }
  T GetValue() const override { return values.empty() ? T{} : values.front(); }
  Interface_ID id;
  std::vector<T> values;
  bool global;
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
  // Adds a channel (the container owns it).
  void AddChannel(std::unique_ptr<IObject> channel) { channels_.push_back(std::move(channel)); }

 private:
  int count_ = 0;
  std::vector<std::unique_ptr<IObject>> channels_;
};
