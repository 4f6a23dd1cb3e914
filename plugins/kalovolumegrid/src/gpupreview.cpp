/*
 * Shows a component's voxel grid in two GPU previews: a classic one, drawn by one process-wide
 * renderer inside its own view window, and a viewport one with a renderer per component. The host
 * opens and closes the window; window messages and the redraw callback then fit the image, pass
 * the camera and draw. Two feeds read the component's settings at a time, reduce the grid and hand
 * over channels, tables and lights, with stamps and flags sparing unchanged data. Saving a frame
 * range needs the classic renderer to exist already and runs load, feed, draw and read-back for
 * each frame.
 */
#include "gpupreview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "component.h"
#include "controls/progresswnd.h"
#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/viewportshading.h"
#include "max/ui/viewexp.h"
#include "previewimageview.h"
#include "previewstate.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegrid/previewframes.h"
#include "volumegrid/previewvoxels.h"
#include "volumegridobject.h"
#include "win32/gdi.h"
#include "win32/resources.h"

namespace KaloVolumeGridPlugin {

const char* const kEnableClassicPreviewMessage = "Please enable the Classic GPU preview first!";
const char* const kGridTooLargeFormat = "THE GRID SIDE CANNOT EXCEED %d CELLS";
const char* const kSelfIlluminatedText = "SELF-ILLUMINATED";
const char* const kNoPreviewFrameFolderMessage =
    "The scene has no folder for the GPU preview frames: save the scene first.";

namespace {

constexpr const WCHAR* kWindowClass = u"TorvinFDPreviewClass";
// The previews' shader programs among the module's resources: the GPU
// preview's pixel shader, the viewport's effect for feature level 30 and 50.
constexpr UINT kPixelShader = 115, kViewportEffect30 = 146, kViewportEffect50 = 147;

// A shader program's text; empty when the module lacks it (the preview
// then builds no shader and the previous one stays).
std::string shaderText(UINT id) {
  const win32::TextResource* r = win32::FindShaderResource(KaloHostEntry::moduleHandle(), id);
  return r && r->text ? std::string(r->text, r->size) : std::string();
}

// The first argument is ignored, since a recording device needs only a size. Sizes are raised to
// at least 1, so a collapsed 0 x 40 window gives a 1 x 40 device; a failed allocation gives null.
struct RecordingFactory : TorvinPreview::PreviewDeviceFactory {
  TorvinPreview::PreviewDevice* createDevice(void*, int width, int height) override {
    return new (std::nothrow) TorvinPreview::RecordingDevice(std::max(width, 1), std::max(height, 1));
  }
};

// Set while GPUPreview::fitPreviewImage runs, so a size message sent from inside it returns at
// once instead of fitting again.
bool theFitting = false;

// The renderer's state bit that its light map must be drawn anew.
constexpr std::uint8_t kRedrawMark = 1;

// Serves both the preview window and the image window, which share one class; hwnd tells them
// apart. Messages also arrive while CreateWindowExW is still running, before the window's handle
// is stored in the instance.
LRESULT previewWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  GPUPreview& p = gpuPreview();
  switch (msg) {
    case WM_SIZE:
      // Moving the image window sends it a size message of its own.
      if (hwnd == p.previewWindow) p.fitPreviewImage();
      return 0;
    // Nothing is painted here: BeginPaint sends the erase message when the background is due, and
    // that handler draws the picture. The pair must stay, as it validates the window; without it
    // Windows would keep sending WM_PAINT.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Without a renderer that has a device, the default procedure erases with the class brush.
    // Otherwise the window is blacked out and the grid drawn over it; returning 1 tells Windows
    // the erasing is done.
    case WM_ERASEBKGND: {
      TorvinPreview::VolumeVis* r = classicRenderer();
      if (!r || !r->device()) break;
      RECT rc{};
      GetClientRect(hwnd, &rc);
      if (HDC dc = reinterpret_cast<HDC>(wParam)) FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      r->Draw(isSingleGridSelected());
      return 1;
    }
    case WM_LBUTTONDOWN: SetActiveExtendedViewport(hwnd); return 0;
    case WM_RBUTTONDOWN: {
      // The host's viewport menu of the preview, where the user clicked: a
      // click on the image is carried into the preview window's client
      // space (the signed position: left of or above the client is
      // negative).
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      HWND view = p.previewWindow;
      if (!view) return 0;
      if (hwnd != view) MapWindowPoints(hwnd, view, &at, 1);
      if (Interface* ip = GetCOREInterface()) ip->PutUpViewMenu(view, at);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Twelve floats are four rows of three, the last (t[9] to t[11]) being the translation. matrixRows
// writes the same layout back.
Matrix3 rowsMatrix(const float t[12]) {
  Matrix3 m;
  for (int r = 0; r < 4; r++) m.SetRow(r, Point3(t[r * 3], t[r * 3 + 1], t[r * 3 + 2]));
  return m;
}

void matrixRows(const Matrix3& m, float out[12]) {
  for (int r = 0; r < 4; r++) {
    const Point3 p = m.GetRow(r);
    out[r * 3] = p.x;
    out[r * 3 + 1] = p.y;
    out[r * 3 + 2] = p.z;
  }
}

int cellsOf(const int res[3]) { return res[0] * res[1] * res[2]; }

// The colour argument's colours of the reduced grid, three floats a cell;
// null when the frame lacks the channel (the constant colour is used then,
// never memory nothing wrote).
float* colourGrid(RendComponentMax& c, TorvinFrame::TorvinFrameData& frame, TimeValue t, int step, size_t cells) {
  // Zero-filled, three floats a cell: a 10 x 10 x 10 grid needs 3000 values, and a smaller count
  // from the extraction is treated as a missing channel. Both callers pass the result straight to
  // SetDiffuse and don't delete it.
  auto* colours = new (std::nothrow) float[cells * 3]();
  if (!colours) return nullptr;
  if (c.extractArgumentChannel(1, colours, frame, true, double(t), step) < (long long)(cells * 3)) {
    delete[] colours;
    return nullptr;
  }
  return colours;
}

}  // namespace

GPUPreview& gpuPreview() {
  static GPUPreview instance;
  return instance;
}

// Returns a reference to the pointer, so callers create, replace and clear the renderer through
// it. Whoever deletes it must also null it, since null is what the other functions test for.
TorvinPreview::VolumeVis*& classicRenderer() {
  static TorvinPreview::VolumeVis* renderer = nullptr;
  return renderer;
}

GPUPreview::GPUPreview() : ownFactory_(new RecordingFactory) {
  factory = ownFactory_.get();
  classicRenderer() = nullptr;
}

// The renderer goes in the body, before the members, so the built-in factory outlives it.
GPUPreview::~GPUPreview() {
  delete classicRenderer();
  classicRenderer() = nullptr;
}

// The renderer doubles as the mark of an open preview: a second window is refused while it exists.
BOOL GPUPreview::CanCreate() { return classicRenderer() == nullptr ? TRUE : FALSE; }

// Order matters: class, renderer, preview window, then the image window as its child, and only
// then Init, which needs the image window's handle. The 100 x 100 sizes are provisional, as
// fitPreviewImage sets the real image size later.
HWND GPUPreview::CreateViewWindow(HWND parent, int x, int y, int, int) {
  HINSTANCE module = KaloHostEntry::moduleHandle();
  if (!classRegistered_) {
    WNDCLASSW wc{};
    wc.style = CS_VREDRAW | CS_HREDRAW;
    wc.lpfnWndProc = previewWindowProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one in place of a brush handle here.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kWindowClass;
    // A class registered already (another load) is used as it is.
    classRegistered_ = RegisterClassW(&wc) != 0;
  }
  if (!classicRenderer())
    classicRenderer() = new (std::nothrow) TorvinPreview::VolumeVis(factory, shaderText(kPixelShader));
  previewWindow = CreateWindowExW(0, kWindowClass, u"torvin preview", WS_CHILD | WS_VISIBLE, x, y, 100, 100, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xFFFF)), module, nullptr);
  // Dropping the renderer again lets CanCreate answer TRUE for another attempt.
  if (!previewWindow) {
    delete classicRenderer();
    classicRenderer() = nullptr;
    return nullptr;
  }
  imageWindow = CreateWindowExW(0, kWindowClass, u"torvin preview", WS_CHILD | WS_VISIBLE, x, y, 100, 100,
                                previewWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xFFFF)), module, nullptr);
  // A new renderer holds no grid. Zero makes the next updateClassicPreview see any frame with a
  // non-zero stamp as changed and upload it.
  uploadedStamp = 0;
  if (classicRenderer() && imageWindow) classicRenderer()->Init(imageWindow, 100, 100);
  if (Interface* ip = GetCOREInterface()) ip->RedrawViews(ip->GetTime());
  return previewWindow;
}

