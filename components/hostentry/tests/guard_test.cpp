// What leaves a guarded entry point: the body's result, or the fallback and
// one error entry in the host's log naming the entry point and the message,
// whatever was thrown.
#include "hostentry/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Case {
  const char* name;
  void (*thrower)();
  // The whole expected log text: the entry point's name, a colon and the message.
  const char* logged;
};

// One row for each kind of throw: a standard exception, the utility library's formatted message (3
// fills %d), a failed allocation, and an int that carries no text at all.
const Case kCases[] = {
    {"std", [] { throw std::runtime_error("disk on fire"); }, "LibClassDesc: disk on fire"},
    {"kutils", [] { throw KUtils::ExceptionMsg("pool %d exhausted", 3); }, "LibClassDesc: pool 3 exhausted"},
    {"alloc", [] { throw std::bad_alloc(); }, "LibClassDesc: out of memory"},
    {"other", [] { throw 42; }, "LibClassDesc: unknown exception"},
};

class HostGuard : public ::testing::TestWithParam<Case> {
 protected:
  // The log is shared by the whole process, so it is emptied before each case for the count of one
  // to hold.
  void SetUp() override { GetCOREInterface()->Log()->Clear(); }
  const std::vector<LogSys::Entry>& log() { return GetCOREInterface()->Log()->Entries(); }
};

TEST_P(HostGuard, ThrownIsLoggedAndTheFallbackAnswered) {
  const Case& c = GetParam();
  // The fallback -7 differs from the body's 1, so the result shows which of them came out.
  const int r = KaloHostEntry::hostGuard("LibClassDesc", -7, [&] {
    c.thrower();
    return 1;
  });
  EXPECT_EQ(r, -7);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].type, SYSLOG_ERROR);
  EXPECT_EQ(log()[0].text.ToUTF8(), c.logged);
  EXPECT_EQ(log()[0].title, MSTR(u"Kalo"));
}

INSTANTIATE_TEST_SUITE_P(Thrown, HostGuard, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostGuardPasses, ResultOfABodyThatReturnsAndNothingLogged) {
  GetCOREInterface()->Log()->Clear();
  EXPECT_EQ(KaloHostEntry::hostGuard("LibNumberClasses", -1, [] { return 4; }), 4);
  int ran = 0;
  EXPECT_TRUE(KaloHostEntry::hostGuardVoid("renderBegin", [&] { ran++; }));
  EXPECT_FALSE(KaloHostEntry::hostGuardVoid("renderBegin", [] { throw std::logic_error("x"); }));
  EXPECT_EQ(ran, 1);
  // Of the three guarded calls since the log was cleared, only the throwing one leaves an entry.
  EXPECT_EQ(GetCOREInterface()->Log()->Entries().size(), 1u);
}

}  // namespace
