import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// The notes as a report: selectable text, always left to right, with Close and Copy (and, on
// the phone, Share and Send to support).
Popup {
    id: dlg
    property var model
    property string report
    objectName: "fix_notes_dialog"
    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(560, (parent ? parent.width : 560) - 32)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 64)
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
    background: Rectangle { radius: 28; color: sorvil.theme.dialog }

    Connections {
        target: dlg.model
        function onReport(text) { dlg.report = text; dlg.open() }
        function onCloseReport() { dlg.close() }
    }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 12
        SText {
            Layout.fillWidth: true
            textStyle: "headlineSmall"
            text: dlg.model ? dlg.model.t.reportTitle : ""
            Accessible.role: Accessible.Heading
        }
        Flickable {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 480)
            contentHeight: box.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Rectangle {
                id: box
                width: scroll.width
                implicitHeight: reportText.implicitHeight + 24
                radius: 12
                color: sorvil.theme.codeBackground
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                TextEdit {
                    id: reportText
                    objectName: "fix_notes_text"
                    x: 12; y: 12
                    width: parent.width - 24
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    textFormat: TextEdit.PlainText
                    font.family: sorvil.theme.monoFamily
                    font.pixelSize: 12
                    color: sorvil.theme.text
                    selectionColor: sorvil.theme.accentContainer
                    selectedTextColor: sorvil.theme.onAccentContainer
                    horizontalAlignment: TextEdit.AlignLeft
                    text: dlg.report
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            layoutDirection: Qt.RightToLeft  // mirrored in right-to-left languages
            FilledButton {
                objectName: "fix_notes_copy"
                iconName: "copy"
                text: dlg.model ? dlg.model.t.copy : ""
                onClicked: dlg.model.copy(dlg.report)
            }
            TextButton {
                objectName: "fix_notes_send"
                height: 52  // level with the filled button
                visible: dlg.model && dlg.model.phone
                text: dlg.model ? dlg.model.t.send : ""
                onClicked: dlg.model.sendToSupport()
            }
            TextButton {
                objectName: "fix_notes_share"
                height: 52
                visible: dlg.model && dlg.model.phone
                text: dlg.model ? dlg.model.t.share : ""
                onClicked: dlg.model.share()
            }
            TextButton {
                objectName: "fix_notes_close"
                height: 52
                text: dlg.model ? dlg.model.t.close : ""
                onClicked: dlg.close()
            }
        }
    }
}
