import QtQuick
import QtQuick.Layouts

// A label and actions pushed to opposite ends; when the line is too narrow the actions wrap
// below the label.
GridLayout {
    id: la
    property Item label
    default property alias actions: actionRow.data
    readonly property bool narrow: labelHolder.implicitWidth + actionRow.implicitWidth + 16 > width
    Layout.fillWidth: true
    columns: narrow ? 1 : 2
    columnSpacing: 16
    rowSpacing: 4
    Item {
        id: labelHolder
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: la.label ? la.label.implicitWidth : 0
        implicitHeight: la.label ? la.label.implicitHeight : 0
        data: la.label ? [la.label] : []
        onWidthChanged: if (la.label) la.label.width = width
        Component.onCompleted: if (la.label) la.label.width = width
    }
    RowLayout {
        id: actionRow
        Layout.alignment: la.narrow ? Qt.AlignLeft : (Qt.AlignRight | Qt.AlignVCenter)
        spacing: 8
    }
}
