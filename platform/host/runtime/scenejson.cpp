// Scene descriptions: JSON that creates objects by class name and sets
// parameters by internal name.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>

#include "kalohost/description.h"
#include "kalohost/host.h"
#include "scenejson_geometry.h"

namespace kalohost {
namespace {
using nlohmann::json;

// A JSON number as a float or an int, refused (false) outside their range.
bool toFloat(const json& v, float& out) {
  // The type test comes first because get<double> throws on a value that is not a number. Booleans
  // and texts are therefore refused and never converted.
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // Written as a negated "less or equal" so that a NaN, for which every comparison is false, is
  // refused too. 1e39 is a valid double but above FLT_MAX, so it is refused here before the
  // narrowing cast.
  if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return false;
  out = static_cast<float>(d);
  return true;
}
bool toInt(const json& v, int& out) {
  // Unsigned values are tested first and compared as unsigned. A number above the signed 64-bit
  // range would come out negative if it were read as int64 and could then slip past a signed
  // check.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) return false;
  } else if (!v.is_number_integer()) {
    // A number with a fraction or exponent is stored as floating point, so 3.0 is refused here
    // while 3 is accepted. Booleans are no integers to the library either, so callers that want
    // them must test for them first.
    return false;
  } else {
    const std::int64_t i = v.get<std::int64_t>();
    if (i < INT_MIN || i > INT_MAX) return false;
  }
  // Both branches have proved that the value fits an int, so neither this read nor the cast can
  // change it.
  out = static_cast<int>(v.get<std::int64_t>());
  return true;
}
bool toFloats(const json& v, size_t n, float* out) {
  // The length must match exactly, and it is checked before anything is written. A wrong length
  // leaves out untouched, whereas a bad element leaves the ones before it already written.
  if (!v.is_array() || v.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!toFloat(v[i], out[i])) return false;
  return true;
}

// Sets one element of a parameter at time t, choosing the accepted JSON forms by the parameter's
// kind. Returns an empty string on success and otherwise the reason without the parameter's name,
// which setParam puts in front.
std::string setElement(Scene& scene, IParamBlock2* pb, const ParamDef& d, int tab, const json& v, TimeValue t = 0) {
  BOOL ok = FALSE;
  const PBKind kind = PBKindOf(d.type);
  if (kind == PBKind::Float) {
    float f = 0.0f;
    if (!toFloat(v, f)) return "a number within the range of a float is expected";
    ok = pb->SetValue(d.ID, t, f, tab);
  } else if (kind == PBKind::Int) {
    int i = 0;
    // Booleans are taken before toInt, which refuses them, and are stored as 1 or 0.
    if (v.is_boolean())
      ok = pb->SetValue(d.ID, t, v.get<bool>() ? 1 : 0, tab);
    else if (toInt(v, i))
      ok = pb->SetValue(d.ID, t, i, tab);
    else
      return "a 32-bit integer or a boolean is expected";
  } else if (kind == PBKind::Point3) {
    float c[3];
    if (!toFloats(v, 3, c)) return "an array of three numbers is expected";
    ok = pb->SetValue(d.ID, t, Point3(c[0], c[1], c[2]), tab);
  } else if (kind == PBKind::Point4) {
    // The fourth component starts at 1 and keeps that value when only three numbers are given:
    // [0.2, 0.4, 0.6] is set as (0.2, 0.4, 0.6, 1). This works because the failed attempt with
    // four returns on the length before it writes into c.
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!toFloats(v, 4, c) && !toFloats(v, 3, c)) return "an array of four numbers is expected";
    ok = pb->SetValue(d.ID, t, Point4(c[0], c[1], c[2], c[3]), tab);
  } else if (kind == PBKind::String) {
    if (!v.is_string()) return "a text is expected";
    // The block takes a NUL-ended text: what follows a NUL would be lost.
    if (v.get<std::string>().find('\0') != std::string::npos) return "a text cannot hold a NUL character";
    // Only file name parameters go through DescriptionPath; any other text is passed on as it was
    // written.
    const std::string text =
        d.type == TYPE_FILENAME ? DescriptionPath(scene, v.get<std::string>()) : v.get<std::string>();
    ok = pb->SetValue(d.ID, t, MSTR::FromUTF8(text), tab);
  } else if (kind == PBKind::Bitmap) {
    if (!v.is_string() && !v.is_null()) return "a file name is expected";
    if (v.is_string() && v.get<std::string>().find('\0') != std::string::npos)
      return "a file name cannot hold a NUL character";
    // null clears the bitmap. The cast on the null pointer picks the SetValue overload for
    // bitmaps, since a bare nullptr does not say which pointer type is meant.
    if (v.is_null()) {
      ok = pb->SetValue(d.ID, t, static_cast<const PBBitmap*>(nullptr), tab);
    } else {
      PBBitmap bm(MSTR::FromUTF8(DescriptionPath(scene, v.get<std::string>())));
      ok = pb->SetValue(d.ID, t, &bm, tab);
    }
  } else if (kind == PBKind::Ref) {
    if (v.is_null()) {
      ok = pb->SetValue(d.ID, t, static_cast<ReferenceTarget*>(nullptr), tab);
    } else if (v.is_string()) {
      // Scene objects by name, then nodes of the hierarchy.
      ReferenceTarget* target = scene.Find(MSTR::FromUTF8(v.get<std::string>()));
      // Nodes are tried only when no scene object has the name, so where an object and a node
      // share a name, the reference goes to the object.
      if (!target) target = scene.FindNode(MSTR::FromUTF8(v.get<std::string>()));
      if (!target) return "no scene object is named \"" + v.get<std::string>() + "\"";
      ok = pb->SetValue(d.ID, t, target, tab);
      // The name was found at this point, so a refusal gets a message of its own instead of the
      // general one at the end.
      if (!ok) return "object \"" + v.get<std::string>() + "\" is of the wrong kind or would make a reference loop";
    } else {
      return "an object name or null is expected";
    }
  } else {
    return "parameters of this type cannot be set from a description";
  }
  return ok ? std::string() : std::string("the value was refused");
}

