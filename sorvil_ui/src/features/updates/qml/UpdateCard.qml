import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The update card ("update") or the move card ("move"): nothing at all unless the backend
// publishes a supported map for it; the desktop backend publishes neither.
SectionCard {
    id: card
    property alias kind: m.kind
    objectName: m.kind + "_card"
    visible: m.shown
    title: m.title
    body: m.body

    UpdateCardModel { id: m; app: sorvil }

    SettingSwitch {
        visible: m.kind === "update"
        testId: "switch_update_auto"
        key: "update_auto"
        title: m.autoTitle
        subtitle: m.autoBody
        value: m.autoOn
        handler: function(on) { m.setAuto(on) }
    }
    Repeater {
        model: m.lines
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 8
            textStyle: "bodyMedium"
            color: modelData.error ? sorvil.theme.error : sorvil.theme.textMuted
            text: modelData.text
        }
    }
    SmoothProgress {
        visible: m.bar
        Layout.fillWidth: true
        Layout.topMargin: 10
        value: m.progress >= 0 ? m.progress : undefined
    }
    SText {
        visible: m.note.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 8
        textStyle: "bodySmall"
        color: sorvil.theme.textMuted
        text: m.note
    }
    Flow {
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 8
        Repeater {
            model: m.buttons
            Loader {
                required property var modelData
                sourceComponent: modelData.style === "outlined" ? outlined
                               : modelData.style === "text" ? plain : filled
                Component {
                    id: filled
                    FilledButton {
                        objectName: modelData.key
                        tonal: modelData.style === "tonal"
                        text: modelData.label
                        enabled: modelData.enabled
                        onClicked: m.press(modelData.key)
                    }
                }
                Component {
                    id: outlined
                    OutlinedButton {
                        objectName: modelData.key
                        text: modelData.label
                        enabled: modelData.enabled
                        onClicked: m.press(modelData.key)
                    }
                }
                Component {
                    id: plain
                    TextButton {
                        objectName: modelData.key
                        text: modelData.label
                        onClicked: m.press(modelData.key)
                    }
                }
            }
        }
    }
}
