/*
 * Reads one particle system for the instancer, giving each live particle a start and an end
 * transform. begin must run first: it evaluates the node, updates the particles and settles which
 * of two sources getParticle uses, a Particle Flow container read through channels or the indexed
 * particle interface. Both paths fill the same start matrix, speed and spin, from which one shared
 * step derives the end transform.
 */
#include "particlereading.h"

#include "max/core/interface.h"
#include "max/core/quat.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleobjects.h"

namespace KaloInstancerPlugin {

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

IParticleObjectExt* extensionOf(Object* obj) {
  return obj ? dynamic_cast<IParticleObjectExt*>(obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE)) : nullptr;
}

// The static_cast is unchecked, so the caller must pair each interface id with the value type T
// that channel really carries.
template <class T>
const IParticleChannelR<T>* channel(IObject* container, Interface_ID id) {
  return container ? static_cast<const IParticleChannelR<T>*>(container->GetInterface(id)) : nullptr;
}

}  // namespace

void InstancerParticleReader::begin(TimeValue t, INode* node, int motionBlurOn, float durationFrames) {
  motionBlur = motionBlurOn;
  // The blur interval in ticks. At 30 frames per second a frame is 160 ticks, so a duration of 0.5
  // gives 80.
  timeStep = float(GetTicksPerFrame()) * durationFrames;
  // Cleared before the early returns below, so a node that can't be read leaves an empty reader
  // instead of the previous system's particles.
  count = 0;
  particles = nullptr;
  container = nullptr;
  if (!node) return;
  ObjectState os = node->EvalWorldState(t, TRUE);
  if (!os.obj) return;
  Object* pf = GetPFObject(os.obj);
  auto* group = pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
  INode* updated = node;
  if (group) {
    INode* system = group->GetParticleSystem();
    if (!system) return;
    Object* ref = system->GetObjectRef();
    Object* base = ref ? ref->FindBaseObject() : nullptr;
    Object* sysPf = base ? GetPFObject(base) : nullptr;
    // The render state is set before the system is evaluated and updated, so that the particles
    // are those meant for rendering, not for the viewport.
    if (auto* s = sysPf ? dynamic_cast<IPFSystem*>(sysPf->GetInterface(PFSYSTEM_INTERFACE)) : nullptr)
      s->SetRenderState(true);
    ObjectState sys = system->EvalWorldState(t, TRUE);
    particles = extensionOf(sys.obj);
    updated = system;
  } else {
    particles = extensionOf(os.obj);
  }
  if (!particles) return;
  particles->UpdateParticles(updated, t);
  // Fetched only after UpdateParticles, so that it reflects the update. A null container sends
  // both begin and getParticle down the indexed path.
  if (group) container = group->GetParticleContainer();
  if (!container) {
    count = particles->NumParticles();
    return;
  }
  auto* amount = static_cast<IParticleChannelAmountR*>(container->GetInterface(PARTICLECHANNELAMOUNTR_INTERFACE));
  const bool required = container->GetInterface(PARTICLECHANNELSHAPER_INTERFACE) != nullptr;
  // An event without a shape channel counts as having no particles.
  count = amount && required ? amount->Count() : 0;
  if (count < 0) count = 0;
  if (const auto* hide = channel<bool>(container, PARTICLECHANNELHIDER_INTERFACE))
    if (hide->IsGlobal() && hide->GetValue()) count = 0;
}

