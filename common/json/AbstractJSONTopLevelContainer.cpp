/*
 * Turns an object into a versioned JSON file and back, on top of the toJSON(), loadFromJSON() and
 * getObjectName() of a subclass. A save goes from save() to writeFile(), which renders the tree,
 * writes it beside the target and swaps it in by two renames. A load goes from load() through
 * readFile() to readTree(), which sorts failures so that the older copy can stand in. Members and
 * log lines keep the frame form of a path; rootedPath() turns it into a host path before the file
 * system is touched.
 */
#include "common/json/AbstractJSONTopLevelContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace {

// kMissing and kUnusable both send readFile() to the ".old" copy, but they are logged differently.
enum class ReadResult { kOk, kMissing, kUnusable };

}  // namespace

// directory stays empty here, so writeFile() creates no folder.
AbstractJSONTopLevelContainer::AbstractJSONTopLevelContainer(const std::string& name)
    : filePath(name + ".json") {}

AbstractJSONTopLevelContainer::AbstractJSONTopLevelContainer(const std::string& name,
                                                             const std::string& dir)
    : directory(dir), filePath(dir + "/" + name + ".json") {}

// Both constructors give a path, so the early success applies just when a subclass has cleared
// filePath.
int AbstractJSONTopLevelContainer::save(bool keepOld) {
  if (filePath.empty()) return 0;
  return save(filePath, keepOld);
}

// From toJSON() until the content is attached there are two separate trees: root is freed through
// CJSONPtr, while content is a bare pointer that an early return has to delete itself. The error
// exits in this method come before any file is touched.
int AbstractJSONTopLevelContainer::save(const std::string& path, bool keepOld) {
  const std::string objectName = getObjectName();
  CJSONPtr root(cJSON_CreateObject());
  if (!root) {
    zlog(LOG_USER | LOG_CRIT,
         "%s container SAVE FAILED: could not alloc root JSON object for \"%s\".\n",
         objectName.c_str(), path.c_str());
    return -1;
  }
  cJSON* content = toJSON();
  if (!content) {
    zlog(LOG_USER | LOG_CRIT, "%s container SAVE FAILED: could not alloc JSON object for \"%s\".\n",
         objectName.c_str(), path.c_str());
    return -1;
  }
  if (!cJSON_AddNumberToObject(root.get(), "version", version)) {
    // Not yet part of root, so freeing root would not free it.
    cJSON_Delete(content);
    zlog(LOG_USER | LOG_CRIT,
         "%s container SAVE FAILED: could not alloc root JSON object for \"%s\".\n",
         objectName.c_str(), path.c_str());
    return -1;
  }
  // From here root owns content, and freeing root frees both.
  cJSON_AddItemToObject(root.get(), objectName.c_str(), content);
  return writeFile(path, root.get(), keepOld);
}

int AbstractJSONTopLevelContainer::writeFile(const std::string& path, const cJSON* root,
                                             bool keepOld) {
  const std::string objectName = getObjectName();
  // The folder tested is the container's own, even when save() was given another path. mkdir makes
  // one level, so the parent has to exist.
  if (!directory.empty()) {
    const std::string hostDir = zorvix::rootedPath(directory);
    struct stat st;
    if (::stat(hostDir.c_str(), &st) != 0) ::mkdir(hostDir.c_str(), 0755);
  }

  const std::string newPath = path + ".new";
  const std::string oldPath = path + ".old";
  const std::string hostFile = zorvix::rootedPath(path);
  const std::string hostNew = zorvix::rootedPath(newPath);
  const std::string hostOld = zorvix::rootedPath(oldPath);
  struct stat st;
  // Noted before any rename: a first save has nothing to move to ".old", and a missing source
  // would make that rename fail.
  const bool existed = ::stat(hostFile.c_str(), &st) == 0;

  char* text = cJSON_Print(root);
  if (!text) {
    zlog(LOG_USER | LOG_CRIT, "%s container could not alloc memory to render \"%s\".\n",
         objectName.c_str(), path.c_str());
    return -1;
  }

  // The data must be on disk before the rename makes it the file: otherwise a
  // power cut can leave a renamed but empty file and no good copy.
  const zorvix::FileWrite result = zorvix::writeWholeFile(hostNew, text);
  // Kept at once, because cJSON_free and the logging calls may change errno before it is printed.
  const int err = errno;
  cJSON_free(text);
  if (result == zorvix::FileWrite::kOpenFailed) {
    zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", path.c_str());
    return -1;
  }
  if (result != zorvix::FileWrite::kWritten) {
    zlog(LOG_USER | LOG_CRIT, "%s container could not write \"%s\" (%d).\n", objectName.c_str(),
         newPath.c_str(), err);
    return -1;
  }

  // rename replaces an existing ".old" in one step. If the second rename then fails, the target
  // name is gone but ".old" holds the last content, which readFile() falls back to.
  if (existed && ::rename(hostFile.c_str(), hostOld.c_str()) != 0) {
    zlog(LOG_USER | LOG_CRIT,
         "%s container could not overwrite prev: rename \"%s -> %s\" failed (%d).\n",
         objectName.c_str(), path.c_str(), oldPath.c_str(), errno);
    return -1;
  }
  if (::rename(hostNew.c_str(), hostFile.c_str()) != 0) {
    zlog(LOG_USER | LOG_CRIT,
         "%s container could not overwrite current: rename \"%s -> %s\" failed (%d).\n",
         objectName.c_str(), newPath.c_str(), path.c_str(), errno);
    return -1;
  }
  // The renames change the folder, not the file's data, so the folder needs a flush of its own. It
  // comes before the unlink so that the older copy is not removed first.
  zorvix::syncParentDirectory(hostFile);

  // A first save leaves no ".old" to remove, so ENOENT is not a failure.
  if (!keepOld && ::unlink(hostOld.c_str()) != 0 && errno != ENOENT) {
    zlog(LOG_USER | LOG_CRIT, "%s container could not remove \"%s\" (%d).\n", objectName.c_str(),
         oldPath.c_str(), errno);
    return -1;
  }
  return 0;
}

