// The lists of apps kept out of the filter and the blur: the stored value, the picker's
// candidates, the feature map, and the cards' flows over a recording backend.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "features/fix/fix_apps.h"
#include "harness.h"

namespace sorvil {
namespace {

using test::ShellHarness;

// Checks how the lists of excluded apps are stored, offered and edited. The first three tests call
// the plain functions directly: list to stored string, backend value to picker candidate, and
// feature map to card state. The card tests start a whole shell on a state from fixFields, with a
// scripted "fix.apps" method supplying the picker, and then tap items by object name. Taps end up
// as lines in the backend's call log, and published state comes back as changed items, so a test
// waits for one or the other before it goes on.
const auto& cat() {
    return textsFor("en").catalogue();
}
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The stored value is one comma-joined string, with the edit applied first, then empty names and
// duplicates dropped and the rest sorted. The sort goes by character code, not by alphabet:
// "C.exe" comes before "a.exe" because 'C' is 67 and 'a' is 97. Adding a name already in the list
// changes nothing, and removing the last one gives an empty string.
TEST(FixApps, StoredValue) {
    struct Row {
        QStringList list;
        std::optional<QString> add, remove;
        QString value;
    };
    const Row rows[] = {
        {{"b.exe", "a.exe"}, QString("C.exe"), std::nullopt, "C.exe,a.exe,b.exe"},
        {{"a.exe"}, std::nullopt, QString("a.exe"), ""},
        {{"a.exe", "b.exe"}, QString("a.exe"), std::nullopt, "a.exe,b.exe"},
        {{"", "x", "x", "Zoom.exe"}, std::nullopt, std::nullopt, "Zoom.exe,x"},
        {{}, std::nullopt, std::nullopt, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fixAppsValue(r.list, r.add, r.remove), r.value) << r.value.toStdString();
}

// A candidate needs a map with a non-empty text "package". A comma in the name rules it out, since
// the stored value is joined with commas and "x,y" would read back as two apps. A missing or empty
// label is no reason to refuse: the package name stands in for it.
TEST(FixApps, Candidates) {
    auto item = [](Value package, Value label = Value()) {
        ValueMap m;
        m.insert("package", std::move(package));
        // A null label leaves the key out altogether, which keeps "no label" apart from the empty
        // label tested on its own.
        if (!label.isNull()) m.insert("label", std::move(label));
        return Value(m);
    };
    EXPECT_EQ(FixApp::fromMap(item(QString("a.exe"), QString("Alpha"))),
              (FixApp{"a.exe", "Alpha", std::nullopt}));
    EXPECT_EQ(FixApp::fromMap(item(QString("a.exe"), QString(""))),
              (FixApp{"a.exe", "a.exe", std::nullopt}));
    EXPECT_EQ(FixApp::fromMap(item(QString("a.exe"))), (FixApp{"a.exe", "a.exe", std::nullopt}));
    EXPECT_FALSE(FixApp::fromMap(item(QString("x,y"), QString("Two"))));
    EXPECT_FALSE(FixApp::fromMap(item(QString(""))));
    EXPECT_FALSE(FixApp::fromMap(item(Value(3))));
    EXPECT_FALSE(FixApp::fromMap(Value(QString("a.exe"))));
}

// A switch that is present but false still counts as shown: "blurApps" is in the map with false,
// so blurApps() is false while blurAppsShown() is true. Only a map without the key hides it, as
// the empty FixInfo shows. Labels fall back to the package name both when the entry is empty
// (b.exe) and when there is none (c.exe).
TEST(FixApps, FeatureMap) {
    ValueMap labels;
    labels.insert("a.exe", QString("Alpha"));
    labels.insert("b.exe", QString(""));
    ValueMap m;
    m.insert("filterApps", true);
    m.insert("blurApps", false);
    m.insert("notes", 3);
    m.insert("labels", labels);
    const FixInfo fix{m};
    EXPECT_TRUE(fix.filterApps());
    EXPECT_FALSE(fix.blurApps());
    EXPECT_TRUE(fix.blurAppsShown());
    EXPECT_EQ(fix.blurAppsReason(), std::nullopt);
    EXPECT_EQ(fix.notes(), 3);
    EXPECT_TRUE(fix.notesShown());
    EXPECT_EQ(fix.label("a.exe"), "Alpha");
    EXPECT_EQ(fix.label("b.exe"), "b.exe");
    EXPECT_EQ(fix.label("c.exe"), "c.exe");
    const FixInfo empty{};
    EXPECT_FALSE(empty.filterApps());
    EXPECT_FALSE(empty.blurAppsShown());
    EXPECT_FALSE(empty.notesShown());
}

// The common start for the card tests: one app, b.exe, is already on the filter list and has the
// label "Bravo", and the screen page is available. The map has no "blurApps" key, so a test that
// needs the blur list has to add it.
AppState::Fields fixFields(QString language = "en") {
    AppState::Fields f;
    f.language = std::move(language);
    f.platform = "linux";
    f.settings.gender = "man";
    f.settings.filterOffApps = {"b.exe"};
    f.capabilities.screenPage = true;
    f.capabilities.blur = true;
    f.blur = BlurInfo::helperPresent();
    ValueMap labels;
    labels.insert("b.exe", QString("Bravo"));
    ValueMap fix;
    fix.insert("filterApps", true);
    fix.insert("labels", labels);
    f.features.insert("fix", fix);
    return f;
}

// An icon as the backend sends it: its bytes as a list of numbers.
Value iconBytes(const QByteArray& bytes) {
    ValueList list;
    // The step through unsigned char keeps each number within 0 to 255. Where char is signed, the
    // first byte of a PNG, 0x89, would otherwise go out as -119 instead of 137.
    for (char c : bytes)
        list.push_back(Value(static_cast<int>(static_cast<unsigned char>(c))));
    return Value(list);
}

// Encodes a small picture in memory, so the test needs no image file. The buffer writes straight
// into `bytes`, which is complete once save returns.
QByteArray pngIcon() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A shell whose "fix.apps" method answers with four fixed candidates, chosen so that each meets a
// different rule of the picker: already listed, name with a comma, drawable icon, undrawable icon.
struct Cards {
    explicit Cards(AppState::Fields f = fixFields(), ShellHarness::Options o = {})
        : h(std::move(f), o) {
        // The handler keeps a pointer to this object, so a Cards must stay where it was built; a
        // copy's handler would still log to the first one.
        h.backend.registerMethod("fix.apps", [this](ValueMap args) -> QCoro::Task<Value> {
            // The logged name is the setting key of the list being edited, which lets a test see
            // for which list the picker asked.
            h.backend.calls << "fix.apps " + args.find("list")->toText();
            ValueList items;
            for (const auto& [package, label] :
                 std::vector<std::pair<QString, QString>>{{"b.exe", "Bravo"},
                                                          {"x,y.exe", "Comma"},
                                                          {"C.exe", "C.exe"},
                                                          {"zoom.exe", "Zoom"}}) {
                ValueMap m;
                m.insert("package", package);
                m.insert("label", label);
                // C.exe brings a picture, zoom.exe bytes that are none.
                if (package == "C.exe") m.insert("icon", iconBytes(pngIcon()));
                if (package == "zoom.exe") m.insert("icon", iconBytes("\x01\x02\x03"));
                items.push_back(Value(m));
            }
            co_return Value(items);
        });
    }
    ShellHarness h;
};

TEST(FixAppsCard, AddAndRemove) {
    Cards c;
    ASSERT_TRUE(c.h.waitForItem("fix_filter_apps"));
    // "Bravo" comes from the "labels" entry of the feature map; the picker has not been opened
    // yet, so its candidates cannot be the source.
    EXPECT_TRUE(c.h.textsUnder("fix_filter_apps").contains("Bravo")) << c.h.textsUnder("fix_filter_apps").join("|").toStdString();
    ASSERT_TRUE(c.h.tap("fix_add_filter_off_apps"));
    ASSERT_TRUE(c.h.waitForItem("fix_picker"));
    // Gives the rows time to appear. Without it the checks for absent rows could pass on a list
    // that is still empty.
    c.h.settle(100);
    // Listed and unstorable names are left out.
    EXPECT_FALSE(c.h.find("fix_pick_b.exe"));
    EXPECT_FALSE(c.h.find("fix_pick_x,y.exe"));
    ASSERT_TRUE(c.h.find("fix_pick_C.exe"));
    ASSERT_TRUE(c.h.find("fix_pick_zoom.exe"));
    // An icon that can be drawn is drawn; bytes that are no picture give the generic icon.
    EXPECT_TRUE(c.h.find("fix_pick_icon_C.exe"));
    EXPECT_FALSE(c.h.find("fix_pick_generic_C.exe"));
    EXPECT_FALSE(c.h.find("fix_pick_icon_zoom.exe"));
    EXPECT_TRUE(c.h.find("fix_pick_generic_zoom.exe"));

    // A removal made while the picker is open stays removed.
    SorvilSettings s = c.h.backend.currentState()->settings();
    s.filterOffApps = {};
    // From here the state has an empty list while the open picker was filled when b.exe was still
    // on it. The expected value below is "zoom.exe" alone; a list remembered from the opening
    // would have given "b.exe,zoom.exe".
    c.h.publish({.settings = s});
    ASSERT_TRUE(c.h.tap("fix_pick_zoom.exe"));
    ASSERT_TRUE(c.h.waitFor([&] { return c.h.backend.calls.size() == 2; }));
    EXPECT_EQ(c.h.backend.calls,
              (QStringList{"fix.apps filter_off_apps", "setSetting filter_off_apps=zoom.exe"}));

    // The remove button exists only once the new list has come back through the state, so this
    // also covers the way from the setting to the card.
    ASSERT_TRUE(c.h.waitForItem("fix_remove_filter_off_apps_zoom.exe"));
    ASSERT_TRUE(c.h.tap("fix_remove_filter_off_apps_zoom.exe"));
    ASSERT_TRUE(c.h.waitFor([&] { return c.h.backend.calls.size() == 3; }));
    EXPECT_EQ(c.h.backend.calls.last(), "setSetting filter_off_apps=");
    ASSERT_TRUE(c.h.waitFor(
        [&] { return c.h.textsUnder("fix_filter_apps").contains(q(cat().fixNoApps())); }));
}

// With "blurApps" false and a reason given, the card stays visible, explains itself and blocks
// adding. Removing must still work, so that a user can empty a list that cannot grow at the
// moment.
TEST(FixAppsCard, BlurListWithAReason) {
    AppState::Fields f = fixFields();
    ValueMap fix = f.features.value("fix");
    fix.insert("blurApps", false);
    fix.insert("blurAppsReason", QString("helper_mode"));
    // `fix` is a copy of the stored map, so the changes count only after it is put back.
    f.features.insert("fix", fix);
    f.settings.blurOffApps = {"maps.exe"};
    Cards c(f);
    ASSERT_TRUE(c.h.tap("nav_screen"));
    ASSERT_TRUE(c.h.waitForItem("fix_blur_apps"));
    EXPECT_EQ(c.h.text("fix_blur_apps_reason"), q(cat().fixBlurAppsHelperMode()));
    QQuickItem* add = c.h.find("fix_add_blur_off_apps");
    ASSERT_TRUE(add);
    EXPECT_FALSE(add->isEnabled());
    ASSERT_TRUE(c.h.tap("fix_remove_blur_off_apps_maps.exe"));
    ASSERT_TRUE(c.h.waitFor([&] { return !c.h.backend.calls.isEmpty(); }));
    // The log holds this one entry, which also shows that a removal does not load the candidates.
    EXPECT_EQ(c.h.backend.calls, QStringList{"setSetting blur_off_apps="});
}

// The scene x of the centre of the first visible item under `root` whose class name holds
// `kind`; none when there is none.
std::optional<double> centreOf(QQuickItem* root, const char* kind) {
    // Searches depth first and skips a hidden item together with everything below it. The class
    // name is matched by part because QML adds a generated suffix to the names of its types. Scene
    // coordinates make items with different parents comparable: an unscaled item 20 wide whose
    // left edge is at 100 gives 110.
    if (!root) return std::nullopt;
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible()) continue;
        if (QByteArray(child->metaObject()->className()).contains(kind))
            return child->mapToScene(QPointF(child->width() / 2, 0)).x();
        if (auto x = centreOf(child, kind)) return x;
    }
    return std::nullopt;
}

// Runs each language in light and dark, four shells in all, and takes two pictures per run: the
// card and the open picker. The suffix, such as "ar_dark.png", keeps the runs from overwriting
// each other.
TEST(FixAppsCard, Screenshots) {
    for (const char* language : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            const QString suffix = QString("%1_%2.png").arg(language, dark ? "dark" : "light");
            Cards c(fixFields(language), {.dark = dark});
            QQuickItem* card = c.h.waitForItem("fix_filter_apps");
            ASSERT_TRUE(card);
            QQuickItem* page = c.h.find("page_filter");
            ASSERT_TRUE(page);
            // Scrolls to the end of the page: a content height of 900 in a view of 600 gives 300.
            // The lower bound of 0 covers a page shorter than its view.
            page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() -
                                                            page->height()));
            c.h.settle(50);
            EXPECT_FALSE(c.h.screenshot("fix_apps_" + suffix).isEmpty());
            // The add button's icon stands at the start of its label, on the right in Arabic.
            QQuickItem* add = c.h.find("fix_add_filter_off_apps");
            ASSERT_TRUE(add);
            const auto icon = centreOf(add, "SorvilIcon");
            const auto label = centreOf(add, "QQuickText");
            // Both values must be there before they are dereferenced below.
            ASSERT_TRUE(icon && label) << language;
            if (QString(language) == "ar")
                EXPECT_GT(*icon, *label);
            else
                EXPECT_LT(*icon, *label);
            ASSERT_TRUE(c.h.tap("fix_add_filter_off_apps"));
            // Waiting for a row rather than for the picker itself makes sure that the candidates
            // are in the picture.
            ASSERT_TRUE(c.h.waitForItem("fix_pick_C.exe"));
            c.h.settle(100);
            EXPECT_FALSE(c.h.screenshot("fix_apps_picker_" + suffix).isEmpty());
        }
    }
}

}  // namespace
}  // namespace sorvil
