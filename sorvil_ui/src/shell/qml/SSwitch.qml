import QtQuick
import QtQuick.Controls.Basic

// On: thumb onAccent on an accent track; off: an outlined track with a muted thumb.
Switch {
    id: s
    padding: 0
    implicitWidth: 52
    implicitHeight: 32
    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: s.leftPadding
        y: (s.height - height) / 2
        radius: 16
        color: s.checked ? sorvil.theme.accent : sorvil.theme.surfaceHigh
        border.width: s.checked ? 0 : 2
        border.color: sorvil.theme.off
        opacity: s.enabled ? 1 : 0.38
        Behavior on color { ColorAnimation { duration: sorvil.motion.fill } }
        Rectangle {
            property real d: s.checked ? 24 : 16
            width: d; height: d; radius: d / 2
            y: (parent.height - d) / 2
            x: s.checked ? (s.mirrored ? 4 : parent.width - d - 4) : (s.mirrored ? parent.width - d - 8 : 8)
            color: s.checked ? sorvil.theme.onAccent : sorvil.theme.off
            Behavior on x { NumberAnimation { duration: sorvil.motion.press * 1.5; easing.type: Easing.OutCubic } }
            Behavior on d { NumberAnimation { duration: sorvil.motion.press; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
}
