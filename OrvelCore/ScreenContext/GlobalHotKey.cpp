#include "OrvelCore/ScreenContext/GlobalHotKey.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Task.h"

namespace orvel {

GlobalHotKey::GlobalHotKey(KeyChord chord, uint32_t id, std::function<void()> action)
    : chord_(chord), id_(id), action_(std::make_shared<std::function<void()>>(std::move(action)))
{
}

GlobalHotKey::~GlobalHotKey() = default;

std::unique_ptr<GlobalHotKey> GlobalHotKey::make(HotKeys& hotKeys, KeyChord chord, uint32_t id,
                                                 std::function<void()> action)
{
    // Without global shortcuts at all nothing is taken and nothing said.
    if (!hotKeys.available())
        return nullptr;
    std::unique_ptr<GlobalHotKey> hotKey(new GlobalHotKey(chord, id, std::move(action)));
    std::weak_ptr<std::function<void()>> weak = hotKey->action_;
    hotKey->grab_ = hotKeys.grab(chord, [weak] {
        // Always one turn later, and only while the hot key still exists.
        detail::postToMainContext([weak] {
            if (auto action = weak.lock(); action && *action)
                (*action)();
        });
    });
    if (!hotKey->grab_) {
        Log::write("warn", takenWarning);
        return nullptr;
    }
    return hotKey;
}

} // namespace orvel
