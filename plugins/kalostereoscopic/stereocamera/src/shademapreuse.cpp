/*
 * Shades camera hits from a stored shade map in place of the renderer's own shading. registerIn
 * puts the object into the sequence's shader list and channel list; load, which needs that channel
 * list to pair channels, reads the whole map and sets usable as its last step. From then on
 * preShade projects each hit to a map pixel, looks for a stored fragment of the same object at
 * nearly the same depth, and returns 0 when it filled the result or 1 when it left the hit alone.
 * The channel pointers and mappings point into the reader, so usable guards them once the reader
 * is released.
 */
#include "stereocamera/shademapreuse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kutils/progress.h"

namespace KaloStereo {

using namespace KUtils;

ShadeMapReuse::ShadeMapReuse() = default;
ShadeMapReuse::~ShadeMapReuse() { reset(); }

void ShadeMapReuse::registerIn(KaloSequenceData& s) {
  // Registering a second time must not leave this object in two shader lists, or twice in one.
  reset();
  seq = &s;
  shadeMapChannel.setAlias(1000);
  shadeMapIndex = s.channels ? s.channels->registerChannel(&shadeMapChannel) : -1;
  s.intersectionShaders.shaders.push_back(this);
}

void ShadeMapReuse::reset() {
  if (seq) {
    auto& list = seq->intersectionShaders.shaders;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    seq = nullptr;
  }
  // The channel pointers are not cleared here; preShade never gets to them while usable is false.
  usable = false;
  mappings.clear();
  mappings.shrink_to_fit();
  specialPosition = -1;
  reader.release();
}

bool ShadeMapReuse::load(const char* path, float tolerance, const KaloCamera3& centre, const KaloFrameData& frame,
                         ProgressCallback* log) {
  usable = false;
  toleranceFactor = tolerance;
  if (!path || !*path) {
    if (log) log->message(0, levelError, "Shademap file failed to load\n");
    return false;
  }
  reader.release();
  ErrorCode e = reader.open(path, 0, nullptr, 0);
  if (!e.getHead() && reader.state != 2) {
    reader.setThreadSlots(1);
    reader.allocateTileGrid(reader.tilesAcross, reader.tilesDown, false);
    const int all[4] = {0, 0, reader.tilesAcross, reader.tilesDown};
    e = reader.loadTiles(all, 0, 0, 0, false);
  }
  if (e.getHead()) {
    if (log) log->error(e);
    reader.release();
    return false;
  }
  if (log) log->message(0, levelInfo, "Shademap file \"%s\" loaded successfully\n", path);

  // A camera that moved since the export: a point the file's camera saw
  // goes to where the current camera sees it in the same place.
  cameraChanged = false;
  if (reader.cameraTMPresent) {
    float now[12];
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 3; k++) now[c * 3 + k] = frame.worldToCam.m[c][k];
    for (int k = 0; k < 3; k++) now[9 + k] = float(frame.worldToCam.offs[k]);
    // An exact comparison at float precision: the file's doubles are narrowed first, so only a
    // difference that a float can hold counts as a move.
    for (int i = 0; i < 12; i++)
      if (float(reader.cameraTM[i]) != now[i]) cameraChanged = true;
    if (cameraChanged) {
      const double* f = reader.cameraTM;
      const Matrix& m = frame.camToWorld.m;
      // mapping = current camera-to-world after the file's world-to-camera.
      for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++) {
          double v = 0.0;
          for (int k = 0; k < 3; k++) v += double(m[k][r]) * f[c * 3 + k];
          mapping[c * 3 + r] = v;
        }
      for (int r = 0; r < 3; r++) {
        // With both cameras unturned, a file offset of (-1, 0, 0) and the current camera at (3, 0,
        // 0) give an offset of (2, 0, 0): a hit at x = 1, where the file's camera stood, moves to
        // x = 3, and the current camera projects it to the file's pixel.
        double v = frame.camToWorld.offs[r];
        for (int k = 0; k < 3; k++) v += double(m[k][r]) * f[9 + k];
        mapping[9 + r] = v;
      }
    }
  }

  zDepth = renderId = color = nullptr;
  alpha = transparency = fourth = &oneChannel();
  bool deep = false;
  for (const ShmapChannelInfo& c : reader.channels) {
    if (!c.usable) continue;
    switch (c.alias) {
      case 1: color = &c; break;
      case 2: alpha = &c; break;
      case 3: transparency = &c; break;
      case 5: zDepth = &c; break;
      case 6: renderId = &c; break;
      case 8: fourth = &c; break;
      case 138: deep = true; break;
      default: break;
    }
  }
  if (deep && log)
    log->warning("Deep .klst file loaded in shade map mode. It is recommended to use the .klsm shade map format.");
  // Depth and id choose the fragment and colour is the result, so these three are required. The
  // channels preset to oneChannel may be absent.
  if (!zDepth || !renderId || !color) {
    if (log) log->message(0, levelError, "Shademap file %s does not contain the required channel data.\n", path);
    reader.release();
    return false;
  }
  // Render channels the file has too, each render channel taken by one
  // file channel at most: first the matches, then the table in file order.
  KaloRenderChannelRegistry* list = seq ? seq->channels : nullptr;
  const int listCount = list ? list->getChannelCount() : 0;
  // Alias and type must agree. The name counts only if the file's channel has one, so an unnamed
  // channel takes the first free render channel of its alias and type.
  auto same = [&](const ShmapChannelInfo& c, int i) {
    const RegionChannelCallback* cb = list->getChannel(i);
    if (!cb || cb->getAlias() != c.alias || cb->getType() != c.type) return false;
    const char* name = cb->getName();
    return c.name.empty() || (name && c.name == name);
  };
  // 0 is free, 1 is reserved by the first pass, 2 is mapped by the second. Two file channels that
  // look alike thus get two different render channels, in file order.
  std::vector<char> used(std::size_t(listCount), 0);
  for (const ShmapChannelInfo& c : reader.channels) {
    if (!c.usable || c.alias == 1 || c.alias == 2 || c.alias == 3 || c.alias == 5 || c.alias == 6 || c.alias == 8 ||
        c.alias == 138)
      continue;
    for (int i = 0; i < listCount; i++)
      if (!used[std::size_t(i)] && same(c, i)) {
        used[std::size_t(i)] = 1;
        break;
      }
  }
  mappings.clear();
  specialPosition = -1;
  for (const ShmapChannelInfo& c : reader.channels) {
    for (int i = 0; i < listCount; i++)
      if (used[std::size_t(i)] == 1 && same(c, i)) {
        used[std::size_t(i)] = 2;
        // Only a channel that is mapped is the object-id one: the position
        // of one left out would name the next channel mapped.
        if (c.alias == 115 && c.type == kChannelTypeInt) specialPosition = int(mappings.size());
        mappings.push_back({i, &c});
        break;
      }
  }
  centreCamera.position = centre.position;
  centreCamera.forward = centre.forward;
  centreCamera.right = centre.right;
  centreCamera.up = centre.up;
  centreCamera.fov = centre.fov;
  centreCamera.width = centre.width;
  centreCamera.height = centre.height;
  usable = true;
  return true;
}

