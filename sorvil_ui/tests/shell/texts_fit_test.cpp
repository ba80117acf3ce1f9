// Every language's texts on the main screens at the window's default size: no text item is cut
// (elided, over its line limit, a word broken inside), drawn with letters that fail to join, or
// stands outside the box it sits in.
// Each screen is also written as a screenshot, light theme, for checking by eye.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <sorvil/l10n/app_localizations.h>

#include <string>
#include <vector>

#include "harness.h"
#include "home/home.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

constexpr double kSlack = 0.5;  // sub-pixel rounding of layouts

// Names the catalogue key a shown text comes from: each key's text with its parameters as
// wildcards, matched whole. Texts the views compose from several keys match none.
class KeyFinder {
  public:
    explicit KeyFinder(std::string_view code) {
        const auto catalogue = l10n::lookupAppLocalizations(l10n::Locale(code));
        for (const l10n::KeyInfo& key : l10n::keys()) {
            // Text parameters become markers, whole numbers a number found nowhere else.
            std::vector<std::string> markers;
            // The list is complete before the arguments are built, because they hold views into
            // these strings. Adding markers later could move the strings and leave the views
            // dangling.
            for (std::size_t i = 0; i < key.params.size(); ++i)
                markers.push_back("Qparam" + std::to_string(i) + "Q");
            std::vector<l10n::Arg> args;
            for (std::size_t i = 0; i < key.params.size(); ++i) {
                if (key.params[i].kind == l10n::ParamKind::integer)
                    args.emplace_back(std::int64_t{987654321});
                else
                    args.emplace_back(std::string_view(markers[i]));
            }
            const auto text = l10n::textByKey(*catalogue, key.key, args);
            if (!text) continue;
            // Escaping has to come before the two replacements, or the wildcards themselves would
            // be escaped. The markers are made of letters and digits alone, which escaping leaves
            // unchanged, so they can still be found afterwards.
            QString pattern = QRegularExpression::escape(QString::fromStdString(*text));
            pattern.replace(QRegularExpression("Qparam\\d+Q"), ".*");
            pattern.replace("987654321", "-?\\d+");
            // Anchored at both ends, so a short text does not match inside a longer one. The dot
            // also matches line breaks, since a parameter may hold several lines.
            entries_.push_back({QRegularExpression("\\A(?:" + pattern + ")\\z",
                                                   QRegularExpression::DotMatchesEverythingOption),
                                QString::fromUtf8(key.key.data(), qsizetype(key.key.size()))});
        }
    }

    QString keyOf(const QString& shown) const {
        // The first match in catalogue order wins, so two keys with the same text are both
        // reported as the first. The name serves the failure message; whether a text fits does not
        // depend on it.
        for (const Entry& e : entries_)
            if (e.pattern.match(shown).hasMatch()) return e.key;
        return QStringLiteral("(composed)");
    }

  private:
    struct Entry {
        QRegularExpression pattern;
        QString key;
    };
    std::vector<Entry> entries_;
};

double effectiveOpacity(const QQuickItem* item) {
    // An item's own opacity says nothing about its parents, so they are multiplied up to the root:
    // 0.5 inside 0.5 gives 0.25, and one parent at 0 gives 0.
    double o = 1;
    for (; item; item = item->parentItem())
        o *= item->opacity();
    return o;
}

// The widest piece of the text that the line breaker may not split, in the item's font.
double widestUnbreakable(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& line : text.split('\n')) {
        // Line boundaries are the places where a wrapped text may break. "Einstellungen ändern"
        // splits into "Einstellungen " and "ändern", and the wider of the two is what the box must
        // hold. Each piece is trimmed, as a space at the end of a line needs no room.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
        qsizetype start = 0;
        while (finder.toNextBoundary() != -1) {
            const qsizetype end = finder.position();
            widest =
                std::max(widest, metrics.horizontalAdvance(line.mid(start, end - start).trimmed()));
            start = end;
        }
    }
    return widest;
}

// Letters of the scripts whose letters join or stack (Arabic, Bengali), with the joiners.
bool joinsWithNeighbours(QChar c) {
    const char16_t u = c.unicode();
    const bool script = (u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F) ||
                        (u >= 0x0980 && u <= 0x09FF) || (u >= 0xFB50 && u <= 0xFDFF) ||
                        (u >= 0xFE70 && u <= 0xFEFF);
    // Digits and punctuation of these blocks are left out, so they end a run. The two joiners,
    // U+200C and U+200D, count as part of it, because they stand between letters of one word.
    return (script && (c.isLetter() || c.isMark())) || u == 0x200C || u == 0x200D;
}

