import QtQuick
import QtQuick.Layouts

// 8 px, then a label (large body) and one text button.
LabelAndActions {
    id: vr
    property string labelText
    property string actionText
    property string key
    signal pressed()
    Layout.topMargin: 8
    label: SText { textStyle: "bodyLarge"; lineHeight: 1.15; text: vr.labelText }
    TextButton {
        objectName: vr.key
        // The label, not the button's padding, lines up with the card's edge: at the end of
        // the line, or at its start once the button has wrapped below the label.
        Layout.rightMargin: vr.narrow ? 0 : -18
        Layout.leftMargin: vr.narrow ? -18 : 0
        text: vr.actionText
        onClicked: vr.pressed()
    }
}
