// kalohost<year> render: renders a scene through the renderer's host
// plug-in (its host Renderer walks the host scene: nodes, objects, meshes,
// materials, transforms at the frame's time).
//
// The input is the host's scene description (its "objects" and "nodes",
// rendered as they are) or a saved host scene (.kscn), with a "render"
// section in the description:
//
//   "render": {
//     "width": 320, "height": 240, "threads": 0,
//     "pixelSubdivs": 2, "lightSubdivs": 6, "gi": true, "giDepth": 2, "giRays": 16,
//     "maxRayDepth": 5, "seed": 0, "background": [0, 0, 0],
//     "frames": [0, 15], "motionBlur": {"duration": 1, "center": 0.5},
//     "camera": {"type": "pinhole", "position": [..], "target": [..], "up": [0, 0, 1], "fov": 45},
//               types "pinhole", "thinlens" ("aperture", "focusDistance"), "orthographic" ("fieldWidth"),
//               "physical" (a node of the physical camera's class, while its library is loaded);
//               or the name of a camera node; without one, the scene's first camera node
//               (a thin lens of the node's "Kalo_Aperture" property, focused at the target)
//     "lights": [{"type": "point", "position": [..], "color": [..], "intensity": 30, "shadows": true},
//                {"type": "dome", "color": [..], "intensity": 0.3, "subdivs": 6}],
//     "geometry": [{"type": "sphere", "center": [..], "radius": 1, "material": "name"},
//                  {"type": "quad", "corner": [..], "edge1": [..], "edge2": [..], "color": [..]},
//                  {"type": "box", "min": [..], "max": [..], "material": "name"},
//                  {"type": "mesh", "positions": [..], "faces": [..]}]
//   }
//
// Geometry entries become host nodes (a "Sphere" primitive, host meshes)
// before the render; each names a material of "objects" or gives a wire
// colour. The settings are the renderer's parameters (its settings block).
// The camera becomes a target camera node aiming at a target node (what
// its block cannot hold, in the camera node's "Kalo_" properties; a
// physical camera's node is of the class "KaloPhysicalCamera"), each
// light a node of the renderer's own light, "KaloLight", whose block holds
// the light's parameters ("exclude" as for any light). An output named
// .kscn saves the host scene the description became.
// "environment": "name" makes a texture map of "objects" the render's
// environment map: what every ray that leaves the scene sees.
// "exposureControl": "name" makes an exposure control (tone operator) of
// "objects" the scene's for the render.
// "elements": ["zdepth", "renderID", "normals"] adds render elements. The
// frames go through the renderer's frame buffer: the first EXR is its
// output file (every channel, with the frame's camera and information), the
// other images are saved from it, and each element is also saved beside
// every image. With several frames, each image name gets the frame number
// before its extension.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalohost/host.h"

#if KALO_HAVE_RENDERER
#include <nlohmann/json.hpp>

#include "krender/rendererclass.h"
#include "kutils/color.h"
#include "kutils/vector.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/assetmanagement.h"
#include "max/render/exposurecontrol.h"
#include "max/render/renderer.h"
#include "max/shading/imtl.h"
#endif

