import QtQuick
import QtQuick.Layouts

// The cover helper's place at the end of the screen page; it has nothing to show here.
Item {
    objectName: "cover_helper_card"
    Layout.fillWidth: true
    implicitWidth: 0
    implicitHeight: 0
}
