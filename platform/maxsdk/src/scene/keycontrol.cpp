// Keyframe controllers of plain values (float, int, point, colour, point4)
// and the host's animate mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostcontrols.h"
#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/io/isave.h"
#include "max/scene/control.h"

// ---------------------------------------------------------------- animate mode

namespace {
bool animateOn = false;
// Suspensions nest: after two SuspendAnimate calls it takes two ResumeAnimate calls before
// Animating can be true again, while animateOn keeps its setting.
int animateSuspended = 0;
}  // namespace

void AnimateOn() { animateOn = true; }
void AnimateOff() { animateOn = false; }
BOOL Animating() { return animateOn && animateSuspended == 0; }
void SuspendAnimate() { ++animateSuspended; }
void ResumeAnimate() {
  // Stopping at zero keeps a surplus resume from cancelling the next suspend.
  if (animateSuspended > 0) --animateSuspended;
}

// ---------------------------------------------------------------- Control defaults

Interval Control::GetValidity(TimeValue) { return FOREVER; }

BOOL Control::IsKeyAtTime(TimeValue t, DWORD) {
  for (int i = 0, n = NumKeys(); i < n; ++i)
    if (GetKeyTime(i) == t) return TRUE;
  return FALSE;
}

void Control::DeleteKeys(DWORD flags) {
  for (int i = 0, n = NumRefs(); i < n; ++i)
    if (auto* c = dynamic_cast<Control*>(GetReference(i))) c->DeleteKeys(flags);
}

