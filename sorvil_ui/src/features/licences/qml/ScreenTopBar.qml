import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The bar of a screen pushed on top: the way back and the title on one line.
Rectangle {
    id: bar
    property string title
    signal back()
    Layout.fillWidth: true
    implicitHeight: 64
    color: sorvil.theme.background
    RowLayout {
        anchors { fill: parent; leftMargin: 8; rightMargin: 16 }
        spacing: 4
        TextButton {
            objectName: "back"
            text: sorvil.rtl ? "→" : "←"
            Accessible.name: "Back"
            onClicked: bar.back()
        }
        SText {
            Layout.fillWidth: true
            textStyle: "titleLarge"
            elide: Text.ElideRight
            maximumLineCount: 1
            text: bar.title
        }
    }
}
