#pragma once

#include "OrvelCore/Shell/Path.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel {

// SVG 1.1 path data (a path element's "d") as a Path. It never fails: at the
// first thing it cannot read it stops and returns what it built so far.
struct SVGPath {
    static Path parse(std::string_view data);

    // A cursor over the path text; the path grammar is ASCII.
    class Tokens {
    public:
        explicit Tokens(std::string_view text) : text_(text) {}
        // Skips space, tab, line feed, carriage return and comma.
        void skipSeparators();
        // One number after the separators; on failure the position stays
        // where the number would have begun.
        std::optional<double> number();
        // An arc flag: one byte, "0" or "1", after the separators.
        std::optional<bool> flag();
        bool atEnd() const { return position_ >= text_.size(); }
        char peek() const { return atEnd() ? '\0' : text_[position_]; }
        void advance() { ++position_; }
        size_t position() const { return position_; }

    private:
        std::string_view text_;
        size_t position_ = 0;
    };
};

} // namespace orvel
