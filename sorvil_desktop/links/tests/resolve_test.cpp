/*
 * Checks the link helpers as plain function calls on text and JSON built in the tests, with no
 * site or process involved. Finding a link in text comes first, then choosing formats from a list,
 * then filling the link's details from a whole info object, which relies on that same choice. The
 * last tests judge raw text: how deeply JSON is nested and which error code a tool's output stands
 * for. Two small helpers build format entries and make optional choices comparable, and the larger
 * tests loop over tables of input and expected result. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "link_resolve.h"
#include "state/json_text.h"

namespace sorvil {
namespace {

TEST(FindLink, Table) {
    struct Case {
        QString text;
        std::optional<QString> link;
    };
    // Scheme and host come out in lower case, while path and query are kept. Angle brackets,
    // quotes and a no-break space end a link, but a final dot stays in it. A scheme without a host
    // gives no link, and neither does ftp.
    const Case cases[] = {
        {"watch this: https://Example.COM/v?id=1 now", "https://example.com/v?id=1"},
        {"HTTPS://www.site.org/a.", "https://www.site.org/a."},
        {"<https://a.b/c>", "https://a.b/c"},
        {"\"http://a.b/c\" quoted", "http://a.b/c"},
        {QString::fromUtf8("https://a.b/c\u00a0more"), "https://a.b/c"},
        {"ftp://a.b/c", std::nullopt},
        {"https://", std::nullopt},
        {"http:///path", std::nullopt},
        {"no link here", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto url = findLink(c.text);
        // Stops the test on a mismatch, so both optionals are known to agree before they are
        // dereferenced below.
        ASSERT_EQ(url.has_value(), c.link.has_value()) << c.text.toStdString();
        if (url) {
            EXPECT_EQ(linkText(*url), *c.link) << c.text.toStdString();
        }
    }
}

// Builds one format entry. For the codecs, a null pointer and the text "none" differ: null becomes
// a JSON null, a codec the site did not name, while "none" says that the track is absent. A height
// or rate of 0 leaves its key out altogether.
Json fmt(const char* id, const char* vcodec, const char* acodec, const char* ext, int height = 0,
         double tbr = 0, const char* protocol = "https") {
    Json f = {{"format_id", id}, {"ext", ext}, {"protocol", protocol}, {"url", "https://cdn/x"}};
    f["vcodec"] = vcodec ? Json(vcodec) : Json();
    f["acodec"] = acodec ? Json(acodec) : Json();
    if (height) {
        f["height"] = height;
        // Multiplying first matters in integer arithmetic: 720 * 16 / 9 is 1280, while 16 / 9 on
        // its own would be 1.
        f["width"] = height * 16 / 9;
    }
    if (tbr) f["tbr"] = tbr;
    return f;
}

// An absent choice becomes "-", which lets the tables state "nothing chosen" as an ordinary
// expected value.
QString idOf(const std::optional<Json>& f) {
    return f ? jsonText(*f, "format_id") : QStringLiteral("-");
}

TEST(PickFormats, ChoosesTheShapeAndTheBestOfEach) {
    struct Case {
        const char* name;
        Json formats;
        const char* muxed;
        const char* video;
        const char* audio;
    };
    // Each row expects either a muxed format or separate tracks, not both. For pictures, 1080 is
    // the preferred ceiling: 1080 wins over 720 and 2160, but with 1440 and 2160 alone the smaller
    // is taken. At equal height a plain download at rate 800 beats segments at 900, so the
    // protocol weighs more than the rate. The drc sound loses in spite of its rate of 300 against
    // 100, which shows that it is excluded and not just ranked lower.
    const Case cases[] = {
        {"avc video and aac audio",
         Json::array({fmt("v720", "avc1.4d401f", "none", "mp4", 720),
                      fmt("a", "none", "mp4a.40.2", "m4a"),
                      fmt("opus", "none", "opus", "webm")}),
         "-", "v720", "a"},
        {"opus audio when there is no aac",
         Json::array({fmt("v", "avc1", "none", "mp4", 480), fmt("opus", "none", "opus", "webm")}),
         "-", "v", "opus"},
        {"1080 beats 720 and 2160",
         Json::array({fmt("v720", "avc1", "none", "mp4", 720), fmt("v1080", "avc1", "none", "mp4", 1080),
                      fmt("v2160", "avc1", "none", "mp4", 2160), fmt("a", "none", "mp4a", "m4a")}),
         "-", "v1080", "a"},
        {"only larger pictures: the smallest",
         Json::array({fmt("v2160", "avc1", "none", "mp4", 2160), fmt("v1440", "avc1", "none", "mp4", 1440),
                      fmt("a", "none", "mp4a", "m4a")}),
         "-", "v1440", "a"},
        {"plain download before segments at the same size",
         Json::array({fmt("seg", "avc1", "none", "mp4", 720, 900, "http_dash_segments"),
                      fmt("plain", "avc1", "none", "mp4", 720, 800, "https"),
                      fmt("a", "none", "mp4a", "m4a")}),
         "-", "plain", "a"},
        {"drc formats are never chosen",
         Json::array({fmt("v", "avc1", "none", "mp4", 720), fmt("a-drc", "none", "mp4a", "m4a", 0, 300),
                      fmt("a", "none", "mp4a", "m4a", 0, 100)}),
         "-", "v", "a"},
        {"ids with selector syntax are skipped",
         Json::array({fmt("v", "avc1", "none", "mp4", 720), fmt("a/best", "none", "mp4a", "m4a", 0, 300),
                      fmt("b+c", "none", "mp4a", "m4a", 0, 300), fmt("a_1.x-2", "none", "mp4a", "m4a", 0, 100)}),
         "-", "v", "a_1.x-2"},
        {"muxed avc mp4",
         Json::array({fmt("18", "avc1.42001E", "mp4a.40.2", "mp4", 360), fmt("43", "vp8", "vorbis", "webm", 360)}),
         "18", "-", "-"},
        {"muxed with codecs the site does not name",
         Json::array({fmt("mp4", nullptr, nullptr, "mp4")}), "mp4", "-", "-"},
        {"audio alone",
         Json::array({fmt("a", "none", "mp4a.40.2", "m4a"), fmt("v", "vp9", "none", "webm", 720)}),
         "-", "-", "a"},
        {"a direct audio file: no picture, sound codec not named",
         Json::array({fmt("mp3", "none", nullptr, "mp3")}), "-", "-", "mp3"},
        {"m4a with no codecs named",
         Json::array({fmt("x", nullptr, nullptr, "m4a")}), "-", "-", "x"},
        {"stereo before 5.1, then the higher rate",
         [] {
             // fmt has no channel parameter, so the entries are completed here. Channels are
             // compared before rate: six channels at 400 lose to two at 128. st1 and st2 are equal
             // in both, and the one listed first is kept.
             Json a = fmt("surround", "none", "mp4a", "m4a", 0, 400);
             a["audio_channels"] = 6;
             Json b = fmt("st1", "none", "mp4a", "m4a", 0, 128);
             b["audio_channels"] = 2;
             Json c = fmt("st2", "none", "mp4a", "m4a", 0, 128);
             c["audio_channels"] = 2;
             return Json::array({fmt("v", "avc1", "none", "mp4", 720), a, b, c});
         }(),
         "-", "v", "st1"},
    };
    for (const Case& c : cases) {
        // Every row must yield a choice, as pickFormats throws when nothing fits.
        const LinkChoice choice = pickFormats(Json{{"formats", c.formats}});
        EXPECT_EQ(idOf(choice.muxedFormat), QLatin1String(c.muxed)) << c.name;
        EXPECT_EQ(idOf(choice.videoFormat), QLatin1String(c.video)) << c.name;
        EXPECT_EQ(idOf(choice.audioFormat), QLatin1String(c.audio)) << c.name;
    }
}

TEST(PickFormats, NothingUsableIsNoFormat) {
    // Each row fails for a different reason: a vp9 picture with no sound, an rtmp protocol on
    // otherwise fitting codecs, an id containing a semicolon, and list entries that are not
    // objects. The last must be passed over without a JSON type error, which would not be caught
    // as a LinkError.
    const Json cases[] = {
        Json{{"formats", Json::array({fmt("v", "vp9", "none", "webm", 720)})}},
        Json{{"formats", Json::array({fmt("v", "avc1", "mp4a", "mp4", 720, 0, "rtmp")})}},
        Json{{"formats", Json::array({fmt("a;rm", "none", "mp4a", "m4a")})}},
        Json{{"formats", Json::array({1, "x"})}},
    };
    for (const Json& info : cases) {
        try {
            pickFormats(info);
            // Reached when nothing was thrown; without it a wrongly accepted list would pass
            // unnoticed.
            ADD_FAILURE() << info.dump();
        } catch (const LinkError& e) {
            EXPECT_EQ(e.code(), QLatin1String("no_format"));
        }
    }
}

TEST(ResolvedFrom, FillsTheMeta) {
    const QUrl url(QStringLiteral("https://site.example/v"));
    // Both extractor fields are present, so the expected site "Generic" proves that extractor_key
    // takes precedence over extractor.
    Json info = {{"title", "Song"},
                 {"extractor_key", "Generic"},
                 {"extractor", "generic"},
                 {"duration", 61.6},
                 {"formats", Json::array({fmt("v", "avc1", "none", "mp4", 720),
                                          fmt("a", "none", "mp4a", "m4a")})}};
    ResolvedLink r = resolvedFrom(url, info);
    EXPECT_EQ(r.meta.url, QStringLiteral("https://site.example/v"));
    EXPECT_EQ(r.meta.title, QStringLiteral("Song"));
    EXPECT_EQ(r.meta.site, QStringLiteral("Generic"));
    // 61.6 becomes 62, so the fraction is not simply cut off, which would give 61.
    EXPECT_EQ(r.meta.durationSeconds, 62);
    EXPECT_TRUE(r.meta.video);
    EXPECT_FALSE(r.meta.audioOnly);
    EXPECT_FALSE(r.meta.live);

    // Sound only although the site has a picture; no title, no key, a duration of 0.
    info = {{"extractor", "site"},
            {"duration", 0},
            {"formats",
             Json::array({fmt("a", "none", "mp4a", "m4a"), fmt("v", "vp9", "none", "webm", 720)})}};
    // The info object was replaced as a whole, so nothing of the first one remains and the site
    // has to fall back to extractor. The vp9 picture cannot be chosen, which makes the result
    // sound only even though the list contains a picture.
    r = resolvedFrom(url, info);
    EXPECT_EQ(r.meta.title, QString());
    EXPECT_EQ(r.meta.site, QStringLiteral("site"));
    EXPECT_FALSE(r.meta.durationSeconds);
    EXPECT_FALSE(r.meta.video);
    EXPECT_TRUE(r.meta.audioOnly);
}

TEST(ResolvedFrom, LiveWithoutFormatsHasNoChoice) {
    const QUrl url(QStringLiteral("https://site.example/live"));
    // This list alone would be refused for lack of a usable format. The live flag turns that
    // refusal into a result without a choice, so the caller can still learn that the link is live.
    Json info = {{"is_live", true},
                 {"formats", Json::array({fmt("v", "vp9", "none", "webm", 720)})}};
    const ResolvedLink r = resolvedFrom(url, info);
    EXPECT_TRUE(r.meta.live);
    EXPECT_FALSE(r.choice);
    EXPECT_TRUE(r.meta.video);

    // Nothing but the flag changes, which ties the exception to it.
    info["is_live"] = false;
    EXPECT_THROW(resolvedFrom(url, info), LinkError);
}

TEST(ResolvedFrom, PlaylistsAndNonObjects) {
    const QUrl url(QStringLiteral("https://site.example/list"));
    // Any one sign is enough: the type "playlist", an empty entries list, or an entries key
    // holding null. The key's presence counts, not its content.
    for (const Json& info : {Json{{"_type", "playlist"}}, Json{{"entries", Json::array()}},
                             Json{{"entries", nullptr}, {"title", "x"}}}) {
        try {
            resolvedFrom(url, info);
            ADD_FAILURE() << info.dump();
        } catch (const LinkError& e) {
            EXPECT_EQ(e.code(), QLatin1String("playlist")) << info.dump();
        }
    }
    // Null, an array and a number are not info objects, so they must end in a LinkError with the
    // general code and not in a JSON library exception.
    for (const Json& info : {Json(), Json::array({1}), Json(3)}) {
        try {
            resolvedFrom(url, info);
            ADD_FAILURE() << info.dump();
        } catch (const LinkError& e) {
            EXPECT_EQ(e.code(), QLatin1String("failed")) << info.dump();
        }
    }
}

TEST(JsonNestingWithin, CountsArraysAndObjectsOutsideStrings) {
    struct Case {
        std::string text;
        int limit;
        bool within;
    };
    // The limit is inclusive and counts open brackets of both kinds together. In the row with "a",
    // "b" and "c" the depth goes object 1, array 2, object 3, array 4, so 4 passes and 3 does not;
    // "c" opens later at depth 2. A bare value needs no depth and passes at 0. For the stray
    // closers, a count that went to -3 would end at -1 after the two openers and pass; staying at
    // 0 makes it 2, above the limit of 1.
    const Case cases[] = {
        {"null", 0, true},
        {"\"[{[{\"", 0, true},
        {"{}", 0, false},
        {"{}", 1, true},
        {"{\"a\": [1, {\"b\": []}], \"c\": {}}", 4, true},
        {"{\"a\": [1, {\"b\": []}], \"c\": {}}", 3, false},
        // Brackets inside a string, also after escaped quotes and backslashes.
        {"{\"t\": \"a \\\" [[[ \\\\\", \"f\": [[]]}", 3, true},
        // Stray closers do not make room for deeper nesting.
        {"]]]{[", 1, false},
        {std::string(1000, '[') + std::string(1000, ']'), 999, false},
        {std::string(1000, '[') + std::string(1000, ']'), 1000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within)
            << c.text.substr(0, 60) << " " << c.limit;
}

TEST(LinkErrorFrom, Table) {
    // The address deliberately contains "login", "cookies" and "rate limit", words that could be
    // mistaken for a reason if the link were not set aside before matching.
    const QString link = QStringLiteral("http://127.0.0.1:8765/login.html?cookies=1&rate limit");
    struct Case {
        QString text;
        QString link;
        const char* code;
        QString detail;
    };
    // The rows also fix the order of the checks: 429 wins over a request to sign in, and a login
    // hint wins over an unsupported address. Recognised kinds carry no detail. Otherwise the
    // detail is the last error line without its prefix, so "second" is kept and the trailing note
    // is not. With no error line it is the last non-blank line, trimmed, and empty output gives an
    // empty detail.
    const Case cases[] = {
        {"ERROR: [generic] Unable to download webpage: HTTP Error 429: Too Many Requests",
         {},
         "limited",
         {}},
        {"ERROR: HTTP Error 429 ... Sign in / login to confirm", {}, "limited", {}},
        {"ERROR: Use --cookies for the authentication. Unsupported URL: x", {}, "login", {}},
        {"ERROR: This video is only available for logged-in users", {}, "login", {}},
        {"ERROR: Unsupported URL: " + link, link, "unsupported_site", {}},
        // Words inside the link itself do not count.
        {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by " +
             link + ")",
         link, "failed",
         "[generic] Unable to download webpage: HTTP Error 404: Not Found (caused by " + link +
             ")"},
        // Only error lines are judged: a warning about cookies is no login request.
        {"WARNING: no cookies found\nERROR: [generic] 'x' is not a valid URL",
         {},
         "failed",
         "[generic] 'x' is not a valid URL"},
        {"ERROR: first\nERROR: second\n  trailing note  \n", {}, "failed", "second"},
        {"Traceback\n  boom  \n\n", {}, "failed", "boom"},
        {"", {}, "failed", {}},
    };
    for (const Case& c : cases) {
        const LinkError e = linkErrorFrom(c.text, c.link);
        EXPECT_EQ(e.code(), QLatin1String(c.code)) << c.text.toStdString();
        EXPECT_EQ(e.detail(), c.detail) << c.text.toStdString();
    }
}

TEST(LinkErrorFrom, DetailIsCutToWholeCharacters) {
    // QString counts UTF-16 units, and the emoji takes two. After 299 letters it would fill units
    // 300 and 301, so a cut at 300 would leave half a character; the detail therefore ends at 299.
    QString text = QStringLiteral("ERROR: ") + QString(299, QLatin1Char('x')) +
                   QString::fromUtf8("\U0001F600tail");
    const LinkError e = linkErrorFrom(text);
    EXPECT_EQ(e.detail(), QString(299, QLatin1Char('x')));
    text = QStringLiteral("ERROR: ") + QString(400, QLatin1Char('y'));
    // With one-unit characters the full limit of 300 is used.
    EXPECT_EQ(linkErrorFrom(text).detail().size(), 300);
}

}  // namespace
}  // namespace sorvil
