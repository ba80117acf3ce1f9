// Every text with parameters in every language, filled with the values its callers pass (the
// language's own names of changes, delay labels, prayer names, a clock time and the like) and
// checked for what a join can leave behind: braces and doubled spaces. The rendered table is
// written to the build tree for a reader to look over.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sorvil/l10n/app_localizations.h"

using namespace sorvil::l10n;

namespace {

// What is wrong with one rendered text, or an empty string when nothing is.
std::string joinFault(const std::string& text) {
    // Tests run in order and the first fault found is returned, so a text with several faults
    // names just one.
    if (text.find('{') != std::string::npos || text.find('}') != std::string::npos)
        return "a brace is left in the text";
    // A no-break space is two bytes in UTF-8, so it is handled as a string and not as a char.
    const std::string nbsp = "\xc2\xa0";
    // Covers two plain spaces and a plain space on either side of a no-break one. A single
    // no-break space is allowed, as French has before a colon.
    for (const std::string& doubled : {std::string("  "), " " + nbsp, nbsp + " "})
        if (text.find(doubled) != std::string::npos) return "two spaces in a row";
    // Only plain spaces are meant: "Détails", a no-break space, a colon and a line break pass.
    for (const std::string& edge : {std::string(" \n"), std::string("\n ")})
        if (text.find(edge) != std::string::npos) return "a space next to a line break";
    // Line breaks at the end are allowed, since a text with an empty detail ends in one.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        return "a space at the start or end";
    return {};
}

// One round of sample values per parameter name; the second round takes the other forms the
// callers pass (a moment tomorrow, a change with a setting's name, a detail of two lines).
struct Context {
    // The context borrows all it refers to and is built anew for each sample, so a sample must not
    // keep it beyond the call.
    const AppLocalizations& t;
    std::string_view code;
    std::string_view key;
    int round;
};
using Sample = std::function<std::string(const Context&)>;

// Maps a parameter's name to a function that makes its value, because many values come from the
// catalogue under test and differ by language. The map is built once, on the first call. Each
// function returns an owned string, which the caller must keep alive while an argument points at
// it.
const std::map<std::string_view, Sample>& samples() {
    static const std::map<std::string_view, Sample> table = {
        {"language", [](const Context& c) { return std::string(findLanguage(c.code)->ownName); }},
        {"detail",
         [](const Context& c) {
             return std::string(c.round == 0 ? "exit code 3" : "exit code 3\nline 2");
         }},
        {"details",
         [](const Context& c) {
             return std::string(c.round == 0 ? "pactl: connection refused" : "unsupported");
         }},
        {"time",
         [](const Context& c) {
             // Only the lock's texts get a moment on another day; prayer times are clock times.
             return c.round == 1 && c.key.starts_with("protect") ? c.t.protectTomorrow("07:05")
                                                                 : std::string("14:30");
         }},
        {"what",
         [](const Context& c) {
             // The second round puts a setting's title into another text first, so the value is
             // itself the result of a join.
             return c.round == 0 ? std::string(c.t.protectWhatStop())
                                 : c.t.protectWhatOff(c.t.blurWomenTitle());
         }},
        {"delay",
         [](const Context& c) {
             // Round 0 takes a fixed label and round 1 a label with a number in it, as both kinds
             // end up in the same place.
             return c.round == 0 ? std::string(c.t.protectDelay30m()) : c.t.protectDelayOther(45);
         }},
        {"setting",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.blurWomenTitle() : c.t.singingKeepTitle());
         }},
        {"list",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.fixFilterAppsTitle() : c.t.fixBlurAppsTitle());
         }},
        {"level",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.blurStrict0Short() : c.t.blurStrict2Short());
         }},
        {"site", [](const Context&) { return std::string("YouTube"); }},
        {"duration",
         [](const Context& c) { return std::string(c.round == 0 ? "3:05" : "1:02:45"); }},
        {"current", [](const Context&) { return std::string("0.2.21"); }},
        {"latest", [](const Context&) { return std::string("0.3.0"); }},
        {"download",
         [](const Context& c) { return std::string(c.round == 0 ? "5.0 MB" : "118 MB"); }},
        {"full", [](const Context&) { return std::string("118 MB"); }},
        {"progress", [](const Context& c) { return std::string(c.round == 0 ? "0%" : "42%"); }},
        {"app",
         [](const Context& c) {
             return std::string(c.round == 0 ? "Firefox" : "Visual Studio Code");
         }},
        {"method",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.worshipMethodMwl() : c.t.worshipMethodFrance());
         }},
        {"rule",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.worshipAsrStandard() : c.t.worshipAsrHanafi());
         }},
        {"prayer",
         [](const Context& c) {
             return std::string(c.round == 0 ? c.t.worshipPrayerFajr()
                                             : c.t.worshipPrayerMaghrib());
         }},
        {"place",
         [](const Context& c) {
             // The second round is again a composed value, a city set into the text for a nearby
             // place.
             return c.round == 0 ? std::string("Rabat") : c.t.worshipPlaceNear("Salé");
         }},
        {"city", [](const Context&) { return std::string("Salé"); }},
        {"message", [](const Context& c) { return std::string(c.t.worshipSmsDefault()); }},
    };
    return table;
}