// The renderer is deleted while the image window it was initialised on still exists, and messages
// sent during destruction then find no renderer. DestroyWindow takes the child image window along,
// so its handle is only cleared.
BOOL GPUPreview::DestroyViewWindow(HWND window) {
  delete classicRenderer();
  classicRenderer() = nullptr;
  const BOOL r = window ? DestroyWindow(window) : FALSE;
  if (window == previewWindow) {
    previewWindow = nullptr;
    imageWindow = nullptr;
  }
  overlay.clear();
  return r;
}

// Runs on the preview window's size messages and before each redraw in proc. Without an active
// viewport, the viewport size is passed on as 0 x 0.
void GPUPreview::fitPreviewImage() {
  if (!previewWindow || !imageWindow || theFitting) return;
  theFitting = true;
  RECT client{}, view{}, image{};
  GetClientRect(previewWindow, &client);
  Interface* ip = GetCOREInterface();
  HWND active = ip ? ip->GetActiveViewExp().GetHWnd() : nullptr;
  if (active) GetClientRect(active, &view);
  GetClientRect(imageWindow, &image);
  const ::KaloVolumeGrid::PreviewRect r = ::KaloVolumeGrid::fitPreviewImage(
      client.right - client.left, client.bottom - client.top, view.right - view.left, view.bottom - view.top);
  imageRect[0] = r.x;
  imageRect[1] = r.y;
  imageRect[2] = r.width;
  imageRect[3] = r.height;
  // The move itself doesn't repaint. The image's client size was read before it, so the comparison
  // below is old against new, and a mere change of position costs neither a repaint nor a resize.
  MoveWindow(imageWindow, r.x, r.y, r.width, r.height, FALSE);
  if (r.width != image.right - image.left || r.height != image.bottom - image.top) {
    InvalidateRect(previewWindow, nullptr, TRUE);
    if (TorvinPreview::VolumeVis* v = classicRenderer()) v->Resize(std::max(r.width, 1), std::max(r.height, 1));
  }
  theFitting = false;
}

