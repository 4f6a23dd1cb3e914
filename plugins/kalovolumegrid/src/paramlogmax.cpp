/*
 * Turns the host's parameter blocks, and a node's transform and user properties, into log text,
 * and puts such text back on objects. On the way out, logParams picks the frames and blocks, logAt
 * points node, block, desc and time at one of them, and describeParam and formatValue answer from
 * those fields. On the way in, loadLog resets the state and starts readLogFile, beginSection picks
 * the target and the time, and applyValue stores one value. Both directions share the same fields,
 * so a read and a write must not be interleaved on one logger.
 */
#include "paramlogmax.h"

#include <algorithm>
#include <cmath>

#include "max/core/interface.h"
#include "max/core/maths.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloVolumeGridPlugin {

namespace {

enum class Logged { No, Float, Int, Point3, Node };

// TYPE_TAB is masked off first, so a table is classed by its element type. A type not listed gives
// No, which makes describeParam refuse the parameter.
Logged loggedKind(int type) {
  switch (type & ~TYPE_TAB) {
    case TYPE_FLOAT:
    case TYPE_WORLD: return Logged::Float;
    case TYPE_INT:
    case TYPE_BOOL: return Logged::Int;
    case TYPE_POINT3:
    case 42: return Logged::Point3;
    case TYPE_INODE: return Logged::Node;
    default: return Logged::No;
  }
}

// The result stays above zero because callers divide by it; 160 stands in when there is no
// interface or it reports zero or less.
int ticksPerFrame() {
  Interface* ip = GetCOREInterface();
  const int t = ip ? ip->GetTicksPerFrame() : 160;
  return t > 0 ? t : 160;
}

INode* nodeNamed(const std::string& name) {
  Interface* ip = GetCOREInterface();
  if (!ip || name.empty()) return nullptr;
  return ip->GetINodeByName(MSTR::FromUTF8(name).data());
}

// The search resumes after the inserted text, so a replacement that contains the searched string
// is not replaced again. The searched string must not be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

// Sums squared differences and compares them with the squared tolerance. With 0.0001 the limit is
// 1e-8: parallel axis rows of length 100 and 100.01 add about 0.0001 / 20002 = 5e-9 and pass,
// while translations 0.001 apart add 1e-6 and fail.
bool transformsClose(const Matrix3& a, const Matrix3& b, float tolerance) {
  float total = 0.0f;
  for (int i = 0; i < 3; i++) {
    const Point3 ra = a.GetRow(i), rb = b.GetRow(i);
    const float size = ra.x * ra.x + ra.y * ra.y + ra.z * ra.z + rb.x * rb.x + rb.y * rb.y + rb.z * rb.z;
    const Point3 d = ra - rb;
    // Two all-zero rows are equal, and dividing by their size would give 0 / 0.
    if (size != 0.0f) total += (d.x * d.x + d.y * d.y + d.z * d.z) / size;
  }
  const Point3 d = a.GetRow(3) - b.GetRow(3);
  total += d.x * d.x + d.y * d.y + d.z * d.z;
  return total < tolerance * tolerance;
}

// The index is a position in the descriptor, not a parameter id. A null desc stands for the node
// pseudo-block with its two entries. A count of -1 marks a single value, while a table gives its
// current length.
bool BlockParamLogger::describeParam(int index, std::string& name, int& count) {
  if (!desc) {
    if (index != 0 && index != 1) return false;
    name = index == 0 ? "obj_transform" : "userdef_properties";
    count = -1;
    return true;
  }
  if (index < 0 || index >= desc->Count() || !block) return false;
  const ParamID id = desc->IndextoID(index);
  const ParamDef& d = desc->GetParamDef(id);
  if (loggedKind(d.type) == Logged::No) return false;
  name = d.int_name.ToUTF8();
  count = (d.type & TYPE_TAB) ? block->Count(id) : -1;
  return true;
}

// Relies on describeParam having accepted the index, as neither the range nor the block is checked
// here. The text is emptied first, so a null node reference comes out as empty text.
void BlockParamLogger::formatValue(int index, std::string& text, int tabIndex) {
  text.clear();
  if (!desc) {
    if (!node) return;
    if (index == 0) {
      const Matrix3 tm = node->GetNodeTM(time);
      // Twelve numbers, row by row with the translation last, which is the order applyValue reads
      // them in.
      for (int r = 0; r < 4; r++) {
        const Point3 p = tm.GetRow(r);
        text += formatFloat(p.x) + " " + formatFloat(p.y) + " " + formatFloat(p.z) + "  ";
      }
    } else if (index == 1) {
      MSTR props;
      node->GetUserPropBuffer(props);
      text = replaceAll(props.ToUTF8(), "\r\n", ",");
    }
    return;
  }
  const ParamID id = desc->IndextoID(index);
  const ParamDef& d = desc->GetParamDef(id);
  switch (loggedKind(d.type)) {
    case Logged::Float: text = formatFloat(block->GetFloat(id, time, tabIndex)); break;
    case Logged::Int: text = formatInt(block->GetInt(id, time, tabIndex)); break;
    case Logged::Point3: {
      const Point3 p = block->GetPoint3(id, time, tabIndex);
      text = formatFloat(p.x) + " " + formatFloat(p.y) + " " + formatFloat(p.z);
      break;
    }
    case Logged::Node: {
      INode* n = block->GetINode(id, time, tabIndex);
      if (n) text = MSTR(n->GetName()).ToUTF8();
      break;
    }
    default: break;
  }
}

void BlockParamLogger::logParams(Animatable* object, int blockIndex, TimeValue t, const MCHAR* nodeName,
                                 const char* excludeList) {
  if (fileName.empty() || !object) return;
  Interface* ip = GetCOREInterface();
  // The lowest 32-bit time asks for the whole range, and each frame then calls back with a real
  // time. A range of 0 to 1600 ticks at 160 per frame logs frames 0 to 9. Without an interface the
  // range is empty and nothing is logged.
  if (t == TimeValue(0x80000000u)) {
    const Interval range = ip ? ip->GetAnimRange() : Interval(0, 0);
    for (TimeValue s = range.Start(); s < range.End(); s += ticksPerFrame())
      logParams(object, blockIndex, s, nodeName, excludeList);
    return;
  }
  if (blockIndex == -1) {
    const int n = object->NumParamBlocks();
    for (int i = 0; i < n; i++) logAt(object, i, t, nodeName, excludeList);
    // Index n is one past the last real block, which logAt takes as the node pseudo-block.
    if (object->SuperClassID() == GEOMOBJECT_CLASS_ID && nodeName && nodeNamed(MSTR(nodeName).ToUTF8()))
      logAt(object, n, t, nodeName, excludeList);
    return;
  }
  logAt(object, blockIndex, t, nodeName, excludeList);
}

// Sets the shared fields for the length of one writeBlock call and clears the pointers afterwards,
// so that none to scene objects is kept between calls.
void BlockParamLogger::logAt(Animatable* object, int blockIndex, TimeValue t, const MCHAR* nodeName,
                             const char* excludeList) {
  const int tpf = ticksPerFrame();
  // Integer division drops the part of a frame, so values are read at the very frame the log
  // names: t = 250 at 160 ticks gives frame 1 and time 160.
  const int frame = t / tpf;
  time = frame * tpf;
  const std::string section = nodeName ? MSTR(nodeName).ToUTF8() : std::string();
  int count = 0;
  node = nullptr;
  block = nullptr;
  desc = nullptr;
  if (blockIndex == object->NumParamBlocks() || blockIndex == -2) {
    node = nodeNamed(section);
    count = node ? 2 : 0;
    // The pseudo-block is recorded under the block count whichever index
    // named it.
    blockIndex = object->NumParamBlocks();
  } else {
    block = object->GetParamBlock(blockIndex);
    desc = block ? block->GetDesc() : nullptr;
    count = desc ? desc->Count() : 0;
    if (!desc) {
      // No such block: nothing to log, and not the node pseudo-block.
      block = nullptr;
      return;
    }
  }
  writeBlock(section, blockIndex, count, frame, excludeList);
  node = nullptr;
  block = nullptr;
  desc = nullptr;
}

bool BlockParamLogger::loadLog(const std::string& path, Animatable* targetObject, const std::string& expected) {
  // A kept offset would shift this file by the start of the last one, and kept cleared_ entries
  // would leave old animation in place.
  frameOffset = kNoOffset;
  target = targetObject;
  presetMode = targetObject != nullptr;
  expectedName = expected;
  blocks.clear();
  seenSections.clear();
  skippedSections.clear();
  cleared_.clear();
  node = nullptr;
  block = nullptr;
  desc = nullptr;
  return readLogFile(path);
}

bool BlockParamLogger::beginSection(const std::string& name, int frame) {
  const int tpf = ticksPerFrame();
  Interface* ip = GetCOREInterface();
  // The first section fixes the offset, even if its node is absent, so that the log starts where
  // the animation range does. With a range from 800 ticks at 160 per frame and a first section at
  // frame 10, the offset is 5, and frame 12 lands on frame 7, or 1120 ticks.
  if (frameOffset == kNoOffset) frameOffset = frame - (ip ? ip->GetAnimRange().Start() : 0) / tpf;
  time = TimeValue(tpf * (long long)(frame - frameOffset));
  if (presetMode) {
    if (name != expectedName) {
      error = "The preset file '" + expectedName + "' does not match the object type '" + name + "'";
      return false;
    }
    // With node null, applyValue skips its transform and user property branches, and the target
    // stays the one given to loadLog.
    node = nullptr;
    return true;
  }
  INode* n = nodeNamed(name);
  std::vector<std::string>& list = n ? seenSections : skippedSections;
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  if (!n) return false;
  node = n;
  target = n->FindBaseObject();
  return true;
}

// The node's own two entries are tried first, then the name is looked up in the target's blocks. A
// name, table index or number that does not fit is dropped without an error.
void BlockParamLogger::applyValue(const std::string& name, const std::string& text, int tabIndex) {
  if (node && name == "obj_transform") {
    INode* parent = node->GetParentNode();
    // Only direct children of the scene root are moved; a node linked to another keeps its
    // transform.
    if (!parent || !parent->IsRootNode()) return;
    float v[12];
    if (!readFloats(text, v, 12)) return;
    Matrix3 tm;
    for (int r = 0; r < 4; r++) tm.SetRow(r, Point3(v[3 * r], v[3 * r + 1], v[3 * r + 2]));
    if (!transformsClose(tm, node->GetNodeTM(time), 0.0001f)) node->SetNodeTM(time, tm);
    return;
  }
  if (node && name == "userdef_properties") {
    const MSTR props = MSTR::FromUTF8(replaceAll(text, ",", "\r\n"));
    MSTR current;
    node->GetUserPropBuffer(current);
    if (!(props == current)) node->SetUserPropBuffer(props);
    return;
  }
  if (!target) return;
  const MSTR wide = MSTR::FromUTF8(name);
  IParamBlock2* pb = nullptr;
  ParamID id = -1;
  // The first block that knows the name wins.
  for (int i = 0; i < target->NumParamBlocks() && !pb; i++) {
    IParamBlock2* b = target->GetParamBlock(i);
    if (!b || !b->GetDesc()) continue;
    const int index = b->GetDesc()->NameToIndex(wide.data());
    if (index >= 0) pb = b, id = b->GetDesc()->IndextoID(index);
  }
  if (!pb) return;
  const ParamDef& d = pb->GetDesc()->GetParamDef(id);
  // A single value accepts index 0 alone. A table must already be long enough, as it is not grown
  // here.
  if (tabIndex < 0 || ((d.type & TYPE_TAB) ? tabIndex >= pb->Count(id) : tabIndex != 0)) return;
  // The file's values replace this parameter's animation; parameters it
  // does not carry keep their keys.
  auto replaceAnimation = [&] {
    // The insert succeeds once per block, id and table index in a read, so later frames do not
    // wipe what earlier ones wrote.
    if (cleared_.insert({pb, {id, tabIndex}}).second && pb->GetController(id, tabIndex))
      pb->SetController(id, tabIndex, nullptr);
  };
  switch (loggedKind(d.type)) {
    case Logged::Float: {
      float v = 0.0f;
      if (!readFloats(text, &v, 1)) return;
      const float old = pb->GetFloat(id, time, tabIndex);
      // The threshold is relative to both values: from 10 to 10.01 the change of 0.01 is under
      // 0.02001 and is skipped, while 10.03 is stored. Two zeros compare as equal.
      if (std::fabs(v - old) > 0.001f * (std::fabs(v) + std::fabs(old))) {
        replaceAnimation();
        pb->SetValue(id, time, v, tabIndex);
      }
      break;
    }
    case Logged::Int: {
      int v = 0;
      if (!readInt(text, v)) return;
      if (v != pb->GetInt(id, time, tabIndex)) {
        replaceAnimation();
        pb->SetValue(id, time, v, tabIndex);
      }
      break;
    }
    case Logged::Point3: {
      float v[3];
      if (!readFloats(text, v, 3)) return;
      const Point3 p(v[0], v[1], v[2]);
      const Point3 old = pb->GetPoint3(id, time, tabIndex);
      if ((p - old).Length() > 0.001f * (p.Length() + old.Length())) {
        replaceAnimation();
        pb->SetValue(id, time, p, tabIndex);
      }
      break;
    }
    case Logged::Node: {
      INode* n = nodeNamed(text);
      // An empty or unknown name gives null, which clears the reference.
      if (n != pb->GetINode(id, time, tabIndex)) pb->SetValue(id, time, n, tabIndex);
      break;
    }
    default: break;
  }
}

}  // namespace KaloVolumeGridPlugin
