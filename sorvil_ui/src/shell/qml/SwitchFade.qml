import QtQuick

// A line of text that cross-fades when its key (by default the text and colour) changes: the
// new line fades in (ease-out) while the old one fades out (ease-in), both stacked at the top,
// 220 ms; instant with reduced motion.
Item {
    id: fade
    property string text
    property color color: sorvil.theme.text
    property string textStyle: "bodyLarge"
    property string key: text + "|" + color
    property alias horizontalAlignment: front.horizontalAlignment
    readonly property alias shownText: front.text

    implicitHeight: front.implicitHeight
    implicitWidth: front.implicitWidth
    Accessible.role: Accessible.StaticText
    Accessible.name: front.text

    SText {
        id: back
        width: fade.width
        textStyle: fade.textStyle
        horizontalAlignment: front.horizontalAlignment
        opacity: 0
        visible: opacity > 0
    }
    SText {
        id: front
        width: fade.width
        textStyle: fade.textStyle
    }
    Component.onCompleted: { front.text = fade.text; front.color = fade.color }
    onKeyChanged: {
        if (sorvil.motion.pageFade <= 0 || front.text === "") {
            front.text = fade.text; front.color = fade.color; front.opacity = 1
            return
        }
        back.text = front.text; back.color = front.color; back.opacity = front.opacity
        front.text = fade.text; front.color = fade.color; front.opacity = 0
        anim.restart()
    }
    ParallelAnimation {
        id: anim
        NumberAnimation { target: front; property: "opacity"; to: 1; duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic }
        NumberAnimation { target: back; property: "opacity"; to: 0; duration: sorvil.motion.pageFade; easing.type: Easing.InCubic }
    }
}
