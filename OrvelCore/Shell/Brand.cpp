/*
 * Supplies the program's look: its fonts, the sky's colours for an hour, and whether the desktop
 * is light or dark. Font requests register the bundled files once, search fontconfig by PostScript
 * name and fall back to system families. The appearance is a single shared object that gathers the
 * portal's, GNOME's and the GTK theme's settings in sources_. Their signals refresh sources_ and
 * then call update(), which resolves them in a fixed order and emits changed() only when the
 * result differs.
 */
#include "OrvelCore/Shell/Brand.h"

#include "OrvelCore/Shell/AppResources.h"

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace orvel {

namespace fs = std::filesystem;

std::string Rgba::css() const
{
    char text[96];
    // Channels run from 0 to 1, and adding 0.5 before the cut to int rounds to the nearest step:
    // 0.5 gives 127.5 + 0.5 = 128. Alpha stays a fraction with three decimals.
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5), a);
    return text;
}

// The caller owns the returned description and frees it with pango_font_description_free.
PangoFontDescription* FontSpec::pango() const
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    // Pango's weights use the same numbers as CSS, 400 for normal and 600 for semibold, so the
    // cast needs no table.
    pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(description, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in device units and not in points, which matches the px in css(). A size
    // of 16 is passed as 16 * 1024 = 16384.
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    return description;
}

std::string FontSpec::css() const
{
    char text[64];
    std::snprintf(text, sizeof text, "font-size: %.2fpx;", size);
    return "font-family: \"" + family + "\"; font-weight: " + std::to_string(weight)
           + "; font-style: " + (italic ? "italic" : "normal") + "; " + text;
}

// --- Fonts.

FontRegistry::FontRegistry(FcConfig* config) : config_(config) {}

// Adds each .ttf file directly in the folder to the configuration. One bad file makes the result
// false, but the others are still added. A folder without .ttf files gives true; a missing or
// unreadable one gives false.
bool FontRegistry::registerFolder(const fs::path& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return false;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return false;
    bool allRegistered = true;
    bool added = false;
    for (const auto& entry : entries) {
        if (entry.path().extension() != ".ttf")
            continue;
        const std::string file = entry.path().string();
        // fontconfig accepts a file without a single readable face, so the
        // faces are counted first: such a file is a failure.
        FcFontSet* faces = FcFontSetCreate();
        int count = 0;
        // The id -1 asks for every face in the file. Only the number found matters here, so the
        // set is released at once.
        unsigned found = FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), -1, nullptr, &count, faces);
        FcFontSetDestroy(faces);
        if (found == 0 || !FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()))) {
            allRegistered = false;
            continue;
        }
        added = true;
    }
    // Pango's default font map draws from the current configuration, so a registry over another
    // one leaves it alone. Without this notice, text could go on using the fonts cached before the
    // files were added.
    if (added && config_ == FcConfigGetCurrent()) {
        // Pango caches what it found in the configuration.
        PangoFontMap* map = pango_cairo_font_map_get_default();
        if (PANGO_IS_FC_FONT_MAP(map))
            pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
    }
    return allRegistered;
}

// FcFontList returns only fonts that carry the requested name, where FcFontMatch would offer the
// closest substitute. An empty result therefore means the face is not there. The size is left for
// the caller to set.
std::optional<FontSpec> FontRegistry::findPostScript(const std::string& name) const
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = FcFontList(config_, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::optional<FontSpec> result;
    if (set && set->nfont > 0) {
        FcPattern* font = set->fonts[0];
        FcChar8* family = nullptr;
        // These values stand when the font's pattern states no weight or slant.
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch) {
            FontSpec spec;
            // The family text belongs to the font set, so it is copied into the spec before the
            // set is destroyed.
            spec.family = reinterpret_cast<const char*>(family);
            // fontconfig has its own weight scale: its 180 for semibold becomes 600 here. Any
            // slant other than roman, oblique included, counts as italic.
            spec.weight = int(FcWeightToOpenType(weight));
            spec.italic = slant != FC_SLANT_ROMAN;
            spec.postScriptName = name;
            result = spec;
        }
    }
    if (set)
        FcFontSetDestroy(set);
    return result;
}

// Gives the family that the desktop's rules choose for a generic name, or "" when there is no
// match. Both substitution calls must come before FcFontMatch, which expects a completed pattern.
std::string FontRegistry::matchFamily(const std::string& generic) const
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic.c_str()));
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config_, pattern, &result);
    std::string family;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<const char*>(name);
    // The name points into the match, so it has been copied to family before this release.
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

namespace {
int cssWeight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::regular: return 400;
    case FontWeight::medium: return 500;
    case FontWeight::semibold: return 600;
    }
    return 400;
}
} // namespace

