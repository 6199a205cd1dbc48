#pragma once
// The forwarder the dispatcher's server implements lives with the bus
// messages, where the peer links that call it can reach it too.
#include "common/bus/ITolkaMessageForwarder.h"
