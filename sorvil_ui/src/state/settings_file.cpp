#include "state/settings_file.h"

#include <QFileInfo>

#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"
#include "state/backend.h"

namespace sorvil {

QString SettingsFile::defaultPath() {
    const std::string roaming = paths::roaming_app_data();
    const std::string base = roaming.empty() ? std::string(".") : roaming;
    return QString::fromStdString(paths::join(paths::join(base, "Sorvil"), "settings.json"));
}

SettingsFileData SettingsFile::read() const {
    SettingsFileData out;
    std::string text;
    if (read_file(m_path.toStdString(), text)) {
        const auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (j.is_object()) out.entries = Value::fromJson(j).toMap();
    }
    ValueMap merged = SettingKeys::defaults();
    for (const SettingKey& k : SettingKeys::all()) {
        const Value* v = out.entries.find(k.key);
        if (v && !v->isNull() && !SettingKeys::validate(k.key, *v)) merged.insert(k.key, *v);
    }
    out.settings = SorvilSettings::fromMap(merged);
    return out;
}

QByteArray SettingsFile::encode(const SorvilSettings& settings, const QString& language) {
    ValueMap m = settings.toMap();
    m.insert(QStringLiteral("lang"), language);
    const std::string text =
        Value(std::move(m))
            .toJson()
            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

void SettingsFile::write(const SorvilSettings& settings, const QString& language) const {
    const QByteArray bytes = encode(settings, language);
    const std::string path = m_path.toStdString();
    const std::string dir = QFileInfo(m_path).path().toStdString();
    if (!paths::make_dirs(dir))
        throw BackendException(
            QStringLiteral("save_failed"),
            QStringLiteral("cannot create the folder ") + QString::fromStdString(dir));
    std::string err;
    if (!write_file_atomic(path, std::string_view(bytes.constData(), bytes.size()), &err))
        throw BackendException(QStringLiteral("save_failed"),
                               QStringLiteral("settings.json: ") + QString::fromStdString(err));
}

}  // namespace sorvil
