// The renderer's log: the progress callback the renderer hands to every
// deliverable. It keeps every message in memory (category, level, text), a
// progress value and an abort flag, and echoes messages at or below a level
// to standard error, each text once: a cause met at every shading point is
// told once, not a million times.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "krender/api.h"
#include "kutils/progress.h"
#include "max/render/renderer.h"

namespace KUtils {

class KRENDER_API KaloLog : public ProgressCallback {
 public:
  struct Message {
    int category;
    int level;
    std::string text;
  };

  KaloLog();
  ~KaloLog();

  int firstQuery() override;
  int secondQuery() override;
  void setTotal(int total) override;
  int getTotal() override;
  void setProgress(int progress) override;
  int getProgress() override;
  void notify1() override;
  void setText(const char* text) override;
  int getAbort() override;
  int queryAbort() override;
  void setAbort(int abort) override;
  int needsUpdates() override;
  void update() override;
  int thirdQuery() override;
  void notify2() override;
  __attribute__((format(printf, 4, 5))) void message(int category, int level, const char* format, ...) override;
  void notify3() override;
  void notify4() override;
  void threadsStarting() override;
  void threadsFinished() override;
  void notify5() override;
  void notify6() override;

  // Messages at this level or more severe (lower) go to standard error;
  // -1 keeps all of them quiet.
  void setEchoLevel(int level);
  std::vector<Message> messages() const;
  int countAtOrBelow(int level) const;
  // The distinct texts of the messages at this level or more severe, in
  // the order each first came.
  std::vector<std::string> distinctAtOrBelow(int level) const;
  bool contains(const char* text) const;
  void clear();
  const std::string& getText() const { return text; }
  // The host's progress bar of the frame being rendered (null: none): the
  // texts and progress the deliverables and the core set go to it.
  void setHostProgress(RendProgressCallback* host);

 private:
  mutable std::mutex lock;
  std::vector<Message> log;
  // The texts echoed so far.
  std::unordered_set<std::string> echoed;
  std::string text;
  int total = 0, progress = 0, abortFlag = 0, echoLevel = 19998;
  RendProgressCallback* hostProgress = nullptr;
  // The host is told outside `lock`, one call at a time, in order.
  std::mutex hostLock;
};

// The log of the current render; outside a render a process-wide log.
KRENDER_API ProgressCallback* getKaloProgressCallback();
// Makes log the current render's log (null: back to the process-wide one).
KRENDER_API void setKaloProgressCallback(ProgressCallback* log);

}  // namespace KUtils
