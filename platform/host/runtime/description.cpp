// A render description's "render" section as host objects and nodes: the
// geometry kinds as host primitives and meshes, the camera as a target
// camera (or the physical camera's class) aiming at a target node, each
// light as a node of the renderer's light "KaloLight". Everything here
// reads outside text: each value is checked before use and a refusal names
// the entry and the key.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kalohost/description.h"
#include "max/core/interface.h"

namespace kalohost {

const char* const kRenderCameraName = "<render camera>";
const char* const kRenderCameraTargetName = "<render camera target>";

namespace description {

using nlohmann::json;
using Failure = DescriptionError;

namespace {
// Converting a double beyond float's range is undefined, so the range is
// checked on the double.
bool toFloat(const json& v, float& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return false;
  out = float(d);
  return true;
}

}  // namespace

KUtils::Vector vec(const json& j, const char* key, const KUtils::Vector& def) {
  if (!j.contains(key)) return def;
  const json& v = j[key];
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    throw Failure{std::string("\"") + key + "\" must be an array of three numbers"};
  KUtils::Vector r;
  if (!toFloat(v[0], r.x) || !toFloat(v[1], r.y) || !toFloat(v[2], r.z))
    throw Failure{std::string("\"") + key + "\" must be finite"};
  return r;
}

// A section that must be an object when it is there.
const json& section(const json& j, const char* key, const char* what) {
  static const json empty = json::object();
  if (!j.contains(key)) return empty;
  if (!j[key].is_object()) throw Failure{std::string(what) + " must be an object"};
  return j[key];
}

KUtils::Color col(const json& j, const char* key, const KUtils::Color& def) {
  KUtils::Vector v = vec(j, key, KUtils::Vector(def.r, def.g, def.b));
  return KUtils::Color(v.x, v.y, v.z);
}

double num(const json& j, const char* key, double def, double lo, double hi) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) throw Failure{std::string("\"") + key + "\" must be a number"};
  double v = j[key].get<double>();
  if (!(v >= lo && v <= hi))
    throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]"};
  return v;
}

int integer(const json& j, const char* key, int def, int lo, int hi) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number_integer()) throw Failure{std::string("\"") + key + "\" must be an integer"};
  // Beyond long long it would wrap into the range.
  bool huge = j[key].is_number_unsigned() && j[key].get<std::uint64_t>() > std::uint64_t(hi);
  long long v = huge ? (long long)hi + 1 : j[key].get<long long>();
  if (v < lo || v > hi)
    throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]"};
  return int(v);
}

bool flag(const json& j, const char* key, bool def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_boolean()) throw Failure{std::string("\"") + key + "\" must be true or false"};
  return j[key].get<bool>();
}

}  // namespace description

namespace {
using nlohmann::json;
using Failure = DescriptionError;
using namespace description;

// The floats of an array of numbers.
void floats(const json& j, const char* key, std::vector<float>& out) {
  if (!j[key].is_array()) throw Failure{std::string("\"") + key + "\" must be an array"};
  out.reserve(j[key].size());
  for (const json& v : j[key]) {
    float f;
    if (!toFloat(v, f)) throw Failure{std::string("\"") + key + "\" must hold finite numbers"};
    out.push_back(f);
  }
}

json pointJson(const Point3& p) { return json::array({p.x, p.y, p.z}); }

Point3 point(const json& j, const char* key, const Point3& def) {
  const KUtils::Vector v = vec(j, key, KUtils::Vector(def.x, def.y, def.z));
  return Point3(v.x, v.y, v.z);
}

// A host mesh of the description: vertices, faces, a smoothing group per
// face and, when given, texture vertices (channel 1) one per vertex.
struct HostMesh {
  json verts = json::array(), faces = json::array(), smoothing = json::array(), uvs = json::array();
  int count = 0;
  void quad(const Point3& c, const Point3& e1, const Point3& e2, unsigned group, bool withUvs) {
    const Point3 p[4] = {c, c + e1, c + e1 + e2, c + e2};
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
      verts.push_back(pointJson(p[i]));
      if (withUvs) uvs.push_back(json::array({uv[i][0], uv[i][1], 0.0f}));
    }
    faces.push_back(json::array({count, count + 1, count + 2}));
    faces.push_back(json::array({count, count + 2, count + 3}));
    smoothing.push_back(group);
    smoothing.push_back(group);
    count += 4;
  }
  json object() const {
    json mesh = {{"verts", verts}, {"faces", faces}, {"smoothing", smoothing}};
    if (!uvs.empty()) mesh["uvs"] = {{"verts", uvs}};
    return {{"mesh", mesh}};
  }
};

