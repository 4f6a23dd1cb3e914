/*
 * Turns named, time-dependent parameters into lookup tables and shader settings for a volume.
 * extractArgumentChannel picks the channel for an argument, stores its minimum and extent in
 * ranges, rebuilds the matching table over that range, and writes out the reduced grid.
 * transferShaderSettings then passes the tables, the ranges in inverted form and the single
 * settings to the shader. Because the tables and ranges are shared members, an extraction with
 * update set has to come first for the shader to see current data.
 */
#include "volumegrid/torvinparams.h"

#include <cmath>

#include "controls/blackbody.h"
#include "volumegrid/framedata.h"

// The letter that ends a curve's parameter name. Zero means the channel has no curves, and the
// callers treat that as failure.
char channelSuffix(int channel) {
  switch (channel) {
    case 1: return 't';
    case 2: return 's';
    case 3: return 'v';
    case 10: return 'f';
    default: return 0;
  }
}

// The tables start zeroed and belong to this object. fireOpacityTable stays null until
// buildEmission first runs in fire mode.
TorvinParams::TorvinParams()
    : emissionTable(new float[3 * kTableSize]()), fireOpacityTable(nullptr),
      smokeColourTable(new float[3 * kTableSize]()), transparencyTable(new float[kTableSize]()) {
  setGrid(100, 100, 100, 1.0f);
}

TorvinParams::~TorvinParams() {
  delete[] emissionTable;
  delete[] fireOpacityTable;
  delete[] smokeColourTable;
  delete[] transparencyTable;
}

float TorvinParams::physicalScale(double) { return 1500.0f; }
float TorvinParams::cellFactor() { return 1.0f; }
// These accessors answer with neutral values. With getCount at 0, the curve readers below succeed
// for a known channel and add no points.
int TorvinParams::getInt(const char*, double, int) { return 0; }
float TorvinParams::getFloat(const char*, double, int) { return 0.0f; }
void TorvinParams::getPoint3(const char*, double, float out[3], int) { out[0] = out[1] = out[2] = 0.0f; }
std::string TorvinParams::getString(const char*, double, int) { return std::string(); }
int TorvinParams::getCount(const char*) { return 0; }

// Maps the source selectors to channels: -1 means no grid channel and -2 the red, green and blue
// channels together. Selector 4 is a texture, hence -1. An unset transparency source falls back to
// channel 2.
void TorvinParams::getArgChannels(int out[3]) {
  const int e = getInt("earg", 0), d = getInt("darg", 0), t = getInt("targ", 0);
  out[0] = (e == 0 || e == 4) ? -1 : e == 5 ? -2 : e;
  out[1] = (d == 0 || d == 4 || d == 5) ? -1 : d == 6 ? -2 : d;
  out[2] = t == 4 ? -1 : t == 0 ? 2 : t;
}

// Kind 0 reads emission colours and kind 1 smoke colours. For kind 0 and channel 1 the names are
// ecolor_t.ecolor_tp for positions and ecolor_t.ecolor_tc for colours. Points are added to
// whatever gradient already holds.
bool TorvinParams::getColorCurve(ColorCurveData& gradient, double time, int kind, int channel) {
  const char s = channelSuffix(channel);
  if (!s || (kind != 0 && kind != 1)) return false;
  const std::string base = std::string(kind == 0 ? "ecolor_" : "dcolor_") + s;
  const std::string positions = base + "." + base + "p", colours = base + "." + base + "c";
  const int n = getCount(positions.c_str());
  for (int i = 0; i < n; i++) {
    float c[3];
    getPoint3(colours.c_str(), time, c, i);
    gradient.insertPoint(getFloat(positions.c_str(), time, i), Rgb{c[0], c[1], c[2]});
  }
  return true;
}

