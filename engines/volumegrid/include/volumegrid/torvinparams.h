// The volume grid's render parameter set as the render side sees it: named
// parameters read by internal name and time (whatever stores them), and
// what is derived from them: the four 8000-entry lookup tables, the grid
// channels that drive them, the curves, the grid's placement, and the
// transfer of the settings into a volume shader.
#pragma once

#include <string>

#include "volumegrid/curvedata.h"

namespace TorvinFrame {
class TorvinFrameData;
}

constexpr int kTableSize = 8000;

// What the parameter set writes into a volume shader (the shader's own
// setters implement it).
class VolumeShaderSettings {
 public:
  virtual ~VolumeShaderSettings() = default;
  virtual void setFlag(const char* name, bool on) = 0;
  virtual void setValue(const char* name, double value) = 0;
  // Argument k: 0 emission, 1 smoke colour, 2 transparency, 3 surface.
  virtual bool hasTexture(int argument) = 0;
  virtual void setGrid(const int res[3], const float matrix[9], const float offset[3]) = 0;
  virtual void setRange(int argument, float scale, float offset) = 0;
  // Tables handed over (null: none for that argument).
  virtual void setTables(const float* emission, const float* fireOpacity, const float* smokeColour,
                         const float* transparency) = 0;
  virtual void bindChannel(int argument, int channel) = 0;
};

class TorvinParams {
 public:
  TorvinParams();
  virtual ~TorvinParams();
  TorvinParams(const TorvinParams&) = delete;
  TorvinParams& operator=(const TorvinParams&) = delete;

  virtual float physicalScale(double time);
  virtual void buildEmissionTable(double time);
  virtual void buildFireTables(double time);
  virtual void buildSmokeColorTable(double time);
  virtual void buildTransparencyTable(double time);
  virtual float cellFactor();
  // Accessors by internal name; the base answers zeros.
  virtual int getInt(const char* name, double time, int tabIndex = 0);
  virtual float getFloat(const char* name, double time, int tabIndex = 0);
  virtual void getPoint3(const char* name, double time, float out[3], int tabIndex = 0);
  virtual std::string getString(const char* name, double time, int tabIndex = 0);
  virtual int getCount(const char* name);
  // Setters; the base stores nothing.
  virtual void setInt(const char*, int, double = 0, int = 0) {}
  virtual void setFloat(const char*, float, double = 0, int = 0) {}
  virtual void setPoint3(const char*, const float*, double = 0, int = 0) {}
  // 1 when the table took the length (the base: 0).
  virtual int setCount(const char*, int) { return 0; }
  // Back to defaults (every parameter outside the preset exclusions with
  // perParam) and the default curves; nothing in the base.
  virtual void resetRenderParameters(int option, bool perParam) {
    (void)option;
    (void)perParam;
  }

  void getArgChannels(int out[3]);
  // Kind 0 emission ("ecolor"), 1 smoke ("dcolor").
  bool getColorCurve(ColorCurveData& gradient, double time, int kind, int channel);
  // Kind 0 emission ("epower"), 2 transparency ("tpower").
  bool getPowerCurve(CurveData& curve, double time, int kind, int channel);
  void setGrid(int nx, int ny, int nz, float cell);
  // Copies the driving channel of argument `which` (0 emission, 1 smoke
  // colour, 2 transparency) into `out` (null: none); with update, the
  // argument's range and its table follow the frame. The number of floats
  // written.
  long long extractArgumentChannel(int which, float* out, TorvinFrame::TorvinFrameData& frame, bool update, double time,
                                   int reduction);
  int transferShaderSettings(VolumeShaderSettings& shader, TorvinFrame::TorvinFrameData* frame, double time,
                             bool skipDisplacement);
  // Older scenes' curve names, empty for other kinds or channels: power
  // curves of kind 0 "epower_t", 2 "transp_t"; colour curves of kind 0
  // "ecolorx_t" (positions) / "ecolory_t" (colours), 1 "dcolorx_t" /
  // "dcolory_t".
  static std::string olderPowerCurveName(int kind, int channel);
  static std::string olderColourCurveName(int kind, int channel, bool colours);
  // The blackbody colour (RGB, luminous) of a temperature; black outside
  // 151..9999 K.
  static void blackbodyColour(float kelvin, float out[3]);

  float* emissionTable;     // 8000 RGB
  float* fireOpacityTable;  // 8000, made when first built
  float* smokeColourTable;  // 8000 RGB
  float* transparencyTable;
  // Minimum and extent of the emission, smoke colour, transparency and
  // surface arguments.
  float ranges[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  int gridRes[3] = {100, 100, 100};
  float gridMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float gridOffset[3] = {50, 50, 0};
  float gridCellSize = 1.0f;

 private:
  void buildEmission(double time, bool fire);
};

// The suffix letter of a channel value ('t', 's', 'v', 'f'), 0 for none.
char channelSuffix(int channel);
