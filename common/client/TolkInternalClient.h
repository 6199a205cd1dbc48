#pragma once
// The threaded bus client of the daemons built on the shared control library.
//
// It holds one TCP connection to the dispatcher and, on every connect, sends
// the login and then the subscription list, so a dispatcher restart costs the
// daemon nothing but the messages in flight. Two threads serve it:
//
//   receive thread  reads raw bytes into a queue of fixed cells, keeps the link
//                   alive and reconnects every reconnect period when it drops;
//   queue thread    parses the queued bytes into messages and hands every one
//                   to onMessage(), so all message handling of a daemon runs on
//                   this one thread.
//
// Hand-overs are batched: the receive thread reads what the socket holds
// (several cells when one does not take it all) and queues it in one go,
// waking the queue thread only when that thread sleeps; a busy queue thread
// finds the cells on its next pass, and every pass takes all that is queued
// (up to the pass bounds). A burst of messages thus costs one wake-up, not
// one per message, while their order and the one handling thread stay.
//
// Any thread may send; sends are serialised by the send mutex.
//
// Lifetime: connect() starts the threads, close() (or disconnect()) stops and
// joins them and returns promptly even while the receive thread is blocked.
// The threads call virtual operations of the client, so a subclass calls
// close() in its own destructor, before its members go away.
//
// Periods and time-outs are settings so that tests can shorten them:
//   reconnect period  1 s   wait between connect attempts;
//   receive time-out  off   when set, silence of that length counts one
//                           time-out; the 5th to 9th in a row each send a
//                           keepalive request, the 10th drops the connection;
//   keepalive period  21 s  data arriving later than this after the previous
//                           keepalive request sends a new one;
//   unreachable report 60 s while no attempt reaches the bus, how often
//                           that is said again (BusReachReport).
//
// A bus that cannot be reached is said at the first failed attempt, with
// where it was looked for, then at the report period, and its return once;
// nothing is said while connected.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ConnectionPointPhy;

#include "common/bus/TolkInternalMessage.h"
#include "common/bus/TolkInternalStreamParser.h"
#include "common/client/BusReachReport.h"
#include "common/client/ITolkInternalClient.h"
#include "common/thread/MyMutexClass.h"
#include "common/thread/MyThreadClass.h"

class TolkInternalClient;

// {"moduleReady": {"name": name, "connID": connID, "ready": ready}}: the
// readiness every bus client announces and answers GETs for.
CJSONPtr buildModuleReadyParam(const std::string& name, int connID, bool ready);

// Moves raw bytes from the socket into the receive queue, keeps the link
// alive and reconnects.
class TolkInternalClientRxThread : public MyThreadClass {
 public:
  explicit TolkInternalClientRxThread(TolkInternalClient& client);
  void InternalThreadEntry() override;

  int timeoutCount = 0;  // receive time-outs in a row
  // The receive time-out last set on a socket (SO_RCVTIMEO), and which.
  int timeoutFd = -1;
  int64_t appliedTimeoutMs = -1;

 private:
  TolkInternalClient& client_;
};

// Parses the queued bytes and delivers the messages.
class TolkInternalClientMsgQThread : public MyThreadClass {
 public:
  explicit TolkInternalClientMsgQThread(TolkInternalClient& client);
  void InternalThreadEntry() override;

 private:
  TolkInternalClient& client_;
};

class TolkInternalClient : public ITolkInternalClient {
 public:
  static constexpr size_t kCellBytes = 15360;
  static constexpr unsigned kDefaultSendRetries = 100;
  static constexpr size_t kMaxBatchBytes = 10 * 1024 * 1024;
  static constexpr unsigned kCellsPerPass = 100;
  // Reads the receive thread makes before it hands what it read over.
  static constexpr unsigned kReadsPerHandOver = 16;

  // What the receive thread has done since the client was made: reads
  // (cells queued), bytes, and how often it had to wake the queue thread.
  struct ReceiveCounts {
    uint64_t reads = 0;
    uint64_t bytes = 0;
    uint64_t wakeups = 0;
  };

  // Receives each batch of messages the parser completes; the default offers
  // them in order to onMessage() and ORs the results.
  using MessageCallback = std::function<int(std::vector<TolkInternalMessage>&)>;

  TolkInternalClient(const std::string& host, int port, const std::string& name,
                     unsigned sendRetries = kDefaultSendRetries);
  ~TolkInternalClient() override;

  TolkInternalClient(const TolkInternalClient&) = delete;
  TolkInternalClient& operator=(const TolkInternalClient&) = delete;

