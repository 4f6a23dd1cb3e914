// A mesh in a viewport's graphics window.
#include "max/scene/mesh.h"
#include "max/ui/graphicswindow.h"

namespace {
// Whether the face looks away from the eye (its corners clockwise in the
// window's y-up sense).
bool backFacing(GraphicsWindow* gw, const Point3& a, const Point3& b, const Point3& c) {
  Point3 wa, wb, wc;
  gw->transPoint(&a, &wa);
  gw->transPoint(&b, &wb);
  gw->transPoint(&c, &wc);
  // Window y grows downwards: a face turned to the eye runs clockwise here.
  const float z = (wb.x - wa.x) * (wc.y - wa.y) - (wb.y - wa.y) * (wc.x - wa.x);
  return z >= 0.0f;
}

// Draws the faces; stops early (answering true) when testing with abort on
// hit and the window reports a hit.
bool drawFaces(Mesh& mesh, GraphicsWindow* gw, bool abortOnHit) {
  const DWORD limits = gw->getRndLimits();
  const bool wire = (limits & GW_WIREFRAME) != 0;
  const bool edges = wire || (limits & GW_POLY_EDGES) != 0;
  const bool cull = (limits & GW_BACKCULL) != 0;
  const int nv = mesh.getNumVerts();
  for (int f = 0; f < mesh.getNumFaces(); ++f) {
    const Face& face = mesh.faces[f];
    if (face.Hidden()) continue;
    if (static_cast<int>(face.v[0]) >= nv || static_cast<int>(face.v[1]) >= nv || static_cast<int>(face.v[2]) >= nv)
      continue;
    Point3 p[3] = {mesh.getVert(static_cast<int>(face.v[0])), mesh.getVert(static_cast<int>(face.v[1])),
                   mesh.getVert(static_cast<int>(face.v[2]))};
    if (cull && backFacing(gw, p[0], p[1], p[2])) continue;
    if (!wire) gw->triangle(p, nullptr);
    if (edges) {
      gw->startSegments();
      for (int e = 0; e < 3; ++e) {
        if (face.getEdgeVis(e) != EDGE_VIS && !(limits & GW_ALL_EDGES)) continue;
        Point3 seg[2] = {p[e], p[(e + 1) % 3]};
        gw->segment(seg, 1);
      }
      gw->endSegments();
    }
    if (abortOnHit && gw->checkHitCode()) return true;
  }
  return false;
}
}  // namespace

void Mesh::render(GraphicsWindow* gw, Material* ma, RECT*, int, int) {
  if (!gw) return;
  if (ma) gw->setMaterial(*ma);
  drawFaces(*this, gw, false);
}

BOOL Mesh::select(GraphicsWindow* gw, Material* ma, HitRegion* hr, int abortOnHit, int) {
  if (!gw || !hr) return FALSE;
  if (ma) gw->setMaterial(*ma);
  const DWORD limits = gw->getRndLimits();
  HitRegion* region = gw->getHitRegion();
  const BOOL before = gw->checkHitCode();
  gw->setRndLimits(limits | GW_PICK);
  gw->setHitRegion(hr);
  gw->setHitCode(FALSE);
  drawFaces(*this, gw, abortOnHit != 0);
  const BOOL hit = gw->checkHitCode();
  gw->setRndLimits(limits);
  gw->setHitRegion(region);
  gw->setHitCode(hit || before);
  return hit;
}
