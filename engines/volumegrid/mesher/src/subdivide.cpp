// Screen-space subdivision of ocean and cap meshes: edges that cover more
// pixels than the footprint allows get a displaced midpoint, and their
// triangles are split with the winding kept.
//
// Each edge is handled from its larger end only. The midpoints are numbered
// by that end vertex (then in the order the vertex met them), not by the job
// that found them: jobs interleave the vertices, so numbering by job would
// make the arrays depend on the job count.
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "meshmath.h"
#include "volumegrid/mesher/mesher.h"

using KUtils::Vector;

// Gives the allowed edge size in pixels for a view direction o. The flatter the view onto the
// plane, the wider limitX (up to 2) and the smaller limitY (down to the threshold). With threshold
// 0.2 and e = 0.25, a becomes 0.5 / 0.5 = 1 and b becomes 0.5 * 0.5 = 0.25. A zero or infinite
// direction keeps the starting limits.
void Mesher::screenFootprint(const Vector& o, float& limitX, float& limitY) const {
  const float t = params->subdivThreshold;
  float a = std::max(t, 0.5f), b = a;
  const float l2 = MesherMath::vdot(o, o);
  if (l2 > 0.0f && std::isfinite(l2)) {
    float r = 1.0f / std::sqrt(l2);
    // One Newton step that refines the reciprocal square root.
    r = r * (1.5f - 0.5f * l2 * r * r);
    const float e = std::fabs(o[params->upAxis]) * r;
    if (e > 0.001f) {
      const float se = std::sqrt(e);
      a = std::min(a / se, 2.0f);
      b = std::max(t, b * se);
    }
  }
  limitX = a;
  limitY = b;
}

// Finds and places the midpoints but leaves the triangles whole. edgeSplitTable survives for
// splitTriangles, which consumes it; the start numbers are needed only during the run.
void Mesher::subdivide() {
  split_.resize(std::size_t(jobCount > 0 ? jobCount : 1));
  splitFailed_ = false;
  runFunction(this, subdivideJob, nullptr);
  std::vector<std::int32_t>().swap(splitStart_);
}

