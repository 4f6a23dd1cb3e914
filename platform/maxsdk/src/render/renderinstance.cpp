/*
 * Gives RenderInstance its neutral defaults: no next instance, lights, node, object or material,
 * shadows cast from any light, and normals along +Z.
 */
#include "max/render/renderinstance.h"

RenderInstance::~RenderInstance() = default;
RenderInstance* RenderInstance::Next() { return nullptr; }
int RenderInstance::NumLights() { return 0; }
LightDesc* RenderInstance::Light(int) { return nullptr; }
BOOL RenderInstance::CastsShadowsFrom(const ObjLightDesc&) { return TRUE; }
INode* RenderInstance::GetINode() { return nullptr; }
Object* RenderInstance::GetEvalObject() { return nullptr; }
ULONG RenderInstance::MtlRequirements(int, int) { return 0; }
Mtl* RenderInstance::GetMtl(int) { return nullptr; }
Point3 RenderInstance::GetFaceNormal(int) { return Point3(0, 0, 1); }
Point3 RenderInstance::GetFaceVertNormal(int, int) { return Point3(0, 0, 1); }
// The array is left as the caller passed it, so it must hold usable values beforehand; the same
// goes for the two vertex getters below.
void RenderInstance::GetFaceVertNormals(int, Point3[3]) {}
Point3 RenderInstance::GetCamVert(int) { return Point3(0, 0, 0); }
void RenderInstance::GetObjVerts(int, Point3[3]) {}
void RenderInstance::GetCamVerts(int, Point3[3]) {}
INT_PTR RenderInstance::Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return 0; }