namespace {
using namespace kalohost;

#if KALO_HAVE_RENDERER
using nlohmann::json;

struct Failure {
  std::string what;
};

// Converting a double beyond float's range is undefined, so the range is
// checked on the double.
bool toFloat(const json& v, float& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return false;
  out = float(d);
  return true;
}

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

// Everything a render of one description holds; destroyed before the
// plug-ins are unloaded.
constexpr long long kMaxPixels = 8192LL * 8192LL;

struct RendererDeleter {
  void operator()(Renderer* r) const {
    if (r) r->DeleteThis();
  }
};

struct RenderJobState {
  // The renderer as the host makes it, from its class; read only through
  // the host's Renderer interface.
  std::unique_ptr<Renderer, RendererDeleter> renderer{
      static_cast<Renderer*>(KUtils::GetKaloRendererClassDesc()->Create(FALSE))};
  RendParams params;
  std::vector<TimeValue> frames{0};
  INode* cameraNode = nullptr;
  // Whether the renderer has render elements: channels of the image, each
  // also saved in a file of its own beside every image.
  bool elements = false;
  // The scene's exposure control while this render holds the scene.
  struct ExposureControl {
    ~ExposureControl() {
      if (set) GetToneOperatorInterface()->SetToneOperator(nullptr);
    }
    bool set = false;
  } exposure;
};

// The first camera node in tree order, or null.
INode* firstCameraNode(INode* node) {
  if (!node) return nullptr;
  for (int i = 0; i < node->NumberOfChildren(); i++) {
    INode* child = node->GetChildNode(i);
    if (!child) continue;
    ObjectState os = child->EvalWorldState(0);
    if (os.obj && os.obj->SuperClassID() == CAMERA_CLASS_ID) return child;
    if (INode* below = firstCameraNode(child)) return below;
  }
  return nullptr;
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
const char* const kCameraName = "<render camera>";
const char* const kCameraTargetName = "<render camera target>";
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

// The block of a physical camera ("KaloPhysicalCamera", of its own
// library) from the description's numbers: lengths of the lens in
// millimetres, distances in scene units, angles in degrees, the shutter in
// frames.
json physicalCameraParams(const json& cam, float targetDistance) {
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
                    {"shutterDuration", u"shutter_duration", nullptr, false},
                    {"shutterOffset", u"shutter_frame_offset", nullptr, false},
                    {"shutterPlacement", u"shutter_placement", nullptr, true},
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
    const int blades = b >= 0.0 && b <= 64.0 ? int(b) : -1;
    if (blades < 0 || blades == 1 || blades == 2) throw Failure{"\"blades\" is 0 (a round opening) or 3 to 64"};
    params["use_blades"] = blades != 0;
    if (blades != 0) params["blades_number"] = blades;
  }
  if (cam.contains("autoTilt")) {
    if (!cam["autoTilt"].is_number() && !cam["autoTilt"].is_boolean())
      throw Failure{"\"autoTilt\" must be true or false"};
    params["lens_tilt_auto"] =
        cam["autoTilt"].is_boolean() ? cam["autoTilt"].get<bool>() : cam["autoTilt"].get<double>() != 0.0;
  }
  // Clipping by one plane keeps the other out of the way.
  if (cam.contains("near") && !cam.contains("far")) params["clip_far"] = 1e18;
  if (cam.contains("far") && !cam.contains("near")) params["clip_near"] = 0.0;
  // The shutter open half its time before the frame unless placed.
  if (cam.contains("shutterDuration") && !cam.contains("shutterOffset"))
    params["shutter_frame_offset"] = -0.5 * double(float(params["shutter_duration"].get<double>()));
  if (cam.contains("exposure")) {
    const KUtils::Color e = col(cam, "exposure", KUtils::Color(1.0f));
    params["exposure_color"] = {e.r, e.g, e.b};
  }
  // A lens focused inside its focal length makes no image.
  const double mpu = num(cam, "metresPerUnit", 1.0, 1e-9, 1e9);
  const float focalMm = float(cam.contains("focalLength") ? params["focal_length"].get<double>() : 40.0);
  const float focus = cam.contains("focusDistance") ? float(params["focus_distance"].get<double>()) : targetDistance;
  if (!(double(focus) > double(focalMm) * 0.001 / mpu * 1.0001))
    throw Failure{"\"focusDistance\" must lie beyond the focal length"};
  return params;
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
    json params = physical ? physicalCameraParams(cam, std::sqrt(view))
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
        {{"name", kCameraName}, {"class", physical ? "KaloPhysicalCamera" : "TargetCamera"}, {"params", params}});
    doc["objects"].push_back({{"name", kCameraTargetName}, {"class", "Target"}});
    doc["nodes"].push_back(
        {{"name", kCameraTargetName}, {"object", kCameraTargetName}, {"position", {target.x, target.y, target.z}}});
    json node = {{"name", kCameraName},
                 {"object", kCameraName},
                 {"position", {pos.x, pos.y, pos.z}},
                 {"target", kCameraTargetName}};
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

// The renderer's verdict on each light the description made.
void checkLights(Renderer& renderer, Scene& scene, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    INode* node = scene.FindNode(MSTR::FromUTF8(name));
    std::string why;
    if (!node || !renderer.CheckLight(node, 0, why)) throw Failure{"the renderer's light class is missing"};
    if (!why.empty()) throw Failure{"a light's \"type\" or parameters: " + why};
  }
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

void setupRender(RenderJobState& r, Scene& scene, const json& rd) {
  r.params.width = integer(rd, "width", 320, 1, 16384);
  r.params.height = integer(rd, "height", 240, 1, 16384);
  // The image and its channels are held whole in memory.
  if ((long long)r.params.width * r.params.height > kMaxPixels)
    throw Failure{"the image of " + std::to_string(r.params.width) + " x " + std::to_string(r.params.height) +
                  " pixels is too large (at most " + std::to_string(kMaxPixels) + " pixels)"};
  // The render settings are the renderer's parameters, as the host's render
  // dialog sets them; each sets what it stands for in the renderer.
  auto set = [&](const char* name, const json& value) {
    const std::string e = SetParameter(scene, r.renderer.get(), name, value.dump());
    if (!e.empty()) throw Failure{std::string("the renderer's \"") + name + "\": " + e};
  };
  // 0: the worker count every plug-in uses (KALO_NUM_THREADS, the
  // process's processor affinity).
  set("system_numThreads", integer(rd, "threads", 0, 0, 1024));
  struct Setting {
    const char* key;
    const char* parameter;
    int lo, hi;
  } const settings[] = {{"pixelSubdivs", "fixedRate_subdivs", 1, 64},
                        {"lightSubdivs", "options_lightSubdivs", 0, 64},
                        {"giDepth", "dmcgi_depth", 0, 16},
                        {"giRays", "dmcgi_subdivs", 1, 4096},
                        {"maxRayDepth", "options_maxDepth", 0, 32},
                        {"seed", "dmc_seed", 0, 0x7fffffff}};
  for (const Setting& st : settings)
    if (rd.contains(st.key)) set(st.parameter, integer(rd, st.key, 0, st.lo, st.hi));
  if (rd.contains("gi")) set("gi_on", flag(rd, "gi", true));
  if (rd.contains("background")) {
    const KUtils::Color bg = col(rd, "background", KUtils::Color(0.0f));
    set("environment_bgColor", json::array({bg.r, bg.g, bg.b}));
  }

  // The camera: a camera node by name, else the scene's first camera node
  // (the description's own before the one its "camera" section made).
  if (rd.contains("camera") && rd["camera"].is_string()) {
    const std::string name = rd["camera"].get<std::string>();
    r.cameraNode = scene.FindNode(MSTR::FromUTF8(name));
    ObjectState os = r.cameraNode ? r.cameraNode->EvalWorldState(0) : ObjectState();
    if (!os.obj || os.obj->SuperClassID() != CAMERA_CLASS_ID)
      throw Failure{"\"camera\": no camera node is named \"" + name + "\""};
  } else if (rd.contains("camera")) {
    r.cameraNode = scene.FindNode(MSTR::FromUTF8(kCameraName));
  } else {
    r.cameraNode = firstCameraNode(scene.RootNodeIfAny());
  }

  if (rd.contains("environment")) {
    auto* map = rd["environment"].is_string()
                    ? dynamic_cast<Texmap*>(scene.Find(MSTR::FromUTF8(rd["environment"].get<std::string>())))
                    : nullptr;
    if (!map) throw Failure{"\"environment\" names a texture map of the scene"};
    r.params.envMap = map;
  }

  if (rd.contains("exposureControl")) {
    auto* op = rd["exposureControl"].is_string()
                   ? dynamic_cast<ToneOperator*>(scene.Find(MSTR::FromUTF8(rd["exposureControl"].get<std::string>())))
                   : nullptr;
    if (!op) throw Failure{"\"exposureControl\" names an exposure control of the scene"};
    GetToneOperatorInterface()->SetToneOperator(op);
    r.exposure.set = true;
  }

  if (rd.contains("elements")) {
    if (!rd["elements"].is_array() || rd["elements"].size() > 16)
      throw Failure{"\"elements\" must be an array of at most 16 render element names"};
    for (const json& e : rd["elements"]) {
      if (!e.is_string())
        throw Failure{"a render element is \"zdepth\", \"renderID\", \"normals\" or an element of the scene"};
      const std::string name = e.get<std::string>();
      // A render element of the scene by its name, else a built-in one.
      auto* own = dynamic_cast<ReferenceTarget*>(scene.Find(MSTR::FromUTF8(name)));
      if (!(own && r.renderer->AddRenderElement(own)) && !r.renderer->AddRenderElement(name))
        throw Failure{"a render element is \"zdepth\", \"renderID\", \"normals\" or an element of the scene"};
      r.elements = true;
    }
  }

  if (rd.contains("frames")) {
    if (!rd["frames"].is_array() || rd["frames"].empty() || rd["frames"].size() > 10000)
      throw Failure{"\"frames\" must be an array of 1 to 10000 frame numbers"};
    r.frames.clear();
    for (const json& f : rd["frames"]) {
      if (!f.is_number_integer() || std::llabs(f.get<long long>()) > 100000)
        throw Failure{"\"frames\" must hold frame numbers within 100000 of 0"};
      r.frames.push_back(TimeValue(f.get<long long>()) * GetTicksPerFrame());
    }
  }
  r.params.frameDur = GetTicksPerFrame();
  if (rd.contains("motionBlur")) {
    const json& mb = section(rd, "motionBlur", "\"motionBlur\"");
    set("moblur_on", flag(mb, "on", true));
    set("moblur_duration", num(mb, "duration", 0.5, 0.0, 100.0));
    set("moblur_intervalCenter", num(mb, "center", 0.5, 0.0, 1.0));
  }
}

// The folders an image write made, removed again when the write fails so
// that a failure leaves the disk as it was. Only folders this write made
// are removed, deepest first, and only while empty (another process may
// have put something in one meanwhile).
class MadeFolders {
 public:
  ~MadeFolders() {
    if (keep) return;
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  }
  // Makes the folders above `path` that are missing; false when one cannot
  // be made or a part of the path is no folder.
  bool makeParentsOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      errno = ENOTDIR;
      return false;
    }
    if (!makeParentsOf(dir)) return false;
    if (mkdir(dir.c_str(), 0777) == 0) {
      made.push_back(dir);
      return true;
    }
    // Another process may make it at the same moment.
    return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  void commit() { keep = true; }

