/*
 * Polls the link from its own thread: start-up packets first, then a QJ per interval while active,
 * and pollTick each interval whether active or not. end shares mutex_ with the wait, so a stop is
 * not missed and cuts the interval short.
 */
#include "protobridge/gvg/GVGNativeXPointPollThread.h"

#include "protobridge/gvg/GVGNativeConnection.h"

GVGNativeXPointPollThread::GVGNativeXPointPollThread(GVGNativeConnection& connection,
                                                     std::chrono::milliseconds interval)
    : MyThreadClass("GVGNativeXPointPollThread"), connection_(connection), interval_(interval) {}

void GVGNativeXPointPollThread::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MyThreadClass::end();
  }
  wake_.notify_all();
}

void GVGNativeXPointPollThread::InternalThreadEntry() {
  while (isRunning()) {
    if (!started_) {
      // BK is tried again each interval until the link takes it. The QJ after it may be refused,
      // as a serial link does while another is in flight.
      started_ = connection_.sendPacket(GVGNativePacket(gvg::BK, GVGNativePacket::kCommand, "D"));
      connection_.sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, ""));
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, interval_, [this] { return !isRunning(); });
    }
    if (!isRunning()) break;
    if (active_) connection_.sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, ""));
    connection_.pollTick();
  }
}
