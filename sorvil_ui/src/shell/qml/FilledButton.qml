import QtQuick
import QtQuick.Controls.Basic

Button {
    id: b
    property bool tonal: false
    property string iconName
    readonly property color fill: tonal ? sorvil.theme.accentContainer : sorvil.theme.accent
    readonly property color ink: tonal ? sorvil.theme.onAccentContainer : sorvil.theme.onAccent
    leftPadding: 24; rightPadding: 24; topPadding: 12; bottomPadding: 12
    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(52, implicitContentHeight + topPadding + bottomPadding)
    font.family: sorvil.theme.fontFamily
    font.pixelSize: 16
    font.weight: 500
    Accessible.name: text
    contentItem: ButtonLabel { button: b; color: b.ink; iconName: b.iconName }
    background: Rectangle {
        radius: height / 2
        color: b.down ? Qt.darker(b.fill, sorvil.theme.dark ? 0.85 : 1.12)
             : b.hovered ? Qt.darker(b.fill, sorvil.theme.dark ? 0.93 : 1.05) : b.fill
        opacity: b.enabled ? 1 : 0.5
    }
}
