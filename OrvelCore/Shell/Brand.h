#pragma once

#include "OrvelCore/Foundation/Signal.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _FcConfig FcConfig;
typedef struct _PangoFontDescription PangoFontDescription;

namespace orvel {

// A colour with straight (not premultiplied) components from 0 to 1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;

    // An sRGB colour from 8-bit components.
    static constexpr Rgba rgb(int r, int g, int b, double a = 1)
    {
        return Rgba{r / 255.0, g / 255.0, b / 255.0, a};
    }
    // A grey of the given white level.
    static constexpr Rgba grey(double white, double a = 1) { return Rgba{white, white, white, a}; }
    constexpr Rgba withAlpha(double alpha) const { return Rgba{r, g, b, alpha}; }
    constexpr Rgba scaledAlpha(double factor) const { return Rgba{r, g, b, a * factor}; }
    bool operator==(const Rgba&) const = default;

    // "rgba(r,g,b,a)" for style sheets.
    std::string css() const;
};

enum class Appearance { light, dark };

// A colour for each appearance; views resolve it each time they draw, so a
// change of the desktop's appearance shows without rebuilding them.
struct DynamicColor {
    Rgba light;
    Rgba dark;
    constexpr Rgba resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    bool operator==(const DynamicColor&) const = default;
};

namespace brandcolor {
constexpr DynamicColor dynamic(Rgba light, Rgba dark) { return DynamicColor{light, dark}; }
constexpr DynamicColor fixed(Rgba colour) { return DynamicColor{colour, colour}; }
} // namespace brandcolor

enum class FontWeight { regular, medium, semibold };

// A font chosen by the brand rules: a family with weight and style, at a
// size in logical pixels (the desktop's points are larger by 4/3).
struct FontSpec {
    std::string family;
    int weight = 400; // CSS / Pango weight
    bool italic = false;
    double size = 13;
    // The face's PostScript name when one of the program's fonts was found.
    std::string postScriptName;

    // A new Pango description; the caller frees it.
    PangoFontDescription* pango() const;
    // The CSS declarations for a style sheet ("font-family: ...; ...").
    std::string css() const;
    bool operator==(const FontSpec&) const = default;
};

// The fonts of a fontconfig configuration, and the program's own font files
// registered into it.
class FontRegistry {
public:
    explicit FontRegistry(FcConfig* config);

    // Registers every ".ttf" file (extension in lower case only) of the
    // folder for this process. False when the folder is missing or cannot
    // be listed, or when any of its font files held no readable font; the
    // other files are still registered. A file registered before counts as
    // registered.
    bool registerFolder(const std::filesystem::path& folder);

    // The installed face with this PostScript name, as a font spec without
    // a size.
    std::optional<FontSpec> findPostScript(const std::string& name) const;
    // The family that fontconfig gives for a generic name such as "serif".
    std::string matchFamily(const std::string& generic) const;

    // The brand's two type rules, over this configuration.
    FontSpec display(double size, bool italic) const;
    FontSpec text(double size, FontWeight weight) const;

private:
    FcConfig* config_;
};

// The program's visual vocabulary: colour tokens for light and dark, the
// name gradient, the two typefaces and the hour-dependent sky tones.
struct Brand {
    static constexpr DynamicColor dynamic(Rgba light, Rgba dark) { return brandcolor::dynamic(light, dark); }

