/*
 * Pins down the plain value types behind the application state: the text of exceptions and
 * enumerations, start values, copying, the language table and the alternative field names.
 * Expected values are written out as literals, so a reordered enumeration or a changed default
 * fails here. The tests share no state and need no event loop.
 */
#include <gtest/gtest.h>

#include "state/backend.h"
#include "state/state_names.h"

namespace sorvil {
namespace {

// The separator belongs to the detail: with no detail, or an empty one, the text is the bare code
// "busy" and not "busy: ".
TEST(BackendException, TextForm) {
    EXPECT_EQ(BackendException("unsupported", "shareText").toString(), "unsupported: shareText");
    EXPECT_STREQ(BackendException("unsupported", "shareText").what(), "unsupported: shareText");
    EXPECT_EQ(BackendException("busy").toString(), "busy");
    EXPECT_EQ(BackendException("busy", "").toString(), "busy");
}

TEST(Enumerations, OrderAndTextForms) {
    const std::vector<std::pair<FilterState, const char*>> filter = {
        {FilterState::stopped, "stopped"},
        {FilterState::starting, "starting"},
        {FilterState::filtering, "filtering"},
        {FilterState::modelFailed, "modelFailed"},
        {FilterState::noCapturePermission, "noCapturePermission"},
        {FilterState::stoppedBySystem, "stoppedBySystem"},
        {FilterState::captureFailed, "captureFailed"},
        {FilterState::silenced, "silenced"},
    };
    // The position in the table must equal the numeric value, from stopped = 0 to silenced = 7, so
    // inserting or moving an enumerator breaks the check from that point on.
    for (size_t i = 0; i < filter.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(filter[i].first), i);
        EXPECT_EQ(enumName(filter[i].first), filter[i].second);
    }
    EXPECT_EQ(enumText(FilterState::modelFailed), "FilterState.modelFailed");
    EXPECT_EQ(enumText(BlurState::onCoversVisible), "BlurState.onCoversVisible");
    EXPECT_EQ(enumText(LinkSavePhase::failed), "LinkSavePhase.failed");
    EXPECT_EQ(enumName(StartResult::alreadyRunning), "alreadyRunning");
    EXPECT_EQ(static_cast<int>(BlurState::noOverlay), 6);