  // Stamps the header's src with getConnID() and sends the message.
  int sendMessage(TolkInternalMessage& message) override;
  // Messages this thread sends between holdSends() and releaseSends() are
  // kept and written together, in order, at the release (one write for the
  // dispatcher to read instead of one each); a message another thread sends
  // meanwhile writes them ahead of itself, and a lost connection drops them.
  // One thread holds at a time: a hold while another thread holds is none.
  void holdSends() override;
  void releaseSends() override;
  // addSubscription(), and when the path is new, a subscription list holding
  // that one path.
  void subscribe(const std::string& path) override;
  int receiveMessage(TolkInternalMessage& message) override { return onMessage(message); }

  virtual std::string getName() const { return name_; }
  // State 0 ("disconnect"), then close().
  virtual void disconnect();
  virtual int getConnID() const = 0;
  virtual bool isReady() const { return true; }
  virtual bool isConnected() const { return connectionState_.load() == 1; }
  // Answers GET "system" asking for "moduleReady"; returns 0.
  virtual int onMessage(TolkInternalMessage& message);
  virtual void onConnectionStateChanged(int state, const std::string& reason) {}
  // {"login": {"name", "connID", "version": 1}}, and "password" when one is set.
  virtual CJSONPtr getLoginParam();
  // Stores the state, then onConnectionStateChanged().
  virtual void setConnectionState(int state, const std::string& reason);

  // One connection attempt, then makes sure both threads run. 0 when
  // connected, -1 when not (the receive thread then keeps trying).
  int connect();
  // Starts the threads without an attempt of its own: the receive thread
  // connects, so the caller never waits for a host that does not answer.
  void connectInBackground();

  // Sends the message's frame as its header stands. 0 when it was written
  // whole; -1 when not connected, when the socket fails, or when it stays
  // full for the retry budget (10 pauses of 100 us per retry).
  int sendConstMessage(const TolkInternalMessage& message);

  int sendLogin();
  int sendSubscribeList(const std::vector<std::string>& paths);

  // Subscription list kept for every connect; neither sends anything.
  bool addSubscription(const std::string& path);
  void removeSubscription(const std::string& path);
  std::vector<std::string> getSubscriptions() const;

  // Announces readiness once (NOT "system" {"param": {"moduleReady": ...}}).
  void setModuleReady();
  bool isModuleReady() const { return moduleReady_.load(); }

  // Stops and joins both threads and closes the socket. Not to be called
  // from a message handler (the queue thread cannot join itself).
  void close();
  // Blocks until the client's threads have been stopped by close().
  void waitTillComplete();

  // Replaces the delivery of parsed batches; an empty function restores the
  // default.
  void setMessageCallback(MessageCallback callback);

  // Off by default. When on, a read that finds the queue thread asleep with
  // nothing queued is parsed and handled on the receive thread itself: one
  // wake-up per read instead of two. Messages are still handled one at a
  // time and in the order they came; a read that finds the queue busy is
  // queued as before. Only for clients whose handlers never wait for a bus
  // answer and never call close(), since the socket is not read while a
  // handler runs there.
  void setHandleOnReceiveThread(bool on) { handleOnReceive_ = on; }

  // ---- settings ----
  void setReconnectPeriod(std::chrono::microseconds period) { reconnectPeriodUs_ = period.count(); }
  std::chrono::microseconds getReconnectPeriod() const {
    return std::chrono::microseconds(reconnectPeriodUs_.load());
  }
  // Zero: receives block until data or hang-up, no time-outs are counted.
  void setReceiveTimeout(std::chrono::milliseconds timeout) { receiveTimeoutMs_ = timeout.count(); }
  void setKeepalivePeriod(std::chrono::microseconds period) { keepalivePeriodUs_ = period.count(); }
  void setReceiveAll(bool receiveAll) { receiveAll_ = receiveAll; }
  // Before connect().
  void setUnreachableReportPeriod(std::chrono::milliseconds period) { reachReport_.setReportPeriod(period); }
  void setDescription(const std::string& description);
  std::string getDescription() const;
  // The password the dispatcher asks for, given in every login (read with
  // readPasswordFile, common/client/BusPassword.h); none by default.
  void setPassword(std::optional<std::string> password);

  // The dispatcher to connect to. A change takes effect at the next
  // connection attempt; the current connection, if any, is kept.
  void setServer(const std::string& host, int port);
  // The dispatcher named by a TCP phy (its address and port); false, and
  // nothing changed, for a phy of any other type.
  bool setServerFromPhy(const ConnectionPointPhy& phy);
  std::string getHost() const;
  int getPort() const;
  // The connection's descriptor, -1 when there is none.
  int getSocket() const { return socket_.load(); }
  ReceiveCounts receiveCounts() const;