// Time of a key given in frames (fractions allowed), at the scene's frame
// rate; false outside the time line.
bool frameTime(const json& v, TimeValue& t) {
  if (!v.is_number()) return false;
  // At 4800 ticks a second and 30 frames a second a frame is 160 ticks, so frame 2.5 becomes tick
  // 400. The result depends on the frame rate in force now, which is why buildTime sets the rate
  // before any frame is converted.
  const double ticks = v.get<double>() * GetCOREInterface()->GetTicksPerFrame();
  // The limit lies a little below the largest 32-bit integer (2147483647), so the rounded tick
  // count fits. The check is made on the double, before the conversion, and the negated form also
  // refuses a NaN.
  if (!(std::fabs(ticks) < 2.0e9)) return false;
  t = static_cast<TimeValue>(std::lround(ticks));
  return true;
}

// {"keys": [[frame, value], ...], "interpolation": "step" | "linear" |
// "smooth"}: sets each key in animate mode through `set`. Animate mode keeps
// a constant's old value in a key at time 0 when the first key comes later;
// a description states every key it wants, so that key is taken out again
// from the `controls` (the tracks the keys land on) that had none before.
std::string setKeys(const json& v, const std::function<std::string(TimeValue, const json&)>& set,
                    const std::function<void(int)>& interp, const std::function<std::vector<Control*>()>& controls) {
  // contains must come before the indexing: operator[] on a const json object requires that the
  // key exists. An empty list is refused as well, so at least one key is set below.
  if (!v.contains("keys") || !v["keys"].is_array() || v["keys"].empty())
    return "\"keys\" must be an array of [frame, value] pairs";
  // -1 means that no interpolation was given and leaves the tracks' own as it is; -2 marks a value
  // that is not one of the three words. The word is checked before any key is set, so a misspelt
  // one changes nothing.
  int mode = -1;
  if (v.contains("interpolation")) {
    const json& i = v["interpolation"];
    mode = !i.is_string() ? -2 : i == "step" ? KEY_STEP : i == "linear" ? KEY_LINEAR : i == "smooth" ? KEY_SMOOTH : -2;
    if (mode == -2) return "\"interpolation\" is \"step\", \"linear\" or \"smooth\"";
  }
  // Notes which tracks have a key at time 0 before anything is set, so that the clean-up below
  // leaves those keys alone.
  std::vector<Control*> keyedAtZero;
  for (Control* c : controls())
    if (c && c->IsKeyAtTime(0)) keyedAtZero.push_back(c);
  bool statesZero = false;
  for (const json& k : v["keys"]) {
    TimeValue t = 0;
    if (!k.is_array() || k.size() != 2 || !frameTime(k[0], t))
      return "a key is [frame, value] with the frame a number within the time line";
    statesZero = statesZero || t == 0;
    // Animate mode is switched on for the one call only and is off again before the error is
    // looked at, so a refused value cannot leave it on.
    AnimateOn();
    const std::string e = set(t, k[1]);
    AnimateOff();
    if (!e.empty()) return e;
  }
  // controls() is asked again because setting the keys may have given the parameter a controller
  // it did not have before. With keys at frames 10 and 20 on a track that had none, the extra key
  // at 0 goes and two remain. The NumKeys test keeps a track from losing its only key. If the
  // description states frame 0 itself, nothing is removed.
  if (!statesZero)
    for (Control* c : controls())
      if (c && c->NumKeys() > 1 && std::find(keyedAtZero.begin(), keyedAtZero.end(), c) == keyedAtZero.end())
        c->DeleteKeyAtTime(0);
  // Comes after the keys, since the callbacks look up the controller when they are called and it
  // may exist only once a key has been set.
  if (mode >= 0) interp(mode);
  return {};
}

// An object without "keys" does not count as keyed. It goes on to the plain setter, which refuses
// it with the message for the expected type.
bool isKeyed(const json& v) { return v.is_object() && v.contains("keys"); }

// One element: a value, or keys when the parameter animates.
std::string setValueOrKeys(Scene& scene, IParamBlock2* pb, const ParamDef& d, int tab, const json& v) {
  if (!isKeyed(v)) return setElement(scene, pb, d, tab, v);
  const PBKind kind = PBKindOf(d.type);
  // The flag alone is not enough: keys are accepted only for the four numeric kinds, so texts,
  // bitmaps and references take a plain value only.
  if (!(d.flags & P_ANIMATABLE) ||
      (kind != PBKind::Float && kind != PBKind::Int && kind != PBKind::Point3 && kind != PBKind::Point4))
    return "this parameter cannot be animated";
  // The callbacks capture by reference, which holds because setKeys calls them before it returns
  // and does not keep them.
  return setKeys(
      v, [&](TimeValue t, const json& x) { return setElement(scene, pb, d, tab, x, t); },
      [&](int mode) {
        if (Control* c = pb->GetController(d.ID, tab)) c->SetInterpolation(mode);
      },
      [&] { return std::vector<Control*>{pb->GetController(d.ID, tab)}; });
}

