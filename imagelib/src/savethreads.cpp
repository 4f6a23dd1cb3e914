#include "kimage/savethreads.h"

namespace KImage {

namespace {
// Per thread: a scope on one thread says nothing of another's saves.
thread_local SaveThreads current;
}  // namespace

SaveThreads currentSaveThreads() { return current; }

SaveThreadsScope::SaveThreadsScope(KUtils::ThreadManager* pool, int count) : previous(current) {
  current.pool = pool;
  current.count = count < 2 ? 1 : count;
}

SaveThreadsScope::~SaveThreadsScope() { current = previous; }

}  // namespace KImage
