/*
 * Implements the fake's calls over one shared State, each under the mutex: find the service by
 * name without case, return the scripted failure if one is set, then act. A status query reports
 * the front of the service's script and drops it while more entries follow. The last entry stays,
 * and its check point grows while it is pending. A control is checked against the current status
 * as a service would check it, then replaces the script with the scripted follow-up or the target
 * state. Every control, refused or not, is recorded with its result.
 */
#include "platform/linux/service_fake.h"

#include "platform/linux/ascii.h"

namespace linuxsys {

namespace {

// A control that arrives in any of these states is refused with kCannotAcceptNow.
bool IsPending(ServiceState s) {
  return s == ServiceState::kStartPending || s == ServiceState::kStopPending ||
         s == ServiceState::kContinuePending || s == ServiceState::kPausePending;
}

// Continue falls to running here; interrogate never reaches this, because Control returns before
// using it.
ServiceState TargetOf(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      return ServiceState::kStopped;
    case ServiceControl::kPause:
      return ServiceState::kPaused;
    default:
      return ServiceState::kRunning;
  }
}

}  // namespace

ServiceStatus FakeServiceManager::Status(ServiceState state, std::uint32_t checkPoint,
                                         std::uint32_t waitHintMs, bool acceptsStop) {
  ServiceStatus s;
  s.state = state;
  s.checkPoint = checkPoint;
  s.waitHintMs = waitHintMs;
  // Only running and paused take controls: Status(kStopPending, 0, 0, true) still has acceptsStop
  // false.
  const bool settled = state == ServiceState::kRunning || state == ServiceState::kPaused;
  s.acceptsPauseContinue = settled;
  s.acceptsStop = settled && acceptsStop;
  return s;
}

std::vector<ServiceStatus> FakeServiceManager::Pending(ServiceState pending, int steps,
                                                       std::uint32_t waitHintMs,
                                                       ServiceState target) {
  std::vector<ServiceStatus> out;
  // Pending(kStartPending, 2, 500, kRunning) gives start-pending at check points 1 and 2, both
  // with a 500 ms hint, then running.
  for (int i = 1; i <= steps; ++i)
    out.push_back(Status(pending, static_cast<std::uint32_t>(i), waitHintMs));
  out.push_back(Status(target));
  return out;
}

FakeServiceManager::Service* FakeServiceManager::Find(std::string_view name) {
  // A linear scan, because the map orders its keys with case; the first key that matches without
  // case wins.
  for (auto& [key, service] : state_.services)
    if (EqualNoCase(key, name)) return &service;
  return nullptr;
}

ServiceResult FakeServiceManager::Open(ServiceAccess access) {
  std::lock_guard guard(lock_);
  // Counts every call, including those the scripted result refuses.
  ++state_.managerOpens;
  return access == ServiceAccess::kChange ? state_.openForChange : state_.openForQuery;
}

ServiceResult FakeServiceManager::OpenService(std::string_view name, ServiceAccess access) {
  std::lock_guard guard(lock_);
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  return access == ServiceAccess::kChange ? s->openForChange : s->openForQuery;
}

ServiceResult FakeServiceManager::QueryStatus(std::string_view name, ServiceStatus& status) {
  std::lock_guard guard(lock_);
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  ++s->statusQueries;
  if (s->statusResult != ServiceResult::kOk) return s->statusResult;
  // An emptied script reads as stopped, and that status becomes the entry that stays.
  if (s->statuses.empty()) s->statuses.push_back(Status(ServiceState::kStopped));
  status = s->statuses.front();
  if (s->statuses.size() > 1) {
    s->statuses.erase(s->statuses.begin());
  } else if (IsPending(status.state)) {
    // Only the stored entry grows, so the status returned here keeps the old check point and the
    // next query sees one more.
    ++s->statuses.front().checkPoint;  // still at it
  }
  return ServiceResult::kOk;
}

ServiceResult FakeServiceManager::QueryConfig(std::string_view name, ServiceConfig& config) {
  std::lock_guard guard(lock_);
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  if (s->configResult != ServiceResult::kOk) return s->configResult;
  config = s->config;
  if (config.displayName.empty()) config.displayName = s->displayName;
  return ServiceResult::kOk;
}

ServiceResult FakeServiceManager::QueryDescription(std::string_view name,
                                                   std::string& description) {
  std::lock_guard guard(lock_);
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  if (s->descriptionResult != ServiceResult::kOk) return s->descriptionResult;
  description = s->description;
  return ServiceResult::kOk;
}

ServiceResult FakeServiceManager::Dependents(std::string_view name,
                                             std::vector<ServiceEntry>& dependents) {
  std::lock_guard guard(lock_);
  // Cleared before the lookup, so every failure leaves the list empty.
  dependents.clear();
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  if (s->dependentsResult != ServiceResult::kOk) return s->dependentsResult;
  for (const auto& d : s->dependents) {
    Service* dependent = Find(d);
    // Names that this manager does not define are skipped.
    if (!dependent) continue;
    ServiceEntry e;
    e.name = d;
    e.displayName = dependent->displayName;
    // Peeks at the dependent's script without consuming it; an empty script leaves the entry's
    // default status.
    if (!dependent->statuses.empty()) e.status = dependent->statuses.front();
    dependents.push_back(e);
  }
  return ServiceResult::kOk;
}

ServiceResult FakeServiceManager::Control(std::string_view name, ServiceControl control,
                                          ServiceStatus& status) {
  std::lock_guard guard(lock_);
  Service* s = Find(name);
  if (!s) return ServiceResult::kNoSuchService;
  auto sent = [&](ServiceResult r) {
    state_.controls.push_back({std::string(name), control, r});
    return r;
  };
  if (s->statuses.empty()) s->statuses.push_back(Status(ServiceState::kStopped));
  status = s->statuses.front();
  // Checked before interrogate, so interrogating a stopped service gives kNotActive.
  if (status.state == ServiceState::kStopped) return sent(ServiceResult::kNotActive);
  if (control == ServiceControl::kInterrogate) return sent(ServiceResult::kOk);
  if (IsPending(status.state)) return sent(ServiceResult::kCannotAcceptNow);
  const bool accepted =
      (control == ServiceControl::kStop && status.acceptsStop) ||
      ((control == ServiceControl::kPause || control == ServiceControl::kContinue) &&
       status.acceptsPauseContinue);
  if (!accepted) return sent(ServiceResult::kControlNotAccepted);
  // A scripted failure applies only to a control the service would take, and it leaves the script
  // untouched.
  if (s->controlResult != ServiceResult::kOk) return sent(s->controlResult);
  auto scripted = s->afterControl.find(control);
  if (scripted != s->afterControl.end() && !scripted->second.empty()) {
    s->statuses = scripted->second;
  } else {
    // Carries acceptsStop over: pausing a running service that takes stop gives paused, still
    // stoppable.
    s->statuses = {Status(TargetOf(control), 0, 0, status.acceptsStop)};
  }
  status = s->statuses.front();
  return sent(ServiceResult::kOk);
}

}  // namespace linuxsys
