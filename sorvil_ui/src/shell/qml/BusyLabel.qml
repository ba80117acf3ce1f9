import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// A small spinner, 10 px, then the text cut with an ellipsis; only as wide as needed.
RowLayout {
    id: busy
    Layout.fillWidth: true
    Layout.maximumWidth: implicitWidth
    property string text
    property color color: sorvil.theme.text
    spacing: 10
    SorvilSpinner {
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
        stroke: 2
        color: busy.color
        NumberAnimation on phase { from: 0; to: 1; duration: 1000; loops: Animation.Infinite; running: !sorvil.motion.reduced }
    }
    SText {
        objectName: "busy_text"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        textStyle: "bodyMedium"
        color: busy.color
        text: busy.text
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        maximumLineCount: 1
    }
}
