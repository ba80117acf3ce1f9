import QtQuick

// Gives its child an identifier of its own for automated interface tests and screen readers.
Item {
    property string testId
    default property alias content: holder.data
    objectName: testId
    Accessible.name: testId
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item { id: holder; anchors.fill: parent }
}