// The geometry kinds of the "geometry" list: each turns its entry into a
// host object (and the node's position).
using GeometryKind = json (*)(const json& g, Point3& position);

json sphereKind(const json& g, Point3& position) {
  position = point(g, "center", Point3(0, 0, 0));
  return {{"class", "Sphere"}, {"params", {{"radius", num(g, "radius", 1.0, 1e-9, 1e12)}}}};
}

// One flat face with texture coordinates across it.
json quadKind(const json& g, Point3&) {
  HostMesh m;
  m.quad(point(g, "corner", Point3(-1, -1, 0)), point(g, "edge1", Point3(2, 0, 0)), point(g, "edge2", Point3(0, 2, 0)),
         1u, true);
  return m.object();
}

// Six outward (or, with "inward", inward) faces, each flat in a smoothing
// group of its own.
json boxKind(const json& g, Point3&) {
  const Point3 lo = point(g, "min", Point3(-1, -1, -1)), hi = point(g, "max", Point3(1, 1, 1));
  const bool inward = flag(g, "inward", false);
  const Point3 d = hi - lo;
  struct Side {
    Point3 c, e1, e2;
  } const sides[6] = {
      {lo, Point3(0.0f, d.y, 0.0f), Point3(d.x, 0.0f, 0.0f)},                        // z = lo
      {Point3(lo.x, lo.y, hi.z), Point3(d.x, 0.0f, 0.0f), Point3(0.0f, d.y, 0.0f)},  // z = hi
      {lo, Point3(0.0f, 0.0f, d.z), Point3(0.0f, d.y, 0.0f)},                        // x = lo
      {Point3(hi.x, lo.y, lo.z), Point3(0.0f, d.y, 0.0f), Point3(0.0f, 0.0f, d.z)},  // x = hi
      {lo, Point3(d.x, 0.0f, 0.0f), Point3(0.0f, 0.0f, d.z)},                        // y = lo
      {Point3(lo.x, hi.y, lo.z), Point3(0.0f, 0.0f, d.z), Point3(d.x, 0.0f, 0.0f)},  // y = hi
  };
  HostMesh m;
  for (int i = 0; i < 6; i++) {
    const Side& sd = sides[i];
    if (inward)
      m.quad(sd.c, sd.e2, sd.e1, 1u << i, false);
    else
      m.quad(sd.c, sd.e1, sd.e2, 1u << i, false);
  }
  return m.object();
}

json meshKind(const json& g, Point3&) {
  if (!g.contains("positions") || !g["positions"].is_array() || !g.contains("faces") || !g["faces"].is_array())
    throw Failure{"a mesh needs \"positions\" and \"faces\" arrays"};
  std::vector<float> positions;
  floats(g, "positions", positions);
  std::vector<std::uint32_t> indices;
  for (const json& v : g["faces"]) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
      throw Failure{"\"faces\" must hold vertex indices"};
    indices.push_back(v.get<std::uint32_t>());
  }
  const std::size_t nv = positions.size() / 3;
  if (positions.size() % 3 || indices.size() % 3 || nv == 0 || indices.empty())
    throw Failure{"the geometry is malformed (sizes, indices or values out of range)"};
  for (std::uint32_t f : indices)
    if (f >= nv) throw Failure{"the geometry is malformed (sizes, indices or values out of range)"};
  json verts = json::array(), faces = json::array(), smoothing = json::array();
  for (std::size_t i = 0; i < nv; i++)
    verts.push_back(json::array({positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}));
  for (std::size_t f = 0; f < indices.size(); f += 3) {
    faces.push_back(json::array({indices[f], indices[f + 1], indices[f + 2]}));
    smoothing.push_back(1u);
  }
  json mesh = {{"verts", verts}, {"faces", faces}, {"smoothing", smoothing}};
  if (g.contains("normals")) {
    // Given normals are the mesh's specified normals (set once the host
    // mesh exists).
    std::vector<float> normals;
    floats(g, "normals", normals);
    if (normals.size() != positions.size())
      throw Failure{"the geometry is malformed (sizes, indices or values out of range)"};
    mesh["<normals>"] = normals;
  }
  return {{"mesh", mesh}};
}

