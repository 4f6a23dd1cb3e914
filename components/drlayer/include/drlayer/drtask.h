// The render-task base of distributed rendering and the in-process layer
// that routes byte messages between render hosts and registered tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KUtils {

// A render host: (0, 0) is the machine that owns the image.
struct DRHostId {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  bool operator==(const DRHostId& o) const { return lo == o.lo && hi == o.hi; }
  bool operator<(const DRHostId& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
};

enum DRStatus : int {
  kDRData = 0,
  kDRFinished = 1,
  kDRDataUnavailable = 2,
  kDRStopped = 3,
  kDRRefused = 4,
};

class DRTask {
 public:
  virtual ~DRTask() = default;
  virtual void init() = 0;
  virtual void stop() = 0;
  virtual void imageBegin(int imageNumber) = 0;
  virtual void imageEnd() = 0;
  // A reply block for the request; the status says whether it holds data.
  virtual int getRenderData(DRHostId host, std::uint32_t request, int startIndex, int imageNumber,
                            std::vector<std::uint8_t>& reply) = 0;
  // A result message; 0 when it was accepted, 4 otherwise.
  virtual int setRenderData(DRHostId host, std::uint32_t request, int startIndex, int imageNumber,
                            const std::uint8_t* data, std::size_t size) = 0;
  virtual void hostFailed(DRHostId host) = 0;
};

class LocalDRLayer {
 public:
  // Registers task under a new id (local is the task served on this machine,
  // null on a render server, which only talks to the master's task).
  int registerTask(DRTask* local, DRTask* task);
  void unregisterTask(int id);
  int requestRenderData(DRHostId host, int taskId, std::uint32_t request, int startIndex, int imageNumber,
                        std::vector<std::uint8_t>& reply);
  int sendRenderData(DRHostId host, int taskId, std::uint32_t request, int startIndex, int imageNumber,
                     const std::uint8_t* data, std::size_t size);
  void addHost(DRHostId host, const std::string& name);
  // Fills buffer (30 bytes, cleared first) with the host's name; false when
  // the host is unknown.
  bool hostName(DRHostId host, char* buffer, std::size_t size) const;
  std::size_t serverCount() const;
  void failHost(DRHostId host);

 private:
  DRTask* find(int id) const;
  mutable std::mutex lock;
  std::map<int, DRTask*> tasks;
  std::map<DRHostId, std::string> hosts{{DRHostId{}, "localhost"}};
  int nextId = 1;
};

}  // namespace KUtils
