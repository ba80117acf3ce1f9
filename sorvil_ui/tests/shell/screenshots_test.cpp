#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "harness.h"
#include "home/home.h"

using namespace sorvil;
using namespace sorvil::test;

// Pictures of the main screens in both themes and both directions, for checking by eye.
TEST(ShellScreenshots, OnboardingFilterAndSettings) {
    for (const char* lang : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            const QString suffix = QString("%1_%2.png").arg(lang, dark ? "dark" : "light");
            {
                AppState::Fields f;
                f.language = lang;
                ShellHarness h(f, {.dark = dark});
                ASSERT_TRUE(h.waitForItem("onboarding_screen"));
                const QString path = h.screenshot("onboarding_" + suffix);
                ASSERT_FALSE(path.isEmpty());
                EXPECT_GT(QFileInfo(path).size(), 10000);
            }
            {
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
                EXPECT_FALSE(h.screenshot("filter_" + suffix).isEmpty());
                {
                    // The end of the page: the singing row, warned without a detector.
                    SorvilSettings s = h.backend.currentState()->settings();
                    s.muteWomenSinging = true;
                    h.backend.publish(AppState::create([&] {
                        AppState::Fields g = f;
                        g.settings = s;
                        g.hasDetector = false;
                        return g;
                    }()));
                    QQuickItem* page = h.find("page_filter");
                    ASSERT_TRUE(page);
                    h.settle(60);
                    page->setProperty("contentY",
                                      page->property("contentHeight").toDouble() - page->height());
                    h.settle(60);
                    EXPECT_FALSE(h.screenshot("filter_end_" + suffix).isEmpty());
                    page->setProperty("contentY", 0);
                }
                h.view->rootObject()->findChild<HomeModel*>()->go("settings");
                ASSERT_TRUE(h.waitForItem("page_settings"));
                EXPECT_FALSE(h.screenshot("settings_" + suffix).isEmpty());
                ASSERT_TRUE(h.tap("language_change"));
                ASSERT_TRUE(h.waitForItem("choose_option_0"));
                EXPECT_FALSE(h.screenshot("language_chooser_" + suffix).isEmpty());
                QTest::keyClick(h.view.get(), Qt::Key_Escape);
                ASSERT_TRUE(h.waitFor([&] { return !h.find("choose_option_0"); }));
                ASSERT_TRUE(h.tap("diagnostics"));
                ASSERT_TRUE(h.waitForItem("diag_report"));
                EXPECT_FALSE(h.screenshot("diagnostics_" + suffix).isEmpty());
                ASSERT_TRUE(h.tap("diag_copy"));
                EXPECT_FALSE(h.screenshot("copied_notice_" + suffix).isEmpty());

                FilterInfo failed;
                failed.state = FilterState::stopped;
                failed.message = BackendMessage{
                    "start_failed",
                    "2026-12-31 01:02:03.456 no output device\n2026-12-31 01:02:03.457 exit 2"};
                h.app->notices()->hide();
                h.publish({.filter = failed});
                h.view->rootObject()->findChild<HomeModel*>()->go("filter");
                ASSERT_TRUE(h.waitForItem("page_filter"));
                EXPECT_FALSE(h.screenshot("filter_failed_" + suffix).isEmpty());
            }
        }
    }
}
