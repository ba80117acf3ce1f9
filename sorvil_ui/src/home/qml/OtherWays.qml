import QtQuick
import QtQuick.Layouts

// A heading button that folds its children away.
ColumnLayout {
    id: ways
    property string title
    property bool open: true
    default property alias content: body.data
    Layout.fillWidth: true
    TextButton {
        objectName: "setup_other"
        Layout.alignment: Qt.AlignLeft
        text: ways.title
        iconName: ways.open ? "expand_less" : "expand_more"
        onClicked: ways.open = !ways.open
    }
    ColumnLayout { id: body; visible: ways.open; Layout.fillWidth: true }
}
