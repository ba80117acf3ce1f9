import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The set-up steps of phone platforms; on the desktop only the "done" card can show.
ColumnLayout {
    id: setup
    property bool redo: false
    readonly property bool showsDone: model.showsDone
    SetupModel { id: model; app: sorvil; redo: setup.redo }
    Layout.fillWidth: true
    spacing: 0
    SectionCard {
        objectName: "setup_done"
        visible: setup.showsDone
        title: sorvil.texts.get("setupDoneTitle")
        body: sorvil.texts.get("setupDoneBody")
        TextButton {
            objectName: "setup_redo"
            Layout.alignment: Qt.AlignLeft
            Layout.topMargin: 8
            text: sorvil.texts.get("setupRedo")
            onClicked: setup.redo = true
        }
    }
    // The maker's notes and the other ways: none on the desktop.
    ColumnLayout {
        visible: !setup.showsDone
        Layout.fillWidth: true
        OtherWays { title: sorvil.texts.get("setupOtherWays"); visible: false }
    }
}
