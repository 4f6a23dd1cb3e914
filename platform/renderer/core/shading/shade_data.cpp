#include "kalo/context.h"
#include "kalo/shadedata.h"

namespace KUtils {

ParticleShadeData::ParticleShadeData(int k) : kind(k) {}
ParticleShadeData::~ParticleShadeData() = default;
int ParticleShadeData::getShadeDataKind() const { return kind; }

const ShadeData* shadeDataOf(const KaloContext& rc) { return dynamic_cast<const ShadeData*>(rc.shadeData); }

}  // namespace KUtils
