#pragma once
// Owner of a daemon's connection points.
//
// The manager keeps its settings in the container
// "/zelk/etc/active_connectionPoint/<name>ConnectionPointMgr.json", serves the
// bus object "device" (lists of points, server points and device connections,
// and their changes by SET, UPDATE and DEL), hands every message on a device
// path "device.<uniqueID>" to the points, and writes the current incoming
// (server) connections to "/tmp/connections/<name>IncomingClientConnections.json"
// for other programs. A cleanup thread removes incoming points once they are
// disconnected and marked for deletion.
//
// At most `pointLimit` (20) connected server points are held; while that many
// exist every further point is refused.
//
// Locking: the points mutex (not recursive) guards the point map. It is held
// while a message is offered to the points, so a point's handlers must not
// call the manager's locked operations. The cleanup thread only try-locks it
// and skips a pass when it is busy.
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/connection/ConnectionPoint.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/json/AbstractJSONTopLevelContainer.h"

class ConnectionPointCleanupThread;

class AbstractConnectionPointManager : public AbstractJSONTopLevelContainer, public ITolkaInternalProtocolHandler {
 public:
  static constexpr size_t kDefaultPointLimit = 20;
  static constexpr std::chrono::milliseconds kDefaultCleanupPeriod{1000};

  enum class AddOutcome {
    Added,        // the manager owns the point now
    Refused,      // too many connected server points; stopped, still the caller's
    Unsupported,  // not a type of this manager; still the caller's
  };

  AbstractConnectionPointManager(const std::string& name, const std::string& type);
  ~AbstractConnectionPointManager() override;

  // A "connectionPoint" array replaces the configured points: listed points
  // are added or updated, deletable points not listed are removed. Server
  // points and points that are not deletable are left alone. Always 0.
  int loadFromJSON(const cJSON* json) override;
  // {"type", "subtype" (when any), "phy"}.
  cJSON* toJSON() const override;

  virtual bool isSupportedType(const std::string& type) const;
  // Every server point's JSON, or null when there is none.
  virtual cJSON* getServerConnectionPointsJSON() const;
  // The point (owned by the manager) or null.
  virtual ConnectionPoint* findConnectionPoint(const std::string& uniqueID) const;
  // Takes the point when the outcome is Added (a point stored under the same
  // uniqueID is replaced and deleted); otherwise the point stays with the
  // caller, stopped when it was refused.
  virtual AddOutcome addConnectionPoint(std::unique_ptr<ConnectionPoint>& point);
  // A new uniqueID goes to addConnectionPoint (null is returned); a known one
  // updates the existing point, which is returned (the caller keeps the new
  // object). The updated point is stopped when disabled, started when
  // enabled and not connected.
  virtual ConnectionPoint* addOrUpdateConnectionPoint(std::unique_ptr<ConnectionPoint>& point);
  virtual bool startConnectionPoints() = 0;

  // ITolkaInternalProtocolHandler: GET, SET, DEL and UPDATE on "device" and
  // on device paths; true when the message was handled.
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  virtual bool handleGET(TolkInternalMessage& message, MessageList& responses);
  virtual bool handleSET(TolkInternalMessage& message, MessageList& responses);
  virtual bool handleDEL(TolkInternalMessage& message, MessageList& responses);
  virtual bool handleUPDATE(TolkInternalMessage& message, MessageList& responses);
  // Every device of every point.
  virtual cJSON* getDeviceConnectionsJSON(bool brief) const;
  // A point of this manager's kind from its JSON; null when it cannot be
  // made. Derived managers build their point classes here.
  virtual std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json);
  // Every point that is not a server point.
  virtual cJSON* getClientConnectionPointsJSON() const;
  // Checks a "param" object of a SET "device" before anything is applied;
  // false with a reason for the requester when it must be refused.
  virtual bool checkConfiguration(const cJSON* param, std::string& error);

  size_t countConnectedServerPoints() const;
  void markAllForDeletion(int value);
  // Stops the point, removes its devices, announces its deletion and deletes it.
  void removeConnectionPoint(ConnectionPoint* point);
  void removeDeviceFromOtherPoints(const std::string& deviceID, const std::string& pointID);
  // Adds or updates each valid device connection in its point; true when any
  // named a point of this manager.
  bool applyDeviceConnections(const cJSON* array, bool notify);
  // The points of {"connectionPoint": [...]} in a JSON file (a frame path)
  // whose type this manager supports; what was made before an error.
  std::vector<std::unique_ptr<ConnectionPoint>> readConnectionPointsFile(const std::string& path);
  void addConnectionPoints(std::vector<std::unique_ptr<ConnectionPoint>>& points);
  int handleDeviceConnectionDEL(TolkInternalMessage& message);
  // One pass of the cleanup thread.
  void cleanupMarkedConnectionPoints();
  // A point subscribed this device path; a later SET on it that no point
  // takes is answered 480 rather than left without an answer.
  void noteDevicePath(const std::string& deviceID);

  const std::string& getName() const { return name_; }
  const std::string& getType() const { return type_; }
  size_t size() const;
  int getFailedLockCount() const { return failedLockCount_.load(); }
  // "<root>/tmp/connections/<name>IncomingClientConnections.json".
  std::string incomingConnectionsPath() const;

  // ---- settings (tests shorten them) ----
  void setPointLimit(size_t limit) { pointLimit_ = limit; }
  size_t getPointLimit() const { return pointLimit_.load(); }
  void setCleanupPeriod(std::chrono::milliseconds period) { cleanupPeriodMs_ = period.count(); }
  std::chrono::milliseconds getCleanupPeriod() const { return std::chrono::milliseconds(cleanupPeriodMs_.load()); }

  // The body's "objectName" array (top level, or inside "param").
  static const cJSON* objectNames(TolkInternalMessage& message);

 protected:
  // Destroys every point, their threads with them, outside the points' lock.
  // A manager whose points call back into it calls this first in its own
  // destructor, while it is still whole: the base's destructor would leave
  // those threads calling into a half-destroyed manager.
  void destroyConnectionPoints();
  void addSubtype(const std::string& subtype) { subtypes_.push_back(subtype); }
  // Writes the incoming-connections file; with `evenIfEmpty` also when no
  // server point is left.
  void writeIncomingConnections(bool evenIfEmpty);
  void removeConnectionPointLocked(ConnectionPoint* point);
  static std::unique_ptr<TolkInternalMessage> refuse(const TolkInternalMessage& request, const char* objectName,
                                                     const std::string& error);
  bool offerToPoints(const std::string& deviceID, TolkInternalMessage& message, MessageList& responses);

  mutable std::mutex pointsMutex_;
  std::map<std::string, std::unique_ptr<ConnectionPoint>> points_;
  std::vector<std::unique_ptr<ConnectionPointPhy>> phys_;

 private:
  bool makePoints(const cJSON* array, std::vector<std::unique_ptr<ConnectionPoint>>& points, std::string* error);
  void ensureCleanupThread();

  const std::string name_;
  const std::string type_;
  std::vector<std::string> subtypes_;
  std::atomic<int> failedLockCount_{0};
  std::atomic<size_t> pointLimit_{kDefaultPointLimit};
  std::atomic<int64_t> cleanupPeriodMs_{kDefaultCleanupPeriod.count()};

  std::mutex incomingFileMutex_;
  mutable std::mutex devicePathsMutex_;
  std::set<std::string> devicePaths_;

  std::mutex cleanupMutex_;
  std::unique_ptr<ConnectionPointCleanupThread> cleanupThread_;
};