 private:
  friend class TolkInternalClientRxThread;
  friend class TolkInternalClientMsgQThread;

  // A receive-queue cell: raw bytes of one read, or a marker that a new
  // connection starts here (the parser must forget any partial frame).
  struct Cell {
    uint32_t count = 0;
    bool connectionStart = false;
    char data[kCellBytes];
  };

  int attemptConnection();
  void startThreads();
  std::unique_ptr<TolkInternalMessage> makeLoginMessage();
  std::unique_ptr<TolkInternalMessage> makeSubscribeListMessage(const std::vector<std::string>& paths) const;
  // Closes the connection's socket; with `expected`, only when it is still that one.
  void closeSocket(int expected = -1);
  void receivePass(TolkInternalClientRxThread& thread,
                   std::chrono::steady_clock::time_point& lastKeepalive);
  void sendKeepalive();
  // Sets the receive time-out on the socket when it is new or the setting changed.
  void applyReceiveTimeout(TolkInternalClientRxThread& thread, int fd);
  bool queuePass(TolkInternalClientMsgQThread& thread, std::vector<char>& batch);
  // Appends the cells in order (emptying `cells`) and wakes the queue
  // thread when it sleeps.
  void pushCells(std::vector<std::unique_ptr<Cell>>& cells);
  // With handling on the receive thread: parses and handles `cells` there
  // (emptying them) when the queue thread sleeps with nothing queued; false,
  // cells untouched, when they must be queued.
  bool handleOnReceiveThread(std::vector<std::unique_ptr<Cell>>& cells);
  int deliver(std::vector<TolkInternalMessage>& messages);
  // Sleeps up to `period`, returning early (true) when close() asks the
  // threads to stop.
  bool waitForStop(std::chrono::microseconds period);
  void drainWakePipe();

  // Guards host_ and port_, which a client configured over the bus may change.
  mutable std::mutex serverMutex_;
  std::string host_;
  int port_;
  const std::string name_;
  const unsigned sendRetries_;
  // Writes the frames whole (see sendConstMessage), under the send lock.
  int writeFrameLocked(int fd, const std::string& frame);

  std::atomic<int64_t> reconnectPeriodUs_{1000000};
  std::atomic<int64_t> receiveTimeoutMs_{0};
  std::atomic<int64_t> keepalivePeriodUs_{21000000};
  std::atomic<bool> receiveAll_{false};

  std::atomic<int> socket_{-1};
  std::atomic<int> connectionState_{0};
  std::atomic<bool> moduleReady_{false};

  // Guards connection attempts (the first from the caller of connect(), the
  // later ones from the receive thread), and reachReport_.
  std::mutex connectMutex_;
  BusReachReport reachReport_;
  // Serialises every send and every change of the socket descriptor.
  MyMutexClass sendMutex_;
  // Under sendMutex_: the holding thread, its nesting and its kept frames.
  std::thread::id holder_;
  int holdDepth_ = 0;
  std::string held_;

  mutable std::mutex subscriptionsMutex_;
  std::vector<std::string> subscriptions_;

  mutable std::mutex descriptionMutex_;
  std::string description_;
  std::optional<std::string> password_;  // guarded by descriptionMutex_

  mutable std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<std::unique_ptr<Cell>> receiveQueue_;
  bool queueWaiting_ = false;  // the queue thread sleeps on queueReady_
  // The receive thread is handling a read itself: the queue thread leaves
  // the parser alone until it is done.
  bool receiverHandling_ = false;
  std::atomic<bool> handleOnReceive_{false};
  ReceiveCounts counts_;
  std::vector<std::unique_ptr<Cell>> readCells_;  // receive thread only
  unsigned drainedCells_ = 0;                      // queue thread only

  // The queue thread's, or the receive thread's while receiverHandling_.
  TolkInternalStreamParser parser_;
  std::mutex callbackMutex_;
  MessageCallback callback_;

  // Threads and their stop signal: close() writes to the pipe, which wakes
  // every wait of the receive thread (connect, receive, reconnect period).
  std::mutex lifecycleMutex_;
  std::condition_variable stopped_;
  std::unique_ptr<TolkInternalClientRxThread> rxThread_;
  std::unique_ptr<TolkInternalClientMsgQThread> msgQThread_;
  int wakePipe_[2] = {-1, -1};
};