// Finds a parameter by its internal name in the object's blocks and, failing that, by alias. A
// table needs an array with one entry per element, and each entry may be a value or keys of its
// own. The error text gets the parameter's name here and, for a table, the index.
std::string setParam(Scene& scene, ReferenceTarget* obj, const std::string& name, const json& v) {
  IParamBlock2* pb = nullptr;
  ParamID id = -1;
  if (!FindParameter(obj, MSTR::FromUTF8(name), pb, id)) {
    // A block's own alias names one element of a parameter.
    const MSTR wide = MSTR::FromUTF8(name);
    // A null object gives zero blocks, so it ends in the "no parameter" message like an unknown
    // name.
    for (int i = 0, n = obj ? obj->NumParamBlocks() : 0; i < n; ++i) {
      IParamBlock2* b = obj->GetParamBlock(i);
      int tab = -1;
      if (!b || !b->GetDesc() || !b->FindParamAlias(wide.data(), id, tab)) continue;
      const ParamDef* d = b->GetDesc()->FindParamDef(id);
      if (!d) break;
      // An alias into a table must name an element that exists now. This path does not resize the
      // table, so elements have to be there before their aliases are used.
      if (is_tab(d->type) && (tab < 0 || tab >= b->Count(id)))
        return "parameter \"" + name + "\": its element is not in the table";
      // A parameter that is no table may come back without an element index (a negative tab); its
      // single value is element 0.
      const std::string e = setValueOrKeys(scene, b, *d, tab < 0 ? 0 : tab, v);
      return e.empty() ? e : "parameter \"" + name + "\": " + e;
    }
    return "no parameter \"" + name + "\"";
  }
  const ParamDef& d = pb->GetDesc()->GetParamDef(id);
  if (is_tab(d.type)) {
    if (!v.is_array()) return "parameter \"" + name + "\": an array is expected (a tab)";
    // The table takes the length of the array before the elements are set, because each of them is
    // addressed by its index. An empty array leaves a table of length 0.
    pb->SetCount(id, static_cast<int>(v.size()));
    for (size_t k = 0; k < v.size(); ++k) {
      const std::string e = setValueOrKeys(scene, pb, d, static_cast<int>(k), v[k]);
      if (!e.empty()) return "parameter \"" + name + "\"[" + std::to_string(k) + "]: " + e;
    }
    return {};
  }
  const std::string e = setValueOrKeys(scene, pb, d, 0, v);
  return e.empty() ? e : "parameter \"" + name + "\": " + e;
}

// "time": {"frameRate": 30, "start": frame, "end": frame}.
std::string buildTime(const json& doc) {
  // A missing "time" is no error: the frame rate and the range stay as they are.
  if (!doc.contains("time")) return {};
  const json& t = doc["time"];
  if (!t.is_object()) return "\"time\" must be an object";
  Interface* ip = GetCOREInterface();
  if (t.contains("frameRate")) {
    int fps = 0;
    // The rate goes first because "start" and "end" are frames and are turned into ticks at the
    // rate in force. At 30 frames a second an "end" of 100 is tick 16000, at 24 it is tick 20000.
    if (!toInt(t["frameRate"], fps) || !ip->SetFrameRate(fps))
      return "\"frameRate\" must divide 4800 ticks a second into whole frames";
  }
  // Starts from the current range, so a description may give only one end and keep the other.
  Interval range = ip->GetAnimRange();
  TimeValue s = range.Start(), e = range.End();
  if (t.contains("start") && !frameTime(t["start"], s)) return "\"start\" must be a frame";
  if (t.contains("end") && !frameTime(t["end"], e)) return "\"end\" must be a frame";
  if (!ip->SetAnimRange(Interval(s, e))) return "the animation range ends before it starts";
  return {};
}

// Reads three numbers into p, which is left unchanged when the value is refused.
std::string point3(const json& v, Point3& p) {
  float c[3];
  if (!toFloats(v, 3, c)) return "an array of three numbers is expected";
  p = Point3(c[0], c[1], c[2]);
  return {};
}

// Pi / 180, so 90 degrees become about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;

