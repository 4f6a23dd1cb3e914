// The physical camera object: its block through save, load and clone, the
// camera state it gives the host, and the render-side camera it hands the
// renderer, which renders what a sampler given the same lens renders.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "gtest/gtest.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/renderer.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/scene/inode.h"
#include "render_setup.h"

namespace KaloPhysicalCamera {
namespace {

using KUtils::PhysicalCameraParams;
using KUtils::Vector;

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// Values away from every default, each within its range.
struct Value {
  ParamID id;
  bool whole;
  double v;
};
const Value kValues[] = {{kTargeted, true, 0},
                         {kFilmWidth, false, 24.0},
                         {kFocalLength, false, 50.0},
                         {kSpecifyFov, true, 1},
                         {kFov, false, 35.5},
                         {kZoomFactor, false, 1.25},
                         {kHorizontalShift, false, 0.1},
                         {kVerticalShift, false, -0.2},
                         {kDistortion, false, -0.12},
                         {kDistortionType, true, 1},
                         {kFNumber, false, 2.8},
                         {kTargetDistance, false, 7.5},
                         {kLensTilt, false, 0.05},
                         {kLensTiltAuto, true, 1},
                         {kLensHorTilt, false, -0.05},
                         {kSpecifyFocus, true, 1},
                         {kFocusDistance, false, 9.5},
                         {kVignetting, true, 1},
                         {kVignettingAmount, false, 0.7},
                         {kUseBlades, true, 1},
                         {kBladesNumber, true, 7},
                         {kBladesRotation, false, 15.0},
                         {kCenterBias, false, 2.0},
                         {kAnisotropy, false, -0.4},
                         {kOpticalVignetting, false, 0.6},
                         {kClipOn, true, 1},
                         {kClipNear, false, 2.0},
                         {kClipFar, false, 80.0},
                         {kType, true, 1},
                         {kShutterSpeed, false, 125.0},
                         {kShutterAngle, false, 90.0},
                         {kShutterOffset, false, 45.0},
                         {kLatency, false, 0.01},
                         {kISO, false, 400.0},
                         {kWhiteBalancePreset, true, 7},
                         {kTemperature, false, 4000.0},
                         {kUseDof, true, 1},
                         {kUseMoblur, true, 1},
                         {kSubdivs, true, 4},
                         {kEnvironmentNear, false, 1.0},
                         {kEnvironmentFar, false, 500.0},
                         {kHorizonOn, true, 1},
                         {kLegacyISO, true, 1},
                         {kSystemLightingUnits, true, 0},
                         {kShowCameraCone, true, 2},
                         {kBitmapApertureOn, true, 1},
                         {kBitmapApertureRes, true, 64},
                         {kBitmapApertureAffectExposure, true, 0},
                         {kDofDisplayThresh, false, 0.01},
                         {kExposure, true, 0}};

void setAll(IParamBlock2* pb) {
  for (const Value& v : kValues)
    if (v.whole)
      ASSERT_TRUE(pb->SetValue(v.id, 0, int(v.v))) << v.id;
    else
      ASSERT_TRUE(pb->SetValue(v.id, 0, float(v.v))) << v.id;
}

// Every value of a block (the couplings may have rewritten what setAll
// set: the block as it stands is what must come back).
struct Snapshot {
  std::vector<std::pair<ParamID, double>> values;
  Color whiteBalance;
};
Snapshot snapshot(IParamBlock2* pb) {
  Snapshot s;
  for (const Value& v : kValues)
    s.values.emplace_back(v.id, v.whole ? double(pb->GetInt(v.id)) : double(pb->GetFloat(v.id)));
  s.whiteBalance = pb->GetColor(kWhiteBalance);
  return s;
}

void expectAll(IParamBlock2* pb, const Snapshot& want) {
  const Snapshot got = snapshot(pb);
  for (std::size_t i = 0; i < want.values.size(); i++)
    EXPECT_EQ(got.values[i].second, want.values[i].second) << want.values[i].first;
  EXPECT_EQ(got.whiteBalance.g, want.whiteBalance.g);
}

KaloCamera* fresh() { return static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE))); }