// Fitting comes first so that the draw uses the current image size, and the camera is set before
// drawing. The separate image view, if open, is served after the draw so that it gets the new
// picture.
void GPUPreview::proc(Interface* ip) {
  TorvinPreview::VolumeVis* r = classicRenderer();
  if (!previewWindow || !r || !r->device() || !ip) return;
  fitPreviewImage();
  Matrix3 inverseView;
  GetCameraMatrix(*ip->GetActiveViewExp().getGW(), nullptr, &inverseView, nullptr, nullptr, nullptr);
  // The translation row of the inverse view matrix is the eye's position in world space.
  const Point3 eye = inverseView.GetTrans();
  const float position[3] = {eye.x, eye.y, eye.z};
  r->SetCamera(position);
  r->Draw(isSingleGridSelected());
  if (previewImageView().isOpen()) previewImageView().show(*r->device());
  overlay.clear();
  // Only one text is shown, and the size limit wins over self-illumination. The limit text has 34
  // fixed characters and an int adds at most 11, so 64 bytes are enough.
  if (r->state & 8) {
    char text[64];
    std::snprintf(text, sizeof text, kGridTooLargeFormat, r->device()->caps().maxVolumeExtent);
    overlay = text;
    overlayColour = RGB(255, 0, 0);
  } else if (r->selfIllumTexture) {
    overlay = kSelfIlluminatedText;
    overlayColour = RGB(255, 255, 0);
  }
  if (overlay.empty()) return;
  // Written after the renderer's draw, which would otherwise cover it. imageRect is in the preview
  // window's client space, so the text starts at the image's top left corner.
  if (HDC dc = GetDC(previewWindow)) {
    SetTextColor(dc, overlayColour);
    SetBkColor(dc, RGB(0, 0, 0));
    const MSTR text = MSTR::FromUTF8(overlay.c_str());
    TextOutW(dc, imageRect[0], imageRect[1], text.data(), int(text.Length()));
    ReleaseDC(previewWindow, dc);
  }
}

