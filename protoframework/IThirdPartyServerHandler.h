#pragma once
// A protocol handler that runs listening servers for outside controllers
// (a protocol's connection manager). The bus client stops them before it
// drops its handlers, so no controller is left talking to a daemon that has
// gone to standby.
class IThirdPartyServerHandler {
 public:
  virtual ~IThirdPartyServerHandler() = default;
  // Closes the listeners and the connections they accepted.
  virtual void stopServers() = 0;
};