// position / rotation (degrees, X then Y then Z) / scale of a node's
// transform controller: a value or keys.
std::string setTransformPart(Control* part, const json& v, bool rotation) {
  if (!part) return "the node's transform has no such part";
  // Used both for a plain value and for each key. Being called once per key, it reads and checks
  // the three numbers anew every time.
  auto set = [&](TimeValue t, const json& x) -> std::string {
    Point3 p;
    if (std::string e = point3(x, p); !e.empty()) return e;
    if (!rotation) {
      part->SetValue(t, &p);
      return {};
    }
    // Each axis on its own track, so turns beyond half a circle keep.
    for (int i = 0; i < 3; ++i) {
      auto* axis = dynamic_cast<Control*>(part->SubAnim(i));
      if (!axis) return "the rotation has no X, Y and Z tracks";
      // The angle is converted but not wrapped: 450 degrees is stored as about 7.854 radians and
      // not as a quarter turn.
      float a = p[i] * kDegToRad;
      axis->SetValue(t, &a);
    }
    return {};
  };
  // A plain value is set at time 0, and animate mode is not switched on for it.
  if (!isKeyed(v)) return set(0, v);
  return setKeys(
      v, set, [&](int mode) { part->SetInterpolation(mode); },
      [&] {
        // The keys of a rotation land on the three axis tracks and not on the rotation controller,
        // so these are the tracks to clean of an added key at 0. An axis that is missing comes
        // back as null, which setKeys skips.
        if (!rotation) return std::vector<Control*>{part};
        std::vector<Control*> axes;
        for (int i = 0; i < 3; ++i) axes.push_back(dynamic_cast<Control*>(part->SubAnim(i)));
        return axes;
      });
}

// Applies a node's entry in a fixed order and stops at the first fault; what was set before the
// fault stays set. Keys that are absent leave the node's value as it is.
std::string nodeProps(Scene& scene, INode* n, const json& o) {
  // Gives an empty text for a value that is not a string, because get<std::string> would throw on
  // it. Must be called only for a key that is present.
  auto named = [&](const char* key) -> std::string {
    return o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  if (o.contains("object")) {
    // buildNodes has already set this reference, but addModifiers may since have put a derived
    // object in the scene under the same name. Looking it up again makes the node show the
    // modified object.
    auto* obj = dynamic_cast<Object*>(scene.Find(MSTR::FromUTF8(named("object"))));
    if (!obj) return "\"object\" must name a scene object that is an object (geometry, camera, light, helper)";
    n->SetObjectRef(obj);
  }
  if (o.contains("material")) {
    auto* m = dynamic_cast<Mtl*>(scene.Find(MSTR::FromUTF8(named("material"))));
    if (!m) return "\"material\" must name a material of the scene";
    n->SetMtl(m);
  }
  // Has to come before the transform parts, because the check on "rotation" below asks the node
  // whether it has a target.
  if (o.contains("target")) {
    INode* target = scene.FindNode(MSTR::FromUTF8(named("target")));
    if (!target || target == n) return "\"target\" must name another node";
    n->SetTargetNodePair(target);
  }
  Control* tm = n->GetTMController();
  for (const char* part : {"position", "rotation", "scale"}) {
    if (!o.contains(part)) continue;
    const std::string which(part);
    if (which == "rotation" && n->GetTarget()) return "a node with a target takes its rotation from it";
    Control* c = which == "position"   ? tm->GetPositionController()
                 : which == "rotation" ? tm->GetRotationController()
                                       : tm->GetScaleController();
    if (std::string e = setTransformPart(c, o[part], which == "rotation"); !e.empty()) return "\"" + which + "\": " + e;
  }
  // The offset takes plain values only: point3 refuses an object, so keys are not possible here.
  // Each of the three parts may be left out.
  if (o.contains("offset")) {
    const json& off = o["offset"];
    if (!off.is_object()) return "\"offset\" must be an object";
    Point3 p;
    if (off.contains("position")) {
      if (std::string e = point3(off["position"], p); !e.empty()) return "\"offset\" position: " + e;
      n->SetObjOffsetPos(p);
    }
    if (off.contains("rotation")) {
      if (std::string e = point3(off["rotation"], p); !e.empty()) return "\"offset\" rotation: " + e;
      const float a[3] = {p.x * kDegToRad, p.y * kDegToRad, p.z * kDegToRad};
      Quat q;
      // The offset rotation is stored as one quaternion, unlike the node's own rotation with its
      // track per axis, so whole turns are not kept: 450 degrees gives the same orientation as 90.
      EulerToQuat(a, q);
      n->SetObjOffsetRot(q);
    }
    if (off.contains("scale")) {
      if (std::string e = point3(off["scale"], p); !e.empty()) return "\"offset\" scale: " + e;
      n->SetObjOffsetScale(p);
    }
  }
  if (o.contains("visibility")) {
    const json& v = o["visibility"];
    auto set = [&](TimeValue t, const json& x) -> std::string {
      float f = 0.0f;
      // The range is tested for each key as well as for a plain value, so one key outside 0 to 1
      // makes the node fail.
      if (!toFloat(x, f) || f < 0.0f || f > 1.0f) return "\"visibility\" is a number from 0 to 1";
      n->SetVisibility(t, f);
      return {};
    };
    const std::string e = isKeyed(v) ? setKeys(
                                           v, set,
                                           [&](int mode) {
                                             if (Control* c = n->GetVisController()) c->SetInterpolation(mode);
                                           },
                                           [&] { return std::vector<Control*>{n->GetVisController()}; })
                                     : set(0, v);
    if (!e.empty()) return e;
  }
  // Pairs each JSON key with the INode setter it calls. A further on/off property needs only a new
  // row, provided its setter takes a BOOL and returns nothing.
  struct Flag {
    const char* key;
    void (INode::*set)(BOOL);
  } flags[] = {{"renderable", &INode::SetRenderable},
               {"hidden", &INode::Hide},
               {"castShadows", &INode::SetCastShadows},
               {"receiveShadows", &INode::SetRcvShadows},
               {"primaryVisibility", &INode::SetPrimaryVisibility},
               {"secondaryVisibility", &INode::SetSecondaryVisibility},
               {"motionBlur", &INode::SetMotBlurOnOff},
               {"groupHead", &INode::SetGroupHead},
               {"groupMember", &INode::SetGroupMember}};
  for (const Flag& f : flags) {
    if (!o.contains(f.key)) continue;
    if (!o[f.key].is_boolean()) return "\"" + std::string(f.key) + "\" must be true or false";
    (n->*f.set)(o[f.key].get<bool>() ? TRUE : FALSE);
  }
  if (o.contains("wireColor")) {
    const json& c = o["wireColor"];
    int rgb[3];
    // The order of the tests matters: rgb starts out uninitialised, and any_of reads it only when
    // all three toInt calls have filled it.
    if (!c.is_array() || c.size() != 3 || !toInt(c[0], rgb[0]) || !toInt(c[1], rgb[1]) || !toInt(c[2], rgb[2]) ||
        std::any_of(rgb, rgb + 3, [](int x) { return x < 0 || x > 255; }))
      return "\"wireColor\" is three integers from 0 to 255";
    // Red goes into the lowest byte, then green, then blue: [255, 128, 0] gives 255 + 128 * 256 =
    // 33023, or 0x0080FF.
    n->SetWireColor(static_cast<DWORD>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)));
  }
  if (o.contains("gbufferId")) {
    int id = 0;
    if (!toInt(o["gbufferId"], id) || id < 0) return "\"gbufferId\" is a non-negative integer";
    n->SetGBufID(static_cast<ULONG>(id));
  }
  if (o.contains("userProps")) {
    const json& u = o["userProps"];
    // A text replaces the whole buffer, while an object sets its properties one by one through the
    // typed setters.
    if (u.is_string()) {
      n->SetUserPropBuffer(MSTR::FromUTF8(u.get<std::string>()));
    } else if (u.is_object()) {
      for (const auto& [key, val] : u.items()) {
        const MSTR k = MSTR::FromUTF8(key);
        int i = 0;
        float f = 0.0f;
        // The order decides the stored type. An integer that fits an int is stored as one;
        // 3000000000 does not fit, fails toInt and is stored as a float by the next test. 1.0 is a
        // floating-point number in JSON and is also stored as a float.
        if (val.is_boolean())
          n->SetUserPropBool(k, val.get<bool>());
        else if (val.is_number_integer() && toInt(val, i))
          n->SetUserPropInt(k, i);
        else if (toFloat(val, f))
          n->SetUserPropFloat(k, f);
        else if (val.is_string())
          n->SetUserPropString(k, MSTR::FromUTF8(val.get<std::string>()));
        else
          return "user property \"" + key + "\" must be a text, number or boolean";
      }
    } else {
      return "\"userProps\" is a text (the buffer) or an object";
    }
  }
  return {};
}