void registerGpuPreview() {
  GPUPreview& p = gpuPreview();
  RegisterViewWindow(&p);
  RegisterRedrawViewsCallback(&p);
}

// The window is closed before the callbacks are removed, and the class is released last because
// Windows refuses to unregister a class that still has windows.
void unregisterGpuPreview() {
  GPUPreview& p = gpuPreview();
  if (p.previewWindow) p.DestroyViewWindow(p.previewWindow);
  releasePreviewImageView();
  UnRegisterRedrawViewsCallback(&p);
  UnRegisterViewWindow(&p);
  p.releaseWindowClass();
}

void GPUPreview::releaseWindowClass() {
  // Nothing may reach the window procedure once the module is gone.
  if (classRegistered_) UnregisterClassW(kWindowClass, KaloHostEntry::moduleHandle());
  classRegistered_ = false;
}

int previewStep(RendComponentMax& c, TimeValue t) { return ::KaloVolumeGrid::previewStep(c.getInt("prv_dwnsmp", t)); }

// The result is zero or negative for a positive cell size and extent. For example, 0.25 with
// "transpmode" on becomes 0.75, whose logarithm is about -0.288. The lower clamp keeps 0 from
// giving minus infinity: it yields about -13.8. The extent is read from ranges[2], so channel 2
// must have been extracted for the same frame first.
float smokeTransparency(RendComponentMax& c, TimeValue t) {
  float b = c.getFloat("smoketransp", double(t));
  if (c.getInt("transpmode", 0.0)) b = 1.0f - b;
  return c.getInverseCellSize() * c.ranges[2][1] * std::log(std::min(std::max(b, 0.000001f), 1.0f));
}

bool isSingleGridSelected() {
  Interface* ip = GetCOREInterface();
  return ip && ip->GetSelNodeCount() == 1 && getRendComponentFromNode(ip->GetSelNode(0), 0) != nullptr;
}

// Each usable light's position goes from world to object space and then through the grid's axis
// rows. Empty slots, nodes that aren't lights and lights switched off are skipped. Without a node
// or frame the list is empty, but ambient and the switches are still passed on.
void feedPreviewLights(RendComponentMax& c, TimeValue t, TorvinPreview::TorvinPreviewRendererBase& renderer) {
  std::vector<TorvinPreview::PrvLightProps> lights;
  if (c.node && c.frame) {
    const Matrix3 toObject = c.node->GetObjectTM(t).Inverse();
    float objectToGrid[12];
    c.frame->getTransform(objectToGrid);
    const int n = c.getCount("gpu_lightnodes");
    for (int i = 0; i < n; i++) {
      INode* ln = c.getNode("gpu_lightnodes", 0.0, i);
      Object* base = ln ? ln->FindBaseObject() : nullptr;
      if (!base || base->SuperClassID() != LIGHT_CLASS_ID) continue;
      auto* light = dynamic_cast<LightObject*>(base);
      if (!light || !light->GetUseLight()) continue;
      Interval valid = FOREVER;
      const Point3 p = toObject.PointTransform(ln->GetObjectTM(t).GetTrans());
      const Point3 colour = light->GetRGBColor(t, valid) * light->GetIntensity(t, valid);
      // Colour is already multiplied by intensity. As an example of dir, an object-space position
      // (2, 0, 0) with a first axis row of (0.5, 0, 0) gives (1, 0, 0).
      TorvinPreview::PrvLightProps record;
      record.color[0] = colour.x;
      record.color[1] = colour.y;
      record.color[2] = colour.z;
      // The linear part of the grid transform (its three axis rows).
      for (int k = 0; k < 3; k++)
        record.dir[k] = p.x * objectToGrid[k] + p.y * objectToGrid[3 + k] + p.z * objectToGrid[6 + k];
      lights.push_back(record);
    }
  }
  const Point3 ambient = c.getColor("gpu_ambient", 0.0);
  const float a[3] = {ambient.x, ambient.y, ambient.z};
  const bool lit = c.getInt("gpu_lighting", 0.0) != 0 && c.getInt("darg", 0.0) != 0;
  // The light records live in a local vector, so the pointer is valid only until this function
  // returns.
  renderer.SetLighting(lit, a, c.getFloat("transfext", double(t)), c.getInt("noscatter", 0.0) >= 2,
                       lights.empty() ? nullptr : lights.data(), int(lights.size()));
}

