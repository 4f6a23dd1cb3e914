// The parameter log: an object's parameter values as plain text, frame by
// frame, each section listing only what changed since the block's last
// section, and the reader that applies such a file back. Render presets
// are the same files with one fixed section name. How a parameter becomes
// text and back is the subclass's; the format and its bookkeeping live
// here. Numbers are written and read with "." whatever the process locale.
#pragma once

#include <string>
#include <vector>

class BaseParamLogger {
 public:
  struct PARAM {
    int index = 0;
    int frame = 0;
    std::string name;
    std::string value;
  };
  struct PB {
    std::string name;
    int blockIndex = 0;
    std::vector<PARAM> params;
  };

  virtual ~BaseParamLogger() = default;

  // The parameter's internal name and element count (-1 for a scalar);
  // false for one that is not logged.
  virtual bool describeParam(int index, std::string& name, int& count);
  // The current value of one element as text.
  virtual void formatValue(int index, std::string& text, int tabIndex);
  // Whether the lines of a section read are to be applied; false with an
  // error text set stops the read.
  virtual bool beginSection(const std::string& name, int frame);
  virtual void setArraySize(const std::string& name, int count);
  virtual void applyValue(const std::string& name, const std::string& text, int tabIndex);

  // Stores the name and creates the file empty; false when it cannot
  // (writeError then says why, naming the file).
  bool createLogFile(const std::string& path);
  // One block at one frame: the first call for a block and section writes
  // every logged parameter, later calls only those whose text changed.
  void writeBlock(const std::string& sectionName, int blockIndex, int paramCount, int frame, const char* excludeList);
  // The text of one parameter; a table is "n -> " and each element with ",".
  std::string formatParam(int index);
  // Reads a file whole (a regular file of at most kMaxLogBytes) and parses
  // it; false with the error text set otherwise.
  bool readLogFile(const std::string& path);
  // Parses log text, applying as it goes; stops at the first error.
  bool parseLog(const std::string& text);

  // Numbers as the file holds them: "%g" written, "%f"/"%d" read, with "."
  // whatever the locale. The readers take a leading number as scanf would
  // and answer false when there is none.
  static std::string formatFloat(double v);
  static std::string formatInt(int v);
  static bool readFloats(const std::string& text, float* out, int count);
  static bool readInt(const std::string& text, int& out);

  static constexpr size_t kMaxLogBytes = size_t(256) << 20;

  std::vector<PB> blocks;
  std::string error;
  int errorLine = 0;
  std::string fileName;
  // Why the last creation or write of the file failed, naming it; empty
  // while every write succeeded.
  std::string writeError;

 private:
  void fail(int line, const char* message);
  // What was written so far this save: each write replaces the file whole.
  std::string written_;
};
