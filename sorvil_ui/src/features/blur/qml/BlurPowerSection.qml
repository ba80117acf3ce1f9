import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The screen blur's on/off section: what it does, the big button, the title and the state line.
ColumnLayout {
    id: section
    objectName: "blur_power_section"
    property alias model: blur
    Layout.fillWidth: true
    spacing: 0
    BlurModel { id: blur; app: sorvil }

    SText {
        objectName: "blur_body"
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        color: sorvil.theme.textMuted
        text: blur.body
    }
    Item {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 20
        implicitWidth: 168
        implicitHeight: 168
        PowerButton {
            objectName: "blur_power"
            anchors.centerIn: parent
            on: blur.active
            busy: blur.busy
            label: blur.powerLabel
            onPressed: blur.tapPower()
        }
    }
    SwitchFade {
        objectName: "blur_title"
        Layout.fillWidth: true
        Layout.topMargin: 20
        textStyle: "titleLarge"
        text: blur.title
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StatusBar
    }
    SwitchFade {
        objectName: "blur_status"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: blur.statusText.length > 0
        textStyle: "bodyMedium"
        text: blur.statusText
        color: blur.statusWarn ? sorvil.theme.error : sorvil.theme.textMuted
        horizontalAlignment: Text.AlignHCenter
    }
    FilledButton {
        objectName: "blur_setup"
        tonal: true
        visible: blur.showSetup
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 12
        text: blur.t.blurSetupManual
        onClicked: blur.openOverlaySettings()
    }
}
