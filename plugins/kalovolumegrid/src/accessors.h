// The accessors the render block attaches to some parameters: the "face"
// accessors, which let one rollup control edit whichever per-channel
// parameter a selector names, and the input accessor on "rendinput".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "max/params/iparamb2.h"

namespace KaloVolumeGridPlugin {

class MCAccessor : public PBAccessor {
 public:
  MCAccessor(const char* selector, std::vector<std::string> channels, int first, int block, const char* face,
             MCAccessor* next);
  // A write of the face goes to the selected per-channel parameter, a write
  // of the selector brings that parameter into the face; a direct write of
  // a per-channel parameter leaves the face alone.
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;

 private:
  // The list position the selector value names, -1 outside the list.
  int position(IParamBlock2* pb, ParamID selectorId, int selectorValue) const;
  std::string selector_;
  std::vector<std::string> channels_;
  int first_;
  int block_;
  std::string face_;
  MCAccessor* next_;
};

// The three face accessors of the plug-in.
MCAccessor* levelFaceAccessor();
MCAccessor* smoothToggleFaceAccessor();
MCAccessor* smoothAmountFaceAccessor();

// On a new "rendinput": the automatic downsampling is reset and an empty
// "usrchmap" takes the input's default mapping; a user's mapping stays.
class ParamChangeAccessor : public PBAccessor {
 public:
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};
ParamChangeAccessor* inputAccessor();

// The mapping text a "vdb" or "f3d" input gets from the channels its file
// holds; empty for an empty path and for any other input. The channel
// lister is the bound import library's (replaceable for a test).
using ChannelMappingSource = std::function<std::string(const std::string& path)>;
std::string defaultChannelMapping(const std::string& path);
void setChannelMappingSource(ChannelMappingSource source);

}  // namespace KaloVolumeGridPlugin
