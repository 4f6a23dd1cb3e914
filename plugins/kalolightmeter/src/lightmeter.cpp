// The light meter object: its block, grid mesh, box, display and the
// script interface.
#include "lightmeter.h"

#include <cmath>
#include <cstdio>

#include "hostentry/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/scene/instancemgr.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"

namespace KaloLightMeter {

namespace {

// Turns the settings in a meter's parameter block into a grid of points, builds a mesh from them,
// and draws the grid, an arrow and the measured results in a viewport. Point i, mesh vertex i and
// entry i of a result list are the same place, and the drawing relies on that shared order. A
// change in the block marks the mesh stale, while script and the rollout's button both reach
// calculate with a node of their own choosing. The objects at namespace scope refer to one
// another, so their order of definition matters.
class MeterDesc : public KaloHostEntry::SkeletonClassDesc<LightMeter> {};
class PlaneDesc : public KaloHostEntry::SkeletonClassDesc<RendPlane> {};
MeterDesc theMeterDesc;
PlaneDesc thePlaneDesc;

// The rollout's procedure: the two buttons act on the meter the rollout
// shows.
class LightMeterDlgProc : public ParamMap2UserDlgProc {
 public:
  // The meter is found through the block behind the rollout. The cast gives null when the owner is
  // of another class, and the buttons then do nothing.
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    LightMeter* meter =
        map && map->GetParamBlock() ? dynamic_cast<LightMeter*>(map->GetParamBlock()->GetOwner()) : nullptr;
    if (msg == 0x110) {  // WM_INITDIALOG
      if (meter) meter->updateDisplayControls();
      return TRUE;
    }
    if (msg != 0x111) return FALSE;  // WM_COMMAND
    // The low word of wParam is the control's id; the high word, the notification code, is
    // dropped.
    const int id = int(wParam & 0xFFFF);
    if (meter && id == 1014) {
      Interface* ip = GetCOREInterface();
      // Uses the first selected node, or null when nothing is selected. Script's Calculate looks
      // the node up from the object instead.
      meter->calculate(ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr);
    }
    if (meter && id == 1015) meter->saveCSVWithDialog();
    return TRUE;
  }
  // The one instance is static, so a request to delete it must do nothing.
  void DeleteThis() override {}
} theDlgProc;

KaloComponents::CBaseComponent::MinMaxConstrain theMinMax(kMin, kMax);

void declare(ParamBlockDesc2& b) {
  b.rollout(101, 0, 0, 0, &theDlgProc);
  auto flag = [&](ParamID id, const MCHAR* name, int def, int ctrl) {
    b.param<TYPE_BOOL>(id, name, 0, 0).def(def).ui(TYPE_SINGLECHEKBOX, {ctrl});
  };
  // Returns the parameter being declared so that min and max can chain their accessor onto it.
  auto real = [&](ParamID id, const MCHAR* name, double def, int edit, int spin) {
    return b.param<TYPE_FLOAT>(id, name, 0, 0)
        .def(def)
        .range(0.0, 10000000.0)
        .ui(TYPE_SPINNER, {edit, spin})
        .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  };
  // The lower limit is 2 because one grid cell needs two points each way; buildGridMesh makes
  // nothing for fewer.
  auto whole = [&](ParamID id, const MCHAR* name, int def, int edit, int spin) {
    b.param<TYPE_INT>(id, name, 0, 0)
        .def(def)
        .range(2, 1000)
        .ui(TYPE_SPINNER, {edit, spin})
        .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  };
  flag(kActive, u"active", TRUE, 1008);
  real(kWidth, u"width", 0.0, 1000, 1002);
  real(kLength, u"length", 0.0, 1001, 1003);
  whole(kWsegs, u"wsegs", 3, 1004, 1006);
  whole(kLsegs, u"lsegs", 3, 1005, 1007);
  flag(kOrient, u"orient", TRUE, 1009);
  flag(kColors, u"colors", TRUE, 1010);
  flag(kText, u"text", TRUE, 1011);
  flag(kLog, u"log", FALSE, 1019);
  real(kMin, u"min", 0.0, 1012, 1017).accessor(&theMinMax);
  real(kMax, u"max", 10000.0, 1016, 1018).accessor(&theMinMax);
  // Display adds the chosen value to kTotal and kTotalDir, so the values must keep the order of
  // DisplayValue.
  b.param<TYPE_INT>(kDispValue, u"dispvalue", 0, 0).def(0).ui(TYPE_INTLISTBOX, {1013}).items({201, 202, 203, 204});
  // The lists start empty: a new 3 x 3 meter has 0 values against 9 points, so resultsValid is
  // false and plain grid lines are drawn.
  for (auto [id, name] :
       {std::pair{kTotal, u"total"}, {kDirect, u"direct"}, {kIndirect, u"indirect"}, {kDaylight, u"daylight"}})
    b.param<TYPE_FLOAT_TAB>(id, name, 0, 0).tabSize(0);
  for (auto [id, name] :
       {std::pair{kTotalDir, u"total_dir"}, {kDirectDir, u"direct_dir"}, {kIndirectDir, u"indirect_dir"}})
    b.param<TYPE_POINT3_TAB>(id, name, 0, 0).tabSize(0);
  b.param<TYPE_STRING>(kNodeName, nullptr, 0, 0).def(u"");
}

// Refers to theMeterDesc and, through declare, to theDlgProc and theMinMax, so it is defined after
// all three.
ParamBlockDesc2 theBlock(1, u"LightMeterPB", 0, &theMeterDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

// The script interface's description, an object of the library made as it
// loads, beside the class it belongs to (the host's script finds a light
// meter's interface by name through the class), and gone with the library.
FPInterfaceDesc theInterfaceDesc(kMeterInterface, u"KaloLightMeterMixinInterface", 0, &theMeterDesc, FP_MIXIN);

// Adds the functions from a constructor, so they are in place once the library has loaded. It has
// to stay below theInterfaceDesc, which must be constructed first. The ids 0 and 1 are those
// tested in _dispatch_fn.
struct InterfaceFunctions {
  InterfaceFunctions() {
    theInterfaceDesc.AppendFunction(0, u"Calculate", TYPE_VOID);
    FPFunctionDef& save = theInterfaceDesc.AppendFunction(1, u"SaveCSV", TYPE_VOID);
    FPParamDef file;
    file.internal_name = u"filename";
    file.type = TYPE_STRING;
    save.params.push_back(file);
  }
} theInterfaceFunctions;

Point3 lerp(const Point3& a, const Point3& b, float f) { return a * (1.0f - f) + b * f; }

}  // namespace

// The column is the remainder and the row the quotient of i by w, and the grid is centred on the
// origin. For i = 5 in a 3 x 4 grid of extent 4 x 3, the column is 2, the row 1 and the steps 2
// and 1, which gives (2, -0.5, 0). A side with fewer than two points gets step 0 instead of a
// division by zero.
Point3 gridPoint(int i, int w, int l, float W, float L) {
  const int c = w > 0 ? i % w : 0, r = w > 0 ? i / w : 0;
  const float dx = w > 1 ? W / float(w - 1) : 0.0f, dy = l > 1 ? L / float(l - 1) : 0.0f;
  return Point3(float(c) * dx - W / 2.0f, float(r) * dy - L / 2.0f, 0.0f);
}

// Maps the value to u, 0 at the minimum and 1 at the maximum, then to a place on the five-colour
// ramp. With limits 0 and 10000 on the linear scale, 2500 gives u = 0.25 and s = 1.5, halfway from
// blue to green: (0, 0.5, 0.5). Daylight is a percentage and uses neither the limits nor the log
// switch.
Point3 displayColor(float value, int dispValue, bool logScale, float minValue, float maxValue) {
  static const Point3 ramp[5] = {Point3(0, 0, 0), Point3(0, 0, 1), Point3(0, 1, 0), Point3(1, 0, 0), Point3(1, 1, 1)};
  double u;
  if (dispValue == kShowDaylight) {
    u = double(value) * 0.01;
  } else if (logScale) {
    // A lower limit of 0 has no logarithm, so the scale starts no lower than a ten-thousandth of
    // the maximum. With limits 0 and 10000, m is 1 and a value of 100 lands at u = 0.5, green.
    const double m = std::fmax(double(minValue), double(maxValue) / 10000.0);
    // A value (or a scale) that has no logarithm shows as the lowest.
    u = value > 0.0f && m > 0.0 && maxValue > m ? std::log(double(value) / m) / std::log(double(maxValue) / m) : -1.0;
  } else {
    const double span = double(maxValue) - double(minValue);
    // No range: below it blue, at or above it red.
    u = span > 0.0 ? (double(value) - minValue) / span : (value < minValue ? 0.0 : 1.0);
  }
  // Must come before the conversion to int. Positive infinity becomes 2 and ends white; NaN fails
  // the comparison, becomes -1 and ends black.
  if (!std::isfinite(u)) u = u > 0.0 ? 2.0 : -1.0;
  const double s = 2.0 * u + 1.0;
  const double k = std::floor(s);
  if (k < 0.0) return ramp[0];
  if (k > 3.0) return ramp[4];
  // k is 0 to 3 here, so i + 1 stays inside the ramp.
  const int i = int(k);
  return lerp(ramp[i], ramp[i + 1], float(s - k));
}

// Writes w * l vertices in gridPoint order and two triangles per cell, with texture coordinates
// from 0 to 1 across the grid. Below 2 x 2 it returns and leaves the component's mesh as it was.
void buildGridMesh(KaloComponents::CBaseComponent& c, int w, int l, float W, float L) {
  if (w < 2 || l < 2) return;
  Tab<Point3> verts;
  Tab<KaloComponents::MeshFace> faces;
  const int n = w * l;
  verts.SetCount(n);
  for (int i = 0; i < n; i++) verts[i] = gridPoint(i, w, l, W, L);
  faces.SetCount(2 * (w - 1) * (l - 1));
  for (int q = 0; q < (w - 1) * (l - 1); q++) {
    const int col = q % (w - 1), row = q / (w - 1);
    // The cell's first corner. For w = 3 and q = 3, column 1 and row 1 give a = 4, and the
    // triangles are 4, 5, 8 and 4, 8, 7. Their shared diagonal, 4 to 8, is the edge left hidden.
    const DWORD a = DWORD(row * w + col);
    // First two edges visible, then the second and third.
    faces[2 * q] = {{a, a + 1, a + DWORD(w) + 1}, 1, EDGE_A | EDGE_B};
    faces[2 * q + 1] = {{a, a + DWORD(w) + 1, a + DWORD(w)}, 1, EDGE_B | EDGE_C};
  }
  c.setMeshFromArrays(verts, faces);
  Mesh& mesh = c.mesh;
  mesh.setNumTVerts(n);
  for (int i = 0; i < n; i++) mesh.setTVert(i, float(i % w) / float(w - 1), float(i / w) / float(l - 1), 0.0f);
  // Texture vertices have the same order as mesh vertices, so each texture face can reuse its
  // face's indices.
  mesh.setNumTVFaces(mesh.getNumFaces());
  for (int f = 0; f < mesh.getNumFaces(); f++)
    mesh.tvFace[f] = TVFace(mesh.faces[f].v[0], mesh.faces[f].v[1], mesh.faces[f].v[2]);
}

FPInterfaceDesc* KaloLightMeterFPInterface::GetDesc() { return &theInterfaceDesc; }

// Runs the script function with the given id. When saving fails, the reason is handed back as the
// result along with the failure status.
FPStatus KaloLightMeterFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  if (fid == 0) {
    Calculate();
    return FPS_OK;
  }
  if (fid == 1) {
    // Either string type is accepted; with no argument or one of another type, SaveCSV receives
    // null.
    const MCHAR* file =
        params && params->Count() > 0 && params->params[0].type == TYPE_TSTR     ? params->params[0].s.data()
        : params && params->Count() > 0 && params->params[0].type == TYPE_STRING ? params->params[0].s.data()
                                                                                 : nullptr;
    MSTR error;
    if (!SaveCSV(file, error)) {
      result = FPValue::String(error);
      return FPS_FAIL;
    }
    return FPS_OK;
  }
  return FPS_NO_SUCH_FUNCTION;
}

