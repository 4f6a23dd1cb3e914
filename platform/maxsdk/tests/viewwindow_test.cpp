// Extended viewports: the host's list of view-window types, the redraw
// callbacks, the display manager's device and a window's camera matrices.
#include "max/ui/viewwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/core/interface.h"
#include "max/shading/viewportshading.h"
#include "max/ui/graphicswindow.h"

namespace {

struct Type : ViewWindow {
  explicit Type(const MCHAR* n) : name(n) {}
  const MCHAR* GetName() override { return name; }
  HWND CreateViewWindow(HWND, int, int, int, int) override {
    ++created;
    return reinterpret_cast<HWND>(this);
  }
  BOOL DestroyViewWindow(HWND) override { return TRUE; }
  BOOL CanCreate() override { return allow ? TRUE : FALSE; }
  const MCHAR* name;
  bool allow = true;
  int created = 0;
};

struct Callback : RedrawViewsCallback {
  Callback(std::vector<std::string>& log, std::string n) : log(log), name(std::move(n)) {}
  void proc(Interface* ip) override {
    EXPECT_EQ(ip, GetCOREInterface());
    log.push_back(name);
    if (other) UnRegisterRedrawViewsCallback(other);
    if (self) UnRegisterRedrawViewsCallback(this);
  }
  std::vector<std::string>& log;
  std::string name;
  RedrawViewsCallback* other = nullptr;
  bool self = false;
};

}  // namespace