int ShadeMapReuse::preShade(KaloContext& rc) {
  if (!usable || !(rc.rayFlags & rayflags::kCamera) || rc.rayDepth > 0) return 1;
  double hit[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  if (cameraChanged) {
    const double q[3] = {hit[0], hit[1], hit[2]};
    for (int r = 0; r < 3; r++)
      hit[r] = mapping[r] * q[0] + mapping[3 + r] * q[1] + mapping[6 + r] * q[2] + mapping[9 + r];
  }
  const Vector point{float(hit[0]), float(hit[1]), float(hit[2])};
  float sx = 0.0f, sy = 0.0f;
  if (!centreCamera.mapToScreen(point, sx, sy)) return 1;
  const int r = rc.renderId;
  if (exclusion && exclusion->isExcluded(r)) return 1;
  // Needed before the window test: every comparison with a NaN is false, so a NaN would pass it
  // and reach the cast to an index.
  if (!(std::isfinite(sx) && std::isfinite(sy))) return 1;
  // Rounding down, not toward zero: -0.5 becomes -1 and falls outside a window that starts at 0,
  // where truncation would land in pixel 0.
  const double fx = std::floor(double(sx)), fy = std::floor(double(sy));
  const int* dw = reader.dataWindow;
  if (fx < double(dw[0]) || fy < double(dw[1]) || fx >= double(dw[0] + dw[2]) || fy >= double(dw[1] + dw[3]) ||
      fx - dw[0] >= reader.gridWidth || fy - dw[1] >= reader.gridHeight)
    return 1;
  const std::size_t at = std::size_t(fy - dw[1]) * std::size_t(reader.gridWidth) + std::size_t(fx - dw[0]);
  // The distance the map holds: in front of the centre camera along its
  // view, as the renderer's depth measures it.
  const float d = dot(point - centreCamera.position, centreCamera.forward);
  const Vector& a = rc.dPdx;
  const Vector& b = rc.dPdy;
  // The combined length of both footprint vectors times the factor: lengths 0.3 and 0.4 with
  // factor 2 give a tolerance of 1.
  float t = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + b.x * b.x + b.y * b.y + b.z * b.z) * toleranceFactor;
  const int n = reader.countGrid[at];
  const unsigned char* fragments = reader.fragmentGrid[at];
  const unsigned char* best = nullptr;
  for (int i = 0; i < n && fragments; i++) {
    const unsigned char* f = fragments + std::size_t(i) * std::size_t(reader.fragmentSize);
    const float e = std::fabs(zDepth->getScalar(f + zDepth->offset) - d);
    // Strictly less, and t shrinks to each accepted error: the nearest fragment wins, the first
    // stored wins a tie, and a tolerance of zero takes none. For stored depths 5 and 5.25, a hit
    // at 5.2 has errors 0.2 and 0.05 and takes the second.
    if (t > e && renderId->getInt(f + renderId->offset) == r) {
      best = f;
      t = e;
    }
  }
  if (!best) return 1;
  float v[3];
  color->getColor(best + color->offset, v);
  rc.result.color = Color(v[0], v[1], v[2]);
  alpha->getColor(best + alpha->offset, v);
  rc.result.alpha = Color(v[0], v[1], v[2]);
  transparency->getColor(best + transparency->offset, v);
  rc.result.transparency = Color(v[0], v[1], v[2]);
  rc.result.followingTransparency = rc.result.transparency;
  fourth->getColor(best + fourth->offset, v);
  rc.result.alphaTransparency = Color(v[0], v[1], v[2]);
  rc.result.matte = 0;
  if (rc.channels)
    if (Fragment* out = rc.channels->fragment()) {
      std::int32_t special = 0;
      bool haveSpecial = false;
      for (std::size_t m = 0; m < mappings.size(); m++) {
        const ShmapChannelInfo& c = *mappings[m].file;
        // Zeroed anew for each channel, so a four-byte value is followed by zeros and not by the
        // previous channel's bytes.
        alignas(8) unsigned char value[16] = {};
        c.getValue(best + c.offset, value);
        out->setValueByIndex(mappings[m].index, value);
        if (int(m) == specialPosition) {
          std::memcpy(&special, value, 4);
          haveSpecial = true;
        }
      }
      // Index 0 is the list's own first channel, never this one.
      if (shadeMapIndex > 0) {
        color->getColor(best + color->offset, v);
        out->setValueByIndex(shadeMapIndex, v);
      }
      if (haveSpecial) rc.renderId = special;
    }
  return 0;
}

}  // namespace KaloStereo
