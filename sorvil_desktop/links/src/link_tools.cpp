/*
 * Locates the outside programs and models under an engine folder, with PATH as the fallback for
 * the downloader and the converter, and builds the downloader's script runtime options. The search
 * stops with nullopt at the first missing required item, so a result that is returned has its
 * required paths filled.
 */
#include "link_tools.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace sorvil {

namespace {

bool isProgram(const QString& path) {
    const QFileInfo f(path);
    return f.isFile() && f.isExecutable();
}

bool isFile(const QString& path) {
    return QFileInfo(path).isFile();
}

}  // namespace

std::optional<LinkTools> LinkTools::find(const QString& engineFolder) {
    // With an empty folder the paths would become "/links/yt-dlp", at the root of the file system;
    // "." keeps them relative to the working folder.
    const QString dir = engineFolder.isEmpty() ? QStringLiteral(".") : engineFolder;
    auto at = [&](const char* relative) {
        return dir + QLatin1Char('/') + QLatin1String(relative);
    };

    LinkTools t;
    if (isProgram(at("links/yt-dlp"))) {
        t.downloader = at("links/yt-dlp");
        // A bundled downloader comes with its script runtime.
        t.scriptRuntime = at("links/qjs");
        if (!isProgram(t.scriptRuntime)) return std::nullopt;
    } else {
        t.downloader = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
        if (t.downloader.isEmpty()) return std::nullopt;
        if (isProgram(at("links/qjs"))) t.scriptRuntime = at("links/qjs");
    }
    t.converter = isProgram(at("links/ffmpeg"))
                      ? at("links/ffmpeg")
                      : QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (t.converter.isEmpty()) return std::nullopt;
    t.audioTool = at("kd-process");
    if (!isProgram(t.audioTool)) return std::nullopt;
    t.filterModel = at("models/dfn3/dfn3_stream_int8.onnx");
    if (!isFile(t.filterModel)) return std::nullopt;
    // The detector stays unset when its file is absent, which does not fail the search.
    if (isFile(at("models/detector/detector_v1.onnx")))
        t.detectorModel = at("models/detector/detector_v1.onnx");
    return t;
}

QStringList scriptRuntimeOptions(const QString& downloaderHelp, const QString& scriptRuntime) {
    if (!downloaderHelp.contains(QLatin1String("--js-runtimes"))) return {};
    // Clears the downloader's default runtimes first, so that only the one named after it, such as
    // "quickjs:/app/links/qjs", is enabled.
    QStringList out{QStringLiteral("--no-js-runtimes")};
    if (!scriptRuntime.isEmpty())
        out << QStringLiteral("--js-runtimes") << QStringLiteral("quickjs:") + scriptRuntime;
    return out;
}

}  // namespace sorvil
