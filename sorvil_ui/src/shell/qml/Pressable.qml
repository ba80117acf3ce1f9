import QtQuick

// Press feedback: while a pointer is down on the content (and enabled) the content shrinks to
// pressedScale. The pointer is only watched, never taken: the content still gets its press.
// An owner that tracks the press itself (the round power disc) sets `pressed` and turns
// `watchPointer` off.
Item {
    id: pressable
    property real pressedScale: 0.96
    property bool feedback: true
    property bool pressed: false
    property bool watchPointer: true
    readonly property bool down: feedback && (pressed || watcher.active)
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        objectName: "pressable_content"
        anchors.fill: parent
        scale: pressable.down ? pressable.pressedScale : 1
        Behavior on scale { NumberAnimation { duration: sorvil.motion.press; easing.type: Easing.OutCubic } }
    }
    // Above the content, with a passive grab only, so that presses reach the content below.
    Item {
        anchors.fill: parent
        z: 1
        PointHandler { id: watcher; enabled: pressable.feedback && pressable.watchPointer }
    }
}
