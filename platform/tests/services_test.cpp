// The service control manager: this system's, where no service exists, and the fake's model of a
// service that is running, stop-pending and stopped.
#include "platform/services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_services.h"

namespace platform {
namespace {

// The opened manager handle is really tracked: it serves for lookups, is refused where a service
// handle is wanted, and becomes invalid once closed.
TEST(SystemServiceManager, OpensTheManagerButNoService) {
  ServiceManager& services = SystemServiceManager();
  ServiceHandle manager = 0;
  ASSERT_EQ(services.OpenManager(SC_MANAGER_ALL_ACCESS, &manager), ERROR_SUCCESS);
  EXPECT_NE(manager, 0u);
  for (const char* name : {"TandrelEPP", "tandrelepp", ""}) {
    // Starts at 7 so that the check for 0 below shows that a failed OpenService clears the output
    // handle instead of leaving it as it was.
    ServiceHandle service = 7;
    EXPECT_EQ(services.OpenService(manager, name, SERVICE_ALL_ACCESS, &service), ERROR_SERVICE_DOES_NOT_EXIST)
        << name;
    EXPECT_EQ(service, 0u) << name;
  }
  DWORD state = 0;
  // The manager handle is open but of the wrong kind, so all three service calls answer
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(services.StartService(manager), ERROR_INVALID_HANDLE);
  EXPECT_EQ(services.ControlService(manager, SERVICE_CONTROL_STOP, &state), ERROR_INVALID_HANDLE);
  EXPECT_EQ(services.QueryServiceState(manager, &state), ERROR_INVALID_HANDLE);
  EXPECT_EQ(services.CloseServiceHandle(manager), ERROR_SUCCESS);
  EXPECT_EQ(services.CloseServiceHandle(manager), ERROR_INVALID_HANDLE) << "closed twice";
  // The same name that gave ERROR_SERVICE_DOES_NOT_EXIST above now gives ERROR_INVALID_HANDLE, so
  // a closed manager is noticed before the name matters.
  ServiceHandle service = 0;
  EXPECT_EQ(services.OpenService(manager, "TandrelEPP", SERVICE_ALL_ACCESS, &service), ERROR_INVALID_HANDLE)
      << "through a closed manager";
}

// GoogleTest builds a new fixture for each test, so services, injected failures and journal
// entries do not carry over from one test to the next.
class FakeServiceManagerTest : public ::testing::Test {
 protected:
  // Opens the manager on the first call and keeps it for later ones, so a journal shows one
  // OpenManager however many services are opened. A test that uses manager_ directly must call
  // this first, or the handle is still 0.
  ServiceHandle Open(const std::string& name, DWORD access = SERVICE_ALL_ACCESS) {
    if (manager_ == 0) {
      EXPECT_EQ(fake_.OpenManager(SC_MANAGER_ALL_ACCESS, &manager_), ERROR_SUCCESS);
    }
    ServiceHandle service = 0;
    EXPECT_EQ(fake_.OpenService(manager_, name, access, &service), ERROR_SUCCESS);
    return service;
  }
  // Each call counts as a query against a pending stop, so an extra call in a test moves the
  // service closer to SERVICE_STOPPED.
  DWORD Query(ServiceHandle service) {
    DWORD state = 0;
    EXPECT_EQ(fake_.QueryServiceState(service, &state), ERROR_SUCCESS);
    return state;
  }