// Transform, settings, emission mode and lights are passed on every call, while the grid data is
// extracted and uploaded only when it changed. The caller must have loaded the frame, as it is
// taken from c as it stands.
void updateClassicPreview(RendComponentMax& c, TimeValue t) {
  TorvinPreview::VolumeVis* r = classicRenderer();
  TorvinFrame::TorvinFrameData* frame = c.frame;
  if (!r || !frame) return;
  GPUPreview& p = gpuPreview();
  const int s = previewStep(c, t);
  float objectToGrid[12], reducedTransform[12];
  frame->getTransform(objectToGrid);
  int reduced[3];
  r->ReduceResolution(frame->res, objectToGrid, s, true, reduced, reducedTransform);
  // The preview's unit box to world: inverse(G) x the node's transform.
  float world[12];
  // Rows multiply from the left, so the inverse of the reduced grid's transform acts first,
  // leading back to object space, and the node's transform follows.
  matrixRows(rowsMatrix(reducedTransform).Inverse() * (c.node ? c.node->GetNodeTM(t) : Matrix3()), world);
  r->SetWorld(world);
  // Settings and lights that move the renderer's state mark its light map
  // for redrawing; the same state fed again draws nothing anew.
  const std::int64_t stateBefore = r->GetChangeStamp();

  // Another frame stamp means new data; the flag forces an upload of the same frame.
  const bool changed = c.frameStamp != p.uploadedStamp || (c.uiFlags & RendComponentMax::kFlagGpuUpload);
  const bool constantTransparency = c.getInt("targ", 0.0) == 0;
  // The constant transparency scales by the channel's extent: brought up to
  // date first, without filling anything.
  if (constantTransparency && changed) c.extractArgumentChannel(2, nullptr, *frame, true, double(t), s);
  const Point3 colour = c.getColor("prv_gpu_color", double(t));
  const float smoke[3] = {colour.x, colour.y, colour.z};
  // The step setting is in hundredths, so 50 becomes 0.5. The constant transparency is 0 when a
  // table is to be used; that table goes to UploadGrid instead.
  r->SetRenderSettings(float(c.getInt("rendstep", double(t))) * 0.01f, nullptr,
                       constantTransparency ? smokeTransparency(c, t) : 0.0f, c.getInt("jitter", double(t)),
                       c.getFloat("gpu_gamma", 0.0));
  const int earg = c.getInt("earg", 0.0), fireMode = c.getInt("fire_opacity_mode", 0.0);
  r->SetEmissionMode(earg, fireMode);
  // Emission modes 0 and 5 need no fire channel, so for them nothing is extracted and null is
  // uploaded.
  const bool hasFire = earg != 0 && earg != 5;
  feedPreviewLights(c, t, *r);
  if (changed) {
    c.uiFlags &= std::uint16_t(~RendComponentMax::kFlagGpuUpload);
    // The old grid is released only for another frame; a forced upload of the same frame leaves it
    // in place.
    if (c.frameStamp != p.uploadedStamp) r->ReleaseGrid();
    p.uploadedStamp = c.frameStamp;
    // At least one cell, so the opacity buffer is never empty. A reduced grid of 50 x 40 x 30 has
    // 60000 cells and gets 180000 floats.
    const size_t n = size_t(std::max(cellsOf(reduced), 1));
    // A colour channel writes three floats a cell.
    std::vector<float> fire(hasFire ? n * 3 : 0), opacity(n * 3);
    c.buildEmissionTable(double(t));
    c.buildTransparencyTable(double(t));
    if (fireMode == 2) c.buildFireTables(double(t));
    if (hasFire) c.extractArgumentChannel(0, fire.data(), *frame, true, double(t), s);
    c.extractArgumentChannel(2, opacity.data(), *frame, true, double(t), s);
    int channels[3];
    c.getArgChannels(channels);
    // -1 means that no channel is assigned to the colour argument. Null then leaves the constant
    // smoke colour in use.
    float* colours = channels[1] != -1 ? colourGrid(c, *frame, t, s, n) : nullptr;
    r->SetDiffuse(smoke, colours);
    r->UploadGrid(c.emissionTable, constantTransparency ? nullptr : c.transparencyTable,
                  fireMode == 2 ? c.fireOpacityTable : nullptr, TorvinPreview::kOpticalTableSize,
                  hasFire ? fire.data() : nullptr, opacity.data(), reduced);
  }
  if (r->GetChangeStamp() != stateBefore) r->state |= kRedrawMark;
}

