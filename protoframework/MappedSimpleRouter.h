#pragma once
// An external router shown as a device ("3rdparty" family, type "matrix")
// behind a protocol link. Its matrices come from the details text
// ({"matrix": [MatrixInfo, ...]}, at most one per port type: a later matrix
// of a type already held is dropped); it keeps the current source of every
// matrix output and maps the system's device parameters to the external
// router's 0-based, router-wide output and input numbers:
//
//   output n of a matrix of type T   "slot1.out[n].T.ch1"     (n from 1)
//   input n, as a parameter value    "<uniqueID>.slot1.in[n].T.ch1"
//
// Numbers past the matrix give "outputOOR" / "inputOOR"; an output with no
// source is reported as input 0.
//
// Thread safety: the matrices are guarded by one mutex. Protocol receive
// threads set crosspoints and announce them while the bus thread asks for
// switches; every accessor returns copies.
#include <cjson/cJSON.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/connection/ConnectedDevice.h"
#include "common/router/Matrix.h"

class MappedSimpleRouter : public ConnectedRouter {
 public:
  // A matrix output within the router: the matrix's type and description,
  // and the router-wide output (-1 when the port is outside the matrix).
  struct MatrixOutput {
    bool found = false;
    MatrixInfo matrix;
    int32_t output = -1;
  };
  // One changed output: the matrix's type and the output's index in it.
  using StatusChange = std::pair<std::string, int32_t>;

  explicit MappedSimpleRouter(const DeviceConnectionDetails& details);

  // The device part, then every readable element of the object's "matrix"
  // array is added.
  int loadFromJSON(const cJSON* json) override;
  // Replaces the details and rebuilds the matrices from them.
  void setDetails(const DeviceConnectionDetails& details) override;
  // Full: {"frame": buildFrame, "matrix": [...]}; brief: without "frame".
  cJSON* getDetailsJSON(bool brief) const override { return frameJSON(brief ? 1 : 0); }
  // One slot "slot1" holding, per matrix in type order, in[1..numInputs]
  // then out[1..numOutputs], all of the matrix's type with channel "ch1".
  Frame buildFrame() const override;
  // {"frame" (only when `flag` is 0), "matrix": [each matrix, type order]}.
  virtual cJSON* frameJSON(int flag) const;
  // Announces the changed outputs with their current sources as NOT
  // "device.<uniqueID>" {"param": {...}}; the bus client's send result, or
  // -1 when there is nothing to send or no client.
  virtual int sendStatusChange(const std::vector<StatusChange>& changes);

  // Empties the matrices and reads them from the details text again.
  void rebuildMatrices();
  // The matrix and router-wide output a parameter name addresses.
  MatrixOutput matrixOutputFromOID(const ParamOID& oid) const;
  // The router-wide input a parameter value names, -1 when none.
  int32_t inputIndexFromValue(const std::string& value) const;
  // Records `input` (-1: none) as the source of output `index` of the
  // matrix of `type`; false when there is no such output or nothing changed.
  bool setCrosspoint(const std::string& type, int32_t index, int32_t input);
  // The source of output `index` of the matrix of `type`; -1 when none.
  int32_t getCrosspoint(const std::string& type, int32_t index) const;
  // Copies of the matrix descriptions, in type order.
  std::vector<MatrixInfo> matrices() const;

  // The parameter name of output `n` (1-based) of a matrix, and the value
  // naming its input `n`.
  static std::string outputParamName(const MatrixInfo& matrix, int64_t n);
  std::string inputParamValue(const MatrixInfo& matrix, int64_t n) const;

 protected:
  // Adds the matrix unless its type is held or its sizes are unusable.
  void addMatrix(Matrix matrix);
  // Runs `change` on the matrix of `type` under the matrices' lock (it must
  // not call back into the router); false when there is no such matrix.
  bool updateMatrix(const std::string& type, const std::function<void(Matrix&)>& change);
  // Drops every matrix.
  void clearMatrices();

 private:

  mutable std::mutex matricesMutex_;
  std::map<std::string, Matrix> matrices_;
};
