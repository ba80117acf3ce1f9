/*
 * Tests the catalogues from locale to finished text: which language a tag selects, what the
 * language table holds, and how arguments and build settings land in the texts. Sweeping tests run
 * over catalogues() and keys(), so a new language with texts or a new key is covered without edits
 * here, apart from the pinned table sizes. Others compare exact sentences in chosen languages.
 * Languages without texts are expected to answer in English.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvil/l10n/app_localizations.h"
#include "sorvil/l10n/app_localizations_ar.h"
#include "sorvil/l10n/app_localizations_en.h"

using namespace sorvil::l10n;

namespace {

// What the lookup gives for a supported language: its own texts, or English while its file
// has not landed.
std::string expectedTexts(std::string_view code) {
    // The code must already be canonical, because it is returned as given: "id" may come back, and
    // it is then compared with localeName().
    const LanguageInfo* info = findLanguage(code);
    return info != nullptr && info->hasTexts ? std::string(code) : "en";
}

// Counts occurrences that do not overlap, since each search resumes after the last hit: "aa" is
// found once in "aaa". The needle must not be empty, or the search would stay at the same position
// for ever.
std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Digits of the Arabic-Indic, Persian and Bengali sets, as UTF-8.
bool hasNativeDigit(std::string_view s) {
    static const char* const kFirst[] = {"\xd9\xa0", "\xdb\xb0", "\xe0\xa7\xa6"};
    for (const char* first : kFirst) {
        std::string digit = first;
        for (int d = 0; d < 10; ++d) {
            if (s.find(digit) != std::string_view::npos) return true;
            // The ten digits of a set differ only in their last byte and follow one another, so
            // raising that byte steps from one digit to the next with no carry into the byte
            // before.
            ++digit.back();
        }
    }
    return false;
}

std::vector<std::unique_ptr<AppLocalizations>> catalogues() {
    std::vector<std::unique_ptr<AppLocalizations>> out;
    // A language without texts is left out because its lookup gives English, which would only be
    // tested again under another code. The caller owns the objects.
    for (const LanguageInfo& info : languages())
        if (info.hasTexts) out.push_back(lookupAppLocalizations(Locale(info.code)));
    return out;
}

}  // namespace

TEST(Lookup, ChoosesByLanguageOnly) {
    struct Case {
        const char* tag;
        const char* language;  // the supported code it stands for
    };
    // The tags vary one thing at a time: separator, letter case, region, script, a retired code
    // and a POSIX encoding. "sw-KE.UTF-8" loses everything from the dot, then its region plays no
    // part in the choice.
    const Case cases[] = {
        {"en", "en"},      {"en_GB", "en"},       {"en-GB", "en"},      {"EN_us", "en"},
        {"ar", "ar"},      {"ar_EG", "ar"},       {"ar-Arab-SA", "ar"}, {"in", "id"},
        {"in_ID", "id"},   {"id", "id"},          {"fa_AF", "fa"},      {"fa-Arab-AF", "fa"},
        {"uz_Latn", "uz"}, {"sw-KE.UTF-8", "sw"}, {"so", "so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const Locale locale = Locale::parse(c.tag);
        EXPECT_TRUE(AppLocalizations::delegate().isSupported(locale));
        const auto catalogue = lookupAppLocalizations(locale);
        // Stops the test on null, since the next lines dereference the pointer.
        ASSERT_NE(catalogue, nullptr);
        EXPECT_EQ(catalogue->localeName(), expectedTexts(c.language));
        EXPECT_FALSE(catalogue->appName().empty());
    }
}

TEST(Lookup, UnsupportedLanguageFailsNamingTheLocale) {
    struct Case {
        const char* tag;
        const char* shown;
    };
    // The shown form is Locale::toString() of the parsed tag, not the tag itself: "iw_IL" is
    // reported as "he_IL" and "pt-BR" with an underscore. The empty tag parses to a locale with
    // three empty fields, so the quotes in the message enclose nothing.
    const Case cases[] = {
        {"he", "he"},       {"iw_IL", "he_IL"},           {"pt_BR", "pt_BR"},
        {"pt-BR", "pt_BR"}, {"zh-Hant-TW", "zh_Hant_TW"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const Locale locale = Locale::parse(c.tag);
        EXPECT_FALSE(AppLocalizations::delegate().isSupported(locale));
        try {
            lookupAppLocalizations(locale);
            // Reached only when the lookup returns instead of throwing. An exception of a type
            // unrelated to runtime_error is not caught below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string want = std::string(
                                         "AppLocalizations.delegate failed to load "
                                         "unsupported locale \"") +
                                     c.shown + "\". ";
            const std::string what = e.what();
            // Only the opening is compared. If the message is shorter than that, substr returns
            // what there is and the comparison fails without an exception.
            EXPECT_EQ(what.substr(0, want.size()), want);
            EXPECT_GT(what.size(), want.size() + 20) << "a second sentence follows";
        }
    }
}

TEST(Lookup, GivesTheLanguageClassAndFreshObjects) {
    const auto ar = lookupAppLocalizations(Locale("ar"));
    // The pointer cast gives null for any other class, so this checks the object's real type and
    // not just its texts.
    EXPECT_NE(dynamic_cast<const AppLocalizationsAr*>(ar.get()), nullptr);
    const auto en = AppLocalizations::delegate().load(Locale::parse("en_GB"));
    EXPECT_NE(dynamic_cast<const AppLocalizationsEn*>(en.get()), nullptr);
    const auto ar2 = lookupAppLocalizations(Locale("ar"));
    // Both objects are alive here, so different addresses prove that the lookup made two objects
    // and does not hand out a shared one.
    EXPECT_NE(ar.get(), ar2.get());
    EXPECT_FALSE(AppLocalizations::delegate().shouldReload(AppLocalizationsDelegate{}));

    // A locale whose code was set directly, not through the constructor, is still read in
    // canonical form: the supported test and the lookup agree.
    Locale raw;
    // Direct assignment bypasses canonicalLanguageCode, so the field really holds "IN" when the
    // delegate and the lookup receive it.
    raw.languageCode = "IN";
    EXPECT_TRUE(AppLocalizations::delegate().isSupported(raw));
    EXPECT_EQ(lookupAppLocalizations(raw)->localeName(), expectedTexts("id"));
}

TEST(Lookup, LanguageTable) {
    // An assertion, because the loop below indexes kSupportedLanguages by the same positions.
    // Adding or removing a language means changing this number.
    ASSERT_EQ(languages().size(), 18u);
    // The table and the code list must agree in order as well as in content.
    for (std::size_t i = 0; i < languages().size(); ++i)
        EXPECT_EQ(languages()[i].code, kSupportedLanguages[i]);
    for (const LanguageInfo& info : languages()) {
        // The right-to-left languages are listed here on their own, so a new one has to be added
        // to this line too.
        const bool rtl = info.code == "ar" || info.code == "fa" || info.code == "ur";
        EXPECT_EQ(info.direction == TextDirection::rightToLeft, rtl) << info.code;
    }
    EXPECT_EQ(findLanguage("ar")->ownName, "العربية");
    EXPECT_EQ(findLanguage("uz")->ownName, "Oʻzbekcha");
    // Compares pointers: the retired code must lead to the very same table entry as the current
    // one.
    EXPECT_EQ(findLanguage("in"), findLanguage("id"));
    // An unsupported code gives null, so callers have to test the result before reading from it.
    EXPECT_EQ(findLanguage("pt"), nullptr);
    EXPECT_EQ(kChooserOrder.front(), "ar");
    EXPECT_EQ(kChooserOrder.back(), "so");
    EXPECT_TRUE(findLanguage("en")->hasTexts);
    EXPECT_TRUE(findLanguage("ar")->hasTexts);
}

TEST(Lookup, ProductNameByScript) {
    EXPECT_EQ(lookupAppLocalizations(Locale("en"))->appName(), "Sorvil");
    EXPECT_EQ(lookupAppLocalizations(Locale("ar"))->appName(), "سورفيل");
}

TEST(Scope, NearestCatalogueOrError) {
    const auto ar = lookupAppLocalizations(Locale("ar"));
    // A scope keeps plain pointers and owns nothing, so the catalogue and the parent scope must
    // outlive it.
    const LocalizationScope root(ar.get());
    // With no catalogue of its own, this scope passes the search on to its parent.
    const LocalizationScope inner(nullptr, &root);
    // Comparing addresses shows that of() returns the object placed in the root scope, not a copy.
    EXPECT_EQ(&AppLocalizations::of(inner), ar.get());
    // Neither a catalogue nor a parent: nearest() runs off the end of the chain and of() throws.
    const LocalizationScope none(nullptr);
    EXPECT_THROW(AppLocalizations::of(none), std::logic_error);
}

TEST(Parameters, WholeNumbersAreAsciiDecimal) {
    const auto en = lookupAppLocalizations(Locale("en"));
    const auto ar = lookupAppLocalizations(Locale("ar"));
    EXPECT_EQ(en->stateOnDetail(-5),
              "Filtering the sound of your apps. It comes about -5 ms late (1000 ms is one "
              "second).");
    // Four digits are enough to show a thousands separator, which must not appear.
    EXPECT_EQ(en->stateOnDetail(1000),
              "Filtering the sound of your apps. It comes about 1000 ms late (1000 ms is one "
              "second).");
    EXPECT_EQ(en->protectPinWrong(-5), "Wrong PIN. Tries left before a pause: -5.");
    EXPECT_EQ(en->protectDelayOther(1000), "1000 minutes");
    // The count sits inside parentheses in the Arabic text.
    const std::string arNoted = "سُجّلت الملاحظة (عدد الملاحظات على هذا الجهاز: ";
    EXPECT_EQ(ar->fixNoted(-5), arNoted + "-5).");
    EXPECT_EQ(ar->fixNoted(1000), arNoted + "1000).");
    EXPECT_EQ(ar->protectDelayOther(-5), "-5 د");
    EXPECT_EQ(ar->protectDelayOther(1000), "1000 د");
    EXPECT_EQ(ar->worshipSmsSecondsOption(1000), "1000 ث");
    // The lowest value has no positive counterpart in 64 bits, so code that negates first and then
    // prints digits would go wrong here. It is also the longest output, a sign and 19 digits.
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(en->fixNotesCount(lowest), "Notes on this device: -9223372036854775808");
}

// Every parameter key in every language with texts: text arguments go in unchanged, exactly as
// often as the key declares, with no directional mark beside them; numbers as ASCII digits.
TEST(Parameters, EveryKeyPutsEachArgumentInAsDeclared) {
    // Values no fixed text holds, so every occurrence is the argument.
    const std::int64_t numbers[] = {-5, 987654321, std::numeric_limits<std::int64_t>::max()};
    for (const auto& catalogue : catalogues()) {
        for (const KeyInfo& key : keys()) {
            // Keys without parameters are covered by EveryPlainKeyIsSetAndStable.
            if (key.params.empty()) continue;
            for (std::int64_t number : numbers) {
                SCOPED_TRACE(std::string(catalogue->localeName()) + ":" + std::string(key.key));
                std::vector<std::string> sentinels;
                std::vector<Arg> args;
                for (const ParamInfo& p : key.params)
                    sentinels.push_back("<" + std::string(p.name) + ">");
                // A second loop, because args holds views into sentinels. Taking them while
                // sentinels was still growing could leave them pointing at strings that had moved.
                for (std::size_t i = 0; i < key.params.size(); ++i) {
                    if (key.params[i].kind == ParamKind::integer)
                        args.emplace_back(number);
                    else
                        args.emplace_back(std::string_view(sentinels[i]));
                }
                // Arguments go in the order in which the key lists its parameters, each in the
                // kind declared for it.
                const auto text = textByKey(*catalogue, key.key, args);
                ASSERT_TRUE(text.has_value());
                // The digit check is limited to these two languages; the checks below apply to
                // every catalogue.
                if (catalogue->localeName() == "ar" || catalogue->localeName() == "en") {
                    EXPECT_FALSE(hasNativeDigit(*text)) << *text;
                }
                for (std::size_t i = 0; i < key.params.size(); ++i) {
                    const std::string needle = key.params[i].kind == ParamKind::integer
                                                   ? std::to_string(number)
                                                   : sentinels[i];
                    // The declared count is exact, so an argument that is dropped and one that is
                    // repeated too often both fail.
                    EXPECT_EQ(countOf(*text, needle), static_cast<std::size_t>(key.params[i].count))
                        << *text;
                    // The mark is searched for directly before the argument, then directly after
                    // it. Elsewhere in the text it is allowed.
                    EXPECT_EQ(countOf(*text, "\xe2\x80\x8f" + needle), 0u);
                    EXPECT_EQ(countOf(*text, needle + "\xe2\x80\x8f"), 0u);
                }
            }
        }
    }
}

TEST(Parameters, ArgumentOrderFollowsTheAccessorNotTheSentence) {
    const auto en = lookupAppLocalizations(Locale("en"));
    const auto ar = lookupAppLocalizations(Locale("ar"));
    // The accessor takes the time first and the change second, while the sentence opens with the
    // change: "T" and "W" come out as "W: waiting until T".
    EXPECT_EQ(en->protectPending("T", "W"),
              "W: waiting until T. Then confirm it in \u201cSettings\u201d.");
    // Compares just the first three bytes, which are ASCII, to show that the second argument leads
    // in Arabic too.
    EXPECT_EQ(ar->protectPending("T", "W").substr(0, 3), "W: ");
    EXPECT_EQ(en->updateAvailable("2.0", "1.0"), "Sorvil 2.0 is available. You have 1.0.");
    const std::string arAvail = ar->updateAvailable("2.0", "1.0");
    // Compares byte offsets, so this is the order in the stored string, whatever direction it is
    // displayed in.
    EXPECT_LT(arAvail.find("2.0"), arAvail.find("1.0"));
    EXPECT_EQ(en->worshipNext("Fajr", "05:10"), "Next: Fajr at 05:10");
    EXPECT_EQ(en->linkMeta("YouTube", "3:05"), "YouTube \u00b7 3:05");
    EXPECT_EQ(ar->linkMeta("YouTube", "3:05"), "YouTube \u00b7 3:05");
}

// Composed rows as the screens build them, in languages whose word order or spacing differs
// from English.
TEST(Parameters, ComposedRowsReadAsTheLanguageWrites) {
    const auto de = lookupAppLocalizations(Locale("de"));
    const auto fr = lookupAppLocalizations(Locale("fr"));
    const auto nl = lookupAppLocalizations(Locale("nl"));
    const auto ru = lookupAppLocalizations(Locale("ru"));
    const auto tr = lookupAppLocalizations(Locale("tr"));
    const auto uz = lookupAppLocalizations(Locale("uz"));
    // Both sides are owned strings, so a row does not depend on the temporary texts made by the
    // nested calls.
    struct Row {
        std::string got;
        std::string want;
    };
    // The inner call makes a label and the outer one sets it into a sentence:
    // protectDelayOther(45) gives "45 Minuten", which then ends the German row. The Uzbek row for
    // protectPending compares only its first six bytes, enough to show that "w" comes before "t".
    const Row rows[] = {
        {de->protectDelay(de->protectDelayOther(45)), "Warten vor dem Ausschalten: 45 Minuten"},
        {ru->protectDelay(ru->protectDelayOther(45)), "Ожидание перед выключением: 45 мин"},
        {de->blurStrictValue(de->blurStrict0Short()),
         "Wie sicher, bevor ein Mann gezeigt wird: streng"},
        // The time comes first in the call and second in the sentence.
        {tr->protectPending("t", "w"),
         "w: t saatine kadar bekliyor. Sonra \u201cAyarlar\u201d sayfas\u0131nda onaylay\u0131n."},
        {uz->protectPending("t", "w").substr(0, 6), "w: t g"},
        {fr->actionFailed("x"), "Cela n'a pas fonctionn\u00e9\u00a0: x"},
        {fr->settingLanguageTitle("Fran\u00e7ais"), "Langue\u00a0: Fran\u00e7ais"},
        {fr->engineErrorStartFailed(""), "Le filtre n'a pas d\u00e9marr\u00e9. D\u00e9tails\u00a0:\n"},
        {std::string(nl->powerStopCd()), "Filteren stoppen"},
        {std::string(nl->protectWhatStop()), "Filteren stoppen"},
        {uz->fixRemoveApp("Zoom"), "Zoom ilovasini olib tashlash"},
        {uz->worshipSmsDelay(20), "20 soniya jiringlagandan keyin"},
    };
    // EXPECT carries on after a mismatch, so one run reports every wrong row.
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want);
}

TEST(Parameters, DetailsStartANewLineAndMayBeEmpty) {
    for (const auto& catalogue : catalogues()) {
        SCOPED_TRACE(std::string(catalogue->localeName()));
        for (const std::string& text :
             {catalogue->engineErrorStartFailed(""), catalogue->engineErrorInstallFailed(""),
              catalogue->engineErrorServiceFailed(""), catalogue->blurStatusNoCapture(""),
              catalogue->blurStatusExited(""), catalogue->blurStatusNoOverlayDesktop("")}) {
            // An assertion, since back() on an empty string is undefined.
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            // Together with the check above, the single line break is the last character, so a
            // detail starts on a line of its own and an empty one adds no blank line.
            EXPECT_EQ(countOf(text, "\n"), 1u);
        }
        // Cutting off the length of the text with an empty detail leaves what the argument added,
        // which must be all three lines unchanged.
        EXPECT_EQ(catalogue->blurStatusExited("exit code 3\nline 1\nline 2")
                      .substr(catalogue->blurStatusExited("").size()),
                  "exit code 3\nline 1\nline 2");
    }
    const auto en = lookupAppLocalizations(Locale("en"));
    EXPECT_EQ(en->engineErrorStartFailed(""), "The filter did not start. Details:\n");
    // Unlike the texts above, this one keeps its detail on the same line.
    EXPECT_EQ(en->actionFailed("unsupported"), "That did not work: unsupported");
}

TEST(Texts, BuildSettingsAreFilledIn) {
    const auto en = lookupAppLocalizations(Locale("en"));
    EXPECT_EQ(en->licencesIntro(),
              std::string("Sorvil is free software under the GNU Affero General Public License, "
                          "version 3 or later. Source code: ") +
                  L10N_SOURCE_URL);
    EXPECT_EQ(en->licencesCc(),
              std::string("Creative Commons Attribution 4.0 (training data): ") + L10N_CC_URL);
    for (const auto& catalogue : catalogues()) {
        SCOPED_TRACE(std::string(catalogue->localeName()));
        // The address must be the very last thing in the text; even a full stop after it fails.
        EXPECT_TRUE(catalogue->licencesIntro().ends_with(L10N_SOURCE_URL));
        EXPECT_TRUE(catalogue->licencesCc().ends_with(L10N_CC_URL));
        EXPECT_EQ(countOf(catalogue->updateAutoBody(), L10N_UPDATE_HOST), 1u);
    }
}

// Plain texts: never empty, no build marker left, the same from any object of the language.
TEST(Texts, EveryPlainKeyIsSetAndStable) {
    for (const auto& catalogue : catalogues()) {
        // A second object of the same language, to compare with the first key by key.
        const auto again = lookupAppLocalizations(Locale(catalogue->localeName()));
        for (const KeyInfo& key : keys()) {
            if (!key.params.empty()) continue;
            SCOPED_TRACE(std::string(catalogue->localeName()) + ":" + std::string(key.key));
            const auto text = textByKey(*catalogue, key.key, {});
            // Has to hold before the optional is dereferenced below.
            ASSERT_TRUE(text.has_value());
            EXPECT_FALSE(text->empty());
            // An '@' counts as a leftover build marker, so no plain text may contain that
            // character for any other reason.
            EXPECT_EQ(text->find('@'), std::string::npos);
            // A text missing from the second object becomes an empty string here and so differs
            // from the non-empty first one.
            EXPECT_EQ(*text, textByKey(*again, key.key, {}).value_or(""));
        }
    }
}

TEST(Texts, ByKeyRejectsWhatDoesNotFit) {
    const auto en = lookupAppLocalizations(Locale("en"));
    // The total is pinned, so adding or removing a key means changing this number.
    EXPECT_EQ(keys().size(), 394u);
    EXPECT_FALSE(textByKey(*en, "noSuchKey", {}).has_value());
    const Arg text[] = {std::string_view("x")};
    const Arg number[] = {std::int64_t{5}};
    // One argument for a key that takes none. The next three cases are text where a number
    // belongs, no argument where one is needed, and a number where text belongs. Each gives an
    // empty optional, not an exception.
    EXPECT_FALSE(textByKey(*en, "appName", text).has_value());
    EXPECT_FALSE(textByKey(*en, "stateOnDetail", text).has_value());
    EXPECT_FALSE(textByKey(*en, "stateOnDetail", {}).has_value());
    EXPECT_FALSE(textByKey(*en, "actionFailed", number).has_value());
    // The same number array is accepted by a key that wants it, so the refusal above came from the
    // mismatch. The result must equal that of the typed accessor.
    EXPECT_EQ(textByKey(*en, "stateOnDetail", number).value_or(""), en->stateOnDetail(5));
}
