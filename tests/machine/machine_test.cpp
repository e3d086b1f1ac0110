/*
 * Checks the record that describes the host by comparing it with what uname, gethostname and the
 * clock-rate call report in the same process. Two tests go through UT_GetComputerInfo; the third
 * feeds made-up utsname values straight into fillComputerSystem, so version parsing does not
 * depend on the running kernel. A filled record holds heap strings, which the tests give back
 * through release.
 */
#include "general_clockrate.h"
#include "timing.h"
#include "util_md_machine_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Frees five fields one by one, so no two may share a block; free accepts the null a failed fill
// leaves in processor.
void release(ComputerInfo *info) {
  std::free(info->name);
  std::free(info->machine);
  std::free(info->os);
  std::free(info->processor);
  std::free(info->locale);
}

TEST(ComputerInfo, DescribesThisMachine) {
  setenv("LC_ALL", "C", 1);
  ComputerInfo info{};
  UT_GetComputerInfo(&info);
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  char host[2000];
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  EXPECT_STREQ(info.name, host);
  EXPECT_STREQ(info.machine, u.machine);
  EXPECT_STREQ(info.processor, u.machine);
  // Compares the pointers, not the texts: the texts are equal, but a shared block would be freed
  // twice by release.
  EXPECT_NE(info.processor, info.machine);
  EXPECT_STREQ(info.os, "Linux");
  EXPECT_EQ(info.os_version, std::atoi(u.release));
  EXPECT_EQ(info.speed, UT_GetClockRate());
  // A clock speed too large for 32 bits is capped at UINT32_MAX, not truncated.
  EXPECT_EQ(info.speed, _veltra_clock_speed > UINT32_MAX ? UINT32_MAX : _veltra_clock_speed);
  EXPECT_EQ(info.timings, static_cast<uint32_t>(UT_GetSupportedTimings()));
  EXPECT_STREQ(info.locale, "C");
  release(&info);
}

TEST(ComputerInfo, LocaleThatCannotBeSetIsReportedAsDefault) {
  setenv("LC_ALL", "xx_NOWHERE.none", 1);
  ComputerInfo info{};
  UT_GetComputerInfo(&info);
  EXPECT_STREQ(info.locale, "en.8859_1");
  release(&info);
  unsetenv("LC_ALL");
}

TEST(ComputerInfo, SystemFields) {
  struct Case {
    const char *release;
    int32_t version;
  } cases[] = {{"2.2.12", 2}, {"6.1.0-18-amd64", 6}, {"10", 10}, {"x2.6", 0}, {"", 0}, {"99999999999.1", 999999999}};
  for (const Case &c : cases) {
    struct utsname u {};
    std::strcpy(u.machine, "i686");
    std::strcpy(u.sysname, "Linux");
    std::strcpy(u.release, c.release);
    ComputerInfo info{};
    fillComputerSystem(&info, &u, "box");
    EXPECT_EQ(info.os_version, c.version) << c.release;
    EXPECT_STREQ(info.machine, "i686");
    EXPECT_STREQ(info.processor, "i686");
    EXPECT_STREQ(info.os, "Linux");
    EXPECT_STREQ(info.name, "box");
    release(&info);
  }
  ComputerInfo failed{};
  // A null utsname still fills machine, os and name.
  fillComputerSystem(&failed, nullptr, nullptr);
  EXPECT_STREQ(failed.machine, "Unknown");
  EXPECT_STREQ(failed.os, "Unknown");
  EXPECT_EQ(failed.processor, nullptr);
  EXPECT_EQ(failed.os_version, 0);
  EXPECT_STREQ(failed.name, "");
  release(&failed);
}

}  // namespace
