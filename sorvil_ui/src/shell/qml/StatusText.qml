import QtQuick
import QtQuick.Layouts

// One status line 12 px below what precedes it. An explicit colour wins over warn.
SwitchFade {
    id: status
    property bool warn: false
    property color explicitColor: "transparent"
    property string testId
    objectName: testId
    Layout.fillWidth: true
    Layout.topMargin: 12
    textStyle: "bodyMedium"
    color: sorvil.theme.statusColor(explicitColor, warn, sorvil.theme.error, sorvil.theme.textMuted)
}
