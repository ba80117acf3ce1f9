// Reading a link and the downloader's description of it: the link finder, the format choice and
// the downloader's complaints turned into short error codes. Pure functions, no processes.
#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "state/backend.h"

namespace sorvil {

using Json = nlohmann::ordered_json;

// The failure of a link operation: a short code ("playlist", "login", "failed", ...) and a
// detail text that is often empty.
class LinkError : public std::exception {
  public:
    explicit LinkError(QString code, QString detail = {});
    const QString& code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.c_str(); }

  private:
    QString m_code;
    QString m_detail;
    std::string m_what;
};

// The first http or https link with a host in the trimmed text, in its normal form (scheme and
// host in lower case); none when there is no such link. The link ends at white space (any
// Unicode white space), "<", ">" or a double quote.
std::optional<QUrl> findLink(const QString& text);
// The text form every later step uses.
QString linkText(const QUrl& url);

// Which formats to fetch: video and audio, audio alone, or one muxed stream.
struct LinkChoice {
    std::optional<Json> videoFormat{};
    std::optional<Json> audioFormat{};
    std::optional<Json> muxedFormat{};
    // The present formats in the order muxed, video, audio.
    std::vector<Json> parts() const;
    bool isVideo() const { return videoFormat || muxedFormat; }
};

struct ResolvedLink {
    Json info{};
    LinkMeta meta{};
    std::optional<LinkChoice> choice{};
};

// The text form of a description value: "" for absent or null, a text as it is, a number's
// digits, otherwise its JSON text.
QString jsonText(const Json& object, const char* key);

// Format ids go to the downloader's format selector, whose grammar gives meaning to "/", "+",
// ",", "[" and more: only plain ids are ever passed on.
bool isPlainFormatId(const QString& id);

// Copying or writing a parsed value recurses once per level, so a description nested deeper
// than this is refused before it is parsed (real ones nest a handful of levels).
inline constexpr int kMaxDescriptionDepth = 256;

// The description read into the link's metadata and format choice. Fails with "playlist" for
// a playlist and with "no_format" when a link that is not live has no usable format.
ResolvedLink resolvedFrom(const QUrl& url, const Json& info);
// Fails with "no_format" when nothing usable is offered.
LinkChoice pickFormats(const Json& info);
// The best of a non-empty list: up to 1080p the largest, plain downloads before segmented
// ones, then the higher rate; with only larger pictures the smallest of them.
Json bestVideo(const std::vector<Json>& formats);
// Stereo or mono before more channels, then the higher bit rate; the earlier at a tie.
Json bestAudio(const std::vector<Json>& formats);

// The downloader's error text as a link error. Only its "ERROR:" lines are classified (all lines
// when there is none), with the link itself taken out, so words in the link do not count.
LinkError linkErrorFrom(const QString& errorText, const QString& link = {});

}  // namespace sorvil
