/*
 * Builds the sign-in screen once and then keeps it in step with its view model. Typing, clicks and
 * focus changes go into the model; its changed signal leads back to refresh, which copies the
 * whole state into the widgets and then moves the keyboard focus. Sizes take a separate path: a
 * resize is noted, and relayout runs on the next frame to move the hero and the card between the
 * wide and the narrow arrangement. The flag refreshing_ keeps text written by the screen from
 * being taken for typing. The headline and the lockup draw themselves with Pango and cairo,
 * resolving their colours at each draw.
 */
#include "OrvelCore/Account/SignInView.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Shell/BrandMark.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <sstream>

namespace orvel {

namespace {

// Shared by hero_ and cardStack_, so that a step change fades both over the same time.
constexpr int kTransition = 220; // ms, the panels' cross-fade

// Returns a new layout that the caller must release with g_object_unref. The letter spacing
// tightens with the size: 54 gives -0.02 * 54 * 1024, cut to -1105 Pango units, about one pixel
// less between letters. Measuring and drawing both come through here, so their widths agree.
PangoLayout* headlineLayout(PangoContext* context, const char* text, double size, bool italic)
{
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = Brand::display(size, italic).pango();
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(int(-0.02 * size * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

void setSource(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// GLib allocates the escaped text, so it is copied into a string before being freed. Quotes are
// escaped too, which lets the result stand inside a quoted attribute.
std::string escaped(const std::string& text)
{
    char* e = g_markup_escape_text(text.c_str(), -1);
    std::string out = e;
    g_free(e);
    return out;
}

} // namespace

// --- Headline.

SignInHeadline::SignInHeadline(double size)
{
    set_halign(Gtk::Align::CENTER);
    set_can_target(false);
    setAccessibleLabel(*this, "Let's put Orvel to work.");
    setSize(size);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int) {
        cairo_t* cr = context->cobj();
        PangoContext* pango = get_pango_context()->gobj();
        double s = size_;
        // The colour is resolved at each draw, so the redraw queued by follower_ is enough to pick
        // up a new appearance.
        Rgba ink = Brand::textPrimary.resolve(BrandAppearance::shared().current());
        PangoLayout* lead = headlineLayout(pango, "Let's put", s, false);
        PangoLayout* name = headlineLayout(pango, "Orvel", s, true);
        PangoLayout* tail = headlineLayout(pango, "to work.", s, false);
        int lw, lh, nw, nh, tw, th;
        pango_layout_get_pixel_size(lead, &lw, &lh);
        pango_layout_get_pixel_size(name, &nw, &nh);
        pango_layout_get_pixel_size(tail, &tw, &th);
        double gap = 0.2 * s;
        // Must stay the same sum as in measure, or the line would no longer fit the content width.
        // At size 54 the gap is 10.8, and 2 more pixels leave room at the end of the name.
        double first = lw + gap + nw + 2;
        double x = (width - first) / 2;
        // Both texts of the first line share a baseline.
        double leadBase = pango_layout_get_baseline(lead) / double(PANGO_SCALE);
        double nameBase = pango_layout_get_baseline(name) / double(PANGO_SCALE);
        // The upright and the italic font can have different ascents. Each text is moved down by
        // the difference between the larger baseline and its own: with 50 and 47, the second
        // starts 3 pixels lower.
        double base = std::max(leadBase, nameBase);
        setSource(cr, ink);
        cairo_move_to(cr, x, base - leadBase);
        pango_cairo_show_layout(cr, lead);
        double nx = x + lw + gap;
        cairo_move_to(cr, nx, base - nameBase);
        // The name is added as a path instead of being shown as text, so that it can be filled
        // with a gradient. The gradient runs from the left edge of the name to its right edge plus
        // the 2 spare pixels.
        pango_cairo_layout_path(cr, name);
        cairo_pattern_t* gradient = cairo_pattern_create_linear(nx, 0, nx + nw + 2, 0);
        for (const auto& stop : Brand::nameGradient)
            cairo_pattern_add_color_stop_rgba(gradient, stop.location, stop.colour.r, stop.colour.g, stop.colour.b,
                                              stop.colour.a);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        // The context holds its own reference to the pattern, so this only gives up ours.
        cairo_pattern_destroy(gradient);
        // The gradient is still the current source here; without this line the last text would be
        // drawn with it.
        setSource(cr, ink);
        // The second line is centred by itself and starts below the taller text of the first line,
        // which matches the height that measure asks for.
        cairo_move_to(cr, (width - tw) / 2.0, std::max(lh, nh));
        pango_cairo_show_layout(cr, tail);
        g_object_unref(lead);
        g_object_unref(name);
        g_object_unref(tail);
    });
}

void SignInHeadline::setSize(double size)
{
    // relayout calls this after every resize, so an unchanged size ends here without measuring or
    // drawing again. size_ starts at 0, so the constructor's call does get through for a real
    // size.
    if (size == size_)
        return;
    size_ = size;
    measure();
    queue_draw();
}

void SignInHeadline::measure()
{
    PangoContext* pango = get_pango_context()->gobj();
    PangoLayout* lead = headlineLayout(pango, "Let's put", size_, false);
    PangoLayout* name = headlineLayout(pango, "Orvel", size_, true);
    PangoLayout* tail = headlineLayout(pango, "to work.", size_, false);
    int lw, lh, nw, nh, tw, th;
    pango_layout_get_pixel_size(lead, &lw, &lh);
    pango_layout_get_pixel_size(name, &nw, &nh);
    pango_layout_get_pixel_size(tail, &tw, &th);
    // The wider of the two lines decides the width. Rounding up keeps a fraction such as the 10.8
    // gap from cutting off the last pixel.
    set_content_width(int(std::ceil(std::max<double>(lw + 0.2 * size_ + nw + 2, tw))));
    set_content_height(std::max(lh, nh) + th);
    g_object_unref(lead);
    g_object_unref(name);
    g_object_unref(tail);
}

// --- Lockup.

SignInLockup::SignInLockup(double height) : height_(height)
{
    // The lockup's width for its height, as the brand mark lays it out.
    set_content_width(int(std::ceil(238.1585 * height / 68)));
    // Both sides are rounded up: a height of 30 gives a width of 105.07, which becomes 106, next
    // to a height of 30.
    set_content_height(int(std::ceil(height)));
    set_can_target(false);
    set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(*this, "Orvel");
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int, int) {
        // The ink is chosen while drawing and not in the constructor, so a change of appearance
        // needs nothing but a redraw.
        bool dark = BrandAppearance::shared().current() == Appearance::dark;
        BrandColor ink = dark ? BrandColor::rgb255(246, 244, 255) : BrandColor::rgb255(17, 24, 39);
        auto image = BrandMark::lockupImage(height_, ink);
        image.draw(context->cobj(), image.width, image.height);
    });
}

// --- The screen.

SignInView::SignInView(AccountController& account, std::function<void(const Url&)> openURL,
                       std::unique_ptr<SignInTimers> timers)
    : model_(std::make_unique<SignInViewModel>(account, std::move(timers))), openURL_(std::move(openURL))
{
    SignInStyle::install();
    build();
    // The handler stays connected to the model, so it carries a weak pointer by value. It can test
    // that pointer without touching the view, even when the view is being destroyed.
    std::weak_ptr<bool> alive = alive_;
    model_->changed.connect([this, alive] {
        if (alive.lock())
            refresh();
    });
    // Runs each time the screen becomes visible. The refresh is needed even if the model reports
    // no change, because applyFocus does nothing before the view is mapped.
    signal_map().connect([this] {
        model_->shown();
        refresh();
    });
    // Reduce motion followed live: GTK's "enable animations" setting.
    if (GtkSettings* settings = gtk_settings_get_default())
        animationsHandler_ = g_signal_connect(settings, "notify::gtk-enable-animations",
                                              G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                                  // A C callback cannot capture, so the view travels
                                                  // as the user data given when connecting. The
                                                  // destructor must disconnect it for that reason.
                                                  static_cast<SignInView*>(self)->followReduceMotion();
                                              }),
                                              this);
    // The notification reports only later changes, so the present setting is applied once by hand.
    followReduceMotion();
    refresh();
}

