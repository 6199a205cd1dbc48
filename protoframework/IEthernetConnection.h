#pragma once
// What a TCP receive thread needs of its connection besides the connection
// point: the socket it reads and, for links that connect out, the connect.
//
// The socket is the receive thread's to read while the point is connected.
// Another thread that wants the link down shuts the socket down (shutdown())
// rather than closing it, so the receive thread sees the hang-up and calls
// disconnect itself; a descriptor closed under select could otherwise be
// reused by a new connection and read in its place.
class IEthernetConnection {
 public:
  virtual ~IEthernetConnection() = default;
  // The connected socket, -1 when there is none.
  virtual int getSocket() const = 0;
  // Connects to the configured server; the socket, or -1 on failure. Only
  // called for links that connect out.
  virtual int connectToServer() = 0;
};
