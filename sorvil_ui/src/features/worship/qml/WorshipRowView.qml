import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One row of the prayer-times card, drawn by its kind.
ColumnLayout {
    id: rv
    property var row
    property var card
    readonly property string kind: row ? row.kind : ""
    Layout.fillWidth: true
    spacing: 0

    ValueRow {
        visible: rv.kind === "value"
        key: rv.kind === "value" ? rv.row.key : ""
        labelText: rv.row.text
        actionText: rv.row.button
        onPressed: rv.card.press(rv.row.action)
    }
    FilledButton {
        visible: rv.kind === "button"
        objectName: rv.kind === "button" ? rv.row.key : ""
        tonal: true
        iconName: "location"
        Layout.topMargin: 8
        Layout.alignment: Qt.AlignLeft
        text: rv.row.text
        onClicked: rv.card.press(rv.row.action)
    }
    StatusText {
        visible: rv.kind === "status"
        testId: rv.kind === "status" ? rv.row.key : ""
        text: rv.row.text
        warn: rv.row.warn
    }
    SText {
        visible: rv.kind === "small"
        objectName: rv.kind === "small" ? rv.row.key : ""
        Layout.fillWidth: true
        Layout.topMargin: 6
        textStyle: "bodySmall"
        color: sorvil.theme.textMuted
        text: rv.row.text
    }
    SettingSwitch {
        visible: rv.kind === "switch"
        testId: rv.kind === "switch" ? rv.row.testId : ""
        key: rv.kind === "switch" ? rv.row.key : ""
        title: rv.row.text
        subtitle: rv.row.subtitle
        value: rv.row.value
        handler: rv.row.enabled ? function(v) { rv.card.toggle(rv.row.action, v) } : null
    }
    ColumnLayout {
        visible: rv.kind === "times"
        objectName: rv.kind === "times" ? rv.row.key : ""
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 4
        SText { Layout.fillWidth: true; textStyle: "label"; text: rv.row.text }
        Repeater {
            model: rv.kind === "times" ? rv.row.names : []
            // Times read the same way in right-to-left languages.
            RowLayout {
                Layout.fillWidth: true
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                // Same baseline for the name and its time, whatever the script's line height.
                SText { Layout.fillWidth: true; Layout.alignment: Qt.AlignBaseline; text: modelData; horizontalAlignment: Text.AlignLeft }
                SText { Layout.alignment: Qt.AlignBaseline; text: rv.row.hms[index]; horizontalAlignment: Text.AlignRight }
            }
        }
    }
    ColumnLayout {
        visible: rv.kind === "line"
        objectName: rv.kind === "line" ? rv.row.key : ""
        Layout.fillWidth: true
        spacing: 0
        StatusText { text: rv.row.text; warn: rv.row.warn }
        TextButton {
            objectName: rv.kind === "line" && rv.row.key ? rv.row.key + "_button" : ""
            Layout.leftMargin: -18
            Layout.alignment: Qt.AlignLeft
            text: rv.row.button
            onClicked: rv.card.press(rv.row.action)
        }
    }
    SText {
        visible: rv.kind === "heading"
        Layout.fillWidth: true
        Layout.topMargin: 12
        textStyle: "titleMedium"
        text: rv.row.text
        Accessible.role: Accessible.Heading
    }
    SText {
        visible: rv.kind === "text"
        Layout.fillWidth: true
        Layout.topMargin: 4
        textStyle: "bodyMedium"
        text: rv.row.text
    }
    RowLayout {
        visible: rv.kind === "tone"
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 8
        TextButton {
            objectName: rv.kind === "tone" ? rv.row.testId : ""
            Layout.leftMargin: -12
            iconName: "play"
            text: ""
            Accessible.name: rv.card.labels.play
            ToolTip.visible: hovered
            ToolTip.text: rv.card.labels.play
            onClicked: rv.card.press("play:" + rv.row.action)
        }
        SText { Layout.fillWidth: true; text: rv.row.text }
        SText {
            visible: rv.kind === "tone" && rv.row.value
            textStyle: "bodyMedium"
            text: rv.row.subtitle
        }
        TextButton {
            visible: rv.kind === "tone" && !rv.row.value
            objectName: rv.kind === "tone" ? rv.row.key : ""
            Layout.rightMargin: -18
            text: rv.row.button
            onClicked: rv.card.press("use:" + rv.row.action)
        }
    }
    ColumnLayout {
        visible: rv.kind === "log"
        objectName: rv.kind === "log" ? rv.row.key : ""
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 2
        SText { Layout.fillWidth: true; textStyle: "label"; text: rv.row.text }
        Repeater {
            model: rv.kind === "log" ? rv.row.names : []
            // Time, then number, left to right in every language.
            SText {
                Layout.fillWidth: true
                LayoutMirroring.enabled: false
                horizontalAlignment: Text.AlignLeft
                textStyle: "bodyMedium"
                text: "\u200E" + modelData
            }
        }
    }
}
