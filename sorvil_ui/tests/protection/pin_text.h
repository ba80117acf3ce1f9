// A stored PIN record carries random hex (salt and key) in which any short run of digits may
// stand by chance; looking for a PIN in stored text must look past the records.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace sorvil::test {

inline QString withoutPinRecords(QString text) {
    static const QRegularExpression record("[0-9]+:[0-9a-f]{32}:[0-9a-f]{64}");
    return text.replace(record, QStringLiteral("<record>"));
}

}  // namespace sorvil::test