TEST(PhysicalCameraObject, BlockAndVersionRoundTripThroughSaveAndLoad) {
  // A block finds its declaration through the class directory, as the host
  // loader fills it.
  // The registration is this test's alone: it goes with the test.
  struct Registered {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    bool added =
        !dir.FindClass(CAMERA_CLASS_ID, kClassId) && dir.AddClass(cameraClassDesc(), MSTR(u"kalophysicalcamera"));
    ~Registered() {
      if (added) dir.RemoveClass(cameraClassDesc());
    }
  } registered;
  KaloCamera* source = fresh();
  ASSERT_NE(source->pblock2, nullptr);
  setAll(source->pblock2);
  source->fileVersion = 7;
  const Snapshot want = snapshot(source->pblock2);
  MemorySave block, object;
  ASSERT_EQ(source->pblock2->Save(&block), IO_OK);
  ASSERT_EQ(source->Save(&object), IO_OK);

  KaloCamera* loaded = fresh();
  MemoryLoad inBlock(block.Bytes().data(), block.Bytes().size());
  ASSERT_EQ(loaded->pblock2->Load(&inBlock), IO_OK);
  inBlock.RunPostLoadCallbacks();
  MemoryLoad inObject(object.Bytes().data(), object.Bytes().size());
  ASSERT_EQ(loaded->Load(&inObject), IO_OK);
  EXPECT_EQ(loaded->fileVersion, 7);
  inObject.RunPostLoadCallbacks();
  // Everything comes back as it was (the exposure off, the lens on), the
  // version as the current one.
  EXPECT_EQ(loaded->fileVersion, kFileVersion);
  EXPECT_EQ(loaded->pblock2->GetInt(kExposure), 0);
  EXPECT_EQ(loaded->pblock2->GetInt(kUseDof), 1);
  expectAll(loaded->pblock2, want);

  // A version chunk cut short fails the load.
  MemorySave cut;
  cut.BeginChunk(kVersionChunk);
  const std::int16_t half = 2;
  ULONG n = 0;
  cut.Write(&half, sizeof half, &n);
  cut.EndChunk();
  KaloCamera* damaged = fresh();
  MemoryLoad inCut(cut.Bytes().data(), cut.Bytes().size());
  EXPECT_EQ(damaged->Load(&inCut), IO_ERROR);
  source->DeleteMe();
  loaded->DeleteMe();
  damaged->DeleteMe();
}