const std::map<std::string, GeometryKind>& geometryKinds() {
  static const std::map<std::string, GeometryKind> kinds = {
      {"sphere", sphereKind}, {"quad", quadKind}, {"box", boxKind}, {"mesh", meshKind}};
  return kinds;
}

std::string knownNames(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); i++) s += (i ? ", \"" : "\"") + names[i] + "\"";
  return s;
}

// The render section's geometry as host objects and nodes of the
// description, named so that they meet none of its own.
void geometryToNodes(json& doc) {
  const json& rd = doc["render"];
  if (!rd.contains("geometry")) return;
  if (!rd["geometry"].is_array()) throw Failure{"\"geometry\" must be an array"};
  // The description's own faults are the host's to report.
  if (!doc["objects"].is_array() || (doc.contains("nodes") && !doc["nodes"].is_array())) return;
  json& objects = doc["objects"];
  if (!doc.contains("nodes")) doc["nodes"] = json::array();
  json& nodes = doc["nodes"];
  int index = 0;
  for (const json& g : rd["geometry"]) {
    std::string where = "geometry " + std::to_string(index) + ": ";
    try {
      if (!g.is_object()) throw Failure{"must be an object"};
      std::string type = g.contains("type") && g["type"].is_string() ? g["type"].get<std::string>() : "";
      auto kind = geometryKinds().find(type);
      if (kind == geometryKinds().end()) {
        std::vector<std::string> names;
        for (auto& k : geometryKinds()) names.push_back(k.first);
        throw Failure{"\"type\" must be one of " + knownNames(names)};
      }
      Point3 position(0, 0, 0);
      json object = kind->second(g, position);
      std::string name = "<render geometry " + std::to_string(index) + ">";
      object["name"] = name;
      json node = {{"name", name}, {"object", name}, {"position", pointJson(position)}};
      if (g.contains("material") && !g["material"].is_null()) {
        if (!g["material"].is_string()) throw Failure{"\"material\" must name an object"};
        node["material"] = g["material"];
      }
      KUtils::Color wire = col(g, "color", KUtils::Color(0.5f));
      auto byte = [](float c) { return int(std::lround(std::fmin(1.0f, std::fmax(0.0f, c)) * 255.0f)); };
      node["wireColor"] = json::array({byte(wire.r), byte(wire.g), byte(wire.b)});
      node["gbufferId"] = integer(g, "gbufferId", 0, 0, 65535);
      if (object.contains("mesh") && object["mesh"].contains("<normals>")) {
        doc["<normals>"][name] = object["mesh"]["<normals>"];
        object["mesh"].erase("<normals>");
      }
      objects.push_back(object);
      nodes.push_back(node);
    } catch (Failure& f) {
      throw Failure{where + f.what};
    }
    index++;
  }
}

// The names of the camera and light nodes a description's render section
// becomes.
std::string lightName(std::size_t i) { return "<render light " + std::to_string(i) + ">"; }

std::string threeFloats(const KUtils::Vector& v) {
  char b[96];
  std::snprintf(b, sizeof b, "%.9g %.9g %.9g", double(v.x), double(v.y), double(v.z));
  return b;
}

