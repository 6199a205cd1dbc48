#pragma once
// tilecaster's entry: process settings, command line, start-up in its fixed
// order, and the 200 ms tick that keeps the bus link (and the hub) up and
// steps the clocks.
//
// It is started by wallmaster with wallmaster's argument vector: it takes
// its own options ("bo:r:l:u") and the card programs' shared project
// options; any other option is reported on standard error and ignored.
namespace tilecaster {

constexpr long kTickMicroseconds = 200000;

// -1 to go on, else the exit status (a refused project option: 1; --help: 0).
int tilecaster_parse_options(int argc, char** argv);
int tilecaster_main(int argc, char** argv);

// The timer's callback (data: the control record).
void mv_tick(void* data);
// Opens the bus connection again (state 0); the hub when it is missing,
// sending the start-up queries once it answers.
void bus_reconnect();
bool hub_connect();

}  // namespace tilecaster
