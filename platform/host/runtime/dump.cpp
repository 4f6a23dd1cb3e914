#include <cstdio>
#include <map>

#include "kalohost/host.h"

namespace kalohost {
namespace {
std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}

std::string value(IParamBlock2* pb, const ParamDef& d, int tab, const std::map<ReferenceTarget*, int>& index) {
  Interval iv = FOREVER;
  switch (PBKindOf(d.type)) {
    case PBKind::Float: {
      float f = 0;
      pb->GetValue(d.ID, 0, f, iv, tab);
      return num(f);
    }
    case PBKind::Int: {
      int i = 0;
      pb->GetValue(d.ID, 0, i, iv, tab);
      return std::to_string(i);
    }
    case PBKind::Point3: {
      Point3 p;
      pb->GetValue(d.ID, 0, p, iv, tab);
      return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ")";
    }
    case PBKind::Point4: {
      Point4 p;
      pb->GetValue(d.ID, 0, p, iv, tab);
      return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ", " + num(p.w) + ")";
    }
    case PBKind::String: {
      MSTR s;
      pb->GetValue(d.ID, 0, s, iv, tab);
      return "\"" + s.ToUTF8() + "\"";
    }
    case PBKind::Bitmap: {
      PBBitmap* bm = nullptr;
      pb->GetValue(d.ID, 0, bm, iv, tab);
      return bm ? "bitmap \"" + bm->fileName.ToUTF8() + "\"" : "none";
    }
    case PBKind::Ref: {
      ReferenceTarget* r = nullptr;
      pb->GetValue(d.ID, 0, r, iv, tab);
      if (!r) return "none";
      auto it = index.find(r);
      MSTR cls;
      r->GetClassName(cls);
      return (it == index.end() ? std::string("#?") : "#" + std::to_string(it->second)) + " " + cls.ToUTF8();
    }
    default:
      return "?";
  }
}
}  // namespace

std::string DumpScene(Scene& scene) {
  const std::vector<ReferenceTarget*> objects = CollectObjects(scene);
  std::map<ReferenceTarget*, int> index;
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
    for (int k = 0, n = t->NumRefs(); k < n; ++k) {
      ReferenceTarget* r = t->GetReference(k);
      out += "  ref " + std::to_string(k) + " = " + (r ? "#" + std::to_string(index[r]) : std::string("none")) + "\n";
    }
    if (auto* pb = dynamic_cast<IParamBlock2*>(t); pb && pb->GetDesc()) {
      out += "  block " + std::to_string(pb->ID()) + " \"" + pb->GetDesc()->int_name.ToUTF8() + "\"\n";
      for (const ParamDef& d : pb->GetDesc()->paramdefs) {
        if (d.flags & P_TRANSIENT) continue;
        std::string line = "    " + d.int_name.ToUTF8() + " = ";
        if (is_tab(d.type)) {
          const int c = pb->Count(d.ID);
          line += "[" + std::to_string(c) + "] {";
          for (int e = 0; e < c; ++e) line += (e ? ", " : "") + value(pb, d, e, index);
          line += "}";
        } else {
          line += value(pb, d, 0, index);
        }
        out += line + "\n";
      }
    }
  }
  return out;
}

}  // namespace kalohost
