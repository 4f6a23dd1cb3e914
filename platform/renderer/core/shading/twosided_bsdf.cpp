// The two-sided BSDF of the core; its rule is in kalo/layered.h.
#include <cmath>

#include "kalo/interface.h"
#include "kalo/layered.h"
#include "shading/scratch_channels.h"

namespace KUtils {

namespace {

inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline Color oneMinus(const Color &c) { return Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b); }

// Flips the context's normal for the duration of a call into the second
// BSDF; two negations give the normals back bit for bit.
struct Flipped {
	KaloContext &rc;
	explicit Flipped(const KaloContext &c) : rc(const_cast<KaloContext &>(c)) { rc.flipNormal(); }
	~Flipped() { rc.flipNormal(); }
};

} // namespace

TwoSidedBSDF::TwoSidedBSDF()
    : first(nullptr), second(nullptr), firstBRDF(nullptr), secondBRDF(nullptr), translucency(0.0f),
      multByFrontDiffuse(0), extraColor(0.0f), chosen(-1), chosenProb(0.0f) {}

void TwoSidedBSDF::init(KaloContext &, const Color &c, BSDFSampler *f, BSDFSampler *s, int mult, const Color &extra) {
	first = f;
	second = s;
	firstBRDF = secondBRDF = nullptr;
	translucency = Color(clamp01(c.r), clamp01(c.g), clamp01(c.b));
	multByFrontDiffuse = mult;
	extraColor = extra;
	chosen = -1;
	chosenProb = 0.0f;
}

BRDFSampler *TwoSidedBSDF::getBRDF(BSDFSide) {
	// Both sub-BSDFs were built facing their own side, so each is asked for
	// its front, whatever side the core asks for.
	firstBRDF = first ? first->getBRDF(0) : nullptr;
	secondBRDF = second ? second->getBRDF(0) : nullptr;
	return (firstBRDF || secondBRDF) ? static_cast<BRDFSampler *>(this) : nullptr;
}

KaloVolume *TwoSidedBSDF::getVolume(const KaloContext &rc) { return first ? first->getVolume(rc) : nullptr; }

void TwoSidedBSDF::shares(Color &firstShare, Color &secondShare) {
	firstShare = oneMinus(translucency);
	secondShare = translucency;
	if (multByFrontDiffuse && firstBRDF) {
		Color white(1.0f);
		secondShare = secondShare * firstBRDF->getDiffuseColor(white);
	}
}

Color TwoSidedBSDF::getDiffuseColor(Color &lightMult) {
	Color a, b;
	shares(a, b);
	Color r(0.0f);
	if (firstBRDF) {
		Color P = lightMult * a;
		r += firstBRDF->getDiffuseColor(P);
	}
	if (secondBRDF) {
		Color P = lightMult * b;
		r += secondBRDF->getDiffuseColor(P);
	}
	lightMult.makeZero();
	return r;
}

Color TwoSidedBSDF::getLightMult(Color &lightMult) {
	Color a, b;
	shares(a, b);
	Color r(0.0f);
	if (firstBRDF) {
		Color P = lightMult * a;
		r += firstBRDF->getLightMult(P);
	}
	if (secondBRDF) {
		Color P = lightMult * b;
		r += secondBRDF->getLightMult(P);
	}
	lightMult.makeZero();
	return r;
}

Color TwoSidedBSDF::eval(const KaloContext &rc, const Vector &direction, Color &lightColor, Color &secondLightColor,
                         float lightProbability, int flags) {
	Color a, b;
	shares(a, b);
	Color r(0.0f);
	if (firstBRDF && a.maxComponent() > 0.0f) {
		Color P1 = lightColor * a, P2 = secondLightColor * a;
		r += firstBRDF->eval(rc, direction, P1, P2, lightProbability, flags);
	}
	if (secondBRDF && b.maxComponent() > 0.0f) {
		Color P1 = lightColor * b, P2 = secondLightColor * b;
		Flipped f(rc);
		r += secondBRDF->eval(rc, direction, P1, P2, lightProbability, flags);
	}
	// The sheet is opaque: nothing goes on.
	lightColor.makeZero();
	secondLightColor.makeZero();
	return r;
}

void TwoSidedBSDF::multiplyLight(float factor) {
	if (firstBRDF) firstBRDF->multiplyLight(factor);
	if (secondBRDF) secondBRDF->multiplyLight(factor);
}

void TwoSidedBSDF::lightFinished(int flag) {
	if (firstBRDF) firstBRDF->lightFinished(flag);
	if (secondBRDF) secondBRDF->lightFinished(flag);
}

