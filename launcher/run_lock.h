// One tunnel check at a time for each user: a run holds the lock, a file in
// the tool's data folder, from before it ends the last tunnel until it ends,
// so that no run ends the tunnel that another is still checking. The system
// lets go of the lock with the process: a launcher that was killed never
// holds it.
#pragma once

#include <cstdint>
#include <string>

namespace process {

class RunLock {
public:
    // Holds the lock once no other run does, waiting for that at most
    // `wait_seconds`; meanwhile the lock names `device` to runs that wait.
    // Refuses, naming the other run's device, when the wait runs out.
    RunLock(const std::string& device, int wait_seconds);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    std::intptr_t held_;  // the lock file's descriptor or handle
};

// The lock's file in the tool's data folder.
constexpr char run_lock_name[] = "tunnel-check.lock";

}  // namespace process
