/*
 * Fills the licences screen: setting the app schedules one fetch, which asks the backend for the
 * list of documents or, when a file is set, for that document's text split into rows. The outcome
 * lands in the notice and docs, in the lines or in the error, and one changed signal then ends the
 * loading state. The component list is fixed in the code and needs no backend.
 */
#include "features/licences/licences_model.h"

#include <QTimer>
#include <QVariantMap>

namespace sorvil {

// CRLF is turned into LF before the split, so no row keeps a carriage return: "a\r\nb\n" gives
// "a", "b" and an empty row. An empty text gives one empty row.
QStringList licenceLines(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.split(QLatin1Char('\n'));
}

const std::vector<ComponentLicence>& componentLicences() {
    static const std::vector<ComponentLicence> list{
        {"Sorvil", "See the Sorvil licence in the list before", "The app itself."},
        {"Qt 6 (Core, Gui, Widgets, Network, DBus, Qml, Quick, Quick Controls)",
         "LGPL-3.0-only (also GPL-2.0 / GPL-3.0)",
         "The interface toolkit, used as the shared libraries of the system; their source is "
         "at https://download.qt.io/official_releases/qt/."},
        {"QCoro", "MIT", "C++ coroutines on Qt's event loop."},
        {"nlohmann/json", "MIT", "JSON reading and writing."},
        {"ONNX Runtime", "MIT", "Runs the sound and image models."},
        {"OpenSSL (libcrypto)", "Apache-2.0", "PIN records and secure random numbers."},
        {"PulseAudio client library", "LGPL-2.1-or-later", "Talks to the sound server."},
        {"Noto fonts", "SIL Open Font License 1.1", "Latin, Arabic, Urdu and Bengali letters."},
        {"GNU C++ library", "GPL-3.0 with the GCC Runtime Library Exception",
         "The C++ standard library."},
    };
    return list;
}

QString componentLicencesLabel() {
    return QStringLiteral("Qt and the other components (LGPL, MIT, OFL)");
}

namespace {
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
}  // namespace

QString LicencesModel::intro() const {
    return app_ ? q(app_->texts().catalogue().licencesIntro()) : QString();
}
QString LicencesModel::cc() const {
    return app_ ? q(app_->texts().catalogue().licencesCc()) : QString();
}
QString LicencesModel::fullTitle() const {
    return app_ ? q(app_->texts().catalogue().licencesFull()) : QString();
}

QVariantList LicencesModel::components() const {
    QVariantList out;
    for (const ComponentLicence& c : componentLicences())
        out.push_back(QVariantMap{{"name", c.name}, {"licence", c.licence}, {"note", c.note}});
    return out;
}

void LicencesModel::setApp(SorvilApp* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
    load();
}

// Only stores the name. The fetch reads it one event loop turn after the app was set, so it has to
// be set by then.
void LicencesModel::setFile(const QString& f) {
    if (file_ == f) return;
    file_ = f;
    emit appChanged();
}

void LicencesModel::load() {
    // Once, after the screen has set both properties.
    if (started_ || !app_) return;
    // Set before the timer fires, so a second app set in between cannot queue another fetch.
    started_ = true;
    QPointer<LicencesModel> self(this);
    // The zero timer waits for the next event loop turn, so app and file may be set in either
    // order.
    QTimer::singleShot(0, this, [self] {
        if (self) self->fetch(self->file_);
    });
}

QCoro::Task<> LicencesModel::fetch(QString file) {
    QPointer<LicencesModel> self(this);
    SorvilBackend* backend = app_->backend();
    try {
        if (file.isEmpty()) {
            auto t = backend->getLicences();
            const Licences l = co_await std::move(t);
            // The model may have been destroyed during the wait, so self is tested before any
            // member is touched.
            if (!self) co_return;
            notice_ = l.notice;
            for (const LicenceDoc& d : l.docs)
                docs_.push_back(QVariantMap{{"title", d.title}, {"file", d.file}});
        } else {
            auto t = backend->getLicenceText(file);
            const QString text = co_await std::move(t);
            if (!self) co_return;
            lines_ = licenceLines(text);
        }
    } catch (const BackendException& e) {
        if (!self) co_return;
        error_ = e.toString();
    }
    // Reached after a backend error too, so the screen stops loading and can show the error.
    loading_ = false;
    emit changed();
}

}  // namespace sorvil
