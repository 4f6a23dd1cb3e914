#pragma once
// The OCIO stage of the correction chain: input colour space -> display ->
// view through OpenColorIO, the configuration from a file or from the
// environment ("OCIO"; OpenColorIO's built-in raw configuration when it is
// unset). The three choices are selector indices as the panel's combo
// boxes hold them, refilled from the configuration's lists and the stored
// names (which KALO_KFB_OCIO_INPUT_COLORSPACE, _DISPLAY_DEVICE and
// _VIEW_TRANSFORM override). The cache's lock guards the configuration, the
// lists and the processor; a pass takes its own reference to the processor
// and converts outside the lock.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kutils/colcor.h"

class PStream;
class OcioNotify;

namespace KFBCorrections {

class OcioCorrection : public ColCor {
 public:
  static constexpr const char* kEnvironmentText = "OCIO environment variable";

  OcioCorrection();
  ~OcioCorrection() override;
  void setListener(OcioNotify* l) { listener = l; }
  // Mode 0: the run through the processor, 0; else -1, unchanged.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  void setConfigPath(const char* path) { configPath = path ? path : ""; }
  const std::string& getConfigPath() const { return configPath; }
  // The path field's report: the file's configuration, or the
  // environment's for an empty field with OCIO set or for its text; the
  // selectors refilled, the listener told.
  void chooseSource();
  // The environment's names (withNames), then the source as chooseSource.
  void applyEnvironmentDefaults(bool withNames);
  void readEnvironmentNames();

  std::vector<std::string> inputColorSpaceNames();
  std::vector<std::string> displayNames();
  // The views of the first display.
  std::vector<std::string> viewNames();
  // The views of display d (none for an index outside the list).
  std::vector<std::string> viewNamesOf(int d);
  int getInputColorSpaceIndex() const { return inputIndex; }
  int getDisplayIndex() const { return displayIndex; }
  int getViewIndex() const { return viewIndex; }
  // Case-insensitive; the name stored as the configuration writes it. 1 when
  // found (invalidated, told), else 0.
  int setInputColorSpace(const char* name);
  int setDisplayDevice(const char* name);
  int setViewTransform(const char* name);
  // A selector's user change (the combo box's code 2).
  void inputSelected(int index);
  void displaySelected(int index);
  void viewSelected(int index);
  std::string getInputColorSpace();
  std::string getDisplayDevice();
  std::string getViewTransform();
  const std::string& storedInput() const { return input; }
  const std::string& storedDisplay() const { return display; }
  const std::string& storedView() const { return view; }

  void save(PStream* stream) const;
  bool load(PStream* stream, int version);
  void reset();
  void invalidate();
  OcioNotify* ocioNotify() const { return listener; }

 private:
  struct Cache;
  void refreshSelectors();
  void refillViews();
  void changed();

  OcioNotify* listener = nullptr;
  std::string configPath;
  std::string input, display, view;
  int inputIndex = -1, displayIndex = -1, viewIndex = -1;
  std::unique_ptr<Cache> cache;
};

}  // namespace KFBCorrections
