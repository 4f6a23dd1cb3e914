// The exposure control's values, its updates and its part in a render.
#include "exposurectrl.h"

#include <cmath>

#include "hostcontrols/hosthelpers.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/scriptinterface.h"
#include "kutils/progress.h"
#include "kutils/spectrum.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/shading/viewportshading.h"

namespace KaloExposure {

namespace {

constexpr double kPi = 3.14159265358979323846;

// NaN fails the comparison and infinity the second test, so a value that passes can be used as a
// divisor.
bool finitePositive(double v) { return v > 0.0 && std::isfinite(v); }

// The host's log: where a setting that gives no exposure is reported.
void warn(const MCHAR* text) {
  if (Interface* ip = GetCOREInterface())
    if (LogSys* log = ip->Log()) log->LogEntry(SYSLOG_WARN, FALSE, u"Kalo Exposure Control", text);
}

// A value of the named parameter of `object`'s blocks at t, when it has one.
bool namedFloat(ReferenceMaker* object, const MCHAR* name, TimeValue t, float& v) {
  // When the object is null or has no such parameter, v keeps what the caller put there. Callers
  // rely on this and load a default first. namedInt and namedColor work the same way.
  IParamBlock2* pb = nullptr;
  int id = -1;
  if (!object || !findParamBlockParam(name, object, pb, id)) return false;
  Interval valid = FOREVER;
  return pb->GetValue(ParamID(id), t, v, valid) != FALSE;
}

bool namedInt(ReferenceMaker* object, const MCHAR* name, TimeValue t, int& v) {
  IParamBlock2* pb = nullptr;
  int id = -1;
  if (!object || !findParamBlockParam(name, object, pb, id)) return false;
  Interval valid = FOREVER;
  return pb->GetValue(ParamID(id), t, v, valid) != FALSE;
}

bool namedColor(ReferenceMaker* object, const MCHAR* name, TimeValue t, Color& v) {
  IParamBlock2* pb = nullptr;
  int id = -1;
  if (!object || !findParamBlockParam(name, object, pb, id)) return false;
  Interval valid = FOREVER;
  return pb->GetValue(ParamID(id), t, v, valid) != FALSE;
}

// The exposure time in seconds that a physical camera of its type works
// with: a still camera's shutter speed is a reciprocal time, a movie
// camera's shutter angle a part of a frame, a video camera's latency adds
// to one frame. Any other type: the still camera's.
double cameraSeconds(ReferenceMaker* camera, TimeValue t, float shutterSpeed) {
  // Stays 0, the still camera, when the object has no type parameter.
  int type = 0;
  namedInt(camera, u"type", t, type);
  const Interface* ip = GetCOREInterface();
  const double fps = ip ? double(const_cast<Interface*>(ip)->GetFrameRate()) : 30.0;
  if (type == 1) {
    float angle = 180.0f;
    namedFloat(camera, u"shutter_angle", t, angle);
    // At 180 degrees and 30 frames per second this is 0.5 / 30, or 1/60 s.
    return double(angle) / 360.0 / fps;
  }
  if (type == 2) {
    float latency = 0.0f;
    namedFloat(camera, u"latency", t, latency);
    return double(latency) + 1.0 / fps;
  }
  // The speed must not be zero here; Update calls this function only after checking that.
  return 1.0 / double(shutterSpeed);
}

}  // namespace

// Gives the number that scene light is divided by, so a larger result means a darker image. f/8,
// ISO 100 and 1/200 s give about 32.2, and doubling the ISO halves it. On false, e is left as it
// was.
bool photographicDivisor(float n, float iso, double seconds, float& e) {
  if (!finitePositive(n) || !finitePositive(iso) || !finitePositive(seconds)) return false;
  // 1 / (1500 x (0.008333334 / N^2 / pi) x ISO x time).
  const float v = 1.0f / (1500.0f * (0.008333334f / (n * n) / float(kPi)) * iso * float(seconds));
  // Good inputs can still leave the range of float: with an f-number of 1e20 the square overflows,
  // the product becomes 0 and its reciprocal infinite.
  if (!finitePositive(v)) return false;
  e = v;
  return true;
}

// Each step of EV doubles the divisor: EV 0 gives 10.65, EV 1 gives 21.3. A large EV overflows to
// infinity, which the caller has to check for.
float evDivisor(float ev) { return std::exp2(ev) * 10.65f; }

// Turns the colour that should look white into channel gains with a mean of 1, so balancing shifts
// the hue and does not act as a second exposure. (1, 0.5, 0.5) has the reciprocals (1, 2, 2) with
// mean 5/3 and gives (0.6, 1.2, 1.2). On false, out is not touched.
bool normalisedWhiteBalance(const Color& c, Color& out) {
  if (c.r == 0.0f || c.g == 0.0f || c.b == 0.0f) return false;
  const Color w(1.0f / c.r, 1.0f / c.g, 1.0f / c.b);
  const float m = (w.r + w.g + w.b) / 3.0f;
  const Color r(w.r / m, w.g / m, w.b / m);
  // Components of mixed sign can have reciprocals that cancel: (1, 1, -0.5) gives 1 + 1 - 2 = 0,
  // and the division by that mean is not finite.
  if (!std::isfinite(r.r) || !std::isfinite(r.g) || !std::isfinite(r.b)) return false;
  out = r;
  return true;
}

// Depends on nothing but its arguments; updateRollout applies it to each control. Outside camera
// mode exactly one of temperature and white balance can be edited, depending on the preset.
bool controlEnabled(ParamID id, int mode, int preset) {
  switch (id) {
    case kShutter:
    case kFNumber:
    case kISO: return mode == kPhotographic;
    case kCamNode: return mode == kFromCamera;
    case kEV: return mode == kFromEV;
    case kWbPreset: return mode != kFromCamera;
    case kTemperature: return mode != kFromCamera && preset == kTemperaturePreset;
    case kWhiteBalance: return mode != kFromCamera && preset != kTemperaturePreset;
    default: return true;
  }
}

ExposureCtrl::ExposureCtrl() {
  SetProcessBackground(true);
  exposureCtrlClassDesc()->MakeAutoParamBlocks(this);
  RegisterNotification(presetRefresh, this, kPresetRefreshNotification);
}

ExposureCtrl::~ExposureCtrl() {
  // Must name the same function, object and code as the registration in the constructor, or a
  // later broadcast would call presetRefresh on a deleted object.
  UnRegisterNotification(presetRefresh, this, kPresetRefreshNotification);
  // Set only if GetInterface was asked for the shader manager. The creator made it, so it goes
  // back to the creator and is not deleted here.
  if (shader) {
    if (auto* creator = static_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
            GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID)))
      creator->DeleteShaderManager(shader);
    shader = nullptr;
  }
}

