import QtQuick

// Fades in while rising from 12 px below its place, when first shown or when `key` changes.
Item {
    id: slide
    property var key
    property real distance: 12
    default property alias content: holder.data
    implicitHeight: holder.childrenRect.height
    implicitWidth: holder.childrenRect.width
    function play() {
        if (sorvil.motion.pageFade <= 0) { holder.opacity = 1; holder.y = 0; return }
        holder.opacity = 0; holder.y = distance; anim.restart()
    }
    Component.onCompleted: play()
    onKeyChanged: play()
    Item {
        id: holder
        width: slide.width
        height: slide.height
    }
    ParallelAnimation {
        id: anim
        NumberAnimation { target: holder; property: "opacity"; to: 1; duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic }
        NumberAnimation { target: holder; property: "y"; to: 0; duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic }
    }
}
