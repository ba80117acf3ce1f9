#include "protection_access.h"

#include <QFileInfo>

#include <string>

#include "sorvil/atomic_file.h"
#include "sorvil/paths.h"

namespace sorvil {

ProtectionAccess::~ProtectionAccess() = default;

ValueMap readProtectFile(const QString& path) {
    std::string text;
    if (!read_file(path.toStdString(), text)) return {};
    const auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return {};
    return Value::fromJson(j).toMap();
}

std::optional<QString> writeProtectFile(const QString& path, const ValueMap& store) {
    const std::string dir = QFileInfo(path).absolutePath().toStdString();
    if (!paths::make_dirs(dir))
        return QStringLiteral("cannot create the folder ") + QString::fromStdString(dir);
    const std::string text = Value(store).toJson().dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string err;
    if (!write_file_atomic(path.toStdString(), text, &err))
        return QStringLiteral("protect.json: ") + QString::fromStdString(err);
    return std::nullopt;
}

}  // namespace sorvil
