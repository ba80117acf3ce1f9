/*
 * Walks the shell through its main screens and saves a picture of each, once per language and
 * theme. Each round first shows onboarding in a harness of its own, then moves a second harness
 * from the filter page through settings, the language chooser and diagnostics, and back to a
 * failed filter. The order matters, because each step starts from the screen the one before it
 * left. Shots collects the images as they are taken and compares the two themes at the end.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <map>
#include <utility>

#include "harness.h"
#include "home/home.h"
#include "shots.h"

using namespace sorvil;
using namespace sorvil::test;

// Pictures of the main screens in both themes, in English, in Arabic (right to left) and in
// Urdu (English left to right while Urdu has no texts of its own), for checking by eye.
TEST(ShellScreenshots, OnboardingFilterAndSettings) {
    Shots shots;
    for (const char* lang : {"en", "ar", "ur"}) {
        for (bool dark : {false, true}) {
            {
                // The inner scope destroys the onboarding window before the second harness is
                // built.
                AppState::Fields f;
                f.language = lang;
                ShellHarness h(f, {.dark = dark});
                ASSERT_TRUE(h.waitForItem("onboarding_screen"));
                shots.take(h, "onboarding", lang, dark);
            }
            AppState::Fields f;
            f.language = lang;
            f.version = "0.1.0";
            f.settings.gender = "man";
            f.capabilities.muteSinging = true;
            f.capabilities.autostart = true;
            f.capabilities.screenPage = true;
            f.capabilities.links = true;
            f.hasDetector = true;
            f.filter.state = FilterState::filtering;
            f.filter.latencyMs = 40;
            f.filter.autostart = true;
            ShellHarness h(f, {.dark = dark});
            ASSERT_TRUE(h.waitForItem("page_filter"));
            shots.take(h, "filter", lang, dark);
            {
                // The end of the page: the singing row, warned without a detector.
                SorvilSettings s = h.backend.currentState()->settings();
                s.muteWomenSinging = true;
                // Starts again from the original fields, changing just the settings and the
                // detector.
                h.backend.publish(AppState::create([&] {
                    AppState::Fields g = f;
                    g.settings = s;
                    g.hasDetector = false;
                    return g;
                }()));
                QQuickItem* page = h.find("page_filter");
                ASSERT_TRUE(page);
                // Lets the new row be laid out first, since the scroll target below is computed
                // from contentHeight.
                h.settle(60);
                page->setProperty("contentY",
                                  page->property("contentHeight").toDouble() - page->height());
                h.settle(60);
                shots.take(h, "filter_end", lang, dark);
                // Back to the top, so the later picture of this page does not start at its end.
                page->setProperty("contentY", 0);
            }
            h.view->rootObject()->findChild<HomeModel*>()->go("settings");
            ASSERT_TRUE(h.waitForItem("page_settings"));
            shots.take(h, "settings", lang, dark);
            ASSERT_TRUE(h.tap("language_change"));
            ASSERT_TRUE(h.waitForItem("choose_option_0"));
            shots.take(h, "language_chooser", lang, dark);
            QTest::keyClick(h.view.get(), Qt::Key_Escape);
            // The chooser must be gone before the next tap, or it could still cover the button.
            ASSERT_TRUE(h.waitFor([&] { return !h.find("choose_option_0"); }));
            ASSERT_TRUE(h.tap("diagnostics"));
            ASSERT_TRUE(h.waitForItem("diag_report"));
            shots.take(h, "diagnostics", lang, dark);
            ASSERT_TRUE(h.tap("diag_copy"));
            shots.take(h, "copied_notice", lang, dark);

            FilterInfo failed;
            failed.state = FilterState::stopped;
            failed.message = BackendMessage{
                "start_failed",
                "2026-12-31 01:02:03.456 no output device\n2026-12-31 01:02:03.457 exit 2"};
            // Otherwise the notice from the copy could still be on the picture of the failed
            // filter.
            h.app->notices()->hide();
            h.publish({.filter = failed});
            h.view->rootObject()->findChild<HomeModel*>()->go("filter");
            ASSERT_TRUE(h.waitForItem("page_filter"));
            shots.take(h, "filter_failed", lang, dark);
        }
    }
    // Has to come after the loops: each light picture looks up its dark twin, and a missing one
    // fails.
    shots.checkThemesDiffer();
}
