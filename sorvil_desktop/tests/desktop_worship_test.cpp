// The settings page over the desktop backend: it has no prayer-times service, so the
// prayer-times card takes no space and every "worship." action is unsupported.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "desktop_backend.h"
#include "desktop_options.h"
#include "harness.h"
#include "home/home.h"
#include "test_support.h"

namespace sorvil {
namespace {

TEST(DesktopSettingsView, ShowsNoPrayerCard) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    std::unique_ptr<DesktopBackend> backend =
        test::run(DesktopBackend::open(test::optionsInside(root)));
    EXPECT_TRUE(backend->currentState()->feature("worship").isEmpty());
    try {
        test::run(backend->invoke("worship.locate", {}));
        ADD_FAILURE() << "worship.locate went through";
    } catch (const BackendException& e) {
        EXPECT_EQ(e.code(), "unsupported");
    }
    {
        test::ShellHarness h(backend.get());
        test::run(backend->setSetting("gender", Value(QStringLiteral("man"))));
        ASSERT_TRUE(h.waitFor([&] { return h.find("nav_settings") != nullptr; }, 10000));
        ASSERT_TRUE(h.tap("nav_settings"));
        ASSERT_TRUE(h.waitForItem("page_settings"));
        ASSERT_TRUE(h.waitForItem("protect_card"));
        QQuickItem* card = h.find("worship_card", false);
        ASSERT_TRUE(card);
        // Hidden, so the page's column gives it no space.
        EXPECT_FALSE(card->isVisible());
        EXPECT_FALSE(h.find("worship_place"));
        EXPECT_FALSE(h.find("switch_worship_silent"));
    }
}

}  // namespace
}  // namespace sorvil
