import QtQuick

// A progress bar: without a value it runs on its own; a value is limited to 0..1 and shown at
// once the first time, later moving to each new value in 420 ms.
Item {
    id: bar
    property var value: undefined
    readonly property var limited: sorvil.progressValue(value)
    readonly property bool indeterminate: limited === undefined || limited === null
    readonly property real clamped: indeterminate ? 0 : limited
    property real shown: clamped
    property bool primed: false
    implicitHeight: 6
    implicitWidth: 200
    Accessible.role: Accessible.ProgressBar

    onClampedChanged: {
        if (!primed) { shown = clamped; return }
        anim.to = clamped; anim.restart()
    }
    Component.onCompleted: { shown = clamped; primed = true }
    NumberAnimation { id: anim; target: bar; property: "shown"; duration: sorvil.motion.level; easing.type: Easing.OutCubic }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: sorvil.theme.surfaceHigh
        clip: true
        Rectangle {
            objectName: "progress_fill"
            visible: !bar.indeterminate
            height: parent.height
            radius: height / 2
            width: parent.width * bar.shown
            x: bar.LayoutMirroring.enabled ? parent.width - width : 0
            color: sorvil.theme.accent
        }
        Rectangle {
            id: runner
            visible: bar.indeterminate
            height: parent.height
            radius: height / 2
            width: parent.width * 0.3
            color: sorvil.theme.accent
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible
                from: -runner.width; to: bar.width
                duration: sorvil.motion.reduced ? 0 : 1400
                loops: Animation.Infinite
            }
        }
    }
}
