/*
 * Forwards each query with its arguments unchanged to the sub-material that queryMaterial returns.
 * The choice is made anew on each call and nothing is cached, so a replaced sub-material answers
 * from the next query on. A wrapper inside a wrapper passes the query further down in the same
 * way.
 */
#include "materialscaffold/wrappermtl.h"

namespace KaloMaterials {

Color WrapperMaterial::GetAmbient(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetAmbient(n, back) : Color(0.0f, 0.0f, 0.0f);
}
Color WrapperMaterial::GetDiffuse(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetDiffuse(n, back) : Color(0.0f, 0.0f, 0.0f);
}
Color WrapperMaterial::GetSpecular(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetSpecular(n, back) : Color(0.0f, 0.0f, 0.0f);
}
float WrapperMaterial::GetShininess(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetShininess(n, back) : 0.0f;
}
float WrapperMaterial::GetShinStr(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetShinStr(n, back) : 0.0f;
}
float WrapperMaterial::GetXParency(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->GetXParency(n, back) : 0.0f;
}
float WrapperMaterial::WireSize(int n, BOOL back) {
  Mtl* m = queryMaterial();
  return m ? m->WireSize(n, back) : 0.0f;
}
float WrapperMaterial::EvalDisplacement(ShadeContext& sc) {
  Mtl* m = queryMaterial();
  return m ? m->EvalDisplacement(sc) : 0.0f;
}
Interval WrapperMaterial::DisplacementValidity(TimeValue t) {
  Mtl* m = queryMaterial();
  // Intersecting with FOREVER leaves the sub-material's interval as it is. Without a sub-material
  // the displacement is a constant 0, which holds at any time.
  return m ? FOREVER & m->DisplacementValidity(t) : FOREVER;
}

}  // namespace KaloMaterials
