#pragma once
// The message and progress sink through which every deliverable reports to
// the renderer's log. Its operations are listed in the order of its virtual
// table, which the renderer's own log object and subclasses in other
// deliverables fill in the same order: do not reorder them.
#include "kutils/errorcode.h"

namespace KUtils {

// Message levels; a lower level is more severe.
enum ProgressLevel {
  levelErrorChain = 0,
  levelError = 9998,
  levelWarning = 19998,
  levelInfo = 20000,
  levelThreads = 30000,
  levelDebug = 39998,
};

class ProgressCallback {
 public:
  // Size of the buffer the printf operations format into; longer messages
  // are cut to size - 1 characters.
  static constexpr int messageBufferSize = 512;

  ProgressCallback() {}

  virtual int firstQuery() = 0;
  virtual int secondQuery() = 0;
  virtual void setTotal(int total) = 0;
  virtual int getTotal() = 0;
  virtual void setProgress(int progress) = 0;
  virtual int getProgress() = 0;
  virtual void notify1() = 0;
  virtual void setText(const char* text) = 0;
  virtual int getAbort() = 0;
  virtual int queryAbort() = 0;
  virtual void setAbort(int abort) = 0;
  virtual int needsUpdates() = 0;
  virtual void update() = 0;
  virtual int thirdQuery() = 0;
  virtual void notify2() = 0;
  // Sends a text of any length at the information level; returns this.
  virtual ProgressCallback* print(const char* text);
  // The single output channel. The first argument is 0 in every call the
  // library makes.
  virtual void message(int reserved, int level, const char* format, ...) __attribute__((format(printf, 4, 5))) = 0;
  virtual void notify3() = 0;
  virtual void notify4() = 0;
  virtual void threadsStarting() = 0;
  virtual void threadsFinished() = 0;
  virtual void notify5() = 0;
  virtual void notify6() = 0;
  virtual void beginProgress() {}
  virtual void endProgress() {}
  virtual void notify7() {}
  virtual void notify8() {}
  virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void error(const ErrorCode& errorCode);
  virtual void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void spare() {}

 protected:
  // Not deleted through this interface: the owner knows the concrete type.
  ~ProgressCallback() {}

 private:
  void sendFormatted(int level, const char* format, __builtin_va_list args);
};

}  // namespace KUtils
