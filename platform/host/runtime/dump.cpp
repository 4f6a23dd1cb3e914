/*
 * Turns a scene into text, with one numbered entry for each collected object. The objects are
 * numbered first, in the order CollectObjects returns them, and the helpers get that
 * pointer-to-number map so that parents and referenced objects print as #n rather than as
 * addresses. An entry then gathers class ids, geometry, references, node or controller lines and
 * parameter blocks. Parameter values and node transforms are read at the single time passed to
 * DumpScene.
 */
#include <cstdio>
#include <map>

#include "kalohost/host.h"

namespace kalohost {
namespace {
// Nine significant digits are enough to tell any two different floats apart, so a change in the
// last bit still shows: 0.1f prints as 0.100000001, while 0.5f stays 0.5.
std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}

// Reads one parameter by the kind its type maps to and formats it. The tab argument selects the
// element of a table parameter, and callers pass 0 for a plain one. GetValue needs an interval to
// narrow, but iv is dropped here; DumpScene works out validity from the controllers instead.
std::string value(IParamBlock2* pb, const ParamDef& d, int tab, const std::map<ReferenceTarget*, int>& index,
                  TimeValue t) {
  Interval iv = FOREVER;
  switch (PBKindOf(d.type)) {
    case PBKind::Float: {
      float f = 0;
      pb->GetValue(d.ID, t, f, iv, tab);
      return num(f);
    }
    case PBKind::Int: {
      int i = 0;
      pb->GetValue(d.ID, t, i, iv, tab);
      return std::to_string(i);
    }
    case PBKind::Point3: {
      Point3 p;
      pb->GetValue(d.ID, t, p, iv, tab);
      return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ")";
    }
    case PBKind::Point4: {
      Point4 p;
      pb->GetValue(d.ID, t, p, iv, tab);
      return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ", " + num(p.w) + ")";
    }
    case PBKind::String: {
      MSTR s;
      pb->GetValue(d.ID, t, s, iv, tab);
      return "\"" + s.ToUTF8() + "\"";
    }
    case PBKind::Bitmap: {
      PBBitmap* bm = nullptr;
      pb->GetValue(d.ID, t, bm, iv, tab);
      return bm ? "bitmap \"" + bm->fileName.ToUTF8() + "\"" : "none";
    }
    case PBKind::Ref: {
      ReferenceTarget* r = nullptr;
      pb->GetValue(d.ID, t, r, iv, tab);
      if (!r) return "none";
      // The map is const and is searched with find, so an object that was not collected prints as
      // "#?" with its class name, distinct from "none" for a null reference.
      auto it = index.find(r);
      MSTR cls;
      r->GetClassName(cls);
      return (it == index.end() ? std::string("#?") : "#" + std::to_string(it->second)) + " " + cls.ToUTF8();
    }
    default: return "?";
  }
}
// Four rows, the last being the translation; an identity ends in (0, 0, 0).
std::string matrix(const Matrix3& m) {
  std::string s;
  for (int r = 0; r < 4; ++r) {
    const Point3 p = m.GetRow(r);
    s += (r ? " (" : "(") + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ")";
  }
  return s;
}

// The empty test comes first because an empty interval has no meaningful ends to print. Infinite
// ends get names instead of their raw tick values, for example [-inf, 480].
std::string interval(const Interval& iv) {
  auto end = [](TimeValue x) {
    return x == TIME_NegInfinity   ? std::string("-inf")
           : x == TIME_PosInfinity ? std::string("+inf")
                                   : std::to_string(x);
  };
  return iv.Empty() ? std::string("never") : "[" + end(iv.Start()) + ", " + end(iv.End()) + "]";
}

// Nodes of the hierarchy: their place, transforms at t and properties.
// Nodes outside any hierarchy (named scene objects) show as they always did.
std::string nodeLines(INode* n, TimeValue t, const std::map<ReferenceTarget*, int>& index) {
  if (!n->GetParentNode() && !n->IsRootNode()) return {};
  std::string out = "  node \"" + MSTR(n->GetName()).ToUTF8() + "\"";
  // The root has to return before the parent lookup below, since it has no parent to number.
  if (n->IsRootNode()) return out + " (root)\n";
  auto it = index.find(n->GetParentNode());
  out += " parent #" + (it == index.end() ? std::string("?") : std::to_string(it->second)) + "\n";
  // GetNodeTM narrows this from FOREVER to the span around t over which the matrix holds, so an
  // unanimated node keeps infinite ends.
  Interval valid = FOREVER;
  const Matrix3 tm = n->GetNodeTM(t, &valid);
  out += "  node tm " + matrix(tm) + " valid " + interval(valid) + "\n";
  out += "  object tm " + matrix(n->GetObjectTM(t)) + "\n";
  char props[160];
  std::snprintf(props, sizeof props,
                "  renderable %d hidden %d render flags 0x%x wire 0x%06x gbuffer %u visibility %s%s%s\n",
                n->Renderable(), n->IsHidden(), static_cast<unsigned>(n->GetRenderFlags()),
                static_cast<unsigned>(n->GetWireColor()), static_cast<unsigned>(n->GetGBufID()),
                num(n->GetVisibility(t)).c_str(), n->IsTarget() ? " target" : "",
                n->IsGroupHead()     ? " group head"
                : n->IsGroupMember() ? " group member"
                                     : "");
  out += props;
  MSTR buf;
  n->GetUserPropBuffer(buf);
  if (!buf.isNull()) {
    std::string u = buf.ToUTF8(), esc;
    // Line breaks in the property text are spelled out as \r and \n, which keeps the whole buffer
    // on one line of the dump.
    for (char c : u) esc += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    out += "  user \"" + esc + "\"\n";
  }
  return out;
}

// Key times are listed in ticks after the count and interpolation, for example "keys 3 linear at
// 0, 160, 320". A controller that is not a leaf adds nothing, and a leaf without keys ends after
// the interpolation name.
std::string controllerLines(Control* c) {
  if (!c->IsLeaf()) return {};
  static const char* interp[] = {"step", "linear", "smooth"};
  const int i = c->GetInterpolation();
  // The range test guards the three-entry table; any other interpolation value prints as "?".
  std::string out = "  keys " + std::to_string(c->NumKeys()) + " " + (i >= 0 && i <= 2 ? interp[i] : "?");
  for (int k = 0; k < c->NumKeys(); ++k) out += (k ? ", " : " at ") + std::to_string(c->GetKeyTime(k));
  return out + "\n";
}
}  // namespace

