/*
 * Routes render requests, results and host failures to tasks found by id, all within one process.
 * One mutex guards the task and host tables, and it is released before a task is called, so a task
 * may call back into the layer without deadlocking. The tables hold plain pointers and don't own
 * the tasks.
 */
#include "drlayer/drtask.h"

#include <cstring>

namespace KUtils {

int LocalDRLayer::registerTask(DRTask* local, DRTask* task) {
  std::lock_guard<std::mutex> g(lock);
  // Ids grow from 1 and aren't reused after unregistering, so an old id can't reach a newer task.
  int id = nextId++;
  // A render server knows the task only by id: the master's task serves it.
  if (local) tasks[id] = local;
  (void)task;
  return id;
}

void LocalDRLayer::unregisterTask(int id) {
  std::lock_guard<std::mutex> g(lock);
  tasks.erase(id);
}

DRTask* LocalDRLayer::find(int id) const {
  std::lock_guard<std::mutex> g(lock);
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : it->second;
}

int LocalDRLayer::requestRenderData(DRHostId host, int taskId, std::uint32_t request, int startIndex, int imageNumber,
                                    std::vector<std::uint8_t>& reply) {
  reply.clear();
  DRTask* t = find(taskId);
  if (!t) return kDRRefused;
  // The task fills a separate block, so it never sees the caller's buffer.
  std::vector<std::uint8_t> block;
  int status = t->getRenderData(host, request, startIndex, imageNumber, block);
  // The reply crosses as bytes only.
  reply.assign(block.begin(), block.end());
  return status;
}

int LocalDRLayer::sendRenderData(DRHostId host, int taskId, std::uint32_t request, int startIndex, int imageNumber,
                                 const std::uint8_t* data, std::size_t size) {
  DRTask* t = find(taskId);
  if (!t) return kDRRefused;
  // The task gets its own copy, valid only during the call.
  std::vector<std::uint8_t> copy(data, data + size);
  return t->setRenderData(host, request, startIndex, imageNumber, copy.data(), copy.size());
}

void LocalDRLayer::addHost(DRHostId host, const std::string& name) {
  std::lock_guard<std::mutex> g(lock);
  hosts[host] = name;
}

bool LocalDRLayer::hostName(DRHostId host, char* buffer, std::size_t size) const {
  if (buffer && size) std::memset(buffer, 0, size);
  std::lock_guard<std::mutex> g(lock);
  auto it = hosts.find(host);
  if (it == hosts.end()) return false;
  // The buffer was zeroed above, so copying at most size - 1 characters leaves a terminator.
  if (buffer && size) std::strncpy(buffer, it->second.c_str(), size - 1);
  return true;
}

std::size_t LocalDRLayer::serverCount() const {
  std::lock_guard<std::mutex> g(lock);
  // Leaves out the localhost entry that the table starts with.
  return hosts.size() - 1;
}

void LocalDRLayer::failHost(DRHostId host) {
  // Collects the tasks under the lock and notifies them after its release, because hostFailed may
  // call the layer again.
  std::vector<DRTask*> all;
  {
    std::lock_guard<std::mutex> g(lock);
    hosts.erase(host);
    for (auto& [id, t] : tasks) all.push_back(t);
  }
  for (DRTask* t : all) t->hostFailed(host);
}

}  // namespace KUtils