// Job 0 alone sizes the shared arrays while the others wait at the barriers, since a resize may
// move storage they are using. Until the last loop the table holds midpoint numbers local to each
// job; only then are they turned into vertex indices.
void Mesher::subdivideJob(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  const int jobs = m.jobCount > 0 ? m.jobCount : 1;
  SplitScratch& s = m.split_[std::size_t(job->index)];
  s.base.clear();
  s.displaced.clear();
  s.owner.clear();
  s.global.clear();
  s.entries.clear();
  if (job->index == 0) {
    try {
      m.edgeSplitTable.assign(3 * m.triangles.size(), -1);
      m.splitStart_.assign(m.vertices.size() + 1, 0);
    } catch (const std::exception&) {
      m.edgeSplitTable.clear();
      m.splitStart_.clear();
      m.splitFailed_ = true;
    }
    m.countBeforeSplit = std::int32_t(m.vertices.size());
  }
  m.barrier();
  const MesherParams& p = *m.params;
  const MesherCamera& cam = p.camera;
  const std::int32_t count = std::int32_t(m.vertices.size());
  if (!m.splitFailed_) {
    try {
      for (std::int32_t v = job->index; v < count; v += jobs) {
        const Vertex& vx = m.vertices[std::size_t(v)];
        const MesherScreenPoint sv = cam.project(vx.position);
        if (!cam.isOnScreen(sv)) continue;
        float a, b;
        m.screenFootprint(vx.position - cam.position, a, b);
        a = 1.3f * a;
        b = std::max(1.3f * b, p.subdivThreshold);
        s.splitFrom.clear();
        std::int32_t made = 0;
        for (int j = 0; j < vx.triangleCount; j++) {
          const std::int32_t t = vx.triangles[j];
          const Triangle& tr = m.triangles[std::size_t(t)];
          if (tr.v[0] == tr.v[1] || tr.v[1] == tr.v[2] || tr.v[0] == tr.v[2]) continue;
          for (int k = 0; k < 3; k++) {
            const std::int32_t u = tr.v[k];
            // The larger end owns the edge, so exactly one job handles it and no two jobs write
            // the same table slot.
            if (u >= v) continue;
            std::int32_t mid = -1;
            // The triangle on the other side of the edge must get the same midpoint, or the
            // surface would tear along it.
            for (const auto& e : s.splitFrom)
              if (e.first == u) mid = e.second;
            if (mid < 0) {
              const MesherScreenPoint su = cam.project(m.vertices[std::size_t(u)].position);
              if (!cam.isOnScreen(su)) continue;
              if (!(std::fabs(su.sx - sv.sx) > a || std::fabs(su.sy - sv.sy) > b)) continue;
              const Vector& bu = m.basePositions[std::size_t(u)];
              const Vector& bv = m.basePositions[std::size_t(v)];
              mid = std::int32_t(s.base.size());
              // The midpoint is taken between undisplaced positions and displaced afresh below, so
              // it adds real wave detail instead of lying on the old straight edge.
              s.base.push_back(Vector((bu.x + bv.x) / 2, (bu.y + bv.y) / 2, (bu.z + bv.z) / 2));
              s.owner.push_back(v);
              s.splitFrom.emplace_back(u, mid);
              made++;
            }
            // A split is stored under the corner opposite its edge. In triangle (7, 9, 4) with v =
            // 9, the edge to 7 goes to slot 2 and the edge to 4 to slot 0.
            const int slot = tr.v[(k + 1) % 3] == v ? (k + 2) % 3 : (k + 1) % 3;
            const std::size_t entry = 3 * std::size_t(t) + std::size_t(slot);
            if (m.edgeSplitTable[entry] == -1) s.entries.push_back(entry);
            m.edgeSplitTable[entry] = mid;
          }
        }
        m.splitStart_[std::size_t(v)] = made;
      }
      s.displaced.resize(s.base.size());
      for (std::size_t i = 0; i < s.base.size(); i++) {
        const Vector& M = s.base[i];
        float d[3] = {0, 0, 0};
        m.params->displace(d, &M.x, job->index);
        Vector q = M;
        if (p.scalarDisplacement)
          q[p.upAxis] += d[1];
        else
          q = Vector(M.x + d[0], M.y + d[1], M.z + d[2]);
        s.displaced[i] = q;
      }
    } catch (const std::exception&) {
      m.splitFailed_ = true;
    }
  }
  m.barrier();
  // Midpoint numbers: the vertex's start among all midpoints, by vertex.
  if (job->index == 0 && !m.splitFailed_) {
    std::uint64_t total = 0;
    // Turns counts into starting numbers: 0, 2, 1 becomes 0, 0, 2, with a total of 3.
    for (std::int32_t& c : m.splitStart_) {
      const std::int32_t here = c;
      c = std::int32_t(total);
      total += std::uint64_t(here);
    }
    const std::uint64_t V = std::uint64_t(count);
    if (V + total > std::uint64_t(INT32_MAX)) {
      m.splitFailed_ = true;
    } else {
      try {
        Vertex blank;
        blank.normal = Vector(0, 0, 0);
        m.vertices.resize(std::size_t(V + total), blank);
        m.basePositions.resize(std::size_t(V + total));
      } catch (const std::exception&) {
        m.vertices.resize(std::size_t(V));
        m.basePositions.resize(std::size_t(V));
        m.splitFailed_ = true;
      }
    }
  }
  m.barrier();
  if (m.splitFailed_) {
    // Takes back the local numbers, which splitTriangles would otherwise read as vertex indices.
    // The size test covers a table that was never allocated.
    for (std::size_t e : s.entries)
      if (e < m.edgeSplitTable.size()) m.edgeSplitTable[e] = -1;
    return;
  }
  s.global.resize(s.base.size());
  std::int32_t rank = 0;
  for (std::size_t i = 0; i < s.base.size(); i++) {
    // Midpoints of one owner lie next to each other in the job's list, so counting from the last
    // change of owner gives the rank.
    rank = i > 0 && s.owner[i] == s.owner[i - 1] ? rank + 1 : 0;
    const std::int32_t g = count + m.splitStart_[std::size_t(s.owner[i])] + rank;
    s.global[i] = g;
    m.vertices[std::size_t(g)].position = s.displaced[i];
    m.basePositions[std::size_t(g)] = s.base[i];
  }
  for (std::size_t e : s.entries) m.edgeSplitTable[e] = s.global[std::size_t(m.edgeSplitTable[e])];
}

