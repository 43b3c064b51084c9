#pragma once
// Opening a network device through the flat API from the rig's PC namespace, where its discovery
// and its connection's socket then live.
#include <string>

#include <gtest/gtest.h>

#include "iolib/tandrel.h"
#include "testing/netns_rig.h"

// init_tandrel(`name`) on a thread in the PC namespace; its result (-100 when the namespace could
// not be entered, which fails the test).
inline int InitTandrelInPcNamespace(const testsupport::NetnsRig& rig, const char* name) {
  int handle = -100;
  std::string error;
  EXPECT_TRUE(rig.RunIn(
      rig.pcNamespace(), [&] { handle = init_tandrel(name); }, &error))
      << error;
  return handle;
}
