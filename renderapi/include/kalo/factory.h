// Cameras and lights made by type name: the core registers its built-in
// kinds, plug-ins and the host plug-in add theirs, and scene front ends ask
// for a kind by the name a description gives.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

class PluginBase;

namespace KUtils {

class EnvironmentEmitter;
class KaloAreaLight;
class KaloCamera3;
class LightInterface;

// Named numbers (one value, or three for vectors and colours) that a kind
// is made from.
struct KALO_API KaloParamList {
  std::map<std::string, std::vector<double>> values;
  bool has(const std::string& name) const { return values.count(name) != 0; }
  double number(const std::string& name, double def) const;
  Vector vector(const std::string& name, const Vector& def) const;
  Color color(const std::string& name, const Color& def) const;
  void set(const std::string& name, double v) { values[name] = {v}; }
  void set(const std::string& name, const Vector& v) { values[name] = {v.x, v.y, v.z}; }
};

// A light made by a factory: its owner, the light interface the light loop
// calls, and its face for rays that leave the scene when it surrounds it.
struct KaloMadeLight {
  std::unique_ptr<PluginBase> owner;
  LightInterface* light = nullptr;
  EnvironmentEmitter* environment = nullptr;
  // An area light whose surface the front end puts in the scene
  // (addToScene) so that rays meet it.
  KaloAreaLight* surface = nullptr;
};

class KALO_API KaloCameraFactory {
 public:
  // Fills `error` and answers null when the parameters are out of range.
  using Maker = std::unique_ptr<KaloCamera3> (*)(const KaloParamList& params, std::string& error);
  // False when the name is taken.
  static bool add(const std::string& type, Maker maker);
  // Takes a kind out again (a plug-in that added one, as it unloads); false
  // when the name was not given to this maker.
  static bool remove(const std::string& type, Maker maker);
  // Null for an unknown type (error says so) or bad parameters.
  static std::unique_ptr<KaloCamera3> create(const std::string& type, const KaloParamList& params, std::string& error);
  static std::vector<std::string> types();
};

class KALO_API KaloLightFactory {
 public:
  using Maker = KaloMadeLight (*)(const KaloParamList& params, std::string& error);
  static bool add(const std::string& type, Maker maker);
  // No light (owner null) for an unknown type or bad parameters.
  static KaloMadeLight create(const std::string& type, const KaloParamList& params, std::string& error);
  static std::vector<std::string> types();
};

}  // namespace KUtils
