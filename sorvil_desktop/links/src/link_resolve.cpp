/*
 * Finds a link in free text, picks the streams to download from the downloader's JSON description,
 * and sorts the downloader's error text into a few codes. `resolvedFrom` is the main path: it
 * refuses playlists, lets `pickFormats` filter and rank the formats, then fills the metadata from
 * the same JSON. The small helpers treat a missing field as null, so the selection rules can be
 * written as plain predicates. A description that cannot be used ends in a LinkError with a short
 * code.
 */
#include "link_resolve.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace sorvil {

LinkError::LinkError(QString code, QString detail)
    : m_code(std::move(code)), m_detail(std::move(detail)) {
    m_what = m_detail.isEmpty() ? m_code.toStdString()
                                : (m_code + QStringLiteral(": ") + m_detail).toStdString();
}

// Takes the first http or https address, up to white space, an angle bracket or a double quote.
// Scheme and host come out in lower case, while the path keeps its case because servers may tell
// the difference.
std::optional<QUrl> findLink(const QString& text) {
    // Unicode properties make \s match every white space, a no-break space included.
    static const QRegularExpression pattern(
        QStringLiteral("https?://[^\\s<>\"]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    QUrl url(m.captured(0), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    return url;
}

QString linkText(const QUrl& url) {
    return QString::fromUtf8(url.toEncoded());
}

// `pickFormats` sets the muxed format alone, the sound alone, or picture and sound; in the last
// case the picture comes first.
std::vector<Json> LinkChoice::parts() const {
    std::vector<Json> out;
    if (muxedFormat) out.push_back(*muxedFormat);
    if (videoFormat) out.push_back(*videoFormat);
    if (audioFormat) out.push_back(*audioFormat);
    return out;
}

namespace {

// Null becomes an empty text and a number its JSON form, so a `format_id` given as 137 reads as
// "137".
QString textOf(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// Returns a reference into `object`, or to a shared null for a missing key, so the result must not
// outlive the object.
const Json& field(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

bool isNumber(const Json& v) {
    return v.is_number();
}

double number(const Json& v) {
    return v.is_number() ? v.get<double>() : 0.0;
}

// A missing, null or "unknown" codec is not known, but "none" is: it says that there is no such
// stream.
bool known(const Json& f, const char* key) {
    const Json& v = field(f, key);
    return !v.is_null() && textOf(v) != QLatin1String("unknown");
}

bool hasV(const Json& f) {
    return known(f, "vcodec") && jsonText(f, "vcodec") != QLatin1String("none");
}

bool hasA(const Json& f) {
    return known(f, "acodec") && jsonText(f, "acodec") != QLatin1String("none");
}

// A stream with no picture whose sound codec the site does not name (a direct audio file).
bool unnamedAudio(const Json& f) {
    return jsonText(f, "vcodec") == QLatin1String("none") && !known(f, "acodec");
}

bool isMp4(const Json& f) {
    const QString ext = jsonText(f, "ext");
    return ext == QLatin1String("mp4") || ext == QLatin1String("m4v") ||
           ext == QLatin1String("mov");
}

bool isAvc(const Json& f) {
    const QString v = jsonText(f, "vcodec");
    return v.startsWith(QLatin1String("avc")) || v.startsWith(QLatin1String("h264"));
}

bool isAac(const Json& f) {
    if (jsonText(f, "acodec").startsWith(QLatin1String("mp4a"))) return true;
    const Json& a = field(f, "acodec");
    return jsonText(f, "ext") == QLatin1String("m4a") && !a.is_null() &&
           textOf(a) != QLatin1String("none");
}

// A format needs a protocol from the list, an address and a plain id; the empty entry admits
// formats that name no protocol. Ids containing "drc" are left out.
bool usable(const Json& f) {
    static const QStringList protocols{QStringLiteral("http"),
                                       QStringLiteral("https"),
                                       QStringLiteral("m3u8"),
                                       QStringLiteral("m3u8_native"),
                                       QStringLiteral("http_dash_segments"),
                                       QStringLiteral("http_dash_segments_generator"),
                                       QString()};
    const QString id = jsonText(f, "format_id");
    return protocols.contains(jsonText(f, "protocol")) && !jsonText(f, "url").isEmpty() &&
           !id.contains(QLatin1String("drc")) && isPlainFormatId(id);
}

// Missing, non-finite and non-positive values give 0, which `shortSide` reads as unknown. The cap
// keeps the conversion to int in range.
int wholeNumber(const Json& f, const char* key) {
    const Json& v = field(f, key);
    if (!v.is_number()) return 0;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d <= 0) return 0;
    return d >= 1e9 ? 1000000000 : static_cast<int>(d);
}

// The shorter side makes portrait and landscape equal: 1080x1920 and 1920x1080 both give 1080. If
// one side is missing the other stands in, and 0 means neither is known.
int shortSide(const Json& f) {
    const int w = wholeNumber(f, "width");
    const int h = wholeNumber(f, "height");
    if (w > 0 && h > 0) return std::min(w, h);
    if (h <= 0) return w;
    return h;
}

double videoRate(const Json& f) {
    const Json& tbr = field(f, "tbr");
    if (isNumber(tbr) && number(tbr) > 0) return number(tbr);
    const Json& vbr = field(f, "vbr");
    return isNumber(vbr) ? number(vbr) : 0.0;
}

int plain(const Json& f) {
    const QString p = jsonText(f, "protocol");
    return p == QLatin1String("http") || p == QLatin1String("https") ? 1 : 0;
}

// Negative, zero or positive as a is worse than, equal to or better than b.
int compareVideo(const Json& a, const Json& b) {
    // Size decides first, then a plain HTTP download over a segmented one, then the rate. At 1080
    // an https format of rate 2000 beats an m3u8 one of rate 4000.
    if (shortSide(a) != shortSide(b)) return shortSide(a) < shortSide(b) ? -1 : 1;
    if (plain(a) != plain(b)) return plain(a) < plain(b) ? -1 : 1;
    if (videoRate(a) != videoRate(b)) return videoRate(a) < videoRate(b) ? -1 : 1;
    return 0;
}

// A description without a `formats` array is itself taken as the one format.
std::vector<Json> candidates(const Json& info) {
    std::vector<Json> out;
    const Json& formats = field(info, "formats");
    if (formats.is_array()) {
        for (const Json& f : formats)
            if (f.is_object()) out.push_back(f);
    } else {
        out.push_back(info);
    }
    return out;
}

template <typename Pred>
std::vector<Json> only(const std::vector<Json>& list, Pred pred) {
    std::vector<Json> out;
    for (const Json& f : list)
        if (pred(f)) out.push_back(f);
    return out;
}

bool describesVideo(const Json& info) {
    for (const Json& f : candidates(info))
        if (hasV(f)) return true;
    return false;
}

}  // namespace

QString jsonText(const Json& object, const char* key) {
    return textOf(field(object, key));
}

bool isPlainFormatId(const QString& id) {
    static const QRegularExpression plainId(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return plainId.match(id).hasMatch();
}

// Three passes, from preferred to last resort. With short sides 720, 1080 and 2160 the first keeps
// 1080; with 1440 and 2160 it keeps none and the second takes 1440, the smallest above the limit;
// when no side is known the third goes by rate. An empty list gives null.
Json bestVideo(const std::vector<Json>& formats) {
    std::optional<Json> kept;
    for (const Json& f : formats) {
        const int side = shortSide(f);
        if (side < 1 || side > 1080) continue;
        if (!kept || compareVideo(f, *kept) > 0) kept = f;
    }
    if (kept) return *kept;
    for (const Json& f : formats) {
        const int side = shortSide(f);
        if (side <= 1080) continue;
        if (!kept || side < shortSide(*kept) ||
            (side == shortSide(*kept) && videoRate(*kept) < videoRate(f)))
            kept = f;
    }
    if (kept) return *kept;
    for (const Json& f : formats)
        if (!kept || videoRate(f) > videoRate(*kept)) kept = f;
    return kept ? *kept : Json();
}

Json bestAudio(const std::vector<Json>& formats) {
    auto key = [](const Json& f) {
        const double ch = number(field(f, "audio_channels"));
        // A missing channel count is 0 and is treated like mono or stereo. This key outranks the
        // rate, so a stereo stream at 128 beats one with six channels at 384.
        return ch == 0 || ch <= 2 ? 1 : 0;
    };
    auto br = [](const Json& f) {
        const Json& abr = field(f, "abr");
        if (isNumber(abr) && number(abr) > 0) return number(abr);
        const Json& tbr = field(f, "tbr");
        return isNumber(tbr) ? number(tbr) : 0.0;
    };
    std::optional<Json> kept;
    for (const Json& f : formats) {
        if (!kept || key(f) > key(*kept) || (key(f) == key(*kept) && br(*kept) < br(f))) kept = f;
    }
    return kept ? *kept : Json();
}

// Tries in turn separate H.264 picture and sound, a muxed MP4 with H.264, an MP4 whose picture
// codec is not known, sound alone, and last an m4a with neither codec known. A later step is
// reached when the earlier ones found nothing. Formats that fail `usable` take no part.
LinkChoice pickFormats(const Json& info) {
    const std::vector<Json> formats = only(candidates(info), usable);
    const auto videoOnly =
        only(formats, [](const Json& f) { return hasV(f) && !hasA(f) && isMp4(f) && isAvc(f); });
    auto audio = only(formats, [](const Json& f) { return hasA(f) && !hasV(f) && isAac(f); });
    // Other sound codecs are considered when there is no AAC at all, not when they merely have a
    // higher rate.
    if (audio.empty())
        audio =
            only(formats, [](const Json& f) { return !hasV(f) && (hasA(f) || unnamedAudio(f)); });
    auto muxed = only(formats, [](const Json& f) {
        // `acodec` is compared with "none" directly, so a format whose sound codec is missing
        // still counts as having sound.
        return hasV(f) && jsonText(f, "acodec") != QLatin1String("none") && isMp4(f) && isAvc(f);
    });

    LinkChoice choice;
    if (!videoOnly.empty() && !audio.empty()) {
        choice.videoFormat = bestVideo(videoOnly);
        choice.audioFormat = bestAudio(audio);
        return choice;
    }
    if (muxed.empty()) {
        muxed = only(formats, [](const Json& f) {
            return !known(f, "vcodec") && jsonText(f, "acodec") != QLatin1String("none") &&
                   isMp4(f);
        });
        if (muxed.empty()) {
            if (!audio.empty()) {
                choice.audioFormat = bestAudio(audio);
                return choice;
            }
            for (const Json& f : formats) {
                if (!known(f, "vcodec") && !known(f, "acodec") &&
                    jsonText(f, "ext") == QLatin1String("m4a")) {
                    choice.audioFormat = f;
                    return choice;
                }
            }
            throw LinkError(QStringLiteral("no_format"));
        }
    }
    choice.muxedFormat = bestVideo(muxed);
    return choice;
}

ResolvedLink resolvedFrom(const QUrl& url, const Json& info) {
    if (!info.is_object())
        throw LinkError(QStringLiteral("failed"),
                        QStringLiteral("the downloader gave no description"));
    if (jsonText(info, "_type") == QLatin1String("playlist") || info.contains("entries"))
        throw LinkError(QStringLiteral("playlist"));
    // The type check comes first because `get<bool>` throws on null or text.
    const bool live = field(info, "is_live").is_boolean() && field(info, "is_live").get<bool>();

    std::optional<LinkChoice> choice;
    try {
        // A live stream may have no format that can be saved; its metadata is still returned, with
        // `choice` empty. Otherwise the error goes on to the caller.
        choice = pickFormats(info);
    } catch (const LinkError&) {
        if (!live) throw;
    }

    LinkMeta meta;
    meta.url = linkText(url);
    meta.title = jsonText(info, "title");
    meta.site = jsonText(info, "extractor_key");
    if (meta.site.isEmpty()) meta.site = jsonText(info, "extractor");
    const Json& duration = field(info, "duration");
    if (duration.is_number()) {
        const double d = duration.get<double>();
        // The bound keeps the rounded value within an int. 125.4 gives 125, while 0.3 rounds to 0
        // and leaves the duration unset.
        if (std::isfinite(d) && d > 0 && d < 2e9) {
            const int whole = static_cast<int>(std::llround(d));
            if (whole > 0) meta.durationSeconds = whole;
        }
    }
    meta.live = live;
    const bool video = describesVideo(info);
    meta.video = choice ? choice->isVideo() : video;
    // True when the description has a picture somewhere but the chosen format is sound alone.
    meta.audioOnly = video && choice && !choice->isVideo();
    return ResolvedLink{info, meta, choice};
}

LinkError linkErrorFrom(const QString& errorText, const QString& link) {
    QStringList lines;
    for (const QString& raw : errorText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty()) lines << line;
    }
    QStringList judged;
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("ERROR:"))) judged << line;
    // Warnings can mention cookies or a login too, so lines marked as errors are judged alone; the
    // other lines stand in when there are none.
    if (judged.isEmpty()) judged = lines;
    QString text = judged.join(QLatin1Char('\n'));
    // The link is taken out, encoded and decoded, because its own words could match below: a path
    // with "login" in it would look like a login error.
    if (!link.isEmpty()) {
        text.remove(link);
        const QString decoded = QUrl::fromPercentEncoding(link.toUtf8());
        if (decoded != link) text.remove(decoded);
    }

    const QString lower = text.toLower();
    // Comes before the login words, so a message with both, such as a rate limit that suggests
    // cookies, gives "limited".
    for (const char* word : {"rate-limit", "rate limit", "too many requests", "http error 429"})
        if (lower.contains(QLatin1String(word))) return LinkError(QStringLiteral("limited"));
    for (const char* word : {"logged-in", "login", "log in", "cookies"})
        if (lower.contains(QLatin1String(word))) return LinkError(QStringLiteral("login"));
    if (text.contains(QLatin1String("Unsupported URL")))
        return LinkError(QStringLiteral("unsupported_site"));

    QString detail;
    // The last ERROR line wins. It is taken from `lines`, not from the stripped text, so the
    // detail can still contain the link.
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("ERROR:"))) detail = line;
    if (detail.isEmpty() && !lines.isEmpty()) detail = lines.last();
    const int at = detail.indexOf(QLatin1String("ERROR: "));
    if (at >= 0) detail.remove(at, 7);
    if (detail.size() > 300) {
        int cut = 300;
        // Never leave half of a surrogate pair at the end.
        if (detail.at(cut - 1).isHighSurrogate()) --cut;
        detail.truncate(cut);
    }
    return LinkError(QStringLiteral("failed"), detail);
}

}  // namespace sorvil