// "modifiers": [{"class": ..., "name": ..., "enabled": ..., "params": {...}}, ...],
// in the order they apply (the first is at the bottom of the stack).
std::string addModifiers(Scene& scene, const MSTR& name, const json& mods) {
  if (!mods.is_array()) return "\"modifiers\" must be an array";
  int slot = -1;
  // The index is needed, and not just the object, because the wrapped object has to go back into
  // the same slot. Scene.Add refuses a name that is taken, so at most one object of the
  // description matches.
  for (int i = 0; i < scene.Count(); ++i)
    if (scene.NameAt(i) == name) slot = i;
  auto* base = slot < 0 ? nullptr : dynamic_cast<Object*>(scene.GetReference(slot));
  if (!base) return "only geometric and other scene objects take modifiers";
  IDerivedObject* derived = CreateDerivedObject(base);
  // The derived object takes the place of its base before the first modifier is read. From here a
  // lookup by name gives the derived object, even if a modifier below fails or the array is empty.
  scene.ReplaceReference(slot, derived);
  for (size_t k = 0; k < mods.size(); ++k) {
    const json& m = mods[k];
    const std::string where = "modifier " + std::to_string(k) + ": ";
    if (!m.is_object() || !m.contains("class") || !m["class"].is_string()) return where + "needs a \"class\"";
    const std::string cls = m["class"].get<std::string>();
    ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
    if (!cd) return where + "no loaded plug-in provides class \"" + cls + "\"";
    auto* anim = static_cast<Animatable*>(cd->Create(FALSE));
    // Create's result is taken as an Animatable first, and the dynamic_cast then finds out whether
    // it is a modifier. A class of another kind is a user's mistake and has to be disposed of
    // here, since nothing else holds the new object yet.
    auto* mod = dynamic_cast<Modifier*>(anim);
    if (!mod) {
      // DeleteMe lets go of what the object made (its parameter blocks).
      if (auto* rm = dynamic_cast<ReferenceMaker*>(anim))
        rm->DeleteMe();
      else if (anim)
        anim->DeleteThis();
      return where + "class \"" + cls + "\" is no modifier";
    }
    // The modifier joins the stack before its name, state and parameters are read, so the error
    // returns below leave it there and do not delete it.
    derived->AddModifier(mod);
    if (m.contains("name")) {
      if (!m["name"].is_string()) return where + "\"name\" must be a text";
      mod->SetName(MSTR::FromUTF8(m["name"].get<std::string>()));
    }
    if (m.contains("enabled")) {
      if (!m["enabled"].is_boolean()) return where + "\"enabled\" must be true or false";
      // Only false has an effect; true leaves the modifier in the state it was created in.
      if (!m["enabled"].get<bool>()) mod->DisableMod();
    }
    if (m.contains("params")) {
      if (!m["params"].is_object()) return where + "\"params\" must be an object";
      for (const auto& [key, value] : m["params"].items()) {
        // The same path as for an object's own parameters, so tables, keys and aliases work for
        // modifiers too.
        const std::string e = setParam(scene, mod, key, value);
        if (!e.empty()) return where + e;
      }
    }
  }
  return {};
}

