#include "materials_testing.h"

#include <algorithm>

namespace KaloMaterialsTesting {

TestContext::TestContext(int threadIndex) : thread(threadIndex) {
	threadData = &thread;
	settings = &ownSettings;
}

TestContext::~TestContext() = default;

void *TestHostMtl::GetInterface(ULONG id) {
	if (id == I_KALO_RENDER_MTL) return renderPart;
	return Mtl::GetInterface(id);
}

void TestHostMtl::Shade(ShadeContext &sc) {
	shadeCalls++;
	lastShadeNormal = sc.Normal();
	const float lit = std::max(0.0f, lastShadeNormal.z);
	sc.out.c = diffuse * lit;
	sc.out.t = transparency;
}

RefTargetHandle TestHostMtl::Clone(RemapDir &) {
	auto *m = new TestHostMtl();
	*static_cast<MtlBase *>(m) = *this;
	m->renderPart = renderPart;
	m->diffuse = diffuse;
	m->transparency = transparency;
	m->requirements = requirements;
	return m;
}

RefTargetHandle TestTexmap::Clone(RemapDir &) {
	auto *m = new TestTexmap();
	m->color = color;
	m->perturb = perturb;
	return m;
}

KUtils::BSDFSampler *StubRenderMtl::getBSDF(KUtils::KaloContext &ctx, int flags) {
	BSDFRequest r{flags, ctx.normal, ctx.normalFlipped, ctx.backSide, {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]}};
	requests.push_back(r);
	if (returnNull) return nullptr;
	made.push_back(std::make_unique<StubBSDF>());
	made.back()->maker = this;
	made.back()->out = true;
	return made.back().get();
}

void StubRenderMtl::releaseBSDF(KUtils::KaloContext &, KUtils::BSDFSampler *bsdf) {
	auto *stub = static_cast<StubBSDF *>(bsdf);
	const bool ours = std::any_of(made.begin(), made.end(), [&](const auto &p) { return p.get() == stub; });
	if (!ours || !stub->out) {
		foreignReleases++;
		return;
	}
	stub->out = false;
	released++;
}

int StubRenderMtl::outstanding() const {
	return static_cast<int>(std::count_if(made.begin(), made.end(), [](const auto &p) { return p->out; }));
}

} // namespace KaloMaterialsTesting
