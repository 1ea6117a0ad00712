#pragma once
// A small list of event handlers with removable registrations.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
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
/// The list outlives its owner while it fires, so a handler may destroy the
/// object that owns the list; a deferred fire still reaches the handlers
/// registered when it runs, unless the owner cleared them.
template <typename... Args>
class EventHandlers {
  public:
    using Handler = std::function<void(Args...)>;

    EventHandlers() = default;
    ~EventHandlers() = default;
    EventHandlers(const EventHandlers&) = delete;
    EventHandlers& operator=(const EventHandlers&) = delete;

    /// Registers `handler` and returns its id.
    HandlerId add(Handler handler) {
        const HandlerId id = detail::next_handler_id();
        _entries->push_back({id, std::make_shared<Handler>(std::move(handler))});
        return id;
    }

    /// Removes the handler with `id`; returns whether it was registered here.
    bool remove(HandlerId id) {
        const auto it = std::find_if(_entries->begin(), _entries->end(),
                                     [id](const Entry& entry) { return entry.id == id; });
        if (it == _entries->end()) return false;
        _entries->erase(it);
        return true;
    }

    /// Removes every handler.
    void clear() { _entries->clear(); }

    /// Whether any handler is registered.
    bool empty() const { return _entries->empty(); }

    /// Calls every handler registered at this moment that is still registered when its turn comes.
    void fire(Args... args) const {
        // Copies of the list and of the arguments: a handler may destroy the
        // object that owns both before the next handler's turn.
        const std::shared_ptr<Entries> entries = _entries;
        fire_entries(*entries, entries, std::decay_t<Args>(args)...);
    }

    /// The call `fire(args...)` would make now, to be made later (once no other
    /// call is waiting): it reaches the handlers registered now that are still
    /// registered then.
    std::function<void()> deferred_fire(Args... args) const {
        return
            [snapshot = *_entries, entries = _entries, args...] { fire_entries(snapshot, entries, args...); };
    }

  private:
    struct Entry {
        HandlerId id;
        std::shared_ptr<Handler> handler;
    };
    using Entries = std::vector<Entry>;

    static void fire_entries(const Entries snapshot, const std::shared_ptr<Entries>& entries,
                             const Args&... args) {
        for (const Entry& entry : snapshot) {
            const bool registered = std::any_of(entries->begin(), entries->end(),
                                                [&](const Entry& e) { return e.id == entry.id; });
            if (registered) (*entry.handler)(args...);
        }
    }

    std::shared_ptr<Entries> _entries = std::make_shared<Entries>();
};

}  // namespace cdp