FontSpec FontRegistry::display(double size, bool italic) const
{
    if (auto found = findPostScript(italic ? "Newsreader-SemiBoldItalic" : "Newsreader-SemiBold")) {
        found->size = size;
        return *found;
    }
    // The system's serif, at semibold; when the desktop has no serif face
    // of its own ("serif" lands on the same family as "sans-serif"), the
    // system font at semibold.
    FontSpec spec;
    spec.weight = 600;
    spec.size = size;
    std::string serif = matchFamily("serif");
    // The generic name is stored, not the family it resolved to. If "serif" gives DejaVu Serif and
    // "sans-serif" gives DejaVu Sans, they differ and "serif" is used; if both give DejaVu Sans,
    // "sans-serif" is.
    spec.family = !serif.empty() && serif != matchFamily("sans-serif") ? "serif" : "sans-serif";
    return spec;
}

// Looks for the bundled face of the given weight first; without it, the system's sans-serif
// carries the same weight as a number.
FontSpec FontRegistry::text(double size, FontWeight weight) const
{
    const char* name = weight == FontWeight::regular  ? "Geist-Regular"
                       : weight == FontWeight::medium ? "Geist-Medium"
                                                      : "Geist-SemiBold";
    if (auto found = findPostScript(name)) {
        found->size = size;
        return *found;
    }
    FontSpec spec;
    spec.family = "sans-serif";
    spec.weight = cssWeight(weight);
    spec.size = size;
    return spec;
}

bool Brand::fontsRegistered()
{
    // The static runs the registration on the first call only, even with several threads calling.
    // A failure is remembered as well and not tried again.
    static const bool registered = [] {
        FcInit();
        return FontRegistry(FcConfigGetCurrent()).registerFolder(AppResources::bundle() / "Brand" / "Fonts");
    }();
    return registered;
}

FontSpec Brand::display(double size, bool italic)
{
    // Registration has to come before the search, or the bundled faces would not be found and the
    // system fallback would be used.
    fontsRegistered();
    return FontRegistry(FcConfigGetCurrent()).display(size, italic);
}

FontSpec Brand::text(double size, FontWeight weight)
{
    fontsRegistered();
    return FontRegistry(FcConfigGetCurrent()).text(size, weight);
}

// --- Sky.

std::array<Rgba, 4> Brand::skyTones(int hour)
{
    // The bands include both ends and leave no gaps: 10 is still in the first, 11 starts the
    // second. Hours 21 to 4, and any value outside the day, reach the last return.
    if (hour >= 5 && hour <= 10)
        return {Rgba::rgb(129, 108, 248), Rgba::rgb(244, 114, 182), Rgba::rgb(251, 146, 60), Rgba::rgb(56, 189, 248)};
    if (hour >= 11 && hour <= 16)
        return {Rgba::rgb(121, 101, 248), Rgba::rgb(56, 189, 248), Rgba::rgb(45, 212, 191), Rgba::rgb(232, 121, 200)};
    if (hour >= 17 && hour <= 20)
        return {Rgba::rgb(99, 102, 241), Rgba::rgb(219, 39, 119), Rgba::rgb(245, 158, 11), Rgba::rgb(139, 92, 246)};
    return {Rgba::rgb(79, 70, 229), Rgba::rgb(147, 90, 246), Rgba::rgb(14, 165, 233), Rgba::rgb(190, 24, 93)};
}

// --- Appearance.

Appearance BrandAppearance::resolve(const Sources& sources)
{
    // Sources are asked in order, and the first with a clear preference decides. The portal's 1
    // means dark and 2 means light; 0, its value for no preference, and a missing answer pass on
    // to GNOME's setting and then to the theme's name.
    if (sources.portal == 1u)
        return Appearance::dark;
    if (sources.portal == 2u)
        return Appearance::light;
    if (sources.gnome == "prefer-dark")
        return Appearance::dark;
    if (sources.gnome == "prefer-light")
        return Appearance::light;
    if (sources.themeName) {
        std::string name = *sources.themeName;
        // Lower case lets "Adwaita-Dark" match like "Adwaita-dark". The ":dark" ending is the form
        // used in GTK_THEME, and "-dark-" finds names such as "Theme-Dark-Compact". A bare
        // "Darkly" matches none of them.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto endsWith = [&](const std::string& tail) {
            // The size is compared first because the subtraction is unsigned and would wrap for a
            // name shorter than the tail.
            return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (endsWith("-dark") || endsWith(":dark") || endsWith("_dark") || name.find("-dark-") != std::string::npos)
            return Appearance::dark;
    }
    return Appearance::light;
}

// The connections behind the sources. A pointer stays null when the desktop lacks that source, and
// reread() tests for this.
struct BrandAppearance::Watch {
    GDBusConnection* bus = nullptr;
    guint portalSignal = 0;
    GSettings* gnome = nullptr;
    GtkSettings* gtk = nullptr;
};

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