SignInView::~SignInView()
{
    // Comes first, so that a change reported by the model while the members are being destroyed no
    // longer reaches refresh.
    alive_.reset();
    // The settings object belongs to GTK and outlives the view; a handler left behind would be
    // called with a dangling pointer.
    if (animationsHandler_)
        g_signal_handler_disconnect(gtk_settings_get_default(), animationsHandler_);
}

void SignInView::followReduceMotion()
{
    // A hold set by holdMotion wins over the setting: once held_ is true, turning animations on
    // does not start the marquee again.
    marqueeStill_ = held_ || SignInStyle::reduceMotion();
    marquee_.setStill(marqueeStill_);
    crew_.bob().refresh();
    tavi_.bob().refresh();
}

// Runs once, from the constructor. The names given to the stack pages here and in the four panel
// builders are the ones refresh selects by, so both places must change together.
void SignInView::build()
{
    add_css_class("orvel-signin");
    set_hexpand(true);
    set_vexpand(true);
    set_child(sky_);
    // Only the latest size is kept while a tick is waiting, so several resizes within one frame
    // lead to a single relayout with the last values.
    sky_.signal_resize().connect([this](int w, int h) {
        pendingWidth_ = w;
        pendingHeight_ = h;
        if (relayoutTick_)
            return;
        // Rearranged at the start of the next frame, before its layout: not
        // inside this allocation, and not on idle either, which the frames of
        // the moving crew and marquee can keep from ever running.
        relayoutTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            // Cleared before the work, so that a later resize can ask for a new tick. Returning
            // false removes this one.
            relayoutTick_ = 0;
            relayout(pendingWidth_, pendingHeight_);
            return false;
        });
    });
    add_overlay(content_);
    content_.set_margin_bottom(24);

    // Top bar.
    backSlot_.set_size_request(44, 44);
    // Both slots ask for the same space and keep it while refresh hides the back button, so the
    // lockup stays in place and the bar keeps its height.
    endSlot_.set_size_request(44, 44);
    backSlot_.append(back_);
    back_.signal_clicked().connect([this] { model_->back(); });
    topBar_.set_start_widget(backSlot_);
    topBar_.set_center_widget(lockup_);
    topBar_.set_end_widget(endSlot_);
    topBar_.set_margin_top(38);
    topBar_.set_margin_start(28);
    topBar_.set_margin_end(28);
    content_.append(topBar_);

    // Hero.
    hero_.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
    hero_.set_transition_duration(kTransition);
    // Each page takes its own size instead of that of the largest page, and the interpolation
    // below turns the jump between two sizes into a gradual change.
    hero_.set_vhomogeneous(false);
    hero_.set_hhomogeneous(false);
    hero_.set_interpolate_size(true);
    hero_.set_valign(Gtk::Align::CENTER);
    hero_.set_hexpand(true);

    welcome_.set_halign(Gtk::Align::CENTER);
    welcome_.set_valign(Gtk::Align::CENTER);
    welcome_.append(crew_);
    headline_.set_margin_top(18);
    welcome_.append(headline_);
    tagline_.set_text("Sign in or create your account.\nThe crew's ready when you are.");
    tagline_.set_justify(Gtk::Justification::CENTER);
    tagline_.add_css_class("orvel-tagline");
    tagline_.set_margin_top(12);
    welcome_.append(tagline_);
    marquee_.set_margin_top(22);
    marquee_.set_halign(Gtk::Align::CENTER);
    welcome_.append(marquee_);
    hero_.add(welcome_, "welcome");

    step_.set_halign(Gtk::Align::CENTER);
    step_.set_valign(Gtk::Align::CENTER);
    step_.append(tavi_);
    stepTitle_.add_css_class("orvel-step-title");
    stepTitle_.set_margin_top(14);
    stepTitle_.set_justify(Gtk::Justification::CENTER);
    stepTitle_.set_wrap(true);
    stepTitle_.set_max_width_chars(24);
    step_.append(stepTitle_);
    stepSubtitle_.add_css_class("orvel-step-subtitle");
    stepSubtitle_.set_margin_top(10);
    stepSubtitle_.set_justify(Gtk::Justification::CENTER);
    stepSubtitle_.set_wrap(true);
    stepSubtitle_.set_max_width_chars(40);
    // The subtitle can end in an address, which may be one long word without a place to break.
    // This mode may split such a word, so it cannot force the column wider.
    stepSubtitle_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    step_.append(stepSubtitle_);
    hero_.add(step_, "step");

    // Card.
    card_.add_css_class("orvel-card");
    card_.set_valign(Gtk::Align::CENTER);
    card_.set_halign(Gtk::Align::CENTER);
    // The note sits outside cardStack_, so it stays in place above whichever page is showing.
    card_.append(note_);
    cardStack_.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
    cardStack_.set_transition_duration(kTransition);
    cardStack_.set_vhomogeneous(false);
    cardStack_.set_hhomogeneous(false);
    cardStack_.set_interpolate_size(true);
    card_.append(cardStack_);
    buildWays();
    buildEmail();
    buildCode();
    buildWaiting();

    narrowScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    narrowScroll_.set_vexpand(true);
    narrowScroll_.set_child(narrow_);
    // The two side margins are the 56 that relayout takes off the width in the narrow arrangement;
    // change them together.
    narrow_.set_margin_start(28);
    narrow_.set_margin_end(28);
    narrow_.set_margin_top(12);
    narrow_.set_margin_bottom(12);
    // These margins, together with the spacing of 48 in wide_, are part of the width that relayout
    // subtracts to find the hero's share.
    wide_.set_margin_start(48);
    wide_.set_margin_end(48);
    wide_.set_vexpand(true);

    // Escape and Ctrl+period go back, wherever the focus is.
    auto keys = Gtk::EventControllerKey::create();
    // In the capture phase the view sees the key on its way down, before a focused entry can use
    // it.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            // Only the Control bit is compared, so Caps Lock or another modifier held at the same
            // time does not matter.
            bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
            if (keyval == GDK_KEY_Escape || (control && keyval == GDK_KEY_period)) {
                model_->back();
                return true;
            }
            return false;
        },
        false);
    add_controller(keys);

    // Until this call the hero and the card have no parent. The assumed size gives them a first
    // arrangement, which the first real resize then corrects.
    relayout(1180, 820);
}

