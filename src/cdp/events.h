#pragma once
// A small list of event handlers with removable registrations.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace cdp {

/// Identifies one handler registration; unique across the whole driver, so a
/// single `remove_listener(id)` on an object finds it whichever event it is on.
using HandlerId = std::uint64_t;

namespace detail {
HandlerId next_handler_id();
}

/// The handlers of one event. Handlers run on the owner thread, in the order of
/// registration; a handler removed while the event is dispatched is not called.
template <typename... Args>
class EventHandlers {
public:
    using Handler = std::function<void(Args...)>;

    /// Registers `handler` and returns its id.
    HandlerId add(Handler handler)
    {
        const HandlerId id = detail::next_handler_id();
        _entries.push_back({id, std::move(handler)});
        return id;
    }

    /// Removes the handler with `id`; returns whether it was registered here.
    bool remove(HandlerId id)
    {
        const auto it = std::find_if(_entries.begin(), _entries.end(),
                                     [id](const Entry& entry) { return entry.id == id; });
        if (it == _entries.end())
            return false;
        _entries.erase(it);
        return true;
    }

    /// Whether any handler is registered.
    bool empty() const { return _entries.empty(); }

    /// Calls every handler registered at this moment that is still registered when its turn comes.
    void fire(Args... args) const
    {
        const std::vector<Entry> snapshot = _entries;
        for (const Entry& entry : snapshot) {
            if (contains(entry.id))
                entry.handler(args...);
        }
    }

private:
    struct Entry {
        HandlerId id;
        Handler handler;
    };

    bool contains(HandlerId id) const
    {
        return std::any_of(_entries.begin(), _entries.end(),
                           [id](const Entry& entry) { return entry.id == id; });
    }

    std::vector<Entry> _entries;
};

}  // namespace cdp