// The portal's value, unwrapped from the variants that Read and ReadOne put
// around it.
std::optional<uint32_t> portalValue(GVariant* value)
{
    // The extra reference lets the loop release each layer alike without taking the caller's own.
    // The inner value is fetched before its wrapper is released.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<uint32_t> result;
    // Any other type gives no value, so resolve() moves on to the next source.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        result = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return result;
}

} // namespace

BrandAppearance& BrandAppearance::shared()
{
    // The object is never deleted, so the this pointer handed to the signal callbacks stays valid
    // for the whole run.
    static BrandAppearance* instance = new BrandAppearance();
    return *instance;
}

BrandAppearance::BrandAppearance() : watch_(new Watch)
{
    // The portal: asked once, then followed through its change signal. A
    // desktop without a running portal is not made to start one.
    watch_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (watch_->bus) {
        // Subscribing before the Read call means a change made in between is not missed. The
        // namespace is given as the match on the first argument, so the callback has only the key
        // to compare.
        watch_->portalSignal = g_dbus_connection_signal_subscribe(
            watch_->bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, "org.freedesktop.appearance",
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
                const char* ns = nullptr;
                const char* key = nullptr;
                GVariant* value = nullptr;
                // With &s the strings are borrowed from the parameters, while v hands over a
                // reference that must be released below.
                g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
                auto* self = static_cast<BrandAppearance*>(data);
                if (g_strcmp0(key, "color-scheme") == 0) {
                    self->sources_.portal = portalValue(value);
                    self->update();
                }
                g_variant_unref(value);
            },
            this, nullptr);
        // The answer comes later, from the main loop, so the constructor finishes with the other
        // sources, and update() corrects the result if the portal disagrees. The call gives up
        // after 2000 ms.
        g_dbus_connection_call(
            watch_->bus, kPortalName, kPortalPath, kPortalSettings, "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // On an error or a timeout the portal's value stays as it was.
                if (!reply)
                    return;
                GVariant* value = g_variant_get_child_value(reply, 0);
                auto* self = static_cast<BrandAppearance*>(data);
                self->sources_.portal = portalValue(value);
                g_variant_unref(value);
                g_variant_unref(reply);
                self->update();
            },
            this);
    }

    // GNOME's setting, where its schema is installed.
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        // g_settings_new ends the program when the schema is not installed, and reading an unknown
        // key does the same, so both are looked up first.
        if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            if (g_settings_schema_has_key(schema, "color-scheme")) {
                watch_->gnome = g_settings_new("org.gnome.desktop.interface");
                g_signal_connect(watch_->gnome, "changed::color-scheme", G_CALLBACK(+[](GSettings*, char*, gpointer data) {
                                     static_cast<BrandAppearance*>(data)->reread();
                                     static_cast<BrandAppearance*>(data)->update();
                                 }),
                                 this);
            }
            g_settings_schema_unref(schema);
        }
    }

    // The theme's name, when there is a display to have settings.
    if (gdk_display_get_default()) {
        watch_->gtk = gtk_settings_get_default();
        if (watch_->gtk)
            g_signal_connect(watch_->gtk, "notify::gtk-theme-name", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                 static_cast<BrandAppearance*>(data)->reread();
                                 static_cast<BrandAppearance*>(data)->update();
                             }),
                             this);
    }
    // This first read must follow the connections: GSettings reports changes of a key only after
    // it has been read with a handler attached.
    reread();
    // Assigned directly and not through update(), so building the object emits no change.
    current_ = override_.value_or(resolve(sources_));
}

// Refreshes GNOME's setting and the theme's name. The portal's value is left alone, since it comes
// only through the callbacks. Each value is cleared first, so a source that is absent counts as
// unset.
void BrandAppearance::reread()
{
    sources_.gnome.reset();
    if (watch_->gnome) {
        char* scheme = g_settings_get_string(watch_->gnome, "color-scheme");
        sources_.gnome = scheme ? scheme : "";
        g_free(scheme);
    }
    sources_.themeName.reset();
    // GTK_THEME, where it is set, is the theme GTK draws with, whatever the
    // setting's name says.
    if (const char* forced = g_getenv("GTK_THEME"); forced && *forced && watch_->gtk)
        sources_.themeName = forced;
    else if (watch_->gtk) {
        char* theme = nullptr;
        // g_object_get hands back a copy of the string, which is freed after use.
        g_object_get(watch_->gtk, "gtk-theme-name", &theme, nullptr);
        if (theme)
            sources_.themeName = theme;
        g_free(theme);
    }
}

// A source can change without changing the result: while the portal says dark, a new theme name
// emits nothing. current_ is set before changed(), so listeners that read it see the new value.
void BrandAppearance::update()
{
    Appearance next = override_.value_or(resolve(sources_));
    if (next == current_)
        return;
    current_ = next;
    changed();
}

// An override wins over every source. Passing no value lifts it, and the result comes again from
// sources_, which the callbacks kept up to date in the meantime.
void BrandAppearance::overrideAppearance(std::optional<Appearance> appearance)
{
    override_ = appearance;
    update();
}

} // namespace orvel