void Control::Copy(Control* from) {
  if (!from || from == this || from->ClassID() != ClassID()) return;
  // Same class: its saved form is ours.
  MemorySave s;
  // The enclosing chunk gives Load an end to stop at, since it opens chunks until none is left in
  // the current one.
  s.BeginChunk(0x0001);
  from->Save(&s);
  s.EndChunk();
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  if (l.OpenChunk() == IO_OK) {
    Load(&l);
    l.CloseChunk();
  }
  // Sub-controllers are copied in pairs by reference index, up to the shorter count; an index
  // where either side is not a controller is skipped.
  for (int i = 0, n = std::min(NumRefs(), from->NumRefs()); i < n; ++i) {
    auto* mine = dynamic_cast<Control*>(GetReference(i));
    auto* theirs = dynamic_cast<Control*>(from->GetReference(i));
    if (mine && theirs) mine->Copy(theirs);
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// ---------------------------------------------------------------- value arithmetic

namespace keyvalue {
inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float k) { return a * k; }
inline Point3 add(const Point3& a, const Point3& b) { return a + b; }
inline Point3 sub(const Point3& a, const Point3& b) { return a - b; }
inline Point3 mul(const Point3& a, float k) { return a * k; }
inline Point4 add(const Point4& a, const Point4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Point4 sub(const Point4& a, const Point4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Point4 mul(const Point4& a, float k) { return {a.x * k, a.y * k, a.z * k, a.w * k}; }
// There is no tolerance, so even a tiny difference between two keys counts as a change and keeps a
// validity interval from running across it.
inline bool isZero(float a) { return a == 0.0f; }
inline bool isZero(const Point3& a) { return a == Point3(); }
inline bool isZero(const Point4& a) { return a == Point4(); }
}  // namespace keyvalue

// ---------------------------------------------------------------- the template

namespace {
constexpr USHORT KEY_INTERP_CHUNK = 0x0001, KEY_CONST_CHUNK = 0x0002, KEY_LIST_CHUNK = 0x0003;

// S: the stored (and interpolated) type; ints are kept as ints and
// interpolated in float.
template <class S>
struct Stored {
  using Interp = S;
  static Interp toInterp(const S& v) { return v; }
  static S fromInterp(const Interp& v) { return v; }
};
template <>
struct Stored<int> {
  using Interp = float;
  static float toInterp(int v) { return static_cast<float>(v); }
  // Rounds to the nearest integer with halves away from zero, so 12.5 gives 13 and -12.5 gives
  // -13; a plain cast would pull values towards zero.
  static int fromInterp(float v) { return static_cast<int>(std::lround(v)); }
};

// A track of keys in ascending time order, one per time, with a constant that supplies the value
// while there are no keys. Reads go through evaluate, which also reports how long the value holds.
// Edits take a State first, change the members and finish with changed, which records undo and
// notifies dependents; an edit that skips those steps can't be undone.
template <class S>
class KeyControl : public Control {
  using I = typename Stored<S>::Interp;

 public:
  struct Key {
    TimeValue t;
    S v;
  };
  KeyControl(const HostControlClass& cls, const S& init, int interp) : cls_(cls), constant_(init), interp_(interp) {}
  SClass_ID SuperClassID() override { return cls_.super; }
  Class_ID ClassID() override { return cls_.id; }
  void GetClassName(MSTR& s) override { s = cls_.name; }

  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    Interval iv;
    S v = evaluate(t, iv);
    // In relative mode the caller's value is an input too: the track's value is added to it. The
    // caller's interval is only narrowed, so it can gather the validity of several controllers in
    // turn.
    if (method == CTRL_RELATIVE)
      v = Stored<S>::fromInterp(keyvalue::add(Stored<S>::toInterp(*static_cast<S*>(val)), Stored<S>::toInterp(v)));
    *static_cast<S*>(val) = v;
    valid &= iv;
  }
  // A relative value is an offset from the track's value at t, so that value is read before
  // anything changes. While animating, the result becomes a key at t; otherwise it replaces the
  // constant, or the key at t, or shifts the whole track.
  void SetValue(TimeValue t, void* val, int, GetSetMethod method) override {
    S v = *static_cast<S*>(val);
    Interval scratch;
    const S now = evaluate(t, scratch);
    if (method == CTRL_RELATIVE)
      v = Stored<S>::fromInterp(keyvalue::add(Stored<S>::toInterp(now), Stored<S>::toInterp(v)));
    const State before = state();
    if (Animating()) {
      // The first key of a constant track keeps the old value at time 0,
      // so the value before the change is not lost.
      if (keys_.empty() && t != 0) put(0, constant_);
      put(t, v);
    } else if (keys_.empty()) {
      constant_ = v;
    } else if (Key* k = find(t)) {
      k->v = v;
    } else {
      // Between keys with animate off, all keys move by the same amount so that the track passes
      // through v at t. With linear keys 0:10 and 100:20, setting 18 at time 50, where the value
      // was 15, gives 13 and 23.
      const I delta = keyvalue::sub(Stored<S>::toInterp(v), Stored<S>::toInterp(now));
      for (Key& k2 : keys_) k2.v = Stored<S>::fromInterp(keyvalue::add(Stored<S>::toInterp(k2.v), delta));
    }
    changed(before);
  }
  Interval GetValidity(TimeValue t) override {
    Interval iv;
    evaluate(t, iv);
    return iv;
  }
  int NumKeys() override { return static_cast<int>(keys_.size()); }
  TimeValue GetKeyTime(int i) override { return i >= 0 && i < NumKeys() ? keys_[static_cast<size_t>(i)].t : 0; }
  void DeleteKeyAtTime(TimeValue t) override {
    const State before = state();
    const auto it = std::find_if(keys_.begin(), keys_.end(), [t](const Key& k) { return k.t == t; });
    if (it == keys_.end()) return;
    // The last key leaves its value behind as the constant, so the track doesn't jump back to an
    // older one.
    if (keys_.size() == 1) constant_ = it->v;
    keys_.erase(it);
    changed(before);
  }
  void DeleteKeys(DWORD) override {
    if (keys_.empty()) return;
    const State before = state();
    // The value at time 0 stays as the constant.
    Interval iv;
    // This must run before the keys are cleared, as evaluate would otherwise just return the old
    // constant.
    constant_ = evaluate(0, iv);
    keys_.clear();
    changed(before);
  }
  int GetInterpolation() override { return interp_; }
  void SetInterpolation(int i) override {
    // A mode out of range or already set returns here, leaving no undo entry and sending no
    // notification.
    if (i < KEY_STEP || i > KEY_SMOOTH || i == interp_) return;
    const State before = state();
    interp_ = i;
    changed(before);
  }

  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new KeyControl<S>(cls_, constant_, interp_);
    c->keys_ = keys_;
    BaseClone(this, c, remap);
    remap.AddEntry(this, c);
    return c;
  }

  // Times and values are written one by one rather than as whole Key structs, which keeps any
  // padding out of the data. After a failed write the later ones are skipped, but the chunks are
  // still opened and closed in pairs. Load depends on these ids, sizes and this order within a
  // chunk.
  IOResult Save(ISave* s) override {
    ULONG n = 0;
    s->BeginChunk(KEY_INTERP_CHUNK);
    const std::int32_t interp = interp_;
    IOResult r = s->Write(&interp, 4, &n);
    s->EndChunk();
    s->BeginChunk(KEY_CONST_CHUNK);
    if (r == IO_OK) r = s->Write(&constant_, sizeof(S), &n);
    s->EndChunk();
    s->BeginChunk(KEY_LIST_CHUNK);
    const std::uint32_t count = static_cast<std::uint32_t>(keys_.size());
    if (r == IO_OK) r = s->Write(&count, 4, &n);
    for (const Key& k : keys_) {
      if (r == IO_OK) r = s->Write(&k.t, 4, &n);
      if (r == IO_OK) r = s->Write(&k.v, sizeof(S), &n);
    }
    s->EndChunk();
    return r;
  }
  IOResult Load(ILoad* l) override {
    IOResult r;
    ULONG n = 0;
    while ((r = l->OpenChunk()) == IO_OK) {
      IOResult rr = IO_OK;
      switch (l->CurChunkID()) {
        case KEY_INTERP_CHUNK: {
          std::int32_t i = 0;
          rr = l->Read(&i, 4, &n);
          if (rr == IO_OK && (i < KEY_STEP || i > KEY_SMOOTH)) {
            l->ReportError(MSTR(u"unknown key interpolation"));
            rr = IO_ERROR;
          }
          interp_ = i;
          break;
        }
        case KEY_CONST_CHUNK: rr = l->Read(&constant_, sizeof(S), &n); break;
        case KEY_LIST_CHUNK: {
          std::uint32_t count = 0;
          rr = l->Read(&count, 4, &n);
          // Bounds the count by the chunk's size before any memory is set aside for it. A float
          // key takes 4 + 4 bytes, so a chunk of 84 bytes admits at most 10 keys.
          if (rr == IO_OK && count > l->CurChunkLength() / (4 + sizeof(S))) {
            MSTR msg;
            msg.printf(u"%u keys in a chunk of %u bytes", static_cast<unsigned>(count),
                       static_cast<unsigned>(l->CurChunkLength()));
            l->ReportError(msg);
            rr = IO_ERROR;
          }
          // Keys are read into a local list, so a failed read or a bad order leaves keys_ as it
          // was.
          std::vector<Key> keys(rr == IO_OK ? count : 0);
          for (Key& k : keys) {
            if (rr == IO_OK) rr = l->Read(&k.t, 4, &n);
            if (rr == IO_OK) rr = l->Read(&k.v, sizeof(S), &n);
          }
          // Times must strictly rise: the binary searches in put, hold and evaluate need sorted
          // keys, and find expects one key per time.
          for (size_t i = 1; rr == IO_OK && i < keys.size(); ++i)
            if (keys[i].t <= keys[i - 1].t) {
              l->ReportError(MSTR(u"keys out of time order"));
              rr = IO_ERROR;
            }
          if (rr == IO_OK) keys_ = std::move(keys);
          break;
        }
        default: break;
      }
      if (l->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
    }
    return r == IO_END ? IO_OK : r;
  }

  // Host access for tests and descriptions.
  const std::vector<Key>& Keys() const { return keys_; }

 private:
  // A full copy of what an edit can change. Undo and redo swap whole states, so a new editable
  // member has to be added here, in state and in apply.
  struct State {
    std::vector<Key> keys;
    S constant;
    int interp;
  };
  // Holds the controller; one deleted since has no keys to put back.
  class KeyRestore : public RestoreObj {
   public:
    KeyRestore(KeyControl* c, State before, State after)
        : c_(c), before_(std::move(before)), after_(std::move(after)) {}
    void Restore(int) override {
      if (KeyControl* c = c_.get()) c->apply(before_);
    }
    void Redo() override {
      if (KeyControl* c = c_.get()) c->apply(after_);
    }
    MSTR Description() override { return MSTR(u"Keys"); }

   private:
    HostUndoPtr<KeyControl> c_;
    State before_, after_;
  };
  State state() const { return State{keys_, constant_, interp_}; }
  // Doesn't go through changed, so undoing or redoing records no further undo entry.
  void apply(const State& s) {
    keys_ = s.keys;
    constant_ = s.constant;
    interp_ = s.interp;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  // Call this after the edit, with the state taken before it: the state read here becomes the one
  // that redo puts back. Dependents are notified whether or not an undo record is being held.
  void changed(const State& before) {
    if (theHold.Holding()) theHold.Put(new KeyRestore(this, before, state()));
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  Key* find(TimeValue t) {
    for (Key& k : keys_)
      if (k.t == t) return &k;
    return nullptr;
  }
  void put(TimeValue t, const S& v) {
    if (Key* k = find(t)) {
      k->v = v;
      return;
    }
    // Inserting before the first later key keeps the list sorted without a separate sort.
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), t, [](const Key& k, TimeValue x) { return k.t < x; });
    keys_.insert(at, Key{t, v});
  }

  // Slope (per tick) at key i of a smooth track: Catmull-Rom inside, flat
  // at the ends.
  I slope(size_t i) const {
    // Scaling by zero yields a zero of the interpolation type, whichever type that is.
    if (i == 0 || i + 1 >= keys_.size()) return keyvalue::mul(Stored<S>::toInterp(keys_[i].v), 0.0f);
    const I d = keyvalue::sub(Stored<S>::toInterp(keys_[i + 1].v), Stored<S>::toInterp(keys_[i - 1].v));
    // The subtraction is done in double because the distance between far apart times can overflow
    // an int. For keys 0:0, 100:10 and 300:30 the slope at the middle one is 30 / 300 = 0.1 per
    // tick.
    return keyvalue::mul(d, 1.0f / static_cast<float>(static_cast<double>(keys_[i + 1].t) - keys_[i - 1].t));
  }
  bool same(size_t i, size_t j) const {
    return keyvalue::isZero(keyvalue::sub(Stored<S>::toInterp(keys_[i].v), Stored<S>::toInterp(keys_[j].v)));
  }
  // Whether the value stays the same over span s: -1 is the time before the
  // first key, n-1 the time after the last, s the span from key s to s+1.
  bool flatSpan(long s) const {
    const long n = static_cast<long>(keys_.size());
    if (s < 0 || s >= n - 1) return true;
    const size_t i = static_cast<size_t>(s);
    if (!same(i, i + 1)) return false;
    // Equal ends are not enough on a smooth track. With values 0, 5, 5, 10 at times 0, 100, 200,
    // 300, both middle slopes are 0.025, so the curve leaves 5 between the two equal keys.
    return interp_ == KEY_LINEAR || (keyvalue::isZero(slope(i)) && keyvalue::isZero(slope(i + 1)));
  }
  // The interval over which the value stays what it is at `t`: the spans of
  // keys around t that hold it, or the instant where it changes.
  Interval hold(TimeValue t) const {
    const long n = static_cast<long>(keys_.size());
    if (n <= 1) return FOREVER;
    const auto upper =
        std::upper_bound(keys_.begin(), keys_.end(), t, [](TimeValue x, const Key& k) { return x < k.t; });
    const long j = static_cast<long>(upper - keys_.begin()) - 1;  // last key at or before t, -1 for none
    if (interp_ == KEY_STEP) {
      // A key's value holds up to the tick before the next key; equal
      // neighbours join.
      long a = std::max(j, 0L), b = a;
      while (a > 0 && same(static_cast<size_t>(a) - 1, static_cast<size_t>(a))) --a;
      while (b + 1 < n && same(static_cast<size_t>(b) + 1, static_cast<size_t>(b))) ++b;
      // With step keys 0:1, 100:1 and 200:2, time 50 gives everything up to 199, as the value
      // changes at 200 itself.
      return Interval(a == 0 ? TIME_NegInfinity : keys_[static_cast<size_t>(a)].t,
                      b == n - 1 ? TIME_PosInfinity : keys_[static_cast<size_t>(b) + 1].t - 1);
    }
    const bool onKey = j >= 0 && keys_[static_cast<size_t>(j)].t == t;
    long s = j;  // the span t lies in
    // A key belongs to the spans on both sides, so if the value moves after it, the flat stretch
    // before it may still count. With linear keys 0:1, 100:1 and 200:2, time 100 gives everything
    // up to 100, while time 150 gives just that instant.
    if (onKey && !flatSpan(j)) {
      if (!flatSpan(j - 1)) return Interval(t, t);
      s = j - 1;
    } else if (!onKey && !flatSpan(s)) {
      return Interval(t, t);
    }
    long a = s, b = s;
    while (a > -1 && flatSpan(a - 1)) --a;
    while (b < n - 1 && flatSpan(b + 1)) ++b;
    // Unlike in step mode the closing key's time is included, because the curve still has the held
    // value there.
    return Interval(a < 0 ? TIME_NegInfinity : keys_[static_cast<size_t>(a)].t,
                    b >= n - 1 ? TIME_PosInfinity : keys_[static_cast<size_t>(b) + 1].t);
  }

  S evaluate(TimeValue t, Interval& valid) const {
    valid = hold(t);
    const size_t n = keys_.size();
    if (n == 0) return constant_;
    // Outside the keys the end values hold. These two returns also guarantee that the search below
    // finds a key on each side of t, so i + 1 is a valid index.
    if (t <= keys_[0].t) return keys_[0].v;
    if (t >= keys_[n - 1].t) return keys_[n - 1].v;
    const auto upper =
        std::upper_bound(keys_.begin(), keys_.end(), t, [](TimeValue x, const Key& k) { return x < k.t; });
    const size_t i = static_cast<size_t>(upper - keys_.begin()) - 1;
    const Key& a = keys_[i];
    const Key& b = keys_[i + 1];
    if (interp_ == KEY_STEP) return a.v;
    const double span = static_cast<double>(b.t) - a.t;
    const float u = static_cast<float>((static_cast<double>(t) - a.t) / span);
    const I va = Stored<S>::toInterp(a.v), vb = Stored<S>::toInterp(b.v);
    // Integers are rounded once, after blending in float: a quarter of the way from 10 to 20 is
    // 12.5, stored as 13.
    if (interp_ == KEY_LINEAR) return Stored<S>::fromInterp(keyvalue::add(va, keyvalue::mul(keyvalue::sub(vb, va), u)));
    // Cubic Hermite with the slopes scaled to the span.
    const float u2 = u * u, u3 = u2 * u;
    // The slopes are per tick while u runs from 0 to 1, so they are multiplied by the span below.
    // With just two keys, 0:0 and 100:10, both slopes are zero and time 25 gives 1.5625, where a
    // linear track gives 2.5.
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f, h10 = u3 - 2.0f * u2 + u, h01 = -2.0f * u3 + 3.0f * u2,
                h11 = u3 - u2;
    const float sp = static_cast<float>(span);
    I v = keyvalue::mul(va, h00);
    v = keyvalue::add(v, keyvalue::mul(slope(i), h10 * sp));
    v = keyvalue::add(v, keyvalue::mul(vb, h01));
    v = keyvalue::add(v, keyvalue::mul(slope(i + 1), h11 * sp));
    return Stored<S>::fromInterp(v);
  }

  // Held by reference, so the class record must outlive the controller; the ones used here are
  // namespace constants.
  const HostControlClass& cls_;
  std::vector<Key> keys_;
  S constant_;
  int interp_;
};

// The classes, entered in the class directory so scenes can name them.
const HostControlClass floatClass{CTRL_FLOAT_CLASS_ID, KEY_FLOAT_CLASS_ID, u"Float Keys"};
const HostControlClass intClass{CTRL_INTEGER_CLASS_ID, KEY_INT_CLASS_ID, u"Integer Keys"};
const HostControlClass point3Class{CTRL_POINT3_CLASS_ID, KEY_POINT3_CLASS_ID, u"Point3 Keys"};
const HostControlClass colorClass{CTRL_POINT3_CLASS_ID, KEY_COLOR_CLASS_ID, u"Color Keys"};
const HostControlClass point4Class{CTRL_POINT4_CLASS_ID, KEY_POINT4_CLASS_ID, u"Point4 Keys"};
const HostControlClass positionClass{CTRL_POSITION_CLASS_ID, KEY_POSITION_CLASS_ID, u"Position Keys"};
const HostControlClass scaleClass{CTRL_SCALE_CLASS_ID, KEY_SCALE_CLASS_ID, u"Scale Keys"};

// The descriptors come after the class records they refer to, because objects in one source file
// are initialised in the order they are defined.
HostControlClassDesc floatDesc(floatClass, [](BOOL) { return NewDefaultFloatController(); });
HostControlClassDesc intDesc(intClass, [](BOOL) { return NewDefaultIntController(); });
HostControlClassDesc point3Desc(point3Class, [](BOOL) { return NewDefaultPoint3Controller(); });
HostControlClassDesc colorDesc(colorClass, [](BOOL) { return NewDefaultColorController(); });
HostControlClassDesc point4Desc(point4Class, [](BOOL) { return NewDefaultPoint4Controller(); });
HostControlClassDesc positionDesc(positionClass, [](BOOL) { return NewDefaultPositionController(); });
HostControlClassDesc scaleDesc(scaleClass, [](BOOL) { return NewDefaultScaleController(); });
}  // namespace

Control* NewDefaultFloatController() { return new KeyControl<float>(floatClass, 0.0f, KEY_SMOOTH); }
// Integers start out stepped, so the value changes at keys and takes no in-between numbers unless
// the mode is changed.
Control* NewDefaultIntController() { return new KeyControl<int>(intClass, 0, KEY_STEP); }
Control* NewDefaultPoint3Controller() { return new KeyControl<Point3>(point3Class, Point3(), KEY_SMOOTH); }
Control* NewDefaultColorController() { return new KeyControl<Point3>(colorClass, Point3(), KEY_SMOOTH); }
Control* NewDefaultPoint4Controller() { return new KeyControl<Point4>(point4Class, Point4(), KEY_SMOOTH); }
Control* NewDefaultPositionController() { return new KeyControl<Point3>(positionClass, Point3(), KEY_SMOOTH); }
Control* NewDefaultScaleController() {
  // Scale starts at one on each axis, since a zero start would collapse whatever it is applied to.
  return new KeyControl<Point3>(scaleClass, Point3(1.0f, 1.0f, 1.0f), KEY_SMOOTH);
}

HostControlClassDesc::HostControlClassDesc(const HostControlClass& cls, Control* (*make)(BOOL))
    : cls_(cls), make_(make) {
  // Constructing a descriptor is what registers it, and the directory is given its address, so it
  // should be an object that stays alive, like the static ones above.
  ClassDirectory::GetInstance().AddClass(this, MSTR(u"host"));
}