void ExposureCtrl::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(t);
}

RefTargetHandle ExposureCtrl::Clone(RemapDir& remap) {
  auto* copy = new ExposureCtrl();
  // The constructor has already given the copy a block of its own; this replaces it with a clone
  // of the source's block.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->SetActive(Active(0) != FALSE, 0);
  // The qualified call goes past the override below, so copying the flag sends no change message.
  copy->ToneOperator::SetProcessBackground(GetProcessBackground());
  BaseClone(this, copy, remap);
  return copy;
}

void ExposureCtrl::SetActive(bool active, TimeValue t) { ToneOperator::SetActive(active, t); }

void ExposureCtrl::SetProcessBackground(bool on) {
  const bool was = GetProcessBackground();
  ToneOperator::SetProcessBackground(on);
  if (was != on) NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Gathers f-number, ISO, time and white balance from the block or the camera, then derives
// divisor, balance and mult. The three are stored together at the end, and a rejected setting puts
// the earlier value back in, so the scaling methods keep working with the last usable exposure.
void ExposureCtrl::Update(TimeValue t, Interval& valid) {
  if (!pblock) return;
  float n = pblock->GetFloat(kFNumber, t), iso = pblock->GetFloat(kISO, t), s = pblock->GetFloat(kShutter, t);
  Color wb = pblock->GetColor(kWhiteBalance, t);
  (void)valid;
  const int mode = pblock->GetInt(kMode, t);
  // A zero shutter becomes zero seconds, which photographicDivisor refuses, instead of a division
  // by zero.
  double seconds = s != 0.0f ? 1.0 / double(s) : 0.0;
  if (mode == kFromCamera) {
    if (INode* node = pblock->GetINode(kCamNode, t)) {
      // The camera may sit under modifiers, and its parameters belong to the base object. Whatever
      // the camera does not have keeps the value read from the block above.
      Object* base = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
      namedFloat(base, u"f_number", t, n);
      namedFloat(base, u"shutter_speed", t, s);
      namedFloat(base, u"ISO", t, iso);
      namedColor(base, u"whiteBalance", t, wb);
      seconds = s != 0.0f ? cameraSeconds(base, t, s) : 0.0;
    }
  }
  // Stands for any mode that is neither camera, photographic nor EV.
  float e = 1500.0f;
  if (mode == kFromCamera || mode == kPhotographic) {
    if (!photographicDivisor(n, iso, seconds, e)) {
      // No exposure from these settings: the last one stays.
      warn(u"The shutter, f-number and ISO must be positive; the last exposure is kept");
      e = divisor;
    }
  } else if (mode == kFromEV) {
    e = evDivisor(pblock->GetFloat(kEV, t));
    if (!finitePositive(e)) e = divisor;
  }
  // Starts from the current balance because normalisedWhiteBalance leaves it alone when it refuses
  // the colour.
  Color w = balance;
  if (!normalisedWhiteBalance(wb, w)) warn(u"A white balance with a zero component is ignored");
  divisor = e;
  balance = w;
  // Balance and exposure in one factor: a balance of (0.6, 1.2, 1.2) with a divisor of 2 gives
  // (0.3, 0.6, 0.6).
  mult = Color(w.r / e, w.g / e, w.b / e);
}

void ExposureCtrl::ScaledToRGB(float energy[3]) {
  energy[0] *= balance.r;
  energy[1] *= balance.g;
  energy[2] *= balance.b;
}

void ExposureCtrl::ScalePhysical(float energy[3]) {
  for (int i = 0; i < 3; i++) energy[i] /= divisor;
}

// Undoes ScalePhysical alone. The white balance that ScaledToRGB applies stays in the colour.
void ExposureCtrl::ScaleRGB(float color[3]) {
  for (int i = 0; i < 3; i++) color[i] *= divisor;
}

int ExposureCtrl::colourSpaceFlag() {
  // The current renderer reports its white-balance colour space through
  // its scripting interface; without a renderer or that interface, the
  // balanced sRGB space.
  Interface* ip = GetCOREInterface();
  ClassDesc* cd = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  auto* script = cd ? dynamic_cast<IKaloRendererScript*>(cd->GetInterface(KALO_RENDERER_SCRIPT_INTERFACE)) : nullptr;
  return script ? script->GetWhiteBalanceColorSpace() : 1;
}

// Bit 0 of state marks a write that comes from this class. Without it NotifyRefChanged would take
// the new colour for the user's and set the preset to kCustom as soon as a preset was chosen.
void ExposureCtrl::writeWhiteBalance(const Color& c) {
  state |= 1u;
  pblock->SetValue(kWhiteBalance, GetCOREInterface()->GetTime(), c);
  state &= ~1u;
}

// Keeps preset, temperature and colour in step: a preset or temperature writes the colour, and a
// colour set by hand turns the preset to kCustom. Writes made here come back as nested messages,
// and bit 0 of state stops them from answering each other in a loop.
RefResult ExposureCtrl::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE || !pblock || target != pblock) return REF_SUCCEED;
  const TimeValue now = GetCOREInterface()->GetTime();
  switch (pblock->LastNotifyParamID()) {
    case kWbPreset: {
      const int preset = pblock->GetInt(kWbPreset, now);
      if (preset >= kNeutral && preset <= kTemperaturePreset && !(state & 1u)) {
        const KUtils::Color c =
            KUtils::whiteBalanceColor(unsigned(preset), pblock->GetFloat(kTemperature, now), colourSpaceFlag());
        writeWhiteBalance(Color(c.r, c.g, c.b));
      }
      break;
    }
    case kWhiteBalance:
      if (!(state & 1u)) {
        state |= 1u;
        // The guard keeps the nested kWbPreset message from writing a preset's colour over the one
        // just set.
        pblock->SetValue(kWbPreset, now, int(kCustom));
        state &= ~1u;
      }
      break;
    case kTemperature: {
      if (state & 1u) break;
      const KUtils::Color c = KUtils::blackbodyToRGB(pblock->GetFloat(kTemperature, now), colourSpaceFlag());
      // Scales the largest channel to 1, so (0.5, 1, 2) becomes (0.25, 0.5, 1). If no channel is
      // positive nothing is written and the old colour stays.
      const float top = std::fmax(c.r, std::fmax(c.g, c.b));
      if (finitePositive(top)) writeWhiteBalance(Color(c.r / top, c.g / top, c.b / top));
      break;
    }
    default: break;
  }
  updateRollout(pblock->GetMap());
  Interval valid = FOREVER;
  // Runs for nested messages too, so after a preset change the inner write updates first and this
  // outer call then works on the final values.
  Update(now, valid);
  return REF_SUCCEED;
}