    static constexpr DynamicColor primary = brandcolor::fixed(Rgba::rgb(104, 80, 226));
    static constexpr DynamicColor primaryDark = brandcolor::fixed(Rgba::rgb(73, 38, 209));
    static constexpr DynamicColor primaryText = brandcolor::dynamic(Rgba::rgb(104, 80, 226), Rgba::rgb(161, 146, 255));
    static constexpr DynamicColor primarySoft = brandcolor::dynamic(Rgba::rgb(104, 80, 226, 0.12), Rgba::rgb(134, 116, 255, 0.18));
    static constexpr DynamicColor primarySoftText = brandcolor::dynamic(Rgba::rgb(104, 80, 226), Rgba::rgb(196, 181, 253));
    static constexpr DynamicColor textPrimary = brandcolor::dynamic(Rgba::rgb(17, 24, 39), Rgba::rgb(246, 244, 255));
    static constexpr DynamicColor textSecondary = brandcolor::dynamic(Rgba::rgb(75, 85, 99), Rgba::rgb(238, 234, 255, 0.84));
    static constexpr DynamicColor textMuted = brandcolor::dynamic(Rgba::rgb(107, 114, 128), Rgba::rgb(228, 224, 255, 0.66));
    static constexpr DynamicColor textTertiary = brandcolor::dynamic(Rgba::rgb(156, 163, 175), Rgba::rgb(228, 224, 255, 0.46));
    static constexpr DynamicColor card = brandcolor::dynamic(Rgba::grey(1.0, 0.78), Rgba::rgb(26, 20, 62, 0.66));
    static constexpr DynamicColor cardSolid = brandcolor::dynamic(Rgba::grey(1.0), Rgba::rgb(26, 20, 57));
    static constexpr DynamicColor line = brandcolor::dynamic(Rgba::rgb(58, 40, 130, 0.10), Rgba::grey(1.0, 0.11));
    static constexpr DynamicColor lineStrong = brandcolor::dynamic(Rgba::rgb(58, 40, 130, 0.18), Rgba::grey(1.0, 0.24));
    static constexpr DynamicColor shadow = brandcolor::dynamic(Rgba::rgb(58, 40, 130), Rgba::grey(0.0));
    static constexpr DynamicColor errorInk = brandcolor::dynamic(Rgba::rgb(185, 28, 28), Rgba::rgb(252, 165, 165));
    static constexpr DynamicColor errorSoft = brandcolor::dynamic(Rgba::rgb(254, 242, 242), Rgba::rgb(239, 68, 68, 0.16));
    static constexpr DynamicColor errorLine = brandcolor::fixed(Rgba::rgb(239, 68, 68, 0.30));
    static constexpr DynamicColor skyTop = brandcolor::dynamic(Rgba::rgb(246, 243, 255), Rgba::rgb(21, 16, 54));
    static constexpr DynamicColor skyMiddle = brandcolor::dynamic(Rgba::rgb(251, 250, 255), Rgba::rgb(15, 11, 42));
    static constexpr DynamicColor skyBottom = brandcolor::dynamic(Rgba::rgb(255, 248, 242), Rgba::rgb(11, 8, 32));

    // The primary colour as the views' accent (one value in both appearances).
    static constexpr Rgba brandPrimary = primary.light;

    struct GradientStop {
        double location;
        Rgba colour;
    };
    static constexpr std::array<GradientStop, 4> nameGradient{{
        {0.0, Rgba::rgb(121, 101, 248)},
        {0.4, Rgba::rgb(168, 85, 247)},
        {0.8, Rgba::rgb(236, 72, 153)},
        {1.0, Rgba::rgb(245, 158, 11)},
    }};

    // Registers the program's fonts ("Brand/Fonts" in the resources) once
    // per process; true when every font file registered.
    static bool fontsRegistered();
    // Newsreader SemiBold (or its italic) for headlines; falls back to the
    // system's serif at semibold, then to the system font at semibold.
    static FontSpec display(double size, bool italic);
    // Geist at the weight for interface text; falls back to the system font
    // at the same weight.
    static FontSpec text(double size, FontWeight weight);

    // Tones 0 to 3 of the sky for an hour of the day.
    static std::array<Rgba, 4> skyTones(int hour);
};

// The appearance the desktop asks for, and its changes while the program
// runs. Sources, first that gives an answer: the desktop portal's
// "color-scheme", GNOME's interface setting, the GTK theme's name.
class BrandAppearance {
public:
    // What each source says; empty when it says nothing.
    struct Sources {
        std::optional<uint32_t> portal;     // 0 no preference, 1 dark, 2 light
        std::optional<std::string> gnome;   // "default", "prefer-dark", "prefer-light"
        std::optional<std::string> themeName;
    };
    static Appearance resolve(const Sources& sources);

    // The program's one monitor, started on first use (main thread).
    static BrandAppearance& shared();

    Appearance current() const { return current_; }
    // Fires after the appearance changed.
    Signal<> changed;

    // Fixes the appearance regardless of the desktop (tests and snapshots);
    // nothing clears the fixed value but another call with an empty one.
    void overrideAppearance(std::optional<Appearance> appearance);

    BrandAppearance(const BrandAppearance&) = delete;
    BrandAppearance& operator=(const BrandAppearance&) = delete;

private:
    BrandAppearance();
    void reread();
    void update();

    struct Watch;
    Watch* watch_ = nullptr;
    Sources sources_;
    std::optional<Appearance> override_;
    Appearance current_ = Appearance::light;
};

} // namespace orvel