// The block parameter the physical camera's description key sets, with
// the range its block gives it: a value outside is refused by its key.
double physicalNumber(const ParamBlockDesc2& block, const json& cam, const char* key, const MCHAR* name) {
  if (!cam[key].is_number()) throw Failure{std::string("\"") + key + "\" must be a number"};
  const double v = cam[key].get<double>();
  const int i = block.NameToIndex(name);
  const ParamDef* d = i >= 0 ? block.FindParamDef(block.IndextoID(i)) : nullptr;
  if (!d) throw Failure{std::string("the physical camera has no parameter for \"") + key + "\""};
  if (d->has_range) {
    const bool whole = PBKindOf(d->type) == PBKind::Int;
    const double lo = whole ? double(d->range_low.i) : double(d->range_low.f);
    const double hi = whole ? double(d->range_high.i) : double(d->range_high.f);
    if (!(v >= lo && v <= hi))
      throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) +
                    "]"};
  } else if (!(std::fabs(v) <= double(std::numeric_limits<float>::max()))) {
    throw Failure{std::string("\"") + key + "\" must be finite"};
  }
  return v;
}

// The description's shutter and exposure: a camera of a kind ("cameraType"
// still, movie or video, with "shutterSpeed", "shutterAngle",
// "shutterOffsetAngle", "latency", "iso", "whiteBalance" a preset number
// and "exposure": true for the exposure of the lens) and the bitmap
// aperture ("bitmapAperture", the name of a texture object); without a
// kind, the shutter in frames ("shutterDuration", 0.5 by default;
// "shutterOffset", from the frame's time to the opening, half the duration
// before it by default; "shutterPlacement" 0 opening at the frame, 1 by
// the offset, the default, 2 closing at it), unexposed, the camera's lens
// always open: as descriptions have always rendered. That shutter is the
// camera kind's that makes it: a movie camera's angle and offset angle by
// the offset, a still camera's speed opening at the frame, a video
// camera's latency closing at it, at `fps` frames a second.
void descriptionShutter(const json& cam, json& params, double fps) {
  auto number = [&](const char* key, double def, double lo, double hi) {
    if (!cam.contains(key)) return def;
    if (!cam[key].is_number()) throw Failure{std::string("\"") + key + "\" must be a number"};
    const double v = cam[key].get<double>();
    if (!(v >= lo && v <= hi))
      throw Failure{std::string("\"") + key + "\" must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) +
                    "]"};
    return v;
  };
  const double duration = number("shutterDuration", 0.5, 0.0, 100.0);
  const double offset = number("shutterOffset", -0.5 * double(float(duration)), -100.0, 100.0);
  const int placement = int(number("shutterPlacement", 1.0, 0.0, 2.0));
  if (placement == 0) {
    if (!(duration > 0.0)) throw Failure{"\"shutterDuration\" must be above 0 for a shutter opening at the frame"};
    params["type"] = 0;
    params["shutter_speed"] = fps / duration;
  } else if (placement == 2) {
    params["type"] = 2;
    params["latency"] = (duration - 1.0) / fps;
  } else {
    if (duration > 1.0 || offset < -1.0 || offset > 1.0)
      throw Failure{"\"shutterDuration\" (at most 1) and \"shutterOffset\" (-1 to 1) are a frame's at most"};
    params["type"] = 1;
    params["shutter_angle"] = 360.0 * duration;
    params["shutter_offset"] = 360.0 * offset;
  }
}

// Whether the render section turns motion blur on ("motionBlur": {...},
// on unless its "on" says otherwise); the render command checks the
// section itself.
bool renderMotionBlur(const json& rd) {
  if (!rd.is_object() || !rd.contains("motionBlur") || !rd["motionBlur"].is_object()) return false;
  const json& mb = rd["motionBlur"];
  return !mb.contains("on") || (mb["on"].is_boolean() && mb["on"].get<bool>());
}