void ExposureCtrl::updateRollout(IParamMap2* map) {
  if (!map || !pblock) return;
  const int mode = pblock->GetInt(kMode), preset = pblock->GetInt(kWbPreset);
  for (ParamID id : {kShutter, kFNumber, kISO, kCamNode, kEV, kWbPreset, kTemperature, kWhiteBalance})
    map->Enable(id, controlEnabled(id, mode, preset) ? TRUE : FALSE);
  map->Invalidate();
}

// Writes the preset back unchanged so that its change message runs the kWbPreset case again, with
// the colour space the renderer reports now. A custom colour is the user's own and is left alone.
void ExposureCtrl::presetRefresh(void* param, NotifyInfo*) {
  auto* self = static_cast<ExposureCtrl*>(param);
  if (!self->pblock) return;
  const TimeValue now = GetCOREInterface()->GetTime();
  const int preset = self->pblock->GetInt(kWbPreset, now);
  if (preset != kCustom) self->pblock->SetValue(kWbPreset, now, preset);
}

BaseInterface* ExposureCtrl::GetInterface(Interface_ID id) {
  if (id == MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID) {
    // Made on the first request and kept, so later requests get the same manager. Without a
    // creator the result is null and the next request tries again.
    if (!shader)
      if (auto* creator = static_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
              GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID))) {
        MSTR file =
            MSTR(GetCOREInterface()->GetDir(20)) + u"/NVIDIA/shaders_3rdparty/metaSL/XMSL/kaloexposurectrl.xmsl";
        if (file.Length() > 511) file = file.Substr(0, 511);
        shader = creator->CreateShaderManager(0, u"KaloExposureCtrl", file.data(), this);
      }
    return shader;
  }
  if (id == kTranslatorInterface) return static_cast<ViewportTranslator*>(this);
  return ToneOperator::GetInterface(id);
}