int TwoSidedBSDF::getUseIrradianceMap() {
	return (firstBRDF && firstBRDF->getUseIrradianceMap()) || (secondBRDF && secondBRDF->getUseIrradianceMap());
}

void TwoSidedBSDF::traceForward(KaloContext &rc, int doDiffuse) {
	Color a, b;
	shares(a, b);
	Color savedPath = rc.pathWeight;
	RenderChannelSink *outer = rc.channels;
	Color C(0.0f);
	// Each face writes its channels apart, added in with its share.
	if (firstBRDF && a.maxComponent() > 0.0f) {
		ScratchChannels scratch(outer);
		rc.channels = scratch.get();
		rc.pathWeight = savedPath * a;
		rc.result.setOpaqueBlack();
		firstBRDF->traceForward(rc, doDiffuse);
		rc.channels = outer;
		C += a * rc.result.color;
		scratch.addInto(a);
	}
	if (secondBRDF && b.maxComponent() > 0.0f) {
		Flipped f(rc);
		ScratchChannels scratch(outer);
		rc.channels = scratch.get();
		rc.pathWeight = savedPath * b;
		rc.result.setOpaqueBlack();
		secondBRDF->traceForward(rc, doDiffuse);
		rc.channels = outer;
		C += b * rc.result.color;
		scratch.addInto(b);
	}
	rc.pathWeight = savedPath;
	rc.result.setOpaqueBlack();
	rc.result.color = C;
}

int TwoSidedBSDF::getNumSamples(const KaloContext &, int) { return 0; }
Color TwoSidedBSDF::getTransparency(const KaloContext &) { return Color(0.0f); }

Vector TwoSidedBSDF::getDiffuseNormal(const KaloContext &rc) {
	Color a, b;
	shares(a, b);
	Vector n(0, 0, 0);
	if (firstBRDF) n += firstBRDF->getDiffuseNormal(rc) * a.maxComponent();
	if (secondBRDF) {
		Flipped f(rc);
		n += secondBRDF->getDiffuseNormal(rc) * b.maxComponent();
	}
	float len = n.length();
	return len > 1e-12f ? n / len : rc.normal;
}

Color TwoSidedBSDF::getSelfIllumination(const KaloContext &rc) {
	Color a, b;
	shares(a, b);
	Color r = extraColor;
	if (firstBRDF) r += a * firstBRDF->getSelfIllumination(rc);
	if (secondBRDF) {
		Flipped f(rc);
		r += b * secondBRDF->getSelfIllumination(rc);
	}
	return r;
}

int TwoSidedBSDF::getNumSubBRDFs() { return 2; }

BRDFSampler *TwoSidedBSDF::getSubBRDF(int index, Color &weight) {
	Color a, b;
	shares(a, b);
	if (index == 0 && firstBRDF) {
		weight = a;
		return firstBRDF;
	}
	if (index == 1 && secondBRDF) {
		weight = b;
		return secondBRDF;
	}
	weight = Color(0.0f);
	return nullptr;
}

KaloContext *TwoSidedBSDF::getNewContext(const KaloContext &rc, int &samplerId, int doDiffuse) {
	Color a, b;
	shares(a, b);
	float pa = firstBRDF ? a.maxComponent() : 0.0f;
	float pb = secondBRDF ? b.maxComponent() : 0.0f;
	chosen = -1;
	if (!(pa + pb > 0.0f)) return nullptr;
	float u = getDMCParam(rc, 15);
	if (u * (pa + pb) < pa) {
		chosen = 0;
		chosenProb = pa / (pa + pb);
		return firstBRDF->getNewContext(rc, samplerId, doDiffuse);
	}
	chosen = 1;
	chosenProb = pb / (pa + pb);
	Flipped f(rc);
	return secondBRDF->getNewContext(rc, samplerId, doDiffuse);
}

float TwoSidedBSDF::setupContext(const KaloContext &rc, KaloContext &newContext, float uc, int doDiffuse) {
	if (chosen < 0 || !(chosenProb > 0.0f)) return 0.0f;
	Color a, b;
	shares(a, b);
	float w;
	if (chosen == 0) {
		w = firstBRDF->setupContext(rc, newContext, uc, doDiffuse);
		if (w > 0.0f) newContext.rayWeight = newContext.rayWeight * a * (1.0f / chosenProb);
	} else {
		Flipped f(rc);
		w = secondBRDF->setupContext(rc, newContext, uc, doDiffuse);
		if (w > 0.0f) newContext.rayWeight = newContext.rayWeight * b * (1.0f / chosenProb);
	}
	return w;
}

} // namespace KUtils