// "exclude": {"nodes": [names], "include": bool, "illumination": bool,
// "shadows": bool}: a light's exclusion list (the nodes it leaves out, or
// with "include" the only ones it lights).
std::string setExclusions(Scene& scene, ReferenceTarget* obj, const json& v) {
  Object* o = dynamic_cast<Object*>(obj);
  // By the time this runs the scene object may be a derived object with modifiers on it, so the
  // light is looked for at the base of the stack.
  auto* light = o ? dynamic_cast<LightObject*>(o->FindBaseObject()) : nullptr;
  ExclList* list = light ? light->GetExclList() : nullptr;
  if (!list) return "only lights take an exclusion list";
  if (!v.is_object()) return "\"exclude\" must be an object";
  // The list is emptied first, so the nodes named here replace earlier entries and are not added
  // to them.
  list->Clear();
  if (v.contains("nodes")) {
    if (!v["nodes"].is_array()) return "\"exclude\" nodes must be an array of node names";
    for (const json& n : v["nodes"]) {
      // Names are looked up among the nodes only. The name of a scene object does not count here,
      // even that of an object some node shows.
      INode* node = n.is_string() ? scene.FindNode(MSTR::FromUTF8(n.get<std::string>())) : nullptr;
      if (!node) return "\"exclude\" nodes must name nodes of the scene";
      list->AddNode(node);
    }
  }
  const struct {
    const char* key;
    ULONG flag;
  } flags[] = {{"include", NT_INCLUDE}, {"illumination", NT_AFFECT_ILLUM}, {"shadows", NT_AFFECT_SHADOWCAST}};
  for (const auto& f : flags) {
    if (!v.contains(f.key)) continue;
    if (!v[f.key].is_boolean()) return "\"exclude\" " + std::string(f.key) + " must be true or false";
    list->SetFlag(f.flag, v[f.key].get<bool>() ? TRUE : FALSE);
  }
  return {};
}

// "nodes": the hierarchy under the scene's root. Every node is made first
// (so that parents and targets may come later in the list), then linked;
// nodeProps gives them their properties once the objects are complete.
std::string buildNodes(Scene& scene, const json& doc, std::vector<INode*>& made) {
  // Without "nodes" the list made stays empty, and the later passes over it do nothing.
  if (!doc.contains("nodes")) return {};
  const json& nodes = doc["nodes"];
  if (!nodes.is_array()) return "\"nodes\" must be an array";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const json& o = nodes[i];
    if (!o.is_object() || !o.contains("name") || !o["name"].is_string())
      return "node " + std::to_string(i) + ": needs a \"name\"";
    const std::string name = o["name"].get<std::string>();
    if (name.empty() || name.find('\0') != std::string::npos)
      return "node " + std::to_string(i) + ": a name is a non-empty text without NUL";
    // The search covers the scene's whole hierarchy, so a name that a node already there has is
    // refused as well.
    if (scene.FindNode(MSTR::FromUTF8(name))) return "node \"" + name + "\": the name is used twice";
    auto* n = new INode();
    n->SetName(MSTR::FromUTF8(name).data());
    // Each node is attached to the root at once. This is what lets FindNode see it, both for the
    // duplicate test on the following entries and for the parent lookup.
    scene.RootNode()->AttachChild(n, FALSE);
    // made[i] belongs to nodes[i]: each round either adds one node or returns. The loops below and
    // BuildScene rely on this pairing.
    made.push_back(n);
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const json& o = nodes[i];
    if (!o.contains("parent")) continue;
    const std::string name = o["name"].get<std::string>();
    INode* parent = o["parent"].is_string() ? scene.FindNode(MSTR::FromUTF8(o["parent"].get<std::string>())) : nullptr;
    if (!parent) return "node \"" + name + "\": \"parent\" must name another node";
    // Moves the node from the root to its parent. If A names B as parent and B names A, the first
    // link is made and the second is refused, which keeps the hierarchy a tree.
    if (!parent->AttachChild(made[i], FALSE))
      return "node \"" + name + "\": its parent would be one of its own children";
  }
  // Each node shows its object already while the objects' parameters are
  // set: a parameter that takes only nodes of some kind (particle systems)
  // tells them by their objects. The node's properties set it again.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const json& o = nodes[i];
    // A missing, mistyped or unknown object is passed over without a message here, because
    // nodeProps checks the same key later and reports it.
    if (!o.contains("object") || !o["object"].is_string()) continue;
    if (auto* obj = dynamic_cast<Object*>(scene.Find(MSTR::FromUTF8(o["object"].get<std::string>()))))
      made[i]->SetObjectRef(obj);
  }
  return {};
}
}  // namespace