void SignInView::buildWays()
{
    googleIcon_.set_content_width(20);
    googleIcon_.set_content_height(20);
    googleIcon_.set_can_target(false);
    googleIcon_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
        auto picture = SignInPicture::load(SignInArt::google);
        // When the picture cannot be loaded, a fallback made for the same 20 pixels is drawn in
        // its place.
        SignInPicture::drawFitted(cr->cobj(), picture ? picture : SignInPicture::fallback(20), 0, 0, 20, 20);
    });
    google_ = std::make_unique<PillButton>("Continue with Google", PillButton::Kind::plain, false, &googleIcon_);
    google_->set_tooltip_text(SignInViewModel::googleTooltip());
    google_->action = [this] { model_->signInWithBrowser(); };
    waysPanel_.append(*google_);

    // The icon must exist before the button that gets a plain pointer to it. The view keeps
    // ownership, and since mailIcon_ is declared before withEmail_, it is also destroyed after it.
    mailIcon_ = std::make_unique<LineIcon>("mail", 19, 1.8, brandcolor::fixed(Rgba::grey(1.0)));
    withEmail_ = std::make_unique<PillButton>("Continue with email", PillButton::Kind::primary, false, mailIcon_.get());
    withEmail_->action = [this] { model_->chooseEmail(); };
    waysPanel_.append(*withEmail_);

    terms_.add_css_class("orvel-terms");
    terms_.set_justify(Gtk::Justification::CENTER);
    terms_.set_wrap(true);
    terms_.set_max_width_chars(48);
    terms_.set_margin_top(4);
    terms_.set_margin_start(12);
    terms_.set_margin_end(12);
    // The links are the service's own fixed pages; their addresses are
    // escaped all the same.
    terms_.set_markup("By continuing, you agree to our <a href=\"" + escaped(SignInViewModel::termsURL().text())
                      + "\"><span weight=\"500\" underline=\"single\">Terms</span></a> and <a href=\""
                      + escaped(SignInViewModel::privacyURL().text())
                      + "\"><span weight=\"500\" underline=\"single\">Privacy Policy</span></a>.");
    terms_.signal_activate_link().connect(
        [this](const Glib::ustring& uri) {
            // Text that does not parse as an address, or an empty openURL_, makes the click do
            // nothing.
            if (auto url = Url::parse(std::string(uri)); url && openURL_)
                openURL_(*url);
            // Returning true, from a handler connected ahead of the default one, keeps GTK from
            // opening the link itself as well.
            return true;
        },
        false);
    waysPanel_.append(terms_);
    cardStack_.add(waysPanel_, "ways");
}

