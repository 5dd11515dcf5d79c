/*
 * Grabs key chords on the root window and runs an action when one is pressed. open finds out which
 * modifier bits carry Alt, Super and the locks, grab registers the chord once per lock
 * combination, and the main loop calls dispatch, which strips the lock bits and looks for matching
 * entries. State is owned by X11HotKeys; each grab object refers to it weakly and withdraws its
 * own entry when destroyed.
 */
#include "OrvelCore/Platform/Linux/X11HotKeys.h"

#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <algorithm>
#include <functional>

namespace orvel {

std::vector<unsigned> lockMaskCombinations(unsigned base, unsigned capsLock, unsigned numLock, unsigned scrollLock)
{
    std::vector<unsigned> out;
    const unsigned locks[] = {capsLock, numLock, scrollLock};
    // The three low bits of subset choose which locks are added. With base 4, Caps Lock 2, Num
    // Lock 16 and no Scroll Lock, the result is 4, 6, 20 and 22; the last four subsets repeat
    // these and are dropped.
    for (unsigned subset = 0; subset < 8; ++subset) {
        unsigned mask = base;
        for (int i = 0; i < 3; ++i)
            if (subset & (1u << i))
                mask |= locks[i];
        if (std::find(out.begin(), out.end(), mask) == out.end())
            out.push_back(mask);
    }
    return out;
}

struct X11HotKeys::State {
    // Keycode and modifiers are stored in the form key events report them, without lock bits. The
    // serial lets a grab find its entry after others have moved.
    struct Entry {
        uint64_t serial;
        unsigned keycode;
        unsigned modifiers;
        std::function<void()> pressed;
    };
    std::unique_ptr<X11Connection> x;
    unsigned sourceId = 0;
    unsigned alt = 0, super = 0, numLock = 0, scrollLock = 0;
    std::vector<Entry> entries;
    uint64_t nextSerial = 1;

    // The modifier bit that carries one of these keys (0 when none does).
    unsigned modifierFor(std::initializer_list<KeySym> keys)
    {
        Display* d = x->display();
        unsigned mask = 0;
        XModifierKeymap* map = XGetModifierMapping(d);
        if (!map)
            return 0;
        // The map has eight rows of max_keypermod keycodes. With 4 per row, the row of modifier 3
        // starts at index 12, and a match there gives the mask 1 << 3 = 8.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
                // Zero marks an unused slot in a row.
                if (!code)
                    continue;
                const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
                if (std::find(keys.begin(), keys.end(), sym) != keys.end()) {
                    mask = 1u << modifier;
                    break;
                }
            }
        }
        XFreeModifiermap(map);
        return mask;
    }
    unsigned locks() const { return LockMask | numLock | scrollLock; }
    unsigned base(uint32_t modifiers) const
    {
        unsigned mask = 0;
        if (modifiers & hotKeyControl)
            mask |= ControlMask;
        if (modifiers & hotKeyShift)
            mask |= ShiftMask;
        if (modifiers & hotKeyAlt)
            mask |= alt;
        if (modifiers & hotKeySuper)
            mask |= super;
        return mask;
    }
    // Must cover the same combinations as grab, or the chord would stay taken while a lock is on.
    // The sync sends the requests and clears any error they raise.
    void ungrab(unsigned keycode, unsigned modifiers)
    {
        Display* d = x->display();
        for (unsigned mask : lockMaskCombinations(modifiers, LockMask, numLock, scrollLock))
            XUngrabKey(d, static_cast<int>(keycode), mask, DefaultRootWindow(d));
        x->sync();
    }
    void dispatch()
    {
        Display* d = x->display();
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != KeyPress)
                continue;
            // Only the eight modifier bits count, less the locks. Control with Num Lock on Mod2
            // arrives as 0x14 and becomes 0x04; pressed mouse buttons sit above 0xff and fall
            // away.
            const unsigned state = event.xkey.state & ~locks() & 0xff;
            // Copy: an action may take or give back a chord.
            std::vector<std::function<void()>> matched;
            for (const auto& entry : entries)
                if (entry.keycode == event.xkey.keycode && entry.modifiers == state)
                    matched.push_back(entry.pressed);
            for (auto& action : matched)
                action();
        }
        x->takeError();
    }
};