std::string DumpScene(Scene& scene, TimeValue time) {
  const std::vector<ReferenceTarget*> objects = CollectObjects(scene);
  std::map<ReferenceTarget*, int> index;
  // Numbering is finished before any text is written, because an entry may refer to an object that
  // comes later in the list.
  for (size_t i = 0; i < objects.size(); ++i) index[objects[i]] = static_cast<int>(i);
  std::string out;
  for (int i = 0; i < scene.Count(); ++i)
    out += "scene \"" + scene.NameAt(i).ToUTF8() + "\" = #" + std::to_string(index[scene.GetReference(i)]) + "\n";
  for (size_t i = 0; i < objects.size(); ++i) {
    ReferenceTarget* t = objects[i];
    MSTR cls;
    t->GetClassName(cls);
    char id[64];
    std::snprintf(id, sizeof id, "(0x%08x, 0x%08x) super 0x%x", static_cast<unsigned>(t->ClassID().PartA()),
                  static_cast<unsigned>(t->ClassID().PartB()), static_cast<unsigned>(t->SuperClassID()));
    out += "#" + std::to_string(i) + " " + cls.ToUTF8() + " " + id + "\n";
    if (auto* m = dynamic_cast<MtlBase*>(t)) out += "  name \"" + m->GetName().ToUTF8() + "\"\n";
    out += DescribeGeometry(t);
    out += DescribeSceneObject(t, time);
    for (int k = 0, n = t->NumRefs(); k < n; ++k) {
      ReferenceTarget* r = t->GetReference(k);
      out += "  ref " + std::to_string(k) + " = " + (r ? "#" + std::to_string(index[r]) : std::string("none")) + "\n";
    }
    if (auto* n = dynamic_cast<INode*>(t)) out += nodeLines(n, time, index);
    if (auto* c = dynamic_cast<Control*>(t)) out += controllerLines(c);
    // Shared by the two places below that find blocks. It reads the descriptor without a check, so
    // both callers test GetDesc() first.
    auto blockLines = [&](IParamBlock2* pb) {
      out += "  block " + std::to_string(pb->ID()) + " \"" + pb->GetDesc()->int_name.ToUTF8() + "\"\n";
      for (const ParamDef& d : pb->GetDesc()->paramdefs) {
        // Transient parameters are left out altogether, not even named.
        if (d.flags & P_TRANSIENT) continue;
        std::string line = "    " + d.int_name.ToUTF8() + " = ";
        // A table prints its size and then its elements, such as "[2] {1, 0.5}"; an empty one
        // gives "[0] {}".
        if (is_tab(d.type)) {
          const int c = pb->Count(d.ID);
          line += "[" + std::to_string(c) + "] {";
          for (int e = 0; e < c; ++e) line += (e ? ", " : "") + value(pb, d, e, index, time);
          line += "}";
        } else {
          line += value(pb, d, 0, index, time);
        }
        if (pb->IsAnimated(d.ID)) {
          // The validity is the overlap of the validities of all element controllers: [0, 100] and
          // [50, 200] give [50, 100]. Elements without a controller do not narrow it.
          Interval valid = FOREVER;
          for (int e = 0, c = is_tab(d.type) ? pb->Count(d.ID) : 1; e < c; ++e)
            if (Control* ctrl = pb->GetController(d.ID, e)) valid &= ctrl->GetValidity(time);
          line += " (animated, valid " + interval(valid) + ")";
        }
        out += line + "\n";
      }
    };
    // A block that was itself collected is written under its own number, and the index test in the
    // loop below keeps it from appearing again under its owner.
    if (auto* pb = dynamic_cast<IParamBlock2*>(t); pb && pb->GetDesc()) blockLines(pb);
    // A block the object keeps outside its references (held by a member
    // of its own) is shown with the object.
    for (int k = 0, n = t->NumParamBlocks(); k < n; ++k)
      if (IParamBlock2* pb = t->GetParamBlock(k); pb && pb->GetDesc() && !index.count(pb)) blockLines(pb);
  }
  return out;
}

}  // namespace kalohost