// The renderer is made on first use and kept in the component's preview state. The frame is loaded
// on every call, but the data is rebuilt only while the rebuild flag is set.
int updateViewportPreview(RendComponentMax& c, TimeValue t) {
  if (!c.getInt("gpu_viewport", 0.0)) return 1;
  RendComponentMax::PreviewState* st = previewStateOf(c, true);
  if (!st) return 0;
  if (!st->renderer) {
    // Only Direct3D 11 and 9 hosts are served, and the device type picks the effect text. The
    // device is created before the renderer, which is given a raw pointer to it.
    MaxSDK::Graphics::IDisplayManager* dm = MaxSDK::Graphics::GetIDisplayManager();
    const int type = dm ? dm->GetDeviceType() : 0;
    if (type != MaxSDK::Graphics::GFX_DEVICE_D3D11 && type != MaxSDK::Graphics::GFX_DEVICE_D3D9) return 0;
    st->device.reset(new (std::nothrow) TorvinPreview::RecordingDevice(64, 64));
    if (!st->device) return 0;
    st->renderer.reset(new (std::nothrow) TorvinPreview::TorvinViewportRenderer(
        st->device.get(),
        shaderText(type == MaxSDK::Graphics::GFX_DEVICE_D3D11 ? kViewportEffect50 : kViewportEffect30)));
    if (!st->renderer) return 0;
  }
  if (!c.node) return 0;
  TorvinPreview::TorvinViewportRenderer& r = *st->renderer;
  // Empties the arrays and raises dataChanged to signal that the renderer's data is different now.
  auto releaseData = [&] {
    r.density.clear();
    r.emission.clear();
    r.illumColours.clear();
    r.dataChanged = 1;
    st->uploadedStamp = 0;
  };
  c.loadFrameAtTime(t, 0);
  if (!c.frame) {
    releaseData();
    return 0;
  }
  if (c.getInt("show_only_sel", 0.0) && !c.node->Selected()) {
    releaseData();
    // The data was just dropped, so the flag makes the next call after the node is selected fill
    // it again.
    c.uiFlags |= RendComponentMax::kFlagPreviewRebuild;
    return 0;
  }
  if (!(c.uiFlags & RendComponentMax::kFlagPreviewRebuild)) return 1;
  const int s = previewStep(c, t);
  float objectToGrid[12];
  c.frame->getTransform(objectToGrid);
  r.ReduceResolution(c.frame->res, objectToGrid, s, false, r.resolution, r.gridTransform);
  const size_t n = size_t(std::max(cellsOf(r.resolution), 1));
  // Room for three floats a cell, because a colour channel writes that many. Only the first n
  // values are kept after the extraction; the emission below is handled the same way.
  r.density.assign(n * 3, 0.0f);
  c.buildTransparencyTable(double(t));
  c.extractArgumentChannel(2, r.density.data(), *c.frame, true, double(t), s);
  r.density.resize(n);
  // With a transparency argument the component's table is copied. Otherwise a table is made from
  // the constant, which relies on the channel 2 extraction above having updated the extent.
  if (c.getInt("targ", 0.0)) {
    r.opacityValues.assign(c.transparencyTable, c.transparencyTable + TorvinPreview::kOpticalTableSize);
  } else {
    ::KaloVolumeGrid::setTransparencyTable(r.opacityValues, nullptr, smokeTransparency(c, t),
                                           TorvinPreview::kOpticalTableSize);
  }
  r.SetRenderSettings(float(c.getInt("rendstep", double(t))) * 0.01f, nullptr, 0.0f, c.getInt("jitter", double(t)),
                      c.getFloat("gpu_gamma", 0.0));
  const int earg = c.getInt("earg", 0.0), fireMode = c.getInt("fire_opacity_mode", 0.0);
  r.SetEmissionMode(earg, fireMode);
  // Emptied first, so that an emission mode without fire keeps nothing from an earlier build.
  r.emission.clear();
  r.emissionColours.clear();
  r.emissionOpacity.clear();
  if (earg != 0 && earg != 5) {
    r.emission.assign(n * 3, 0.0f);
    c.buildEmissionTable(double(t));
    c.extractArgumentChannel(0, r.emission.data(), *c.frame, true, double(t), s);
    r.emission.resize(n);
    r.emissionColours.assign(c.emissionTable, c.emissionTable + 3 * TorvinPreview::kOpticalTableSize);
    if (fireMode == 2) {
      c.buildFireTables(double(t));
      r.emissionOpacity.assign(c.fireOpacityTable, c.fireOpacityTable + TorvinPreview::kOpticalTableSize);
    }
  }
  int channels[3];
  c.getArgChannels(channels);
  const Point3 simple = c.getColor("simple_color", double(t));
  const float constant[3] = {simple.x, simple.y, simple.z};
  float* colours = channels[1] != -1 ? colourGrid(c, *c.frame, t, s, n) : nullptr;
  r.SetDiffuse(constant, colours);
  feedPreviewLights(c, t, r);
  r.dataChanged = 1;
  st->uploadedStamp = c.frameStamp;
  // Cleared last: a call that returned early leaves the flag set, and the rebuild is done by a
  // later one.
  c.uiFlags &= std::uint16_t(~RendComponentMax::kFlagPreviewRebuild);
  return 1;
}