// A focus controller also reports focus that moves into a child of its widget, so attaching it to
// the entry is enough. The field is captured by value and outlives this call.
void SignInView::reportFocus(Gtk::Widget& widget, SignInViewModel::Field field)
{
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this, field] { model_->setFocused(field); });
    // Another field may have taken the focus first.
    focus->signal_leave().connect([this, field] {
        // If the code field has already reported its focus, focused() is code when the leave of
        // the e-mail field arrives, and the test keeps it. Clearing without the test would lose
        // the new focus.
        if (model_->focused() == field)
            model_->setFocused(std::nullopt);
    });
    widget.add_controller(focus);
}

void SignInView::buildEmail()
{
    emailEntry_.set_hexpand(true);
    // A small width request lets the field shrink with a narrow card; set_hexpand makes it fill
    // whatever room there is.
    emailEntry_.set_width_chars(8);
    emailEntry_.set_has_frame(false);
    emailEntry_.set_placeholder_text("you@university.edu");
    emailEntry_.set_input_purpose(Gtk::InputPurpose::EMAIL);
    emailEntry_.set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::LOWERCASE);
    setAccessibleLabel(emailEntry_, "Email address");
    emailEntry_.signal_changed().connect([this] {
        // refresh also writes into this entry, and GTK reports that as a change too. The flag
        // keeps such a write from going back to the model.
        if (!refreshing_)
            model_->setEmail(emailEntry_.get_text());
    });
    // Enter calls the model directly, so the disabled or busy state of send_ plays no part on this
    // path.
    emailEntry_.signal_activate().connect([this] { model_->sendCode(); });
    reportFocus(emailEntry_, SignInViewModel::Field::email);
    emailField_.append(emailFieldIcon_);
    emailField_.append(emailEntry_);
    emailPanel_.append(emailField_);
    send_ = std::make_unique<PillButton>("Send my code", PillButton::Kind::primary, true);
    send_->action = [this] { model_->sendCode(); };
    emailPanel_.append(*send_);
    cardStack_.add(emailPanel_, "email");
}

