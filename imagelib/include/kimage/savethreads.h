#pragma once
// The threads an image save may spread its encoding over: for the saves the
// calling thread makes while a scope lives (the PNG saver compresses bands
// of rows on them). Without a scope a save runs on the calling thread alone.

namespace KUtils {
class ThreadManager;
}

namespace KImage {

struct SaveThreads {
  // Not owned; null lets the save's job queue make a pool of its own.
  KUtils::ThreadManager* pool = nullptr;
  int count = 1;
};

// The calling thread's, as its innermost scope set them.
SaveThreads currentSaveThreads();

class SaveThreadsScope {
 public:
  // count < 2: the calling thread alone.
  SaveThreadsScope(KUtils::ThreadManager* pool, int count);
  ~SaveThreadsScope();
  SaveThreadsScope(const SaveThreadsScope&) = delete;
  SaveThreadsScope& operator=(const SaveThreadsScope&) = delete;

 private:
  SaveThreads previous;
};

}  // namespace KImage
