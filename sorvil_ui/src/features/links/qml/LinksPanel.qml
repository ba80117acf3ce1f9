import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Sorvil 1.0

// The links page's content: the entry card, the result card and the save card.
ColumnLayout {
    id: panel
    objectName: "links_panel"
    spacing: 0
    property alias model: links
    LinksModel { id: links; app: sorvil }

    SectionCard {
        title: links.t.linkEntryTitle
        body: links.entryBody
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 14
            textStyle: "label"
            color: sorvil.theme.textMuted
            text: links.t.linkFieldLabel
        }
        TextField {
            id: field
            objectName: "link_input"
            Layout.fillWidth: true
            Layout.topMargin: 6
            // Web addresses read left to right in every language.
            LayoutMirroring.enabled: false
            horizontalAlignment: TextInput.AlignLeft
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            placeholderText: links.t.linkHint
            placeholderTextColor: sorvil.theme.textMuted
            color: sorvil.theme.text
            font.family: sorvil.theme.fontFamily
            font.pixelSize: 16
            leftPadding: 14; rightPadding: 14; topPadding: 12; bottomPadding: 12
            selectByMouse: true
            text: links.text
            onTextEdited: links.text = text
            onAccepted: links.open()
            Accessible.name: links.t.linkFieldLabel
            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? sorvil.theme.accent : sorvil.theme.outline
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 12
            spacing: 8
            OutlinedButton {
                objectName: "link_paste"
                iconName: "paste"
                text: links.t.linkPaste
                enabled: !links.resolving
                onClicked: links.paste()
            }
            Pressable {
                pressedScale: 0.96
                feedback: openButton.enabled
                implicitWidth: openButton.implicitWidth
                implicitHeight: openButton.implicitHeight
                FilledButton {
                    id: openButton
                    objectName: "link_open"
                    text: links.t.linkOpen
                    enabled: !links.resolving
                    onClicked: links.open()
                }
            }
        }
        BusyLabel {
            objectName: "link_resolving"
            visible: links.resolving
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: links.t.linkResolving
        }
        SText {
            objectName: "link_error"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            textStyle: "bodyMedium"
            color: sorvil.theme.error
            text: links.errorLine
        }
        TextEdit {
            objectName: "link_detail"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 4
            LayoutMirroring.enabled: false
            horizontalAlignment: TextEdit.AlignLeft
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.family: sorvil.theme.fontFamily
            font.pixelSize: 12
            color: sorvil.theme.textMuted
            text: links.detailLine
        }
    }

    FadeSlideIn {
        visible: links.hasResult
        key: links.resultKey
        Layout.fillWidth: true
        Layout.topMargin: 16
        implicitHeight: resultCard.implicitHeight
        SectionCard {
            id: resultCard
            objectName: "link_result"
            width: parent.width
            title: links.resultTitle
            body: links.resultBody
            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 14
                spacing: 8
                Pressable {
                    pressedScale: 0.96
                    feedback: watchButton.enabled
                    implicitWidth: watchButton.implicitWidth
                    implicitHeight: watchButton.implicitHeight
                    FilledButton {
                        id: watchButton
                        objectName: "link_watch"
                        iconName: links.watching ? "" : "browser"
                        text: links.watching ? "" : links.watchLabel
                        enabled: !links.watching
                        implicitWidth: links.watching ? busyWatch.implicitWidth + 48 : Math.max(64, implicitContentWidth + leftPadding + rightPadding)
                        onClicked: links.watch()
                        BusyLabel {
                            id: busyWatch
                            visible: links.watching
                            anchors.centerIn: parent
                            color: sorvil.theme.onAccent
                            text: links.t.stateStarting
                        }
                    }
                }
                Pressable {
                    visible: links.showSave
                    pressedScale: 0.96
                    feedback: saveButton.enabled
                    implicitWidth: saveButton.implicitWidth
                    implicitHeight: saveButton.implicitHeight
                    FilledButton {
                        id: saveButton
                        objectName: "link_save"
                        tonal: true
                        iconName: "download"
                        text: links.t.linkSave
                        enabled: links.saveEnabled
                        onClicked: links.save()
                    }
                }
            }
            StatusText { text: links.t.linkWatchNoteDesktop }
            StatusText {
                objectName: "link_singing_note"
                visible: links.singingNote
                text: links.t.linkSingingNote
            }
        }
    }

    FadeSlideIn {
        visible: links.saveCard
        key: links.saveTitle
        Layout.fillWidth: true
        Layout.topMargin: 16
        implicitHeight: saveCard.implicitHeight
        SectionCard {
            id: saveCard
            objectName: "link_save_card"
            width: parent.width
            title: links.saveTitle
            StatusText {
                testId: "link_save_state"
                Layout.topMargin: 8
                warn: links.saveFailed
                text: links.saveStatus
            }
            TextEdit {
                objectName: "link_save_detail"
                visible: text.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 4
                LayoutMirroring.enabled: false
                horizontalAlignment: TextEdit.AlignLeft
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.family: sorvil.theme.fontFamily
                font.pixelSize: 12
                color: sorvil.theme.textMuted
                text: links.saveFailed ? links.saveDetail : ""
            }
            SmoothProgress {
                objectName: "link_progress"
                visible: links.saveRunning
                Layout.fillWidth: true
                Layout.topMargin: 14
                value: links.saveProgress
            }
            TextButton {
                objectName: "link_cancel"
                visible: links.saveRunning
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 4
                text: links.t.linkCancel
                onClicked: links.cancel()
            }
            Flow {
                visible: links.saveCanOpen
                Layout.fillWidth: true
                Layout.topMargin: 14
                spacing: 8
                FilledButton {
                    objectName: "link_play"
                    iconName: "play"
                    text: links.t.linkPlay
                    onClicked: links.play()
                }
                OutlinedButton {
                    objectName: "link_show"
                    iconName: "folder"
                    text: links.t.linkShowInFolder
                    onClicked: links.show()
                }
            }
            StatusText {
                visible: links.saveCanOpen
                text: links.t.linkShareNote
            }
        }
    }
}