// Moves the host through the range, rendering each frame with the classic preview. Problems found
// before the first frame come back as text, and `written` is zeroed first so that it holds on
// those returns too.
std::string saveGPUPreviewFrames(RendComponentMax& c, TimeValue startTime, int count, bool showProgress, int* written,
                                 const char* patternOverride) {
  if (written) *written = 0;
  TorvinPreview::VolumeVis* r = classicRenderer();
  if (!r || !r->device()) return kEnableClassicPreviewMessage;
  Interface* ip = GetCOREInterface();
  const int tpf = ip && ip->GetTicksPerFrame() > 0 ? ip->GetTicksPerFrame() : 160;
  // With 160 ticks a frame, time 1600 and a count of 5 give frames 10 to 14. A count of 0 puts
  // last before first, and no progress window is opened then.
  const int first = startTime / tpf, last = first + count - 1;
  const std::string pattern = patternOverride ? patternOverride
                              : c.owner       ? c.owner->pathOfKind(102).ToUTF8()
                                              : std::string();
  // The scene file's folder: "C:\proj\a.max" becomes "C:/proj". A scene without a path falls back
  // to the host's scene directory.
  std::string sceneFolder = ip ? ip->GetCurFilePath().ToUTF8() : std::string();
  for (char& ch : sceneFolder)
    if (ch == '\\') ch = '/';
  const size_t slash = sceneFolder.rfind('/');
  sceneFolder = slash == std::string::npos ? std::string() : sceneFolder.substr(0, slash);
  if (sceneFolder.empty() && ip) sceneFolder = MSTR(ip->GetDir(APP_SCENE_DIR)).ToUTF8();
  // Never the working folder, wherever that is: without a folder of the
  // scene the user must name where the frames go.
  if (pattern.empty() && sceneFolder.empty()) return kNoPreviewFrameFolderMessage;
  std::string grid = c.node ? MSTR(c.node->GetName()).ToUTF8() : std::string();
  if (grid.empty()) grid = "grid";
  const bool alpha = c.getInt("gpu_alpha", 0.0) != 0;
  // The progress window, absent in a host without user interface; its
  // cancel stops the saving after the step it came in (the files written
  // stay).
  IUtilsProgressWnd* progress = showProgress && last >= first ? getProgressWindow() : nullptr;
  if (progress) {
    progress->setAbort(0);
    progress->setText("Saving GPU preview frames");
    // The total is the distance, not the number of frames: for 10 to 14 it is 4, and f - first
    // reaches 4 at the last frame.
    progress->setTotal(last - first);
    progress->setProgress(0);
    progress->startProgress();
  }
  bool cancelled = false;
  // True once a cancel has been seen, and it stays true after that. It runs before and after each
  // frame's rendering, so a cancel is noticed at either point.
  auto step = [&](int f) {
    if (!progress) return false;
    progress->setProgress(f - first);
    progress->update();
    cancelled = cancelled || progress->queryAbort() != 0;
    return cancelled;
  };
  int n = 0;
  const std::string why = TorvinPreview::savePreviewFrames(
      pattern, sceneFolder, grid, first, last,
      [&](int f, TorvinPreview::PreviewFrameImage& image) {
        if (step(f)) return false;
        const TimeValue ft = TimeValue(f * tpf);
        if (ip) {
          // The redraw brings the viewport's camera and the image size to this time through proc.
          // The component's frame is loaded and fed only afterwards, hence the second draw below.
          ip->SetTime(ft, TRUE);
          ip->RedrawViews(ft);
        }
        const LoadFrameResult loaded = c.loadFrameAtTime(ft, 0);
        // In a range of several frames the old grid is let go as soon as the load reports anything
        // but unchanged, before the next one is uploaded.
        if (loaded.code != kLoadUnchanged && count > 1) r->ReleaseGrid();
        updateClassicPreview(c, ft);
        r->Draw(isSingleGridSelected());
        TorvinPreview::LockedBox box;
        int w = 0, h = 0;
        if (!r->device() || !r->device()->lockBackBuffer(box, w, h)) return false;
        image.width = w;
        image.height = h;
        image.bgra.resize(size_t(w) * size_t(h) * 4);
        // Copied row by row because the locked buffer's rows may be padded: a width of 100 needs
        // 400 bytes a row, while rowPitch can be larger. The image itself is packed tightly.
        for (int y = 0; y < h; y++)
          std::copy_n(static_cast<const std::uint8_t*>(box.data) + size_t(y) * box.rowPitch, size_t(w) * 4,
                      image.bgra.data() + size_t(y) * size_t(w) * 4);
        r->device()->unlockBackBuffer();
        return !step(f);
      },
      alpha, &n);
  if (progress) {
    progress->endProgress();
    // The cancel was the saving's: the next user of the window starts anew.
    progress->setAbort(0);
  }
  if (written) *written = n;
  // A cancel isn't an error, so it returns no text; the caller learns from `written` how many
  // files were saved.
  return cancelled ? std::string() : why;
}

}  // namespace KaloVolumeGridPlugin
