import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// "Delete all the notes?": Cancel, or Delete notes. Closing it any other way deletes nothing.
Popup {
    id: dlg
    property var model
    objectName: "fix_notes_delete_dialog"
    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 96)
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
    background: Rectangle { radius: 28; color: sorvil.theme.dialog }

    Connections {
        target: dlg.model
        function onConfirmDelete() { dlg.open() }
    }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 16
        Flickable {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 320)
            contentHeight: ask.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            SText {
                id: ask
                objectName: "fix_notes_delete_ask"
                width: scroll.width
                textStyle: "bodyLarge"
                text: dlg.model ? dlg.model.t.deleteAsk : ""
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            layoutDirection: Qt.RightToLeft  // mirrored in right-to-left languages
            FilledButton {
                objectName: "fix_notes_delete_yes"
                text: dlg.model ? dlg.model.t.delete : ""
                onClicked: { dlg.close(); dlg.model.deleteNotes() }
            }
            TextButton {
                objectName: "fix_notes_delete_no"
                height: 52  // level with the filled button
                text: dlg.model ? dlg.model.t.cancel : ""
                onClicked: dlg.close()
            }
        }
    }
}
