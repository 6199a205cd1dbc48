#pragma once
// A daemon started again at once, by hand, by a supervisor or by its parent,
// can meet the process it replaces still ending: after kill -9 the kernel
// closes the dead process's files and sockets a moment later, and a
// graceful stop can take seconds (a head controller finishing a drawing).
// Until then the predecessor still holds the instance lock and the listening
// ports. A start waits for them, saying so once, and gives up only on a
// holder that is still there after the wait: a live daemon that stays, or a
// stranger on the port.
//
// The wait is kPredecessorWait. Under a path root (ZORVIX_ROOT),
// ZORVIX_PREDECESSOR_WAIT_MS sets it, so that a test of a refusal need not
// wait it out; on a frame in service a stray variable changes nothing.
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>

namespace zorvix {

constexpr std::chrono::milliseconds kPredecessorWait{10000};

// The wait in force (read now). Throws SimulationSettingsError (one line
// naming the variable) for a value that is not a whole number of
// milliseconds from 0 to 600000.
std::chrono::milliseconds predecessorWait();

enum class Hold {
  kTaken,   // the attempt got what it wanted
  kHeld,    // someone holds it: worth another try
  kFailed,  // no retry helps
};

// Tries `attempt` until it returns other than kHeld or `wait` has passed,
// pausing 20 ms between tries. Before the first pause `waiting()` is called
// once (to say what is waited for). Returns the last attempt's result.
Hold retryWhileHeld(std::chrono::milliseconds wait, const std::function<Hold()>& attempt,
                    const std::function<void()>& waiting);

// What a start waits for ("/var/run/tilecaster.pid", "127.0.0.1:15000") and
// who holds it ("pid 4242", "another process").
struct Held {
  std::string thing;
  std::string holder;
};

// retryWhileHeld() for up to `wait`, telling the operator, on stderr and in
// the log, as the wait starts (`held()` is asked then):
//   "<who>: <thing> is held by <holder>; waiting up to 10 s for it to end"
// and, when it came free after a wait:
//   "<who>: <thing> came free after 213 ms"
Hold waitForPredecessor(std::chrono::milliseconds wait, const char* who, const std::function<Hold()>& attempt,
                        const std::function<Held()>& held);

// bind() that waits up to predecessorWait() while the address is in use
// (EADDRINUSE), with one line on stderr and in the log as it starts waiting
// and one when the address came free. `who` starts the lines. `beforeEach`,
// when given, runs before every try (a local socket's file is removed there
// once nobody serves on it). Returns bind()'s result, errno set on failure
// (EINVAL after a bad wait setting, which is reported).
int bindWhenFree(int fd, const sockaddr* address, socklen_t length, const char* who,
                 const std::function<void()>& beforeEach = {});

// A socket (close-on-exec, SO_REUSEADDR) bound to the first address of
// `list` that binds, waiting as bindWhenFree() does while every address
// in use is held: the descriptor, or -1 with errno from the last failure.
int bindFirstFree(const addrinfo* list, const char* who);

// "127.0.0.1:15000", "[::]:15000", a local socket's path: an address for a
// log line.
std::string addressText(const sockaddr* address);

}  // namespace zorvix
