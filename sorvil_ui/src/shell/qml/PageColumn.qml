import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A scrolling page; the content column is centred and at most 640 px wide.
Flickable {
    id: page
    default property alias content: column.data
    contentWidth: width
    contentHeight: column.implicitHeight + 16 + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    ColumnLayout {
        id: column
        y: 16
        width: Math.min(640, page.width - 40)
        x: (page.width - width) / 2
        spacing: 0
    }
}
