#pragma once
// What the benchmarks of the take road share: a SW-P-08 controller that times
// connect to CONNECTED, the stored salvos of 1,024 crosspoints on the
// simulated FR2 and their timing, and percentiles; the road's processes'
// usage comes from bench/ProcessUsage.h.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "Switchboard/take/testing/RouteDatabaseWriter.h"
#include "bench/ProcessUsage.h"

namespace systemtest {
struct FrameChainOptions;
}  // namespace systemtest

namespace takeroad {

// The value at fraction `p` (0..1) of the sorted values; 0 for none.
double percentile(std::vector<double> values, double p);

// Connects from one controller, one at a time, each to a destination of
// 1..roomSize whose route it changes; with a `rate`, each is sent at its
// turn of that many per second (or as soon as the one before is CONNECTED,
// when that is later). The times of those after the warm-up, in
// milliseconds, and the seconds they took. Empty when the port does not
// open or a CONNECTED does not come.
std::vector<double> timeConnects(int port, int count, int warmup, int roomSize, double rate = 0,
                                 double* seconds = nullptr);

// A room of destinations and sources 1..size ("Out n", "In n") on one
// level (video), each with a port on one device, for the real route
// controller off the frame.
zorvix::testkit::RouteDatabase lineRoom(const std::string& name, int size);

// ---- the whole road on the simulated FR2 ----

constexpr int kSalvoDestinations = 1024;

// The frame room of the system tests with sources and destinations 1-64 on
// the frame's 64 SDI inputs and outputs, destinations 65-1024 on the same
// outputs again, and two stored salvos (ids 0 and 1) of 1,024 crosspoints:
// destination d from the source on frame input (o + (d-1)/64 + 32 id) % 64,
// o = (d-1) % 64, so that no two pairs alike reach the router device.
// The frame has no I/O boards in its slots, so its 64 SDI outputs are all
// the ports there are to give a salvo of 1,024.
zorvix::testkit::RouteDatabase frameBenchRoom();

// The whole road on the simulated frame over frameBenchRoom(), Switchboard
// given `switchboardArgs` besides its bus port.
systemtest::FrameChainOptions frameBenchChain(std::vector<std::string> switchboardArgs = {});

// Stored salvos from a bus client, alternating salvo 0 and 1, `pause`
// apart, after one unmeasured: CMD to CMDRSP 200 in milliseconds. Empty when
// one is not answered 200.
std::vector<double> timeSalvos(int busPort, int count, std::chrono::milliseconds pause = {});


}  // namespace takeroad