void SignInView::buildCode()
{
    Gtk::Entry& field = codeBoxes_.field();
    field.signal_changed().connect([this, &field] {
        if (refreshing_)
            return;
        model_->setCode(field.get_text());
        // The model has the last word on the text. Should it keep 123 after 12a3 was typed, the
        // field is rewritten to 123; if it took the text as it was, the field and its cursor are
        // left alone.
        if (std::string(field.get_text()) != model_->code()) {
            // Writing the text fires this same handler again; the flag makes that inner call
            // return at once.
            refreshing_ = true;
            field.set_text(model_->code());
            field.set_position(-1);
            refreshing_ = false;
        }
    });
    field.signal_activate().connect([this] { model_->verify(); });
    reportFocus(field, SignInViewModel::Field::code);
    codePanel_.append(codeBoxes_);
    verify_ = std::make_unique<PillButton>("Verify and sign in", PillButton::Kind::primary, false);
    verify_->action = [this] { model_->verify(); };
    codePanel_.append(*verify_);

    resend_.add_css_class("orvel-link-button");
    resend_.set_hexpand(true);
    // A click on the button leaves the keyboard focus where it was, so digits can still be typed
    // into the code field.
    resend_.set_focus_on_click(false);
    resendLabel_.set_halign(Gtk::Align::CENTER);
    // A stack by default asks for the size of its largest page, so the button keeps its size when
    // the label gives way to the spinner.
    resendContent_.add(resendLabel_, "label");
    resendContent_.add(resendSpinner_, "spinner");
    resendSpinner_.set_halign(Gtk::Align::CENTER);
    resend_.set_child(resendContent_);
    resend_.signal_clicked().connect([this] { model_->resend(); });
    codePanel_.append(resend_);
    cardStack_.add(codePanel_, "code");
}

