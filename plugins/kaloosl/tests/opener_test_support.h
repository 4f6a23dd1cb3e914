// A desktop opener that writes the arguments it is started with, one a line,
// to a record file: the tests see what the shader maps hand the desktop.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace KaloOSLPlugin {

class RecordingOpener {
 public:
  // The script is written at scriptPath and made the desktop opener; it
  // writes to recordPath through a temporary, so that a record seen is
  // complete.
  RecordingOpener(const std::string& scriptPath, const std::string& recordPath)
      : script(scriptPath), record(recordPath) {
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + ".part\"\nmv \"" + record +
                                 ".part\" \"" + record + "\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("KALO_DESKTOP_OPENER", script.c_str(), 1);
  }
  ~RecordingOpener() { ::unsetenv("KALO_DESKTOP_OPENER"); }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The arguments of the last start (waited for up to five seconds), taken
  // out of the way of the next.
  std::string heard() const {
    for (int i = 0; i < 500 && ::access(record.c_str(), F_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    std::remove(record.c_str());
    return s.str();
  }

  const std::string script;
  const std::string record;
};

}  // namespace KaloOSLPlugin