 private:
  std::vector<std::string> made;
  bool keep = false;
};

bool endsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

int renderDescription(const std::string& folder, const std::string& scenePath, const std::vector<std::string>& outputs,
                      bool quiet) {
  // Refused before the plug-ins load and the render runs, not after.
  std::vector<std::string> images, saves;
  for (const std::string& out : outputs) {
    if (endsWith(out, ".kscn")) {
      saves.push_back(out);
      continue;
    }
    if (!endsWith(out, ".png") && !endsWith(out, ".exr")) {
      std::fprintf(stderr, "kalohost: unknown image type of \"%s\" (use .exr or .png, or .kscn for the scene)\n",
                   out.c_str());
      return 1;
    }
    images.push_back(out);
  }
  // The renderer is the host's current renderer before any plug-in loads,
  // as it is in the host: plug-ins find its progress callback through it.
  if (!KUtils::RegisterKaloRenderer()) std::fprintf(stderr, "kalohost: the renderer could not be registered\n");
  PluginLoader loader;
  std::vector<std::string> messages;
  loader.LoadFolder(folder, messages);
  for (const auto& m : messages)
    if (m.find("built for another host version") == std::string::npos)
      std::fprintf(stderr, "kalohost: %s\n", m.c_str());
  // The scene holds objects of the plug-ins: it is gone, on every path,
  // before they are unloaded.
  const int rc = [&]() -> int {
    std::string text;
    if (const std::string err = ReadFile(scenePath, text); !err.empty()) {
      std::fprintf(stderr, "kalohost: %s\n", err.c_str());
      return 1;
    }
    // Files the scene names (IES profiles, maps) are found beside it, as
    // the host finds a scene's assets in its folder.
    {
      char* real = realpath(scenePath.c_str(), nullptr);
      std::string dir = real ? real : scenePath;
      std::free(real);
      const size_t slash = dir.find_last_of('/');
      dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
      IFileResolutionManager::GetInstance()->SetSceneFolder(MSTR::FromUTF8(dir));
    }
    const bool saved = endsWith(scenePath, ".kscn");
    // Refused before it is parsed: the description is copied and written
    // out again below, each a walk as deep as it nests.
    if (const std::string deep = saved ? std::string() : CheckDescriptionNesting(text); !deep.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), deep.c_str());
      return 1;
    }
    json doc = saved ? json::object() : json::parse(text, nullptr, false);
    Scene hostScene;
    auto state = std::make_unique<RenderJobState>();
    try {
      std::string err;
      if (saved) {
        err = LoadScene(hostScene, scenePath);
        doc = json::object();
      } else if (doc.is_discarded()) {
        err = "the scene description is not valid JSON";
      } else if (!doc.is_object() || !doc.contains("render") || !doc["render"].is_object()) {
        err = "the description has no \"render\" section";
      } else {
        if (!doc.contains("objects")) doc["objects"] = json::array();
        geometryToNodes(doc);
        const std::vector<std::string> lights = camerasAndLightsToNodes(doc);
        json normals = doc.contains("<normals>") ? doc["<normals>"] : json::object();
        doc.erase("<normals>");
        err = BuildScene(hostScene, doc.dump());
        if (err.empty()) {
          applyNormals(hostScene, normals);
          checkLights(*state->renderer, hostScene, lights);
        }
      }
      if (!err.empty()) throw Failure{err};
      setupRender(*state, hostScene, saved ? json::object() : doc["render"]);
      // The host scene the description became, as the render sees it.
      for (const std::string& path : saves) {
        if (const std::string e = SaveScene(hostScene, path); !e.empty()) throw Failure{e};
        if (!quiet) std::printf("  saved %s\n", path.c_str());
      }
    } catch (Failure& f) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), f.what.c_str());
      return 1;
    } catch (std::exception& e) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), e.what());
      return 1;
    }
    int rc = 0;
    Renderer& renderer = *state->renderer;
    renderer.BeginMessages(19998);
    // The render is the suite's renderer's, told to the plug-ins as the
    // host tells them (helpers made before the scene is read, taken away
    // after).
    Interface* ip = GetCOREInterface();
    ClassDesc* previousRenderer = ip->GetCurrentRendererClassDesc();
    ip->SetCurrentRendererClassDesc(KUtils::GetKaloRendererClassDesc());
    BroadcastNotification(NOTIFY_PRE_RENDER, &state->params);
    try {
      if (!renderer.Open(hostScene.RootNode(), state->cameraNode, nullptr, state->params, nullptr)) {
        std::fprintf(stderr, "kalohost: %s: the render failed\n", scenePath.c_str());
        rc = 1;
      }
      for (std::size_t fi = 0; rc == 0 && fi < state->frames.size(); fi++) {
        FrameRendParams frp;
        const TimeValue t = state->frames[fi];
        // The frame's files: with several frames each name gets the frame
        // number before its extension. Their folders are made first and
        // removed again when the frame writes nothing.
        std::vector<std::string> names;
        for (const std::string& base : images) {
          std::string img = base;
          if (state->frames.size() > 1) {
            char num[32];
            std::snprintf(num, sizeof num, "_%04d", int(t / GetTicksPerFrame()));
            const std::size_t dot = base.find_last_of('.');
            img = base.substr(0, dot) + num + base.substr(dot);
          }
          names.push_back(img);
        }
        MadeFolders folders;
        for (const std::string& img : names)
          if (!folders.makeParentsOf(img)) {
            std::fprintf(stderr, "kalohost: cannot make the folder of %s: %s\n", img.c_str(), std::strerror(errno));
            rc = 1;
          }
        if (rc) break;
        renderer.SetOutputFiles(names, state->elements);
        if (!renderer.Render(t, nullptr, frp, nullptr)) {
          std::fprintf(stderr, "kalohost: %s: the render failed\n", scenePath.c_str());
          rc = 1;
          break;
        }
        const RenderStatistics st = renderer.GetStatistics();
        std::printf("rendered %s: %d x %d on %d thread(s) in %.3f s\n", scenePath.c_str(), state->params.width,
                    state->params.height, st.threads, st.seconds);
        std::printf("  %llu camera samples (%d per pixel), %llu rays (%llu shadow, %llu GI), %.2f Mrays/s\n",
                    st.cameraSamples, st.samplesPerPixel, st.rays, st.shadowRays, st.giRays,
                    st.seconds > 0 ? double(st.rays) / st.seconds * 1e-6 : 0.0);
        const RenderFilesReport output = renderer.GetFilesReport();
        for (const std::string& why : output.errors) std::fprintf(stderr, "kalohost: %s\n", why.c_str());
        if (!output.errors.empty()) rc = 1;
        if (!output.written.empty()) folders.commit();
        if (!quiet)
          for (const std::string& img : output.written) std::printf("  wrote %s\n", img.c_str());
        if (output.badValues > 0)
          std::fprintf(stderr, "kalohost: %s: %lld colour values of frame %d are below 0 or no number\n",
                       scenePath.c_str(), output.badValues, int(t / GetTicksPerFrame()));
      }
    } catch (Failure& f) {
      std::fprintf(stderr, "kalohost: %s: %s\n", scenePath.c_str(), f.what.c_str());
      rc = 1;
    } catch (std::exception& e) {
      // Out of memory or a value the checks above let through: a message, not an abort.
      std::fprintf(stderr, "kalohost: %s: the render failed: %s\n", scenePath.c_str(), e.what());
      rc = 1;
    }
    renderer.Close(nullptr);
    BroadcastNotification(NOTIFY_POST_RENDER, &state->params);
    ip->SetCurrentRendererClassDesc(previousRenderer);
    renderer.EndMessages();
    state.reset();
    return rc;
  }();
  loader.UnloadAll();
  KUtils::UnregisterKaloRenderer();
  return rc;
}
#endif

}  // namespace