// Looks through the object's blocks in order and takes the first one that knows the name, so a
// name used in two blocks means the one in the earlier block. block and id are written only on
// success, and setParam relies on the return value before it uses them.
bool FindParameter(ReferenceTarget* obj, const MSTR& name, IParamBlock2*& block, ParamID& id) {
  if (!obj) return false;
  for (int i = 0, n = obj->NumParamBlocks(); i < n; ++i) {
    IParamBlock2* pb = obj->GetParamBlock(i);
    if (!pb || !pb->GetDesc()) continue;
    const int idx = pb->GetDesc()->NameToIndex(name.data());
    if (idx >= 0) {
      block = pb;
      id = pb->GetDesc()->IndextoID(idx);
      return true;
    }
  }
  return false;
}

std::string SetParameter(Scene& scene, ReferenceTarget* obj, const std::string& name, const std::string& jsonValue) {
  // With exceptions turned off, a malformed text gives a discarded value instead of a throw. The
  // text must be JSON, so a string value needs its own quotation marks.
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return "not a JSON value: " + jsonValue;
  return setParam(scene, obj, name, v);
}

// Scans the text in one loop, without recursion, and returns an empty string when the nesting is
// within the limit. It counts brackets only and does not check that they match; that is left to
// the parser.
std::string CheckDescriptionNesting(const std::string& text) {
  int depth = 0;
  long line = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    // Inside a string brackets are plain text, so a value such as "[[[" adds nothing to the depth.
    if (inString) {
      if (c == '\\')
        ++i;  // an escaped quote does not end the string (a raw line break is not valid JSON anyway)
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The depth is raised before the comparison, so exactly kMaxDescriptionDepth levels pass and
      // the next opening bracket is refused.
      if (++depth > kMaxDescriptionDepth)
        return "line " + std::to_string(line) + ": arrays and objects nest deeper than " +
               std::to_string(kMaxDescriptionDepth) + " levels";
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with nothing open leaves the depth at 0, since a negative depth would
      // let later brackets nest deeper than the limit.
      --depth;
    }
  }
  return {};
}

namespace {
// Only the first fault of a text: where the token it stopped at began, the
// token and the parser's words.
struct FirstFault : nlohmann::json_sax<json> {
  std::size_t end = 0;
  std::string token, what;
  // The value callbacks all return true, which tells the parser to go on; nothing is stored, as
  // only the error is wanted.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last, const nlohmann::detail::exception& e) override {
    // Returning false ends the parse, so the first error is the one that is kept.
    end = position, token = last, what = e.what();
    return false;
  }
};
}  // namespace

std::string ParseDescription(const std::string& text, json& out) {
  out = json::parse(text, nullptr, false);
  if (!out.is_discarded()) return {};
  // Replaces the discarded value by a null one, so on failure the caller gets an ordinary JSON
  // value.
  out = json();
  FirstFault fault;
  // The first parse says only that the text is bad. This second pass over the same text is made
  // only on failure, to learn the place and the reason.
  json::sax_parse(text, &fault);
  // The parser counts the bytes it read, up to and with the one it stopped
  // on; a string or a number it did not expect is its whole text (the
  // parser's token starts there), anything else that last byte. The fault
  // is told where it begins, a UTF-8 sequence one column as an editor
  // counts.
  const bool literal = fault.what.find("unexpected string literal") != std::string::npos ||
                       fault.what.find("unexpected number literal") != std::string::npos;
  // The parser's position is a count, so the byte it stopped on has the index one below it. In
  // {"a": 1,} the closing brace is the ninth byte: end is 9, last is 8 and the column comes out as
  // 9. A text that breaks off early can give a count past its end, hence the min.
  const std::size_t last = std::min(text.size(), fault.end > 0 ? fault.end - 1 : 0);
  // For a literal the token's length is taken off: in {"a" "b"} the parser stops after 8 bytes
  // with the three-byte token "b", so the fault starts at index 5, column 6. The size test keeps
  // the unsigned subtraction from wrapping round.
  const std::size_t at = literal && fault.token.size() <= fault.end ? fault.end - fault.token.size() : last;
  long line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    // Only bytes that do not have the form 10xxxxxx move the column. An é is the bytes C3 A9; C3
    // is counted and A9 is not.
    if (text[i] == '\n')
      ++line, column = 1;
    else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      ++column;
  }
  // The parser's words after its "parse error at ...: syntax error while
  // parsing ... - " prefix, with the literal it did not expect.
  std::string why = fault.what;
  // Cuts in two steps: first up to the first ": ", which ends the position, then up to " - ",
  // which ends the context. For {"a": 1,} this leaves "unexpected '}'; expected string literal". A
  // message that does not start with "syntax error" keeps its dash and what stands before it.
  if (const std::size_t colon = why.find(": "); colon != std::string::npos) why.erase(0, colon + 2);
  if (const std::size_t dash = why.find(" - "); why.compare(0, 12, "syntax error") == 0 && dash != std::string::npos)
    why.erase(0, dash + 3);
  // The literal is put before the semicolon, as in: unexpected string literal "b"; expected ':'.
  // Long ones and those with a line break are left out to keep the message short and on one line.
  if (literal && fault.token.size() <= 40 && fault.token.find('\n') == std::string::npos) {
    const std::size_t semi = why.find(';');
    why.insert(semi == std::string::npos ? why.size() : semi, " " + fault.token);
  }
  if (why.empty()) why = "not valid JSON";
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why +
         " (the description is not valid JSON: mend it there)";
}

