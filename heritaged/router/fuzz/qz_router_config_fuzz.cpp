// Any bytes as a QZ router's GDP configuration page (the first byte picks the
// model): the configuration reads without reading past the page, keeps every
// matrix's numbers in the range QZ packets carry, and a status report or a
// switch request built afterwards stays inside its matrix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/protocol/QZPacket.h"
#include "heritaged/router/QZRouter.h"
#include "platform/Log.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  static const struct {
    int family, type;
    const char* name;
  } kModels[] = {{9807, 2005, "QZ-3G64"}, {9807, 900, "QZ-A8"}, {2700, 2500, ""}, {9807, 2005, "QZ-3G164"}};
  const auto& model = kModels[data[0] % 4];
  GDPDeviceInfo info;
  info.serial = "FUZZ000001";
  info.familyNumber = model.family;
  info.deviceTypeNumber = model.type;
  info.deviceTypeName = model.name;
  DeviceConnectionDetails details;
  QZRouter router(details, info);
  router.setOnline(true);

  auto* copy = static_cast<uint8_t*>(std::malloc(size - 1 > 0 ? size - 1 : 1));
  if (size > 1) std::memcpy(copy, data + 1, size - 1);
  std::unique_ptr<gdpdatasupport::GDPPage> page = gdpdatasupport::GDPDeviceData::parsePage(copy, size - 1);
  std::free(copy);
  router.applyConfigurationPage(*page);

  for (const MatrixInfo& matrix : router.matrices()) {
    check(matrix.firstOutput >= 0 && matrix.firstOutput <= 0xFFFF);
    check(matrix.firstInput >= 0 && matrix.firstInput <= 0xFFFF);
    check(matrix.numPartitions >= 0);
    const DeviceParam last(ParamOID(info.serial, QZRouter::outputParamName(matrix, 1)),
                           ParamStringValue(router.inputParamValue(matrix, matrix.numInputs)));
    if (auto request = router.buildSwitchRequest(last)) {
      check(request->out == matrix.firstOutput && request->in == matrix.firstInput + matrix.numInputs - 1);
    }
  }
  // A report on every level for the last byte's output: only an output inside
  // a matrix may change.
  auto report = std::make_shared<QZSwitchPacket>();
  report->setStatusResponse(false, data[size - 1] * 3, data[size - 1], 0xFFFFFFFFu, 0, 255);
  router.handleQZPacket({report});
  for (const MatrixInfo& matrix : router.matrices()) {
    for (int32_t out = 0; out < matrix.numOutputs; ++out) {
      const int32_t source = router.getCrosspoint(matrix.type, out);
      check(source >= -1 && source < matrix.numInputs);
    }
  }
  return 0;
}