// `render [FOLDER] SCENE -o IMAGE [-o IMAGE ...]`
int renderCommand(int argc, char** argv, const char* defaultFolder) {
#if KALO_HAVE_RENDERER
  std::vector<std::string> positional, images;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kalohost: -o needs an image file name\n");
        return 2;
      }
      images.push_back(argv[++i]);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2 || images.empty()) {
    std::fprintf(stderr, "usage: kalohost%d render [FOLDER] SCENE.json -o IMAGE.png|.exr|SCENE.kscn ...\n",
                 KALO_HOST_VERSION);
    return 2;
  }
  std::string folder = positional.size() == 2 ? positional[0] : defaultFolder;
  return renderDescription(folder, positional.back(), images, false);
#else
  (void)argc;
  (void)argv;
  (void)defaultFolder;
  std::fprintf(stderr, "kalohost: this build has no renderer\n");
  return 1;
#endif
}

// The demo's picture: the renderer's demo scene to out/.
int renderDemo(const char* folder) {
#if KALO_HAVE_RENDERER && defined(KALO_RENDER_DEMO_SCENE)
  std::printf("Renderer stand-in demo\n");
  return renderDescription(folder, KALO_RENDER_DEMO_SCENE, {"out/renderer_demo.png", "out/renderer_demo.exr"}, false);
#else
  (void)folder;
  return 0;
#endif
}