LightMeter::LightMeter() { theMeterDesc.MakeAutoParamBlocks(this); }
LightMeter::~LightMeter() = default;

ClassDesc2* LightMeter::getClassDesc() { return &theMeterDesc; }

BaseInterface* LightMeter::GetInterface(Interface_ID id) {
  // The cast adjusts the pointer to the interface base, which is the second of the two bases.
  if (id == kMeterInterface) return static_cast<KaloLightMeterFPInterface*>(this);
  return CBaseComponent::GetInterface(id);
}

// A change in the block makes the mesh stale and is finished here; other messages go to the base
// class. Colours and the displayed value also decide which controls are usable, so those two
// refresh an open rollout.
RefResult LightMeter::NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                                       RefMessage message, BOOL propagate) {
  if (message == REFMSG_CHANGE && target == pblock2 && pblock2) {
    const ParamID id = pblock2->LastNotifyParamID();
    if ((id == kColors || id == kDispValue) && paramMap) updateDisplayControls();
    ivalid = NEVER;
    return REF_SUCCEED;
  }
  return CBaseComponent::NotifyRefChanged(changeInt, target, partID, message, propagate);
}

// Log, min and max matter only when colours are on and the value shown is not daylight, as
// displayColor ignores them for daylight. Without an open rollout there is nothing to do.
void LightMeter::updateDisplayControls() {
  if (!paramMap || !pblock2) return;
  const bool on = pblock2->GetInt(kColors) != 0 && pblock2->GetInt(kDispValue) != kShowDaylight;
  for (ParamID id : {kLog, kMin, kMax}) paramMap->Enable(id, on ? TRUE : FALSE);
  if (HWND dlg = paramMap->GetHWnd()) {
    // These two controls belong to no parameter in the block, so they are switched through the
    // window itself.
    EnableWindow(GetDlgItem(dlg, 1020), on ? TRUE : FALSE);
    EnableWindow(GetDlgItem(dlg, 1021), on ? TRUE : FALSE);
  }
}

