#pragma once
// One node of a render as the host's render-side code sees it: its node,
// object and material, the lights that reach it and its faces and vertices
// in camera space. A renderer hands out its own (the render's global
// context lists them); this base answers as an instance without geometry.
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class INode;
class LightDesc;
class Mtl;
class Object;
class ObjLightDesc;

class KMAX_API RenderInstance {
 public:
  virtual ~RenderInstance();
  virtual RenderInstance* Next();                              // 1: the renderer's next instance
  virtual int NumLights();                                     // 2
  virtual LightDesc* Light(int n);                             // 3
  virtual BOOL CastsShadowsFrom(const ObjLightDesc& light);    // 4
  virtual INode* GetINode();                                   // 5
  virtual Object* GetEvalObject();                             // 6
  virtual ULONG MtlRequirements(int mtlNum, int faceNum);      // 7
  virtual Mtl* GetMtl(int faceNum);                            // 8
  virtual Point3 GetFaceNormal(int faceNum);                   // 9: camera space
  virtual Point3 GetFaceVertNormal(int faceNum, int vertNum);  // 10
  virtual void GetFaceVertNormals(int faceNum, Point3 n[3]);   // 11
  virtual Point3 GetCamVert(int vertNum);                      // 12
  virtual void GetObjVerts(int faceNum, Point3 p[3]);          // 13: object space
  virtual void GetCamVerts(int faceNum, Point3 p[3]);          // 14
  virtual INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0);  // 15
};