TEST(ViewWindows, ATypeIsListedOnceFoundByNameAndOpenedOnlyWhenItCan) {
  Type a(u"First preview"), b(u"Second preview");
  const int before = NumViewWindows();
  EXPECT_TRUE(RegisterViewWindow(&a));
  EXPECT_FALSE(RegisterViewWindow(&a)) << "listed once";
  EXPECT_FALSE(RegisterViewWindow(nullptr));
  EXPECT_TRUE(RegisterViewWindow(&b));
  EXPECT_EQ(NumViewWindows(), before + 2);
  EXPECT_EQ(GetViewWindow(before), &a);
  EXPECT_EQ(GetViewWindow(before + 1), &b);
  EXPECT_EQ(GetViewWindow(before + 2), nullptr);
  EXPECT_EQ(GetViewWindow(-1), nullptr);
  EXPECT_EQ(FindViewWindow(u"Second preview"), &b);
  EXPECT_EQ(FindViewWindow(u"second preview"), nullptr);

  EXPECT_EQ(OpenViewWindow(&a, nullptr, 0, 0, 10, 10), reinterpret_cast<HWND>(&a));
  a.allow = false;
  EXPECT_EQ(OpenViewWindow(&a, nullptr, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(a.created, 1) << "a type that cannot is not asked to create";

  UnRegisterViewWindow(&a);
  UnRegisterViewWindow(&a);
  EXPECT_EQ(NumViewWindows(), before + 1);
  EXPECT_EQ(FindViewWindow(u"First preview"), nullptr);
  a.allow = true;
  EXPECT_EQ(OpenViewWindow(&a, nullptr, 0, 0, 10, 10), nullptr) << "no longer listed";
  UnRegisterViewWindow(&b);
  EXPECT_EQ(NumViewWindows(), before);
}

TEST(ViewWindows, RedrawCallbacksRunAfterEveryRedrawInOrderAndMayLeaveWhileRunning) {
  std::vector<std::string> log;
  Callback first(log, "first"), second(log, "second"), third(log, "third");
  ASSERT_TRUE(RegisterRedrawViewsCallback(&first));
  EXPECT_FALSE(RegisterRedrawViewsCallback(&first));
  ASSERT_TRUE(RegisterRedrawViewsCallback(&second));
  ASSERT_TRUE(RegisterRedrawViewsCallback(&third));
  Interface* ip = GetCOREInterface();
  ip->RedrawViews(ip->GetTime());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
  // The first takes the third away before it runs; the second leaves
  // itself after running.
  log.clear();
  first.other = &third;
  second.self = true;
  ip->ForceCompleteRedraw();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  log.clear();
  first.other = nullptr;
  ip->RedrawViews(ip->GetTime());
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  UnRegisterRedrawViewsCallback(&first);
  log.clear();
  ip->RedrawViews(ip->GetTime());
  EXPECT_TRUE(log.empty());
}

TEST(ViewWindows, TheDisplayManagerAnswersTheDeviceTheHostSet) {
  using namespace MaxSDK::Graphics;
  IDisplayManager* dm = GetIDisplayManager();
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->GetDeviceType(), GFX_DEVICE_D3D11);
  hostdriver::SetDisplayDeviceType(GFX_DEVICE_D3D9);
  EXPECT_EQ(dm->GetDeviceType(), 30);
  hostdriver::SetDisplayDeviceType(GFX_DEVICE_D3D11);
  EXPECT_EQ(dm->GetDeviceType(), 50);
}

// A view-space point through the camera's projection lands on the pixel the
// graphics window itself projects it to.
TEST(ViewWindows, TheCameraMatricesProjectAsTheWindowDoes) {
  const struct {
    bool persp;
    float fovOrWidth;
    int w, h;
  } views[] = {{true, 0.9f, 640, 480}, {true, 1.6f, 300, 600}, {false, 250.0f, 800, 400}};
  const Point3 points[] = {Point3(0.0f, 0.0f, -10.0f), Point3(3.0f, -2.0f, -7.0f), Point3(-40.0f, 25.0f, -120.0f),
                           Point3(1.5f, 9.0f, -3.0f)};
  for (const auto& v : views) {
    GraphicsWindow gw;
    Matrix3 worldToView;
    worldToView.SetTrans(Point3(5, -3, -20));
    gw.setView(worldToView, v.persp, v.fovOrWidth, v.w, v.h);
    float m[4][4];
    Matrix3 inverse;
    int persp = -1;
    float hither = 0, yon = 0;
    GetCameraMatrix(gw, m, &inverse, &persp, &hither, &yon);
    EXPECT_EQ(persp, v.persp ? 1 : 0);
    EXPECT_GT(hither, 0.0f);
    EXPECT_GT(yon, hither);
    EXPECT_EQ(inverse.GetTrans(), Point3(-5, 3, 20)) << "view to world";
    for (const Point3& p : points) {
      const float in[4] = {p.x, p.y, p.z, 1};
      float clip[4] = {0, 0, 0, 0};
      for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) clip[c] += in[r] * m[r][c];
      ASSERT_GT(clip[3], 0.0f);
      const float px = (clip[0] / clip[3] + 1) * 0.5f * float(v.w);
      const float py = (1 - clip[1] / clip[3]) * 0.5f * float(v.h);
      const float depth = clip[2] / clip[3];
      // The window projects a world point: put p back into world space.
      const Point3 world = inverse.PointTransform(p);
      Point3 screen;
      gw.setTransform(Matrix3());
      gw.transPoint(&world, &screen);
      EXPECT_NEAR(px, screen.x, 1e-2f * float(v.w) / 100) << v.persp << " " << p.x;
      EXPECT_NEAR(py, screen.y, 1e-2f * float(v.h) / 100) << v.persp << " " << p.y;
      EXPECT_GE(depth, 0.0f);
      EXPECT_LE(depth, 1.0f);
    }
    // Hither maps to depth 0 and yon to 1.
    for (const auto& [z, want] : {std::pair<float, float>{-hither, 0.0f}, {-yon, 1.0f}}) {
      const float cz = z * m[2][2] + m[3][2], cw = z * m[2][3] + m[3][3];
      EXPECT_NEAR(cz / cw, want, 1e-4f);
    }
  }
  float m[4][4];
  GraphicsWindow gw;
  GetCameraMatrix(gw, m, nullptr, nullptr, nullptr, nullptr);  // outputs may be left out
}
