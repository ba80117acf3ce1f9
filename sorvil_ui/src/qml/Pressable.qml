import QtQuick

// Press feedback: while a pointer is down (and enabled) the content shrinks to pressedScale.
Item {
    id: pressable
    property real pressedScale: 0.96
    property bool feedback: true
    property bool pressed: false
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        scale: pressable.pressed && pressable.feedback ? pressable.pressedScale : 1
        Behavior on scale { NumberAnimation { duration: sorvil.motion.press; easing.type: Easing.OutCubic } }
    }
}
