import QtQuick
import QtQuick.Layouts

// The window's short notices: floating at the bottom, background `text`, message in
// `background` at 14 px, corners 16.
Rectangle {
    id: bar
    objectName: "notice"
    property real bottomGap: 16
    readonly property bool shown: sorvil.notices.visible
    anchors.horizontalCenter: parent.horizontalCenter
    width: Math.min(parent.width - 32, 600)
    height: label.implicitHeight + 28
    y: shown ? parent.height - height - bottomGap : parent.height + 8
    opacity: shown ? 1 : 0
    visible: opacity > 0
    radius: 16
    color: sorvil.theme.text
    z: 1000
    Behavior on y { NumberAnimation { duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: sorvil.motion.pageFade } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    SText {
        id: label
        objectName: "notice_text"
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 16 }
        font.pixelSize: 14
        lineHeight: 1.0
        color: sorvil.theme.background
        text: sorvil.notices.text
    }
    MouseArea { anchors.fill: parent; onClicked: sorvil.notices.hide() }
}
