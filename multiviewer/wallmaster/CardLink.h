#pragma once
// wallmaster as a card in slot 1 of the card-control software: the menus and
// card parameters (OIDs) bound to the multiviewer's settings, the forwarders
// that switch the apply and cancel buttons off before a press reaches the
// hub, the keepalive, and the card server on TCP 5255.
//
// Values travel only through the hub: a set from the card software becomes
// a line to the daemon's own hub connection (the process's default one), and
// the confirmed line coming back becomes the value message to the software.
#include <cstddef>

struct eventloop;

constexpr int kCardPort = 5255;
// The software revision the card reports (and the daemon logs at start).
constexpr char kMvVersion[] = "1.0 build unknown";
constexpr int kCardAddress = 17;  // slot 1 + 16
// One keepalive every this many timer ticks.
constexpr int kKeepaliveTicks = 251;

// Creates the menus and parameters of slot 1 and publishes the slot. Runs
// once, after register_card_params and before the configuration file is
// loaded; the daemon's own hub client should already be connected.
void build_card_descriptor();

// The card server: once per process (a second call does nothing and
// returns -1). JSON mode, card name "wallmaster"; listens on host:port (port
// 0 takes a free one, see qlp_listen_port). The listening socket, or -1.
int qlp_start(eventloop* loop, const char* host = "0.0.0.0", int port = kCardPort);

// A periodic callback of every timer tick: every 251st call sends
// {"slot":1,"type":"keepalive"} to every card client.
void qlp_keepalive_tick();

// Forwarders of a set from the card software to the hub (the line
// "name=value\n"): plain; the global buttons, which first make 0xA000 and
// 0xB000 read-only; the head buttons, which first make 0x8000 + head and
// 0x9000 + head read-only. 0, or -1 when the line could not be written.
int forward_plain(const char* line, size_t length);
int forward_global_buttons(const char* line, size_t length);
int forward_head_buttons(const char* line, size_t length);

// Forgets the keepalive count and that the card server started, for tests.
void card_link_reset();
