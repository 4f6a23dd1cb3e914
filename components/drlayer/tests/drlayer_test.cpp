/*
 * Checks the in-process layer with a task that records what reaches it. Requests, results and
 * failures go through the layer by id, and the tests compare the status, the bytes and the host
 * that arrive on the other side.
 */
#include <gtest/gtest.h>

#include "drlayer/drtask.h"

using namespace KUtils;

namespace {

struct EchoTask : DRTask {
  std::vector<std::uint8_t> last;
  DRHostId lastHost{};
  // Starts at a host that no test fails, so a missed notification shows up.
  DRHostId failed{9, 9};
  void init() override {}
  void stop() override {}
  void imageBegin(int) override {}
  void imageEnd() override {}
  int getRenderData(DRHostId host, std::uint32_t request, int, int, std::vector<std::uint8_t>& reply) override {
    lastHost = host;
    // Request 5 gives the bytes {5, 7}, which ties the reply to the request number.
    reply = {std::uint8_t(request), 7};
    return 0;
  }
  int setRenderData(DRHostId host, std::uint32_t, int, int, const std::uint8_t* d, std::size_t n) override {
    lastHost = host;
    last.assign(d, d + n);
    return n ? 0 : 4;
  }
  void hostFailed(DRHostId host) override { failed = host; }
};

}  // namespace

TEST(LocalDRLayer, RoutesRequestsAndResultsToTheRegisteredTask) {
  LocalDRLayer layer;
  EchoTask task;
  int id = layer.registerTask(&task, &task);
  // Filled beforehand to show that the reply replaces old content and isn't appended to it.
  std::vector<std::uint8_t> reply{1, 2, 3};
  EXPECT_EQ(layer.requestRenderData(DRHostId{1, 0}, id, 5, 0, 0, reply), 0);
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{5, 7}));
  EXPECT_EQ(task.lastHost, (DRHostId{1, 0}));
  std::uint8_t msg[3] = {4, 5, 6};
  EXPECT_EQ(layer.sendRenderData(DRHostId{2, 0}, id, 0, 0, 0, msg, 3), 0);
  EXPECT_EQ(task.last, (std::vector<std::uint8_t>{4, 5, 6}));
  // Unknown ids and a server's registration (no local task) are refused.
  int serverId = layer.registerTask(nullptr, &task);
  EXPECT_EQ(layer.requestRenderData(DRHostId{}, serverId, 0, 0, 0, reply), 4);
  // A refused request still empties the reply, so the {5, 7} from before can't be mistaken for new
  // data.
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(layer.sendRenderData(DRHostId{}, 12345, 0, 0, 0, msg, 3), 4);
  layer.unregisterTask(id);
  EXPECT_EQ(layer.requestRenderData(DRHostId{}, id, 0, 0, 0, reply), 4);
}

TEST(LocalDRLayer, HostNamesAndFailures) {
  LocalDRLayer layer;
  EchoTask task;
  layer.registerTask(&task, &task);
  char name[30];
  EXPECT_TRUE(layer.hostName(DRHostId{}, name, sizeof name));
  EXPECT_STREQ(name, "localhost");
  EXPECT_FALSE(layer.hostName(DRHostId{3, 1}, name, sizeof name));
  // The buffer held "localhost" from the call above; a failed lookup clears it too.
  EXPECT_EQ(name[0], 0);
  // 60 characters are cut to 29 in the 30-byte buffer, leaving room for the terminator.
  layer.addHost(DRHostId{3, 1}, std::string(60, 'x'));
  EXPECT_TRUE(layer.hostName(DRHostId{3, 1}, name, sizeof name));
  EXPECT_EQ(std::string(name).size(), 29u);
  EXPECT_EQ(layer.serverCount(), 1u);
  layer.failHost(DRHostId{3, 1});
  EXPECT_EQ(task.failed, (DRHostId{3, 1}));
  EXPECT_FALSE(layer.hostName(DRHostId{3, 1}, name, sizeof name));
  // Failing the host removed it from the table, so only localhost is left, which isn't counted.
  EXPECT_EQ(layer.serverCount(), 0u);
}
