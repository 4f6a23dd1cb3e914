/*
 * Computes a fixed picture and delivers it to a frame-buffer core in tiles, so that demos have
 * repeatable pixels to show. renderScene sets up the core, then fills one bucket after another by
 * calling shade for each pixel and passes the finished bucket on. shade depends only on the
 * pixel's coordinates and the constants here: it tries the balls first, then the floor plane y =
 * 0, then the sky. The caller's channel table must hold colour at index 0 and alpha at index 1,
 * since the buffers are addressed by those positions.
 */
#pragma once
// The frame-buffer demos' scene: three balls on a checker floor under a
// sky, ray cast per pixel (the canvas demo and the window demo render it).
#include <algorithm>
#include <cmath>

#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

namespace KFBDemo {

// The width divides into 10 whole buckets, but 480 / 64 is 7.5, so the eighth row of buckets is
// only 32 pixels high.
constexpr int kW = 640, kH = 480, kBucket = 64;

struct Ball {
  float c[3], r, colour[3];
};
// Each centre's height equals the radius, which rests the ball on the floor at y = 0.
inline const Ball kBalls[3] = {{{-1.3f, 0.6f, 5.0f}, 0.6f, {0.8f, 0.15f, 0.1f}},
                               {{0.0f, 0.8f, 6.0f}, 0.8f, {0.1f, 0.5f, 0.8f}},
                               {{1.4f, 0.5f, 4.6f}, 0.5f, {0.85f, 0.75f, 0.2f}}};

// Linear colour of one pixel: a camera at (0, 1, 0) looking down +z a little.
inline void shade(int px, int py, float* out) {
  // Samples the pixel's centre. Both axes are divided by the height to keep pixels square, and v
  // is negated because rows count downwards.
  const float u = (px + 0.5f - kW * 0.5f) / kH, v = -(py + 0.5f - kH * 0.5f) / kH;
  float d[3] = {u, v - 0.12f, 1.0f};
  const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (float& x : d) x /= n;
  const float o[3] = {0.0f, 1.0f, 0.0f};
  const float light[3] = {-0.45f, 0.8f, -0.4f};
  float best = 1e30f;
  int hit = -1;
  for (int i = 0; i < 3; i++) {
    const Ball& b = kBalls[i];
    const float oc[3] = {o[0] - b.c[0], o[1] - b.c[1], o[2] - b.c[2]};
    const float bq = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
    // The direction has unit length, so the quadratic's leading factor is 1 and drops out of the
    // discriminant and the root below.
    const float cq = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - b.r * b.r;
    const float disc = bq * bq - cq;
    if (disc < 0) continue;
    const float t = -bq - std::sqrt(disc);
    if (t > 0 && t < best) best = t, hit = i;
  }
  auto shadowed = [&](const float* p) {
    for (const Ball& b : kBalls) {
      const float oc[3] = {p[0] - b.c[0], p[1] - b.c[1], p[2] - b.c[2]};
      const float ln = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
      const float l[3] = {light[0] / ln, light[1] / ln, light[2] / ln};
      const float bq = oc[0] * l[0] + oc[1] * l[1] + oc[2] * l[2];
      const float cq = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - b.r * b.r;
      // The small threshold ignores hits at the floor point itself. Only the floor asks for
      // shadows, so balls cast none on each other.
      if (bq * bq - cq > 0 && -bq - std::sqrt(bq * bq - cq) > 1e-3f) return true;
    }
    return false;
  };
  const float ln = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
  if (hit >= 0) {
    const Ball& b = kBalls[hit];
    const float p[3] = {o[0] + d[0] * best, o[1] + d[1] * best, o[2] + d[2] * best};
    const float nn[3] = {(p[0] - b.c[0]) / b.r, (p[1] - b.c[1]) / b.r, (p[2] - b.c[2]) / b.r};
    const float lam = std::max(0.0f, (nn[0] * light[0] + nn[1] * light[1] + nn[2] * light[2]) / ln);
    for (int k = 0; k < 3; k++) out[k] = b.colour[k] * (0.08f + 0.9f * lam);
    return;
  }
  // A downward ray makes t positive and the division valid: d[1] = -0.5 gives t = 2. No depth
  // comparison with the balls is needed, as they lie above the floor and were already tried.
  if (d[1] < 0) {
    const float t = -o[1] / d[1];
    const float p[3] = {o[0] + d[0] * t, 0.0f, o[2] + d[2] * t};
    // floor keeps the squares even across zero, where a plain cast would merge two of them. For x
    // = -0.4 and z = 2 the terms are -1 and 3, their sum 2 is even, and the square is the dark
    // one.
    const bool check = (int(std::floor(p[0] * 1.5f)) + int(std::floor(p[2] * 1.5f))) & 1;
    const float base = check ? 0.55f : 0.25f, lit = shadowed(p) ? 0.25f : 1.0f;
    for (int k = 0; k < 3; k++) out[k] = base * lit * (0.8f / (1.0f + 0.02f * t * t));
    return;
  }
  const float sky = 0.3f + 0.5f * d[1];
  out[0] = 0.35f * sky, out[1] = 0.5f * sky, out[2] = 0.9f * sky;
}

// The scene into a frame-buffer core set up for it, bucket by bucket as a
// render does; false when the core refused a bucket.
inline bool renderScene(KFBCore& core, KUtils::Table<KUtils::RegionChannelCallback*>& channels) {
  KFBSettings settings;
  settings.width = settings.fileWidth = kW;
  settings.height = settings.fileHeight = kH;
  settings.outputKind = 2;
  core.setupImage(kfbKeepImage, &settings, &channels);
  for (int by = 0; by < kH; by += kBucket)
    for (int bx = 0; bx < kW; bx += kBucket) {
      // Clips the bucket at the image's edge: at by = 448 the height becomes 32.
      const int bw = std::min(kBucket, kW - bx), bh = std::min(kBucket, kH - by);
      KUtils::KLRegionData region;
      region.setChannels(channels);
      const KUtils::RegionRect rect{bx, by, bx + bw, by + bh, bw, bh};
      region.setRegion(&rect);
      region.allocateBuffers();
      for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
          // shade wants image coordinates, while the buffer is indexed within the bucket, row by
          // row at the bucket's own width bw.
          shade(bx + x, by + y, reinterpret_cast<float*>(region.getChannelBuffer(0)->element(x + y * bw)));
          float* a = reinterpret_cast<float*>(region.getChannelBuffer(1)->element(x + y * bw));
          a[0] = a[1] = a[2] = 1.0f;
        }
      // A non-null head in the returned list counts as a refusal and ends the render, leaving the
      // earlier buckets in the core.
      if (core.SetRegion(&region, 0, 0).getHead()) return false;
    }
  return true;
}

}  // namespace KFBDemo
