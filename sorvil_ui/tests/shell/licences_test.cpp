/*
 * Tests the licence screens in a real window over a backend whose list, text and refusal the test
 * supplies. One path goes in through the settings page, the others push the screen directly; from
 * there a tap on a document asks for its text, which appears as lines or as an error in the same
 * place. Splitting text into lines is checked separately, without a window.
 */
#include <gtest/gtest.h>

#include "features/licences/licences_model.h"
#include "harness.h"
#include "home/home.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

// Licences from the test, or a refusal.
class LicenceBackend : public RecordingBackend {
  public:
    using RecordingBackend::RecordingBackend;
    Licences licences;
    QString text;
    // When set, it is thrown on each request for a text, unlike `refuse`, which works once. The
    // throw happens inside a coroutine, so it reaches the awaiting screen through the task.
    std::optional<BackendException> refuseText;
    QCoro::Task<Licences> getLicences() override { co_return licences; }
    QCoro::Task<QString> getLicenceText(QString file) override {
        if (refuseText) throw *refuseText;
        co_return text + file.left(0);
    }
};

AppState::Fields englishMan() {
    AppState::Fields f;
    f.language = "en";
    f.settings.gender = "man";
    return f;
}

}  // namespace

TEST(LicenceLines, SplitAtEveryLineBreak) {
    // A closing line break leaves an empty last line, "\r\n" counts as one break, and an empty
    // text is still one line.
    EXPECT_EQ(licenceLines("a\nb\n"), (QStringList{"a", "b", ""}));
    EXPECT_EQ(licenceLines("a\r\nb"), (QStringList{"a", "b"}));
    EXPECT_EQ(licenceLines(""), QStringList{""});
}

TEST(LicencesScreen, AnEmptyListShowsTheFixedPartsAndTheComponentsButton) {
    // Declared before the harness, so it is destroyed after the views that use it.
    LicenceBackend backend(AppState::create(englishMan()));
    ShellHarness h(&backend);
    // Opened from the settings page's button.
    h.app->setLicencesScreen(kLicencesScreenUrl);
    ASSERT_TRUE(h.waitForItem("home_screen"));
    // Switches the page through the model, so that the test does not depend on the navigation
    // controls.
    h.view->rootObject()->findChild<HomeModel*>()->go("settings");
    ASSERT_TRUE(h.waitForItem("licences"));
    ASSERT_TRUE(h.tap("licences"));
    ASSERT_TRUE(h.waitForItem("licences_intro"));
    h.settle(300);
    const l10n::AppLocalizations& c = textsFor("en").catalogue();
    EXPECT_EQ(h.text("licences_intro"),
              QString::fromUtf8(c.licencesIntro().data()).left(int(c.licencesIntro().size())));
    // An empty notice has no shown item, while the fixed parts below are there even without any
    // licences.
    EXPECT_EQ(h.find("licences_notice"), nullptr);
    EXPECT_NE(h.find("licences_cc"), nullptr);
    EXPECT_NE(h.find("licences_full"), nullptr);
    EXPECT_EQ(h.text("licences_components"), componentLicencesLabel());
    // The components' page opens from the last button.
    ASSERT_TRUE(h.tap("licences_components"));
    EXPECT_TRUE(h.waitForItem("component_licences_screen"));
}

TEST(LicencesScreen, DocumentsOpenTheirTextLeftToRightEvenInArabic) {
    AppState::Fields f = englishMan();
    f.language = "ar";
    LicenceBackend backend(AppState::create(f));
    backend.licences = Licences{"Copyright notice", {{"Sorvil", "LICENSE.txt"}}};
    backend.text = "first line\nsecond\n";
    ShellHarness h(&backend);
    h.app->pushScreen("qrc:/sorvil/qml/LicencesScreen.qml");
    ASSERT_TRUE(h.waitForItem("licences_notice"));
    h.settle(300);
    QQuickItem* notice = h.find("licences_notice");
    // The effective alignment includes mirroring for right-to-left languages, so this checks the
    // side the text is really drawn on.
    EXPECT_EQ(notice->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
    h.screenshot("licences_ar.png");
    // The row's test id is built from the file name, not from the title "Sorvil".
    ASSERT_TRUE(h.tap("licence_LICENSE.txt"));
    QQuickItem* list = h.waitForItem("licence_lines");
    ASSERT_NE(list, nullptr);
    h.settle(300);
    // Three rows: the text ends with a line break.
    EXPECT_EQ(list->property("count").toInt(), 3);
    h.screenshot("licence_text_ar.png");
}

TEST(LicencesScreen, AFailureShowsItsTextInPlace) {
    LicenceBackend backend(AppState::create(englishMan()));
    backend.licences = Licences{"", {{"Other", "nope.txt"}}};
    // The screen is expected to show code and message joined by a colon, as checked below.
    backend.refuseText = BackendException("bad_args", "licence file nope.txt");
    ShellHarness h(&backend);
    h.app->pushScreen("qrc:/sorvil/qml/LicencesScreen.qml");
    ASSERT_TRUE(h.waitForItem("licence_nope.txt"));
    h.settle(300);
    ASSERT_TRUE(h.tap("licence_nope.txt"));
    ASSERT_TRUE(h.waitForItem("licence_text_error"));
    EXPECT_EQ(h.text("licence_text_error"), "bad_args: licence file nope.txt");
    // The error takes the place of the lines, so no list may be shown beside it.
    EXPECT_EQ(h.find("licence_lines"), nullptr);
}
