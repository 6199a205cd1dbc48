// tilecaster: the multiviewer head controller.
#include "multiviewer/tilecaster/Tilecaster.h"

int main(int argc, char** argv) { return tilecaster::tilecaster_main(argc, argv); }
