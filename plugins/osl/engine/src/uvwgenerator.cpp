/*
 * Keeps one UVW record per thread, which the getters look up by the calling context's thread
 * index.
 */
#include "oslengine/uvwgenerator.h"

#include "kalo/context.h"

namespace KaloOSL {

void MaxUVWGenerator::setThreadCount(int n) {
  // Growing resets every record, discarding what setThreadUVW stored; a smaller or equal n changes
  // nothing.
  if (n > capacity()) records.assign(static_cast<std::size_t>(n), UVWRecord());
}

void MaxUVWGenerator::setThreadUVW(const UVWRecord& r, int thread) {
  if (thread >= 0 && thread < capacity()) records[static_cast<std::size_t>(thread)] = r;
}

void MaxUVWGenerator::getUVWcoords(const KUtils::KaloContext& ctx, float out[3], bool& valid) const {
  const int t = ctx.getThreadIndex();
  // Tests only the index range, not whether a record was stored: with capacity 4, thread 3 is
  // valid, 4 and -1 give zeros.
  valid = t >= 0 && t < capacity();
  out[0] = valid ? records[static_cast<std::size_t>(t)].u : 0.0f;
  out[1] = valid ? records[static_cast<std::size_t>(t)].v : 0.0f;
  out[2] = 0.0f;
}

void MaxUVWGenerator::getUVWderivs(const KUtils::KaloContext& ctx, float out[3], bool& valid) const {
  const int t = ctx.getThreadIndex();
  valid = t >= 0 && t < capacity();
  out[0] = valid ? records[static_cast<std::size_t>(t)].dx : 0.0f;
  out[1] = valid ? records[static_cast<std::size_t>(t)].dy : 0.0f;
  // Zero even when valid, as only dx and dy are read.
  out[2] = 0.0f;
}

}  // namespace KaloOSL
