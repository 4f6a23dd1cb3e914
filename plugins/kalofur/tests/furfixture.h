// A fur object on a two-triangle plane (2 x 2, z = 0, texture coordinates
// 0..1 on channel 1) for the object and render tests, with the render
// object and instance driven as the renderer drives them.
#pragma once

#include "furinstance.h"
#include "furobject.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "render_setup.h"

namespace furtest {

using namespace KaloFur;

inline INode* planeNode() {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(4);
  m.setNumFaces(2);
  const float p[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; i++) m.setVert(i, Point3(p[i][0], p[i][1], 0.0f));
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(0, 2, 3);
  for (int f = 0; f < 2; f++) {
    m.faces[f].setSmGroup(1);
    m.faces[f].setMatID(MtlID(f == 0 ? 4 : 0));
  }
  m.setMapSupport(1, TRUE);
  m.setNumMapVerts(1, 4);
  m.setNumMapFaces(1, 2);
  for (int i = 0; i < 4; i++) m.setMapVert(1, i, UVVert((p[i][0] + 1) * 0.5f, (p[i][1] + 1) * 0.5f, 0.0f));
  m.mapFaces(1)[0].setTVerts(0, 1, 2);
  m.mapFaces(1)[1].setTVerts(0, 2, 3);
  return GetCOREInterface()->CreateObjectNode(tri);
}

// Straight upright strands of length 1 (no bend, gravity or variation).
struct FurOnPlane {
  KUtils::testing::RenderSetup f;
  INode* source = planeNode();
  KaloFur::KaloFur* fur = new KaloFur::KaloFur();
  INode* furNode = GetCOREInterface()->CreateObjectNode(fur);
  KaloFurInstance* inst = nullptr;

  explicit FurOnPlane(float perArea = 150.0f, int pixelSubdivs = 1) : f(pixelSubdivs) {
    IParamBlock2* p = fur->blocks[kParamsBlock];
    p->SetValue(kSourceNode, 0, source);
    p->SetValue(kNumKnots, 0, 5);
    p->SetValue(kLength, 0, 1.0f);
    p->SetValue(kBend, 0, 0.0f);
    p->SetValue(kGravity, 0, 0.0f);
    p->SetValue(kThickness, 0, 0.02f);
    p->SetValue(kPerArea, 0, perArea);
    for (ParamID id : {kLengthVar, kThicknessVar, kGravityVar, kDirectionVar}) p->SetValue(id, 0, 0.0f);
  }
  // Render begin, the instance, and the first frame's geometry.
  void start(KUtils::Shadeable* material) {
    fur->init(ObjectState(fur), furNode, &f.core);
    fur->renderBegin(0, &f.core);
    inst = static_cast<KaloFurInstance*>(fur->newRenderInstance(furNode, &f.core, 0));
    inst->shadeable = material;
    frame();
  }
  void frame() {
    fur->frameBegin(0, &f.core);
    inst->frameBegin(0, &f.core);
    inst->compileGeometry(&f.core, f.scene);
  }
  ~FurOnPlane() {
    if (inst) {
      inst->renderEnd(&f.core);
      fur->deleteRenderInstance(inst);
      fur->renderEnd(&f.core);
    }
  }
};

}  // namespace furtest
