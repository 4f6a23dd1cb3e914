/*
 * Provides host materials and maps with fixed, predictable results, a render material that keeps
 * account of the samplers it lends, and a small scene to render them in. A test adds its materials
 * and geometry to TestRender, calls render() and passes the returned pixels to pixel() or mean().
 * Width and height are read by both camera() and render(), so after changing them camera() must be
 * called again before rendering.
 */
#include "materials_testing.h"

#include <algorithm>
#include <cmath>

#include "scene_builder.h"

namespace KaloMaterialsTesting {

TestContext::TestContext(int threadIndex) : thread(threadIndex) {
	// Both pointers lead to members of this object, so they are valid only as long as it lives.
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
	lastShadeGBufId = sc.out.gbufId;
	const float lit = std::max(0.0f, lastShadeNormal.z);
	sc.out.c = diffuse * lit;
	sc.out.t = transparency;
}

// The clone shares the render part, but the shade count and last-seen values are not copied.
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
	// Recorded before the null return, so refused requests are listed too.
	requests.push_back(r);
	if (returnNull) return nullptr;
	made.push_back(std::make_unique<StubBSDF>());
	made.back()->maker = this;
	made.back()->out = true;
	return made.back().get();
}

void StubRenderMtl::releaseBSDF(KUtils::KaloContext &, KUtils::BSDFSampler *bsdf) {
	auto *stub = static_cast<StubBSDF *>(bsdf);
	// The pointer is looked up among the lent samplers before `out` is read, so an unknown one is
	// never dereferenced. Released stubs stay in `made`, which lets a second release be recognised
	// and counted as foreign.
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

TestRender::TestRender(int threads) {
	core.setNumThreads(threads);
	KUtils::KaloRenderSettings &s = core.getSettings();
	s.pixelSubdivs = 4;
	s.lightSubdivs = 4;
	s.giOn = 0;
	light.position = KUtils::Vector(0.0f, -3.0f, 6.0f);
	light.intensity = 40.0f;
	scene.addLight(&light);
	camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
}

TestRender::~TestRender() = default;

void TestRender::add(Mtl *m) { session.addMaterial(KUtils::getKRenderMtl(m), m); }

KUtils::Shadeable *TestRender::shadeable(Mtl *m) {
	add(m);
	return session.shadeableFor(KUtils::getKRenderMtl(m), m, 0, ::Color(0.5f, 0.5f, 0.5f));
}

void TestRender::camera(const KUtils::Vector &position, const KUtils::Vector &target, float fovDegrees) {
	scene.camera.setup(position, target - position, KUtils::Vector(0.0f, 0.0f, 1.0f),
	                   fovDegrees * 3.14159265f / 180.0f, width, height);
}

std::vector<float> TestRender::render() {
	if (!session.render(scene, width, height)) return {};
	return KUtils::testing::imageRGBA(core);
}

KUtils::Color TestRender::pixel(const std::vector<float> &rgba, int x, int y) const {
	return KUtils::testing::pixelAt(rgba, width, x, y);
}

// The upper bounds are exclusive, and an empty area gives black and leaves `standardError`
// untouched.
KUtils::Color TestRender::mean(const std::vector<float> &rgba, int x0, int y0, int x1, int y1,
                               KUtils::Color *standardError) const {
	double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
	int n = 0;
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++) {
			const KUtils::Color c = pixel(rgba, x, y);
			for (int k = 0; k < 3; k++) {
				sum[k] += c[k];
				sum2[k] += double(c[k]) * c[k];
			}
			n++;
		}
	KUtils::Color m(0.0f);
	if (n == 0) return m;
	for (int k = 0; k < 3; k++) {
		m[k] = float(sum[k] / n);
		// Variance over n, then the root: samples 0 and 2 have mean 1 and variance 1, giving about
		// 0.707. The clamp catches rounding that would put a negative number under the root.
		if (standardError) (*standardError)[k] = float(std::sqrt(std::max(0.0, sum2[k] / n - m[k] * double(m[k])) / n));
	}
	return m;
}

} // namespace KaloMaterialsTesting