bool TorvinParams::getPowerCurve(CurveData& curve, double time, int kind, int channel) {
  const char s = channelSuffix(channel);
  if (!s || (kind != 0 && kind != 2)) return false;
  const std::string base = std::string(kind == 0 ? "epower_" : "tpower_") + s;
  const std::string p = base + "." + base + "_p", v = base + "." + base + "_v", k = base + "." + base + "_i";
  const int n = getCount(p.c_str());
  // The three arrays describe the same points, so differing lengths are refused before anything is
  // inserted.
  if (getCount(v.c_str()) != n || getCount(k.c_str()) != n) return false;
  for (int i = 0; i < n; i++)
    curve.insertPointAt(i, getInt(k.c_str(), time, i), getFloat(p.c_str(), time, i), getFloat(v.c_str(), time, i));
  return true;
}

void TorvinParams::setGrid(int nx, int ny, int nz, float cell) {
  gridRes[0] = nx < 2 ? 1 : nx;
  gridRes[1] = ny < 2 ? 1 : ny;
  gridRes[2] = nz < 2 ? 1 : nz;
  // Written so that NaN also ends up at 0.001, which keeps the reciprocal finite.
  const float s = cell >= 0.001f ? cell : 0.001f;
  gridCellSize = s;
  for (int i = 0; i < 9; i++) gridMatrix[i] = (i % 4 == 0) ? 1.0f / s : 0.0f;
  // Centres the grid in x and y and leaves z starting at 0: 100 cells with a cell size of 2 give
  // ceil(25) = 25.
  gridOffset[0] = std::ceil(float(gridRes[0]) * 0.5f / s);
  gridOffset[1] = std::ceil(float(gridRes[1]) * 0.5f / s);
  gridOffset[2] = 0.0f;
}

std::string TorvinParams::olderPowerCurveName(int kind, int channel) {
  const char s = channelSuffix(channel);
  if (!s || (kind != 0 && kind != 2)) return std::string();
  return std::string(kind == 0 ? "epower_" : "transp_") + s;
}

// Positions and colours have separate names here: kind 0 and channel 1 give ecolorx_t and
// ecolory_t.
std::string TorvinParams::olderColourCurveName(int kind, int channel, bool colours) {
  const char s = channelSuffix(channel);
  if (!s || (kind != 0 && kind != 1)) return std::string();
  return std::string(kind == 0 ? "ecolor" : "dcolor") + (colours ? "y_" : "x_") + s;
}

// Rounds to a whole kelvin and looks it up, leaving black for non-finite input and for anything
// outside 151 to 9999. Those tests also keep the index inside the table.
void TorvinParams::blackbodyColour(float kelvin, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!std::isfinite(kelvin)) return;
  double index = std::floor(double(kelvin) + 0.5);
  if (index < 0) index = 0;
  if (index > 10000) index = 10000;
  if (index < 151 || index > 9999) return;
  const BlackBodyTable* t = getBlackBodyTable();
  for (int c = 0; c < 3; c++) out[c] = t->rgb[int(index)][c];
}

namespace {
// Factor that brings a channel's value to kelvin for blackbodyColour: 0.5 in channel 2 becomes
// 1500. Other channels get 0 and so a black lookup.
float temperatureScale(int ch) {
  switch (ch) {
    case 1: return 1.0f;
    case 2: return 3000.0f;
    case 3: return 10.0f;
    case 10: return 3000.0f;
    default: return 0.0f;
  }
}
}  // namespace

