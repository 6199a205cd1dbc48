/*
 * Looks up bus status codes in one fixed table. Both public functions go through findStatus(), so
 * a code without a row has an empty name and counts as unknown: 404 gives "Not Found" and stays
 * 404, while 418 gives "" and 0.
 */
#include "common/bus/StatusCodes.h"

namespace {

struct StatusEntry {
  int code;
  const char* name;
};

// A code added to StatusCode needs a row here as well. Without one, statusCodeName() returns ""
// for it and toStatusCode() turns it into STATUS_UNKNOWN.
constexpr StatusEntry kStatusTable[] = {
    {STATUS_UNKNOWN, "Unknown"},
    {STATUS_OK, "OK"},
    {STATUS_CREATED, "Created"},
    {STATUS_ACCEPTED, "Accepted"},
    {STATUS_NO_CONTENT, "No Content"},
    {STATUS_OK_WITH_INFO, "OK With Info"},
    {STATUS_BAD_REQUEST, "Bad Request"},
    {STATUS_FORBIDDEN, "Forbidden"},
    {STATUS_NOT_FOUND, "Not Found"},
    {STATUS_METHOD_NOT_ALLOWED, "Method Not Allowed"},
    {STATUS_REQUEST_TIMEOUT, "Request Timeout"},
    {STATUS_TOO_MANY_REQUESTS, "Too Many Requests"},
    {STATUS_CONNECTION_POINT_NOT_FOUND, "Connection Point Not Found"},
    {STATUS_CONNECTION_POINT_DISCONNECTED, "Connection Point Disconnected"},
    {STATUS_DEVICE_NOT_FOUND, "Device Not Found"},
    {STATUS_ROUTE_PROTECTED, "Route Protected"},
    {STATUS_RESOURCE_PROTECTED, "Resource Protected"},
    {STATUS_BREAKAWAY_ERROR, "Breakaway Error"},
    {STATUS_NO_RULE, "No Rule"},
    {STATUS_NO_RESOURCE, "No Resource"},
    {STATUS_NO_ACCESS, "No Access"},
    {STATUS_OUT_OF_RANGE, "Out of Range"},
};

const StatusEntry* findStatus(int code) {
  for (const auto& e : kStatusTable) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

const char* statusCodeName(int code) {
  const StatusEntry* e = findStatus(code);
  return e ? e->name : "";
}

int toStatusCode(int code) {
  return (code != STATUS_UNKNOWN && findStatus(code)) ? code : STATUS_UNKNOWN;
}
