import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The label of the app's buttons: an optional icon and the text, centred.
Item {
    id: l
    property var button
    property color color
    property string iconName
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 8
        SorvilIcon {
            visible: l.iconName.length > 0
            name: l.iconName
            color: l.color
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        Text {
            text: l.button.text
            font: l.button.font
            color: l.color
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
