/*
 * Keeps related parameters of a block in step while one of them is being written. The accessors
 * run before the block stores the new value, so they read that value from the argument and
 * everything else from the block. Face accessors find the parameter a selector names and copy
 * between it and the face, in the direction given by which of the two was written; they can be
 * chained, and one shared flag stops their own writes from coming back in. The input accessor
 * instead reacts to a new input path, filling an empty channel mapping from a replaceable source.
 */
#include "accessors.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "component.h"
#include "max/core/animatable.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

namespace {

MSTR wide(const std::string& s) { return MSTR::FromUTF8(s); }

// Copies one parameter's value at t into another of the same kind.
void copyValue(IParamBlock2* pb, ParamID from, ParamID to, TimeValue t, int tabIndex) {
  // The kind comes from the source parameter alone, so the target has to be of the same kind.
  // Kinds other than float, int and Point3 are not copied.
  const ParamDef& d = pb->GetDesc()->GetParamDef(from);
  switch (PBKindOf(d.type)) {
    case PBKind::Float: pb->SetValue(to, t, pb->GetFloat(from, t, tabIndex), tabIndex); break;
    case PBKind::Int: pb->SetValue(to, t, pb->GetInt(from, t, tabIndex), tabIndex); break;
    case PBKind::Point3: pb->SetValue(to, t, pb->GetPoint3(from, t, tabIndex), tabIndex); break;
    default: break;
  }
}

// Writes a value about to be stored into another parameter of its kind.
void storeValue(IParamBlock2* pb, const PB2Value& v, int type, ParamID to, TimeValue t, int tabIndex) {
  // The type decides which of v.f, v.i and v.p is read, so it has to describe the value being
  // written.
  switch (PBKindOf(type)) {
    case PBKind::Float: pb->SetValue(to, t, v.f, tabIndex); break;
    case PBKind::Int: pb->SetValue(to, t, v.i, tabIndex); break;
    case PBKind::Point3: pb->SetValue(to, t, v.p, tabIndex); break;
    default: break;
  }
}

// The face accessors write the block themselves; those writes pass through
// the accessors again and must not be taken for the user's.
bool& faceWriting() {
  static bool writing = false;
  return writing;
}

ChannelMappingSource& mappingSource() {
  static ChannelMappingSource source;
  return source;
}

}  // namespace

// The next accessor is held as a plain pointer and not owned; the accessors below are function
// statics, so they outlive every call through the chain.
MCAccessor::MCAccessor(const char* selector, std::vector<std::string> channels, int first, int block, const char* face,
                       MCAccessor* next)
    : selector_(selector), channels_(std::move(channels)), first_(first), block_(block), face_(face), next_(next) {}

// Turns a selector value into an index into channels_. If the selector's control lists item
// values, the value's place in the first such list counts, otherwise the value itself; first_ is
// then taken off. With items 3, 5, 9 and first_ 1, the value 5 is at place 1 and gives index 0. An
// unlisted value starts at -1 and stays outside.
int MCAccessor::position(IParamBlock2* pb, ParamID selectorId, int selectorValue) const {
  const ParamDef& d = pb->GetDesc()->GetParamDef(selectorId);
  int pos = selectorValue;
  for (const ParamUIDef& ui : d.ui) {
    if (ui.item_values.empty()) continue;
    const auto it = std::find(ui.item_values.begin(), ui.item_values.end(), selectorValue);
    pos = it == ui.item_values.end() ? -1 : int(it - ui.item_values.begin());
    break;
  }
  pos -= first_;
  return pos >= 0 && pos < int(channels_.size()) ? pos : -1;
}

void MCAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
  if (!owner || faceWriting()) return;
  IParamBlock2* pb = owner->GetParamBlock(block_);
  if (!pb) return;
  const ParamID selectorId = paramIdByName(pb, wide(selector_).data());
  const ParamID faceId = paramIdByName(pb, wide(face_).data());
  if (selectorId >= 0 && faceId >= 0) {
    // The block stores the written value after its accessor: a new
    // selector value is the one being written.
    const int selected = id == selectorId ? v.i : pb->GetInt(selectorId, t);
    const int pos = position(pb, selectorId, selected);
    const ParamID channelId = pos < 0 ? -1 : paramIdByName(pb, wide(channels_[size_t(pos)]).data());
    if (channelId >= 0 && (id == faceId || id == selectorId)) {
      // SetValue below runs the accessors again; with the flag up, Set returns at once for those
      // nested writes, chain included.
      faceWriting() = true;
      if (id == faceId) {
        storeValue(pb, v, pb->GetDesc()->GetParamDef(faceId).type, channelId, t, tabIndex);
      } else {
        copyValue(pb, channelId, faceId, t, 0);
      }
      // The flag has to be down again before the next accessor is called, or that one would return
      // without doing anything.
      faceWriting() = false;
    }
  }
  if (next_) next_->Set(v, owner, id, tabIndex, t);
}

MCAccessor* levelFaceAccessor() {
  static MCAccessor a("sarg", {"surflevel_m", "surflevel_t", "surflevel_s", "surflevel_v", "surflevel_fl"}, 0, 0,
                      "surflevel", nullptr);
  return &a;
}

MCAccessor* smoothToggleFaceAccessor() {
  static MCAccessor a(
      "sm_ch", {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw", "enablesmoothfuel", "enablesmoothvel"}, 0,
      0, "smoothenable_face", nullptr);
  return &a;
}

MCAccessor* smoothAmountFaceAccessor() {
  // Chained to the toggle accessor, so one write of sm_ch fills both faces: position 1 brings
  // smoothsmoke into smoothprm_face, then enablesmoothsmoke into smoothenable_face.
  static MCAccessor a("sm_ch", {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"}, 0, 0,
                      "smoothprm_face", smoothToggleFaceAccessor());
  return &a;
}

void ParamChangeAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) {
  if (id != 43 || !owner) return;
  auto* component = static_cast<RendComponentMax*>(owner->GetInterface(kComponentInterfaceId));
  if (!component) return;
  // Only with automatic reduction on does the downsampling go back to 0; a level set by hand
  // stays.
  if (component->getInt("prv_autoreduct", 0) != 0) component->setInt("prv_dwnsmp", 0, 0);
  IParamBlock2* pb = component->renderBlock;
  const ParamID mapId = paramIdByName(pb, u"usrchmap");
  if (mapId < 0) return;
  const MCHAR* current = pb->GetStr(mapId, 0);
  // Any text already in the mapping is kept, so a default is filled in only while it is empty.
  if (current && current[0]) return;
  const std::string mapping = defaultChannelMapping(v.s.ToUTF8());
  if (!mapping.empty()) pb->SetValue(mapId, 0, wide(mapping));
}

ParamChangeAccessor* inputAccessor() {
  static ParamChangeAccessor a;
  return &a;
}

std::string defaultChannelMapping(const std::string& path) {
  if (path.empty()) return {};
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/cache.v2/ball" the dot is at 6 and the
  // slash at 9, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values, hence the cast; "ball.VDB" and "ball.vdb" are
  // treated alike.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != "vdb" && ext != "f3d") return {};
  // Without a source set, the mapping is empty and the caller leaves the parameter as it is.
  return mappingSource() ? mappingSource()(path) : std::string();
}

void setChannelMappingSource(ChannelMappingSource source) { mappingSource() = std::move(source); }

}  // namespace KaloVolumeGridPlugin