void physicalShutterAndExposure(const json& cam, const json& rd, json& params, double fps) {
  const bool kind = cam.contains("cameraType");
  if (kind) {
    const json& k = cam["cameraType"];
    const std::string type = k.is_string() ? k.get<std::string>() : "";
    const int code = type == "still" ? 0 : type == "movie" ? 1 : type == "video" ? 2 : -1;
    if (code < 0) throw Failure{"\"cameraType\" is \"still\", \"movie\" or \"video\""};
    if (cam.contains("shutterDuration") || cam.contains("shutterOffset") || cam.contains("shutterPlacement"))
      throw Failure{
          "\"cameraType\" has its own shutter: \"shutterDuration\", \"shutterOffset\" and "
          "\"shutterPlacement\" belong to a camera without one"};
    params["type"] = code;
  } else {
    descriptionShutter(cam, params, fps);
  }
  const bool exposed = kind && cam.contains("exposure") && cam["exposure"].is_boolean() && cam["exposure"].get<bool>();
  params["exposure"] = exposed;
  if (!cam.contains("vignetting")) params["vignetting"] = false;
  params["use_dof"] =
      !cam.contains("depthOfField") || (cam["depthOfField"].is_boolean() && cam["depthOfField"].get<bool>());
  if (cam.contains("motionBlur")) {
    if (!cam["motionBlur"].is_boolean()) throw Failure{"\"motionBlur\" must be true or false"};
    params["use_moblur"] = cam["motionBlur"].get<bool>();
  } else {
    // A camera that does not say blurs as the render does: the camera's
    // switch is what the render's motion blur becomes.
    params["use_moblur"] = renderMotionBlur(rd);
  }
  if (cam.contains("bitmapAperture")) {
    if (!cam["bitmapAperture"].is_string()) throw Failure{"\"bitmapAperture\" must name a texture object"};
    params["bitmap_aperture_on"] = true;
    params["bitmap_aperture_texmap"] = cam["bitmapAperture"];
  }
}

// The block of a physical camera ("KaloPhysicalCamera", of its own
// library) from the description's numbers: lengths of the lens in
// millimetres, distances in scene units, angles in degrees, the shutter in
// frames (of `fps` a second).
json physicalCameraParams(const json& cam, const json& rd, float targetDistance, double fps) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(u"KaloPhysicalCamera");
  ParamBlockDesc2* block = cd && cd->NumParamBlockDescs() > 0 ? cd->GetParamBlockDesc(0) : nullptr;
  if (!block) throw Failure{"the physical camera's library is not loaded"};
  struct Key {
    const char* key;
    const MCHAR* name;
    const MCHAR* enables;  // a switch the value turns on
    bool whole;
  } const keys[] = {{"filmWidth", u"film_width", nullptr, false},
                    {"focalLength", u"focal_length", nullptr, false},
                    {"fNumber", u"f_number", nullptr, false},
                    {"focusDistance", u"focus_distance", u"specify_focus", false},
                    {"zoom", u"zoom_factor", nullptr, false},
                    {"distortionType", u"distortion_type", nullptr, true},
                    {"distortion", u"distortion", nullptr, false},
                    {"bladeRotation", u"blades_rotation", nullptr, false},
                    {"centerBias", u"center_bias", nullptr, false},
                    {"anisotropy", u"anisotropy", nullptr, false},
                    {"opticalVignetting", u"optical_vignetting", nullptr, false},
                    {"vignetting", u"vignetting_amount", u"vignetting", false},
                    {"tilt", u"lens_tilt", nullptr, false},
                    {"horizontalTilt", u"lens_horTilt", nullptr, false},
                    {"shift", u"vertical_shift", nullptr, false},
                    {"horizontalShift", u"horizontal_shift", nullptr, false},
                    {"fov", u"fov", u"specify_fov", false},
                    {"shutterSpeed", u"shutter_speed", nullptr, false},
                    {"shutterAngle", u"shutter_angle", nullptr, false},
                    {"shutterOffsetAngle", u"shutter_offset", nullptr, false},
                    {"latency", u"latency", nullptr, false},
                    {"iso", u"ISO", nullptr, false},
                    {"whiteBalance", u"whiteBalance_preset", nullptr, true},
                    {"bitmapApertureResolution", u"bitmap_aperture_res", nullptr, true},
                    {"near", u"clip_near", u"clip_on", false},
                    {"far", u"clip_far", u"clip_on", false}};
  json params = json::object();
  for (const Key& k : keys) {
    if (!cam.contains(k.key)) continue;
    const double v = physicalNumber(*block, cam, k.key, k.name);
    const std::string name = MSTR(k.name).ToUTF8();
    if (k.whole)
      params[name] = int(v);
    else
      params[name] = v;
    if (k.enables) params[MSTR(k.enables).ToUTF8()] = true;
  }
  if (cam.contains("blades")) {
    if (!cam["blades"].is_number()) throw Failure{"\"blades\" must be a number"};
    const double b = cam["blades"].get<double>();
    const int blades = b >= 0.0 && b <= 20.0 ? int(b) : -1;
    if (blades < 0 || blades == 1) throw Failure{"\"blades\" is 0 (a round opening) or 2 to 20"};
    params["use_blades"] = blades != 0;
    if (blades != 0) params["blades_number"] = blades;
  }
  if (cam.contains("autoTilt")) {
    if (!cam["autoTilt"].is_number() && !cam["autoTilt"].is_boolean())
      throw Failure{"\"autoTilt\" must be true or false"};
    params["lens_tilt_auto"] =
        cam["autoTilt"].is_boolean() ? cam["autoTilt"].get<bool>() : cam["autoTilt"].get<double>() != 0.0;
  }
  // "No distortion" is the quadratic distortion of nothing.
  if (cam.contains("distortionType")) {
    const int type = params["distortion_type"].get<int>();
    if (type < -1 || type > 3)
      throw Failure{"\"distortionType\" is -1 (none), 0 quadratic, 1 cubic, 2 a lens file or 3 a map"};
    if (type < 0) {
      params["distortion_type"] = 0;
      params["distortion"] = 0.0;
    }
  }
  physicalShutterAndExposure(cam, rd, params, fps);
  // Clipping by one plane keeps the other out of the way.
  if (cam.contains("near") && !cam.contains("far")) params["clip_far"] = 1e18;
  if (cam.contains("far") && !cam.contains("near")) params["clip_near"] = 0.0;
  if (cam.contains("exposure") && !cam["exposure"].is_boolean())
    throw Failure{"\"exposure\" is true (the exposure of the lens, with \"cameraType\") or false"};
  // A lens focused inside its focal length makes no image.
  const double mpu = num(cam, "metresPerUnit", 1.0, 1e-9, 1e9);
  const float focalMm = float(cam.contains("focalLength") ? params["focal_length"].get<double>() : 40.0);
  const float focus = cam.contains("focusDistance") ? float(params["focus_distance"].get<double>()) : targetDistance;
  if (!(double(focus) > double(focalMm) * 0.001 / mpu * 1.0001))
    throw Failure{"\"focusDistance\" must lie beyond the focal length"};
  return params;
}

