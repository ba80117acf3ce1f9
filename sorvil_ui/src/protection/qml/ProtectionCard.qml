import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The lock's card on the settings page: the wait, the PIN, a pause after wrong PINs, the change
// that waits (with Confirm once it is due, and Cancel), and what the lock cannot stop.
SectionCard {
    id: card
    objectName: "protect_card"
    title: model.title
    body: model.body

    ProtectionCardModel { id: model; objectName: "protect_card_model"; app: sorvil; ui: protection }

    ValueRow {
        key: "protect_delay"
        Layout.topMargin: 12
        labelText: model.delayText
        actionText: model.labels[0]
        onPressed: delayDialog.ask(model.delayTitle, model.delayOptions, model.delayIndex,
                                   function(i) { if (i >= 0) model.pickDelay(i) })
    }
    SText {
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        text: model.delayBody
    }

    LabelAndActions {
        visible: model.pinSet
        Layout.topMargin: 12
        label: SText { textStyle: "bodyLarge"; lineHeight: 1.15; text: model.pinLabel }
        TextButton {
            objectName: "protect_pin_change"
            text: model.labels[0]
            onClicked: model.setPin()
        }
        TextButton {
            objectName: "protect_pin_remove"
            Layout.rightMargin: -18
            text: model.labels[1]
            onClicked: model.removePin()
        }
    }
    ValueRow {
        visible: !model.pinSet
        key: "protect_pin_set"
        Layout.topMargin: 12
        labelText: model.pinLabel
        actionText: model.labels[2]
        onPressed: model.setPin()
    }
    SText {
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        text: model.pinBody
    }

    StatusText {
        testId: "protect_locked"
        visible: model.lockedText.length > 0
        warn: true
        text: model.lockedText
    }
    StatusText {
        testId: "protect_pending"
        visible: model.pendingShown
        explicitColor: model.pendingReady ? sorvil.theme.accent : "transparent"
        text: model.pendingText
    }
    Flow {
        visible: model.pendingShown
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        FilledButton {
            objectName: "protect_confirm"
            visible: model.pendingReady
            text: model.labels[3]
            onClicked: model.confirm()
        }
        OutlinedButton {
            objectName: "protect_cancel"
            text: model.labels[4]
            onClicked: model.cancel()
        }
    }

    SText {
        objectName: "protect_limits"
        Layout.fillWidth: true
        Layout.topMargin: 16
        textStyle: "bodyMedium"
        text: model.limitsText
    }

    ChooseOneDialog { id: delayDialog; objectName: "protect_delay_choose" }
}
