// The GPU preview as the host and the user reach it: one preview window at
// a time, the image fitted to the active viewport, the redraw after the
// host's views, the classic feed and the frames saved as PNG, and the
// viewport preview's device test and rebuild rules. The self-illumination
// pass runs on the worker pool.
// kalo-test: threads
#include "gpupreview.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "controls/progresswnd.h"
#include "griddisplay.h"
#include "max/scene/light.h"
#include "max/shading/viewportshading.h"
#include "max/ui/viewexp.h"
#include "previewimageview.h"
#include "previewpanel.h"
#include "previewscene.h"
#include "previewstate.h"
#include "previewwindowscene.h"
#include "render/shader.h"
#include "volumegrid/previewvoxels.h"
#include "win32/driver.h"
#include "win32/menu.h"

namespace KaloVolumeGridPlugin {
namespace {

using namespace testing_previews;

// Makes a fresh folder for one test. mkdtemp overwrites the X's in place, so the template has to
// be a writable array and not a string literal. A failure gives an empty string, which some
// callers assert on before they build paths from it.
std::string tempFolder() {
  char dir[] = "/tmp/kalo_gpuprv_XXXXXX";
  const char* d = mkdtemp(dir);
  return d ? d : "";
}

// Decodes a PNG through libpng's simplified API to tightly packed RGBA. Failure at either stage
// gives an empty vector and leaves w and h as the caller set them, so a caller that starts them at
// 0 sees a size mismatch.
std::vector<std::uint8_t> readRgba(const std::string& path, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  // The format is set after the header is read and before the buffer is sized: PNG_IMAGE_SIZE
  // depends on it, and the finishing call converts the file's pixels to it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = int(img.width);
  h = int(img.height);
  return px;
}

// A grid with a 16^3 smoke frame, selected, in a scene with the preview
// window open in place of a viewport.
class GpuPreview : public GpuPreviewScene {};

// Ties the renderer's lifetime to the window's: classicRenderer() is null before opening, has a
// device while the window stands, and is null again once the window is destroyed. CanCreate()
// follows the opposite pattern, which is how a second window is refused.
TEST_F(GpuPreview, OneWindowAtATime) {
  GPUPreview& p = gpuPreview();
  EXPECT_EQ(MSTR(p.GetName()).ToUTF8(), "TorvinFD GPU Preview");
  EXPECT_TRUE(p.CanCreate());
  EXPECT_EQ(classicRenderer(), nullptr);
  HWND w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(p.previewWindow, w);
  ASSERT_NE(p.imageWindow, nullptr);
  EXPECT_EQ(GetParent(p.imageWindow), w);
  EXPECT_NE(classicRenderer(), nullptr);
  EXPECT_NE(classicRenderer()->device(), nullptr);
  EXPECT_FALSE(p.CanCreate()) << "a second preview window is refused";
  // Destroying has to undo the whole opening: the renderer, the stored handle and the window
  // itself. A stale previewWindow would point at a dead window.
  EXPECT_TRUE(p.DestroyViewWindow(w));
  EXPECT_EQ(classicRenderer(), nullptr);
  EXPECT_EQ(p.previewWindow, nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(p.CanCreate());
}

TEST_F(GpuPreview, TheWindowsEraseByDrawingAndAClickMakesThemTheActiveView) {
  HWND w = open();
  ASSERT_NE(w, nullptr);
  GPUPreview& p = gpuPreview();
  // The static_cast is unchecked and relies on the scene giving the renderer a RecordingDevice.
  // Its calls list grows as the renderer works, so drawing shows as a longer list.
  auto* device = static_cast<TorvinPreview::RecordingDevice*>(classicRenderer()->device());
  const size_t before = device->calls.size();
  HDC dc = GetDC(p.imageWindow);
  // WM_ERASEBKGND carries the device context in wParam, and a non-zero answer tells Windows that
  // the background is done, so no brush is painted over the image.
  EXPECT_EQ(SendMessageW(p.imageWindow, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(p.imageWindow, dc);
  EXPECT_GT(device->calls.size(), before) << "erasing draws the renderer";
  // The active view is cleared first, so that finding w there afterwards can be the work of the
  // click alone.
  SetActiveExtendedViewport(nullptr);
  SendMessageW(w, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(GetActiveExtendedViewport(), w);
  // Cleared again before the window goes, so that the handle of a destroyed window is not left as
  // the active view for later tests.
  SetActiveExtendedViewport(nullptr);
  p.DestroyViewWindow(w);
}

// A right click on either window opens the host's viewport menu of the
// preview window where the user clicked; a standard view picked there
// closes the preview, and it can be opened again.
TEST_F(GpuPreview, ARightClickOpensTheHostsViewportMenuOfThePreview) {
  registerGpuPreview();
  Interface* ip = GetCOREInterface();
  ASSERT_GE(ip->getNumViewports(), 4);
  // The window sits at 20,10 in its parent, away from the origin. A menu placed by mistaking the
  // parent's coordinates for the window's would therefore miss the expected point.
  HWND w = OpenViewWindow(&gpuPreview(), parent, 20, 10, 400, 300);
  ASSERT_NE(w, nullptr);
  GPUPreview& p = gpuPreview();
  // A 2:1 viewport in a 400x300 window gives a 400x200 image, leaving 100 rows, half of them
  // above. That offset of 50 is what separates image coordinates from window coordinates in the
  // clicks below.
  resizeClient(viewport, 800, 400);
  MoveWindow(w, 20, 10, 400, 300, FALSE);
  p.fitPreviewImage();
  ASSERT_EQ(p.imageRect[1], 50) << "the image lies below the preview window's top";
  // A click on the image has to be moved by the image's offset: 7,9 becomes 7,59. The last row
  // uses negative coordinates, -4,-60 becoming -4,-10, which come out right only if the handler
  // reads the two halves of lParam as signed.
  const struct {
    HWND window;
    int x, y;
    int wantX, wantY;  // in the preview window's client space
  } clicks[] = {{w, 7, 9, 7, 9}, {p.imageWindow, 7, 9, 7, 59}, {p.imageWindow, -4, -60, -4, -10}};
  for (const auto& k : clicks) {
    // The log is emptied in each round so that the count of one below belongs to this click.
    win32::ClearMenuLog();
    // Each coordinate is narrowed to 16 bits before it is widened without a sign; otherwise the
    // sign bits of a negative x would fill the half that holds y. For -4,-60 the halves are 0xFFFC
    // and 0xFFC4.
    const LPARAM at = LPARAM(std::uint32_t(std::uint16_t(std::int16_t(k.x))) |
                             (std::uint32_t(std::uint16_t(std::int16_t(k.y))) << 16));
    EXPECT_EQ(SendMessageW(k.window, WM_RBUTTONDOWN, 0, at), 0);
    ASSERT_EQ(win32::MenuLog().size(), 1u) << k.x << "," << k.y;
    const win32::MenuRecord& shown = win32::MenuLog().back();
    POINT want{k.wantX, k.wantY};
    // The log holds screen coordinates, so the expected point is converted too. The conversion
    // goes through w even for a click on the image, because the expected values are in the preview
    // window's client space.
    ClientToScreen(w, &want);
    EXPECT_EQ(shown.owner, w) << "the menu is the preview window's";
    EXPECT_EQ(shown.x, want.x) << k.x << "," << k.y;
    EXPECT_EQ(shown.y, want.y) << k.x << "," << k.y;
    ASSERT_FALSE(shown.items.empty());
    // The extended views are in the popup of the menu's last item. The preview's entry must be
    // there and carry the check mark; an entry without the mark leaves listed false.
    const auto& extended = shown.items.back().popup;
    bool listed = false;
    for (const auto& item : extended)
      if (item.text == u"TorvinFD GPU Preview") listed = (item.flags & MF_CHECKED) != 0;
    EXPECT_TRUE(listed) << "the preview is the window's own, checked";
  }
  EXPECT_EQ(p.previewWindow, w) << "dismissed: the preview stays";
  EXPECT_NE(classicRenderer(), nullptr);
  // The front view picked on the image: the preview closes, the host's
  // front view is active.
  win32::QueueMenuCommand(kViewMenuFront);
  // The command was queued beforehand because the menu opens and is answered inside this
  // SendMessageW, so there is no later moment at which to pick an item.
  SendMessageW(p.imageWindow, WM_RBUTTONDOWN, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(p.previewWindow, nullptr);
  EXPECT_EQ(classicRenderer(), nullptr);
  EXPECT_TRUE(p.CanCreate());
  EXPECT_EQ(ip->GetActiveViewExp().GetViewType(), VIEW_FRONT);
  HWND again = OpenViewWindow(&gpuPreview(), parent, 0, 0, 400, 300);
  EXPECT_NE(again, nullptr) << "opened again";
  ip->SetActiveViewport(viewport);
  unregisterGpuPreview();
}

// The order matters: the temperature channel is stored before the frame is loaded, the feed then
// gives the renderer its grid, and the pass runs on that. The overlay text is checked after a host
// redraw, which needs the preview registered.
TEST_F(GpuPreview, SelfIlluminationGivesThePreviewItsVolumeAndOverlay) {
  // A hot block of 4x4x4 cells, 64 in all, in the middle of an otherwise zero grid. x runs
  // fastest, so cell 6,6,6 is at (6 * 16 + 6) * 16 + 6 = 1638.
  std::vector<float> kelvin(16 * 16 * 16, 0.0f);
  for (int z = 6; z < 10; z++)
    for (int y = 6; y < 10; y++)
      for (int x = 6; x < 10; x++) kelvin[size_t((z * 16 + y) * 16 + x)] = 2000.0f;
  loader->frame.storeChannel(1, kelvin);
  c->setValue("earg", 0.0, 1);
  registerGpuPreview();
  ASSERT_NE(open(), nullptr);
  c->loadFrameAtTime(0, 0);
  updateClassicPreview(*c, 0);
  // Zero is the result of success here; the texture on the renderer is the evidence that the
  // volume arrived.
  EXPECT_EQ(runPreviewSelfIllumination(*c, 0), 0);
  EXPECT_NE(classicRenderer()->selfIllumTexture, 0);
  EXPECT_EQ(c->shader->volume.selfIllumMap.count, 0u) << "the shader's result list is emptied";
  GetCOREInterface()->RedrawViews(0);
  EXPECT_EQ(gpuPreview().overlay, kSelfIlluminatedText);
  unregisterGpuPreview();
}

// The object's display feeds the window preview from the active viewport
// only, while the grid is the one selected node and the display is of the
// host's current time.
TEST_F(GpuPreview, TheActiveViewportsDisplayFeedsTheWindowPreview) {
  ASSERT_NE(open(), nullptr);
  GPUPreview& p = gpuPreview();
  Interface* ip = GetCOREInterface();
  ViewExp* active = &ip->GetActiveViewExp();
  // Whichever of the first two viewports is not the active one, so the test does not depend on
  // which the host has active.
  ViewExp* other = &ip->GetViewExpAt(0) == active ? &ip->GetViewExpAt(1) : &ip->GetViewExpAt(0);
  // Switches the viewport preview off, so that the calls to Display below concern the window
  // preview alone.
  c->setValue("gpu_viewport", 0.0, 0);
  const TimeValue now = ip->GetTime();
  grid->Display(now, node, other, 0);
  EXPECT_EQ(p.uploadedStamp, 0) << "another viewport feeds nothing";
  // A frame is 160 ticks in these tests, so this display is one frame ahead of the host's time.
  grid->Display(now + 160, node, active, 0);
  EXPECT_EQ(p.uploadedStamp, 0) << "nor a display of another time";
  node->SetSelected(FALSE);
  ip->ClearNodeSelection(FALSE);
  grid->Display(now, node, active, 0);
  EXPECT_EQ(p.uploadedStamp, 0) << "nor an unselected grid";
  ip->SelectNode(node);
  grid->Display(now, node, active, 0);
  ASSERT_NE(c->frame, nullptr);
  EXPECT_EQ(p.uploadedStamp, c->frameStamp);
  EXPECT_NE(classicRenderer()->gridTexture, 0);
  // A hidden preview window is not fed.
  const std::int64_t stamp = p.uploadedStamp;
  // The frame stamp is raised while the window is hidden, so an upload would be due. The unchanged
  // uploadedStamp then shows that hiding held it back, and the display after showing the window
  // catches up.
  ShowWindow(p.previewWindow, SW_HIDE);
  c->frameStamp += 1;
  grid->Display(now, node, active, 0);
  EXPECT_EQ(p.uploadedStamp, stamp);
  ShowWindow(p.previewWindow, SW_SHOW);
  grid->Display(now, node, active, 0);
  EXPECT_EQ(p.uploadedStamp, c->frameStamp);
  // Without a frame the renderer lets its grid go.
  loader->empty = true;
  // The display asks the loader again and finds nothing, so the texture must go; otherwise the
  // window would keep showing smoke that is no longer there.
  grid->Display(now, node, active, 0);
  EXPECT_EQ(classicRenderer()->gridTexture, 0);
}

TEST_F(GpuPreview, TheImageTakesTheActiveViewportsAspect) {
  ASSERT_NE(open(), nullptr);
  GPUPreview& p = gpuPreview();
  // The wanted values are x, y, width and height. The scale is the smaller of the two ratios:
  // 800x400 in 400x300 gives min(0.5, 0.75), so 400x200 with 50 rows above; 400x400 gives min(1,
  // 0.75), so 300x300 with 50 columns at the left.
  const struct {
    int w, h, vw, vh;
    int want[4];
  } cases[] = {{400, 300, 800, 400, {0, 50, 400, 200}},
               {400, 300, 400, 400, {50, 0, 300, 300}},
               {400, 300, 400, 300, {0, 0, 400, 300}}};
  for (const auto& k : cases) {
    resizeClient(viewport, k.vw, k.vh);
    resizeClient(p.previewWindow, k.w, k.h);
    p.fitPreviewImage();
    for (int i = 0; i < 4; i++) EXPECT_EQ(p.imageRect[i], k.want[i]) << k.vw << "x" << k.vh << " " << i;
    RECT r{};
    // The child window itself must have the size in imageRect, as the two are separate records of
    // the same layout.
    GetClientRect(p.imageWindow, &r);
    EXPECT_EQ(r.right - r.left, k.want[2]);
    EXPECT_EQ(r.bottom - r.top, k.want[3]);
  }
  // A viewport of no height leaves a usable image.
  resizeClient(viewport, 300, 0);
  // The aspect of a viewport with no height would mean a division by zero. The test asks just for
  // a size that is not negative, not for a particular one.
  p.fitPreviewImage();
  EXPECT_GE(p.imageRect[2], 0);
  EXPECT_GE(p.imageRect[3], 0);
}

TEST_F(GpuPreview, TheHostsRedrawDrawsThePreviewAndItsOverlay) {
  registerGpuPreview();
  ASSERT_NE(open(), nullptr);
  GPUPreview& p = gpuPreview();
  c->loadFrameAtTime(0, 0);
  ASSERT_NE(c->frame, nullptr);
  updateClassicPreview(*c, 0);
  EXPECT_EQ(p.uploadedStamp, c->frameStamp);
  EXPECT_NE(classicRenderer()->gridTexture, 0);
  auto* device = static_cast<TorvinPreview::RecordingDevice*>(classicRenderer()->device());
  const size_t before = device->calls.size();
  // The feed has already put the grid on the renderer; this redraw goes through the callback set
  // up by registering, so calls added here come from the host's path and not from the test.
  GetCOREInterface()->RedrawViews(0);
  EXPECT_GT(device->calls.size(), before) << "the redraw callback drew";
  EXPECT_TRUE(classicRenderer()->state & 2);
  EXPECT_TRUE(p.overlay.empty());
  // Nothing changed: a second feed uploads nothing.
  const int texture = classicRenderer()->gridTexture;
  const size_t locks = device->calls.size();
  updateClassicPreview(*c, 0);
  int newLocks = 0;
  // rfind with position 0 is a test for a prefix. An upload has to lock a texture, so no new call
  // beginning with "lock" means that no grid data were sent again.
  for (size_t i = locks; i < device->calls.size(); i++) newLocks += device->calls[i].rfind("lock", 0) == 0;
  EXPECT_EQ(newLocks, 0);
  EXPECT_EQ(classicRenderer()->gridTexture, texture);
  // The window is left open on purpose: unregistering has to close it, since the host could no
  // longer reach it.
  unregisterGpuPreview();
  EXPECT_EQ(p.previewWindow, nullptr) << "an unregistered preview closes its window";
}

// The classic feed marks the renderer for a redraw of its light map when
// the state it hands over changed, and only then: each change draws the
// light map once, the same state fed again draws nothing anew.
TEST_F(GpuPreview, TheClassicFeedMarksARedrawOnlyWhenTheRenderersStateChanged) {
  ASSERT_NE(open(), nullptr);
  INode* lamp = omniLight(Point3(0, 0, 100), Point3(1, 1, 1), 1.0f);
  ASSERT_NE(lamp, nullptr);
  auto* light = static_cast<GenLight*>(lamp->GetObjectRef());
  c->append("gpu_lightnodes", 1, &lamp);
  // Both settings are needed for the lamp to count: lights are fed only with gpu_lighting on and
  // darg at 1, as the light feed test at the end shows.
  c->setValue("gpu_lighting", 0.0, 1);
  c->setValue("darg", 0.0, 1);
  c->loadFrameAtTime(0, 0);
  TorvinPreview::VolumeVis& r = *classicRenderer();
  auto* device = static_cast<TorvinPreview::RecordingDevice*>(r.device());
  // Light maps drawn by one draw (each makes its texture anew).
  auto lightMapsDrawn = [&] {
    // Counting starts at the current end of the log, so calls made by feeding and by earlier draws
    // are left out. Only entries that are exactly "texture" count, not locks or other calls.
    const size_t from = device->calls.size();
    r.Draw(true);
    int n = 0;
    for (size_t i = from; i < device->calls.size(); i++) n += device->calls[i] == "texture";
    return n;
  };
  auto feed = [&] {
    // Clearing the upload flag matters because a new grid needs a new light map by itself, which
    // would hide whether the state comparison works. The cast is there because ~ promotes the flag
    // to int.
    c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagGpuUpload);  // no upload: only the state speaks
    updateClassicPreview(*c, 0);
  };
  updateClassicPreview(*c, 0);
  ASSERT_NE(r.gridTexture, 0);
  EXPECT_EQ(lightMapsDrawn(), 1) << "the uploaded grid is lit";
  for (int again = 0; again < 2; again++) {
    feed();
    // The mark is read between the feed and the draw, so it shows what the feed alone decided.
    EXPECT_EQ(r.state & 1, 0) << "the same state: no redraw";
    EXPECT_EQ(lightMapsDrawn(), 0);
  }
  // The changes are not undone and pile up from one row to the next, so each has to differ from
  // the value in force. That is why the transparency is halved and noscatter is moved across 2,
  // from whichever side it is on.
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"ambient", [&] { c->setValue("gpu_ambient", 0.0, Point3(0.25f, 0.5f, 0.75f)); }},
      {"light colour", [&] { light->SetRGBColor(0, Point3(0.2f, 0.4f, 1.0f)); }},
      {"light intensity", [&] { light->SetIntensity(0, 3.0f); }},
      {"light place",
       [&] {
         Matrix3 tm;
         tm.SetTrans(Point3(50, 0, 0));
         lamp->SetNodeTM(0, tm);
       }},
      {"smoke transparency", [&] { c->setValue("smoketransp", 0.0, c->getFloat("smoketransp", 0.0) * 0.5f); }},
      {"scattering", [&] { c->setValue("noscatter", 0.0, c->getInt("noscatter", 0.0) >= 2 ? 0 : 2); }},
  };
  for (const auto& k : cases) {
    k.change();
    // After the change, one feed must set the mark and one draw must use it up. The second feed
    // with the same values checks that the renderer's state was brought up to date and not merely
    // marked.
    feed();
    EXPECT_TRUE(r.state & 1) << k.what << " marks a redraw";
    EXPECT_EQ(lightMapsDrawn(), 1) << k.what << " redraws once";
    feed();
    EXPECT_EQ(r.state & 1, 0) << k.what;
    EXPECT_EQ(lightMapsDrawn(), 0) << k.what << " and not again";
  }
  lamp->Delete(0, 0);
}

TEST_F(GpuPreview, SavingFramesWritesThePreviewsPixelsAsPng) {
  ASSERT_NE(open(), nullptr);
  const std::string dir = tempFolder();
  ASSERT_FALSE(dir.empty());
  // The pattern fills in the grid's name and the frame number padded to the count of # signs, so
  // frame 3 becomes Smoke_0003.png.
  const std::string pattern = dir + "/<grid>_####.png";
  c->setValue("gpu_alpha", 0.0, 0);
  // Starts at a value no save can report, so the 3 below must have been written by the call.
  int written = -1;
  // The start is a time and the next argument a count: 3 * 160 ticks is frame 3, and three frames
  // make 3, 4 and 5.
  EXPECT_EQ(saveGPUPreviewFrames(*c, 3 * 160, 3, false, &written, pattern.c_str()), "");
  EXPECT_EQ(written, 3);
  TorvinPreview::LockedBox box;
  int w = 0, h = 0;
  auto* device = classicRenderer()->device();
  ASSERT_TRUE(device->lockBackBuffer(box, w, h));
  std::vector<std::uint8_t> bgra(size_t(w) * size_t(h) * 4);
  // Copied row by row because rowPitch may be larger than the width times four; one copy of the
  // whole block would shear the picture.
  for (int y = 0; y < h; y++)
    std::copy_n(static_cast<const std::uint8_t*>(box.data) + size_t(y) * box.rowPitch, size_t(w) * 4,
                bgra.data() + size_t(y) * size_t(w) * 4);
  device->unlockBackBuffer();
  for (int f = 3; f <= 5; f++) {
    const std::string file = dir + "/Smoke_000" + std::to_string(f) + ".png";
    int pw = 0, ph = 0;
    const auto px = readRgba(file, pw, ph);
    ASSERT_EQ(pw, w) << file;
    ASSERT_EQ(ph, h) << file;
    // The same still grid in every frame: each file holds the last image.
    for (size_t i = 0; i < size_t(w) * size_t(h); i += 97) {
      // The back buffer is in BGRA order and the decoded file in RGBA, so red and blue are
      // compared crosswise. A step of 97 samples the picture instead of testing each pixel.
      EXPECT_EQ(px[i * 4 + 0], bgra[i * 4 + 2]) << f << " " << i;
      EXPECT_EQ(px[i * 4 + 1], bgra[i * 4 + 1]) << f << " " << i;
      EXPECT_EQ(px[i * 4 + 2], bgra[i * 4 + 0]) << f << " " << i;
      EXPECT_EQ(px[i * 4 + 3], 255) << "without gpu_alpha every pixel is opaque";
    }
    std::remove(file.c_str());
  }
  // With "gpu_alpha" the picture's own alpha stays.
  c->setValue("gpu_alpha", 0.0, 1);
  EXPECT_EQ(saveGPUPreviewFrames(*c, 3 * 160, 1, false, &written, pattern.c_str()), "");
  {
    int pw = 0, ph = 0;
    const auto px = readRgba(dir + "/Smoke_0003.png", pw, ph);
    // An unreadable file gives an empty vector, so this check also stops the loop below from
    // reading past its end.
    ASSERT_EQ(px.size(), bgra.size());
    for (size_t i = 0; i < size_t(w) * size_t(h); i += 97) EXPECT_EQ(px[i * 4 + 3], bgra[i * 4 + 3]) << i;
    std::remove((dir + "/Smoke_0003.png").c_str());
  }
  // An unwritable folder says why and writes nothing.
  const std::string missing = dir + "/missing/f_#.png";
  const std::string why = saveGPUPreviewFrames(*c, 160, 2, false, &written, missing.c_str());
  EXPECT_FALSE(why.empty());
  // written held 1 from the save before, so a failing save has to reset it and not just leave it
  // alone.
  EXPECT_EQ(written, 0);
  rmdir(dir.c_str());
}

// The user cancels in the progress window while the host redraws for the
// second frame: the first file stays, nothing more is written, and a
// cancel is no failure.
TEST_F(GpuPreview, ACancelledSaveKeepsTheFramesWrittenAndStops) {
  ASSERT_NE(open(), nullptr);
  Interface* ip = GetCOREInterface();
  const BOOL wasQuiet = ip->GetQuietMode();
  // Quiet mode is switched off for the progress window that the callback needs, and put back
  // afterwards because the host interface is shared between tests.
  ip->SetQuietMode(FALSE);
  struct CancelOnSecond : RedrawViewsCallback {
    void proc(Interface*) override {
      // The first redraw belongs to frame 3, which is saved. The abort comes during the second, so
      // frame 4 has been drawn but must not reach the disk, which leaves written at 1.
      if (++redraws == 2)
        if (IUtilsProgressWnd* w = currentProgressWindow()) w->setAbort(1);
    }
    int redraws = 0;
  } cancel;
  RegisterRedrawViewsCallback(&cancel);
  const std::string dir = tempFolder();
  const std::string pattern = dir + "/f_####.png";
  int written = -1;
  EXPECT_EQ(saveGPUPreviewFrames(*c, 3 * 160, 3, true, &written, pattern.c_str()), "");
  // The callback is a local object, so the host must let go of it before the test returns.
  UnRegisterRedrawViewsCallback(&cancel);
  ip->SetQuietMode(wasQuiet);
  EXPECT_EQ(written, 1);
  struct stat st;
  EXPECT_EQ(stat((dir + "/f_0003.png").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/f_0004.png").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/f_0005.png").c_str(), &st), 0);
  ASSERT_NE(currentProgressWindow(), nullptr);
  // The total is one below the number of frames: three frames give 2.
  EXPECT_EQ(currentProgressWindow()->getTotal(), 2);
  EXPECT_EQ(currentProgressWindow()->getAbort(), 0) << "the cancel does not outlive the saving";
  std::remove((dir + "/f_0003.png").c_str());
  rmdir(dir.c_str());
}

TEST_F(GpuPreview, TheDefaultGoesToTheScenesFolderAndNeverTheWorkingFolder) {
  ASSERT_NE(open(), nullptr);
  Interface* ip = GetCOREInterface();
  const MSTR wasFile = ip->GetCurFilePath();
  const MSTR wasDir = ip->GetDir(APP_SCENE_DIR);
  const std::string dir = tempFolder();
  // The folder is joined to the file name with a backslash, as the host may give it, so the save
  // has to find the folder's end at either kind of separator.
  ip->SetCurFilePath(MSTR::FromUTF8((dir + "\\shot.max").c_str()));
  int written = 0;
  // With no pattern passed, the default naming applies: frame 7 of the grid goes beside the scene
  // file as Smoke_0007.png.
  EXPECT_EQ(saveGPUPreviewFrames(*c, 7 * 160, 1, false, &written), "");
  EXPECT_EQ(written, 1);
  struct stat st;
  EXPECT_EQ(stat((dir + "/Smoke_0007.png").c_str(), &st), 0);
  std::remove((dir + "/Smoke_0007.png").c_str());
  // An unsaved scene without a scene folder: a message, no file.
  ip->SetCurFilePath(MSTR());
  // Both sources of a folder are now empty. The two stat calls further down look in the working
  // folder, where a relative path would have ended up.
  ip->SetDir(APP_SCENE_DIR, MSTR());
  EXPECT_EQ(saveGPUPreviewFrames(*c, 160, 1, false, &written), kNoPreviewFrameFolderMessage);
  EXPECT_EQ(written, 0);
  EXPECT_NE(stat("png", &st), 0);
  EXPECT_NE(stat("Smoke_0001.png", &st), 0);
  ip->SetCurFilePath(wasFile);
  ip->SetDir(APP_SCENE_DIR, wasDir);
  rmdir(dir.c_str());
}

TEST_F(GpuPreview, TheSaveCommandTakesTheFrameRangeAndAReversedOneWritesNothing) {
  ASSERT_NE(open(), nullptr);
  Interface* ip = GetCOREInterface();
  const MSTR wasFile = ip->GetCurFilePath();
  const std::string dir = tempFolder();
  ip->SetCurFilePath(MSTR::FromUTF8((dir + "/shot.max").c_str()));
  c->setValue("gpu_save_from", 0.0, 10);
  c->setValue("gpu_save_to", 0.0, 5);
  // From 10 to 5 is an empty range and gives 0. With the start at 3 both ends count, so 3 to 5
  // gives three files.
  EXPECT_EQ(saveGpuPreviewFramesCommand(*c), 0);
  c->setValue("gpu_save_from", 0.0, 3);
  EXPECT_EQ(saveGpuPreviewFramesCommand(*c), 3);
  for (int f = 3; f <= 5; f++) std::remove((dir + "/Smoke_000" + std::to_string(f) + ".png").c_str());
  ip->SetCurFilePath(wasFile);
  rmdir(dir.c_str());
}

// The grid's owner as the save command tells it: every other question is
// the grid's own, the render's start and end and each frame's redraw go to
// one log, in order.
class OwnerLog : public ITorvinFD, public RedrawViewsCallback {
 public:
  // Holds the real owner without owning it. The grid's owner must outlive this object, and
  // c->owner must be set back before this object goes out of scope.
  explicit OwnerLog(ITorvinFD* grid) : grid_(grid) {}
  void* frameDataOfNode(INode* n) override { return grid_->frameDataOfNode(n); }
  RendComponentMax* componentOfNode(INode* n) override { return grid_->componentOfNode(n); }
  MSTR pathOfKind100() override { return grid_->pathOfKind100(); }
  int showsStoredStatistics() override { return grid_->showsStoredStatistics(); }
  int cacheTimeForSceneTime(TimeValue t, int flag) override { return grid_->cacheTimeForSceneTime(t, flag); }
  int renderStarts() override {
    // The start and frame entries end in a space and the end entry does not, so a whole run can be
    // compared with one plain string.
    log += "start ";
    return grid_->renderStarts();
  }
  int renderEnded() override {
    log += "end";
    return grid_->renderEnded();
  }
  MSTR pathOfKind(int kind) override { return grid_->pathOfKind(kind); }
  bool hasPathOfKind(int kind) override { return grid_->hasPathOfKind(kind); }
  int browseCachePath(int kind, int flags) override { return grid_->browseCachePath(kind, flags); }
  void setPathOfKind(int kind, const MCHAR* text) override { grid_->setPathOfKind(kind, text); }
  // The host's redraw for a saved frame; the user may cancel in it.
  void proc(Interface*) override {
    log += "frame ";
    // frames is raised before the comparison, so it is at least 1 here and a cancelAt of 0 means
    // no cancel.
    if (++frames == cancelAt)
      if (IUtilsProgressWnd* w = currentProgressWindow()) w->setAbort(1);
  }
  std::string log;
  int frames = 0, cancelAt = 0;

 private:
  ITorvinFD* grid_;
};

// Whatever stops the save, a start must be matched by an end, or the owner would stay in its
// rendering state. Without a preview window there must be neither.
TEST_F(GpuPreview, TheSaveCommandIsOneRenderOfTheGridsThatEndsHoweverItGoes) {
  Interface* ip = GetCOREInterface();
  const MSTR wasFile = ip->GetCurFilePath();
  const BOOL wasQuiet = ip->GetQuietMode();
  ip->SetQuietMode(FALSE);
  const std::string dir = tempFolder();
  ASSERT_FALSE(dir.empty());
  ip->SetCurFilePath(MSTR::FromUTF8((dir + "/shot.max").c_str()));
  ITorvinFD* const gridOwner = c->owner;
  ASSERT_NE(gridOwner, nullptr);
  // In the cancelled row two frames are redrawn but one is written, because the abort arrives
  // during the second redraw. The reversed range still logs a start and an end, with no frame
  // between them.
  const struct {
    const char* what;
    bool window;
    int from, to, cancelAt, written;
    const char* log;
  } cases[] = {
      {"three frames", true, 3, 5, 0, 3, "start frame frame frame end"},
      {"cancelled in the second", true, 3, 5, 2, 1, "start frame frame end"},
      {"a reversed range", true, 10, 5, 0, 0, "start end"},
      {"no classic preview", false, 3, 5, 0, 0, ""},
  };
  for (const auto& k : cases) {
    if (k.window) {
      ASSERT_NE(open(), nullptr) << k.what;
    }
    OwnerLog owner(gridOwner);
    owner.cancelAt = k.cancelAt;
    // The recorder replaces the owner just for this command. Both it and the redraw callback are
    // taken back before the round ends, since the object lives on the stack of the loop body.
    c->owner = &owner;
    RegisterRedrawViewsCallback(&owner);
    c->setValue("gpu_save_from", 0.0, k.from);
    c->setValue("gpu_save_to", 0.0, k.to);
    EXPECT_EQ(saveGpuPreviewFramesCommand(*c), k.written) << k.what;
    UnRegisterRedrawViewsCallback(&owner);
    c->owner = gridOwner;
    EXPECT_EQ(owner.log, k.log) << k.what;
    // Some of these files do not exist in the shorter cases; remove then fails harmlessly.
    // Clearing them keeps the folder empty for the final rmdir.
    for (int f = 3; f <= 5; f++) std::remove((dir + "/Smoke_000" + std::to_string(f) + ".png").c_str());
    GPUPreview& p = gpuPreview();
    // The window is closed after each round, so the last case really starts without a classic
    // preview.
    if (p.previewWindow) p.DestroyViewWindow(p.previewWindow);
  }
  ip->SetQuietMode(wasQuiet);
  ip->SetCurFilePath(wasFile);
  rmdir(dir.c_str());
}

TEST_F(GpuPreview, TheStepAndTheConstantTransparency) {
  // The setting is held to 0 to 100 and one is added: -5 gives 1, 50 gives 51, and 250 gives 101.
  const struct { int dwnsmp, step; } steps[] = {{-5, 1}, {0, 1}, {50, 51}, {250, 101}, {100, 101}};
  for (const auto& k : steps) {
    c->setValue("prv_dwnsmp", 0.0, k.dwnsmp);
    EXPECT_EQ(previewStep(*c, 0), k.step) << k.dwnsmp;
  }
  c->ranges[2][1] = 2.0f;
  const float cell = c->getInverseCellSize();
  // Mode 0 takes the logarithm of the transparency held between 0.000001 and 1, so 0 does not
  // become minus infinity and 3 gives log 1 = 0. Mode 1 uses one minus the value, so 0.25 gives
  // log 0.75. The result is scaled by the cell factor and by the 2 set in ranges.
  const struct {
    int mode;
    float transp, log;
  } cases[] = {
      {0, 0.0f, std::log(0.000001f)}, {0, 3.0f, 0.0f}, {0, 0.25f, std::log(0.25f)}, {1, 0.25f, std::log(0.75f)}};
  for (const auto& k : cases) {
    c->setValue("transpmode", 0.0, k.mode);
    c->setValue("smoketransp", 0.0, k.transp);
    EXPECT_FLOAT_EQ(smokeTransparency(*c, 0), cell * 2.0f * k.log) << k.mode << " " << k.transp;
  }
}

TEST_F(GpuPreview, TheViewportPreviewNeedsItsDeviceAFrameAndTheSelection) {
  using namespace MaxSDK::Graphics;
  const int was = GetIDisplayManager()->GetDeviceType();
  c->setValue("gpu_viewport", 0.0, 0);
  EXPECT_EQ(updateViewportPreview(*c, 0), 1) << "off: nothing to do";
  c->setValue("gpu_viewport", 0.0, 1);
  // A missing device is reported as 0, while a preview that is switched off gives 1. In the first
  // case no renderer may be left behind either.
  hostdriver::SetDisplayDeviceType(GFX_DEVICE_NONE);
  EXPECT_EQ(updateViewportPreview(*c, 0), 0);
  EXPECT_TRUE(previewStateOf(*c, false) == nullptr || !previewStateOf(*c, false)->renderer);
  for (int type : {GFX_DEVICE_D3D9, GFX_DEVICE_D3D11}) {
    hostdriver::SetDisplayDeviceType(type);
    // Dropping the previews makes the second round build a renderer for its own device type
    // instead of reusing the one from the first.
    c->previews.reset();
    c->uiFlags |= RendComponentMax::kFlagPreviewRebuild;
    EXPECT_EQ(updateViewportPreview(*c, 0), 1) << type;
    ASSERT_NE(previewStateOf(*c, false)->renderer, nullptr) << type;
  }
  hostdriver::SetDisplayDeviceType(was);
  // This reference points into the preview state, so the previews must not be reset from here to
  // the end of the test.
  TorvinPreview::TorvinViewportRenderer& r = *previewStateOf(*c, false)->renderer;
  EXPECT_EQ(r.density.size(), size_t(16 * 16 * 16));
  EXPECT_EQ(r.dataChanged, 1);
  EXPECT_FALSE(c->uiFlags & RendComponentMax::kFlagPreviewRebuild);
  // The test takes the place of the drawing code by clearing the mark, so that the next update
  // shows whether it rebuilt anything.
  r.dataChanged = 0;
  EXPECT_EQ(updateViewportPreview(*c, 0), 1);
  EXPECT_EQ(r.dataChanged, 0) << "unchanged: nothing rebuilt";
  // Only while selected: deselected, the data go and come back when it is
  // selected again although the frame is the same.
  c->setValue("show_only_sel", 0.0, 1);
  node->SetSelected(FALSE);
  EXPECT_EQ(updateViewportPreview(*c, 0), 0);
  EXPECT_TRUE(r.density.empty());
  node->SetSelected(TRUE);
  EXPECT_EQ(updateViewportPreview(*c, 0), 1);
  // The data return without the rebuild flag being set, so emptiness alone has to be a reason to
  // rebuild.
  EXPECT_EQ(r.density.size(), size_t(16 * 16 * 16));
  // A coarser preview step.
  c->setValue("prv_dwnsmp", 0.0, 1);
  c->uiFlags |= RendComponentMax::kFlagPreviewRebuild;
  EXPECT_EQ(updateViewportPreview(*c, 0), 1);
  // A setting of 1 means a step of 2, so 16 cells along an axis become 8.
  EXPECT_EQ(r.resolution[0], 8);
  EXPECT_EQ(r.density.size(), size_t(8 * 8 * 8));
  // The colour argument on the temperature, which the frame lacks: the
  // constant colour, no grid of unwritten colours; with the channel, its
  // colours.
  EXPECT_EQ(r.rgbGrid, nullptr);
  c->setValue("darg", 0.0, 1);
  c->uiFlags |= RendComponentMax::kFlagPreviewRebuild;
  EXPECT_EQ(updateViewportPreview(*c, 0), 1);
  EXPECT_EQ(r.rgbGrid, nullptr);
  std::vector<float> kelvin(16 * 16 * 16, 1200.0f);
  loader->frame.storeChannel(1, kelvin);
  // The flag is raised by hand because new channel data in the loader's frame do not by themselves
  // tell the preview to rebuild.
  c->uiFlags |= RendComponentMax::kFlagPreviewRebuild;
  EXPECT_EQ(updateViewportPreview(*c, 0), 1);
  ASSERT_NE(r.rgbGrid, nullptr);
  // No frame: the data go.
  loader->empty = true;
  EXPECT_EQ(updateViewportPreview(*c, 0), 0);
  EXPECT_TRUE(r.density.empty());
}

TEST_F(GpuPreview, TheLightFeedTakesTheListsLightsThatAreOnInCellSpace) {
  INode* on = omniLight(Point3(0, 0, 10), Point3(1.0f, 0.5f, 0.25f), 2.0f);
  INode* off = omniLight(Point3(5, 0, 0), Point3(1, 1, 1), 1.0f);
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  static_cast<GenLight*>(off->GetObjectRef())->SetUseLight(FALSE);
  INode* none = nullptr;
  // Four entries that should leave one light: a null, a light that is off and a node that is no
  // light are skipped without ending the collection.
  for (INode* n : {on, none, off, node}) c->append("gpu_lightnodes", 1, &n);
  c->loadFrameAtTime(0, 0);
  ASSERT_NE(c->frame, nullptr);
  float objectToGrid[12];
  c->frame->getTransform(objectToGrid);
  // Lighting needs both settings at 1; with either at 0 the LIGHTING flag stays clear. A new
  // renderer in each round keeps the flag of the lit case from leaking into the others.
  const struct {
    int lighting, darg;
    bool lit;
  } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  for (const auto& k : cases) {
    c->setValue("gpu_lighting", 0.0, k.lighting);
    c->setValue("darg", 0.0, k.darg);
    TorvinPreview::TorvinPreviewRendererBase r;
    feedPreviewLights(*c, 0, r);
    EXPECT_EQ((r.flags & TorvinPreview::Flags::LIGHTING) != 0, k.lit) << k.lighting << k.darg;
    if (!k.lit) continue;
    // One record: the null element, the light turned off and the grid's
    // own node give none.
    ASSERT_EQ(r.lights.count, 1);
    // The record's colour is the light's colour times its intensity: 1, 0.5 and 0.25 at intensity
    // 2 give 2, 1 and 0.5.
    EXPECT_FLOAT_EQ(r.lights[0].color[0], 2.0f);
    EXPECT_FLOAT_EQ(r.lights[0].color[1], 1.0f);
    EXPECT_FLOAT_EQ(r.lights[0].color[2], 0.5f);
    // The light's place in the grid's object space through the grid
    // transform's axes.
    const Point3 p = node->GetObjectTM(0).Inverse().PointTransform(Point3(0, 0, 10));
    for (int a = 0; a < 3; a++)
      EXPECT_FLOAT_EQ(r.lights[0].dir[a],
                      p.x * objectToGrid[a] + p.y * objectToGrid[3 + a] + p.z * objectToGrid[6 + a]);
  }
  // Without a frame no light is collected.
  c->setValue("gpu_lighting", 0.0, 1);
  c->setValue("darg", 0.0, 1);
  // Both settings are on again, so the missing frame is the one reason left for the flag to stay
  // clear.
  loader->empty = true;
  c->loadFrameAtTime(0, 0);
  TorvinPreview::TorvinPreviewRendererBase r;
  feedPreviewLights(*c, 0, r);
  EXPECT_EQ(r.flags & TorvinPreview::Flags::LIGHTING, 0);
  on->Delete(0, 0);
  off->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