// Fills emissionTable and, in fire mode, fireOpacityTable. In fire mode the power curve shapes the
// opacity and not the colour strength; otherwise it scales the colour directly. If a curve cannot
// be read, both tables keep their earlier contents.
void TorvinParams::buildEmission(double time, bool fire) {
  const int ch = getInt("earg", 0);
  CurveData power;
  ColorCurveData colour;
  if (!getPowerCurve(power, time, 0, ch) || !getColorCurve(colour, time, 0, ch)) return;
  // Done after all points are in and before the loop evaluates them.
  power.prepare();
  colour.sortPoints();
  float bb = getFloat("blackbody", time);
  bb = bb < 0.0f ? 0.0f : bb > 1.0f ? 1.0f : bb;
  const float s = 1.0f / physicalScale(time);
  const float em = getFloat("emult", time);
  const float et = fire ? getFloat("etmult", time) : 0.0f;
  const float scale = temperatureScale(ch);
  if (fire && !fireOpacityTable) fireOpacityTable = new float[kTableSize]();
  const float cf = cellFactor();
  for (int i = 0; i < kTableSize; i++) {
    // Entry i stands for minimum + extent * i / kTableSize, so the last entry lies one step below
    // the top of the range.
    const float v = ranges[0][0] + ranges[0][1] * float(i) / float(kTableSize);
    float bbc[3];
    blackbodyColour(v * scale, bbc);
    // bb mixes a blackbody brightness, taken from the green component, with a constant 1: at bb =
    // 0 the factor is exactly 1.
    const float m = bbc[1] * 683.0f * s * bb + (1.0f - bb);
    const float curve = power.evaluate(v, 1);
    const Rgb c = colour.evalColor(v);
    float k;
    if (fire) {
      k = em * m * 3.5f;
      float p = curve * et;
      if (!std::isfinite(p)) p = 0.0f;
      p = 1.0f - p;
      // The floor keeps the logarithm finite. A curve value of 0.5 with et = 1 leaves p = 0.5 and
      // stores -0.693 times cf.
      p = p > 1.0f ? 1.0f : p < 0.000001f ? 0.000001f : p;
      fireOpacityTable[i] = std::log(p) * cf;
    } else {
      float intensity = curve * m;
      if (!std::isfinite(intensity) || intensity < 0.0f) intensity = 0.0f;
      k = intensity * em;
    }
    emissionTable[3 * i] = c.r * k;
    emissionTable[3 * i + 1] = c.g * k;
    emissionTable[3 * i + 2] = c.b * k;
  }
}

void TorvinParams::buildEmissionTable(double time) { buildEmission(time, false); }
void TorvinParams::buildFireTables(double time) { buildEmission(time, true); }

void TorvinParams::buildSmokeColorTable(double time) {
  ColorCurveData colour;
  // On failure the table keeps its earlier contents.
  if (!getColorCurve(colour, time, 1, getInt("darg", 0))) return;
  for (int i = 0; i < kTableSize; i++) {
    const float v = ranges[1][0] + ranges[1][1] * float(i) / float(kTableSize);
    const Rgb c = colour.evalColor(v);
    smokeColourTable[3 * i] = c.r;
    smokeColourTable[3 * i + 1] = c.g;
    smokeColourTable[3 * i + 2] = c.b;
  }
}

void TorvinParams::buildTransparencyTable(double time) {
  const int ch = getInt("targ", 0);
  // No table is needed, since transferShaderSettings passes null for this source.
  if (ch == 0) return;
  CurveData curve;
  getPowerCurve(curve, time, 2, ch);
  curve.prepare();
  const float c = cellFactor();
  const bool inverse = getInt("transpmode", 0) != 0;
  for (int i = 0; i < kTableSize; i++) {
    const float v = ranges[2][0] + ranges[2][1] * float(i) / float(kTableSize);
    float p = curve.evaluate(v, 2);
    if (!std::isfinite(p)) p = 0.0f;
    // Inverse mode reads the curve as opacity: 0.25 becomes 0.75 and stores -0.288 times c, where
    // normal mode stores -1.386 times c.
    if (inverse) p = 1.0f - p;
    p = p < 0.000001f ? 0.000001f : p > 1.0f ? 1.0f : p;
    transparencyTable[i] = std::log(p) * c;
  }
}

