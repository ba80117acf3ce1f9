import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A switch row. Without `handler` the switch is disabled and a tap does nothing. The row is
// widened 12 px on each side so that with its own 12 px padding the text lines up with the card.
Rectangle {
    id: row
    property string title
    property string subtitle
    property bool warn: false
    property bool value: false
    property var handler: null
    property string testId
    property string key
    readonly property bool live: handler !== null && handler !== undefined

    objectName: testId
    Layout.fillWidth: true
    Layout.leftMargin: -12
    Layout.rightMargin: -12
    Layout.topMargin: 4
    implicitHeight: Math.max(56, texts.implicitHeight + 20)
    radius: 14
    color: tap.pressed && live ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.08)
         : tap.containsMouse && live ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.04) : "transparent"
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.description: subtitle
    // The row is the one accessible element (its switch is hidden from screen readers), so it
    // takes their press and toggle actions.
    Accessible.onPressAction: row.toggle()
    Accessible.onToggleAction: row.toggle()

    function toggle() { if (live) handler(!value) }

    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        enabled: row.live
        onClicked: row.toggle()
    }
    RowLayout {
        anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
        spacing: 16
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            SText {
                Layout.fillWidth: true
                textStyle: "bodyLarge"
                text: row.title
                opacity: row.live ? 1 : 0.6
            }
            SText {
                Layout.fillWidth: true
                textStyle: "bodyMedium"
                text: row.subtitle
                visible: text.length > 0
                color: row.warn ? sorvil.theme.error : sorvil.theme.textMuted
            }
        }
        SSwitch {
            objectName: row.key
            Layout.alignment: Qt.AlignVCenter
            checked: row.value
            enabled: row.live
            // The value shown is the stored one; a toggle only asks for the change.
            onToggled: { checked = Qt.binding(function() { return row.value }); row.toggle() }
            Accessible.ignored: true
        }
    }
}
