/*
 * Default answers for the shading data a context carries, and lookups that find that data from a
 * context. Texture coordinates are blended from the face's three corners by the hit's
 * barycentrics.
 */
#include "kalo/context.h"
#include "kalo/shadedata.h"

namespace KUtils {

ParticleShadeData::ParticleShadeData(int k) : kind(k) {}
ParticleShadeData::~ParticleShadeData() = default;
int ParticleShadeData::getShadeDataKind() const { return kind; }

int DefaultShadeData::getShadeDataKind() const { return shadedatakind::kFaceCorners; }

void DefaultShadeData::hitBarycentrics(const KaloContext& ctx, float out[3]) const {
  for (int i = 0; i < 3; i++) out[i] = ctx.bary[i];
}

Vector DefaultShadeData::getUVWcoords(const KaloContext& ctx, int channel) const {
  Vector c[3];
  // A channel without corner coordinates yields zero, which callers cannot tell from a real (0, 0,
  // 0).
  if (!getFaceTexCoords(c, channel, ctx)) return Vector(0, 0, 0);
  float b[3];
  hitBarycentrics(ctx, b);
  return c[0] * b[0] + c[1] * b[1] + c[2] * b[2];
}

int ShadeData::getInstanceId(const KaloContext&) const { return -1; }

bool ShadeData::answerUVWbases(const KaloContext&, int, Vector[3]) const { return false; }

bool ShadeData::answerUVWderivs(const KaloContext&, int, Vector[2]) const { return false; }

// Null both when the context has no shade data and when its data is of another type.
const ShadeData* shadeDataOf(const KaloContext& rc) { return dynamic_cast<const ShadeData*>(rc.shadeData); }

int instanceIdOf(const KaloContext& rc) {
  const ShadeData* d = shadeDataOf(rc);
  // -1 also stands for data that keeps the default getInstanceId.
  return d ? d->getInstanceId(rc) : -1;
}

}  // namespace KUtils