// Whole numbers by parameter name: a typical value, then one of a different width.
std::int64_t sampleNumber(std::string_view name, int round) {
    static const std::map<std::string_view, std::int64_t> typical = {
        {"delay", 120}, {"minutes", 45}, {"tries", 3},  {"count", 7},
        {"covers", 2},  {"seconds", 15}, {"number", 3},
    };
    const auto it = typical.find(name);
    // A name that is not listed falls back to 5, so a new number parameter needs no entry here,
    // unlike a text parameter in samples().
    const std::int64_t value = it == typical.end() ? 5 : it->second;
    // The second round is two digits wider: 45 becomes 4501, and the fallback 5 becomes 501.
    return round == 0 ? value : value * 100 + 1;
}

std::string oneLine(std::string text) {
    // Keeps each text on one row of the table. Searching again from pos is enough to end the loop,
    // because the two characters put in, a backslash and an "n", contain no line break.
    for (std::size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', pos))
        text.replace(pos, 1, "\\n");
    return text;
}

}  // namespace

TEST(Rendered, FaultFinderNamesEachKindOfBadJoin) {
    struct Case {
        const char* text;
        bool bad;
    };
    // The clean cases include a no-break space before a colon and a text ending in a line break,
    // both of which must pass. The bad ones cover each brace, both kinds of doubled space, a space
    // before a break and a space at either end.
    const Case cases[] = {
        {"Wait before turning off: 30 minutes", false},
        {"Détails\xc2\xa0:\nexit code 3", false},
        {"The filter did not start. Details:\n", false},
        {"Next: {prayer} at 05:10", true},
        {"Next: Fajr at 05:10}", true},
        {"Wait before turning off:  30 minutes", true},
        {"Langue \xc2\xa0: Français", true},
        {"Details: \nexit code 3", true},
        {" at 14:30", true},
        {"45 minutes ", true},
    };
    // Checks only whether a fault is reported, not which one.
    for (const Case& c : cases)
        EXPECT_EQ(!joinFault(c.text).empty(), c.bad) << c.text;
}

TEST(Rendered, EveryParameterTextReadsCleanlyWithSampleValues) {
    std::ofstream table(L10N_RENDER_TABLE);
    // Stops at once if the table cannot be opened, and prints the path the build supplied.
    ASSERT_TRUE(table) << L10N_RENDER_TABLE;
    table << "language\tkey\ttext\n";
    int rendered = 0;
    for (const LanguageInfo& info : languages()) {
        if (!info.hasTexts) continue;
        const auto catalogue = lookupAppLocalizations(Locale(info.code));
        for (const KeyInfo& key : keys()) {
            if (key.params.empty()) continue;
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::string(info.code) + ":" + std::string(key.key));
                std::vector<std::string> texts;  // owns what the text arguments point at
                // The arguments are views into these strings. Reserving room for every parameter
                // keeps push_back from reallocating, which would move the strings and leave
                // earlier views dangling.
                texts.reserve(key.params.size());
                std::vector<Arg> args;
                for (const ParamInfo& p : key.params) {
                    if (p.kind == ParamKind::integer) {
                        args.emplace_back(sampleNumber(p.name, round));
                        continue;
                    }
                    const auto sample = samples().find(p.name);
                    // A text parameter with a new name needs an entry in samples(). Without one
                    // the whole test stops here, before the end iterator is dereferenced.
                    ASSERT_NE(sample, samples().end())
                        << "no sample value for the parameter " << p.name;
                    // The value comes from the same catalogue as the sentence, so the pieces
                    // joined are in one language.
                    texts.push_back(sample->second(Context{*catalogue, info.code, key.key, round}));
                    args.emplace_back(std::string_view(texts.back()));
                }
                const auto text = textByKey(*catalogue, key.key, args);
                ASSERT_TRUE(text.has_value());
                // Written before the check, so that a faulty text also appears in the table.
                table << info.code << '\t' << key.key << '\t' << oneLine(*text) << '\n';
                ++rendered;
                const std::string fault = joinFault(*text);
                EXPECT_TRUE(fault.empty()) << fault << ": \"" << *text << "\"";
            }
        }
    }
    // Guards against a pass with nothing tested, as would happen if no language had texts or no
    // key had parameters.
    EXPECT_GT(rendered, 0);
}
