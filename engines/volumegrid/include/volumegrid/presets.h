// The four built-in render presets: each resets the render parameters and
// sets those a kind of cache wants.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TorvinParams;

class PresetManager {
 public:
  class IPreset {
   public:
    virtual ~IPreset() = default;
    virtual std::string name() const = 0;
    virtual void apply(TorvinParams& params) const = 0;
    int option = 0;
  };

  PresetManager();
  int count(int list) const;
  // Empty for an index outside the list.
  std::string name(int list, int index) const;
  // Nothing for an index outside the list.
  void apply(int list, int index, TorvinParams& params) const;

 private:
  std::vector<std::unique_ptr<IPreset>> lists_[3];
};