// Returns the number of floats written, 0 if none. out needs one float per reduced cell, or three
// for smoke colours and for the red, green and blue source. A null out with update set still
// refreshes the range and the table.
long long TorvinParams::extractArgumentChannel(int which, float* out, TorvinFrame::TorvinFrameData& frame, bool update,
                                               double time, int reduction) {
  if (which < 0 || which > 2) return 0;
  int sel[3];
  getArgChannels(sel);
  const int channel = sel[which];
  const int c = reduction > 1 ? reduction : 1;
  const int nx = frame.res[0], ny = frame.res[1], nz = frame.res[2];
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
  const int ox = c > 1 ? std::max(1, nx / c) : nx, oy = c > 1 ? std::max(1, ny / c) : ny,
            oz = c > 1 ? std::max(1, nz / c) : nz;
  int start[3] = {0, 0, 0};
  if (c > 1)
    for (int a = 0; a < 3; a++) start[a] = int(frame.origin[a] + 0.01f) % c;
  // Shifts the sampling by the frame origin, so the picked cells depend on the origin modulo c.
  // With nx = 10, c = 4 and origin 5 the samples are at 1 and 5.
  const long long cells = (long long)ox * oy * oz;
  auto source = [&](int x, int y, int z) {
    // The shift can pass the end of a small grid: nx = 3, c = 4 and start 3 would read cell 3, so
    // it is held at 2.
    const long long sx = std::min<long long>(nx - 1, start[0] + (long long)x * c),
                    sy = std::min<long long>(ny - 1, start[1] + (long long)y * c),
                    sz = std::min<long long>(nz - 1, start[2] + (long long)z * c);
    return size_t(sx + (long long)nx * (sy + (long long)ny * sz));
  };
  if (channel == -1) {
    if (out)
      for (long long i = 0; i < cells; i++) out[i] = 0.0f;
    return out ? cells : 0;
  }
  // Interleaves the three channels; a missing one reads as 0. This source has no range or table,
  // so update has no effect.
  if (channel == -2) {
    const float* rgb[3] = {frame.channelData(TorvinFrame::kRedChannel), frame.channelData(TorvinFrame::kGreenChannel),
                           frame.channelData(TorvinFrame::kBlueChannel)};
    if (!out) return 0;
    long long o = 0;
    for (int z = 0; z < oz; z++)
      for (int y = 0; y < oy; y++)
        for (int x = 0; x < ox; x++, o++)
          for (int k = 0; k < 3; k++) out[3 * o + k] = rgb[k] ? rgb[k][source(x, y, z)] : 0.0f;
    return 3 * cells;
  }
  if (channel < 0 || channel >= TorvinFrame::kChannelCount) return 0;
  if (update) {
    float range[2] = {0, 0};
    if (!frame.getChannelRange(channel, range)) range[0] = range[1] = 0.0f;
    // Lifts a negative minimum to 0 while keeping the top: minimum -1 with extent 3 becomes 0 with
    // extent 2.
    if (which == 2 && getInt("targ", 0) == 0 && range[0] < 0.0f) {
      range[1] += range[0];
      range[0] = 0.0f;
    }
    // Stored before the builders run, because they sample their curves over this range.
    ranges[which][0] = range[0];
    ranges[which][1] = range[1];
    if (which == 2) buildTransparencyTable(time);
    if (which == 0) {
      if (getInt("fire_opacity_mode", 0) == 2)
        buildFireTables(time);
      else
        buildEmissionTable(time);
    }
    if (which == 1) buildSmokeColorTable(time);
  }
  const float* data = frame.channelData(channel);
  if (!out || !data) return 0;
  const float lo = ranges[which][0], ext = ranges[which][1];
  long long o = 0;
  for (int z = 0; z < oz; z++)
    for (int y = 0; y < oy; y++)
      for (int x = 0; x < ox; x++, o++) {
        const float v = data[source(x, y, z)];
        // Smoke colours are resolved through the table here; the other arguments are only
        // normalised to 0..1. A zero extent selects entry 0 or the value 0.
        if (which == 1) {
          float fi = ext != 0.0f ? float(kTableSize) / ext * (v - lo) : 0.0f;
          // Finiteness and limits are checked before the conversion to int, which is undefined for
          // values that do not fit.
          int idx = std::isfinite(fi) ? (fi < 0.0f ? 0 : fi > 7999.0f ? 7999 : int(fi)) : 0;
          for (int k = 0; k < 3; k++) out[3 * o + k] = smokeColourTable[3 * idx + k];
        } else {
          float t = ext != 0.0f ? (v - lo) / ext : 0.0f;
          out[o] = std::isfinite(t) ? (t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t) : 0.0f;
        }
      }
  return which == 1 ? 3 * cells : cells;
}

