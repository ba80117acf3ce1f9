import QtQuick
import QtQuick.Controls.Basic

// At least 64 by 48, corners 24, border in outline, label 16 weight 500.
Button {
    id: b
    property string iconName
    leftPadding: 20; rightPadding: 20; topPadding: 10; bottomPadding: 10
    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    font.family: sorvil.theme.fontFamily
    font.pixelSize: 16
    font.weight: 500
    Accessible.name: text
    contentItem: ButtonLabel { button: b; color: b.enabled ? sorvil.theme.accent : sorvil.theme.textMuted; iconName: b.iconName }
    background: Rectangle {
        radius: 24
        border.width: 1
        border.color: sorvil.theme.outline
        color: b.down ? Qt.rgba(sorvil.theme.accent.r, sorvil.theme.accent.g, sorvil.theme.accent.b, 0.14)
             : b.hovered ? Qt.rgba(sorvil.theme.accent.r, sorvil.theme.accent.g, sorvil.theme.accent.b, 0.06) : "transparent"
    }
}