// The frame rate the scene renders at: its time line's (which is set when
// the scene is built, after its camera is made), else the host's.
double descriptionFrameRate(const json& doc) {
  if (doc.contains("time") && doc["time"].is_object() && doc["time"].contains("frameRate")) {
    const json& rate = doc["time"]["frameRate"];
    if (rate.is_number_integer()) {
      const long long fps = rate.get<long long>();
      // (Another rate is refused when the scene is built.)
      if (fps >= 1 && fps <= TIME_TICKSPERSEC && TIME_TICKSPERSEC % fps == 0) return double(fps);
    }
  }
  return double(GetCOREInterface()->GetFrameRate());
}

// The render section's camera (an object of a kind, or none: the default
// view) as a target camera and its target: the field of view, projection
// and clipping on the camera's block, what the block has no place for in
// the node's properties that the renderer's camera source reads
// ("Kalo_Aperture", "Kalo_FocusDistance", "Kalo_FieldWidth", "Kalo_Up"; a
// physical camera's "Kalo_MetresPerUnit").
void cameraToNodes(json& doc, const json& cam) {
  using KUtils::Vector;
  const std::string type =
      cam.contains("type") ? (cam["type"].is_string() ? cam["type"].get<std::string>() : "") : "pinhole";
  if (type != "pinhole" && type != "thinlens" && type != "orthographic" && type != "physical")
    throw Failure{"\"camera\": unknown camera type \"" + type + "\" (known: orthographic physical pinhole thinlens)"};
  auto fail = [](const Failure& f) { return Failure{"\"camera\": " + f.what}; };
  try {
    const double fov = num(cam, "fov", 45.0, 0.01, 179.0);
    const double nearClip = num(cam, "near", 0.0, 0.0, 1e18), farClip = num(cam, "far", 1e18, 0.0, 1e18);
    const Vector pos = vec(cam, "position", Vector(0, -10, 3)), target = vec(cam, "target", Vector(0, 0, 0));
    const Vector up = vec(cam, "up", Vector(0, 0, 1));
    const float view = (target - pos).lengthSqr();
    if (!(view > 0.0f)) throw Failure{"the camera looks at its own position"};
    if (!std::isfinite(view)) throw Failure{"the camera's target is too far from its position"};
    const bool physical = type == "physical";
    json params = physical ? physicalCameraParams(cam, doc["render"], std::sqrt(view), descriptionFrameRate(doc))
                           : json{{"fov", fov * 3.14159265358979 / 180.0}, {"orthoProjection", type == "orthographic"}};
    if (!physical && (cam.contains("near") || cam.contains("far"))) {
      // The host camera clips within 1e9.
      params["clipManually"] = true;
      params["nearclip"] = std::fmin(nearClip, 1e9);
      params["farclip"] = std::fmin(farClip, 1e9);
    }
    json props = json::object();
    if (type == "thinlens") {
      props["Kalo_Aperture"] = float(num(cam, "aperture", 0.0, 0.0, 1e6));
      props["Kalo_FocusDistance"] = float(num(cam, "focusDistance", (target - pos).length(), 1e-6, 1e18));
    }
    if (type == "orthographic") props["Kalo_FieldWidth"] = float(num(cam, "fieldWidth", 10.0, 1e-9, 1e18));
    if (!(up.x == 0.0f && up.y == 0.0f && up.z == 1.0f)) props["Kalo_Up"] = threeFloats(up);
    if (physical && cam.contains("metresPerUnit")) {
      // The scene's unit, every digit kept.
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", num(cam, "metresPerUnit", 1.0, 1e-9, 1e9));
      props["Kalo_MetresPerUnit"] = b;
    }
    doc["objects"].push_back(
        {{"name", kRenderCameraName}, {"class", physical ? "KaloPhysicalCamera" : "TargetCamera"}, {"params", params}});
    doc["objects"].push_back({{"name", kRenderCameraTargetName}, {"class", "Target"}});
    doc["nodes"].push_back({{"name", kRenderCameraTargetName},
                            {"object", kRenderCameraTargetName},
                            {"position", {target.x, target.y, target.z}}});
    json node = {{"name", kRenderCameraName},
                 {"object", kRenderCameraName},
                 {"position", {pos.x, pos.y, pos.z}},
                 {"target", kRenderCameraTargetName}};
    if (!props.empty()) node["userProps"] = props;
    doc["nodes"].push_back(node);
  } catch (Failure& f) {
    throw fail(f);
  }
}

