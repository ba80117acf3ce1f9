import QtQuick
import QtQuick.Controls.Basic

// A flat button: at least 48 by 48, padding 18 by 10, corners 24, label in the accent colour.
Button {
    id: b
    property color labelColor: sorvil.theme.accent
    property string iconName
    leftPadding: 18; rightPadding: 18; topPadding: 10; bottomPadding: 10
    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    font.family: sorvil.theme.fontFamily
    font.pixelSize: 15
    font.weight: 500
    Accessible.name: text
    contentItem: ButtonLabel { button: b; color: b.enabled ? b.labelColor : sorvil.theme.textMuted; iconName: b.iconName }
    background: Rectangle {
        radius: 24
        color: b.down ? Qt.rgba(b.labelColor.r, b.labelColor.g, b.labelColor.b, 0.16)
             : b.hovered || b.visualFocus ? Qt.rgba(b.labelColor.r, b.labelColor.g, b.labelColor.b, 0.08) : "transparent"
        Behavior on color { ColorAnimation { duration: sorvil.motion.press } }
    }
}