void* ExposureCtrl::GetInterface(ULONG id) {
  // The result travels as void*, so the cast must name the exact base that the receiver casts back
  // to; a plain this could point at a different part of the object.
  if (id == ULONG(KUtils::ids::kIdRenderSettingsHook)) return static_cast<KUtils::KRenderStartSettings*>(this);
  return ToneOperator::GetInterface(id);
}

void ExposureCtrl::renderStart(KUtils::KaloRenderStartContext& context) {
  // An inactive control leaves the renderer's own colour mapper in place.
  if (!Active(0)) return;
  INode* node = context.cameraNode;
  Object* base = node && node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  // The physical camera takes precedence: the control returns before it installs itself, so its
  // exposure does not come on top of the camera's.
  if (base && base->ClassID() == kPhysicalCameraClassId) {
    if (context.log)
      context.log->message(
          0, kLogWarning,
          "KaloExposureCtrl: rendering from a Kalo physical camera; environment exposure control will be ignored.");
    return;
  }
  if (context.log) context.log->message(0, kLogNotice, "KaloExposureCtrl: replacing default color mapper");
  // Hands over a plain pointer to this object, which therefore has to outlive the render.
  if (context.colorMapper) *context.colorMapper = this;
}

void ExposureCtrl::frameBegin(KUtils::KaloFrameData& frame) {
  // The item is optional. Only its first colour is scaled, by the same factor that carries
  // exposure and balance, before the base class sees the frame.
  if (auto* colors = static_cast<KUtils::KaloFrameColors*>(frame.getItem(KUtils::ids::kFrameColorItem))) {
    colors->colors[0].r *= mult.r;
    colors->colors[0].g *= mult.g;
    colors->colors[0].b *= mult.b;
  }
  KaloColorMapper::frameBegin(frame);
}

// A null name is treated as empty, matches nothing and leaves value as it was.
bool ExposureCtrl::GetParameterValue(TimeValue t, const MCHAR* name, Point4& value, Interval& valid) {
  const MSTR n = name ? MSTR(name) : MSTR();
  if (n == MSTR(u"active")) {
    const float on = Active(t) ? 1.0f : 0.0f;
    value = Point4(on, on, on, on);
    return true;
  }
  if (n == MSTR(u"exposure")) {
    // Recomputes for the time asked, which also replaces the stored divisor, balance and mult that
    // the scaling methods use.
    Update(t, valid);
    value = Point4(mult.r, mult.g, mult.b, 1.0f);
    return true;
  }
  return false;
}

// Clears made first, so a wrong argument count leaves a null result beside the error text.
bool kaloCreateKaloExposureControl(int argumentCount, ReferenceTarget*& made, MSTR& error) {
  made = nullptr;
  if (argumentCount != 0) {
    error = MSTR(u"kaloCreateKaloExposureControl: wrong number of arguments (expected 0)");
    return false;
  }
  made = static_cast<ReferenceTarget*>(
      static_cast<Animatable*>(GetCOREInterface()->CreateInstance(TONE_OPERATOR_CLASS_ID, kClassId)));
  return true;
}

}  // namespace KaloExposure
