// The handler lists of pages, contexts and the browser: a handler may remove
// others or destroy the very object that owns the list while it fires.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cdp/events.h"

namespace {

/// Owns a handler list and the text it fires with, as a browser owns its reason to close.
struct Owner {
    cdp::EventHandlers<const std::string&> handlers;
    std::string reason = "Browser has been closed";
};

TEST(EventHandlersTest, HandlerMayDestroyTheOwnerOfTheListAndOfItsArguments) {
    enum class Fire { AT_ONCE, DEFERRED };
    for (const Fire how : {Fire::AT_ONCE, Fire::DEFERRED}) {
        SCOPED_TRACE(how == Fire::AT_ONCE ? "fire" : "deferred_fire");
        auto owner = std::make_unique<Owner>();
        std::vector<std::string> seen;
        owner->handlers.add([&](const std::string& reason) {
            seen.push_back("first: " + reason);
            owner.reset();
        });
        owner->handlers.add([&](const std::string& reason) { seen.push_back("second: " + reason); });
        if (how == Fire::AT_ONCE) {
            owner->handlers.fire(owner->reason);
        } else {
            const auto fire = owner->handlers.deferred_fire(owner->reason);
            fire();
        }
        EXPECT_EQ(owner, nullptr);
        // The list lives until the fire ends: the other handler still hears the event.
        EXPECT_EQ(seen, (std::vector<std::string>{"first: Browser has been closed",
                                                  "second: Browser has been closed"}));
    }
}

TEST(EventHandlersTest, HandlerRemovedOrClearedDuringTheFireIsNotCalled) {
    cdp::EventHandlers<> handlers;
    std::vector<std::string> seen;
    cdp::HandlerId second = 0;
    handlers.add([&] {
        seen.push_back("first");
        handlers.remove(second);
    });
    second = handlers.add([&] { seen.push_back("second"); });
    handlers.add([&] {
        seen.push_back("third");
        handlers.add([&] { seen.push_back("added during the fire"); });
    });
    handlers.fire();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "third"}));

    seen.clear();
    const auto later = handlers.deferred_fire();
    handlers.clear();
    later();
    EXPECT_TRUE(seen.empty());
}

}  // namespace
