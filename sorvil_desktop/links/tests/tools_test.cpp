/*
 * Runs LinkTools::find against a temporary engine folder with PATH cut down to one temporary bin
 * folder, so tools installed on the machine cannot change the result. The first test grows a
 * single file tree, and each find call sees what the earlier steps left, so their order matters.
 * The second test passes help text straight to scriptRuntimeOptions and needs no files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link_tools.h"

namespace sorvil {
namespace {

// Must return void, as ASSERT_TRUE leaves the function with a bare return; a failed open ends this
// call but not the test that made it.
void touch(const QString& path, bool program) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    if (program) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The environment belongs to the whole process, so the old value is put back when the scope ends,
// even if an ASSERT leaves the test early.
class PathScope {
  public:
    explicit PathScope(const QString& path) : m_old(qgetenv("PATH")) {
        qputenv("PATH", path.toUtf8());
    }
    ~PathScope() { qputenv("PATH", m_old); }

  private:
    QByteArray m_old;
};

TEST(LinkTools, FoundBesideTheProgramsOrOnThePath) {
    QTemporaryDir tmp;
    const QString engine = tmp.path() + "/engine", bin = tmp.path() + "/bin";
    PathScope path(bin);
    touch(engine + "/kd-process", true);
    touch(engine + "/models/dfn3/dfn3_stream_int8.onnx", false);
    // Nothing to download with yet.
    EXPECT_FALSE(LinkTools::find(engine));

    // The system's downloader and converter.
    touch(bin + "/yt-dlp", true);
    touch(bin + "/ffmpeg", true);
    auto t = LinkTools::find(engine);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->downloader, bin + "/yt-dlp");
    // A downloader from PATH is accepted without a script runtime, and the field is then empty.
    EXPECT_EQ(t->scriptRuntime, "");
    EXPECT_EQ(t->converter, bin + "/ffmpeg");
    EXPECT_EQ(t->audioTool, engine + "/kd-process");
    EXPECT_EQ(t->filterModel, engine + "/models/dfn3/dfn3_stream_int8.onnx");
    EXPECT_FALSE(t->detectorModel);

    // Bundled ones win; a bundled downloader needs its script runtime.
    touch(engine + "/links/yt-dlp", true);
    touch(engine + "/links/ffmpeg", true);
    // PATH still holds a complete pair here, yet the bundled yt-dlp without qjs gives no result
    // rather than falling back to it.
    EXPECT_FALSE(LinkTools::find(engine));
    touch(engine + "/links/qjs", true);
    touch(engine + "/models/detector/detector_v1.onnx", false);
    t = LinkTools::find(engine);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->downloader, engine + "/links/yt-dlp");
    EXPECT_EQ(t->scriptRuntime, engine + "/links/qjs");
    EXPECT_EQ(t->converter, engine + "/links/ffmpeg");
    EXPECT_EQ(t->detectorModel, engine + "/models/detector/detector_v1.onnx");

    // A model that is missing, or a tool that cannot run, is no tool.
    QFile::remove(engine + "/models/dfn3/dfn3_stream_int8.onnx");
    EXPECT_FALSE(LinkTools::find(engine));
    // With the model back, the next failure can only come from kd-process.
    touch(engine + "/models/dfn3/dfn3_stream_int8.onnx", false);
    // This replaces the whole permission set, so the file stays but loses its execute bit.
    QFile(engine + "/kd-process").setPermissions(QFile::ReadOwner);
    EXPECT_FALSE(LinkTools::find(engine));
}

TEST(LinkTools, ScriptRuntimeOptionsOnlyWhereTheDownloaderKnowsThem) {
    const QString newer =
        "  --js-runtimes RUNTIME   Additional JavaScript runtime\n"
        "  --no-js-runtimes         Clear JavaScript runtimes\n";
    const QString older = "  --socket-timeout SECONDS  Time to wait\n";
    EXPECT_EQ(scriptRuntimeOptions(newer, "/e/links/qjs"),
              QStringList({"--no-js-runtimes", "--js-runtimes", "quickjs:/e/links/qjs"}));
    EXPECT_EQ(scriptRuntimeOptions(newer, ""), QStringList({"--no-js-runtimes"}));
    // The older help text names neither option, so even a known runtime path adds nothing.
    EXPECT_EQ(scriptRuntimeOptions(older, "/e/links/qjs"), QStringList());
    EXPECT_EQ(scriptRuntimeOptions("", ""), QStringList());
}

}  // namespace
}  // namespace sorvil
