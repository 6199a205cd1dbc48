#pragma once
// A stand-in for the multiviewer head controller (tilecaster), which lies
// beyond the frame daemon on the bus: the least of it that zorvixrouter
// talks to.
//
//   - the layout index: every "*.lay" file of the layout folder with its
//     "uuid" (a number, or a text read as C reads an integer literal), sent
//     as NOT "mv" {"param": {"all_layouts": [{"name", "uuid"}, ...]}} in
//     ascending uuid order when connected and on NOT "systemReady";
//   - SET "mv" {"param": {"head_layout": [{"head", "layout_id"}, ...]}}:
//     each entry whose layout is in the index is "activated" and reported
//     as NOT "mv" {"param": {"layoutChange": {...}}}, built from the file;
//     every SET "mv" is printed ("tilecaster: SET mv <body>").
//
// The report is the head controller's own (its PiP numbering and audio bars
// from the layout). What the head controller takes from its head records,
// which wallmaster fills on the frame, these files carry beside the
// format's members:
//   top level   "audio_setting" (number, 0 when absent): the head's audio
//               monitor setting
//   per "pip"   "mode" ("normal", "source", "follow") with "source" or
//               "dest" (numbers): the head's entry for the PiP's "num";
//               none when absent
#include <map>
#include <mutex>
#include <string>

#include "common/client/TolkInternalClient.h"
#include "multiviewer/tilecaster/Heads.h"

struct TilecasterSettings {
  std::string layoutDir;
  int connID = 6;
};

// The layoutChange member for `head` showing the layout file `name` (its
// parsed root); null when `root` is no object or no layout the head
// controller would show.
cJSON* buildLayoutChange(const std::string& head, const std::string& name, const cJSON* root);
// The head record's side of a layout file: its PiP entries (kHeadPips of
// them, indexed by layout PiP number - 1) and its audio monitor setting.
void headPipSources(const cJSON* root, tilecaster::pip_source* sources);
int headAudioSetting(const cJSON* root);

class TilecasterService : public TolkInternalClient {
 public:
  TilecasterService(const std::string& host, int port, TilecasterSettings settings);
  ~TilecasterService() override;

  int getConnID() const override { return settings_.connID; }
  int onMessage(TolkInternalMessage& message) override;
  // Prints the ready line and sends the layout index.
  void onConnectionStateChanged(int state, const std::string& reason) override;

  // Reads the layout folder again; the number of layouts indexed.
  size_t scanLayouts();

 private:
  void sendLayoutIndex();
  void handleHeadLayouts(const cJSON* list);

  const TilecasterSettings settings_;
  std::mutex indexLock_;
  std::map<int, std::string> index_;  // uuid -> file name
};