namespace {

class X11Grab final : public HotKeyGrab {
public:
    X11Grab(std::weak_ptr<X11HotKeys::State> state, uint64_t serial) : state_(std::move(state)), serial_(serial) {}
    ~X11Grab() override
    {
        // A grab may outlive the X11HotKeys it came from; the lock then fails and there is nothing
        // left to give back.
        auto state = state_.lock();
        if (!state)
            return;
        auto& entries = state->entries;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->serial == serial_) {
                // Copied before the erase, which invalidates the iterator.
                const unsigned keycode = it->keycode, modifiers = it->modifiers;
                entries.erase(it);
                state->ungrab(keycode, modifiers);
                break;
            }
        }
    }

private:
    std::weak_ptr<X11HotKeys::State> state_;
    uint64_t serial_;
};

} // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::open(const std::string& displayName)
{
    auto x = X11Connection::open(displayName);
    if (!x)
        return nullptr;
    auto state = std::make_shared<State>();
    state->x = std::move(x);
    // The masks must be known before the first grab, because they decide which combinations are
    // registered and which bits dispatch ignores.
    state->alt = state->modifierFor({XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
    // Alt falls back to Mod1, while the other masks stay 0 when no key carries them.
    if (!state->alt)
        state->alt = Mod1Mask;
    state->super = state->modifierFor({XK_Super_L, XK_Super_R});
    state->numLock = state->modifierFor({XK_Num_Lock});
    state->scrollLock = state->modifierFor({XK_Scroll_Lock});
    Display* d = state->x->display();
    // The callback holds a raw pointer to State, so the source has to be removed while State still
    // exists.
    state->sourceId = g_unix_fd_add(
        ConnectionNumber(d), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            static_cast<State*>(data)->dispatch();
            return G_SOURCE_CONTINUE;
        },
        state.get());
    return std::unique_ptr<X11HotKeys>(new X11HotKeys(std::move(state)));
}

X11HotKeys::X11HotKeys(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11HotKeys::~X11HotKeys()
{
    // No event may reach dispatch once teardown begins, so the source goes before the grabs are
    // released.
    if (state_->sourceId)
        g_source_remove(state_->sourceId);
    for (const auto& entry : state_->entries)
        for (unsigned mask : lockMaskCombinations(entry.modifiers, LockMask, state_->numLock, state_->scrollLock))
            XUngrabKey(state_->x->display(), static_cast<int>(entry.keycode), mask,
                       DefaultRootWindow(state_->x->display()));
    state_->entries.clear();
    state_->x->sync();
}

std::unique_ptr<HotKeyGrab> X11HotKeys::grab(const KeyChord& chord, std::function<void()> pressed)
{
    State& s = *state_;
    Display* d = s.x->display();
    // The grab works on a physical key, and a symbol absent from the current layout has none.
    const KeyCode keycode = XKeysymToKeycode(d, chord.keysym);
    if (!keycode)
        return nullptr;
    const unsigned base = s.base(chord.modifiers);
    s.x->sync(); // earlier errors are not this grab's
    // Failures are not known yet after this loop: XGrabKey only queues a request, and the sync
    // below collects the first error of the whole set. Asynchronous mode lets keyboard and pointer
    // events go on while the chord is held.
    for (unsigned mask : lockMaskCombinations(base, LockMask, s.numLock, s.scrollLock))
        XGrabKey(d, keycode, mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    if (s.x->sync() != 0) {
        // Another client holds the chord (in one combination or all): give
        // back whatever was taken.
        s.ungrab(keycode, base);
        return nullptr;
    }
    // Serials are not reused, so a grab can't withdraw an entry added later for the same chord.
    const uint64_t serial = s.nextSerial++;
    s.entries.push_back(State::Entry{serial, keycode, base, std::move(pressed)});
    return std::make_unique<X11Grab>(state_, serial);
}

} // namespace orvel