TEST(PhysicalCameraObject, TheLensRecordIsTheBlocks) {
  KaloCamera* cam = fresh();
  setAll(cam->pblock2);
  // The field of view drives the lens while specify_fov is on; the focal
  // length the record is compared with is set last, with it off.
  cam->pblock2->SetValue(kSpecifyFov, 0, 0);
  cam->pblock2->SetValue(kFocalLength, 0, 50.0f);
  cam->pblock2->SetValue(kFov, 0, 35.5f);
  cam->pblock2->SetValue(kExposure, 0, 0);
  INode* node = GetCOREInterface()->CreateObjectNode(cam);
  node->SetUserPropString(u"Kalo_MetresPerUnit", u"0.01");
  PhysicalCameraParams r;
  cam->computeParams(0.0, r, nullptr, 0.0f);
  // Millimetres of the lens in centimetre scene units.
  EXPECT_EQ(r.filmWidth, float(24.0f * 0.001 / 0.01));
  EXPECT_EQ(r.focalLength, float(50.0f * 0.001 / 0.01));
  EXPECT_EQ(r.focalLengthMm, 50.0f);
  EXPECT_EQ(r.fNumber, 2.8f);
  EXPECT_EQ(r.apertureDiameter, r.focalLength / 2.8f);
  EXPECT_EQ(r.focusDistance, 9.5f);
  EXPECT_EQ(r.imageDistance, r.focalLength * 9.5f / (9.5f - r.focalLength));
  EXPECT_EQ(r.zoomFactor, 1.25f);
  EXPECT_EQ(r.distortionType, 1);
  EXPECT_EQ(r.distortion, -0.12f);
  EXPECT_EQ(r.bladeCount, 7);
  EXPECT_EQ(r.bladeRotation, float(15.0 * kDegrees));
  EXPECT_EQ(r.centerBias, 2.0f);
  EXPECT_EQ(r.anisotropy, -0.4f);
  EXPECT_EQ(r.opticalVignetting, 0.6f);
  EXPECT_EQ(r.vignetting, 0.7f);
  EXPECT_EQ(r.verticalTilt, 0.05f);
  EXPECT_EQ(r.horizontalTilt, -0.05f);
  EXPECT_EQ(r.verticalShift, -0.2f);
  EXPECT_EQ(r.horizontalShift, 0.1f);
  EXPECT_EQ(r.autoVerticalTilt, 1);
  EXPECT_EQ(r.specifyFov, 0);
  EXPECT_EQ(r.fov, float(35.5 * kDegrees));
  // A movie camera's shutter: 90 degrees from 45 after the frame.
  EXPECT_EQ(r.shutterDuration, 0.25f);
  EXPECT_EQ(r.shutterOffset, 0.125f);
  // Unexposed.
  EXPECT_EQ(r.exposure[0], 1.0f);
  EXPECT_EQ(r.exposure[1], 1.0f);
  EXPECT_EQ(r.exposure[2], 1.0f);
  EXPECT_EQ(cam->clipMode(), 1);
  EXPECT_EQ(cam->clipNearAt(0.0), 2.0f);
  EXPECT_EQ(cam->clipFarAt(0.0), 80.0f);
  KUtils::KaloSequenceData seq;
  EXPECT_EQ(cam->shutterPlacement(seq), 1);
  EXPECT_EQ(cam->metresPerSceneUnit(), 0.01);

  // Switches off: a round opening, no vignetting, the block's own
  // distance for a free camera's focus.
  IParamBlock2* pb = cam->pblock2;
  pb->SetValue(kUseBlades, 0, 0);
  pb->SetValue(kVignetting, 0, 0);
  pb->SetValue(kSpecifyFocus, 0, 0);
  cam->computeParams(0.0, r, nullptr, 0.0f);
  EXPECT_EQ(r.bladeCount, 0);
  EXPECT_EQ(r.vignetting, 0.0f);
  EXPECT_EQ(r.focusDistance, 7.5f);
  // A focus inside the focal length would put the image in front of the
  // lens: the nearest focus with one behind it.
  pb->SetValue(kSpecifyFocus, 0, 1);
  pb->SetValue(kFocusDistance, 0, 1e-6f);
  cam->computeParams(0.0, r, nullptr, 0.0f);
  EXPECT_GT(r.focusDistance, r.focalLength);
  EXPECT_TRUE(std::isfinite(r.imageDistance) && r.imageDistance > r.focalLength) << r.imageDistance;

  // A unit the node gives that is no number, or out of range: a metre.
  for (const char16_t* text : {u"", u"0.01cm", u"0", u"-1", u"1e12", u"nan"}) {
    node->SetUserPropString(u"Kalo_MetresPerUnit", text);
    EXPECT_EQ(cam->metresPerSceneUnit(), 1.0) << MSTR(text).ToUTF8();
  }
  node->Delete(0, FALSE);
}

TEST(PhysicalCameraObject, CloneCopiesTheBlockAndStandsApart) {
  KaloCamera* source = fresh();
  setAll(source->pblock2);
  source->fileVersion = 5;
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloCamera*>(source->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock2, source->pblock2);
  expectAll(copy->pblock2, snapshot(source->pblock2));
  EXPECT_EQ(copy->fileVersion, 5);
  // The copy's block is its own.
  source->pblock2->SetValue(kFNumber, 0, 16.0f);
  EXPECT_EQ(copy->pblock2->GetFloat(kFNumber), 2.8f);
  source->DeleteMe();
  copy->DeleteMe();
}