// The render section's lights as nodes of the renderer's light, in their
// order: the light's parameters on its block, its position the node's.
// The light factory checks the values once the scene holds them.
std::vector<std::string> lightsToNodes(json& doc, const json& lights) {
  if (!lights.is_array()) throw Failure{"\"lights\" must be an array"};
  std::vector<std::string> names;
  for (const json& l : lights) {
    if (!l.is_object()) throw Failure{"each light must be an object"};
    const std::string type = l.contains("type") && l["type"].is_string() ? l["type"].get<std::string>() : "";
    const std::string name = lightName(names.size());
    json params = {{"type", type}};
    for (const char* key : {"color", "direction", "normal", "up"}) {
      if (!l.contains(key)) continue;
      const KUtils::Vector v = vec(l, key, KUtils::Vector(0, 0, 0));
      // A zero vector is the block's "not given": the kinds that read a
      // direction refuse it as the factory does.
      const bool read = std::string(key) == "direction" ? type == "spot" || type == "distant"
                        : std::string(key) == "normal"  ? type == "rectangle" || type == "disc"
                                                        : true;
      if (key != std::string("color") && read && v.x == 0.0f && v.y == 0.0f && v.z == 0.0f)
        throw Failure{std::string("a light's \"type\" or parameters: \"") + key + "\" must be a direction (not zero)"};
      params[key] = {v.x, v.y, v.z};
    }
    for (const char* key : {"intensity", "power", "hotspot", "falloff", "width", "length", "radius"}) {
      if (!l.contains(key)) continue;
      if (!l[key].is_number()) throw Failure{std::string("\"") + key + "\" must be a number"};
      // Beyond a float the factory's range refuses it.
      const double v = l[key].get<double>();
      params[key] = std::fmax(-double(std::numeric_limits<float>::max()),
                              std::fmin(double(std::numeric_limits<float>::max()), v));
    }
    for (const char* key : {"shadows", "sampled"}) {
      if (!l.contains(key)) continue;
      if (!l[key].is_boolean() && !l[key].is_number())
        throw Failure{std::string("\"") + key + "\" must be true or false"};
      params[key] = l[key].is_boolean() ? l[key].get<bool>() : l[key].get<double>() != 0.0;
    }
    if (l.contains("subdivs")) {
      if (!l["subdivs"].is_number()) throw Failure{"\"subdivs\" must be a number"};
      // Whole samples; beyond the range a value the factory refuses.
      const double v = l["subdivs"].get<double>();
      params["subdivs"] = v < -1.0 ? -2 : v > 64.0 ? 65 : int(v);
    }
    json object = {{"name", name}, {"class", "KaloLight"}, {"params", params}};
    if (l.contains("exclude")) object["exclude"] = l["exclude"];
    const KUtils::Vector at = vec(l, "position", KUtils::Vector(0, 0, 10));
    doc["objects"].push_back(object);
    doc["nodes"].push_back({{"name", name}, {"object", name}, {"position", {at.x, at.y, at.z}}});
    names.push_back(name);
  }
  return names;
}