  FakeServiceManager fake_;
  ServiceHandle manager_ = 0;
};

TEST_F(FakeServiceManagerTest, StopStaysPendingForTheGivenQueriesAndAStartMeanwhileFindsItRunning) {
  // With a count of 2, the two queries after the stop report SERVICE_STOP_PENDING and the third
  // reports SERVICE_STOPPED. The state that ControlService itself returns does not use up a query.
  fake_.AddService("TandrelEPP", SERVICE_RUNNING, 2);
  const ServiceHandle service = Open("TandrelEPP");
  DWORD state = 0;
  EXPECT_EQ(fake_.ControlService(service, SERVICE_CONTROL_STOP, &state), ERROR_SUCCESS);
  EXPECT_EQ(state, SERVICE_STOP_PENDING);
  EXPECT_EQ(fake_.ControlService(service, SERVICE_CONTROL_STOP, &state), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(fake_.StartService(service), ERROR_SERVICE_ALREADY_RUNNING) << "a pending stop is still there";
  EXPECT_EQ(Query(service), SERVICE_STOP_PENDING);
  EXPECT_EQ(Query(service), SERVICE_STOP_PENDING);
  EXPECT_EQ(Query(service), SERVICE_STOPPED);
  EXPECT_EQ(fake_.ControlService(service, SERVICE_CONTROL_STOP, &state), ERROR_SERVICE_NOT_ACTIVE);
  // From stopped, a start leads straight to SERVICE_RUNNING with no pending state between.
  EXPECT_EQ(fake_.StartService(service), ERROR_SUCCESS);
  EXPECT_EQ(fake_.State("TandrelEPP"), SERVICE_RUNNING);
  EXPECT_EQ(fake_.StartService(service), ERROR_SERVICE_ALREADY_RUNNING);
}

TEST_F(FakeServiceManagerTest, AStopThatNeverCompletes) {
  fake_.AddService("TandrelEPP", SERVICE_RUNNING, FakeServiceManager::kNeverStops);
  const ServiceHandle service = Open("TandrelEPP");
  DWORD state = 0;
  ASSERT_EQ(fake_.ControlService(service, SERVICE_CONTROL_STOP, &state), ERROR_SUCCESS);
  // ASSERT ends the loop at the first wrong answer, which avoids up to 100 repeated failures.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Query(service), SERVICE_STOP_PENDING) << i;
}

TEST_F(FakeServiceManagerTest, RefusesWhatTheHandleWasNotOpenedFor) {
  fake_.AddService("TandrelEPP", SERVICE_STOPPED);
  const ServiceHandle query = Open("TandrelEPP", SERVICE_QUERY_STATUS);
  DWORD state = 0;
  EXPECT_EQ(fake_.StartService(query), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fake_.ControlService(query, SERVICE_CONTROL_STOP, &state), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(query), SERVICE_STOPPED);
  const ServiceHandle start = Open("TandrelEPP", SERVICE_START);
  EXPECT_EQ(fake_.QueryServiceState(start, &state), ERROR_ACCESS_DENIED);
  // manager_ is valid here because Open filled it above, so the refusal is about the kind of
  // handle and not about a null one.
  EXPECT_EQ(fake_.StartService(manager_), ERROR_INVALID_HANDLE) << "a manager handle is no service";
  ServiceHandle other = 0;
  EXPECT_EQ(fake_.OpenService(query, "TandrelEPP", SERVICE_ALL_ACCESS, &other), ERROR_INVALID_HANDLE)
      << "a service handle is no manager";
  EXPECT_EQ(fake_.OpenService(manager_, "Other", SERVICE_ALL_ACCESS, &other), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(other, 0u);
}

TEST_F(FakeServiceManagerTest, JournalsEveryCallAndCountsOpenHandles) {
  fake_.AddService("TandrelEPP", SERVICE_RUNNING);
  const ServiceHandle service = Open("TandrelEPP");
  DWORD state = 0;
  fake_.ControlService(service, SERVICE_CONTROL_STOP, &state);
  Query(service);
  // An injected code stays in force until it is set to 0. The call returns it unchanged and the
  // service keeps its state, here stopped.
  fake_.Fail("StartService", 1058);
  EXPECT_EQ(fake_.StartService(service), 1058u);
  EXPECT_EQ(fake_.State("TandrelEPP"), SERVICE_STOPPED);
  fake_.Fail("StartService", 0);
  // The two are the manager and the service, both opened by Open.
  EXPECT_EQ(fake_.OpenHandles(), 2u);
  fake_.CloseServiceHandle(service);
  fake_.CloseServiceHandle(manager_);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  // Access masks are written in hex and results in decimal, and state 1 is SERVICE_STOPPED, which
  // the first query already finds because no pending count was given. The injected failure is
  // journaled like any other result, while Fail, State and OpenHandles leave no entry.
  EXPECT_EQ(fake_.Journal(), (std::vector<std::string>{
                                 "OpenManager(0xF003F) = 0",
                                 "OpenService(TandrelEPP, 0xF01FF) = 0",
                                 "ControlService(TandrelEPP, 1) = 0",
                                 "QueryServiceState(TandrelEPP) = 0 state 1",
                                 "StartService(TandrelEPP) = 1058",
                                 "CloseServiceHandle(TandrelEPP) = 0",
                                 "CloseServiceHandle(manager) = 0",
                             }));
}

TEST_F(FakeServiceManagerTest, AnInjectedManagerFailureGivesANullHandle) {
  fake_.Fail("OpenManager", ERROR_ACCESS_DENIED);
  // Starts at 9 so that the 0 below must have been written by the failing call.
  ServiceHandle manager = 9;
  EXPECT_EQ(fake_.OpenManager(SC_MANAGER_ALL_ACCESS, &manager), ERROR_ACCESS_DENIED);
  EXPECT_EQ(manager, 0u);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
}

}  // namespace
}  // namespace platform
