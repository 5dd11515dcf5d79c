/*
 * Names the sign-in pictures, finds them on disk and works out the curve they bob on. file() joins
 * the name from fileName() to a resources folder, and fromFileName() searches `all` through the
 * same fileName(), so the two directions cannot disagree. bobPhase() needs only a time and keeps
 * no state.
 */
#include "OrvelCore/Account/SignInArt.h"

#include "OrvelCore/Shell/AppResources.h"

#include <cmath>

namespace orvel {

std::string_view SignInArtFiles::fileName(SignInArt art)
{
    switch (art) {
    case SignInArt::crew: return "crew-celebrate.webp";
    case SignInArt::taviListening: return "tavi-listening.webp";
    case SignInArt::taviThinking: return "tavi-thinking.webp";
    case SignInArt::taviHappy: return "tavi-happy.webp";
    case SignInArt::taviSuccess: return "tavi-success.webp";
    case SignInArt::taviConfused: return "tavi-confused.webp";
    case SignInArt::google: return "google.png";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<SignInArt> SignInArtFiles::fromFileName(std::string_view name)
{
    for (SignInArt art : all)
        if (fileName(art) == name)
            return art;
    return std::nullopt;
}

std::optional<std::filesystem::path> SignInArtFiles::file(SignInArt art, const std::filesystem::path& resources)
{
    std::error_code ec;
    auto path = resources / "Brand" / "Art" / std::string(fileName(art));
    // An empty folder is refused, as the joined path would otherwise be looked up from the working
    // directory; with `ec`, a failed check gives nullopt instead of throwing.
    if (resources.empty() || !std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> SignInArtFiles::file(SignInArt art) { return file(art, AppResources::bundle()); }

double CrewHeroGeometry::pictureHeight(double width) { return std::round(width / 1.4612); }

double bobPhase(double seconds)
{
    constexpr double half = 2.4;
    // At 4.2 s, t is 1.75 and x is 0.25, so the phase is 0.15625, the same as at 0.6 s on the way
    // up.
    double t = std::fmod(std::max(seconds, 0.0), 2 * half) / half; // 0..2
    double x = t <= 1 ? t : 2 - t;                                   // up, then back down
    // The ease-in-out curve (a smooth step), as the bob starts and ends slowly.
    return x * x * (3 - 2 * x);
}

} // namespace orvel