// Replaces each marked triangle by two, three or four. Returns true if the added triangles exceed
// a tenth of the new total: 120 added to 1000 pass, as 120 > 112. A failure also returns false,
// with the triangles unchanged.
bool Mesher::splitTriangles() {
  if (edgeSplitTable.size() != 3 * triangles.size()) {
    std::vector<std::int32_t>().swap(edgeSplitTable);
    return false;
  }
  decltype(triangles) next;
  std::vector<Triangle> added;
  try {
    // Split into a copy: a shortage of memory half-way leaves the mesh as
    // it was, not with triangles missing their other halves.
    next = triangles;
    // In a surface where two triangles share an edge, each midpoint adds at most two triangles.
    added.reserve(2 * std::size_t(std::max<std::int64_t>(0, std::int64_t(vertices.size()) - countBeforeSplit)) + 100);
    for (std::size_t t = 0; t < next.size(); t++) {
      std::int32_t* c = next[t].v;
      const std::int32_t* mk = &edgeSplitTable[3 * t];
      int mask = 0;
      for (int k = 0; k < 3; k++)
        if (mk[k] >= 0) mask |= 1 << k;
      if (mask == 0) continue;
      const int splits = (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1);
      if (splits == 1) {
        // sIdx is the corner opposite the split edge. The cut runs from it to the midpoint; the
        // new triangle takes s1's half and the old one keeps the other.
        const int sIdx = mask == 1 ? 0 : mask == 2 ? 1 : 2, s1 = (sIdx + 1) % 3;
        added.push_back(Triangle{{mk[sIdx], c[sIdx], c[s1]}});
        c[s1] = mk[sIdx];
      } else if (splits == 2) {
        const int unsplit = ~mask & 7;
        const int n = unsplit == 1 ? 0 : unsplit == 2 ? 1 : 2;
        const int i = (n + 1) % 3, p = (n + 2) % 3;
        auto d2 = [&](std::int32_t x, std::int32_t y) {
          const Vector d = basePositions[std::size_t(x)] - basePositions[std::size_t(y)];
          return MesherMath::vdot(d, d);
        };
        // Both split edges meet at corner n. Cutting off that tip leaves a quad, which is divided
        // along its shorter diagonal to avoid slivers.
        const int j = d2(c[p], mk[p]) > d2(c[i], mk[i]) ? i : p;
        added.push_back(Triangle{{c[j], mk[i], mk[p]}});
        added.push_back(Triangle{{mk[p], mk[i], c[n]}});
        c[n] = mk[j];
      } else {
        // Three splits cut off the corners as new triangles, and the old entry becomes the middle
        // one.
        for (int l = 0; l < 3; l++) added.push_back(Triangle{{c[l], mk[(l + 2) % 3], mk[(l + 1) % 3]}});
        c[0] = mk[0];
        c[1] = mk[1];
        c[2] = mk[2];
      }
    }
    if (next.size() + added.size() > std::size_t(INT32_MAX)) throw std::bad_alloc();
    next.insert(next.end(), added.begin(), added.end());
  } catch (const std::exception&) {
    std::vector<std::int32_t>().swap(edgeSplitTable);
    return false;
  }
  triangles.swap(next);
  std::vector<std::int32_t>().swap(edgeSplitTable);
  if (!added.empty()) buildAdjacency();
  return added.size() > triangles.size() / 10;
}