// Returns 0 for an index that is out of range, dead or hidden, so a caller must test the result of
// every index below count; the outputs are meaningful only on 1.
int InstancerParticleReader::getParticle(int i, Matrix3& tmStart, Matrix3& tmEnd, int& particleId) const {
  Point3 speed(0, 0, 0);
  AngAxis spin(Point3(0, 0, 1), 0.0f);
  if (!container) {
    if (!particles || i < 0 || i >= count) return 0;
    if (particles->GetParticleAgeByIndex(i) == -1) return 0;
    // A full matrix from the system takes precedence; position, orientation and scale are combined
    // only when there is none.
    if (const Matrix3* full = particles->GetParticleTMByIndex(i)) {
      tmStart = *full;
    } else {
      const Point3* pos = particles->GetParticlePositionByIndex(i);
      if (!pos) return 0;
      // The steps below build on a default Matrix3 being the identity; SetTrans comes last and
      // sets the position outright.
      Matrix3 m;
      if (const Point3* euler = particles->GetParticleOrientationByIndex(i)) {
        m.RotateX(euler->x * kDegToRad);
        m.RotateY(euler->y * kDegToRad);
        m.RotateZ(euler->z * kDegToRad);
      }
      if (const Point3* s = particles->GetParticleScaleXYZByIndex(i)) m.Scale(*s);
      m.SetTrans(*pos);
      tmStart = m;
    }
    if (const Point3* v = particles->GetParticleSpeedByIndex(i)) speed = *v;
    if (const AngAxis* a = particles->GetParticleSpinByIndex(i)) spin = *a;
    particleId = particles->GetParticleBornIndex(i);
  } else {
    if (i < 0 || i >= count) return 0;
    const auto* hide = channel<bool>(container, PARTICLECHANNELHIDER_INTERFACE);
    if (hide && hide->GetValue(i)) return 0;
    const auto* scale = channel<Point3>(container, PARTICLECHANNELSCALER_INTERFACE);
    const auto* position = channel<Point3>(container, PARTICLECHANNELPOSITIONR_INTERFACE);
    const auto* velocity = channel<Point3>(container, PARTICLECHANNELSPEEDR_INTERFACE);
    const auto* orientation = channel<Quat>(container, PARTICLECHANNELORIENTATIONR_INTERFACE);
    const auto* spins = channel<AngAxis>(container, PARTICLECHANNELSPINR_INTERFACE);
    const Quat q = orientation ? orientation->GetValue(i) : QFromAngAxis(0.0f, Point3(0, 0, 1));
    Matrix3 rot;
    q.MakeMatrix(rot);
    // Points are row vectors, so the left factor acts first: scaling happens along the particle's
    // own axes, then rotation.
    Matrix3 m = ScaleMatrix(scale ? scale->GetValue(i) : Point3(1, 1, 1)) * rot;
    m.SetTrans(position ? position->GetValue(i) : Point3(0, 0, 0));
    tmStart = m;
    if (velocity) speed = velocity->GetValue(i);
    if (spins) spin = spins->GetValue(i);
    particleId = i;
  }
  if (!motionBlur) {
    tmEnd = tmStart;
    return 1;
  }
  // Spin and speed are per tick. With a timeStep of 80, a spin of 0.01 radians turns the particle
  // by 0.8, and a speed of 0.1 moves it by 8 units.
  const Matrix3 r = RotAngleAxisMatrix(spin.axis, spin.angle * timeStep);
  Matrix3 end;
  // Only the three axis rows are rotated, so the particle spins about its own position and its
  // scale is kept.
  for (int row = 0; row < 3; row++) end.SetRow(row, r.VectorTransform(tmStart.GetRow(row)));
  end.SetTrans(tmStart.GetTrans() + speed * timeStep);
  tmEnd = end;
  return 1;
}

// Each Pre call puts its factor on the left, giving scale, then rotation, then translation for a
// point. A null node yields the default matrix.
Matrix3 getObjectOffsetTM(INode* node) {
  Matrix3 tm;
  if (!node) return tm;
  tm.PreTranslate(node->GetObjOffsetPos());
  Matrix3 rot;
  node->GetObjOffsetRot().MakeMatrix(rot);
  tm.PreRotateMatrix(rot);
  return ScaleMatrix(node->GetObjOffsetScale()) * tm;
}

}  // namespace KaloInstancerPlugin