// A run of joining letters drawn from more than one font does not join: the first such run.
QString runInSeveralFonts(const QString& text, const QFont& font) {
    for (qsizetype i = 0; i < text.size();) {
        if (!joinsWithNeighbours(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && joinsWithNeighbours(text[end]))
            ++end;
        const QString run = text.mid(i, end - i);
        // Moves past the run before the checks below, so the early continue cannot loop on the
        // same letters.
        i = end;
        if (run.size() < 2) continue;
        // The run is laid out alone, in the item's font, to see which fonts Qt really picks for
        // its letters. The line has to be created, as glyph runs come from laid-out lines.
        QTextLayout layout(run, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun& glyphs : layout.glyphRuns())
            if (!families.contains(glyphs.rawFont().familyName()))
                families << glyphs.rawFont().familyName();
        // Families are compared, not glyph runs: several runs from one family are fine.
        if (families.size() > 1) return run + " (" + families.join(", ") + ")";
    }
    return {};
}

// What is wrong with one shown text item, or "" when it fits.
QString fault(QQuickItem* text, double windowWidth) {
    // Properties are read by name because the class behind a QML Text is private to Qt. The checks
    // run in order and the first one that applies gives the reason, so a cut text is reported as
    // cut and not by what follows from it.
    const QString shown = text->property("text").toString();
    const double width = text->width();
    const int wrapMode = text->property("wrapMode").toInt();  // 0: no wrapping
    const int elide = text->property("elide").toInt();        // 3: none
    // This one property covers both elision and a line limit, and the elide mode decides which of
    // them the message names.
    if (text->property("truncated").toBool())
        return QString("cut: %1 (box %2 px wide, %3 lines)")
            .arg(elide != 3 ? "elided" : "over its line limit")
            .arg(width)
            .arg(text->property("lineCount").toInt());
    // Without wrapping the implicit width is the full length of the text, so it can be compared
    // with the box directly.
    if (wrapMode == 0 && text->implicitWidth() > width + kSlack)
        return QString("wider than its box: %1 px in %2 px").arg(text->implicitWidth()).arg(width);
    if (wrapMode != 0) {
        // For a wrapping text the implicit width says nothing useful, as a long text is meant to
        // take several lines. What must fit is its widest unbreakable piece.
        const double word = widestUnbreakable(shown, text->property("font").value<QFont>());
        if (word > width + kSlack)
            return QString("a word is broken: %1 px in a %2 px box").arg(word).arg(width);
    }
    const QString mixed = runInSeveralFonts(shown, text->property("font").value<QFont>());
    if (!mixed.isEmpty()) return "letters from several fonts do not join: " + mixed;
    // The painted text stays inside every box it sits in, up to the scrolling page, and inside
    // the window.
    const double painted = std::max(width, text->property("contentWidth").toDouble());
    const int align = text->property("horizontalAlignment").toInt();
    double left = 0;  // where the painted text starts, in the item
    // The overhang falls on the side the alignment leaves free. For 80 px painted in a 60 px item
    // the text starts at -10 when centred, at -20 when aligned right and at 0 otherwise.
    if (painted > width) {
        if (align & Qt::AlignHCenter)
            left = (width - painted) / 2;
        else if (align & Qt::AlignRight)
            left = width - painted;
    }
    // Checks every ancestor and not just the parent, since the box that is too narrow may be
    // several levels up. Only the horizontal extent is compared, so a text scrolled out of view
    // vertically is no fault.
    for (QQuickItem* box = text->parentItem(); box; box = box->parentItem()) {
        const QString boxName = box->objectName().isEmpty()
                                    ? QString(box->metaObject()->className())
                                    : box->objectName();
        const QPointF a = text->mapToItem(box, QPointF(left, 0));
        // Ancestors with no width are passed over: they group items without being a box the text
        // could leave.
        if (box->width() > 0 && (a.x() < -kSlack || a.x() + painted > box->width() + kSlack))
            return QString("outside its box (%1): %2..%3 px of %4 px")
                .arg(boxName)
                .arg(a.x())
                .arg(a.x() + painted)
                .arg(box->width());
        // The scrolling page is itself compared before the walk stops here; what lies beyond it is
        // left to the window check below.
        if (box->inherits("QQuickFlickable")) break;
    }
    const QPointF s = text->mapToScene(QPointF(left, 0));
    if (s.x() < -kSlack || s.x() + painted > windowWidth + kSlack)
        return QString("outside the window: %1..%2 px").arg(s.x()).arg(s.x() + painted);
    return {};
}

// Checks every shown text item of the window; each failure names the language and the key.
void expectTextsFit(ShellHarness& h, const std::string& lang, const KeyFinder& keys,
                    const char* screen) {
    h.settle(100);
    const double windowWidth = h.view->width();
    int checked = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // Returning here skips the whole subtree, so texts on hidden or fully transparent parts
        // are neither checked nor counted.
        if (!item->isVisible() || effectiveOpacity(item) <= 0.0) return;
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
            ++checked;
            const QString why = fault(item, windowWidth);
            const QString shown = item->property("text").toString();
            // Not fatal, so one run reports every text on the screen that does not fit.
            EXPECT_TRUE(why.isEmpty())
                << lang << ":" << keys.keyOf(shown).toStdString() << " on " << screen << ": "
                << why.toStdString() << "\n  \"" << shown.toStdString() << "\"";
        }
        for (QQuickItem* c : item->childItems())
            walk(c);
    };
    walk(h.view->contentItem());
    // Keeps an empty or unfinished screen from passing: with no texts found there would be nothing
    // to fail. At least four are required.
    EXPECT_GT(checked, 3) << lang << " " << screen << ": no texts found";
}

