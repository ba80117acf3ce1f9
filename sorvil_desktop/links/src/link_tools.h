// The outside programs and models that resolving and saving links need.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvil {

struct LinkTools {
    QString downloader{};
    // The downloader's script runtime; empty when none is bundled (the system's downloader
    // then runs without one).
    QString scriptRuntime{};
    QString converter{};
    QString audioTool{};
    QString filterModel{};
    std::optional<QString> detectorModel{};

    // From the engine folder: "links/yt-dlp" with its script runtime "links/qjs" when bundled,
    // else the system's yt-dlp on PATH; "links/ffmpeg", else the system's ffmpeg; "kd-process";
    // "models/dfn3/dfn3_stream_int8.onnx"; optionally "models/detector/detector_v1.onnx".
    // None when anything required is missing.
    static std::optional<LinkTools> find(const QString& engineFolder);
};

// The options of a downloader call that only some versions of the downloader know. Newer
// versions take the script runtime options; older ones refuse every call that holds them, so
// they are left out exactly when the downloader's own option list lacks them.
QStringList scriptRuntimeOptions(const QString& downloaderHelp, const QString& scriptRuntime);

}  // namespace sorvil