// Builds the scene in passes whose order matters, since each one looks up by name what the earlier
// ones made. It returns at the first fault with a message, or an empty string on success; objects
// and nodes added before a fault stay in the scene.
std::string BuildScene(Scene& scene, const std::string& text) {
  // The nesting is checked on the raw text, before the parser builds anything from it.
  if (std::string deep = CheckDescriptionNesting(text); !deep.empty()) return "the scene description: " + deep;
  json doc;
  if (std::string bad = ParseDescription(text, doc); !bad.empty()) return bad;
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
    return "the scene description needs an \"objects\" array";
  const json& objects = doc["objects"];
  // Every object first, so that parameters can name objects declared later.
  for (size_t i = 0; i < objects.size(); ++i) {
    const json& o = objects[i];
    // A mesh object is given by its mesh; every other object by its class.
    const bool isMesh = o.is_object() && o.contains("mesh") && !o.contains("class");
    // If both "class" and "mesh" are present, the object is made by its class and the mesh is not
    // read. The later passes index o["name"] without a test because every entry has passed this
    // check.
    if (!o.is_object() || !o.contains("name") || !o["name"].is_string() ||
        (!isMesh && (!o.contains("class") || !o["class"].is_string())))
      return "object " + std::to_string(i) + ": needs a \"name\" and a \"class\" (or a \"mesh\")";
    const std::string name = o["name"].get<std::string>();
    // Names are NUL-ended texts wherever they are shown, matched or saved.
    if (name.find('\0') != std::string::npos)
      return "object " + std::to_string(i) + ": a name cannot hold a NUL character";
    ReferenceTarget* obj = nullptr;
    if (isMesh) {
      TriObject* tri = CreateNewTriObject();
      const std::string e = MeshFromJson(o["mesh"], tri->GetMesh());
      if (!e.empty()) {
        // The scene does not hold the object yet, so it has to be deleted here when its mesh is
        // refused.
        tri->DeleteMe();
        return "object \"" + name + "\": " + e;
      }
      obj = tri;
    } else {
      const std::string cls = o["class"].get<std::string>();
      ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
      if (!cd) return "object \"" + name + "\": no loaded plug-in provides class \"" + cls + "\"";
      obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
      if (!obj) return "object \"" + name + "\": class \"" + cls + "\" made no object";
    }
    // Materials and maps carry a name of their own besides the one the scene knows them by; both
    // are set to the same text.
    if (auto* m = dynamic_cast<MtlBase*>(obj)) m->SetName(MSTR::FromUTF8(name));
    if (!scene.Add(MSTR::FromUTF8(name), obj)) {
      // Add has refused the object, so it is still this function's to delete.
      obj->DeleteMe();
      return "object \"" + name + "\": the name is used twice";
    }
  }
  // The time line before keys, nodes before parameters that name them.
  if (std::string e = buildTime(doc); !e.empty()) return e;
  // Holds the new nodes in the order of doc["nodes"], which lets the later pass match them by
  // index.
  std::vector<INode*> nodes;
  if (std::string e = buildNodes(scene, doc, nodes); !e.empty()) return e;
  for (const json& o : objects) {
    const std::string name = o["name"].get<std::string>();
    if (!o.contains("params")) continue;
    if (!o["params"].is_object()) return "object \"" + name + "\": \"params\" must be an object";
    // The first pass added an object under each of these names, and no modifiers are in place yet,
    // so this finds the object itself and not a derived one.
    ReferenceTarget* obj = scene.Find(MSTR::FromUTF8(name));
    for (const auto& [key, value] : o["params"].items()) {
      const std::string e = setParam(scene, obj, key, value);
      if (!e.empty()) return "object \"" + name + "\": " + e;
    }
  }
  // Modifier stacks last: the scene object becomes the derived object, so
  // that whatever refers to it from now on sees the modified result.
  for (const json& o : objects) {
    // Objects are wrapped in the order of the list. A modifier parameter that names an object
    // therefore finds the derived one if that object was handled earlier, and the bare one if its
    // turn is still to come.
    if (!o.contains("modifiers")) continue;
    const std::string name = o["name"].get<std::string>();
    const std::string e = addModifiers(scene, MSTR::FromUTF8(name), o["modifiers"]);
    if (!e.empty()) return "object \"" + name + "\": " + e;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    // doc["nodes"] is indexed only inside this loop, which does not run when the description has
    // no nodes, so the key is known to exist.
    const json& o = doc["nodes"][i];
    const std::string e = nodeProps(scene, nodes[i], o);
    if (!e.empty()) return "node \"" + o["name"].get<std::string>() + "\": " + e;
  }
  // Exclusion lists name nodes: once every node is there.
  for (const json& o : objects) {
    if (!o.contains("exclude")) continue;
    const std::string name = o["name"].get<std::string>();
    const std::string e = setExclusions(scene, scene.Find(MSTR::FromUTF8(name)), o["exclude"]);
    if (!e.empty()) return "object \"" + name + "\": " + e;
  }
  return {};
}

}  // namespace kalohost
