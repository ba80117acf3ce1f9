import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts

// A question of the lock: "wait" (this change waits: Cancel or Start waiting) or "confirm" (a
// long wait: Cancel or OK). Its text scrolls when it is long.
Popup {
    id: dlg
    property string kind
    readonly property bool wanted: protection.dialog === kind

    onWantedChanged: wanted ? open() : close()
    onClosed: if (protection.dialog === kind) protection.dismiss()

    parent: Overlay.overlay
    modal: true
    focus: true
    dim: true
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 96)
    padding: 24
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sorvil.motion.press } }
    background: Rectangle { radius: 28; color: sorvil.theme.dark ? sorvil.theme.surfaceHigh : sorvil.theme.surface }

    contentItem: ColumnLayout {
        // The window's tree holds the content, not the popup itself.
        objectName: "protect_" + dlg.kind + "_dialog"
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 12
        SText {
            Layout.fillWidth: true
            textStyle: "headlineSmall"
            text: dlg.wanted ? protection.title : ""
            Accessible.role: Accessible.Heading
        }
        Flickable {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 360)
            contentHeight: body.implicitHeight
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            SText {
                id: body
                objectName: "protect_" + dlg.kind + "_text"
                width: scroll.width
                textStyle: "bodyLarge"
                text: dlg.wanted ? protection.message : ""
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "protect_" + dlg.kind + "_cancel"
                text: protection.cancelText
                onClicked: dlg.close()
            }
            TextButton {
                objectName: dlg.kind === "wait" ? "protect_wait_start" : "protect_delay_confirm"
                text: dlg.kind === "wait" ? protection.startText : protection.okText
                onClicked: protection.accept()
            }
        }
    }
}
