// The light meter's measurement: a temporary plane with one vertex per grid
// point is baked three times with its normals tilted three ways (the light
// and its direction) and once with every light off under an overcast sky
// (the daylight factor). Whatever happens, the scene is left as it was:
// the lights, the exposure control, the selection and undo recording.
#include <cmath>
#include <vector>

#include "hostcontrols/hosthelpers.h"
#include "lightmeter.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/bake.h"
#include "max/render/bitmapmanager.h"
#include "max/render/exposurecontrol.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/imtl.h"
#include "win32/ui.h"

namespace KaloLightMeter {

namespace {

BakeService* theService = nullptr;

// A setting of a host object by its parameter's internal name, at time 0;
// an object without such a parameter keeps its settings.
void setByName(ReferenceMaker* object, const MCHAR* name, int value) {
  IParamBlock2* block = nullptr;
  int id = -1;
  if (object && findParamBlockParam(name, object, block, id)) block->SetValue(ParamID(id), 0, value);
}
void setByName(ReferenceMaker* object, const MCHAR* name, Texmap* value) {
  IParamBlock2* block = nullptr;
  int id = -1;
  if (object && findParamBlockParam(name, object, block, id)) block->SetValue(ParamID(id), 0, value);
}

// The host's render to texture with a private instance of the Kalo
// renderer: the plane node bakes into the renderer's total and direct
// light elements.
class HostBake : public BakeService {
 public:
  bool open(int w, int l) override {
    Interface* ip = GetCOREInterface();
    renderer =
        dynamic_cast<Renderer*>(static_cast<Animatable*>(ip->CreateInstance(RENDERER_CLASS_ID, kRendererClassId)));
    if (!renderer) return false;
    width = w;
    length = l;
    prepared = nullptr;
    skySet = false;
    BitmapInfo info;
    info.SetType(BMM_FLOAT_RGBA_32);
    info.SetWidth(w);
    info.SetHeight(l);
    info.SetFlags(MAP_HAS_ALPHA);
    info.SetCustomFlag(0);
    target = TheManager->Create(&info);
    const struct {
      const MCHAR* name;
      int value;
    } settings[] = {{u"imageSampler_type", 0},
                    {u"fixedRate_subdivs", 10},
                    {u"gi_on", 1},
                    {u"gi_primary_type", 2},
                    {u"gi_secondary_type", 2},
                    {u"dmcgi_subdivs", 100},
                    {u"dmcgi_depth", 100},
                    {u"options_probabilisticLights", 0},
                    {u"output_on", 0},
                    {u"options_maxRayIntensity_on", 0},
                    {u"caustics_on", 1}};
    for (const auto& s : settings) setByName(renderer, s.name, s.value);
    return true;
  }