    // Filters the whole table through isRunning(). Three of the eight values count as running, and
    // modelFailed is one of them despite its name.
    std::vector<FilterState> running;
    for (const auto& [s, name] : filter)
        if (isRunning(s)) running.push_back(s);
    EXPECT_EQ(running, (std::vector<FilterState>{FilterState::starting, FilterState::filtering,
                                                 FilterState::modelFailed}));
}

TEST(AppState, StartValues) {
    const AppStatePtr s = AppState::create();
    EXPECT_EQ(s->linkSave(), (LinkSaveInfo{LinkSavePhase::idle, "", -1.0, true, {}, {}}));
    // The two start forms differ only in their two flags, both true with a helper and both false
    // without.
    EXPECT_EQ(BlurInfo::helperPresent(), (BlurInfo{{}, true, true, {}, 0}));
    EXPECT_EQ(BlurInfo::helperMissing(), (BlurInfo{{}, false, false, {}, 0}));
    EXPECT_TRUE(s->capabilities().linksPanel);
    EXPECT_TRUE(s->capabilities().tray);
    // Asking for a feature that was never published gives an empty map, so callers need no check
    // for presence first.
    EXPECT_TRUE(s->feature("worship").isEmpty());
}

TEST(AppState, CopyWithReplacesOnlyTheNamedPartsAndSharesTheRest) {
    AppStateFields f;
    f.version = "1.2.3";
    f.settings.blurWomen = true;
    f.blur = BlurInfo::helperPresent();
    f.capabilities.screenPage = true;
    f.features.insert("singing", ValueMap{{"available", true}, {"active", false}});
    const AppStatePtr a = AppState::create(f);

    FilterInfo filter;
    filter.state = FilterState::filtering;
    filter.latencyMs = 40;
    // Only filter is named. The comparisons below show that each other part of b equals that of a,
    // and that a itself does not change.
    const AppStatePtr b = a->copyWith({.filter = filter});
    ASSERT_NE(a, b);
    EXPECT_EQ(a->filter().state, FilterState::stopped);  // the original is untouched
    EXPECT_EQ(b->filter(), filter);
    EXPECT_EQ(b->settingsPart(), a->settingsPart());
    EXPECT_EQ(b->blurPart(), a->blurPart());
    EXPECT_EQ(b->featuresPart(), a->featuresPart());
    EXPECT_EQ(b->capabilitiesPart(), a->capabilitiesPart());
    EXPECT_EQ(b->linkSavePart(), a->linkSavePart());
    EXPECT_EQ(b->version(), "1.2.3");
    EXPECT_EQ(b->feature("singing").value("available"), Value(true));
    EXPECT_TRUE(b->feature("worship").isEmpty());

    // An empty Features{} is still a named part, so it replaces the old map and "singing"
    // disappears. Leaving the part out, as for b above, keeps it.
    const AppStatePtr c = b->copyWith({.language = "en", .features = Features{}});
    EXPECT_EQ(c->language(), "en");
    EXPECT_TRUE(c->feature("singing").isEmpty());
    EXPECT_EQ(c->filterPart(), b->filterPart());
    // Copying with nothing named gives a state equal by value to its source.
    EXPECT_TRUE(*b->copyWith({}) == *b);
    EXPECT_FALSE(*c == *b);
}

TEST(AppLanguages, TableOrder) {
    QStringList codes;
    for (const AppLanguage& l : appLanguages())
        codes << l.code;
    // The order is part of the contract, since entries are also reached by position: counting from
    // 0, "uz" is entry 14, which the next check reads.
    EXPECT_EQ(codes.join(","), "ar,en,fr,ur,id,tr,bn,fa,ms,es,nl,de,it,ru,uz,sw,ha,so");
    EXPECT_EQ(appLanguages().at(14).nativeName, QString::fromUtf8("Oʻzbekcha"));
}

TEST(AppLanguages, LanguageOfTag) {
    // The part before the first "-", "_", "." or "@" is compared without regard to case, so
    // "en_GB.UTF-8" gives "en". The older code "in" maps to "id". The part must match as a whole:
    // "english" is not cut down to "en", and "-en" has an empty first part. "pt" is well formed
    // but not in the table.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"en-GB", "en"},           {"en_GB.UTF-8", "en"}, {"IN", "id"},      {"in_ID", "id"},
        {"pt-BR", std::nullopt},   {"", std::nullopt},    {"de@euro", "de"}, {"FA.utf8", "fa"},
        {"english", std::nullopt}, {"-en", std::nullopt}, {"so", "so"},
    };
    for (const auto& [tag, want] : cases)
        EXPECT_EQ(appLanguageOf(tag), want) << tag.toStdString();
    // A null QString is tried besides the empty one, and neither names a language.
    EXPECT_EQ(appLanguageOf(QString()), std::nullopt);
}

TEST(StateNames, OtherNamesReadTheSameFields) {
    // Two flags are set and the rest stay at their defaults, so a name that read the wrong field
    // would show up in the true and false expectations below.
    Capabilities c;
    c.screenPage = true;
    c.muteSinging = true;
    EXPECT_TRUE(names::screenBlur(c));
    EXPECT_FALSE(names::desktopBlur(c));
    EXPECT_FALSE(names::saveLinks(c));
    EXPECT_TRUE(names::singingDetector(c));
    EXPECT_TRUE(names::overlayAllowed(BlurInfo::helperPresent()));
    LinkSaveInfo l;
    l.progress = 0.25;
    l.error = BackendMessage{"cancelled", ""};
    EXPECT_EQ(names::fraction(l), 0.25);
    EXPECT_EQ(names::message(l)->code, "cancelled");
}

}  // namespace
}  // namespace sorvil
