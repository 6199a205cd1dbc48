#pragma once
// An object that is a whole JSON file:
//
//   { "version": <number>, "<getObjectName()>": <toJSON()> }
//
// Saving writes "<file>.new", flushes it to disk, moves the current file to
// "<file>.old" and the new one into place, so that at every moment either the
// file or its ".old" copy holds a complete earlier version. Loading reads the
// file, or the ".old" copy when the file is missing or does not parse.
//
// Paths are frame paths, opened under the path root. Not thread-safe: the
// owner serialises saves and loads of one container.
#include <cjson/cJSON.h>

#include <string>

#include "common/json/AbstractJSONBackedData.h"
#include "common/util/Utilities.h"

class AbstractJSONTopLevelContainer : public AbstractJSONBackedData {
 public:
  // The file is "<name>.json", or "<directory>/<name>.json"; the directory is
  // created on save when missing.
  explicit AbstractJSONTopLevelContainer(const std::string& name);
  AbstractJSONTopLevelContainer(const std::string& name, const std::string& directory);

  // The key of the content in the file.
  virtual std::string getObjectName() const = 0;

  // Writes the container to `path` (see above); the ".old" copy is kept when
  // keepOld is set. 0 on success, -1 after logging the failure; a failed save
  // leaves the previous file (or its ".old" copy) in place.
  virtual int save(const std::string& path, bool keepOld);
  // save(filePath, keepOld); nothing to do without a file path.
  virtual int save(bool keepOld);
  // Gives the container its default content; nothing in the base.
  virtual void setDefaults() {}
  // Reads filePath: loadFromJSON's result for the content, or -1 (logged)
  // when there is no readable file or no content; the version is taken from
  // the file even then.
  virtual int load();

  const std::string& getFilePath() const { return filePath; }
  const std::string& getDirectory() const { return directory; }
  double getVersion() const { return version; }
  void setVersion(double v) { version = v; }
  bool getLoadFromDisk() const { return loadFromDisk; }
  // When cleared, load() reads no file and fails.
  void setLoadFromDisk(bool v) { loadFromDisk = v; }

 protected:
  int writeFile(const std::string& path, const cJSON* root, bool keepOld);
  // The parsed file, or of its ".old" copy; null when neither gives a tree.
  CJSONPtr readFile(const std::string& path);

  std::string directory;  // empty when the file has no folder of its own
  std::string filePath;
  double version = 0;
  bool loadFromDisk = true;
};