  bool bake(INode* plane, TimeValue t, bool daylight, std::vector<float>& total, std::vector<float>& direct) override {
    Interface* ip = GetCOREInterface();
    if (!renderer || !plane) return false;
    auto* props = static_cast<INodeBakeProperties*>(plane->GetInterface(NODE_BAKE_PROPERTIES_INTERFACE));
    if (!props) return false;
    if (prepared != plane) {
      props->SetBakeEnabled(TRUE);
      elements.clear();
      const Class_ID kinds[] = {kBakeTotalClassId, kBakeDirectClassId};
      for (const Class_ID& id : kinds) {
        auto* e =
            dynamic_cast<MaxBakeElement*>(static_cast<Animatable*>(ip->CreateInstance(BAKE_ELEMENT_CLASS_ID, id)));
        if (e)
          if (IParamBlock2* pb = e->GetParamBlock(0)) pb->SetValue(ParamID(8), t, 0);
        elements.push_back(e);
      }
      for (MaxBakeElement* e : elements)
        if (e) props->AddBakeElement(e);
      prepared = plane;
    }
    if (daylight && !skySet) {
      skySet = true;
      auto* sky = dynamic_cast<Texmap*>(static_cast<Animatable*>(ip->CreateInstance(TEXMAP_CLASS_ID, kSkyClassId)));
      setByName(renderer, u"environment_gi_on", 1);
      setByName(renderer, u"environment_gi_map_on", 1);
      setByName(renderer, u"environment_gi_map", sky);
      setByName(sky, u"manual_sun_node", 1);
      setByName(sky, u"sky_model", 2);
    }
    RendParams rp;
    ip->SetupRendParams(rp, nullptr, RENDTYPE_BAKE_SEL);
    rp.width = width;
    rp.height = length;
    ViewParams view;
    view.prevAffineTM.IdentityMatrix();
    view.affineTM.IdentityMatrix();
    view.projType = PROJ_PERSPECTIVE;
    view.hither = 0.1f;
    view.yon = 1000000.0f;
    view.distance = 0.0f;
    view.zoom = 0.0f;
    view.fov = 1.0f;
    view.nearRange = view.farRange = 0.0f;
    FrameRendParams frp;
    frp.frameDuration = 1.0f;
    frp.ambient = Color(0.0f, 0.0f, 0.0f);
    frp.background = Color(0.0f, 0.0f, 0.0f);
    if (!renderer->Open(ip->GetRootNode(), nullptr, &view, rp, nullptr, nullptr, 0, nullptr)) return false;
    const int rendered = renderer->Render(t, target, frp, nullptr, nullptr, nullptr);
    // Each element's image as texels, row 0 at the top; an element without
    // one leaves its texels empty.
    auto read = [&](MaxBakeElement* e, std::vector<float>& out) {
      ManagedBitmap* image = e ? e->GetOutputBitmap() : nullptr;
      if (!image || image->PixelWidth() != width || image->PixelHeight() != length) return;
      out.assign(std::size_t(width) * std::size_t(length) * 4, 0.0f);
      std::vector<BMM_Color_fl> row(static_cast<std::size_t>(width));
      for (int y = 0; y < length; y++) {
        image->GetLinearPixels(0, y, width, row.data());
        for (int x = 0; x < width; x++) {
          float* p = &out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
          p[0] = row[std::size_t(x)].r;
          p[1] = row[std::size_t(x)].g;
          p[2] = row[std::size_t(x)].b;
          p[3] = row[std::size_t(x)].a;
        }
      }
    };
    if (rendered) {
      read(elements.size() > 0 ? elements[0] : nullptr, total);
      read(elements.size() > 1 ? elements[1] : nullptr, direct);
    }
    renderer->Close(nullptr, nullptr);
    return rendered != 0;
  }

  void close() override {
    if (target) target->DeleteThis();
    target = nullptr;
    if (renderer) renderer->DeleteThis();
    renderer = nullptr;
    elements.clear();
    prepared = nullptr;
  }

