// Scene descriptions: JSON that creates objects by class name and sets
// parameters by internal name.
#include <nlohmann/json.hpp>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "kalohost/host.h"
#include "scenejson_geometry.h"

namespace kalohost {
namespace {
using nlohmann::json;


// A JSON number as a float or an int, refused (false) outside their range.
bool toFloat(const json& v, float& out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return false;
  out = static_cast<float>(d);
  return true;
}
bool toInt(const json& v, int& out) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) return false;
  } else if (!v.is_number_integer()) {
    return false;
  } else {
    const std::int64_t i = v.get<std::int64_t>();
    if (i < INT_MIN || i > INT_MAX) return false;
  }
  out = static_cast<int>(v.get<std::int64_t>());
  return true;
}
bool toFloats(const json& v, size_t n, float* out) {
  if (!v.is_array() || v.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!toFloat(v[i], out[i])) return false;
  return true;
}

std::string setElement(Scene& scene, IParamBlock2* pb, const ParamDef& d, int tab, const json& v) {
  BOOL ok = FALSE;
  const PBKind kind = PBKindOf(d.type);
  if (kind == PBKind::Float) {
    float f = 0.0f;
    if (!toFloat(v, f)) return "a number within the range of a float is expected";
    ok = pb->SetValue(d.ID, 0, f, tab);
  } else if (kind == PBKind::Int) {
    int i = 0;
    if (v.is_boolean()) ok = pb->SetValue(d.ID, 0, v.get<bool>() ? 1 : 0, tab);
    else if (toInt(v, i)) ok = pb->SetValue(d.ID, 0, i, tab);
    else return "a 32-bit integer or a boolean is expected";
  } else if (kind == PBKind::Point3) {
    float c[3];
    if (!toFloats(v, 3, c)) return "an array of three numbers is expected";
    ok = pb->SetValue(d.ID, 0, Point3(c[0], c[1], c[2]), tab);
  } else if (kind == PBKind::Point4) {
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!toFloats(v, 4, c) && !toFloats(v, 3, c)) return "an array of four numbers is expected";
    ok = pb->SetValue(d.ID, 0, Point4(c[0], c[1], c[2], c[3]), tab);
  } else if (kind == PBKind::String) {
    if (!v.is_string()) return "a text is expected";
    // The block takes a NUL-ended text: what follows a NUL would be lost.
    if (v.get<std::string>().find('\0') != std::string::npos) return "a text cannot hold a NUL character";
    ok = pb->SetValue(d.ID, 0, MSTR::FromUTF8(v.get<std::string>()), tab);
  } else if (kind == PBKind::Bitmap) {
    if (!v.is_string() && !v.is_null()) return "a file name is expected";
    if (v.is_string() && v.get<std::string>().find('\0') != std::string::npos)
      return "a file name cannot hold a NUL character";
    if (v.is_null()) {
      ok = pb->SetValue(d.ID, 0, static_cast<const PBBitmap*>(nullptr), tab);
    } else {
      PBBitmap bm(MSTR::FromUTF8(v.get<std::string>()));
      ok = pb->SetValue(d.ID, 0, &bm, tab);
    }
  } else if (kind == PBKind::Ref) {
    if (v.is_null()) {
      ok = pb->SetValue(d.ID, 0, static_cast<ReferenceTarget*>(nullptr), tab);
    } else if (v.is_string()) {
      ReferenceTarget* t = scene.Find(MSTR::FromUTF8(v.get<std::string>()));
      if (!t) return "no scene object is named \"" + v.get<std::string>() + "\"";
      ok = pb->SetValue(d.ID, 0, t, tab);
      if (!ok) return "object \"" + v.get<std::string>() + "\" is of the wrong kind or would make a reference loop";
    } else {
      return "an object name or null is expected";
    }
  } else {
    return "parameters of this type cannot be set from a description";
  }
  return ok ? std::string() : std::string("the value was refused");
}