// Turns on many capabilities at once so that their rows, and with them more texts, appear on the
// pages.
AppState::Fields fieldsFor(const std::string& lang) {
    AppState::Fields f;
    f.language = QString::fromStdString(lang);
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
    f.capabilities.blur = true;
    f.blur = BlurInfo::helperPresent();
    // The counts are above zero so that the screen page has notes and hand covers to speak of; the
    // test later taps the button that deletes the notes.
    ValueMap fix;
    fix.insert("filterApps", true);
    fix.insert("notes", 3);
    fix.insert("blurApps", true);
    fix.insert("handCover", true);
    fix.insert("handCovers", 2);
    f.features.insert("fix", fix);
    return f;
}

void scrollToEnd(ShellHarness& h, const QString& page) {
    QQuickItem* p = h.find(page);
    ASSERT_TRUE(p);
    // The lower bound keeps a short page at its top. Content of 1000 px in a page of 700 px
    // scrolls to 300, while content of 500 px would give -200 and stays at 0.
    p->setProperty("contentY",
                   std::max(0.0, p->property("contentHeight").toDouble() - p->height()));
    h.settle(60);
}

// One test per language, so a failed ASSERT in one language ends that test and leaves the others
// running.
class TextsFit : public testing::TestWithParam<std::string> {};

TEST_P(TextsFit, OnboardingHomeSettingsAndDiagnostics) {
    const std::string lang = GetParam();
    const KeyFinder keys(lang);
    const QString prefix = "texts/" + QString::fromStdString(lang) + "_";
    {
        AppState::Fields f;
        f.language = QString::fromStdString(lang);
        ShellHarness h(f);
        ASSERT_TRUE(h.waitForItem("onboarding_screen"));
        expectTextsFit(h, lang, keys, "onboarding");
        EXPECT_FALSE(h.screenshot(prefix + "onboarding.png").isEmpty());
    }
    ShellHarness h(fieldsFor(lang));
    ASSERT_TRUE(h.waitForItem("page_filter"));
    // Checked before scrolling, which is enough for the whole page: the check covers items below
    // the visible part as well. The scroll that follows is for the picture.
    expectTextsFit(h, lang, keys, "home");
    EXPECT_FALSE(h.screenshot(prefix + "home.png").isEmpty());
    scrollToEnd(h, "page_filter");
    EXPECT_FALSE(h.screenshot(prefix + "home_end.png").isEmpty());

    h.view->rootObject()->findChild<HomeModel*>()->go("screen");
    ASSERT_TRUE(h.waitForItem("page_screen"));
    expectTextsFit(h, lang, keys, "screen");
    scrollToEnd(h, "page_screen");
    EXPECT_FALSE(h.screenshot(prefix + "screen_end.png").isEmpty());
    // Relies on the page having been scrolled to its end just above. The question is then answered
    // with no, and the test waits for it to close before leaving the page.
    ASSERT_TRUE(h.tap("fix_notes_delete"));
    ASSERT_TRUE(h.waitForItem("fix_notes_delete_yes"));
    expectTextsFit(h, lang, keys, "notes delete question");
    ASSERT_TRUE(h.tap("fix_notes_delete_no"));
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_delete_yes"); }));

    h.view->rootObject()->findChild<HomeModel*>()->go("settings");
    ASSERT_TRUE(h.waitForItem("page_settings"));
    expectTextsFit(h, lang, keys, "settings");
    EXPECT_FALSE(h.screenshot(prefix + "settings.png").isEmpty());
    scrollToEnd(h, "page_settings");
    EXPECT_FALSE(h.screenshot(prefix + "settings_end.png").isEmpty());

    ASSERT_TRUE(h.tap("diagnostics"));
    ASSERT_TRUE(h.waitForItem("diag_report"));
    expectTextsFit(h, lang, keys, "diagnostics");
    EXPECT_FALSE(h.screenshot(prefix + "diagnostics.png").isEmpty());
}