void SignInView::buildWaiting()
{
    waitingSpinner_.set_size_request(24, 24);
    waitingSpinner_.set_margin_bottom(2);
    waitingPanel_.append(waitingSpinner_);
    waitingTitle_.set_text("Finish signing in in your browser");
    waitingTitle_.add_css_class("orvel-wait-title");
    waitingPanel_.append(waitingTitle_);
    waitingText_.set_text("When the browser asks, open Orvel. You'll come straight back here.");
    waitingText_.add_css_class("orvel-wait-text");
    waitingText_.set_wrap(true);
    waitingText_.set_max_width_chars(36);
    waitingText_.set_justify(Gtk::Justification::CENTER);
    waitingPanel_.append(waitingText_);
    again_ = std::make_unique<PillButton>("Open the browser again", PillButton::Kind::plain, false);
    again_->set_margin_top(4);
    // Starts the browser sign-in through the same call as the Google button, so there is only one
    // path into it.
    again_->action = [this] { model_->signInWithBrowser(); };
    waitingPanel_.append(*again_);
    cancel_.add_css_class("orvel-link-button");
    cancel_.set_size_request(-1, 32);
    cancelLabel_.set_text("Cancel");
    cancel_.set_child(cancelLabel_);
    cancel_.signal_clicked().connect([this] { model_->cancelBrowserSignIn(); });
    waitingPanel_.append(cancel_);
    cardStack_.add(waitingPanel_, "waiting");
}

void SignInView::relayout(int width, int height)
{
    // A size without area offers nothing to arrange and leaves the last layout in force.
    if (width <= 0 || height <= 0)
        return;
    width_ = width;
    height_ = height;
    layout_ = SignInViewModel::layoutFor(width, height);
    bool wide = layout_.wide;
    // The widgets are moved only the first time and when the arrangement flips. Other resizes just
    // run the size settings further down.
    if (!placed_ || wide != inWide_) {
        if (placed_) {
            // A GTK widget can have only one parent, so the hero and the card must leave the old
            // box before they join the new one. They are members of the view and survive being
            // removed. inWide_ still names the old arrangement here.
            if (inWide_) {
                wide_.remove(hero_);
                wide_.remove(card_);
                content_.remove(wide_);
            } else {
                narrow_.remove(hero_);
                narrow_.remove(card_);
                content_.remove(narrowScroll_);
            }
        }
        if (wide) {
            wide_.append(hero_);
            wide_.append(card_);
            content_.append(wide_);
        } else {
            narrow_.append(hero_);
            narrow_.append(card_);
            content_.append(narrowScroll_);
        }
        inWide_ = wide;
        placed_ = true;
    }
    // A size request counts the card's padding and border.
    int cardWidth = wide ? 440 : std::min(440, std::max(60, width - 56));
    // In the narrow arrangement a width of 360 gives 360 - 56 = 304, and a width of 100 gives the
    // lower limit of 60 instead of 44. From 496 upwards it is 440, as in the wide one.
    card_.set_size_request(cardWidth, -1);
    card_.set_halign(wide ? Gtk::Align::END : Gtk::Align::CENTER);
    crew_.setWidth(wide ? 460 : 380);
    headline_.setSize(wide ? 54 : 46);
    tavi_.setSize(wide ? 132 : 112);
    marquee_.setRowCount(layout_.asks);
    marquee_.set_visible(layout_.asks >= 1);
    // The wide case subtracts the two margins, the spacing and the card: 1180 - 96 - 48 - 440 =
    // 596, and the marquee then takes its limit of 560. The narrow case takes off only the
    // margins, so 360 leaves 304 for the marquee. The lower limit of 0 matters because -1 means no
    // request to GTK.
    double heroWidth = std::max(0.0, wide ? width - 48 * 2 - 48 - 440.0 : width - 56.0);
    hero_.set_size_request(wide ? int(heroWidth) : -1, -1);
    marquee_.set_size_request(int(std::min(560.0, heroWidth)), -1);
}

