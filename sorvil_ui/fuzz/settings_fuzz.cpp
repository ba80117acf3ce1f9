// libFuzzer entry: any bytes handed to the "settings.json" reader must give settings (the
// defaults at worst), never a crash, a stall, an over-read or a leak; and what the writer makes of
// the settings read must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const sorvil::SettingsFileData read = sorvil::SettingsFile::parse(text);
    const QByteArray again =
        sorvil::SettingsFile::encode(read.settings, read.entries.value("lang").toText());
    const sorvil::SettingsFileData back =
        sorvil::SettingsFile::parse(std::string_view(again.constData(), size_t(again.size())));
    const QByteArray third =
        sorvil::SettingsFile::encode(back.settings, back.entries.value("lang").toText());
    if (!back.problem.isEmpty() || again != third) std::abort();
    return 0;
}