// Compares the number of total values with the number of grid points. Display indexes the lists by
// point only after this has returned true.
bool LightMeter::resultsValid() {
  return pblock2 && pblock2->Count(kTotal) == pblock2->GetInt(kWsegs) * pblock2->GetInt(kLsegs);
}

void LightMeter::BuildMesh(TimeValue) {
  if (!pblock2) return;
  buildGridMesh(*this, pblock2->GetInt(kWsegs), pblock2->GetInt(kLsegs), pblock2->GetFloat(kWidth),
                pblock2->GetFloat(kLength));
  // The settings are read without a time, so the mesh holds until NotifyRefChanged resets the
  // interval.
  ivalid = FOREVER;
}

void LightMeter::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  CBaseComponent::GetLocalBoundBox(t, node, vpt, box);
  const float W = pblock2 ? pblock2->GetFloat(kWidth) : 0.0f, L = pblock2 ? pblock2->GetFloat(kLength) : 0.0f;
  // The mesh is flat, so the top is raised to the tip of the arrow: 0.75 for a 4 x 3 grid. The
  // factor has to match the one in Display.
  box.pmax.z = 0.15f * std::sqrt(W * W + L * L);
}

int LightMeter::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!pblock2 || !vpt || !node) return 0;
  BuildMesh(t);
  GraphicsWindow* gw = vpt->getGW();
  // Kept so the window's limits can be put back at the end; a return added in between would have
  // to restore them too.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits((limits & ~DWORD(0x1)) | DWORD(0x400));
  gw->setTransform(node->GetObjectTM(t));
  IParamBlock2* pb = pblock2;
  const int w = pb->GetInt(kWsegs), l = pb->GetInt(kLsegs), dv = pb->GetInt(kDispValue);
  const bool logScale = pb->GetInt(kLog) != 0, colors = pb->GetInt(kColors) != 0;
  const bool orient = pb->GetInt(kOrient) != 0, text = pb->GetInt(kText) != 0;
  const float lo = pb->GetFloat(kMin), hi = pb->GetFloat(kMax);
  const float W = pb->GetFloat(kWidth), L = pb->GetFloat(kLength);
  const bool valid = resultsValid();
  // The wire colour is packed with red in the lowest byte, then green, then blue.
  const DWORD wire = node->GetWireColor();
  const Point3 c = node->Selected() ? Point3(1, 1, 1)
                                    : Point3(float(wire & 0xFF) / 255.0f, float((wire >> 8) & 0xFF) / 255.0f,
                                             float((wire >> 16) & 0xFF) / 255.0f);
  gw->setColor(LINE_COLOR, c);
  const int n = w * l;
  auto P = [&](int i) { return gridPoint(i, w, l, W, L); };
  // Without valid results, or with colours off, only the w + l grid lines are drawn. For x = 1 in
  // a 3 x 4 grid the line joins points 1 and 10.
  if (!valid || !colors) {
    for (int x = 0; x < w; x++) {
      Point3 line[2] = {P(x), P((l - 1) * w + x)};
      gw->polyline(2, line, nullptr, FALSE, nullptr);
    }
    for (int y = 0; y < l; y++) {
      Point3 line[2] = {P(y * w), P(y * w + w - 1)};
      gw->polyline(2, line, nullptr, FALSE, nullptr);
    }
  } else {
    // The four value lists have consecutive ids, so the displayed value works as an offset; one
    // out of range falls back to the total.
    const ParamID list = ParamID(kTotal + (dv >= 0 && dv <= 3 ? dv : 0));
    gw->startTriangles();
    for (int f = 0; f < mesh.getNumFaces(); f++) {
      Point3 xyz[3], rgb[3];
      for (int k = 0; k < 3; k++) {
        const int v = int(mesh.faces[f].v[k]);
        xyz[k] = mesh.verts[v];
        rgb[k] = displayColor(pb->GetFloat(list, 0, v), dv, logScale, lo, hi);
      }
      gw->triangle(xyz, rgb);
    }
    gw->endTriangles();
  }
  // The upward arrow.
  const float h = 0.15f * std::sqrt(W * W + L * L);
  const float z = 0.0f, a = 0.2f * h, b = 0.8f * h;
  Point3 axis[2] = {Point3(z, z, z), Point3(z, z, h)};
  Point3 headX[3] = {Point3(-a, z, b), Point3(z, z, h), Point3(a, z, b)};
  Point3 headY[3] = {Point3(z, -a, b), Point3(z, z, h), Point3(z, a, b)};
  gw->polyline(2, axis, nullptr, FALSE, nullptr);
  gw->polyline(3, headX, nullptr, FALSE, nullptr);
  gw->polyline(3, headY, nullptr, FALSE, nullptr);
  // The daylight factor keeps no direction: no lines for it.
  if (valid && orient && dv >= 0 && dv < 3) {
    // A direction of unit length is drawn as a tenth of the grid's diagonal.
    const float len = 0.1f * Length(P(n - 1) - P(0));
    for (int i = 0; i < n; i++) {
      Point3 line[2] = {P(i), P(i) + pb->GetPoint3(ParamID(kTotalDir + dv), t, i) * len};
      gw->polyline(2, line, nullptr, FALSE, nullptr);
    }
  }
  if (valid && text) {
    gw->setColor(TEXT_COLOR, c);
    const ParamID list = ParamID(kTotal + (dv >= 0 && dv <= 3 ? dv : 0));
    for (int i = 0; i < n; i++) {
      char label[64];
      std::snprintf(label, sizeof label, "%.1f", double(pb->GetFloat(list, 0, i)));
      Point3 at = P(i);
      gw->text(&at, MSTR::FromUTF8(label).data());
    }
  }
  gw->setRndLimits(limits);
  return 0;
}