TEST(PhysicalCameraObject, IsAHostCameraThatHandsOverItsSampler) {
  KaloCamera* cam = fresh();
  EXPECT_EQ(cam->SuperClassID(), CAMERA_CLASS_ID);
  EXPECT_EQ(cam->ClassID(), Class_ID(0x405e3fee, 0x4f6513be));
  EXPECT_EQ(cam->GetInterface(ULONG(KUtils::ids::kIdCamera)),
            static_cast<void*>(static_cast<KUtils::KaloCamera3*>(cam)));
  EXPECT_EQ(cam->GetInterface(ULONG(KUtils::ids::kIdCamera) + 1), nullptr);
  MSTR name;
  cam->InitNodeName(name);
  EXPECT_EQ(name.ToUTF8(), "KaloCam");

  // The camera state: the field of view of the lens, the clipping of the
  // block, a free camera's target distance from the block.
  IParamBlock2* pb = cam->pblock2;
  pb->SetValue(kTargeted, 0, 0);
  pb->SetValue(kTargetDistance, 0, 12.5f);
  pb->SetValue(kClipOn, 0, 1);
  pb->SetValue(kClipNear, 0, 3.0f);
  pb->SetValue(kClipFar, 0, 40.0f);
  pb->SetValue(kFilmWidth, 0, 36.0f);
  pb->SetValue(kFocalLength, 0, 18.0f);
  Interval valid = FOREVER;
  CameraState cs;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
  EXPECT_FALSE(cs.isOrtho);
  EXPECT_EQ(cs.tdist, 12.5f);
  EXPECT_TRUE(cs.manualClip);
  EXPECT_EQ(cs.hither, 3.0f);
  EXPECT_EQ(cs.yon, 40.0f);
  // The gate seen from the image behind the lens, focused at the target
  // distance (in metres here): 2 atan(w / 2 zoom v), v = f s / (s - f),
  // with zero shifts the host's field of view and the lens's own.
  for (double zoom : {1.0, 2.5})
    for (double f : {0.018, 0.036, 0.2}) {
      pb->SetValue(kZoomFactor, 0, float(zoom));
      pb->SetValue(kFocalLength, 0, float(f * 1000.0));
      ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
      const double v = f * 12.5 / (12.5 - f);
      EXPECT_NEAR(cs.fov, 2.0 * std::atan(0.036 / (2.0 * zoom * v)), 1e-5) << f;
      PhysicalCameraParams rec;
      EXPECT_NEAR(cs.fov, cam->computeFOV(0.0, rec, nullptr, true), 1e-6) << f;
      EXPECT_NEAR(cam->GetFOV(0, valid), cs.fov, 1e-6) << f;
    }
  pb->SetValue(kZoomFactor, 0, 1.0f);
  // A shift widens the view that holds the shifted image.
  pb->SetValue(kHorizontalShift, 0, 0.2f);
  CameraState shifted;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &shifted), REF_SUCCEED);
  EXPECT_GT(shifted.fov, cs.fov);
  pb->SetValue(kHorizontalShift, 0, 0.0f);
  // The host setting a field of view: the lens fitted to show it.
  for (float fov : {0.3f, 0.8f, 1.6f}) {
    cam->SetFOV(0, fov);
    EXPECT_NEAR(cam->GetFOV(0, valid), fov, 1e-3) << fov;  // the fit bisects 24 times
  }
  EXPECT_EQ(cam->Type(), FREE_CAMERA);
  cam->SetType(TARGETED_CAMERA);
  EXPECT_EQ(cam->Type(), TARGETED_CAMERA);
  cam->DeleteMe();
}

// The lens the factory of a description used to make: the same numbers in
// a sampler of its own, placed by hand.
struct DirectCamera : KUtils::PhysicalCameraSampler {
  PhysicalCameraParams lens;
  double metres = 1.0;
  float filmMm = 36.0f, focalMm = 40.0f;
  void computeParams(double, PhysicalCameraParams& r, KUtils::KaloRenderer*, float focal) override {
    r = lens;
    r.filmWidth = float(filmMm * 0.001 / metres);
    r.focalLength = focal != 0.0f ? focal : float(focalMm * 0.001 / metres);
    r.focalLengthMm = focal != 0.0f ? float(focal * metres / 0.001) : focalMm;
    r.apertureDiameter = r.focalLength / r.fNumber;
    r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  }
  int shutterPlacement(const KUtils::KaloSequenceData&) override { return 1; }
  int clipMode() override { return 0; }
  float clipNearAt(double) override { return 0.0f; }
  float clipFarAt(double) override { return 1e18f; }
  double timeUnitsPerFrame() override { return double(GetTicksPerFrame()); }
  double metresPerSceneUnit() override { return metres; }
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
};

