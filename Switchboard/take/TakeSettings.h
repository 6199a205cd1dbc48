#pragma once
// Settings of take execution. The defaults are the frame's; tests shorten the
// answer wait and benchmarks set the pause.
#include <chrono>

struct TakeSettings {
  // Batches a worker holds, the one it serves included (-w).
  int queueDepth = 2;
  // Workers the pool grows to (-n).
  int maxWorkers = 100;
  // Pause after the tie-line SET before the answers are waited for.
  std::chrono::milliseconds setPause{10};
  // The answer wait: `maxTimeouts` periods that pass without an answer
  // waiting at their end; answers do not renew the count.
  std::chrono::milliseconds answerPeriod{1000};
  int maxTimeouts = 120;
  // A SET whose road was in doubt (sent as the road reopened, or the
  // tie-line service's client came or went after it; see AnswerRoad) is
  // given up when this many answer periods pass without an answer after
  // the doubt arose.
  int reopeningTimeouts = 3;
  // A re-assert of the route status onto crosspoints whose outcome is
  // unknown (see Settler) waits this many answer periods, and is sent again
  // after a pause that doubles from one period up to `reassertMaxPeriods`,
  // or as soon as a client logs in on the bus or the route controller
  // reconnects.
  int reassertTimeouts = 3;
  int reassertMaxPeriods = 30;
};
