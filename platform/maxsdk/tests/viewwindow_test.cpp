// Extended viewports: the host's list of view-window types, the redraw
// callbacks, the viewport menu, the display manager's device and a
// window's camera matrices.
#include "max/ui/viewwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/core/interface.h"
#include "max/shading/viewportshading.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "win32/driver.h"
#include "win32/menu.h"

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

// A type that makes real child windows, one at a time when `single`.
struct WindowType : ViewWindow {
  WindowType(const MCHAR* n, bool one) : name(n), single(one) {}
  const MCHAR* GetName() override { return name; }
  HWND CreateViewWindow(HWND parent, int x, int y, int w, int h) override {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"KaloTestViewWindow";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    window = CreateWindowExW(0, u"KaloTestViewWindow", u"", WS_CHILD | WS_VISIBLE, x, y, w, h, parent, nullptr, nullptr,
                             nullptr);
    made.push_back({x, y, w, h});
    return window;
  }
  BOOL DestroyViewWindow(HWND w) override {
    ++destroyed;
    if (w == window) window = nullptr;
    return DestroyWindow(w);
  }
  BOOL CanCreate() override { return allow && (!single || !window) ? TRUE : FALSE; }
  const MCHAR* name;
  bool single, allow = true;
  HWND window = nullptr;
  int destroyed = 0;
  std::vector<std::vector<int>> made;
};

int listedAt(ViewWindow* t) {
  for (int i = 0; i < NumViewWindows(); i++)
    if (GetViewWindow(i) == t) return i;
  return -1;
}

}  // namespace

// The viewport menu of an extended viewport: the standard views put the
// host's view back, another listed type takes the window's place, the
// window's own type is checked and one that cannot make a window greyed.
TEST(ViewWindows, TheViewportMenuSwitchesAnExtendedViewportToAViewOrAnotherType) {
  Interface* ip = GetCOREInterface();
  // The host's views first: windows made later may take a freed handle.
  ASSERT_GE(ip->getNumViewports(), 4);
  WindowType own(u"Own preview", true), busy(u"Busy preview", true), other(u"Other preview", false);
  busy.allow = false;
  for (ViewWindow* t :
       {static_cast<ViewWindow*>(&own), static_cast<ViewWindow*>(&busy), static_cast<ViewWindow*>(&other)})
    ASSERT_TRUE(RegisterViewWindow(t));
  HWND parent = ip->GetMAXHWnd();
  HWND w = OpenViewWindow(&own, parent, 30, 40, 200, 100);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ViewWindowOf(w), &own);
  EXPECT_EQ(ViewWindowOf(parent), nullptr) << "no extended viewport";

  // Dismissed: the menu was shown at the point, on the screen, and nothing
  // changed.
  win32::ClearMenuLog();
  ip->PutUpViewMenu(w, POINT{-3, 7});
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  const win32::MenuRecord& shown = win32::MenuLog().back();
  POINT at{-3, 7};
  ClientToScreen(w, &at);
  EXPECT_EQ(shown.owner, w);
  EXPECT_EQ(shown.x, at.x);
  EXPECT_EQ(shown.y, at.y);
  ASSERT_EQ(shown.items.size(), 6u);
  const char16_t* views[] = {u"Perspective", u"Top", u"Front", u"Left"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(shown.items[size_t(i)].text, views[i]);
    EXPECT_EQ(shown.items[size_t(i)].id, kViewMenuPerspective + UINT(i));
  }
  EXPECT_TRUE(shown.items[4].flags & MF_SEPARATOR);
  const win32::MenuItemRecord& extended = shown.items[5];
  EXPECT_EQ(extended.text, u"Extended Viewports");
  ASSERT_EQ(int(extended.popup.size()), NumViewWindows());
  const struct {
    WindowType* type;
    bool checked, greyed;
  } entries[] = {{&own, true, false}, {&busy, false, true}, {&other, false, false}};
  for (const auto& e : entries) {
    const win32::MenuItemRecord& item = extended.popup[size_t(listedAt(e.type))];
    EXPECT_EQ(item.text, std::u16string(e.type->name));
    EXPECT_EQ(item.id, kViewMenuExtendedFirst + UINT(listedAt(e.type)));
    EXPECT_EQ((item.flags & MF_CHECKED) != 0, e.checked) << MSTR(e.type->name).ToUTF8();
    EXPECT_EQ((item.flags & MF_GRAYED) != 0, e.greyed) << MSTR(e.type->name).ToUTF8();
  }
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(own.destroyed, 0);

  // The own type and a greyed one change nothing.
  for (ViewWindow* t : {static_cast<ViewWindow*>(&own), static_cast<ViewWindow*>(&busy)}) {
    win32::QueueMenuCommand(kViewMenuExtendedFirst + UINT(listedAt(t)));
    ip->PutUpViewMenu(w, POINT{5, 5});
  }
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(own.destroyed, 0);
  EXPECT_TRUE(busy.made.empty());

  // Another type: the old window goes, one of the new type takes its place.
  win32::QueueMenuCommand(kViewMenuExtendedFirst + UINT(listedAt(&other)));
  ip->PutUpViewMenu(w, POINT{5, 5});
  EXPECT_EQ(own.destroyed, 1);
  EXPECT_EQ(own.window, nullptr);
  ASSERT_EQ(other.made.size(), 1u);
  EXPECT_EQ(other.made[0], (std::vector<int>{30, 40, 200, 100}));
  HWND replaced = other.window;
  ASSERT_TRUE(IsWindow(replaced));
  EXPECT_EQ(GetParent(replaced), parent);
  EXPECT_EQ(ViewWindowOf(replaced), &other);

  // A standard view: the extended viewport closes and the host's view of
  // that kind is the active one, redrawn.
  SetActiveExtendedViewport(replaced);
  const int redraws = ip->RedrawCount();
  win32::QueueMenuCommand(kViewMenuTop);
  ip->PutUpViewMenu(replaced, POINT{5, 5});
  EXPECT_EQ(other.destroyed, 1);
  EXPECT_FALSE(IsWindow(replaced));
  EXPECT_EQ(ViewWindowOf(replaced), nullptr);
  EXPECT_EQ(GetActiveExtendedViewport(), nullptr);
  EXPECT_EQ(ip->GetActiveViewExp().GetViewType(), VIEW_TOP);
  EXPECT_GT(ip->RedrawCount(), redraws);

  // A host view's own menu: its views choose the active one.
  win32::QueueMenuCommand(kViewMenuPerspective);
  ip->PutUpViewMenu(ip->GetActiveViewExp().GetHWnd(), POINT{1, 1});
  EXPECT_EQ(ip->GetActiveViewExp().GetViewType(), VIEW_PERSP_USER);
  // A window that is gone shows no menu.
  win32::ClearMenuLog();
  ip->PutUpViewMenu(replaced, POINT{1, 1});
  EXPECT_TRUE(win32::MenuLog().empty());
  for (ViewWindow* t :
       {static_cast<ViewWindow*>(&own), static_cast<ViewWindow*>(&busy), static_cast<ViewWindow*>(&other)})
    UnRegisterViewWindow(t);
}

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
