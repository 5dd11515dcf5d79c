#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// The pictures of the sign-in screen, in the resources under "Brand/Art/".
enum class SignInArt { crew, taviListening, taviThinking, taviHappy, taviSuccess, taviConfused, google };

struct SignInArtFiles {
    static constexpr std::array<SignInArt, 7> all{SignInArt::crew,         SignInArt::taviListening,
                                                  SignInArt::taviThinking, SignInArt::taviHappy,
                                                  SignInArt::taviSuccess,  SignInArt::taviConfused,
                                                  SignInArt::google};
    // The picture's file name (its raw value).
    static std::string_view fileName(SignInArt art);
    // The case whose file name is exactly `name`.
    static std::optional<SignInArt> fromFileName(std::string_view name);
    // The picture's file in the program's resources, when it exists; looked
    // up anew on every call.
    static std::optional<std::filesystem::path> file(SignInArt art);
    static std::optional<std::filesystem::path> file(SignInArt art, const std::filesystem::path& resources);
};

// The crew picture's layout for a width: the picture is w / 1.4612 high
// (rounded, halves away from zero), with 14 below it for the glow.
struct CrewHeroGeometry {
    static double pictureHeight(double width);
    static double overallHeight(double width) { return pictureHeight(width) + 14; }
    // How far the picture rises at the top of its bob, and the glow's
    // horizontal scale there.
    static constexpr double rise = 7;
    static constexpr double glowScaleUp = 0.94;
};

// The mascot's bob: it rises 5 at the top, unless it is held still.
struct TaviGeometry {
    static constexpr double rise = 5;
    // The picture's upward offset for a bob phase from 0 (rest) to 1 (up).
    static double offset(double phase, bool still) { return still ? 0 : rise * phase; }
};

// The ease-in-out bob of both pictures: 2.4 s up, 2.4 s down, forever; the
// phase (0 at rest, 1 at the top) at a time in seconds since it started.
double bobPhase(double seconds);

} // namespace orvel
