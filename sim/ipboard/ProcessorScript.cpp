/*
 * Turns JSON into prepared answers and hands them out command by command. load parses each entry
 * into a fresh map and puts it in place only when all are good, so a failed load leaves the
 * earlier script in force. next moves through a command's list from call to call and then stays on
 * the last answer. Nothing here locks, so threads that share a script must guard it themselves.
 */
#include "sim/ipboard/ProcessorScript.h"

#include <utility>

#include "common/util/Utilities.h"

namespace zorvix::sim {

ProcessorAnswer ProcessorAnswer::reply(std::string body, int pieces) {
  ProcessorAnswer answer;
  answer.body = std::move(body);
  answer.pieces = pieces;
  return answer;
}

ProcessorAnswer ProcessorAnswer::refuse() {
  ProcessorAnswer answer;
  answer.kind = Kind::kRefuse;
  return answer;
}

ProcessorAnswer ProcessorAnswer::stall() {
  ProcessorAnswer answer;
  answer.kind = Kind::kStall;
  return answer;
}

namespace {

bool readCount(const cJSON* object, const char* key, int min, int max, int& out, std::string& error) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // A missing key is no error and leaves out alone, so the caller's preset value is the default.
  if (!item) return true;
  // The range is tested before the cast, since converting a double that int can't hold is
  // undefined. A value of 2.5 casts to 2, differs and is refused.
  if (!cJSON_IsNumber(item) || item->valuedouble < min || item->valuedouble > max ||
      item->valuedouble != static_cast<double>(static_cast<int>(item->valuedouble))) {
    error = std::string("\"") + key + "\" must be a whole number from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  }
  out = static_cast<int>(item->valuedouble);
  return true;
}

}  // namespace

bool parseProcessorAnswer(const cJSON* item, ProcessorAnswer& out, std::string& error) {
  // Built apart from out, which stays unchanged when parsing fails.
  ProcessorAnswer answer;
  if (cJSON_IsString(item)) {
    const std::string word = item->valuestring;
    if (word == "refuse") {
      answer = ProcessorAnswer::refuse();
    } else if (word == "stall") {
      answer = ProcessorAnswer::stall();
    } else if (word == "fail") {
      // Still an ordinary reply, sent with the default status; only its body reports the failure.
      answer.body = "{\"success\": false}";
    } else {
      error = "'" + word + "' is not one of refuse, stall, fail";
      return false;
    }
    out = answer;
    return true;
  }
  if (!cJSON_IsObject(item)) {
    error = "an answer is \"refuse\", \"stall\", \"fail\" or an object";
    return false;
  }
  if (const cJSON* body = cJSON_GetObjectItemCaseSensitive(item, "body")) {
    // A JSON string is sent as its bare text, so a script can answer with something that is not
    // JSON.
    answer.body = cJSON_IsString(body) ? std::string(body->valuestring) : jsonToString(body);
  }
  if (const cJSON* status = cJSON_GetObjectItemCaseSensitive(item, "status")) {
    if (!cJSON_IsString(status)) {
      error = "\"status\" must be a text";
      return false;
    }
    answer.status = status->valuestring;
  }
  int pause = static_cast<int>(answer.pause.count());
  if (!readCount(item, "pieces", 1, 100000, answer.pieces, error) ||
      !readCount(item, "pause_ms", 0, 600000, pause, error)) {
    return false;
  }
  answer.pause = std::chrono::milliseconds(pause);
  out = answer;
  return true;
}

bool ProcessorScript::load(const cJSON* script, std::string& error) {
  if (!cJSON_IsObject(script)) {
    error = "a script is a JSON object of commands";
    return false;
  }
  std::map<std::string, Sequence> loaded;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, script) {
    Sequence sequence;
    const bool list = cJSON_IsArray(entry);
    // Null for a single answer, so the loop below runs zero times; given an object, it would walk
    // the object's members as if they were answers.
    const cJSON* elements = list ? entry : nullptr;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, elements) {
      ProcessorAnswer answer;
      if (!parseProcessorAnswer(element, answer, error)) {
        error = std::string(entry->string) + ": " + error;
        return false;
      }
      sequence.answers.push_back(answer);
    }
    if (!list) {
      ProcessorAnswer answer;
      if (!parseProcessorAnswer(entry, answer, error)) {
        error = std::string(entry->string) + ": " + error;
        return false;
      }
      sequence.answers.push_back(answer);
    }
    // next needs a last answer to stay on, so an empty list must not reach the map.
    if (sequence.answers.empty()) {
      error = std::string(entry->string) + ": an empty list of answers";
      return false;
    }
    // When the JSON names a command twice, the later entry wins.
    loaded[entry->string] = std::move(sequence);
  }
  answers_ = std::move(loaded);
  return true;
}

bool ProcessorScript::loadText(const std::string& text, std::string& error) {
  CJSONPtr script(cJSON_ParseWithLength(text.data(), text.size()));
  if (!script) {
    error = "the script is not JSON";
    return false;
  }
  return load(script.get(), error);
}

void ProcessorScript::set(const std::string& command, ProcessorAnswer answer) {
  // Drops the rest of the command's old list and starts again at its first answer.
  answers_[command] = Sequence{{std::move(answer)}, 0};
}

ProcessorAnswer ProcessorScript::next(const std::string& command) {
  auto it = answers_.find(command);
  // Commands without an entry share the one "*" list and its position: with answers A and B there,
  // two different unnamed commands get A, then B.
  if (it == answers_.end()) it = answers_.find("*");
  if (it == answers_.end()) return ProcessorAnswer{};
  Sequence& sequence = it->second;
  // With two answers, calls one to four use indexes 0, 1, 1, 1.
  const size_t at = std::min(sequence.used, sequence.answers.size() - 1);
  ++sequence.used;
  return sequence.answers[at];
}

}  // namespace zorvix::sim
