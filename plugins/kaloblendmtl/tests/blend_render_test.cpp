// The blend rendered through the renderer stand-in.
#include <gtest/gtest.h>

#include <cmath>

#include "blendmtl.h"
#include "materials_testing.h"
#include "test_materials.h"

namespace {

using namespace KaloBlend;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;

// A blend that records how many of its layered objects are out at the end
// of each frame.
class RecordingBlend : public KaloBlendMtl {
public:
	void frameEnd(KUtils::KaloCore *) override { inUseAtFrameEnd = pools().totalInUse(); }
	int inUseAtFrameEnd = -1;
};

class BlendRender : public ::testing::Test {
protected:
	void SetUp() override {
		redPart.color = KUtils::Color(0.8f, 0.1f, 0.1f);
		bluePart.color = KUtils::Color(0.1f, 0.3f, 0.9f);
		red = leaf(redPart);
		blue = leaf(bluePart);
		blend = new RecordingBlend();
		blend->SetSubMtl(0, red);
		blend->SetSubMtl(1, blue);
		blend->GetParamBlock(0)->SetValue(kBlendColor, 0, ::Color(0.5f, 0.5f, 0.5f), 0);
	}
	void TearDown() override {
		blend->DeleteMe();
		// Each leaf is referenced by the blend only; nothing else to free.
	}
	TestHostMtl *leaf(KUtils::testing::TestLambertMtl &part) {
		auto *m = new TestHostMtl();
		m->renderPart = &part;
		return m;
	}
	std::vector<float> image(Mtl *m) {
		TestRender r;
		r.scene.addLight(&r.dome, &r.dome);
		r.dome.intensity = 0.5f;
		r.add(red);
		r.add(blue);
		KUtils::KaloObjectDesc desc;
		desc.shadeable = r.shadeable(m);
		const double centre[3] = {0.0, 0.0, 0.0};
		r.scene.addSphere(centre, 1.0, desc);
		std::vector<float> img = r.render();
		width = r.width;
		height = r.height;
		return img;
	}
	KUtils::testing::TestLambertMtl redPart, bluePart;
	TestHostMtl *red = nullptr, *blue = nullptr;
	RecordingBlend *blend = nullptr;
	int width = 0, height = 0;
};

TEST_F(BlendRender, HalfBlendOfTwoDiffuseMaterialsIsTheAverageOfTheirImages) {
	const std::vector<float> a = image(red), b = image(blue), mix = image(blend);
	ASSERT_FALSE(a.empty());
	ASSERT_FALSE(mix.empty());
	// Per-pixel differences: shading gradients cancel, sampling noise stays.
	double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, lit = 0;
	const int n = width * height;
	for (int i = 0; i < n; i++)
		for (int k = 0; k < 3; k++) {
			const double d = mix[size_t(i) * 4 + k] - 0.5 * (a[size_t(i) * 4 + k] + b[size_t(i) * 4 + k]);
			sum[k] += d;
			sum2[k] += d * d;
			lit += k == 0 ? a[size_t(i) * 4] : 0.0;
		}
	ASSERT_GT(lit / n, 0.05); // the sphere is in the picture and lit
	for (int k = 0; k < 3; k++) {
		const double mean = sum[k] / n;
		const double se = std::sqrt(std::max(0.0, sum2[k] / n - mean * mean) / n);
		EXPECT_LT(std::fabs(mean), 4.0 * se + 1e-4) << "channel " << k;
		EXPECT_LT(std::fabs(mean), 0.01) << "channel " << k;
	}
	// Every sub-BSDF and every layered object went back after the frame.
	EXPECT_EQ(redPart.inUseAtFrameEnd, 0);
	EXPECT_EQ(bluePart.inUseAtFrameEnd, 0);
	EXPECT_EQ(blend->inUseAtFrameEnd, 0);
	EXPECT_GT(redPart.getBSDFCalls(), 0);
	EXPECT_GT(bluePart.getBSDFCalls(), 0);
}

} // namespace
