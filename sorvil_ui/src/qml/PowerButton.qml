import QtQuick
import Sorvil 1.0

// The round start/stop button. The level follows on/busy (busy is 0.45 of the way) over 420 ms;
// becoming fully on breathes the glow twice.
Item {
    id: power
    property bool on: false
    property bool busy: false
    property string label
    signal pressed()
    readonly property real target: busy ? 0.45 : (on ? 1 : 0)
    readonly property bool full: on && !busy
    property real level: target
    property real glow: 0
    readonly property bool breathing: breathe.running
    readonly property real pulse: breathe.running ? Math.sin(Math.PI * glow) : 0

    objectName: "power"
    implicitWidth: 168 + 2 * 72
    implicitHeight: 168 + 2 * 72
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: power.pressed()

    Behavior on level { NumberAnimation { duration: sorvil.motion.level; easing.type: Easing.OutCubic } }
    Component.onCompleted: if (full) glow = 1
    onFullChanged: {
        if (!full) return
        if (sorvil.motion.reduced) { breathe.stop(); glow = 1; return }
        breathe.restart()
    }
    SequentialAnimation {
        id: breathe
        loops: 2
        NumberAnimation { target: power; property: "glow"; from: 0; to: 1; duration: sorvil.motion.glow }
    }
    Component.onDestruction: breathe.stop()

    // Fill colours change over 200 ms.
    property color surfaceColor: sorvil.theme.surface
    property color accentColor: sorvil.theme.accent
    property color offColor: sorvil.theme.off
    property color textColor: sorvil.theme.text
    property color onAccentColor: sorvil.theme.onAccent
    Behavior on surfaceColor { ColorAnimation { duration: sorvil.motion.fill } }
    Behavior on accentColor { ColorAnimation { duration: sorvil.motion.fill } }
    Behavior on offColor { ColorAnimation { duration: sorvil.motion.fill } }
    Behavior on textColor { ColorAnimation { duration: sorvil.motion.fill } }
    Behavior on onAccentColor { ColorAnimation { duration: sorvil.motion.fill } }

    Pressable {
        id: press
        anchors.fill: parent
        pressedScale: 0.94
        pressed: tap.pressed
        PowerDisc {
            width: power.width
            height: power.height
            level: power.level
            pulse: power.pulse
            surfaceColor: power.surfaceColor
            accentColor: power.accentColor
            offColor: power.offColor
            textColor: power.textColor
            onAccentColor: power.onAccentColor
        }
    }
    // Only the disc takes taps.
    MouseArea {
        id: tap
        width: 168; height: 168
        anchors.centerIn: parent
        cursorShape: Qt.PointingHandCursor
        containmentMask: QtObject {
            function contains(p) { var dx = p.x - 84, dy = p.y - 84; return dx * dx + dy * dy <= 84 * 84 }
        }
        onClicked: power.pressed()
    }
}
