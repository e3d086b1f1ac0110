/* A run-information record and snapshot times of the tests' making, for
   the tests of every snapshot layout. */
#ifndef VT_TESTS_SAMPLE_RUN_H
#define VT_TESTS_SAMPLE_RUN_H

#include "general_string.h"
#include "snapshot_util_records.h"

inline void fillRun(Snap_RunInfo &run, Snap_SnapshotTimes &times) {
  run.version = UT_strAlloc("veltraagent 9.9", __FILE__, __LINE__);
  run.locale = UT_strAlloc("C", __FILE__, __LINE__);
  run.name = UT_strAlloc("host", __FILE__, __LINE__);
  run.speed = 123456789;
  run.os = UT_strAlloc("Linux", __FILE__, __LINE__);
  run.os_version = 6;
  run.machine = UT_strAlloc("x86_64", __FILE__, __LINE__);
  run.date = 1700000000;
  run.application = UT_strAlloc("Main", __FILE__, __LINE__);
  times.vmStartTime = 1700000000000;
  times.clearTime = 1700000000100;
  times.currentTime = 1700000001100;
}

#endif
