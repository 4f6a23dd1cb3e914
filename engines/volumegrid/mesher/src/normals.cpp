/*
 * Moves the mesh vertices by the displacement callback and gives them normals, with the work split
 * over jobs. displaceAndNormals drives the sequence: estimate the displacement size for an ocean,
 * save the base positions, displace, subdivide, sum face normals, blend in normals sampled from
 * the displacement, then smooth. The order matters because the steps talk through shared members:
 * basePositions, displacementFactor, passFlag, filtered_ and the vertex normals themselves, whose
 * length carries area between two of the steps.
 */
#include <chrono>
#include <cmath>

#include "controls/debuglog.h"
#include "meshmath.h"
#include "volumegrid/mesher/mesher.h"

using KUtils::Vector;
using namespace MesherMath;

void Mesher::computeNormals() {
  filtered_.clear();
  runFunction(this, normalsJob, nullptr);
}

// Sums the cross products of the triangles around a vertex. Their length is twice the triangle's
// area, so larger triangles weigh more. A job writes only the normals in its own range and reads
// only positions and topology, so no locking is needed.
void Mesher::normalsJob(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  const std::uint64_t total = m.vertices.size();
  const std::uint64_t n = std::uint64_t(m.jobCount > 0 ? m.jobCount : 1), i = std::uint64_t(job->index);
  // Contiguous shares without gaps or overlap: 10 vertices over 4 jobs start at 0, 2, 5 and 7, and
  // the last job ends at 10.
  const std::uint64_t start = total * i / n, end = i + 1 == n ? total : total * (i + 1) / n;
  // With the flag at zero the raw sum is kept, because displacedNormalsPass reads its length as a
  // measure of triangle size.
  const bool unit = !m.passFlag || *m.passFlag != 0;
  for (std::uint64_t k = start; k < end; k++) {
    Vertex& v = m.vertices[std::size_t(k)];
    double s[3] = {0, 0, 0};
    for (int j = 0; j < v.triangleCount; j++) {
      const Triangle& t = m.triangles[std::size_t(v.triangles[j])];
      const Vector& a = m.vertices[std::size_t(t.v[0])].position;
      const Vector& b = m.vertices[std::size_t(t.v[1])].position;
      const Vector& c = m.vertices[std::size_t(t.v[2])].position;
      const double e[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
      const double f[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
      const double x = e[1] * f[2] - e[2] * f[1], y = e[2] * f[0] - e[0] * f[2], z = e[0] * f[1] - e[1] * f[0];
      // Slivers with a cross product shorter than 1e-10 have no reliable direction.
      if (x * x + y * y + z * z < 1e-20) continue;
      s[0] += x;
      s[1] += y;
      s[2] += z;
    }
    Vector nrm{float(s[0]), float(s[1]), float(s[2])};
    if (unit && !normaliseChecked(nrm)) nrm = Vector(0, 0, 1);
    v.normal = nrm;
  }
}

void Mesher::filterNormals() {
  // Sized before the jobs start, since they write their slots concurrently and the storage must
  // not move under them.
  filtered_.resize(vertices.size());
  runFunction(this, filterJob, nullptr);
}

void Mesher::filterJob(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  const std::uint64_t total = m.vertexIndexList.empty() ? m.vertices.size() : m.vertexIndexList.size();
  const std::uint64_t n = std::uint64_t(m.jobCount > 0 ? m.jobCount : 1), i = std::uint64_t(job->index);
  const std::uint64_t start = total * i / n, end = i + 1 == n ? total : total * (i + 1) / n;
  for (std::uint64_t e = start; e < end; e++) {
    const int vi = m.entry(e);
    const Vertex& v = m.vertices[std::size_t(vi)];
    // The vertex's own normal counts once per triangle, so with six triangles and six unit
    // neighbours it supplies half of the total weight.
    Vector s(v.normal.x * float(v.triangleCount), v.normal.y * float(v.triangleCount),
             v.normal.z * float(v.triangleCount));
    for (int k = 0; k < v.triangleCount; k++) {
      const int w = m.nextCorner(vi, k);
      if (w < 0) continue;
      const Vector& o = m.vertices[std::size_t(w)].normal;
      s = Vector(s.x + o.x, s.y + o.y, s.z + o.z);
    }
    normaliseChecked(s);
    m.filtered_[std::size_t(vi)] = s;
  }
  // Every job must finish reading the old normals before one of them overwrites any; otherwise the
  // result would depend on thread timing.
  m.barrier();
  for (std::uint64_t e = start; e < end; e++) {
    const int vi = m.entry(e);
    m.vertices[std::size_t(vi)].normal = m.filtered_[std::size_t(vi)];
  }
}

void Mesher::displacePass(Job* job) {
  for (std::uint64_t k = job->rangeStart; k < job->rangeEnd; k++) {
    Vertex& v = vertices[std::size_t(k)];
    // Saved before the move because displacedNormalsPass samples the displacement around the
    // original position.
    basePositions[std::size_t(k)] = v.position;
    float d[3] = {0, 0, 0};
    params->displace(d, &v.position.x, job->index);
    if (!params->scalarDisplacement) {
      v.position = Vector(v.position.x + d[0], v.position.y + d[1], v.position.z + d[2]);
    } else if (!params->oceanOrCap) {
      // Pushes along the normal, so normals must already exist here; displaceAndNormals computes
      // them early for this case.
      v.position =
          Vector(v.position.x + v.normal.x * d[1], v.position.y + v.normal.y * d[1], v.position.z + v.normal.z * d[1]);
    } else {
      v.position[params->upAxis] += d[1];
    }
  }
}

// Rebuilds the normal at base point B, whose displacement is D, by displacing two nearby points
// and crossing the resulting edges. u comes in as the undisplaced normal and leaves as the new
// one; it stays as it is when the displacement is negligible.
void Mesher::displacedNormal(const Vector& B, const Vector& D, Vector& u, int thread) {
  if (displacementFactor < 1e-6f) return;
  const MesherCamera& cam = params->camera;
  Vector t1 = vcross(u, cam.forward);
  // When u is almost parallel to the view axis their cross product vanishes, so the camera's up
  // vector supplies the tangent instead.
  if (vdot(t1, t1) < 0.001f) t1 = vcross(cam.up, u);
  Vector t2 = vcross(t1, u);
  // The step grows with distance from the origin: a factor of 1 at distance 5000 gives 1.5.
  const float length = displacementFactor + std::sqrt(vdot(B, B)) * 0.0001f;
  for (Vector* T : {&t2, &t1}) {
    Vector t = normaliseNewton(*T);
    t = Vector(t.x * length, t.y * length, t.z * length);
    const Vector S(B.x + t.x, B.y + t.y, B.z + t.z);
    float d[3] = {0, 0, 0};
    params->displace(d, &S.x, thread);
    if (params->scalarDisplacement)
      t[params->upAxis] += d[1];
    else
      t = Vector(t.x + d[0], t.y + d[1], t.z + d[2]);
    *T = Vector(t.x - D.x, t.y - D.y, t.z - D.z);
  }
  // This order keeps the sign: with no displacement, t2 x t1 points along the incoming u.
  u = normaliseNewton(vcross(t2, t1));
}

void Mesher::displacedNormalsPass(Job* job) {
  // Compared with the summed normal's length below, so vertices whose triangles are small next to
  // the displacement keep their plain mesh normal.
  const double thr = 0.5 * double(displacementFactor) * double(displacementFactor) / 0.0036;
  int bad = 0;
  const int up = params->upAxis;
  for (std::uint64_t k = job->rangeStart; k < job->rangeEnd; k++) {
    Vertex& v = vertices[std::size_t(k)];
    const Vector B = basePositions[std::size_t(k)];
    const Vector N0 = v.normal;
    Vector N = N0;
    const double L = std::sqrt(double(vdot(N, N)));
    if (L > thr) {
      Vector u(0, 0, 0);
      u[up] = 1.0f;
      displacedNormal(B, Vector(v.position.x - B.x, v.position.y - B.y, v.position.z - B.z), u, job->index);
      if (thr > 0.0) {
        N = Vector(float(N.x / L), float(N.y / L), float(N.z / L));
        // Coarser triangles lean more on the sampled normal: L = 2 against thr = 0.5 gives it a
        // weight of 2, against 1 for the mesh normal.
        const float w = float(std::sqrt(L / thr));
        N = Vector(N.x + u.x * w, N.y + u.y * w, N.z + u.z * w);
      } else {
        // No displacement to speak of: the blend's limit, the up axis.
        N = u;
      }
    }
    Vector c(params->camera.position.x - B.x, params->camera.position.y - B.y, params->camera.position.z - B.z);
    // If the mesh normal faced the camera, the blended one must too. Otherwise its component along
    // the view line is mirrored, so a dot product of -0.2 becomes 0.2.
    if (vdot(N0, c) > 0.0f) {
      normaliseChecked(c);
      const float nc = vdot(N, c);
      if (nc < 0.0f) N = Vector(N.x - 2 * nc * c.x, N.y - 2 * nc * c.y, N.z - 2 * nc * c.z);
    }
    if (!normaliseChecked(N)) {
      bad++;
      N = Vector(0, 0, 0);
      N[up] = insideAboveOcean ? 1.0f : -1.0f;
    }
    v.normal = N;
  }
  // Counted per job and logged once, not once per vertex.
  if (bad > 0) logPrintf("bad normals %d\n", bad);
}

void Mesher::displaceAndNormals(bool wantNormals, std::uint64_t n) {
  auto t = std::chrono::steady_clock::now();
  bool earlyNormals = false;
  if (params->displaceOn) {
    displacementFactor = 0.0f;
    if (params->oceanOrCap) {
      Vector h = params->camera.forward;
      h[params->upAxis] = 0.0f;
      // Looking straight along the up axis leaves no horizontal part, so a fixed direction stands
      // in.
      if (!normaliseChecked(h) || vdot(h, h) < 0.5f) h = Vector(1, 0, 0);
      // The seed is constant, so the sampling starts from the same state on every call. The factor
      // is the mean absolute displacement at 1000 whole-number distances along the view heading.
      std::uint32_t state = seedRandom(345);
      double sum = 0;
      for (int i = 0; i < 1000; i++) {
        const double distance = std::trunc(lcgRandom(state) * 100000.0);
        const Vector p(float(h.x * distance), float(h.y * distance), float(h.z * distance));
        float d[3] = {0, 0, 0};
        params->displace(d, &p.x, 0);
        // A scalar displacement carries its amount in the second component.
        sum += std::fabs(double(d[params->scalarDisplacement ? 1 : params->upAxis]));
      }
      displacementFactor = float(sum / 1000.0);
      logPrintf("#mesher: displfactor:%f \n", double(displacementFactor));
    }
    try {
      basePositions.resize(std::size_t(n));
    } catch (const std::exception&) {
      basePositions.clear();
      return;
    }
    // Must come before the displacement, which moves vertices along these normals. A null passFlag
    // asks for unit length.
    if (!params->oceanOrCap && params->scalarDisplacement) {
      passFlag = nullptr;
      computeNormals();
      earlyNormals = true;
      logPrintf("#mesher: normals %f\n", lap(t));
    }
    splitByIndex(n);
    run(4, nullptr);
    logPrintf("#mesher: displacement %f\n", lap(t));
    if (params->oceanOrCap && params->subdivThreshold < 0.999f) {
      // At most three rounds, ending early once splitTriangles reports nothing more to do.
      for (int pass = 0; pass < 3; pass++) {
        subdivide();
        const bool more = splitTriangles();
        subdivisionPasses = pass + 1;
        logPrintf("#mesher: subdiv %d %f\n", pass, lap(t));
        if (!more) break;
      }
    }
  }
  if (!wantNormals) return;
  if (!earlyNormals) {
    int unit = params->displaceOn ? 0 : 1;
    // Points at a local, so it has to be cleared once the jobs are done.
    passFlag = &unit;
    computeNormals();
    passFlag = nullptr;
    logPrintf("#mesher: normals %f\n", lap(t));
  }
  if (params->oceanOrCap && params->displaceOn) {
    splitByIndex(n);
    run(5, nullptr);
    logPrintf("#mesher: displ normals %f\n", lap(t));
  }
  // Each round smooths the previous round's result, so more iterations spread the averaging wider.
  for (int i = 0; i < smoothIterations; i++) filterNormals();
  if (smoothIterations > 0) logPrintf("normals filtering:%f\n", lap(t));
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<Vector>().swap(filtered_);
}
