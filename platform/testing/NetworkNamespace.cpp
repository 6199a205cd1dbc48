/*
 * Moves the calling thread into a new network namespace and prepares its loopback for multicast.
 * The constructor keeps a descriptor of the old namespace, which the destructor uses to go back.
 * Namespaces belong to threads, so the object must be destroyed on the thread that made it.
 */
#include "platform/testing/NetworkNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvix::testkit {

namespace {

sockaddr_in ipv4(const char* address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) {
    fail("open /proc/thread-self/ns/net");
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    fail("unshare(CLONE_NEWNET)");
    return;
  }
  // Set before loopback is configured, so the destructor switches back even if that fails.
  entered_ = true;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  rtentry route{};
  const sockaddr_in group = ipv4("224.0.0.0"), mask = ipv4("240.0.0.0");
  std::memcpy(&route.rt_dst, &group, sizeof group);
  std::memcpy(&route.rt_genmask, &mask, sizeof mask);
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 &&
                  (lo.ifr_flags |= IFF_UP | IFF_MULTICAST, ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0) &&
                  ::ioctl(fd, SIOCADDRT, &route) == 0;
  // Called before close(), which could overwrite the errno that fail() reports.
  if (!ok) fail("bringing up lo with the multicast route");
  if (fd >= 0) ::close(fd);
}

NetworkNamespace::~NetworkNamespace() {
  if (entered_ && previous_ >= 0) ::setns(previous_, CLONE_NEWNET);
  if (previous_ >= 0) ::close(previous_);
}

bool NetworkNamespace::fail(const std::string& step) {
  refusal_ = step + ": " + std::strerror(errno);
  return false;
}

}  // namespace zorvix::testkit