// The check itself, on parts made to fail one way each, and on one that fits.
TEST(TextsFitCheck, FindsEachWayATextIsCut) {
    struct Case {
        const char* name;
        const char* qml;
        // Matched as a part of the message, since the measured pixels vary with the fonts.
        const char* reason;  // "" when the text fits
    };
    // Each part is shaped to get past the earlier checks and fail at the intended one. The
    // button's label has no width of its own, so it fits its item and fails only against the 70 px
    // button. The row at x 480 leaves its 300 px parent before the window is looked at, so its
    // reason is just "outside".
    const Case cases[] = {
        {"fits",
         "Item { width: 300; height: 40; Text { objectName: 't'; width: 280; text: 'Short'; "
         "wrapMode: Text.Wrap } }",
         ""},
        {"no wrap, too wide",
         "Item { width: 300; height: 40; Text { objectName: 't'; width: 60; "
         "text: 'Einstellungen ändern' } }",
         "wider than its box"},
        {"elided",
         "Item { width: 300; height: 40; Text { objectName: 't'; width: 60; "
         "elide: Text.ElideRight; text: 'Einstellungen ändern' } }",
         "cut: elided"},
        {"line limit",
         "Item { width: 300; height: 40; Text { objectName: 't'; width: 80; "
         "wrapMode: Text.Wrap; maximumLineCount: 1; text: 'Einstellungen ändern jetzt' } }",
         "over its line limit"},
        {"word broken",
         "Item { width: 300; height: 40; Text { objectName: 't'; width: 50; "
         "wrapMode: Text.Wrap; text: 'Berechtigungsüberwachung' } }",
         "a word is broken"},
        {"label wider than its button",
         "Rectangle { objectName: 'button'; width: 70; height: 40; Text { objectName: 't'; "
         "anchors.centerIn: parent; text: 'Einstellungen ändern' } }",
         "outside its box (button)"},
        {"row past the window",
         "Item { width: 300; height: 40; Text { objectName: 't'; x: 480; "
         "text: 'Einstellungen' } }",
         "outside"},
        {"letters from two fonts",
         "Item { width: 400; height: 60; Text { objectName: 't'; "
         "font.family: 'DejaVu Sans'; text: '\\u0645\\u0633\\u0626\\u0644\\u06C1' } }",
         "do not join"},
    };
    ShellHarness h;
    for (const Case& c : cases) {
        QQuickItem* part = h.create(c.qml);
        ASSERT_TRUE(part) << c.name;
        QQuickItem* text = part->findChild<QQuickItem*>("t");
        ASSERT_TRUE(text) << c.name;
        const QString why = fault(text, h.view->width());
        if (std::string(c.reason).empty())
            EXPECT_TRUE(why.isEmpty()) << c.name << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.contains(c.reason)) << c.name << ": " << why.toStdString();
        // Removed before the next round, so the parts do not pile up in the window.
        delete part;
    }
    // Composed texts are named as such; a catalogue text by its key, whatever its parameters.
    const KeyFinder keys("de");
    EXPECT_EQ(keys.keyOf("Sprache: Français"), "settingLanguageTitle");
    EXPECT_EQ(keys.keyOf("Falsche PIN. Verbleibende Versuche vor einer Pause: 3."),
              "protectPinWrong");
    // This line is put together from two catalogue texts, so no single pattern covers it from
    // start to end.
    EXPECT_EQ(keys.keyOf("Ich bin: Ein Mann"), "(composed)");
}

// Copies the codes into strings, the parameter type of TextsFit.
std::vector<std::string> allLanguages() {
    std::vector<std::string> out;
    for (std::string_view code : l10n::kSupportedLanguages)
        out.emplace_back(code);
    return out;
}

// Uses the language code as the test's name, which makes it easy to run one language. GoogleTest
// accepts only letters, digits and underscores here and no duplicates, so a code with a hyphen
// would need converting first.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, TextsFit, testing::ValuesIn(allLanguages()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
