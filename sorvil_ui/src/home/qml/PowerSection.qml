import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The big button with the filter's state under it.
ColumnLayout {
    id: section
    property var home
    Layout.fillWidth: true
    Layout.topMargin: 8
    spacing: 0

    // The layout counts only the disc; the halo spreads over its neighbours, as a shadow does.
    Item {
        objectName: "power_place"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 20
        implicitWidth: 168
        implicitHeight: 168
        PowerButton {
            anchors.centerIn: parent
            on: section.home.powerOn
            busy: section.home.powerBusy
            label: section.home.powerLabel
            onPressed: section.home.tapPower()
        }
    }
    SwitchFade {
        objectName: "state_title"
        Layout.fillWidth: true
        Layout.topMargin: 20
        textStyle: "titleLarge"
        text: section.home.powerTitle
        horizontalAlignment: Text.AlignHCenter
        // The status role is the polite live region of the screen readers: each new title is
        // read out when it changes, wherever the reader's focus is.
        Accessible.role: Accessible.StatusBar
    }
    SwitchFade {
        objectName: "state_detail"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: section.home.powerDetail.length > 0
        textStyle: "bodyMedium"
        text: section.home.powerDetail
        color: section.home.powerWarn ? sorvil.theme.error : sorvil.theme.textMuted
        horizontalAlignment: Text.AlignHCenter
    }
    // Technical details: always left to right, monospace, scrolling beyond 160 px.
    Rectangle {
        objectName: "state_technical"
        visible: section.home.powerTechnical.length > 0
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.preferredHeight: Math.min(160, techText.implicitHeight + 24)
        radius: 12
        color: sorvil.theme.codeBackground
        Flickable {
            id: techFlick
            anchors.fill: parent
            anchors.margins: 12
            contentHeight: techText.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            TextEdit {
                id: techText
                width: techFlick.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                font.family: sorvil.theme.monoFamily
                font.pixelSize: 12
                color: sorvil.theme.error
                selectionColor: sorvil.theme.accentContainer
                selectedTextColor: sorvil.theme.onAccentContainer
                horizontalAlignment: TextEdit.AlignLeft
                text: section.home.powerTechnical
            }
        }
    }
    OutlinedButton {
        objectName: "release_silence"
        visible: section.home.showRelease
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 12
        text: sorvil.texts.get("releaseSilence")
        onClicked: section.home.releaseSilenceTapped()
    }
    SText {
        objectName: "desktop_preview"
        visible: section.home.showPreview
        Layout.fillWidth: true
        Layout.topMargin: 12
        textStyle: "bodyMedium"
        horizontalAlignment: Text.AlignHCenter
        text: sorvil.texts.get("desktopPreview")
    }
}
