// The bump material rendered through the renderer stand-in: no bump gives
// the base's image bit for bit, a bump visibly changes the shading.
#include <gtest/gtest.h>

#include <cmath>

#include "bumpmtl.h"
#include "materials_testing.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloBump;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Color;
using KUtils::Vector;

class BumpRender : public ::testing::Test {
protected:
	void SetUp() override {
		basePart.color = Color(0.7f, 0.7f, 0.7f);
		base = new TestHostMtl();
		base->renderPart = &basePart;
		map = new TestTexmap();
		map->perturb = Point3(0.0f, 0.0f, 0.6f);
		bump = new KaloBumpMtl();
		bump->GetParamBlock(0)->SetValue(kBaseMtl, 0, static_cast<Mtl *>(base));
		bump->GetParamBlock(0)->SetValue(kBumpMap, 0, static_cast<Texmap *>(map));
	}
	void TearDown() override { bump->DeleteMe(); }
	std::vector<float> image(Mtl *m) {
		TestRender r;
		r.add(base);
		KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
		quad.shadeable = r.shadeable(m);
		EXPECT_GE(r.scene.addMesh(quad), 0);
		std::vector<float> img = r.render();
		EXPECT_FALSE(img.empty());
		mean = img.empty() ? Color(0.0f) : r.mean(img, 16, 16, 32, 32);
		return img;
	}
	KUtils::testing::TestLambertMtl basePart;
	TestHostMtl *base = nullptr;
	TestTexmap *map = nullptr;
	KaloBumpMtl *bump = nullptr;
	Color mean{0.0f};
};

TEST_F(BumpRender, NoBumpIsTheBaseBitForBitAndABumpChangesTheShading) {
	const std::vector<float> plain = image(base);
	const Color plainMean = mean;
	ASSERT_GT(plainMean.r, 0.05f);

	bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 0.0f);
	EXPECT_EQ(image(bump), plain);

	bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, 100.0f);
	image(bump);
	const Color up = mean;
	bump->GetParamBlock(0)->SetValue(kBumpAmount, 0, -100.0f);
	image(bump);
	const Color down = mean;
	EXPECT_GT(std::fabs(up.r - plainMean.r), 0.1f * plainMean.r);
	EXPECT_GT(std::fabs(down.r - plainMean.r), 0.1f * plainMean.r);
	EXPECT_GT(std::fabs(up.r - down.r), 0.1f * plainMean.r);
	EXPECT_EQ(basePart.inUseAtFrameEnd, 0);
}

} // namespace