std::string setParam(Scene& scene, ReferenceTarget* obj, const std::string& name, const json& v) {
  IParamBlock2* pb = nullptr;
  ParamID id = -1;
  if (!FindParameter(obj, MSTR::FromUTF8(name), pb, id)) return "no parameter \"" + name + "\"";
  const ParamDef& d = pb->GetDesc()->GetParamDef(id);
  if (is_tab(d.type)) {
    if (!v.is_array()) return "parameter \"" + name + "\": an array is expected (a tab)";
    pb->SetCount(id, static_cast<int>(v.size()));
    for (size_t k = 0; k < v.size(); ++k) {
      const std::string e = setElement(scene, pb, d, static_cast<int>(k), v[k]);
      if (!e.empty()) return "parameter \"" + name + "\"[" + std::to_string(k) + "]: " + e;
    }
    return {};
  }
  const std::string e = setElement(scene, pb, d, 0, v);
  return e.empty() ? e : "parameter \"" + name + "\": " + e;
}
// "modifiers": [{"class": ..., "name": ..., "enabled": ..., "params": {...}}, ...],
// in the order they apply (the first is at the bottom of the stack).
std::string addModifiers(Scene& scene, const MSTR& name, const json& mods) {
  if (!mods.is_array()) return "\"modifiers\" must be an array";
  int slot = -1;
  for (int i = 0; i < scene.Count(); ++i)
    if (scene.NameAt(i) == name) slot = i;
  auto* base = slot < 0 ? nullptr : dynamic_cast<Object*>(scene.GetReference(slot));
  if (!base) return "only geometric and other scene objects take modifiers";
  IDerivedObject* derived = CreateDerivedObject(base);
  scene.ReplaceReference(slot, derived);
  for (size_t k = 0; k < mods.size(); ++k) {
    const json& m = mods[k];
    const std::string where = "modifier " + std::to_string(k) + ": ";
    if (!m.is_object() || !m.contains("class") || !m["class"].is_string()) return where + "needs a \"class\"";
    const std::string cls = m["class"].get<std::string>();
    ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
    if (!cd) return where + "no loaded plug-in provides class \"" + cls + "\"";
    auto* anim = static_cast<Animatable*>(cd->Create(FALSE));
    auto* mod = dynamic_cast<Modifier*>(anim);
    if (!mod) {
      if (anim) anim->DeleteThis();
      return where + "class \"" + cls + "\" is no modifier";
    }
    derived->AddModifier(mod);
    if (m.contains("name")) {
      if (!m["name"].is_string()) return where + "\"name\" must be a text";
      mod->SetName(MSTR::FromUTF8(m["name"].get<std::string>()));
    }
    if (m.contains("enabled")) {
      if (!m["enabled"].is_boolean()) return where + "\"enabled\" must be true or false";
      if (!m["enabled"].get<bool>()) mod->DisableMod();
    }
    if (m.contains("params")) {
      if (!m["params"].is_object()) return where + "\"params\" must be an object";
      for (const auto& [key, value] : m["params"].items()) {
        const std::string e = setParam(scene, mod, key, value);
        if (!e.empty()) return where + e;
      }
    }
  }
  return {};
}
}  // namespace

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
  json v = json::parse(jsonValue, nullptr, false);
  if (v.is_discarded()) return "not a JSON value: " + jsonValue;
  return setParam(scene, obj, name, v);
}

std::string BuildScene(Scene& scene, const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return "the scene description is not valid JSON";
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
    return "the scene description needs an \"objects\" array";
  const json& objects = doc["objects"];
  // Every object first, so that parameters can name objects declared later.
  for (size_t i = 0; i < objects.size(); ++i) {
    const json& o = objects[i];
    // A mesh object is given by its mesh; every other object by its class.
    const bool isMesh = o.is_object() && o.contains("mesh") && !o.contains("class");
    if (!o.is_object() || !o.contains("name") || !o["name"].is_string() ||
        (!isMesh && (!o.contains("class") || !o["class"].is_string())))
      return "object " + std::to_string(i) + ": needs a \"name\" and a \"class\" (or a \"mesh\")";
    const std::string name = o["name"].get<std::string>();
    // Names are NUL-ended texts wherever they are shown, matched or saved.
    if (name.find('\0') != std::string::npos) return "object " + std::to_string(i) + ": a name cannot hold a NUL character";
    ReferenceTarget* obj = nullptr;
    if (isMesh) {
      TriObject* tri = CreateNewTriObject();
      const std::string e = MeshFromJson(o["mesh"], tri->GetMesh());
      if (!e.empty()) {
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
    if (auto* m = dynamic_cast<MtlBase*>(obj)) m->SetName(MSTR::FromUTF8(name));
    if (!scene.Add(MSTR::FromUTF8(name), obj)) {
      obj->DeleteMe();
      return "object \"" + name + "\": the name is used twice";
    }
  }
  for (const json& o : objects) {
    const std::string name = o["name"].get<std::string>();
    if (!o.contains("params")) continue;
    if (!o["params"].is_object()) return "object \"" + name + "\": \"params\" must be an object";
    ReferenceTarget* obj = scene.Find(MSTR::FromUTF8(name));
    for (const auto& [key, value] : o["params"].items()) {
      const std::string e = setParam(scene, obj, key, value);
      if (!e.empty()) return "object \"" + name + "\": " + e;
    }
  }
  // Modifier stacks last: the scene object becomes the derived object, so
  // that whatever refers to it from now on sees the modified result.
  for (const json& o : objects) {
    if (!o.contains("modifiers")) continue;
    const std::string name = o["name"].get<std::string>();
    const std::string e = addModifiers(scene, MSTR::FromUTF8(name), o["modifiers"]);
    if (!e.empty()) return "object \"" + name + "\": " + e;
  }
  return {};
}

}  // namespace kalohost