// Safe to repeat at any time, since it copies the full state and not a difference. It runs after
// each change of the model, on mapping and at the end of the constructor.
void SignInView::refresh()
{
    SignInViewModel& m = *model_;
    refreshing_ = true;
    using Card = SignInViewModel::Card;
    // The card and the panel are separate answers of the model: the card picks the page in
    // cardStack_, while the panel decides about the hero and the back button.
    Card card = m.card();
    bool ways = m.panel() == SignInViewModel::Panel::ways;

    back_.set_visible(!ways);
    hero_.set_visible_child(ways ? "welcome" : "step");
    cardStack_.set_visible_child(card == Card::waiting ? "waiting"
                                 : card == Card::email ? "email"
                                 : card == Card::code  ? "code"
                                                       : "ways");
    if (auto note = m.note()) {
        note_.show(note->text, note->error);
        note_.set_visible(true);
    } else {
        note_.set_visible(false);
    }

    // Step hero.
    tavi_.setExpression(m.taviLooks());
    tavi_.setStill(m.busy());
    stepTitle_.set_text(m.stepTitle());
    std::string subtitle = m.stepSubtitle(), address = m.stepSubtitleAddress();
    stepSubtitle_.set_text(subtitle + address);
    auto attributes = Pango::AttrList();
    if (!address.empty()) {
        Rgba ink = Brand::primaryText.resolve(BrandAppearance::shared().current());
        auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::SEMIBOLD);
        // Pango counts these positions in bytes of UTF-8, which is what size() returns. With 20
        // bytes of subtitle and 10 of address the range is 20 to 30, the end not included.
        weight.set_start_index(subtitle.size());
        weight.set_end_index(subtitle.size() + address.size());
        attributes.insert(weight);
        // Pango wants 16-bit channels, so 0 to 1 is stretched to 0 to 65535; 0.5 becomes 32767.
        auto colour = Pango::Attribute::create_attr_foreground(guint16(ink.r * 65535), guint16(ink.g * 65535),
                                                               guint16(ink.b * 65535));
        colour.set_start_index(subtitle.size());
        colour.set_end_index(subtitle.size() + address.size());
        attributes.insert(colour);
    }
    // Set even when the list is empty, so that the bold range of an earlier address does not stay
    // on a new subtitle.
    stepSubtitle_.set_attributes(attributes);

    // Ways.
    google_->setDisabled(!m.browserEnabled());
    withEmail_->setDisabled(m.busy());

    // E-mail.
    if (std::string(emailEntry_.get_text()) != m.email())
        emailEntry_.set_text(m.email());
    emailField_.setFocused(m.focused() == SignInViewModel::Field::email);
    send_->setBusy(m.busy());
    send_->setDisabled(!m.sendEnabled());

    // Code.
    Gtk::Entry& field = codeBoxes_.field();
    // The text is written only when it differs, because setting it on every refresh would disturb
    // the cursor during typing. After a write the cursor goes to the end, ready for the next
    // digit.
    if (std::string(field.get_text()) != m.code()) {
        field.set_text(m.code());
        field.set_position(-1);
    }
    // Only a note marked as an error puts the boxes in their error look; an ordinary notice does
    // not.
    codeBoxes_.update(m.code(), m.focused() == SignInViewModel::Field::code, m.note() && m.note()->error, m.shake());
    verify_->setBusy(m.busy());
    verify_->setDisabled(!m.verifyEnabled());
    resend_.set_sensitive(m.resendEnabled());
    resendLabel_.set_text(m.resendLabel());
    // The class is there while at least one second remains and goes at 0. Adding or removing it
    // twice has no effect, so no earlier state needs to be remembered.
    if (m.resendIn() >= 1)
        resend_.add_css_class("counting");
    else
        resend_.remove_css_class("counting");
    bool spinning = m.resendSpinning();
    resendContent_.set_visible_child(spinning ? "spinner" : "label");
    resendSpinner_.set_spinning(spinning);

    // Waiting.
    waitingSpinner_.set_spinning(card == Card::waiting);
    // Cleared before applyFocus, because taking the focus can call the handlers from reportFocus,
    // and by then the screen is up to date and changes in the fields count as input again.
    refreshing_ = false;
    applyFocus();
}

