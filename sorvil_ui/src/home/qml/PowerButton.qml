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

    // The theme's colours cross-fade over 200 ms themselves when light and dark switch.
    property color surfaceColor: sorvil.theme.surface
    property color accentColor: sorvil.theme.accent
    property color offColor: sorvil.theme.off
    property color textColor: sorvil.theme.text
    property color inkOnColor: sorvil.theme.onAccent
    property point rippleCentre
    property real ripple: 0
    property real rippleOpacity: 0
    NumberAnimation { id: rippleSpread; target: power; property: "ripple"; from: 0; to: 1; duration: sorvil.motion.of(450); easing.type: Easing.OutCubic }
    NumberAnimation { id: rippleFade; target: power; property: "rippleOpacity"; to: 0; duration: sorvil.motion.of(300) }

    Pressable {
        id: press
        anchors.fill: parent
        pressedScale: 0.94
        // Only a press inside the circle counts.
        pressed: tap.pressed
        watchPointer: false
        PowerDisc {
            width: power.width
            height: power.height
            level: power.level
            pulse: power.pulse
            surfaceColor: power.surfaceColor
            accentColor: power.accentColor
            offColor: power.offColor
            textColor: power.textColor
            inkOnColor: power.inkOnColor
            rippleCentre: power.rippleCentre
            ripple: power.ripple
            rippleOpacity: power.rippleOpacity
        }
    }
    // Only the disc takes taps.
    MouseArea {
        id: tap
        width: 168; height: 168
        anchors.centerIn: parent
        cursorShape: Qt.PointingHandCursor
        // Round: a press outside the circle is not taken.
        onPressed: function(mouse) {
            var dx = mouse.x - width / 2, dy = mouse.y - height / 2
            mouse.accepted = dx * dx + dy * dy <= (width / 2) * (width / 2)
            if (!mouse.accepted || sorvil.motion.reduced) return
            power.rippleCentre = Qt.point(mouse.x + x, mouse.y + y)
            rippleFade.stop()
            power.rippleOpacity = 1
            rippleSpread.restart()
        }
        onReleased: rippleFade.restart()
        onCanceled: rippleFade.restart()
        onClicked: power.pressed()
    }
}
