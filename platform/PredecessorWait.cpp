/*
 * Retries an attempt on a held resource until it succeeds, fails for another reason or the time
 * runs out. retryWhileHeld() is the bare loop, and waitForPredecessor() adds the operator's
 * messages to it. bindWhenFree() and bindFirstFree() supply bind attempts through bindReporting(),
 * which reads the wait and turns the outcome into 0 or -1 with errno. The attempts run on the
 * calling thread, which sleeps between tries, so a start can block for the whole wait.
 */
#include "platform/PredecessorWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/Options.h"
#include "platform/Paths.h"
#include "platform/SimulationSettings.h"

namespace zorvix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWaitVariable[] = "ZORVIX_PREDECESSOR_WAIT_MS";
constexpr unsigned long long kLongestWait = 600000;
constexpr std::chrono::milliseconds kPause{20};

// On stderr, where an operator starting a daemon by hand sees it, and in the log.
void say(int priority, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  zlog(priority, "%s\n", line.c_str());
}

std::string seconds(std::chrono::milliseconds wait) {
  char text[32];
  // %g drops trailing zeros: 10000 ms reads "10 s" and 1500 ms reads "1.5 s".
  std::snprintf(text, sizeof text, "%g s", double(wait.count()) / 1000.0);
  return text;
}

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads the wait; false (errno EINVAL) after reporting a bad setting.
bool readWait(const char* who, std::chrono::milliseconds& wait) {
  try {
    wait = predecessorWait();
    return true;
  } catch (const SimulationSettingsError& e) {
    say(LOG_ERR, std::string(who) + ": " + e.what());
    errno = EINVAL;
    return false;
  }
}

// Binds and reports as bindWhenFree() does; `attempt` sets `busy` to the
// address found in use and `error` to the last errno.
int bindReporting(const char* who, const std::function<Hold(std::string& busy, int& error)>& attempt) {
  std::chrono::milliseconds wait{};
  if (!readWait(who, wait)) return -1;
  std::string busy;
  int error = 0;
  const Hold result = waitForPredecessor(
      wait, who, [&] { return attempt(busy, error); }, [&] { return Held{busy, "another process"}; });
  if (result == Hold::kTaken) return 0;
  // Set last from the attempt's own copy, since calls made after the failing one, such as close(),
  // can change errno.
  errno = error;
  return -1;
}

}  // namespace

std::chrono::milliseconds predecessorWait() {
  if (rootPrefix().empty()) return kPredecessorWait;
  const char* value = std::getenv(kWaitVariable);
  if (value == nullptr || *value == '\0') return kPredecessorWait;
  unsigned long long ms = 0;
  // 0 is accepted and means a single try without a pause.
  if (!parseWholeNumber(value, 0, kLongestWait, ms)) {
    throw SimulationSettingsError(std::string(kWaitVariable) + "=\"" + value +
                                  "\" is not a whole number of milliseconds from 0 to " +
                                  std::to_string(kLongestWait));
  }
  return std::chrono::milliseconds(ms);
}

Hold retryWhileHeld(std::chrono::milliseconds wait, const std::function<Hold()>& attempt,
                    const std::function<void()>& waiting) {
  const Clock::time_point end = Clock::now() + wait;
  bool told = false;
  while (true) {
    const Hold result = attempt();
    // Checked after the attempt, so at least one try is made even with a wait of 0. With quick
    // attempts and a wait of 50 ms, tries fall at about 0, 20, 40 and 60 ms, and the last one ends
    // the loop although it starts past the deadline.
    if (result != Hold::kHeld || Clock::now() >= end) return result;
    if (!told) {
      told = true;
      if (waiting) waiting();
    }
    std::this_thread::sleep_for(kPause);
  }
}

Hold waitForPredecessor(std::chrono::milliseconds wait, const char* who, const std::function<Hold()>& attempt,
                        const std::function<Held()>& held) {
  // Also marks that a wait was announced: it stays empty when the first attempt settles the
  // matter, and then no "came free" line is written.
  std::string thing;
  // Taken before the first attempt, so the reported time includes that attempt.
  const Clock::time_point start = Clock::now();
  const Hold result = retryWhileHeld(wait, attempt, [&] {
    const Held now = held();
    thing = now.thing;
    say(LOG_WARNING, std::string(who) + ": " + now.thing + " is held by " + now.holder + "; waiting up to " +
                         seconds(wait) + " for it to end");
  });
  if (result == Hold::kTaken && !thing.empty()) {
    say(LOG_INFO, std::string(who) + ": " + thing + " came free after " + std::to_string(millisecondsSince(start)) +
                      " ms");
  }
  return result;
}

std::string addressText(const sockaddr* address) {
  // Stays "?" if inet_ntop() fails.
  char host[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  if (address->sa_family == AF_UNIX) {
    const auto* local = reinterpret_cast<const sockaddr_un*>(address);
    // A path may fill sun_path with no terminating zero, so the length is bounded by the array.
    return std::string(local->sun_path, strnlen(local->sun_path, sizeof local->sun_path));
  }
  return "an address of family " + std::to_string(address->sa_family);
}

int bindWhenFree(int fd, const sockaddr* address, socklen_t length, const char* who,
                 const std::function<void()>& beforeEach) {
  // Every try uses the caller's socket, which stays open and the caller's to close even on
  // failure.
  return bindReporting(who, [&](std::string& busy, int& error) {
    if (beforeEach) beforeEach();
    if (::bind(fd, address, length) == 0) return Hold::kTaken;
    // Copied before addressText(), whose calls could change errno.
    error = errno;
    busy = addressText(address);
    // Only EADDRINUSE can pass with time; a refusal such as EACCES is returned at once.
    return error == EADDRINUSE ? Hold::kHeld : Hold::kFailed;
  });
}

int bindFirstFree(const addrinfo* list, const char* who) {
  // Lives outside the attempt so that the winning descriptor survives it; every socket that did
  // not bind is closed within its try, and the next try makes new ones.
  int bound = -1;
  const int result = bindReporting(who, [&](std::string& busy, int& error) {
    bool held = false;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      // An address family the system lacks does not stop the search; the next address is tried.
      if (fd < 0) {
        error = errno;
        continue;
      }
      const int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) {
        bound = fd;
        return Hold::kTaken;
      }
      error = errno;
      // Only the first held address is kept for the waiting message.
      if (error == EADDRINUSE && !held) {
        held = true;
        busy = addressText(a->ai_addr);
      }
      ::close(fd);
    }
    // One held address is enough to retry, whatever the others gave: if the first is in use and
    // the second fails with EACCES, the result is still kHeld with EADDRINUSE.
    if (held) error = EADDRINUSE;
    return held ? Hold::kHeld : Hold::kFailed;
  });
  return result == 0 ? bound : -1;
}

}  // namespace zorvix