// Moves the focus to the field the model wants, but only if that field's card is showing and the
// focus is not there yet. Taking it again on each refresh would select the entry's text, and the
// next key would replace it. When the model wants no field, the focus stays where it is, for
// example on a button.
void SignInView::applyFocus()
{
    if (!get_mapped())
        return;
    auto wanted = model_->focused();
    if (wanted == SignInViewModel::Field::email && !containsFocus(emailEntry_)
        && model_->card() == SignInViewModel::Card::email)
        emailEntry_.grab_focus();
    else if (wanted == SignInViewModel::Field::code && !containsFocus(codeBoxes_.field())
             && model_->card() == SignInViewModel::Card::code)
        codeBoxes_.field().grab_focus();
}

bool SignInView::containsFocus(Gtk::Widget& widget)
{
    // A widget outside a window has no root, and a window may have no focused widget; both count
    // as not having the focus.
    auto* root = widget.get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    return focus && (focus == &widget || focus->is_ancestor(widget));
}

// held_ has to be set before followReduceMotion, which reads it to stop the marquee. Nothing sets
// it back, so the hold lasts as long as the view.
void SignInView::holdMotion()
{
    held_ = true;
    crew_.bob().hold(0);
    tavi_.bob().hold(0);
    followReduceMotion();
}

// Builds one line in a fixed order, such as "code wide asks=2 digits=3 focus=code". Parts that do
// not apply are left out, and the note comes last because its text may contain spaces.
std::string SignInView::describe()
{
    using Card = SignInViewModel::Card;
    std::ostringstream out;
    Card card = model_->card();
    out << (card == Card::ways ? "ways" : card == Card::email ? "email" : card == Card::code ? "code" : "waiting");
    out << (layout_.wide ? " wide" : " narrow") << " asks=" << layout_.asks;
    if (card == Card::code)
        out << " digits=" << model_->code().size();
    if (model_->busy())
        out << " busy";
    if (containsFocus(emailEntry_))
        out << " focus=email";
    else if (containsFocus(codeBoxes_.field()))
        out << " focus=code";
    else if (auto* root = get_root())
        // A button the keyboard reached, by its title.
        for (Gtk::Widget* widget = root->get_focus(); widget && widget != this; widget = widget->get_parent())
            if (auto* pill = dynamic_cast<PillButton*>(widget)) {
                // The walk goes up from the focused widget and stops at the first PillButton. The
                // back, resend and cancel buttons are of other types, so with the focus on one of
                // them no focus is printed.
                out << " focus=" << pill->title();
                break;
            }
    if (auto note = model_->note())
        out << (note->error ? " error=" : " notice=") << note->text;
    return out.str();
}

} // namespace orvel