 private:
  Renderer* renderer = nullptr;
  ManagedBitmap* target = nullptr;
  std::vector<MaxBakeElement*> elements;
  INode* prepared = nullptr;
  bool skySet = false;
  int width = 0, length = 0;
} theHostBake;

// Undo recording stays off while the measurement runs.
struct HoldSuspended {
  HoldSuspended() { theHold.Suspend(); }
  ~HoldSuspended() { theHold.Resume(); }
};

// R + G + B of each texel of an image of w x l texels (row 0 at the top),
// by grid point: texel row y fills grid row l - 1 - y.
bool gridSums(const std::vector<float>& image, int w, int l, std::vector<double>& out) {
  if (image.size() != std::size_t(w) * std::size_t(l) * 4) return false;
  out.assign(std::size_t(w) * std::size_t(l), 0.0);
  for (int y = 0; y < l; y++)
    for (int x = 0; x < w; x++) {
      const float* p = &image[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      out[std::size_t(l - 1 - y) * std::size_t(w) + std::size_t(x)] = double(p[0] + p[1] + p[2]);
    }
  return true;
}

}  // namespace

void setBakeService(BakeService* service) { theService = service; }
BakeService* bakeService() { return theService; }

void transposeMatrix3x3(float m[9]) {
  std::swap(m[1], m[3]);
  std::swap(m[2], m[6]);
  std::swap(m[5], m[7]);
}

void invertMatrix3x3(float m[9]) {
  const double a00 = m[0], a01 = m[1], a02 = m[2], a10 = m[3], a11 = m[4], a12 = m[5], a20 = m[6], a21 = m[7],
               a22 = m[8];
  const double det = (a01 * a12 - a11 * a02) * a20 + (a10 * a02 - a12 * a00) * a21 + (a11 * a00 - a01 * a10) * a22;
  m[0] = float((a11 * a22 - a12 * a21) / det);
  m[1] = float((a02 * a21 - a01 * a22) / det);
  m[2] = float((a01 * a12 - a02 * a11) / det);
  m[3] = float((a12 * a20 - a10 * a22) / det);
  m[4] = float((a00 * a22 - a02 * a20) / det);
  m[5] = float((a02 * a10 - a00 * a12) / det);
  m[6] = float((a10 * a21 - a11 * a20) / det);
  m[7] = float((a01 * a20 - a00 * a21) / det);
  m[8] = float((a00 * a11 - a01 * a10) / det);
}

void LightMeter::calculate(INode* meterNode) {
  Interface* ip = GetCOREInterface();
  ClassDesc* current = ip->GetCurrentRendererClassDesc();
  if (!current || current->ClassID() != kRendererClassId) {
    MessageBoxW(nullptr, u"No Kalo renderer found", u"KaloLightMeter", MB_OK);
    return;
  }
  if (!meterNode || !pblock2) return;
  HoldSuspended hold;
  BakeService* service = theService ? theService : &theHostBake;
  if (!service->open(pblock2->GetInt(kWsegs), pblock2->GetInt(kLsegs))) return;
  struct Closed {
    BakeService* s;
    ~Closed() { s->close(); }
  } closed{service};
  const TimeValue t = ip->GetTime();
  IParamBlock2* pb = pblock2;
  const int w = pb->GetInt(kWsegs), l = pb->GetInt(kLsegs);
  const std::size_t n = std::size_t(w) * std::size_t(l);

  // The plane: half a cell larger than the grid on every side, so that
  // the centres of a w x l image lie on the grid points.
  auto* plane =
      dynamic_cast<RendPlane*>(static_cast<Animatable*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, kPlaneClassId)));
  if (!plane) return;
  plane->width = pb->GetFloat(kWidth, t) * float(w) / float(w - 1);
  plane->length = pb->GetFloat(kLength, t) * float(l) / float(l - 1);
  plane->wsegs = w;
  plane->lsegs = l;
  INode* firstSelected = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
  INode* planeNode = ip->CreateObjectNode(plane);
  planeNode->SetNodeTM(t, meterNode->GetObjectTM(t));
  if (auto* mtl =
          dynamic_cast<Mtl*>(static_cast<Animatable*>(ip->CreateInstance(MATERIAL_CLASS_ID, kRendererMtlClassId))))
    planeNode->SetMtl(mtl);
  planeNode->SetVisibility(t, 1.0f);
  ip->SelectNode(planeNode, 1);
  plane->BuildMesh(t);

  // The exposure control maps nothing of the bake; its scale gives the
  // baked colours their physical unit.
  ToneOperator* exposure = GetToneOperatorInterface()->GetToneOperator();
  float s0 = DEFAULT_PHYSICAL_UNIT;
  bool wasActive = false;
  if (exposure) {
    Interval valid = FOREVER;
    s0 = exposure->GetPhysicalUnit(t, valid);
    wasActive = exposure->Active(t) != FALSE;
    exposure->SetActive(false, t);
  }
  const double s = double(s0) / 3.0;