namespace {

// Reads and parses one file. kMissing when it cannot be opened; kUnusable
// (logged) when it cannot be read or is not JSON.
ReadResult readTree(const std::string& path, CJSONPtr& tree) {
  const std::string host = zorvix::rootedPath(path);
  const std::optional<std::string> text = zorvix::readWholeFile(host);
  if (!text) {
    // stat() below can overwrite errno, so the cause of the failed read is kept first.
    const int err = errno;
    // A daemon must not die on one oversized or damaged file.
    if (err == ENOMEM) {
      zlog(LOG_CRIT, "Memory error loading %s from disk: %s\n", path.c_str(), std::strerror(ENOMEM));
      return ReadResult::kUnusable;
    }
    struct stat st;
    // A file that exists but may not be opened counts as missing too, hence the test for EACCES.
    if (::stat(host.c_str(), &st) != 0 || err == EACCES) return ReadResult::kMissing;
    zlog(LOG_CRIT, "Reading error loading %s from disk: %s\n", path.c_str(), std::strerror(err));
    return ReadResult::kUnusable;
  }
  cJSON* parsed = cJSON_ParseWithLength(text->data(), text->size());
  if (!parsed) return ReadResult::kUnusable;
  // tree is set on success alone; after any other result it is still what the caller passed in,
  // which is an empty pointer in readFile().
  tree.reset(parsed);
  return ReadResult::kOk;
}

}  // namespace

// Hands the same tree to readTree() up to twice, first for the file and then for the older copy.
// The older copy is read where it lies and is not renamed back.
CJSONPtr AbstractJSONTopLevelContainer::readFile(const std::string& path) {
  const std::string objectName = getObjectName();
  CJSONPtr tree;
  if (!loadFromDisk) {
    zlog(LOG_USER | LOG_WARNING, "%s - Skipping load from disk. Empty set used.\n",
         objectName.c_str());
    return tree;
  }
  const std::string oldPath = path + ".old";
  switch (readTree(path, tree)) {
    case ReadResult::kOk:
      return tree;
    case ReadResult::kMissing:
      if (readTree(oldPath, tree) == ReadResult::kMissing) {
        zlog(LOG_USER | LOG_CRIT, "%s container could not open \"%s\". Empty set used.\n",
             objectName.c_str(), path.c_str());
        return tree;
      }
      zlog(LOG_USER | LOG_CRIT, "%s container could not open \"%s\". previous copy used.\n",
           objectName.c_str(), path.c_str());
      return tree;
    case ReadResult::kUnusable:
      // A file cut short or damaged is a lost save: the ".old" copy, when
      // there is one, is the last good content.
      if (readTree(oldPath, tree) != ReadResult::kOk) return tree;
      zlog(LOG_USER | LOG_CRIT, "%s container found no valid JSON in \"%s\". previous copy used.\n",
           objectName.c_str(), path.c_str());
      return tree;
  }
  return tree;
}

// A missing or non-numeric "version" keeps the current value and does not stop the load: a file
// with just the content key still loads, with version 0 on a fresh container.
int AbstractJSONTopLevelContainer::load() {
  CJSONPtr root = readFile(filePath);
  if (!root) {
    zlog(LOG_ERR, "Not a valid JSON file: %s\n", filePath.c_str());
    return -1;
  }
  const cJSON* fileVersion = cJSON_GetObjectItemCaseSensitive(root.get(), "version");
  if (cJSON_IsNumber(fileVersion)) version = fileVersion->valuedouble;
  const std::string objectName = getObjectName();
  const cJSON* content = cJSON_GetObjectItemCaseSensitive(root.get(), objectName.c_str());
  if (!content) {
    zlog(LOG_ERR, "Error decoding JSON object, path:%s, objectName:%s\n", filePath.c_str(),
         objectName.c_str());
    return -1;
  }
  return loadFromJSON(content);
}
