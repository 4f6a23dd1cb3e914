/*
 * Keeps one colour and a particle count for a group of particles, sets them up in an event's
 * container, and stores them in the scene. PFOperatorAColor::Proceed finds the channel in the
 * container or has it created there, then sets its colour. Later deletes, splits, spawns and
 * merges only do arithmetic on the count. Save writes each member as a chunk of fixed size, and
 * Load accepts a known chunk only at that size, so the two have to change together.
 */
#include "colorchannel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "max/scene/object.h"
#include "max/scene/particleflow.h"

namespace KaloMetaballPlugin {
namespace {

// The chunk is closed even when the write failed, so chunks stay properly nested. A write that
// reports success but stored fewer bytes counts as an error.
IOResult writeChunk(ISave* isave, USHORT id, const void* data, ULONG size) {
  isave->BeginChunk(id);
  ULONG written = 0;
  const IOResult r = isave->Write(data, size, &written);
  isave->EndChunk();
  if (r != IO_OK) return r;
  return written == size ? IO_OK : IO_ERROR;
}

// A chunk's body of exactly `size` bytes; a shorter or longer chunk is a
// damaged file.
IOResult readExact(ILoad* iload, void* data, ULONG size) {
  // The length is checked before anything is read, so a chunk of the wrong size leaves the
  // caller's variable as it was.
  if (iload->CurChunkLength() != size) return IO_ERROR;
  ULONG got = 0;
  const IOResult r = iload->Read(data, size, &got);
  if (r != IO_OK) return r;
  return got == size ? IO_OK : IO_ERROR;
}

std::unique_ptr<IObject> newColorChannel() { return std::make_unique<ParticleChannelAColor>(); }

}  // namespace

// The cast to the exact interface matters: the result is a bare void*, and the two interfaces are
// separate bases at different addresses within the object.
void* ParticleChannelAColor::GetInterface(Interface_ID id) {
  if (id == readId) return static_cast<IParticleChannelAColorR*>(this);
  if (id == writeId) return static_cast<IParticleChannelAColorW*>(this);
  return nullptr;
}

bool PFOperatorAColor::Proceed(IObject* container, TimeValue, TimeValue, Object* pSystem) {
  Object* pf = pSystem ? GetPFObject(pSystem) : nullptr;
  auto* system = pf ? dynamic_cast<IPFSystem*>(pf->GetInterface(PFSYSTEM_INTERFACE)) : nullptr;
  if (!system) return false;
  // This comes before the container is looked at, so in the viewport state even a null container
  // gives true.
  if (!system->IsRenderState()) return true;
  if (!container) return false;
  auto* amount = static_cast<IParticleChannelAmountR*>(container->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  if (!amount) return false;
  if (amount->Count() <= 0) return true;
  // These two are only checked for being there; neither is used below.
  if (!container->GetInterface(PARTICLECHANNELIDR_INTERFACE) || !container->GetInterface(PARTICLECHANNELNEWR_INTERFACE))
    return false;
  auto* channels = static_cast<IChannelContainer*>(container->GetInterface(CHANNELCONTAINER_INTERFACE));
  if (!channels) return false;
  bool created = false;
  auto* w =
      static_cast<IParticleChannelAColorW*>(channels->EnsureInterface(kColorChannelWriteId, &newColorChannel, created));
  if (!w) return false;
  // A new channel starts with a count of 0 and takes the container's amount once. A channel found
  // there keeps the count it has, but the colour below is set either way.
  if (created)
    if (auto* c = dynamic_cast<ParticleChannelAColor*>(w)) c->SetCount(amount->Count());
  w->SetValue(color);
  return true;
}

int ParticleChannelAColor::Delete(int start, int number) {
  if (start < 0 || start >= count) return count;
  if (number < 0) return count;
  // The sum is taken in 64 bits so that a huge number cannot overflow. With 10 particles, start 8
  // and number 5 reach 13, past the end, and leave 8; start 2 and number 3 leave 7.
  if (std::int64_t(start) + number >= count)
    count = start;
  else
    count -= number;
  return count;
}

int ParticleChannelAColor::Delete(const std::vector<bool>& bits) {
  // The size is capped before it is narrowed to int. Bits beyond the count are ignored.
  const int n = std::min(int(std::min<size_t>(bits.size(), size_t(INT32_MAX))), count);
  int set = 0;
  for (int i = 0; i < n; i++)
    if (bits[size_t(i)]) set++;
  count -= set;
  return count;
}

ParticleChannelAColor* ParticleChannelAColor::Split(const std::vector<bool>& bits) {
  // The copy is made before Delete changes this count. With 5 particles and the bits 1,0,1,0,0
  // this channel keeps 3 and the new one 2. The two add up to the old count when there is one bit
  // for each particle.
  ParticleChannelAColor* other = Clone();
  std::vector<bool> inverted(bits.size());
  for (size_t i = 0; i < bits.size(); i++) inverted[i] = !bits[i];
  Delete(bits);
  other->Delete(inverted);
  return other;
}

// The new count is the sum of the table's entries for the present particles: 1, 3, 0 turns three
// particles into four. An empty table leaves none.
bool ParticleChannelAColor::Spawn(const std::vector<int>& table) {
  const int n = std::min(int(std::min<size_t>(table.size(), size_t(INT32_MAX))), count);
  std::int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += table[size_t(i)];
  count = n < 1 ? 0 : int(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
  return true;
}

bool ParticleChannelAColor::Append(const ParticleChannelAColor* other) {
  if (!other) return false;
  // An empty group merges whatever its id; the ids are compared only when there are particles to
  // add.
  if (other->Count() <= 0) return true;
  if (!(other->readId == readId)) return false;
  count += other->Count();
  return true;
}

IOResult ParticleChannelAColor::Save(ISave* isave) const {
  IOResult r;
  // Values go through types of fixed width, so the sizes written are the ones Load insists on.
  const std::int32_t c = count;
  if ((r = writeChunk(isave, kChunkCount, &c, 4)) != IO_OK) return r;
  const float rgba[4] = {color.r, color.g, color.b, color.a};
  if ((r = writeChunk(isave, kChunkColor, rgba, 16)) != IO_OK) return r;
  const std::uint32_t rid[2] = {readId.PartA(), readId.PartB()};
  if ((r = writeChunk(isave, kChunkReadId, rid, 8)) != IO_OK) return r;
  const std::uint32_t wid[2] = {writeId.PartA(), writeId.PartB()};
  if ((r = writeChunk(isave, kChunkWriteId, wid, 8)) != IO_OK) return r;
  const unsigned char tr = transferable ? 1 : 0, pr = privateChannel ? 1 : 0;
  if ((r = writeChunk(isave, kChunkTransferable, &tr, 1)) != IO_OK) return r;
  if ((r = writeChunk(isave, kChunkPrivate, &pr, 1)) != IO_OK) return r;
  const std::uint32_t h = creatorHandle;
  return writeChunk(isave, kChunkCreatorHandle, &h, 4);
}

IOResult ParticleChannelAColor::Load(ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case kChunkCount: {
        std::int32_t c = 0;
        if ((r = readExact(iload, &c, 4)) == IO_OK) count = c;
        break;
      }
      case kChunkColor: {
        float v[4];
        if ((r = readExact(iload, v, 16)) == IO_OK) color = AColor(v[0], v[1], v[2], v[3]);
        break;
      }
      case kChunkReadId:
      case kChunkWriteId: {
        std::uint32_t v[2];
        if ((r = readExact(iload, v, 8)) == IO_OK)
          (iload->CurChunkID() == kChunkReadId ? readId : writeId) = Interface_ID(v[0], v[1]);
        break;
      }
      case kChunkTransferable:
      case kChunkPrivate: {
        unsigned char b = 0;
        if ((r = readExact(iload, &b, 1)) == IO_OK)
          (iload->CurChunkID() == kChunkTransferable ? transferable : privateChannel) = b != 0;
        break;
      }
      case kChunkCreatorHandle: {
        std::uint32_t h = 0;
        if ((r = readExact(iload, &h, 4)) == IO_OK) creatorHandle = h;
        break;
      }
      // An unknown chunk is no error: closing it unread moves on to the next.
      default: r = IO_OK; break;
    }
    // The chunk is closed before an error is returned. Members loaded up to then keep their new
    // values.
    iload->CloseChunk();
    if (r != IO_OK) return r;
  }
  // Running out of chunks is the normal end of the loop, so IO_END becomes success; any other code
  // is passed on.
  return r == IO_END ? IO_OK : r;
}

}  // namespace KaloMetaballPlugin
