import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One card's list of apps: a row per name with its remove button, then the add button.
ColumnLayout {
    id: list
    property var model
    Layout.fillWidth: true
    spacing: 0
    Item { implicitHeight: 8 }
    SText {
        visible: list.model.rows.length === 0
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        color: sorvil.theme.textMuted
        text: list.model.t.fixNoApps || ""
    }
    Repeater {
        model: list.model.rows
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            FixAppIcon { size: 20; label: modelData.label }
            SText {
                Layout.fillWidth: true
                textStyle: "bodyLarge"
                text: modelData.label
            }
            ToolButton {
                objectName: "fix_remove_" + list.model.settingKey + "_" + modelData.name
                text: "\u2715"
                font.pixelSize: 16
                palette.buttonText: sorvil.theme.text
                background: Rectangle {
                    radius: width / 2
                    color: parent.hovered ? sorvil.theme.surfaceHigh : "transparent"
                }
                ToolTip.visible: hovered
                ToolTip.text: modelData.removeTip
                Accessible.name: modelData.removeTip
                onClicked: list.model.remove(modelData.name)
            }
        }
    }
    Item { implicitHeight: 8 }
    OutlinedButton {
        objectName: "fix_add_" + list.model.settingKey
        Layout.alignment: Qt.AlignLeft
        enabled: list.model.canAdd
        iconName: "add"
        text: list.model.t.fixAddApp || ""
        onClicked: list.model.add()
    }
    FixAppPicker { id: picker; model: list.model }
    Connections {
        target: list.model
        function onPick(candidates) { picker.show(candidates) }
    }
}
