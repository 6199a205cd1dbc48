#pragma once
// File upload over the card protocol's binary mode: the control software
// announces a file (type 0x40), sends it in 256-byte blocks (0x41) into
// /tmp/uploaded_file.bin, then finishes and polls (0x42). A package (kind 0)
// goes to the upgrade program, whose "Percent:", "Status:" and "Report:"
// lines are relayed one per poll; a configuration (kind 11) is applied line
// by line to the parameters, so the next save keeps it. Type 0x43 answers
// the reboot request. All on the event loop's thread; the upgrade program's
// output is read by the loop.
#include <cstddef>

#include "multiviewer/cardlib/EventComm.h"

struct qlp_msg;

enum qlp_upload_state { UPLOAD_IDLE = 0, UPLOAD_RECEIVING = 2, UPLOAD_RUNNING = 3, UPLOAD_DONE = 4, UPLOAD_FAILED = 5 };

constexpr size_t kQlpUploadMax = 8000000;
constexpr int kQlpUploadPolls = 150;
constexpr const char* kQlpUploadPath = "/tmp/uploaded_file.bin";
constexpr const char* kQlpUpgradeProgram = "/zelk/bin/upgrade_action_sim";

// Each fills the reply into the message's payload and returns its length
// (0: no reply).
int qlp_upload_begin(qlp_msg* m);
int qlp_upload_data(qlp_msg* m);
int qlp_upload_finish(qlp_msg* m, eventloop* loop);
int qlp_reboot_query(int slot, qlp_msg* m);

void upload_output_line(line_reader* reader, char* line, int length);
void upload_output_closed(int fd, void* reader);

// The upgrade program, an absolute path (under the path root), run with the
// file's path and "qlp" as arguments.
void qlp_upload_set_program(const char* path);
int qlp_upload_state();
// Ends an upload in progress (a running program is stopped), for tests.
void qlp_upload_reset();
