// The file's text and the settings: what the reader makes of any bytes, and the writer's bytes.
#include "state/json_text.h"
#include "state/settings_file.h"

namespace sorvil {

SettingsFileData SettingsFile::parse(std::string_view text) {
    SettingsFileData out;
    if (!text.empty()) {
        JsonText json = readJsonText(text, kMaxDepth);
        if (!json.value && json.before) {
            // What the sound filter also takes from such a file: the keys before the fault.
            out.entries = std::move(*json.before);
            out.problem = QStringLiteral("is not JSON: ") + json.error +
                          QStringLiteral("; the keys before that are used");
        } else if (!json.value)
            out.problem = QStringLiteral("is not JSON: ") + json.error +
                          QStringLiteral("; the defaults are used");
        else if (!json.value->isMap())
            out.problem = QStringLiteral("holds no JSON object; the defaults are used");
        else {
            out.entries = json.value->toMap();
            // As the sound filter does: the other keys count.
            if (!json.error.isEmpty())
                out.problem = QStringLiteral("holds ") + json.error +
                              QStringLiteral("; the other keys are used");
        }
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

}  // namespace sorvil
