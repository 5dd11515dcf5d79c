/*
 * Builds the settings window: a row of tab buttons above a stack holding one SettingsView for each
 * pane. A tab click and selectPane() both end in Impl::show(), which keeps the selected pane, the
 * visible view, the pressed button and the title in agreement. The controller owns the model and
 * the widgets, and hands the window to the rest of the program through an adapter. Closing only
 * hides the window, so it can be presented again with its widgets intact.
 */
#include "OrvelCore/Settings/SettingsWindow.h"

#include "OrvelCore/Platform/WidgetPicture.h"
#include "OrvelCore/Settings/SettingsView.h"
#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <array>

namespace orvel {

namespace {

// The class names here must match those SettingsView and the window add to their widgets; a name
// changed on one side only loses its style without an error.
std::string css()
{
    const std::string primary = Brand::brandPrimary.css();
    return ".orvel-settings-window { " + Brand::text(13, FontWeight::regular).css() + " }\n"
           ".orvel-settings-window .tabbar { padding: 6px; border-bottom: 1px solid alpha(currentColor, 0.12); }\n"
           ".orvel-settings-window .tabs button { padding: 4px 10px; }\n"
           ".orvel-settings-window .tabs button:checked { color: " + primary + "; }\n"
           ".orvel-settings .group { border-radius: 8px; background: alpha(currentColor, 0.05); padding: 4px 12px; }\n"
           ".orvel-settings .row { min-height: 30px; padding: 4px 0; }\n"
           ".orvel-settings .caption { " + Brand::text(11, FontWeight::regular).css() + " opacity: 0.65; }\n"
           ".orvel-settings .intro { " + Brand::text(12, FontWeight::regular).css() + " opacity: 0.65; }\n"
           ".orvel-settings .header { " + Brand::text(13, FontWeight::semibold).css() + " }\n"
           ".orvel-settings .keys { font-family: monospace; font-size: 12px; opacity: 0.65; }\n"
           ".orvel-settings .secondary, .orvel-settings .value { opacity: 0.65; }\n"
           ".orvel-settings .granted { color: #28a745; }\n"
           ".orvel-settings switch:checked { background: " + primary + "; }\n";
}

// The settings window as the rest of the program sees windows.
class SettingsWindowAdapter final : public Window {
public:
    // The adapter does not own the window, which must outlive it.
    explicit SettingsWindowAdapter(Gtk::Window& window) : window_(window) {}
    void present() override { window_.present(); }
    void hide() override { window_.hide(); }
    bool isVisible() const override { return window_.get_visible(); }
    void setTitle(const std::string& title) override { window_.set_title(title); }
    // There is room for one handler; setting another replaces it.
    void onClosed(std::function<void()> handler) override { closed_ = std::move(handler); }
    void close() override
    {
        // Hidden before the handler runs, so a handler that asks isVisible() gets false. Unlike
        // this, hide() leaves the handler uncalled.
        window_.hide();
        if (closed_)
            closed_();
    }
    std::optional<std::string> snapshot() override { return pictureOfWidget(GTK_WIDGET(window_.gobj())); }

private:
    Gtk::Window& window_;
    std::function<void()> closed_;
};

} // namespace

// Members are destroyed in reverse order, so `adapter` must stay declared after the `window` it
// refers to. The pointers in `buttons` own nothing: the tab buttons are managed and belong to the
// `tabs` box.
struct SettingsWindowController::Impl {
    Gtk::Window window;
    Gtk::Box content{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box tabBar{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Box tabs{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Stack stack;
    std::array<Gtk::ToggleButton*, settingspane::count> buttons{};
    std::vector<std::unique_ptr<SettingsView>> views;
    SettingsPane selected = SettingsPane::general;
    Glib::RefPtr<Gtk::CssProvider> style = Gtk::CssProvider::create();
    SettingsWindowAdapter adapter{window};

    explicit Impl(SettingsModel& model)
    {
        Brand::fontsRegistered();
        style->load_from_data(css());
        // The style applies to the whole display, not to this window alone. That is why every
        // selector in css() starts with one of the two settings classes; a bare "button" rule
        // would restyle the other windows of the program.
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), style,
                                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        window.add_css_class("orvel-settings-window");
        window.set_resizable(false);
        // The title bar's close button then hides the window instead of destroying it, which keeps
        // the widgets held here usable for the next present().
        window.set_hide_on_close(true);
        setDebugClassName(window.gobj(), className);

        tabBar.add_css_class("tabbar");
        tabs.add_css_class("tabs");
        tabs.set_halign(Gtk::Align::CENTER);
        tabs.set_hexpand(true);
        tabBar.append(tabs);
        // By default a stack takes the size of its largest page; with both settings off it can
        // follow the visible one. As the window cannot be resized by the user, its size then
        // follows the pane.
        stack.set_hhomogeneous(false);
        stack.set_vhomogeneous(false);
        stack.set_transition_type(Gtk::StackTransitionType::NONE);
        Gtk::ToggleButton* first = nullptr;
        for (int i = 0; i < settingspane::count; ++i) {
            // Dereferenced without a test because `i` stays within 0 to count - 1, where fromRaw()
            // has a value.
            SettingsPane pane = *settingspane::fromRaw(i);
            auto view = std::make_unique<SettingsView>(model, pane);
            stack.add(view->widget(), std::to_string(i), settingspane::title(pane));
            views.push_back(std::move(view));

            auto* tab = Gtk::make_managed<Gtk::ToggleButton>();
            auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
            auto* icon = Gtk::make_managed<Gtk::Image>();
            icon->set_from_icon_name(settingspane::iconName(pane));
            icon->set_pixel_size(20);
            inner->append(*icon);
            inner->append(*Gtk::make_managed<Gtk::Label>(settingspane::title(pane)));
            tab->set_child(*inner);
            tab->set_has_frame(false);
            tab->set_tooltip_text(settingspane::title(pane));
            // All tabs join the first one's group, so pressing one releases the one that was
            // pressed before.
            if (first)
                tab->set_group(*first);
            else
                first = tab;
            // A change of tab sends this signal twice, once from the released button and once from
            // the pressed one; only the pressed one may select its pane.
            tab->signal_toggled().connect([this, tab, pane] {
                if (tab->get_active())
                    show(pane);
            });
            buttons[i] = tab;
            tabs.append(*tab);
        }
        content.append(tabBar);
        content.append(stack);
        window.set_child(content);
        // This already calls show() through the handler above, so it must come after the loop has
        // filled `views` and `buttons`. The direct call that follows just sets the same values
        // again.
        buttons[0]->set_active(true);
        show(SettingsPane::general);
    }

    // Only the selected pane takes part in the window's size, so the window
    // takes that pane's size.
    void show(SettingsPane pane)
    {
        selected = pane;
        const int index = static_cast<int>(pane);
        for (int i = 0; i < settingspane::count; ++i)
            views[i]->widget().set_visible(i == index);
        // GTK ignores a request to show a stack child that is not visible, so the loop above has
        // to run first.
        stack.set_visible_child(views[index]->widget());
        // For a call from selectPane() the button is not pressed yet. Pressing it sends the
        // toggled signal, which enters show() again with the same pane; that inner call finds the
        // button active and goes no deeper.
        if (!buttons[index]->get_active())
            buttons[index]->set_active(true);
        window.set_title(settingspane::title(pane));
    }
};

// The comma expression sets up gtkmm before Impl creates its first widget. Impl gets `*model_`
// because the parameter has been moved from by then, so the class must declare `model_` ahead of
// `impl_`.
SettingsWindowController::SettingsWindowController(std::unique_ptr<SettingsModel> model)
    : model_(std::move(model)), impl_((Gtk::init_gtkmm_internals(), std::make_unique<Impl>(*model_)))
{
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::present()
{
    // Reads everything anew, since the login item and the account can change without any change in
    // storage. The views hear `changed` and rebuild at the next idle moment.
    model_->reload();
    impl_->window.present();
}

// Goes through the adapter and not straight to the window, so the handler given to onClosed() runs
// too.
void SettingsWindowController::close() { impl_->adapter.close(); }

bool SettingsWindowController::isVisible() const { return impl_->window.get_visible(); }

void SettingsWindowController::selectPane(SettingsPane pane) { impl_->show(pane); }

SettingsPane SettingsWindowController::selectedPane() const { return impl_->selected; }

// The reference is to a member of Impl and is valid only as long as the controller lives.
Window& SettingsWindowController::window() { return impl_->adapter; }

} // namespace orvel
