import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// The diagnostics report: a note, the report (selectable, left to right), Close and Copy.
Popup {
    id: dlg
    property var home
    property string report
    objectName: "diagnostics_dialog"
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

    function show(text) { report = text; open() }
    Connections {
        target: dlg.home
        ignoreUnknownSignals: true
        function onDiagnosticsReady(text) { dlg.show(text) }
        function onCloseDiagnostics() { dlg.close() }
    }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 12
        SText {
            Layout.fillWidth: true
            textStyle: "headlineSmall"
            text: sorvil.texts.get("diagTitle")
            Accessible.role: Accessible.Heading
        }
        Flickable {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 480)
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            ColumnLayout {
                id: body
                width: scroll.width
                spacing: 12
                SText { Layout.fillWidth: true; textStyle: "bodyMedium"; text: dlg.home ? dlg.home.diagNote : "" }
                Rectangle {
                    objectName: "diag_report_box"
                    Layout.fillWidth: true
                    implicitHeight: reportText.implicitHeight + 24
                    radius: 12
                    color: sorvil.theme.codeBackground
                    LayoutMirroring.enabled: false
                    LayoutMirroring.childrenInherit: true
                    TextEdit {
                        id: reportText
                        objectName: "diag_report"
                        x: 12; y: 12
                        width: parent.width - 24
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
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
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            TextButton { objectName: "diag_close"; text: sorvil.texts.get("guideClose"); onClicked: dlg.close() }
            TextButton {
                objectName: "diag_share"
                visible: dlg.home && dlg.home.phone
                text: sorvil.texts.get("linkShare")
                onClicked: dlg.home.shareReport()
            }
            TextButton {
                objectName: "diag_send"
                visible: dlg.home && dlg.home.phone
                text: sorvil.texts.get("sendToSupport")
                onClicked: dlg.home.sendReport()
            }
            FilledButton {
                objectName: "diag_copy"
                iconName: "copy"
                text: sorvil.texts.get("copy")
                onClicked: dlg.home.copyReport(dlg.report)
            }
        }
    }
}