// The render section's camera and lights as host nodes of the description
// (beside its own), before the scene is built. The lights' names.
std::vector<std::string> camerasAndLightsToNodes(json& doc) {
  const json& rd = doc["render"];
  if (!doc["objects"].is_array() || (doc.contains("nodes") && !doc["nodes"].is_array())) return {};
  if (!doc.contains("nodes")) doc["nodes"] = json::array();
  if (!(rd.contains("camera") && rd["camera"].is_string())) cameraToNodes(doc, section(rd, "camera", "\"camera\""));
  return rd.contains("lights") ? lightsToNodes(doc, rd["lights"]) : std::vector<std::string>();
}

// Per-vertex normals a mesh entry gave, as the host mesh's specified
// normals of each face corner.
void applyNormals(Scene& scene, const json& normals) {
  for (auto it = normals.begin(); it != normals.end(); ++it) {
    INode* node = scene.FindNode(MSTR::FromUTF8(it.key()));
    auto* tri = node ? dynamic_cast<TriObject*>(node->GetObjectRef()) : nullptr;
    if (!tri) continue;
    const std::vector<float> n = it.value().get<std::vector<float>>();
    Mesh& mesh = tri->GetMesh();
    for (int f = 0; f < mesh.getNumFaces(); f++)
      for (int c = 0; c < 3; c++) {
        std::size_t v = std::size_t(mesh.faces[f].v[c]) * 3;
        if (v + 2 < n.size()) mesh.SetSpecifiedNormal(f, c, Point3(n[v], n[v + 1], n[v + 2]));
      }
  }
}

}  // namespace

std::string BuildRenderScene(Scene& scene, json& doc, std::vector<std::string>& lights) {
  try {
    if (!doc.contains("objects")) doc["objects"] = json::array();
    geometryToNodes(doc);
    lights = camerasAndLightsToNodes(doc);
    json normals = doc.contains("<normals>") ? doc["<normals>"] : json::object();
    doc.erase("<normals>");
    std::string err = BuildScene(scene, doc.dump());
    if (err.empty()) applyNormals(scene, normals);
    return err;
  } catch (DescriptionError& f) {
    return f.what;
  } catch (std::exception& e) {
    // A value of a kind no reader expected, or memory: a reason, not an abort.
    return std::string("the description cannot be read: ") + e.what();
  }
}

}  // namespace kalohost
