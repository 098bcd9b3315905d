// A scriptable service control manager for tests: services the test defines, each answering its
// status queries from a script (pending states with wait hints and check points that advance
// per query), acting on controls as a service would (or as the test scripts it: one that never
// reaches its target), refusing access or failing any call with the result the test chooses,
// and recording every control sent.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/samba_service.h"

namespace linuxsys {

class FakeServiceManager : public ServiceManager {
 public:
  struct Service {
    std::string displayName;
    ServiceConfig config;
    std::string description;
    std::vector<std::string> dependents;  // names of services of this manager that need it
    // What the next status queries report, one entry per query; the last one stays. While the
    // last one is a pending state, its check point grows by one with every query.
    std::vector<ServiceStatus> statuses{Status(ServiceState::kRunning)};
    // The statuses that follow a control. A control without an entry leads at once to its
    // target state (pause: paused; continue: running; stop: stopped).
    std::map<ServiceControl, std::vector<ServiceStatus>> afterControl;
    ServiceResult openForQuery = ServiceResult::kOk;
    ServiceResult openForChange = ServiceResult::kOk;
    ServiceResult statusResult = ServiceResult::kOk;
    ServiceResult configResult = ServiceResult::kOk;
    ServiceResult descriptionResult = ServiceResult::kOk;
    ServiceResult dependentsResult = ServiceResult::kOk;
    ServiceResult controlResult = ServiceResult::kOk;  // for a control the service takes
    int statusQueries = 0;
  };
  struct SentControl {
    std::string service;
    ServiceControl control;
    ServiceResult result;
  };
  struct State {
    ServiceResult openForQuery = ServiceResult::kOk;
    ServiceResult openForChange = ServiceResult::kOk;
    std::map<std::string, Service> services;  // by name; looked up without case
    std::vector<SentControl> controls;
    int managerOpens = 0;
  };

  // A status that takes pause and continue (and stop, with acceptsStop).
  static ServiceStatus Status(ServiceState state, std::uint32_t checkPoint = 0,
                              std::uint32_t waitHintMs = 0, bool acceptsStop = false);
  // `steps` statuses of `pending` with check points 1, 2, ... and the wait hint, then `target`.
  static std::vector<ServiceStatus> Pending(ServiceState pending, int steps,
                                            std::uint32_t waitHintMs, ServiceState target);

  ServiceResult Open(ServiceAccess access) override;
  ServiceResult OpenService(std::string_view name, ServiceAccess access) override;
  ServiceResult QueryStatus(std::string_view name, ServiceStatus& status) override;
  ServiceResult QueryConfig(std::string_view name, ServiceConfig& config) override;
  ServiceResult QueryDescription(std::string_view name, std::string& description) override;
  ServiceResult Dependents(std::string_view name, std::vector<ServiceEntry>& dependents) override;
  ServiceResult Control(std::string_view name, ServiceControl control,
                        ServiceStatus& status) override;

  // Runs `change` on the state under the fake's lock (tests may script from other threads).
  template <class F>
  auto With(F&& change) {
    std::lock_guard guard(lock_);
    return change(state_);
  }
  State Snapshot() {
    std::lock_guard guard(lock_);
    return state_;
  }

 private:
  Service* Find(std::string_view name);

  std::mutex lock_;
  State state_;
};

}  // namespace linuxsys
