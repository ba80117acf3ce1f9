import QtQuick
import QtQuick.Layouts

ColumnLayout {
    Layout.fillWidth: true
    spacing: 4
    SText {
        Layout.fillWidth: true
        textStyle: "headline"
        text: sorvil.texts.get("appName")
        Accessible.role: Accessible.Heading
    }
    SText {
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        text: sorvil.texts.get("tagline")
    }
}
