#pragma once

#include <string_view>

namespace wake {

/// Where the engine and the run loop note what happened. Writing never fails the caller.
class EventSink {
public:
    virtual ~EventSink() = default;
    /// Empty texts and a zero count are left out of the event.
    virtual void write(std::string_view event, std::string_view requestId = {},
                       std::string_view code = {}, int packets = 0) = 0;
};

} // namespace wake
