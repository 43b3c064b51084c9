#pragma once
// Opening a network device from the rig's PC namespace, where its discovery and its
// connection's socket then live.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "testing/netns_rig.h"

// Opens configurations as init_tandrel does, but on API objects of its own whose search for a
// network device lasts 2 s rather than the library's 0.2 s: on a loaded machine the query may
// leave late and the answer come late, and a test of what the library does with the device
// must not fail on that. The flat API reaches an opened object by its handle; disable_tandrel
// disables it, and the opener deletes it when it goes (after the servo loop). An object that
// did not open is deleted at once, as init_tandrel deletes it.
class PcNamespaceOpener {
 public:
  // InitTandrel(`name`) on a thread in the PC namespace of `rig`: the handle or a negative code
  // (-100 when the namespace could not be entered, which fails the test).
  int Open(const testsupport::NetnsRig& rig, const char* name) {
    CIOLibAPISystem system;
    system.discoverySeconds = 2.0;
    objects_.emplace_back(new CIOLibAPI(system));
    CIOLibAPI& api = *objects_.back();
    int result = -100;
    std::string error;
    EXPECT_TRUE(rig.RunIn(
        rig.pcNamespace(), [&] { result = api.InitTandrel(name); }, &error))
        << error;
    if (result < 0) objects_.pop_back();
    return result;
  }

 private:
  struct ApiDeleter {
    void operator()(CIOLibAPI* api) const { DeleteApiObject(api); }
  };
  std::vector<std::unique_ptr<CIOLibAPI, ApiDeleter>> objects_;
};
