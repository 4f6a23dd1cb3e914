// A host-free gizmo surface: a triangle mesh with its kd-tree and
// area-weighted vertex normals, for the cutter and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "controls/kdtree.h"
#include "volumegrid/mesher/mesher.h"

class GizmoTriangleTree : public iKDTree, public GizmoSurface {
 public:
  // Takes the mesh and builds the tree; false (and an empty tree) when a
  // face names a missing point or memory ran out.
  bool setMesh(std::vector<KUtils::Vector> points, std::vector<std::array<std::int32_t, 3>> faces);

  void getItemBox(int item, KUtils::Box& box) const override;
  int intersectItem(int item, Ray& ray, void* data) const override;
  int nearestHit(iKDTree::Ray& ray, int& side) const override;
  KUtils::Vector normalAt(const KUtils::Vector& point, int face) const override;

  std::vector<KUtils::Vector> points;
  std::vector<std::array<std::int32_t, 3>> faces;
  std::vector<KUtils::Vector> normals;
};