void LightMeter::Calculate() {
  // The node that holds this meter.
  INode* node = FindNodeOfObject(this);
  // A meter that no node holds is not measured.
  if (!node) return;
  Tab<INode*> instances;
  if (IInstanceMgr::GetInstanceMgr()->GetInstances(*node, instances) > 1)
    GetCOREInterface()->Log()->LogEntry(
        SYSLOG_INFO, FALSE, u"KaloLightMeter",
        u"More than one nodes are attached to the LightMeter instance, please invoke through the user interface.\n");
  // With several instances the log entry is only a notice, and the node found above is still
  // measured.
  calculate(node);
}

RendPlane::RendPlane() = default;
ClassDesc2* RendPlane::getClassDesc() { return &thePlaneDesc; }

void RendPlane::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box = Box3(Point3(-width / 2.0f, -length / 2.0f, -0.1f), Point3(width / 2.0f, length / 2.0f, -0.1f));
}

// The size and segment counts must be set before the first call, as later changes to them do not
// rebuild the mesh.
void RendPlane::BuildMesh(TimeValue) {
  // Built once: normals set afterwards survive.
  if (mesh.getNumFaces() > 0) return;
  buildGridMesh(*this, wsegs, lsegs, width, length);
  ivalid = FOREVER;
}

// Needs the mesh to be built already, since the loop visits its existing faces. One copy of the
// direction per vertex is also kept in vertexNormals.
void RendPlane::setVertexNormals(const Point3& dir) {
  mesh.buildNormals();
  vertexNormals.assign(std::size_t(wsegs * lsegs), dir);
  // Every corner of every face carries it: what the renderer interpolates.
  for (int f = 0; f < mesh.getNumFaces(); f++)
    for (int c = 0; c < 3; c++) mesh.SetSpecifiedNormal(f, c, dir);
}

ClassDesc2* lightMeterClassDesc() { return &theMeterDesc; }
ClassDesc2* rendPlaneClassDesc() { return &thePlaneDesc; }

}  // namespace KaloLightMeter