// Returns bit flags: 1 for emission from a grid source, 2 for the smoke colour table, 0x70 for the
// red, green and blue channels. Only the resolution can come from the frame; matrix and offset are
// this object's own.
int TorvinParams::transferShaderSettings(VolumeShaderSettings& shader, TorvinFrame::TorvinFrameData* frame, double time,
                                         bool skipDisplacement) {
  const int* res = frame ? frame->res : gridRes;
  shader.setGrid(res, gridMatrix, gridOffset);
  for (const char* f : {"lightcache", "pmbounces", "pmprimary", "heathaze", "jitter", "invgizmo", "al_enable"})
    shader.setFlag(f, getInt(f, (std::string(f) == "jitter" || std::string(f) == "invgizmo") ? time : 0) != 0);
  shader.setValue("hhfactor", -0.000293 * double(getFloat("hhfactor", time)) / 300.0);
  const int geommode = getInt("geommode", 0), rendsolid = getInt("rendsolid", time);
  shader.setFlag("solid", geommode != 0 && rendsolid != 0);
  shader.setFlag("geometryoff", geommode == 0);
  const int bounces = getInt("bounces", 0);
  // Zero bounces means practically no limit, expressed as the largest 32-bit integer.
  shader.setValue("bounces", bounces == 0 ? 2147483647.0 : double(bounces));
  shader.setValue("rendstep", getInt("rendstep", 0) * 0.01);
  shader.setValue("rendshadstep", getInt("rendshadstep", 0) * 0.01);
  for (const char* v : {"softb", "displmul", "displfade", "surflevel", "transfext", "transfown", "shad_strength"})
    shader.setValue(v, getFloat(v, (std::string(v) == "displfade") ? 0 : time));
  for (const char* v : {"difmul", "bias", "self_illum_map_min_pow"}) shader.setValue(v, getFloat(v, 0));
  for (const char* v : {"fadebyvel", "al_decay", "mbsmooth", "sampler", "noscatter"}) shader.setValue(v, getInt(v, 0));
  float subred = getFloat("subred", 0);
  shader.setValue("subred", subred < 0.0f ? 0.0 : subred > 0.999f ? 0.999 : double(subred));
  shader.setValue("play_speed", getFloat("play_speed", time));
  const float gr = getFloat("gridreduct", time);
  // A percentage turned into a factor: 50 gives 2. Zero is passed on as 0 to avoid the division.
  shader.setValue("gridreduct", gr != 0.0f ? 1.0 / (double(gr) / 100.0) : 0.0);
  shader.setFlag("selfshadow", getInt("al_enable", 0) != 0 && getInt("selfshadow", 0) == 2);
  const bool transpmode = getInt("transpmode", 0) != 0;
  double stop = getFloat("stoptransp", time), skip = getFloat("skiptransp", time);
  double smoke = getFloat("smoketransp", time);
  // The thresholds are flipped according to transpmode: either stop and smoke, or skip alone.
  if (transpmode) {
    stop = 1.0 - stop;
    smoke = 1.0 - smoke;
  } else {
    skip = 1.0 - skip;
  }
  // Keeps the logarithm finite and at most 0.
  smoke = smoke < 1e-12 ? 1e-12 : smoke > 1.0 ? 1.0 : smoke;
  shader.setValue("smoketransp", std::log(smoke) * double(cellFactor()));
  shader.setValue("stoptransp", stop);
  shader.setValue("skiptransp", skip);
  const int earg = getInt("earg", 0), darg = getInt("darg", 0), sarg = getInt("sarg", 0);
  int targ = getInt("targ", 0);
  shader.setFlag("etexture", earg == 4 && shader.hasTexture(0));
  shader.setFlag("dtexture", darg == 4 && shader.hasTexture(1));
  shader.setFlag("ttexture", targ == 4 && shader.hasTexture(2));
  shader.setFlag("stexture", sarg == 0 && shader.hasTexture(3));
  shader.setFlag("mod_e", getInt("mod_e", 0) != 0 && shader.hasTexture(0));
  shader.setFlag("mod_d", getInt("mod_d", 0) != 0 && shader.hasTexture(1));
  shader.setFlag("mod_t", getInt("mod_t", 0) != 0 && shader.hasTexture(2));
  const int fom = getInt("fire_opacity_mode", 0);
  shader.setValue("fire_opacity_mode", fom);
  if (fom == 2) {
    const double p = getFloat("self_illum_map_min_pow", 0);
    // Replaces the plain value set in the loop above, so this has to come after it.
    shader.setValue("self_illum_map_min_pow", p * p);
  }
  const double surf = getFloat("surflevel", time);
  const bool below = getInt("solidbelow", time) != 0;
  shader.setValue("solidbelow_a", below ? 2.0 * surf : 0.0);
  shader.setValue("solidbelow_b", below ? -1.0 : 1.0);
  const bool displace = getInt("displacement", 0) != 0 && getFloat("displmul", time) != 0.0f && !skipDisplacement;
  shader.setFlag("displacement", displace);
  if (displace) shader.setValue("displ2d", getInt("displ2d", 0));
  // Packs the three axes into bits 10 to 12: wrapping in x and z gives 5 << 10 = 5120.
  shader.setValue(
      "wrap",
      double(((getInt("wrapx", 0) ? 1 : 0) | (getInt("wrapy", 0) ? 2 : 0) | (getInt("wrapz", 0) ? 4 : 0)) << 10));
  shader.setValue("volnorm", getInt("volnorm", 0));
  shader.setValue("volzdepth", getInt("volzdepth", 0));

  const bool emissionOn = earg != 0 && (earg != 4 || shader.hasTexture(0));
  const bool smokeColourOn = darg != 0 && (darg != 4 || shader.hasTexture(1));
  // A texture source without a texture falls back to 0 and is then treated like an unset one.
  if (targ == 4 && !shader.hasTexture(2)) targ = 0;
  const bool smokeTable = smokeColourOn && darg != 5 && darg != 6 && !(darg == 4 && shader.hasTexture(1));
  // An unset source gets the identity range, which the setRange loop turns into offset 0 and scale
  // 1.
  if (targ == 0) {
    ranges[2][0] = 0.0f;
    ranges[2][1] = 1.0f;
  }
  shader.setTables(emissionOn && earg != 5 ? emissionTable : nullptr,
                   emissionOn && earg != 5 ? fireOpacityTable : nullptr, smokeTable ? smokeColourTable : nullptr,
                   targ != 0 ? transparencyTable : nullptr);
  float constant[3] = {0, 0, 0};
  // A single smoke colour goes along with the table: the average of its entries, or simple_color
  // when no table is used.
  if (smokeTable) {
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < kTableSize; i++)
      for (int k = 0; k < 3; k++) sum[k] += smokeColourTable[3 * i + k];
    for (int k = 0; k < 3; k++) constant[k] = float(sum[k] / kTableSize);
  } else {
    getPoint3("simple_color", time, constant);
  }
  shader.setValue("smoke_r", constant[0]);
  shader.setValue("smoke_g", constant[1]);
  shader.setValue("smoke_b", constant[2]);
  for (int a = 0; a < 4; a++) {
    const float ext = ranges[a][1];
    // Offset and scale that normalise a value as offset + scale * value. Minimum 100 and extent
    // 400 give -0.25 and 0.0025, so 300 maps to 0.5. A zero extent sends zeros.
    shader.setRange(a, ext != 0.0f ? -ranges[a][0] / ext : 0.0f, ext != 0.0f ? 1.0f / ext : 0.0f);
  }
  int sel[3];
  getArgChannels(sel);
  // getArgChannels reads the parameter afresh and gives -1 for a texture, so the fallback to
  // channel 2 is repeated here.
  if (targ == 0) sel[2] = 2;
  for (int a = 0; a < 3; a++)
    if (sel[a] >= 0) shader.bindChannel(a, sel[a]);
  const bool rgbOrTexture = sel[0] == -2 || sel[1] == -2 || earg == 4 || darg == 4 || targ == 4;
  if (rgbOrTexture) {
    shader.bindChannel(-2, TorvinFrame::kRedChannel);
    shader.bindChannel(-2, TorvinFrame::kGreenChannel);
    shader.bindChannel(-2, TorvinFrame::kBlueChannel);
  }
  int bits = 0;
  if (smokeTable) bits |= 2;
  if (emissionOn && earg != 4) bits |= 1;
  if (rgbOrTexture) bits |= 0x70;
  return bits;
}
