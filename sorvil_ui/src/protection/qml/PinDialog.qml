import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// The PIN dialog: a title, an optional message, one masked digits-only field per entry (at
// most 8, digits of any script turned into ASCII as they are typed), the error, Cancel and OK.
// Enter in the last field is OK. The fields are emptied whenever the dialog closes or is shown
// anew.
Popup {
    id: dlg

    readonly property bool wanted: protection.dialog === "pin"
    property int shownSerial: -1

    function clearFields() {
        for (var i = 0; i < fields.count; ++i) {
            var f = fields.itemAt(i)
            if (f) f.field.text = ""
        }
    }
    function focusFirst() {
        var f = fields.itemAt(0)
        if (f) f.field.forceActiveFocus()
    }
    function ok() {
        var texts = []
        for (var i = 0; i < fields.count; ++i) texts.push(fields.itemAt(i).field.text)
        protection.pinOk(texts)
    }
    function sync() {
        if (wanted && protection.serial !== shownSerial) {
            shownSerial = protection.serial
            clearFields()
            if (!opened) open()
            focusFirst()
        } else if (!wanted && visible) {
            close()
        }
    }
    onWantedChanged: sync()
    Connections { target: protection; function onSerialChanged() { dlg.sync() } }
    onOpened: focusFirst()
    onClosed: {
        clearFields()
        if (protection.dialog === "pin") protection.dismiss()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    dim: true
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sorvil.motion.press } }
    background: Rectangle { radius: 28; color: sorvil.theme.dark ? sorvil.theme.surfaceHigh : sorvil.theme.surface }

    contentItem: ColumnLayout {
        // The window's tree holds the content, not the popup itself.
        objectName: "protect_pin_dialog"
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 12
        SText {
            objectName: "protect_pin_title"
            Layout.fillWidth: true
            textStyle: "headlineSmall"
            text: protection.title
            Accessible.role: Accessible.Heading
        }
        SText {
            objectName: "protect_pin_message"
            Layout.fillWidth: true
            visible: text.length > 0
            textStyle: "bodyMedium"
            text: protection.message
        }
        Repeater {
            id: fields
            model: protection.pinFields
            delegate: ColumnLayout {
                property alias field: input
                Layout.fillWidth: true
                spacing: 4
                SText {
                    Layout.fillWidth: true
                    textStyle: "label"
                    text: protection.pinLabels[index] || ""
                }
                TextField {
                    id: input
                    objectName: "protect_pin_" + modelData
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    maximumLength: 8
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    font.family: sorvil.theme.fontFamily
                    font.pixelSize: 20
                    color: sorvil.theme.text
                    horizontalAlignment: TextInput.AlignHCenter
                    // PINs read left to right in every language.
                    LayoutMirroring.enabled: false
                    Accessible.name: protection.pinLabels[index] || ""
                    Accessible.passwordEdit: true
                    background: Rectangle {
                        implicitHeight: 48
                        radius: 12
                        color: "transparent"
                        border.width: input.activeFocus ? 2 : 1
                        border.color: input.activeFocus ? sorvil.theme.accent : sorvil.theme.outline
                    }
                    onTextEdited: {
                        var mapped = protection.mapDigits(text)
                        if (mapped !== text) text = mapped
                    }
                    onAccepted: {
                        if (index === fields.count - 1) dlg.ok()
                        else fields.itemAt(index + 1).field.forceActiveFocus()
                    }
                }
            }
        }
        StatusText {
            testId: "protect_pin_error"
            visible: protection.error.length > 0
            warn: true
            text: protection.error
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "protect_pin_cancel"
                text: protection.cancelText
                onClicked: dlg.close()
            }
            TextButton {
                objectName: "protect_pin_ok"
                text: protection.okText
                onClicked: dlg.ok()
            }
        }
    }
}