  const float tilt = 0.05f;
  const Point3 dirs[3] = {Point3(0.0f, 0.0f, 1.0f), Point3(std::sin(tilt), 0.0f, std::cos(tilt)),
                          Point3(0.0f, std::sin(tilt), std::cos(tilt))};
  // value[q][k]: q total, direct, indirect; k the measuring direction.
  std::vector<double> value[3][3];
  for (auto& q : value)
    for (auto& k : q) k.assign(n, 0.0);
  std::vector<double> daylight(n, 0.0);
  bool ok = true;
  std::vector<float> total, direct;
  for (int k = 0; k < 3 && ok; k++) {
    plane->setVertexNormals(dirs[k]);
    total.clear();
    direct.clear();
    if (!service->bake(planeNode, t, false, total, direct)) {
      ok = false;
      break;
    }
    std::vector<double> tot, dir;
    // An element without an image leaves this bake's values at 0.
    if (gridSums(total, w, l, tot) && gridSums(direct, w, l, dir))
      for (std::size_t i = 0; i < n; i++) {
        value[0][k][i] = tot[i];
        value[1][k][i] = dir[i];
        value[2][k][i] = tot[i] - dir[i];
      }
  }
  if (ok) {
    // Every light that is on goes off for the daylight bake, and on again.
    std::vector<LightObject*> turnedOff;
    Tab<INode*> nodes;
    collectNodesByClass(nodes);
    for (int i = 0; i < nodes.Count(); i++) {
      Object* base = nodes[i] ? nodes[i]->FindBaseObject() : nullptr;
      auto* light = base && base->SuperClassID() == LIGHT_CLASS_ID ? dynamic_cast<LightObject*>(base) : nullptr;
      if (light && light->GetUseLight()) {
        light->SetUseLight(FALSE);
        turnedOff.push_back(light);
      }
    }
    total.clear();
    direct.clear();
    if (!service->bake(planeNode, ip->GetTime(), true, total, direct)) ok = false;
    std::vector<double> tot;
    if (ok && gridSums(total, w, l, tot))
      for (std::size_t i = 0; i < n; i++) daylight[i] = 100.0 * s * tot[i] / 25000.0;
    for (LightObject* light : turnedOff) light->SetUseLight(TRUE);
  }
  if (exposure) exposure->SetActive(wasActive, t);

  if (ok) {
    // The results, all at once: a failed measurement keeps the last.
    pb->SetValue(kNodeName, 0, meterNode->GetName());
    const ParamID lists[] = {kTotal, kDirect, kIndirect, kTotalDir, kDirectDir, kIndirectDir, kDaylight};
    for (ParamID id : lists) pb->SetCount(id, int(n));
    // D v = p for the three directions: v = (D^T)^-1 ... as rows.
    float m[9] = {dirs[0].x, dirs[0].y, dirs[0].z, dirs[1].x, dirs[1].y, dirs[1].z, dirs[2].x, dirs[2].y, dirs[2].z};
    transposeMatrix3x3(m);
    invertMatrix3x3(m);
    Matrix3 solve;
    solve.SetRow(0, Point3(m[0], m[1], m[2]));
    solve.SetRow(1, Point3(m[3], m[4], m[5]));
    solve.SetRow(2, Point3(m[6], m[7], m[8]));
    solve.SetTrans(Point3(0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < n; i++) {
      for (int q = 0; q < 3; q++) {
        pb->SetValue(ParamID(kTotal + q), t, float(s * value[q][0][i]), int(i));
        const Point3 p = Point3(float(value[q][0][i]), float(value[q][1][i]), float(value[q][2][i]));
        pb->SetValue(ParamID(kTotalDir + q), t, Normalize(solve.VectorTransform(p)), int(i));
      }
      pb->SetValue(kDaylight, t, float(daylight[i]), int(i));
    }
  }

  planeNode->Delete(t, FALSE);
  if (firstSelected)
    ip->SelectNode(firstSelected, 1);
  else
    ip->ClearNodeSelection(FALSE);
  ip->RedrawViews(t);
}

}  // namespace KaloLightMeter
