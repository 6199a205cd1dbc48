#include "multiviewer/tilecaster/RouterMessages.h"

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"

namespace tilecaster {

void mv_ctrl_dispatch(bus_link& link, bus_msg_header* header) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(header->body, "param");
  if (!cJSON_IsObject(param)) return;
  if (const cJSON* ready = cJSON_GetObjectItemCaseSensitive(param, "systemReady")) {
    if (!cJSON_IsTrue(ready)) return;
    link.system_ready = true;
    if (link.state == 2) link.state = 3;
    log_msg(4, "Received system ready.\n");
    mv_ctrl_send_all_layouts();
    return;
  }
  if (link.state < 3) return;
  mv_ctrl_router_message(link, header);
}

void mv_ctrl_router_message(bus_link&, bus_msg_header*) {}

}  // namespace tilecaster
