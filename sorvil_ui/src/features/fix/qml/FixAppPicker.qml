import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// The playing apps to add: a tap on one adds it; Cancel or any other close adds nothing.
Popup {
    id: dlg
    property var model
    property var candidates: []
    objectName: "fix_picker_popup"
    function show(list) { candidates = list; open() }

    parent: Overlay.overlay
    modal: true
    focus: true
    dim: true
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 96)
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    background: Rectangle { radius: 28; color: sorvil.theme.dialog }

    contentItem: ColumnLayout {
        objectName: "fix_picker"
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 8
        SText {
            Layout.fillWidth: true
            textStyle: "headlineSmall"
            text: dlg.model ? dlg.model.t.fixPickTitle : ""
            Accessible.role: Accessible.Heading
        }
        SText {
            visible: dlg.model && dlg.model.desktop
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            textStyle: "bodyMedium"
            color: sorvil.theme.textMuted
            text: dlg.model ? dlg.model.t.fixPickPlayingDesktop : ""
        }
        SText {
            objectName: "fix_pick_empty"
            visible: dlg.candidates.length === 0
            Layout.fillWidth: true
            textStyle: "bodyMedium"
            text: dlg.model ? dlg.model.t.fixPickEmpty : ""
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            clip: true
            interactive: contentHeight > height
            model: dlg.candidates
            delegate: ItemDelegate {
                objectName: "fix_pick_" + modelData.package
                width: ListView.view.width
                onClicked: { dlg.close(); dlg.model.choose(modelData.package) }
                contentItem: RowLayout {
                    spacing: 12
                    Item {
                        implicitWidth: 36
                        implicitHeight: 36
                        // The app's own icon when its bytes can be drawn, else the generic one.
                        Image {
                            id: icon
                            objectName: "fix_pick_icon_" + modelData.package
                            anchors.fill: parent
                            source: modelData.icon
                            sourceSize: Qt.size(36, 36)
                            fillMode: Image.PreserveAspectFit
                            asynchronous: false
                            visible: status === Image.Ready
                        }
                        FixAppIcon {
                            objectName: "fix_pick_generic_" + modelData.package
                            anchors.fill: parent
                            size: 36
                            label: modelData.label
                            visible: icon.status !== Image.Ready
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        SText { Layout.fillWidth: true; textStyle: "bodyLarge"; text: modelData.label }
                        SText {
                            visible: modelData.showPackage
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            font.pixelSize: 12
                            color: sorvil.theme.textMuted
                            text: modelData.package
                        }
                    }
                }
                background: Rectangle { color: parent.hovered ? sorvil.theme.surfaceHigh : "transparent"; radius: 12 }
            }
        }
        TextButton {
            objectName: "fix_pick_cancel"
            Layout.alignment: Qt.AlignRight
            text: dlg.model ? dlg.model.t.fixCancel : ""
            onClicked: dlg.close()
        }
    }
}
