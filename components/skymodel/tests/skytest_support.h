// What the sky model's tests share: the data files read as numbers, model
// records for a sun at a given elevation and azimuth, directions over the
// sphere.
#pragma once

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "skymodel/sunskymodel.h"

namespace skytest {

// Every number of a data file, comments skipped.
inline std::vector<double> readNumbers(const std::string& name) {
  std::ifstream in(std::string(KALO_SKY_DATA_DIR) + "/" + name);
  std::vector<double> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    double x;
    while (s >> x) v.push_back(x);
  }
  return v;
}

inline KUtils::Vector sunAt(double elevation, double azimuth) {
  return KUtils::Vector(float(std::cos(elevation) * std::cos(azimuth)), float(std::cos(elevation) * std::sin(azimuth)),
                        float(std::sin(elevation)));
}

inline std::unique_ptr<KaloSky::SunSkyModel> modelFor(const KaloSky::SkyParams& p) {
  std::unique_ptr<KaloSky::SunSkyModel> m;
  KaloSky::setupSunSkyModel(m, p, 0);
  return m;
}

// n directions spread over the sphere (a Fibonacci spiral), from the zenith
// down to the nadir.
inline std::vector<KUtils::Vector> sphereDirections(int n) {
  std::vector<KUtils::Vector> d;
  for (int i = 0; i < n; i++) {
    const double z = 1.0 - (i + 0.5) * 2.0 / n;
    const double r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
    d.emplace_back(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
  }
  return d;
}

// Upper-hemisphere directions only.
inline std::vector<KUtils::Vector> skyDirections(int n) {
  std::vector<KUtils::Vector> d;
  for (int i = 0; i < n; i++) {
    const double z = 1.0 - (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
    d.emplace_back(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
  }
  return d;
}

}  // namespace skytest
