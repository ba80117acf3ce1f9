import QtQuick
import QtQuick.Layouts

// A card: title (a heading), an optional body 6 px below, then the children at full width.
// Its height follows the content, animated.
Rectangle {
    id: card
    property string title
    property string body
    default property alias content: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    Layout.topMargin: 16
    color: sorvil.theme.surface
    radius: 20
    border.width: 1
    border.color: sorvil.theme.outline
    clip: true
    implicitHeight: inner.implicitHeight + 40
    Behavior on implicitHeight {
        enabled: card.visible && sorvil.motion.pageFade > 0
        NumberAnimation { duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic }
    }

    ColumnLayout {
        id: inner
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 0
        SText {
            Layout.fillWidth: true
            textStyle: "titleMedium"
            text: card.title
            visible: text.length > 0
            Accessible.role: Accessible.Heading
        }
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 6
            textStyle: "bodyMedium"
            text: card.body
            visible: text.length > 0
        }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
