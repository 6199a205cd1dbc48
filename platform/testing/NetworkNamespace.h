#pragma once
// A network namespace of the test's own, for programs that join multicast
// groups or change network settings on the interfaces they find: the calling
// thread enters a fresh namespace whose loopback is up and carries the
// multicast range (224.0.0.0/4), so a program using the default interface
// reaches only the others in it. Sockets the thread opens and programs it
// starts meanwhile live in it; the destructor returns the thread to the
// namespace it came from.
//
// Making a namespace needs CAP_SYS_ADMIN (root on Debian 12); where it is
// refused, entered() is false and refusal() says why, for GTEST_SKIP().
#include <string>

namespace zorvix::testkit {

class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool entered() const { return entered_ && refusal_.empty(); }
  const std::string& refusal() const { return refusal_; }

 private:
  bool fail(const std::string& step);

  int previous_ = -1;
  bool entered_ = false;
  std::string refusal_;
};

}  // namespace zorvix::testkit
