#pragma once
// tablesqueeze run on matrices files under a scratch root, and the texts the
// cases are written in.
#include <string>
#include <utility>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace tablesqueeze::testing {

struct ProgramRun {
  int status;
  std::string output;  // standard output and error
};

inline ProgramRun runTablesqueeze(const zorvix::testkit::ScratchRoot& root, std::vector<std::string> args) {
  zorvix::testkit::ProgramProcess program(root, "tablesqueeze/tablesqueeze", std::move(args));
  const int status = program.waitExit();
  return ProgramRun{status, program.output()};
}

// {"port": <port>, "label": <label>}; the label defaults to the port text.
inline std::string portEntry(const std::string& port, const std::string& label = "") {
  return R"({"port": ")" + port + R"(", "label": ")" + (label.empty() ? port : label) + R"("})";
}

inline std::string matrix(const std::string& name, const std::string& serial, int id,
                          const std::vector<std::string>& ports) {
  std::string text = R"({"name": ")" + name + R"(", "serialnumber": ")" + serial + R"(", "id": )" +
                     std::to_string(id) + R"(, "type": 2, "ports": [)";
  for (size_t i = 0; i < ports.size(); ++i) text += (i ? ", " : "") + ports[i];
  return text + "]}";
}

inline std::string matricesFile(const std::vector<std::string>& matrices) {
  std::string text = R"({"Config": {"version": 8, "Matrices": [)";
  for (size_t i = 0; i < matrices.size(); ++i) text += (i ? ", " : "") + matrices[i];
  return text + "]}}";
}

}  // namespace tablesqueeze::testing
