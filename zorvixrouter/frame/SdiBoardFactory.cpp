/*
 * Builds the frame's board factory, a function that turns a board id and its place into the
 * matching board object. Services and settings are fixed when the factory is made, while lane,
 * slot, name and revision come with each call. An unknown id yields null, which board discovery
 * reports as an unsupported board.
 */
#include "zorvixrouter/frame/SdiBoardFactory.h"

#include "zorvixrouter/boards/ZorvixHDIO.h"
#include "zorvixrouter/boards/ZorvixKelpa.h"
#include "zorvixrouter/boards/ZorvixSFP.h"

namespace zorvix::frame {

BoardFactory sdiBoardFactory(const boards::BoardServices& services, const boards::IOBSettings& settings,
                            const boards::IpBoardOptions& ip) {
  // Captured by value, so the factory does not refer to this function's parameters after it
  // returns.
  return [services, settings, ip](uint32_t id, const BoardPlace& place) -> std::unique_ptr<boards::ZorvixIOB> {
    switch (id) {
      case ZorvixFrame::kIdHDIO:
        return std::make_unique<boards::ZorvixHDIO>(place.lane, place.slot, place.slotName, place.revision, services,
                                                    settings);
      case ZorvixFrame::kIdSFP:
        return std::make_unique<boards::ZorvixSFP>(place.lane, place.slot, place.slotName, place.revision, services,
                                                   settings);
      case ZorvixFrame::kIdKelpa:
        return std::make_unique<boards::ZorvixKelpa>(place.lane, place.slot, place.slotName, place.revision,
                                                     services, settings);
      case ZorvixFrame::kIdIP: {
        // The captured options are shared by all calls, so the board index is set in a copy.
        boards::IpBoardOptions options = ip;
        options.boardIndex = place.ipBoardIndex;
        return std::make_unique<boards::ZorvixIP>(place.lane, place.slot, place.slotName, place.revision, services,
                                                  options, settings);
      }
      default:
        return nullptr;
    }
  };
}

}  // namespace zorvix::frame
