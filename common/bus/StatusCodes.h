#pragma once
// Status codes carried by RSP and CMDRSP answers on the bus ("statusCode"),
// with the names sent beside them ("statusMsg").

enum StatusCode : int {
  STATUS_UNKNOWN = 0,
  STATUS_OK = 200,
  STATUS_CREATED = 201,
  STATUS_ACCEPTED = 202,
  STATUS_NO_CONTENT = 204,
  STATUS_OK_WITH_INFO = 210,
  STATUS_BAD_REQUEST = 400,
  STATUS_FORBIDDEN = 403,
  STATUS_NOT_FOUND = 404,
  STATUS_METHOD_NOT_ALLOWED = 405,
  STATUS_REQUEST_TIMEOUT = 408,
  STATUS_TOO_MANY_REQUESTS = 429,
  STATUS_CONNECTION_POINT_NOT_FOUND = 480,
  STATUS_CONNECTION_POINT_DISCONNECTED = 481,
  STATUS_DEVICE_NOT_FOUND = 482,
  STATUS_ROUTE_PROTECTED = 490,
  STATUS_RESOURCE_PROTECTED = 491,
  STATUS_BREAKAWAY_ERROR = 492,
  STATUS_NO_RULE = 493,
  STATUS_NO_RESOURCE = 494,
  STATUS_NO_ACCESS = 495,
  STATUS_OUT_OF_RANGE = 496,
};

// The name of a known code ("Not Found" for 404); "" for any other code.
const char* statusCodeName(int code);

// The code itself when it is a known code other than 0, else 0 (unknown).
int toStatusCode(int code);