std::vector<float> renderWith(KUtils::testing::RenderSetup& f, KUtils::KaloCamera3* camera, int w, int h) {
  f.core.getSequenceData()->camera = camera;
  return f.render(w, h);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(PhysicalCameraObject, ANodeOfItRendersWhatTheSamplerOfTheSameLensRenders) {
  const int W = 48, H = 32;
  const Vector pos(0.0f, -6.0f, 1.0f), target(0.3f, 0.0f, 0.9f);
  // A lens of a few scene units (centimetres): a shallow field, blades,
  // cubic distortion and vignetting.
  KaloCamera* cam = fresh();
  IParamBlock2* pb = cam->pblock2;
  // Unexposed, the lens on.
  pb->SetValue(kExposure, 0, 0);
  pb->SetValue(kUseDof, 0, 1);
  pb->SetValue(kFocalLength, 0, 35.0f);
  pb->SetValue(kFNumber, 0, 1.4f);
  pb->SetValue(kUseBlades, 0, 1);
  pb->SetValue(kBladesNumber, 0, 6);
  pb->SetValue(kBladesRotation, 0, 15.0f);
  pb->SetValue(kDistortionType, 0, 1);
  pb->SetValue(kDistortion, 0, -0.12f);
  pb->SetValue(kVignetting, 0, 1);
  pb->SetValue(kVignettingAmount, 0, 0.7f);
  INode* node = GetCOREInterface()->CreateObjectNode(cam);
  INode* aim = GetCOREInterface()->CreateObjectNode(CreateTargetObject());
  node->SetNodeTM(0, TransMatrix(Point3(pos.x, pos.y, pos.z)));
  aim->SetNodeTM(0, TransMatrix(Point3(target.x, target.y, target.z)));
  node->SetTargetNodePair(aim);
  node->SetUserPropString(u"Kalo_MetresPerUnit", u"0.01");

  std::vector<float> throughNode, direct, unfocused;
  {
    KUtils::testing::RenderSetup f(3);
    KUtils::testing::BallOnGround scene(f);
    KUtils::KaloHostCameraSource source;
    KUtils::KaloCamera3* c = source.cameraFor(node, f.core);
    ASSERT_EQ(c, static_cast<KUtils::KaloCamera3*>(cam));
    KUtils::KaloFrameData frame;
    source.frameBegin(node, 0, *c, *f.core.getSequenceData(), frame);
    throughNode = renderWith(f, c, W, H);
  }
  {
    KUtils::testing::RenderSetup f(3);
    KUtils::testing::BallOnGround scene(f);
    DirectCamera d;
    d.metres = 0.01;
    d.focalMm = 35.0f;
    d.lens.fNumber = 1.4f;
    // Focused on the target, as a targeted camera is.
    d.lens.focusDistance = float(std::sqrt(double((target - pos).lengthSqr())));
    d.lens.bladeCount = 6;
    d.lens.bladeRotation = float(15.0 * kDegrees);
    d.lens.distortionType = 1;
    d.lens.distortion = -0.12f;
    d.lens.vignetting = 0.7f;
    d.lens.shutterOffset = -0.25f;
    d.setFrame(pos, target - pos, Vector(0, 0, 1));
    direct = renderWith(f, &d, W, H);
    // The same lens focused elsewhere: what tells the two apart.
    d.lens.focusDistance *= 3.0f;
    unfocused = renderWith(f, &d, W, H);
  }
  ASSERT_EQ(throughNode.size(), std::size_t(W * H * 4));
  EXPECT_TRUE(sameBits(throughNode, direct));
  EXPECT_FALSE(sameBits(throughNode, unfocused));
  node->Delete(0, FALSE);
  aim->Delete(0, FALSE);
}

}  // namespace
}  // namespace KaloPhysicalCamera

extern "C" {
int LibNumberClasses();
ClassDesc* LibClassDesc(int i);
const WCHAR* LibDescription();
}

// What the host lists of the library: its description, its one class.
TEST(PhysicalCameraLibrary, DescriptionAndItsOneClass) {
  EXPECT_EQ(MSTR(LibDescription()), MSTR(u"Kalo SDK KaloPhysicalCamera example"));
  EXPECT_EQ(LibNumberClasses(), 1);
  EXPECT_NE(LibClassDesc(0), nullptr);
  EXPECT_EQ(LibClassDesc(1), nullptr);
}
